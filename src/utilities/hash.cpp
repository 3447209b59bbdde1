#include "pal/hash.h"

#include <boost/uuid/detail/sha1.hpp>

#include <cstdio>
#include <optional>
#include <type_traits>

#include "pal/string.h"

namespace Tessmark::Meridox::PAL::HashUtils {
namespace {

using Engine = boost::uuids::detail::sha1;

// Boost 1.81 gives the digest as five 32-bit words; later versions changed the type, so the
// only place that knows it is here.
static_assert(std::is_same_v<Engine::digest_type, unsigned int[5]>, "SHA-1 digest expected as five 32-bit words");
static_assert(sizeof(unsigned int) == 4);

std::string digestText(std::string_view bytes) {
  Engine engine;
  engine.process_bytes(bytes.data(), bytes.size());
  Engine::digest_type digest;
  engine.get_digest(digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(40, '0');
  for (int word = 0; word < 5; ++word)
    for (int nibble = 0; nibble < 8; ++nibble)
      text[word * 8 + nibble] = kHex[(digest[word] >> (28 - 4 * nibble)) & 0xF];
  return text;
}

// The bytes hashed for wide text: the library's own UTF-8 conversion, up to the first NUL (a
// lone surrogate becomes U+FFFD there, as in every other UTF-8 text the library writes).
std::optional<std::string> utf8Of(const std::wstring& text) {
  std::string out;
  if (!UnicodeConvert::wideCharToUtf8(text.c_str(), out)) return std::nullopt;
  return out;
}

}  // namespace

std::string sha1FromStringView(std::string_view bytes) { return digestText(bytes); }

std::wstring sha1FromWString(const std::wstring& text) {
  const std::string digest = digestText(utf8Of(text).value_or(std::string()));
  return std::wstring(digest.begin(), digest.end());
}

bool representsTheSameString(const std::wstring& first, const std::wstring& second) {
  if (first == second) return true;
  const auto a = utf8Of(first);
  const auto b = utf8Of(second);
  if (!a || !b) return false;
  return digestText(*b) == *a || digestText(*a) == *b;
}

}  // namespace Tessmark::Meridox::PAL::HashUtils

// SHA-1 digest texts against independently computed vectors, and the digest comparison.
#include <gtest/gtest.h>

#include <string>

#include "pal/hash.h"

namespace hash = Tessmark::Meridox::PAL::HashUtils;

TEST(Sha1, KnownVectors) {
  struct Case { std::string input; const char* digest; };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // Around the 64-byte block and the 56-byte length boundary.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // Embedded NUL bytes are data in the byte form.
      {std::string("a\0b", 3), nullptr},
  };
  for (const Case& c : cases) {
    const std::string d = hash::sha1FromStringView(c.input);
    ASSERT_EQ(d.size(), 40u);
    if (c.digest) {
      EXPECT_EQ(d, c.digest) << c.input.size() << " bytes";
    }
  }
  EXPECT_NE(hash::sha1FromStringView(std::string("a\0b", 3)), hash::sha1FromStringView("a"));
}

TEST(Sha1, WideTextIsHashedAsUtf8) {
  // "Grüße, 東京 😀": two-, three- and four-byte UTF-8 sequences (the last from a surrogate pair).
  const std::wstring text = L"Gr\u00fc\u00dfe, \u6771\u4eac \U0001F600";
  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e, \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80";
  EXPECT_EQ(hash::sha1FromStringView(utf8), "089ef88879d83400bfdf089f86f75d7842c0c492");
  EXPECT_EQ(hash::sha1FromWString(text), L"089ef88879d83400bfdf089f86f75d7842c0c492");
  // Up to the first NUL; a lone surrogate is converted as U+FFFD (EF BF BD), as the library's
  // UTF-8 conversion does, not dropped and not turned into an empty text.
  EXPECT_EQ(hash::sha1FromWString(std::wstring(L"abc\0def", 7)), L"a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hash::sha1FromWString(std::wstring(L"a\xD800" L"b")), L"c3693aea616c886c93746deab3d42921ca20f04e");
  EXPECT_EQ(hash::sha1FromWString(std::wstring(L"\xDC00")), L"9bdb77276c1852e1fb067820472812fcf6084024");
}

TEST(Sha1, RepresentsTheSameString) {
  const std::wstring mail = L"someone@example.com";
  const std::wstring digest = hash::sha1FromWString(mail);
  std::wstring upper = digest;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  struct Case { std::wstring first, second; bool same; };
  const Case cases[] = {
      {mail, mail, true},
      {mail, digest, true},
      {digest, mail, true},
      {mail, upper, false},
      {upper, mail, false},
      {mail, L"other@example.com", false},
      {L"", L"", true},
      {L"", hash::sha1FromWString(L""), true},
      // A text with a lone surrogate still matches its own digest, and only that.
      {L"\xD800", L"9bdb77276c1852e1fb067820472812fcf6084024", true},
      {L"9bdb77276c1852e1fb067820472812fcf6084024", L"\xD800", true},
      {L"\xD800", L"da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
      {L"\xD800", L"\xD800", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hash::representsTheSameString(c.first, c.second), c.same) << c.first << L" / " << c.second;
}

// [text]: the system code page and which table code pages this system converts; `convert`
// re-encodes standard input between code pages.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "pal/string.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace PAL = Tessmark::Meridox::PAL;
using namespace PAL::UnicodeConvert;

std::wstring describe(code_page_id_ex code) {
  const int id = static_cast<code_page_id>(code);
  std::wstring text = L"code page " + std::to_wstring(static_cast<std::uint32_t>(code));
  if (id == CodePageIdUnlisted)
    text += L", no id of its own (45)";
  else if (id == CodePageIdInvalid)
    text += L", not valid here (id -1)";
  else
    text += L", id " + std::to_wstring(id);
  return text;
}

// Calls visit(id, code page, convertible) for every id of the table that has a code page.
template <class Visit>
void forEachTableCodePage(Visit visit) {
  for (int id = 0; id <= 44; ++id) {
    const std::uint32_t codePage = winCodePageFromId(static_cast<code_page_id>(id));
    if (codePage != 0) visit(id, codePage, canInterpretEncoding(static_cast<code_page_id>(id)));
  }
}

// Whether the text section lists codePage as not convertible (and never as convertible).
bool listedAsNotConvertible(std::uint32_t codePage) {
  bool listedNo = false, listedYes = false;
  forEachTableCodePage([&](int, std::uint32_t listed, bool convertible) {
    if (listed == codePage) (convertible ? listedYes : listedNo) = true;
  });
  return listedNo && !listedYes;
}

// The offset of the byte whose decoding first gives U+0000 (the shortest prefix of input that
// decodes to a NUL ends there), or npos. The library keeps text only up to its first NUL, so
// the decoded text itself cannot show it.
std::size_t firstDecodedNul(std::uint32_t codePage, const std::string& input) {
  const auto decodesToNul = [&](std::size_t length) {
    if (length == 0) return false;
    const int units = MultiByteToWideChar(codePage, 0, input.data(), static_cast<int>(length), nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, input.data(), static_cast<int>(length), wide.data(), units);
    return wide.find(L'\0') != std::wstring::npos;
  };
  if (!decodesToNul(input.size())) return std::string::npos;
  std::size_t low = 1, high = input.size();  // the shortest prefix that gives a NUL
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (decodesToNul(middle)) high = middle;
    else low = middle + 1;
  }
  return low - 1;
}

int textSection() {
  field(L"ANSI code page", std::to_wstring(GetACP()));
  field(L"OEM code page", std::to_wstring(GetOEMCP()));
  field(L"system code page", describe(PAL::Locale::getSystemCodePageIdEx()));
  std::wstring yes, no;
  forEachTableCodePage([&](int id, std::uint32_t codePage, bool convertible) {
    std::wstring& list = convertible ? yes : no;
    if (!list.empty()) list += L" ";
    list += std::to_wstring(id) + L":" + std::to_wstring(codePage);
  });
  field(L"convertible (id:code page)", yes.empty() ? L"(none)" : yes);
  field(L"not convertible", no.empty() ? L"(none)" : no);
  return kOk;
}

bool parseCodePage(const std::wstring& text, std::uint32_t& codePage) {
  if (text.empty() || text.size() > 5) return false;
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  codePage = static_cast<std::uint32_t>(std::wcstoul(text.c_str(), nullptr, 10));
  return true;
}

int convertCommand(std::span<const std::wstring> args) {
  std::uint32_t from = 0, to = 0;
  bool haveFrom = false, haveTo = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool isFrom = args[i] == L"--from", isTo = args[i] == L"--to";
    if ((!isFrom && !isTo) || i + 1 == args.size()) {
      error(L"convert: expected --from CP --to CP");
      return kUsage;
    }
    std::uint32_t& target = isFrom ? from : to;
    if (!parseCodePage(args[i + 1], target)) {
      error(L"convert: not a code page number: " + quoted(args[i + 1]));
      return kUsage;
    }
    (isFrom ? haveFrom : haveTo) = true;
    ++i;
  }
  if (!haveFrom || !haveTo) {
    error(L"convert: expected --from CP --to CP");
    return kUsage;
  }
  // The converted bytes are the output; a JSON document has no place for them.
  if (output::jsonMode()) {
    error(L"convert: writes the converted bytes themselves, not facts; run it without --json");
    return kUsage;
  }
  for (std::uint32_t codePage : {from, to}) {
    if (!code_page_id_ex(codePage).isValid()) {
      error(L"convert: code page " + std::to_wstring(codePage) + L" is not available here");
      return kUsage;
    }
    if (listedAsNotConvertible(codePage)) {
      error(L"convert: code page " + std::to_wstring(codePage) + L" is not convertible here");
      return kUsage;
    }
  }

  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string input;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, n);
  if (input.find('\0') != std::string::npos) {
    error(L"convert: the input holds a NUL byte at offset " +
          std::to_wstring(input.find('\0')));
    return kFailed;
  }
  std::wstring wide;
  if (multibyteToWide(code_page_id_ex(from), input, wide, 1) != ToWideCharConverted) {
    error(L"convert: the input is not valid text in code page " + std::to_wstring(from) + L": " +
          win32Message(GetLastError()));
    return kFailed;
  }
  if (const std::size_t at = firstDecodedNul(from, input); at != std::string::npos) {
    error(L"convert: the input decodes to NUL at byte " + std::to_wstring(at));
    return kFailed;
  }
  std::string output;
  const ToMultiByteStat stat = wideToMultibyte(code_page_id_ex(to), wide, output, ToMultibyteNoBestFit);
  if (stat == ToMultiByteFailed) {
    error(L"convert: cannot write code page " + std::to_wstring(to) + L": " +
          win32Message(GetLastError()));
    return kFailed;
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  if (stat == ToMultiByteDefaultCharUsed) {
    error(L"convert: some characters have no form in code page " + std::to_wstring(to) +
          L" and were replaced");
    return kFailed;
  }
  return kOk;
}

const bool registered =
    addSection({L"text", L"the system code page and the convertible table code pages",
                textSection}) &&
    addCommand({L"convert", L"--from CP --to CP",
                L"convert standard input from one code page to another", convertCommand});

}  // namespace
}  // namespace palinfo

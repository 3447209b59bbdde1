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

int textSection() {
  field(L"ANSI code page", std::to_wstring(GetACP()));
  field(L"OEM code page", std::to_wstring(GetOEMCP()));
  field(L"system code page", describe(PAL::Locale::getSystemCodePageIdEx()));
  std::wstring yes, no;
  for (int id = 0; id <= 44; ++id) {
    const std::uint32_t codePage = winCodePageFromId(static_cast<code_page_id>(id));
    if (codePage == 0) continue;
    std::wstring& list = canInterpretEncoding(static_cast<code_page_id>(id)) ? yes : no;
    if (!list.empty()) list += L" ";
    list += std::to_wstring(id) + L":" + std::to_wstring(codePage);
  }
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

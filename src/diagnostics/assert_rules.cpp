#include "diagnostics/assert_rules.h"

#include <cwchar>
#include <string_view>

namespace Tessmark::Meridox::PAL::Diagnostics::Rules {
namespace {

// What "%.*ls" takes of text: up to precision units, stopping at a NUL.
std::wstring_view upTo(const wchar_t* text, std::size_t precision) {
  std::size_t n = 0;
  while (n < precision && text[n] != L'\0') ++n;
  return std::wstring_view(text, n);
}

constexpr int kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5;
constexpr unsigned kDialogBit = 1, kFatalBit = 4;
constexpr std::size_t kPathBuffer = 260;

}  // namespace

std::wstring formatAssertMessage(const wchar_t* condition, const wchar_t* file, int line,
                                 const wchar_t* status) {
  if (!condition) condition = L"(null)";
  if (!file) file = L"(null)";
  std::wstring message = L"Failed:  ";
  message += upTo(condition, 400);
  message += L".\n";
  if (status) {
    message += L"Status:  ";
    message += upTo(status, 200);
    message += L".\n";
  }
  message += L"\nFile: \"";
  message += upTo(file, 260);
  message += L"\".  Line: ";
  message += std::to_wstring(line);
  message += L".";
  return message;
}

std::wstring assertLogPath(const std::wstring& executablePath) {
  std::wstring name = executablePath.empty() ? std::wstring(L"assert.xxx") : executablePath;
  name = std::wstring(upTo(name.c_str(), kPathBuffer - 1));
  std::size_t dot = name.size();
  for (std::size_t i = name.size(); i-- > 2;) {
    if (name[i] == L'\\') break;
    if (name[i] == L'.') {
      dot = i;
      break;
    }
  }
  if (dot + 5 > kPathBuffer) dot = kPathBuffer - 5;
  name.resize(dot);
  return name + L".err";
}

std::wstring bareFileName(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring assertLogEntry(const LocalTime& t, const std::wstring& text) {
  wchar_t header[96];
  std::swprintf(header, std::size(header), L"Assert failure at %d:%02d:%02d on %d/%02d/%04d\n",
                t.hour, t.minute, t.second, t.month, t.day, t.year);
  return header + text + L"\n-------------\n";
}

bool SuppressedLines::contains(int line) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (lines_[i] == line) return true;
  return false;
}

bool SuppressedLines::add(int line) {
  if (count_ == kCapacity || contains(line)) return false;
  lines_[count_++] = line;
  return true;
}

AssertAction decideAssertAction(unsigned flags, int boxAnswer, bool shiftDown) {
  const bool fatal = (flags & kFatalBit) != 0;
  int answer;
  if (flags & kDialogBit) {
    const bool answered = boxAnswer == kIdAbort || boxAnswer == kIdRetry || boxAnswer == kIdIgnore;
    // A box that could not be shown (no display) is an Ignore that nobody chose: Shift does
    // not count then.
    answer = answered ? boxAnswer : kIdIgnore;
    if (!answered) shiftDown = false;
    if (fatal && answer == kIdIgnore) answer = kIdAbort;
  } else {
    answer = fatal ? kIdAbort : kIdIgnore;
    shiftDown = false;
  }
  switch (answer) {
    case kIdRetry: return AssertAction::BreakIntoDebugger;
    case kIdAbort: return AssertAction::Terminate;
    default: return shiftDown ? AssertAction::IgnoreAlways : AssertAction::Continue;
  }
}

}  // namespace Tessmark::Meridox::PAL::Diagnostics::Rules

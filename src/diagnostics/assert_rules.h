// The decisions of the assertion path that need no system call: the message text, the log
// file's name and entry, the silenced lines and what an answer of the box means.
#pragma once

#include <cstddef>
#include <string>

namespace Tessmark::Meridox::PAL::Diagnostics::Rules {

// "Failed:  <condition>.\n<status line>\nFile: \"<file>\".  Line: <line>." with the status line
// "Status:  <status>.\n" or empty for a null status. Condition, file and status are cut at
// 400, 260 and 200 characters; null condition or file reads "(null)".
std::wstring formatAssertMessage(const wchar_t* condition, const wchar_t* file, int line,
                                 const wchar_t* status);

// The log file for an executable path: its extension (after the last '\') replaced by ".err",
// or ".err" appended; "assert.err" when no path is known. At most 259 characters.
std::wstring assertLogPath(const std::wstring& executablePath);
// The part after the last '\' (the whole text without one).
std::wstring bareFileName(const std::wstring& path);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
// The header line, the text and the separator of one log entry.
std::wstring assertLogEntry(const LocalTime& time, const std::wstring& text);

// Line numbers whose assertions no longer reach the handler: at most kCapacity, never removed.
class SuppressedLines {
public:
  static constexpr std::size_t kCapacity = 50;
  bool contains(int line) const;
  // False when the line was already there or the list is full.
  bool add(int line);
  std::size_t size() const { return count_; }

private:
  int lines_[kCapacity] = {};
  std::size_t count_ = 0;
};

// What assertMessage does once the box (if any) was answered.
enum class AssertAction { Continue, IgnoreAlways, BreakIntoDebugger, Terminate };
// boxAnswer: MessageBoxW's result when the dialog bit is set; anything but Abort, Retry or
// Ignore (a box that failed) counts as Ignore with Shift up. Without the dialog bit the answer
// is ignored and Shift counts as up.
AssertAction decideAssertAction(unsigned flags, int boxAnswer, bool shiftDown);

}  // namespace Tessmark::Meridox::PAL::Diagnostics::Rules

// palinfo: the library's report of the machine as the library sees it. Each capability adds a
// section (printed by default) and may add commands (run by name with arguments).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

namespace palinfo {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // the command ran and what it looked for failed
constexpr int kUsage = 2;   // bad arguments

// UTF-8 lines on standard output, or, with --json, members of one JSON document: a heading
// starts an object, a field is a member, lines indented under a field become its
// "<field> items" array and other lines the object's "lines".
void line(std::wstring_view text);
void field(std::wstring_view name, std::wstring_view value);
void heading(std::wstring_view sectionName);
// Errors go to standard error, prefixed "palinfo: ".
void error(std::wstring_view text);

// Outside text, for line, field and error only (it is marked, not yet rendered). People see it
// in quotes as they would type it: single backslashes (doubled only before a quote), quotes,
// control characters, lone surrogates and other unprintable units escaped. A JSON value that
// is one quoted text is that text itself. Long texts are cut with a count of what was left out.
std::wstring quoted(std::wstring_view text, size_t maxUnits = 512);
std::wstring hexBytes(const void* data, size_t size, size_t maxBytes = 64);
std::wstring win32Message(unsigned long code);  // "code (text)"
// Whether text holds the virtual-registry switch (the library's own substring rule).
bool holdsVirtualRegistrySwitch(const wchar_t* text);

struct Section {
  const wchar_t* name;
  const wchar_t* summary;
  int (*run)();
};
struct Command {
  const wchar_t* name;
  const wchar_t* usage;  // the arguments, as shown by --help
  const wchar_t* summary;
  int (*run)(std::span<const std::wstring> args);
};

namespace output {
// For main: from here on collect a JSON document, members outside any heading going into
// firstObject; finishJson writes it.
void startJson(std::wstring_view firstObject);
void finishJson();
// Whether output goes to the JSON document: a command whose output is not facts (raw bytes)
// refuses to run then.
bool jsonMode();
// With --json, a member of the current object holding structured data (texts in UTF-8); a
// person's output shows such facts with line and field instead.
void jsonMember(std::wstring_view name, const Json::Value& value);
}  // namespace output

// Called from each section's file at static initialisation.
bool addSection(const Section& section);
bool addCommand(const Command& command);

}  // namespace palinfo

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include <json/json.h>

#include "palinfo.h"

namespace palinfo {
namespace {

// quoted() marks outside text with two noncharacters (reserved for a program's internal use,
// so no valid text holds them unescaped) instead of rendering it at once: the output layer
// shows it as typed for a person, or hands the text itself to the JSON document.
constexpr wchar_t kOpen = 0xFDD0, kClose = 0xFDD1, kEscape = 0xFDD2;

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

bool isHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units that would garble or disguise what a terminal shows: controls, lone surrogates (judged
// by the caller), byte-order marks, direction overrides and noncharacters.
bool mustEscape(wchar_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFEFF || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xFFFE;
}

// The text as a Windows user types it between quotes: single backslashes, except that a run
// of them before a quote (or before the closing quote) is doubled, as the command line reads
// it; quotes as \"; other units that must not reach a terminal as \uXXXX.
std::wstring display(std::wstring_view text) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\\') {
      ++backslashes;
      out += c;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes + 1, L'\\');
      out += c;
    } else if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
      out += c;  // a proper surrogate pair
      out += text[++i];
    } else if (mustEscape(c) || isHigh(c) || isLow(c)) {
      wchar_t escape[8];
      std::swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
    backslashes = 0;
  }
  out.append(backslashes, L'\\');
  out += L'"';
  return out;
}

// One marked segment's text, starting after its opening mark; at points past its closing one.
std::wstring segment(std::wstring_view marked, size_t& at) {
  std::wstring text;
  while (at < marked.size() && marked[at] != kClose) {
    if (marked[at] == kEscape && at + 1 < marked.size()) {
      text += static_cast<wchar_t>(marked[++at] - L'0' + kOpen);
    } else {
      text += marked[at];
    }
    ++at;
  }
  ++at;
  return text;
}

// Marked text for a person: every segment shown as typed.
std::wstring render(std::wstring_view marked) {
  std::wstring out;
  for (size_t at = 0; at < marked.size();) {
    if (marked[at] == kOpen) {
      ++at;
      out += display(segment(marked, at));
    } else {
      out += marked[at++];
    }
  }
  return out;
}

// JSON output: the document grows as sections print and is written once at the end.
struct JsonOutput {
  bool on = false;
  Json::Value document{Json::objectValue};
  std::string object;     // the section (or command) being printed
  std::string lastField;  // indented lines after a field are its items
};
JsonOutput& json() {
  static JsonOutput state;
  return state;
}

// A value for the document: the outside text itself when the value is nothing but one quoted
// text, otherwise what a person would read.
Json::Value jsonValue(std::wstring_view marked) {
  if (marked.size() >= 2 && marked.front() == kOpen && marked.back() == kClose) {
    size_t at = 1;
    std::wstring text = segment(marked, at);
    if (at == marked.size()) return toUtf8(text);
  }
  return toUtf8(render(marked));
}

Json::Value& jsonObject() {
  JsonOutput& state = json();
  Json::Value& object = state.document[state.object];
  if (!object.isObject()) object = Json::Value(Json::objectValue);
  return object;
}

void write(FILE* stream, std::wstring_view text) {
  std::string bytes = toUtf8(render(text));
  bytes.push_back('\n');
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

}  // namespace

void line(std::wstring_view text) {
  JsonOutput& state = json();
  if (!state.on) return write(stdout, text);
  if (text.empty()) return;  // blank lines only separate sections
  Json::Value& object = jsonObject();
  size_t indent = 0;
  while (indent < text.size() && text[indent] == L' ') ++indent;
  if (indent >= 4 && !state.lastField.empty())
    object[state.lastField + " items"].append(jsonValue(text.substr(indent)));
  else
    object["lines"].append(jsonValue(text.substr(indent)));
}

void field(std::wstring_view name, std::wstring_view value) {
  JsonOutput& state = json();
  if (!state.on) {
    std::wstring text = L"  ";
    text += name;
    text += L": ";
    text += value;
    return line(text);
  }
  Json::Value& object = jsonObject();
  const std::string base = toUtf8(name);
  std::string key = base;
  for (int n = 2; object.isMember(key); ++n) key = base + " (" + std::to_string(n) + ")";
  object[key] = jsonValue(value);
  state.lastField = key;
}

void heading(std::wstring_view sectionName) {
  JsonOutput& state = json();
  if (!state.on) {
    std::wstring text = L"[";
    text += sectionName;
    text += L"]";
    return line(text);
  }
  state.object = toUtf8(sectionName);
  state.lastField.clear();
  jsonObject();
}

void error(std::wstring_view text) {
  std::fflush(stdout);
  std::wstring full = L"palinfo: ";
  full += text;
  write(stderr, full);
}

namespace output {

void startJson(std::wstring_view firstObject) {
  JsonOutput& state = json();
  state.on = true;
  state.object = toUtf8(firstObject);
}

bool jsonMode() { return json().on; }

void jsonMember(std::wstring_view name, const Json::Value& value) {
  JsonOutput& state = json();
  if (!state.on) return;
  Json::Value& object = jsonObject();
  const std::string base = toUtf8(name);
  std::string key = base;
  for (int n = 2; object.isMember(key); ++n) key = base + " (" + std::to_string(n) + ")";
  object[key] = value;
  state.lastField.clear();
}

void finishJson() {
  JsonOutput& state = json();
  if (!state.on) return;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, state.document);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace output

std::wstring quoted(std::wstring_view text, size_t maxUnits) {
  const size_t shown = text.size() < maxUnits ? text.size() : maxUnits;
  std::wstring out(1, kOpen);
  for (size_t i = 0; i < shown; ++i) {
    const wchar_t c = text[i];
    if (c >= kOpen && c <= kEscape) {
      out += kEscape;
      out += static_cast<wchar_t>(c - kOpen + L'0');
    } else {
      out += c;
    }
  }
  out += kClose;
  if (shown < text.size()) out += L" ... (" + std::to_wstring(text.size()) + L" characters)";
  return out;
}

std::wstring hexBytes(const void* data, size_t size, size_t maxBytes) {
  static const wchar_t digits[] = L"0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::wstring out;
  const size_t shown = size < maxBytes ? size : maxBytes;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += L' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  if (shown < size) out += L" ...";
  out += L" (" + std::to_wstring(size) + L" bytes)";
  return out;
}

bool holdsVirtualRegistrySwitch(const wchar_t* text) {
  return text && (std::wcsstr(text, L"-isKestraDoc") || std::wcsstr(text, L"/isKestraDoc"));
}

std::wstring win32Message(unsigned long code) {
  wchar_t* text = nullptr;
  std::wstring out = std::to_wstring(code);
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length && text) {
    std::wstring message(text, length);
    while (!message.empty() && std::iswspace(message.back())) message.pop_back();
    out += L" (" + message + L")";
  }
  if (text) LocalFree(text);
  return out;
}

}  // namespace palinfo

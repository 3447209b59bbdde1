// The pure rules of crash reports: the JSON text written into a fixed buffer, report names,
// the default folder, and the facts read from a loaded module image and from its file. Nothing
// here allocates on the heap except defaultFolder: the writer runs in a process whose heap may
// be damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Tessmark::Meridox::PAL::CrashReport::Rules {

// Indented JSON text into a caller's buffer. Once the buffer is full every later call does
// nothing and ok() is false: a report that does not fit is not written at all.
class JsonOut {
public:
  explicit JsonOut(std::span<char> buffer) : buffer_(buffer) {}
  void beginObject(std::string_view key = {});  // a key only inside an object
  void endObject();
  void beginArray(std::string_view key);
  void endArray();
  void member(std::string_view key, std::wstring_view text);  // UTF-16, escaped
  void memberUtf8(std::string_view key, std::string_view text);  // UTF-8 or ASCII, escaped
  void member(std::string_view key, std::uint64_t value);
  void memberHex(std::string_view key, std::uint64_t value);  // "0x<lower-case hex>"
  void memberBool(std::string_view key, bool value);
  void memberNull(std::string_view key);
  bool ok() const { return !failed_ && depth_ == 0; }
  std::string_view text() const { return {buffer_.data(), used_}; }

private:
  void put(std::string_view text);
  void putChar(char c);
  void open(std::string_view key, char bracket);
  void close(char bracket);
  void startValue(std::string_view key);
  void quoted(std::string_view utf8);
  void quoted(std::wstring_view utf16);
  void newline();
  std::span<char> buffer_;
  std::size_t used_ = 0;
  int depth_ = 0;
  bool first_ = true;  // nothing written yet at the current depth
  bool failed_ = false;
};

struct Stamp {
  unsigned year, month, day, hour, minute, second, millisecond;
};

// "crash-YYYYMMDD-HHMMSS-mmm-<pid>", so that names sort by time. Writes a terminator; gives the
// length, or 0 when out is too small.
std::size_t reportStem(const Stamp& time, std::uint32_t processId, std::span<wchar_t> out);
// Whether a file name is a finished report ("crash-....json"), as reportStem names them.
bool isReportName(std::wstring_view fileName);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" with a terminator, 24 characters.
void isoTime(const Stamp& time, std::span<char, 25> out);

// %LocalAppData%\<culture-specific root without its "Software\" head>\CrashReports, or
// %LocalAppData%\Tessmark\<product, else "MxPal">\CrashReports when the root is not set. A ':'
// of the root (its language suffix) becomes '-'. Empty when localAppData is.
std::wstring defaultFolder(std::wstring_view localAppData, std::wstring_view cultureRoot,
                           std::wstring_view product);

// What the report says of a loaded module, read from its image in memory.
struct ImageFacts {
  std::uint32_t timeStamp = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint64_t preferredBase = 0;
  bool hasVersion = false;
  std::uint16_t version[4] = {};  // the fixed file version, most significant first
  char pdbName[260] = {};         // the CodeView record's file name, if any
};
// False when image does not start with PE headers. Reads nothing outside image.
bool readLoadedImage(std::span<const std::uint8_t> image, ImageFacts& facts);

// Reads size bytes at offset of a module file; false when they cannot all be read.
using ReadAt = bool (*)(void* context, std::uint64_t offset, void* out, std::size_t size);
// The file name held by the module file's .gnu_debuglink section (terminated in out), or 0
// when it has none or it cannot be read.
std::size_t gnuDebugLink(ReadAt read, void* context, std::span<char> out);

}  // namespace Tessmark::Meridox::PAL::CrashReport::Rules

// The pure rules of crash reports (see crash_rules.h).
#include "diagnostics/crash_rules.h"

#include <cstring>

namespace Tessmark::Meridox::PAL::CrashReport::Rules {
namespace {

// Builds crash report text and names and digs identifying facts out of PE modules, working from
// the arguments it is handed. JsonOut funnels its output through put, so one sticky failure flag
// covers a whole document and ok() needs checking only at the end. Two PE readers share the same
// header walk: readLoadedImage indexes an image mapped in memory, where an RVA is a plain offset,
// while gnuDebugLink fetches pieces of the file through a callback and uses file offsets. Report
// names are produced by reportStem and recognised by isReportName, so the two layouts must change
// together.
constexpr char kHex[] = "0123456789abcdef";

template <typename T>
bool load(std::span<const std::uint8_t> bytes, std::size_t offset, T& out) {
  // Testing offset first keeps the subtraction from wrapping. On failure out is left as it was,
  // which callers use by initialising it to zero.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  // Copied rather than cast, because the offsets come from the data and may be unaligned for T.
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

template <typename T>
bool loadAt(ReadAt read, void* context, std::uint64_t offset, T& out) {
  return read(context, offset, &out, sizeof(T));
}

// Fills the field from its last digit backwards and zero-pads it: 7 at width 3 gives "007". A
// value too wide loses its high digits, so the field length is fixed and the callers' buffers can
// be sized exactly.
void digits(char*& at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += width;
}

// Year, month, day, hour, minute, second and millisecond, each field followed by its separator
// from separators (a space: none).
void stampDigits(char*& at, const Stamp& t, const char (&separators)[7]) {
  const unsigned fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  for (int i = 0; i < 7; ++i) {
    digits(at, fields[i], widths[i]);
    // Seven fields have six separators; the seventh array element is the string's terminator and
    // must not be written.
    if (i < 6 && separators[i] != ' ') *at++ = separators[i];
  }
}

}  // namespace

void JsonOut::put(std::string_view text) {
  if (failed_) return;
  // used_ never exceeds the buffer size, so the subtraction cannot wrap. A piece that does not fit
  // is dropped whole.
  if (buffer_.size() - used_ < text.size()) {
    failed_ = true;
    return;
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
}

void JsonOut::putChar(char c) { put(std::string_view(&c, 1)); }

void JsonOut::newline() {
  putChar('\n');
  for (int i = 0; i < depth_; ++i) put("  ");
}

// Runs before every value and bracket that opens. Inside a container it writes the comma owed to
// the previous sibling, then the line break and indent; at depth 0 it writes neither. An empty key
// means no key, as array elements need.
void JsonOut::startValue(std::string_view key) {
  if (depth_ > 0) {
    if (!first_) putChar(',');
    newline();
  }
  first_ = false;
  if (!key.empty()) {
    quoted(key);
    put(": ");
  }
}

void JsonOut::open(std::string_view key, char bracket) {
  startValue(key);
  putChar(bracket);
  ++depth_;
  first_ = true;
}

// An unmatched close marks the document failed instead of taking depth_ below zero. The bracket
// kind is not compared with the one that was opened, so callers must pair them.
void JsonOut::close(char bracket) {
  if (depth_ == 0) {
    failed_ = true;
    return;
  }
  --depth_;
  // The depth is already lowered, so the bracket lines up with the line that opened it. An empty
  // container skips the break and comes out as "{}" or "[]".
  if (!first_) newline();
  putChar(bracket);
  // The container just closed counts as an entry of its parent, so the next sibling gets a comma.
  first_ = false;
  if (depth_ == 0) putChar('\n');
}

void JsonOut::beginObject(std::string_view key) { open(key, '{'); }
void JsonOut::endObject() { close('}'); }
void JsonOut::beginArray(std::string_view key) { open(key, '['); }
void JsonOut::endArray() { close(']'); }

void JsonOut::quoted(std::string_view utf8) {
  putChar('"');
  for (const char ch : utf8) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the control branch,
    // with a bad kHex index. As unsigned they pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      putChar('\\');
      putChar(ch);
    } else if (c < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(escape, sizeof escape));
    } else {
      putChar(ch);
    }
  }
  putChar('"');
}

void JsonOut::quoted(std::wstring_view utf16) {
  putChar('"');
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps past its second half. For D83D DE00: 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600, which the last branch below writes as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    char bytes[6];
    std::size_t n = 0;
    if (c == '"' || c == '\\') {
      bytes[n++] = '\\';
      bytes[n++] = static_cast<char>(c);
    } else if (c < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(escape, sizeof escape));
      continue;
    } else if (c < 0x80) {
      bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    put(std::string_view(bytes, n));
  }
  putChar('"');
}

void JsonOut::member(std::string_view key, std::wstring_view text) {
  startValue(key);
  quoted(text);
}

void JsonOut::memberUtf8(std::string_view key, std::string_view text) {
  startValue(key);
  quoted(text);
}

void JsonOut::member(std::string_view key, std::uint64_t value) {
  char text[24];
  std::size_t n = sizeof text;
  // Digits are filled from the end of the buffer. The do loop runs once even for 0, giving "0";
  // the largest 64-bit value takes 20 digits.
  do {
    text[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  startValue(key);
  put(std::string_view(text + n, sizeof text - n));
}

// The value goes out as a JSON string, since JSON numbers have no hexadecimal form. At most 16
// digits plus "0x" are needed, so 20 characters suffice; 255 becomes "0xff".
void JsonOut::memberHex(std::string_view key, std::uint64_t value) {
  char text[20];
  std::size_t n = sizeof text;
  do {
    text[--n] = kHex[value & 15];
    value >>= 4;
  } while (value);
  text[--n] = 'x';
  text[--n] = '0';
  startValue(key);
  putChar('"');
  put(std::string_view(text + n, sizeof text - n));
  putChar('"');
}

void JsonOut::memberBool(std::string_view key, bool value) {
  startValue(key);
  put(value ? "true" : "false");
}

void JsonOut::memberNull(std::string_view key) {
  startValue(key);
  put("null");
}

std::size_t reportStem(const Stamp& t, std::uint32_t processId, std::span<wchar_t> out) {
  char text[48];
  char* at = text;
  for (const char c : std::string_view("crash-")) *at++ = c;
  // Spaces run the date and time digits together: 2024-03-05 07:08:09.012 becomes
  // "20240305-070809-012".
  stampDigits(at, t, "  -  -");
  *at++ = '-';
  // Ten digits hold any 32-bit id, so the stem has a constant length of 36.
  digits(at, processId, 10);
  const std::size_t length = static_cast<std::size_t>(at - text);
  // The terminator needs a place too, so out must hold at least 37 characters. On failure nothing
  // is written to it.
  if (out.size() <= length) return 0;
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<wchar_t>(text[i]);
  out[length] = L'\0';
  return length;
}

bool isReportName(std::wstring_view name) {
  // crash- (6) YYYYMMDD (8) - HHMMSS - mmm - pid(10) .json
  constexpr std::wstring_view kPattern = L"crash-dddddddd-dddddd-ddd-dddddddddd.json";
  if (name.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const wchar_t want = kPattern[i];
    const wchar_t c = name[i];
    // A 'd' in the pattern stands for one decimal digit, so the literal parts must not contain
    // that letter. Literal letters also match their ASCII capitals: "CRASH-" and ".JSON" are
    // accepted.
    if (want == L'd' ? (c < L'0' || c > L'9') : (c != want && !(want >= L'a' && want <= L'z' && c == want - 32)))
      return false;
  }
  return true;
}

void isoTime(const Stamp& t, std::span<char, 25> out) {
  char* at = out.data();
  // Gives 23 characters, such as "2024-03-05T07:08:09.012"; the 'Z' and the terminator fill the 25
  // exactly.
  stampDigits(at, t, "--T::.");
  *at++ = 'Z';
  *at = '\0';
}

std::wstring defaultFolder(std::wstring_view localAppData, std::wstring_view cultureRoot,
                           std::wstring_view product) {
  if (localAppData.empty()) return std::wstring();
  std::wstring folder(localAppData);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  std::wstring_view root = cultureRoot;
  while (!root.empty() && root.front() == L'\\') root.remove_prefix(1);
  constexpr std::wstring_view kSoftware = L"software\\";
  // The head is compared with ASCII capitals lowered and its backslash included.
  // "Software\Acme\App:en" leaves "Acme\App:en", while "SoftwareX\App" is kept whole.
  if (root.size() >= kSoftware.size()) {
    bool head = true;
    for (std::size_t i = 0; i < kSoftware.size(); ++i) {
      wchar_t c = root[i];
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
      head = head && c == kSoftware[i];
    }
    if (head) root.remove_prefix(kSoftware.size());
  }
  folder += L'\\';
  // A root that was only "Software\" is empty by now and takes the fallback too. Backslashes in
  // the root survive as folder levels; only ':' and '/' are replaced.
  if (!root.empty()) {
    for (wchar_t c : root) folder += (c == L':' || c == L'/') ? L'-' : c;
  } else {
    folder += L"Tessmark\\";
    folder += product.empty() ? std::wstring_view(L"MxPal") : product;
  }
  while (folder.back() == L'\\') folder.pop_back();
  folder += L"\\CrashReports";
  return folder;
}

bool readLoadedImage(std::span<const std::uint8_t> image, ImageFacts& facts) {
  // Cleared first so that facts from an earlier module cannot linger. After a false return some
  // fields may already be set, so they should be used only on true.
  facts = ImageFacts{};
  std::uint16_t mz = 0;
  std::uint32_t peAt = 0, signature = 0;
  if (!load(image, 0, mz) || mz != 0x5A4D || !load(image, 0x3C, peAt) ||
      !load(image, peAt, signature) || signature != 0x00004550)
    return false;
  // The 20-byte file header follows the 4-byte signature, and the optional header, which begins
  // with its magic, follows that.
  const std::size_t fileHeader = peAt + 4;
  std::uint16_t magic = 0;
  if (!load(image, fileHeader + 4, facts.timeStamp) || !load(image, fileHeader + 20, magic))
    return false;
  const std::size_t optional = fileHeader + 20;
  if (magic != 0x20B) return false;  // 64-bit images only: this is a 64-bit process
  if (!load(image, optional + 24, facts.preferredBase) || !load(image, optional + 56, facts.sizeOfImage))
    return false;
  std::uint32_t directories = 0;
  // The result can be ignored: if the read fails the count stays 0 and the lookups below find no
  // directory. Missing version or debug data still yields true.
  load(image, optional + 108, directories);
  auto directory = [&](std::uint32_t index, std::uint32_t& rva, std::uint32_t& size) {
    rva = size = 0;
    return index < directories && load(image, optional + 112 + 8 * index, rva) &&
           load(image, optional + 116 + 8 * index, size) && rva != 0;
  };

  // The version: the fixed file information of the first RT_VERSION resource.
  std::uint32_t resources = 0, resourcesSize = 0;
  if (directory(2, resources, resourcesSize)) {
    // Each level: a directory with named entries, then id entries; take the entry wanted.
    auto entry = [&](std::uint32_t dir, std::uint32_t wantedId, bool anyId, std::uint32_t& target) {
      std::uint16_t named = 0, ids = 0;
      if (!load(image, resources + dir + 12, named) || !load(image, resources + dir + 14, ids))
        return false;
      // The cap bounds the walk when the entry counts are damaged.
      for (std::uint32_t i = 0; i < std::uint32_t(named) + ids && i < 4096; ++i) {
        std::uint32_t name = 0, offset = 0;
        const std::size_t at = resources + dir + 16 + 8 * i;
        if (!load(image, at, name) || !load(image, at + 4, offset)) return false;
        // Named entries come first and hold a string offset instead of an id, so they are taken
        // only when anything will do.
        if (i < named ? anyId : (anyId || name == wantedId)) {
          target = offset;
          return true;
        }
      }
      return false;
    };
    std::uint32_t types = 0, names = 0, languages = 0;
    // Walks type 16, then the first name, then the first language. The high bit marks an offset to
    // a further directory: the first two levels must have it and the last must not. These offsets
    // count from the start of the resource directory.
    if (entry(0, 16, false, types) && (types & 0x80000000u) &&
        entry(types & 0x7FFFFFFFu, 0, true, names) && (names & 0x80000000u) &&
        entry(names & 0x7FFFFFFFu, 0, true, languages) && !(languages & 0x80000000u)) {
      // Unlike the tree's offsets, the address in the data entry is an RVA from the start of the
      // image.
      std::uint32_t dataRva = 0, dataSize = 0;
      if (load(image, resources + languages, dataRva) && load(image, resources + languages + 4, dataSize) &&
          dataSize >= 40 + 52) {
        // VS_VERSIONINFO: three words, "VS_VERSION_INFO" and its terminator, aligned to 4.
        std::uint32_t fixedSignature = 0, ms = 0, ls = 0;
        if (load(image, dataRva + 40, fixedSignature) && fixedSignature == 0xFEEF04BD &&
            load(image, dataRva + 48, ms) && load(image, dataRva + 52, ls)) {
          facts.hasVersion = true;
          // Each 32-bit half packs two numbers, the more significant on top: ms 0x000A0002 gives
          // 10 and 2.
          facts.version[0] = static_cast<std::uint16_t>(ms >> 16);
          facts.version[1] = static_cast<std::uint16_t>(ms);
          facts.version[2] = static_cast<std::uint16_t>(ls >> 16);
          facts.version[3] = static_cast<std::uint16_t>(ls);
        }
      }
    }
  }

  // The PDB name of a CodeView (RSDS) record in the debug directory.
  std::uint32_t debug = 0, debugSize = 0;
  if (directory(6, debug, debugSize)) {
    // A debug directory entry is 28 bytes; at most 16 are examined, and the first usable record
    // ends the search.
    for (std::uint32_t i = 0; i < debugSize / 28 && i < 16; ++i) {
      std::uint32_t type = 0, size = 0, rva = 0, rsds = 0;
      const std::size_t at = debug + 28 * i;
      if (!load(image, at + 12, type) || !load(image, at + 16, size) || !load(image, at + 20, rva)) break;
      // The name follows a 24-byte head of signature, GUID and age. Requiring more than 24 bytes
      // also keeps size - 24 below from wrapping.
      if (type != 2 || rva == 0 || size <= 24 || !load(image, rva, rsds) || rsds != 0x53445352) continue;
      std::size_t n = 0;
      // Stops at the terminator, the record's end, the image's end or a full field, one place
      // being kept for the terminator. A longer name is cut short.
      while (n + 1 < sizeof facts.pdbName && n < size - 24 && rva + 24 + n < image.size() &&
             image[rva + 24 + n] != 0) {
        facts.pdbName[n] = static_cast<char>(image[rva + 24 + n]);
        ++n;
      }
      facts.pdbName[n] = '\0';
      break;
    }
  }
  return true;
}

std::size_t gnuDebugLink(ReadAt read, void* context, std::span<char> out) {
  if (out.empty()) return 0;
  // Every failure return below leaves out as an empty string.
  out[0] = '\0';
  std::uint16_t mz = 0, sections = 0, optionalSize = 0;
  std::uint32_t peAt = 0, signature = 0, symbols = 0, symbolCount = 0;
  if (!loadAt(read, context, 0, mz) || mz != 0x5A4D || !loadAt(read, context, 0x3C, peAt) ||
      !loadAt(read, context, peAt, signature) || signature != 0x00004550 ||
      !loadAt(read, context, peAt + 6, sections) || !loadAt(read, context, peAt + 12, symbols) ||
      !loadAt(read, context, peAt + 16, symbolCount) || !loadAt(read, context, peAt + 20, optionalSize))
    return 0;
  // Names longer than eight characters are "/<offset>" into the string table, which follows
  // the symbol table (18 bytes a symbol).
  const std::uint64_t strings = std::uint64_t(symbols) + std::uint64_t(symbolCount) * 18;
  const std::uint64_t table = std::uint64_t(peAt) + 24 + optionalSize;
  constexpr char kName[] = ".gnu_debuglink";
  for (std::uint32_t i = 0; i < sections && i < 96; ++i) {
    unsigned char header[40];
    if (!read(context, table + 40ull * i, header, sizeof header)) return 0;
    // The name wanted has 14 characters, too long for the 8-byte header field, so only "/<offset>"
    // entries can match. Without a symbol table there is no string table to look in.
    if (header[0] != '/' || symbols == 0) continue;
    std::uint64_t offset = 0;
    for (int k = 1; k < 8 && header[k] >= '0' && header[k] <= '9'; ++k) offset = offset * 10 + (header[k] - '0');
    char name[sizeof kName];
    // The comparison includes the terminator, so a longer name with this beginning does not match.
    if (!read(context, strings + offset, name, sizeof name) || std::memcmp(name, kName, sizeof kName) != 0)
      continue;
    std::uint32_t rawSize = 0, rawAt = 0;
    std::memcpy(&rawSize, header + 16, 4);
    std::memcpy(&rawAt, header + 20, 4);
    // The file name, padded to four bytes, then its CRC-32.
    const std::size_t want = rawSize < out.size() ? rawSize : out.size() - 1;
    if (want == 0 || !read(context, rawAt, out.data(), want)) {
      out[0] = '\0';
      return 0;
    }
    std::size_t n = 0;
    while (n < want && out[n] != '\0') ++n;
    if (n == want) {  // no terminator inside the section: not a name
      out[0] = '\0';
      return 0;
    }
    return n;
  }
  return 0;
}

}  // namespace Tessmark::Meridox::PAL::CrashReport::Rules

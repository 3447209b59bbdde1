/*
 * Reads family names and name languages straight from the bytes of a font file or collection. Each
 * public lookup creates a Budget, then goes from face to table directory to name table to matching
 * record, and the Budget is shared by all faces visited in that call. Face 0 means a plain font
 * file and collection faces count from 1. Missing, truncated or unmatched data ends a lookup with
 * an empty optional. Returned names are copies, so they do not depend on the file bytes.
 */
#include "fonts/sfnt_names.h"

#include <algorithm>

namespace Tessmark::Meridox::PAL::FontUtils::Sfnt {
namespace {

// Big-endian reads that fail, rather than read past the end, when the span is too short.
std::optional<std::uint16_t> u16At(Bytes file, std::uint64_t offset) {
  // The offset is tested first so that the unsigned subtraction cannot wrap, and comparing the
  // remainder avoids offset + 2, which could. In 10 bytes, offset 9 leaves 1 and fails.
  if (offset > file.size() || file.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>((file[offset] << 8) | file[offset + 1]);
}

std::optional<std::uint32_t> u32At(Bytes file, std::uint64_t offset) {
  if (offset > file.size() || file.size() - offset < 4) return std::nullopt;
  return (static_cast<std::uint32_t>(file[offset]) << 24) |
         (static_cast<std::uint32_t>(file[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(file[offset + 2]) << 8) | file[offset + 3];
}

bool startsWith(Bytes file, std::string_view prefix) {
  if (file.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (file[i] != static_cast<std::uint8_t>(prefix[i])) return false;
  return true;
}

constexpr std::uint64_t kCollectionHeader = 12;
constexpr std::uint64_t kDirectoryHeader = 12;
constexpr std::uint64_t kTableRecord = 16;
constexpr std::uint64_t kNameHeader = 6;
constexpr std::uint64_t kNameRecord = 12;

// The table and name records one call may visit. A lookup of one face visits each record of
// its directory and name table at most once, and in a well-formed file every face has its own
// directory and names, so all lookups of all faces fit many times over in as many visits as
// the file has bytes. A crafted collection whose many faces share one long directory or name
// table would otherwise cost faces x records: it stops being read once the visits run out.
class Budget {
public:
  explicit Budget(Bytes file) : m_left(file.size()) {}
  // Call before reading a record; false means the lookup has to give up, not that the record is
  // absent.
  bool spend() {
    if (m_left == 0) return false;
    --m_left;
    return true;
  }
  // Lets loops over faces end at once instead of trying every remaining face with nothing left to
  // spend.
  bool exhausted() const { return m_left == 0; }

private:
  std::uint64_t m_left;
};

// Where the table directory of a face starts.
std::optional<std::uint64_t> directoryOffset(Bytes file, std::uint32_t faceIndex) {
  if (faceIndex == 0) return 0;
  // The face offsets follow the collection header, 4 bytes each: face 1 is read at 12 and face 3
  // at 20.
  return u32At(file, kCollectionHeader + 4ull * (faceIndex - 1));
}

// The offset of the face's "name" table.
std::optional<std::uint64_t> nameTable(Bytes file, std::uint32_t faceIndex, Budget& budget) {
  const auto directory = directoryOffset(file, faceIndex);
  if (!directory) return std::nullopt;
  // The table count follows the 4-byte version. Offsets are held in 64 bits, so adding to a stored
  // 32-bit value cannot wrap.
  const auto tables = u16At(file, *directory + 4);
  if (!tables) return std::nullopt;
  for (std::uint32_t i = 0; i < *tables; ++i) {
    if (!budget.spend()) return std::nullopt;
    // With the directory at 0, record 2 starts at 0 + 12 + 32 = 44.
    const std::uint64_t record = *directory + kDirectoryHeader + kTableRecord * i;
    const auto tag = u32At(file, record);
    if (!tag) return std::nullopt;
    if (*tag == 0x6E616D65) {  // "name"
      // The stored offset counts from the start of the file, in a collection too, so the
      // directory's position is not added.
      const auto offset = u32At(file, record + 8);
      if (!offset) return std::nullopt;
      return *offset;
    }
  }
  return std::nullopt;
}

struct NameRecord {
  std::uint16_t platform, encoding, language, nameId, length, offset;
};

// Visits the name records of a face in order until visit returns true; the record it stopped
// at, or none.
template <typename Visit>
std::optional<NameRecord> findRecord(Bytes file, std::uint64_t table, Budget& budget, Visit visit) {
  // The name table header holds the format, then this count, then the storage offset that
  // familyNameWithin reads at + 4.
  const auto count = u16At(file, table + 2);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (!budget.spend()) return std::nullopt;
    const std::uint64_t at = table + kNameHeader + kNameRecord * i;
    // Checking the full record once is what makes the six unchecked dereferences below valid.
    if (at > file.size() || file.size() - at < kNameRecord) return std::nullopt;
    NameRecord record{*u16At(file, at),     *u16At(file, at + 2), *u16At(file, at + 4),
                      *u16At(file, at + 6), *u16At(file, at + 8), *u16At(file, at + 10)};
    if (visit(record)) return record;
  }
  return std::nullopt;
}

std::u16string widenBytes(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  // Going through unsigned char avoids sign extension: byte 0xE9 becomes unit 0x00E9 even where
  // char is signed.
  for (unsigned char byte : bytes) text.push_back(static_cast<char16_t>(byte));
  return text;
}

// Stored names may carry padding or a terminator; cutting at the first zero keeps it from
// defeating the comparison in englishFamilyName.
std::u16string upToZero(std::u16string text) {
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

std::pair<bool, std::u16string_view> withoutAt(std::u16string_view name) {
  if (!name.empty() && name.front() == u'@') return {true, name.substr(1)};
  return {false, name};
}

// The budget comes from the caller, so repeated calls for several faces or languages draw on one
// allowance. An empty result can mean no such name, broken data or an allowance used up.
std::optional<std::u16string> familyNameWithin(Bytes file, std::uint32_t faceIndex,
                                               std::uint32_t language, AnsiDecoder decode,
                                               Budget& budget) {
  const auto table = nameTable(file, faceIndex, budget);
  if (!table) return std::nullopt;
  const auto storage = u16At(file, *table + 4);
  if (!storage) return std::nullopt;
  const auto record = findRecord(file, *table, budget, [&](const NameRecord& r) {
    // Platform 3 is Windows and name ID 1 the family name. Encoding 1 is stored as big-endian
    // UTF-16; encoding 4 is multibyte text that goes through decode. A language above 0xFFFF
    // matches no record.
    return r.platform == 3 && (r.encoding == 1 || r.encoding == 4) && r.language == language &&
           r.nameId == 1;
  });
  if (!record) return std::nullopt;
  // Record offsets count from the string storage, which itself counts from the table: table 1000,
  // storage 78 and offset 20 give 1098.
  const std::uint64_t start = *table + *storage + record->offset;
  if (start > file.size() || file.size() - start < record->length) return std::nullopt;
  if (record->encoding == 1) {
    std::u16string text;
    text.reserve(record->length / 2);
    // A length of 5 yields the units at 0 and 2.
    for (std::uint32_t i = 0; i + 1 < record->length; i += 2)  // an odd last byte is no unit
      text.push_back(static_cast<char16_t>(*u16At(file, start + i)));
    return upToZero(std::move(text));
  }
  // The view points into the file bytes without copying. With no decoder, each byte becomes one
  // unit.
  const std::string_view bytes(reinterpret_cast<const char*>(file.data() + start), record->length);
  return upToZero(decode ? decode(bytes) : widenBytes(bytes));
}

std::optional<std::uint16_t> firstNameLanguageWithin(Bytes file, std::uint32_t faceIndex,
                                                     Budget& budget) {
  const auto table = nameTable(file, faceIndex, budget);
  if (!table) return std::nullopt;
  const auto record = findRecord(file, *table, budget, [](const NameRecord& r) {
    // Records of any platform and name ID count here, so the answer depends on the order in which
    // they are stored.
    return r.language != 0 && r.language != kEnglishUs;
  });
  if (!record) return std::nullopt;
  return record->language;
}

}  // namespace

FileKind fileKind(Bytes file) {
  if (file.size() < 4) return FileKind::Unreadable;
  // The size test above guarantees a value to dereference.
  const std::uint32_t magic = *u32At(file, 0);
  if (startsWith(file, "MZ") || magic == 0xFFFE3C00 || magic == 0xFEFF003C ||
      magic == 0xEFBBBF3C || startsWith(file, "<Fon"))
    return FileKind::NotAFont;
  // Whatever is not ruled out above and is no collection counts as a single font, without its
  // contents being checked.
  return startsWith(file, "ttcf") ? FileKind::Collection : FileKind::SingleFont;
}

std::uint32_t faceCount(Bytes file) {
  switch (fileKind(file)) {
    case FileKind::Collection: {
      const auto count = u32At(file, 8);
      if (!count) return 0;
      // A stored count larger than the offsets present stops at the first missing offset.
      const std::uint64_t present = (file.size() - kCollectionHeader) / 4;
      // A stored count of 5 in a file of 24 bytes gives 3, as (24 - 12) / 4 offsets are present.
      // The subtraction cannot wrap because the count at 8 was readable.
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, present));
    }
    case FileKind::SingleFont: return 1;
    default: return 0;
  }
}

std::optional<std::u16string> familyName(Bytes file, std::uint32_t faceIndex,
                                         std::uint32_t language, AnsiDecoder decode) {
  Budget budget(file);
  return familyNameWithin(file, faceIndex, language, decode, budget);
}

std::optional<std::uint16_t> firstNameLanguage(Bytes file, std::uint32_t faceIndex) {
  Budget budget(file);
  return firstNameLanguageWithin(file, faceIndex, budget);
}

std::vector<std::pair<std::u16string, std::u16string>> namePairs(Bytes file, std::uint32_t language,
                                                                 AnsiDecoder decode) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  const FileKind kind = fileKind(file);
  if (kind != FileKind::Collection && kind != FileKind::SingleFont) return pairs;
  const std::uint32_t first = kind == FileKind::Collection ? 1 : 0;
  // A single font runs the loop once, with face 0. A collection without faces has last 0 below
  // first 1 and does not enter it.
  const std::uint32_t last = kind == FileKind::Collection ? faceCount(file) : 0;
  Budget budget(file);
  // The 64-bit counter can pass any 32-bit last value, so the loop condition cannot hold forever
  // through wraparound.
  for (std::uint64_t face = first; face <= last && !budget.exhausted(); ++face) {
    auto local = familyNameWithin(file, static_cast<std::uint32_t>(face), language, decode, budget);
    // Faces lacking either name are skipped, so the pairs do not line up with face numbers.
    if (!local) continue;
    auto english = familyNameWithin(file, static_cast<std::uint32_t>(face), kEnglishUs, decode, budget);
    if (english) pairs.emplace_back(std::move(*local), std::move(*english));
  }
  return pairs;
}

std::optional<std::u16string> englishFamilyName(Bytes file, std::u16string_view candidate,
                                                std::uint32_t language, AnsiDecoder decode) {
  // A leading @ is set aside for the comparison and put back on the result: "@Local" is looked up
  // as "Local" and answered as "@English". The bare name is a view into candidate.
  const auto [hadAt, bare] = withoutAt(candidate);
  // The copy into a capture of the same name is needed because a structured binding cannot be
  // captured directly before C++20.
  const auto marked = [hadAt = hadAt](std::u16string name) {
    return hadAt ? u"@" + name : name;
  };
  Budget budget(file);
  switch (fileKind(file)) {
    case FileKind::Collection: {
      const std::uint32_t count = faceCount(file);
      for (std::uint64_t face = 1; face <= count && !budget.exhausted(); ++face) {
        const auto index = static_cast<std::uint32_t>(face);
        const auto local = familyNameWithin(file, index, language, decode, budget);
        // The match is exact, including case. The first matching face decides: if it has no
        // English name, later faces are not tried.
        if (local && *local == bare) {
          auto english = familyNameWithin(file, index, kEnglishUs, decode, budget);
          if (!english) return std::nullopt;
          return marked(std::move(*english));
        }
      }
      return std::nullopt;
    }
    case FileKind::SingleFont: {
      // With one face there is nothing to choose between, so the candidate is not compared with
      // the font's own names; it contributes only its @.
      auto english = familyNameWithin(file, 0, kEnglishUs, decode, budget);
      if (!english) return std::nullopt;
      return marked(std::move(*english));
    }
    default: return std::nullopt;
  }
}

std::optional<std::uint16_t> collectionLanguage(Bytes file) {
  if (fileKind(file) != FileKind::Collection) return std::nullopt;
  const std::uint32_t count = faceCount(file);
  Budget budget(file);
  // Faces are tried in order and the first to have a suitable record answers for the whole
  // collection.
  for (std::uint64_t face = 1; face <= count && !budget.exhausted(); ++face)
    if (const auto language = firstNameLanguageWithin(file, static_cast<std::uint32_t>(face), budget))
      return language;
  return std::nullopt;
}

}  // namespace Tessmark::Meridox::PAL::FontUtils::Sfnt

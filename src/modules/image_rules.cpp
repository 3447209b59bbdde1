#include "modules/image_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <queue>

namespace Tessmark::Meridox::PAL::ModuleImage {
namespace {

// Layout of the structures read, as offsets within each.
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kExportDirectorySize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kDelayDescriptorSize = 32;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::size_t kDataDirectoryEntrySize = 8;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;

enum Directory : std::uint32_t { kExport = 0, kImport = 1, kDebug = 6, kDelayImport = 13 };

// Never reset, so a caller measures one query by the difference between two readings. Being per
// thread, it needs no lock and does not mix in the work of other threads.
thread_local std::uint64_t work = 0;
void spend(std::uint64_t steps) { work += steps; }

// Put together byte by byte: offsets taken from the file may be unaligned, and the result does not
// depend on the byte order of the machine. The caller must have checked that the bytes exist.
std::uint16_t read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t read64(const std::uint8_t* p) {
  return read32(p) | (static_cast<std::uint64_t>(read32(p + 4)) << 32);
}

// A field of the optional header, when SizeOfOptionalHeader covers it.
std::optional<std::uint32_t> optional32(const View& v, std::size_t offset) {
  // The offset counts from the start of the optional header and all four bytes must be covered:
  // the field at 60 needs a header of at least 64 bytes.
  if (!v.optionalHeader || offset + 4 > v.sizeOfOptionalHeader) return std::nullopt;
  return read32(v.optionalHeader + offset);
}

struct Range {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The bytes at rva, at least `need` of them within one area, or none.
std::optional<Range> at(const View& v, std::uint32_t rva, std::uint64_t need) {
  const auto where = locate(v, rva);
  // The need is 64 bits wide so that a count from the file times an entry size cannot wrap:
  // 0xFFFFFFFF entries of 4 bytes ask for 0x3FFFFFFFC bytes and fail here. The returned size is
  // all that is available, which may be more than was needed.
  if (!where || where->available < need) return std::nullopt;
  return Range{v.base + where->offset, where->available};
}

// Finds the NUL that ends a name, remembering the stretches of the file already found to hold
// none: many names may point into one long run of bytes, and each is then answered without
// searching the run again. Lives for one query, so that the view stays read-only.
class NulFinder {
public:
  explicit NulFinder(const View& v) : base_(v.base) {}

  // Offset of the first NUL in [from, limit), or none.
  std::optional<std::size_t> find(std::size_t from, std::size_t limit) {
    std::size_t position = from, steps = 0;
    std::optional<std::size_t> found;
    while (position < limit && !found) {
      ++steps;
      // Recorded stretches do not overlap, so only the last one starting at or before position can
      // contain it. When it does, the search jumps to its end instead of reading those bytes
      // again.
      const auto next = clear_.upper_bound(position);
      if (next != clear_.begin()) {
        const auto previous = std::prev(next);
        if (previous->second > position) {
          position = previous->second;
          continue;
        }
      }
      // The search stops where the next known stretch begins; the following round then jumps over
      // that stretch.
      const std::size_t stop = next == clear_.end() ? limit : std::min(limit, next->first);
      const void* nul = std::memchr(base_ + position, 0, stop - position);
      const std::size_t reached = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - base_) : stop;
      steps += reached - position;
      // The NUL itself stays outside the stretch. With a NUL at 50, a search from 10 records 10 to
      // 50, and a later one from 20 jumps to 50 and finds it with a single byte read.
      remember(position, reached);
      if (nul) found = reached;
      position = stop;
    }
    spend(steps);
    return found;
  }

private:
  // Records [from, to) as holding no NUL, joined with the stretches it touches.
  void remember(std::size_t from, std::size_t to) {
    // A NUL right at the start leaves an empty stretch, which would be of no use in the map.
    if (from == to) return;
    auto next = clear_.lower_bound(from);
    // Joining keeps the map small: with 10 to 20 and 30 to 40 recorded, adding 20 to 30 leaves the
    // single entry 10 to 40. Erasing the previous entry does not invalidate next, as map erasure
    // affects only the erased iterator.
    if (next != clear_.begin()) {
      const auto previous = std::prev(next);
      if (previous->second == from) {
        from = previous->first;
        clear_.erase(previous);
      }
    }
    if (next != clear_.end() && next->first == to) {
      to = next->second;
      clear_.erase(next);
    }
    clear_.emplace(from, to);
  }

  const std::uint8_t* base_;
  std::map<std::size_t, std::size_t> clear_;  // start -> end of stretches without NUL
};

// A NUL-terminated string at rva that ends inside its area.
std::optional<std::string_view> stringAt(const View& v, std::uint32_t rva, NulFinder& finder) {
  const auto where = locate(v, rva);
  if (!where || where->available < 1) return std::nullopt;
  const auto nul = finder.find(where->offset, where->offset + where->available);
  if (!nul) return std::nullopt;
  // The view leaves out the NUL, and a NUL as first byte gives an empty string, which is a result
  // and differs from none.
  return std::string_view(reinterpret_cast<const char*>(v.base + where->offset), *nul - where->offset);
}

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

std::optional<DataDirectory> dataDirectory(const View& v, std::uint32_t index) {
  // NumberOfRvaAndSizes and the table after it sit 16 bytes further on in the PE32+ layout. The
  // import entry there is at 112 + 1 * 8 = 120, so the optional header must have at least 128
  // bytes.
  const std::size_t countOffset = v.is32Bit ? 92 : 108;
  const std::size_t tableOffset = v.is32Bit ? 96 : 112;
  const auto count = optional32(v, countOffset);
  if (!count || *count <= index) return std::nullopt;
  const std::size_t entry = tableOffset + index * kDataDirectoryEntrySize;
  if (entry + kDataDirectoryEntrySize > v.sizeOfOptionalHeader) return std::nullopt;
  const DataDirectory d{read32(v.optionalHeader + entry), read32(v.optionalHeader + entry + 4)};
  // An address of 0 means the directory is absent. The size is passed on unchecked; callers bound
  // their reads by the area the address lies in.
  if (d.rva == 0) return std::nullopt;
  return d;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only, so the result does not depend on the locale and bytes above 0x7F must
    // match exactly.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

struct ExportDirectory {
  std::uint32_t base = 0;
  std::uint32_t numberOfFunctions = 0;
  std::uint32_t numberOfNames = 0;
  std::uint32_t addressOfFunctions = 0;
  std::uint32_t addressOfNames = 0;
  std::uint32_t addressOfNameOrdinals = 0;
};

std::optional<ExportDirectory> exportDirectory(const View& v) {
  if (v.status != kValidImage || !v.exportDirectory) return std::nullopt;
  // parse sets this pointer only when 40 bytes are available there, so the last field, at offset
  // 36, still fits.
  const std::uint8_t* d = v.exportDirectory;
  return ExportDirectory{read32(d + 16), read32(d + 20), read32(d + 24),
                         read32(d + 28), read32(d + 32), read32(d + 36)};
}

// The name of export index i (the names table is known to hold it).
std::optional<std::string_view> exportName(const View& v, const Range& names, std::uint32_t i, NulFinder& finder) {
  return stringAt(v, read32(names.data + 4 * static_cast<std::size_t>(i)), finder);
}

// Translation of an address held in a delay-import descriptor.
std::optional<std::uint32_t> delayRva(const View& v, bool rvaForm, std::uint32_t value) {
  // The RVA form passes unchanged; otherwise the image base is subtracted. With a base of 0x400000
  // the value 0x401000 becomes 0x1000, while a value below the base gives none.
  if (rvaForm) return value;
  if (value < v.imageBase) return std::nullopt;
  const std::uint64_t rva = value - v.imageBase;
  if (rva > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(rva);
}

// Entry i of a thunk table, when it lies in the file.
std::optional<std::uint64_t> thunk(const View& v, std::uint32_t table, std::size_t i) {
  if (table == 0) return std::nullopt;
  const std::size_t width = v.is32Bit ? 4 : 8;
  // Asks for the table up to and including entry i, so that the whole entry is readable: entry 2
  // of a 32-bit table needs 12 bytes and is read at offset 8.
  const auto area = at(v, table, width * (i + 1));
  if (!area) return std::nullopt;
  const std::uint8_t* p = area->data + width * i;
  return v.is32Bit ? read32(p) : read64(p);
}

// Reads every import and delay-import descriptor once, up to a terminator or the end of the
// descriptors' area; those whose DLL name cannot be read are left out.
void readDescriptors(View& v) {
  NulFinder finder(v);
  const auto add = [&](std::string_view dll, std::uint32_t nameTable, bool delayed, bool oldDelayForm) {
    // Decided once here, so importsFrom needs no address lookups. A name table that is 0 or lies
    // outside the file counts as not set.
    const bool firstEntrySet = thunk(v, nameTable, 0).value_or(0) != 0;
    v.descriptors.push_back(ImportDescriptor{dll, nameTable, delayed, oldDelayForm, firstEntrySet});
  };
  if (const auto dir = dataDirectory(v, kImport)) {
    if (const auto area = at(v, dir->rva, kImportDescriptorSize)) {
      for (std::size_t i = 0; (i + 1) * kImportDescriptorSize <= area->size; ++i) {
        spend(1);
        const std::uint8_t* d = area->data + i * kImportDescriptorSize;
        const std::uint32_t originalFirstThunk = read32(d), name = read32(d + 12), firstThunk = read32(d + 16);
        // The terminator is recognised by these three fields; those at offsets 4 and 8 are not
        // looked at.
        if (originalFirstThunk == 0 && name == 0 && firstThunk == 0) break;
        // Without an OriginalFirstThunk the FirstThunk table takes its place as the name table.
        if (const auto dll = stringAt(v, name, finder))
          add(*dll, originalFirstThunk ? originalFirstThunk : firstThunk, false, false);
      }
    }
  }
  if (const auto dir = dataDirectory(v, kDelayImport)) {
    if (const auto area = at(v, dir->rva, kDelayDescriptorSize)) {
      for (std::size_t i = 0; (i + 1) * kDelayDescriptorSize <= area->size; ++i) {
        spend(1);
        const std::uint8_t* d = area->data + i * kDelayDescriptorSize;
        const std::uint32_t attributes = read32(d), name = read32(d + 4), nameTable = read32(d + 16);
        if (name == 0) break;
        // Bit 0 set means the descriptor holds RVAs; clear means the older form with virtual
        // addresses, which delayRva has to translate.
        const bool rvaForm = (attributes & 1) != 0;
        const auto nameRva = delayRva(v, rvaForm, name);
        const auto dll = nameRva ? stringAt(v, *nameRva, finder) : std::nullopt;
        if (!dll) continue;
        // A name table that does not translate becomes 0, so the DLL stays listed but has no
        // functions and its first entry counts as not set.
        add(*dll, delayRva(v, rvaForm, nameTable).value_or(0), true, !rvaForm);
      }
    }
  }
}

// Splits the address space into ranges, each answered by the first section in table order that
// covers it: a sweep over the sections' starts and ends, keeping the covering sections in a heap
// by table index.
void indexSections(View& v) {
  std::uint64_t comparisons = 0;
  // The end is exclusive and both bounds have 64 bits, because address plus size may pass the
  // 32-bit range: 0xFFFFF000 + 0x2000 is 0x100001000.
  struct Extent {
    std::uint64_t start, end;
    std::int32_t section;
  };
  std::vector<Extent> extents;
  std::vector<std::uint64_t> points;
  for (std::size_t i = 0; i < v.numberOfSections; ++i) {
    spend(1);
    const std::uint8_t* s = v.sectionTable + i * kSectionHeaderSize;
    const std::uint64_t address = read32(s + 12), rawSize = read32(s + 16);
    if (rawSize == 0) continue;  // covers no address
    extents.push_back(Extent{address, address + rawSize, static_cast<std::int32_t>(i)});
    points.push_back(address);
    points.push_back(address + rawSize);
  }
  std::sort(extents.begin(), extents.end(), [&](const Extent& a, const Extent& b) {
    ++comparisons;
    return a.start < b.start;
  });
  std::sort(points.begin(), points.end(), [&](std::uint64_t a, std::uint64_t b) {
    ++comparisons;
    return a < b;
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());

  struct Covering {
    std::int32_t section;
    std::uint64_t end;
  };
  // A priority_queue keeps its greatest element on top, so the comparison is reversed to bring up
  // the lowest section index, the first match in table order.
  const auto later = [&](const Covering& a, const Covering& b) {
    ++comparisons;
    return a.section > b.section;
  };
  std::priority_queue<Covering, std::vector<Covering>, decltype(later)> covering(later);
  // This first range makes the table start at 0 even without sections. The bisection in locate
  // relies on it.
  v.sectionRanges.assign(1, SectionRange{0, -1});
  std::size_t next = 0;
  // If section 0 covers 0x1000 to 0x3000 and section 1 covers 0x2000 to 0x4000, the ranges become
  // 0: none, 0x1000: section 0, 0x3000: section 1, 0x4000: none. The point 0x2000 adds nothing,
  // because section 0 still decides.
  for (const std::uint64_t point : points) {
    if (point > 0xFFFFFFFFu) break;  // no RVA lies there
    for (; next < extents.size() && extents[next].start <= point; ++next)
      covering.push(Covering{extents[next].section, extents[next].end});
    // Sections that ended are dropped once they come to the top; one below the top cannot
    // decide a range before then.
    while (!covering.empty() && covering.top().end <= point) covering.pop();
    const std::int32_t section = covering.empty() ? -1 : covering.top().section;
    // A section at address 0 replaces the answer of the first range instead of adding a second one
    // with the same start. Starts therefore stay strictly ascending.
    if (v.sectionRanges.back().start == point)
      v.sectionRanges.back().section = section;
    else if (v.sectionRanges.back().section != section)
      v.sectionRanges.push_back(SectionRange{static_cast<std::uint32_t>(point), section});
  }
  spend(comparisons + v.sectionRanges.size());
}

}  // namespace

View parse(std::span<const std::uint8_t> file) {
  View v;
  v.base = file.data();
  v.size = file.size();
  const std::size_t size = file.size();
  if (size < 2) return v;

  if (file[0] == 'M' && file[1] == 'Z') {
    // The status is set ahead of the checks it describes, so an early return reports how far the
    // file was understood.
    v.status = kNoPeSignature;
    if (size < 0x40) return v;
    // Held in 64 bits so that an offset near 0xFFFFFFFF plus the header sizes cannot wrap and slip
    // past the bounds check.
    const std::uint64_t lfanew = read32(v.base + 0x3C);
    if (lfanew + 4 + kFileHeaderSize > size || std::memcmp(v.base + lfanew, "PE\0\0", 4) != 0) return v;
    v.status = kUnrecognised;
    v.ntHeaders = v.base + lfanew;
    v.fileHeader = v.ntHeaders + 4;
    v.machine = read16(v.fileHeader);
    v.numberOfSections = read16(v.fileHeader + 2);
    v.sizeOfOptionalHeader = read16(v.fileHeader + 16);
    const std::uint64_t optionalStart = lfanew + 4 + kFileHeaderSize;
    const std::uint64_t sectionStart = optionalStart + v.sizeOfOptionalHeader;
    // Headers and section table must lie in the file; every later read relies on them.
    if (sectionStart + std::uint64_t{v.numberOfSections} * kSectionHeaderSize > size) {
      // Withdraws the header pointers, so the view does not offer headers whose tables are cut
      // off. The machine and the counts keep the values read.
      v.ntHeaders = v.fileHeader = nullptr;
      return v;
    }
    v.optionalHeader = v.sizeOfOptionalHeader ? v.base + optionalStart : nullptr;
    v.sectionTable = v.base + sectionStart;
    // The optional header's Magic names its layout; Machine alone would read an ARM64 image with
    // the 32-bit one. Machine decides only when Magic is missing or unknown.
    const std::uint16_t magic = v.sizeOfOptionalHeader >= 2 ? read16(v.optionalHeader) : 0;
    v.is32Bit = magic == kPe32PlusMagic ? false : magic == kPe32Magic ? true : v.machine != 0x8664;
    // Must be set before the first locate, which treats addresses below it as header bytes. If the
    // field is missing, 0 leaves no header area.
    v.sizeOfHeaders = optional32(v, 60).value_or(0);
    // The image base has 4 bytes at offset 28 in PE32, but 8 bytes at offset 24 in PE32+, hence
    // the minimum header of 32 bytes.
    if (v.is32Bit)
      v.imageBase = optional32(v, 28).value_or(0);
    else if (v.sizeOfOptionalHeader >= 32)
      v.imageBase = read64(v.optionalHeader + 24);
    v.status = kValidImage;
    // Has to come before the directories are resolved: without the ranges, locate finds nothing
    // beyond the headers.
    indexSections(v);

    if (const auto d = dataDirectory(v, kExport)) {
      v.exportDirectoryRva = d->rva;
      v.exportDirectorySize = d->size;
      if (const auto r = at(v, d->rva, kExportDirectorySize)) v.exportDirectory = r->data;
    }
    if (const auto d = dataDirectory(v, kImport)) {
      v.importDirectorySize = d->size;
      if (const auto r = at(v, d->rva, kImportDescriptorSize)) v.importDescriptors = r->data;
    }
    if (const auto d = dataDirectory(v, kDelayImport)) {
      v.delayImportDirectorySize = d->size;
      if (const auto r = at(v, d->rva, kDelayDescriptorSize)) v.delayImportDescriptors = r->data;
    }
    if (const auto d = dataDirectory(v, kDebug)) {
      if (const auto r = at(v, d->rva, kDebugEntrySize)) {
        v.debugDirectory = r->data;
        // Bounded by both the stated size and the bytes present, counting whole entries only: a
        // stated 84 bytes with 60 available gives 2 entries of 28.
        const std::size_t entries = std::min<std::size_t>(d->size, r->size) / kDebugEntrySize;
        for (std::size_t i = 0; i < entries; ++i) {
          const std::uint8_t* e = r->data + i * kDebugEntrySize;
          if (read32(e + 16) == 0) break;  // SizeOfData 0 ends the useful entries
          if (read32(e + 12) == 3) {
            v.firstType3DebugEntry = e;
            break;
          }
        }
      }
    }
    readDescriptors(v);
    return v;
  }

  // Reached only by files that do not start with MZ. A match fills in just the file header and
  // machine; the status is not kValidImage, so the export and import queries give nothing.
  switch (read16(v.base)) {
    case 0x014C: case 0x0166: case 0x0184: case 0x01F0:
      v.status = kCoffObject;
      v.fileHeader = v.base;
      v.machine = read16(v.base);
      break;
    default:
      break;
  }
  return v;
}

std::optional<Located> locate(const View& v, std::uint32_t rva) {
  if (!v.base) return std::nullopt;
  // In the header area an RVA equals its file offset. The test comes first, so the headers win
  // over a section that claims the same addresses.
  if (rva < v.sizeOfHeaders) {
    const std::size_t end = std::min<std::size_t>(v.sizeOfHeaders, v.size);
    if (rva >= end) return std::nullopt;
    return Located{rva, end - rva};
  }
  if (!v.sectionTable || v.sectionRanges.empty()) return std::nullopt;
  // The last range starting at or below rva; the first range starts at 0.
  std::size_t low = 0, high = v.sectionRanges.size(), steps = 0;
  // Throughout, the range at low starts at or below rva and the one at high, if there is one,
  // starts above it. The loop ends when they are neighbours.
  while (high - low > 1) {
    ++steps;
    const std::size_t middle = low + (high - low) / 2;
    if (v.sectionRanges[middle].start <= rva)
      low = middle;
    else
      high = middle;
  }
  spend(steps);
  const std::int32_t section = v.sectionRanges[low].section;
  if (section < 0) return std::nullopt;
  const std::uint8_t* s = v.sectionTable + static_cast<std::size_t>(section) * kSectionHeaderSize;
  const std::uint64_t address = read32(s + 12), rawSize = read32(s + 16), rawPointer = read32(s + 20);
  // For a section at 0x1000 with 0x200 raw bytes at 0x400, rva 0x1010 gives offset 0x410 and 0x1F0
  // bytes available. If the file ends at 0x500, only 0xF0 remain.
  const std::uint64_t offset = rawPointer + (rva - address);
  const std::uint64_t end = std::min<std::uint64_t>(rawPointer + rawSize, v.size);
  if (offset >= end) return std::nullopt;
  return Located{static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)};
}

std::uint64_t workCount() { return work; }

// Gives the position in the names table, not the function index; exportOrdinal makes the step from
// one to the other.
std::optional<std::uint32_t> exportIndex(const View& v, std::string_view name) {
  const auto dir = exportDirectory(v);
  if (!dir || dir->numberOfNames == 0) return std::nullopt;
  const auto names = at(v, dir->addressOfNames, std::uint64_t{dir->numberOfNames} * 4);
  if (!names) return std::nullopt;
  NulFinder finder(v);
  std::uint32_t low = 0, high = dir->numberOfNames;
  while (low < high) {
    spend(1);
    const std::uint32_t middle = low + (high - low) / 2;
    const auto candidate = exportName(v, *names, middle, finder);
    // A name that cannot be read gives no order to follow, so the search ends instead of guessing
    // a half.
    if (!candidate) return std::nullopt;
    // Byte-wise, as the linker sorts the table.
    const int order = candidate->compare(name);
    if (order == 0) return middle;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> exportOrdinal(const View& v, std::string_view name) {
  const auto index = exportIndex(v, name);
  if (!index) return std::nullopt;
  // Not tested again, because an index was found only if the directory exists.
  const auto dir = exportDirectory(v);
  const auto ordinals = at(v, dir->addressOfNameOrdinals, (std::uint64_t{*index} + 1) * 2);
  if (!ordinals) return std::nullopt;
  // The table holds function indexes without the base: entry 7 with base 1 gives ordinal 8, and
  // functionRva subtracts the base again.
  return read16(ordinals->data + 2 * static_cast<std::size_t>(*index)) + dir->base;
}

std::optional<std::uint32_t> functionRva(const View& v, std::uint32_t ordinal, bool wantForwarder) {
  const auto dir = exportDirectory(v);
  if (!dir) return std::nullopt;
  // An ordinal below the base wraps: 2 with base 5 gives 0xFFFFFFFD, which fails the count check
  // or the bounds of the table.
  const std::uint32_t i = ordinal - dir->base;
  if (i >= dir->numberOfFunctions) return std::nullopt;
  const auto table = at(v, dir->addressOfFunctions, (std::uint64_t{i} + 1) * 4);
  if (!table) return std::nullopt;
  const std::uint32_t entry = read32(table->data + 4 * static_cast<std::size_t>(i));
  if (entry == 0) return std::nullopt;
  // With the export directory at 0x5000 and 0x200 bytes long, entry 0x5080 is a forwarder and is
  // returned as 0x80, while 0x1200 is a function and is returned as it is.
  const bool forwarder = entry >= v.exportDirectoryRva &&
                         entry < std::uint64_t{v.exportDirectoryRva} + v.exportDirectorySize;
  if (forwarder != wantForwarder) return std::nullopt;
  return forwarder ? entry - v.exportDirectoryRva : entry;
}

std::optional<std::span<const std::uint8_t>> exportedFunctionBytes(const View& v, std::string_view name) {
  const auto ordinal = exportOrdinal(v, name);
  if (!ordinal) return std::nullopt;
  const auto rva = functionRva(v, *ordinal, false);
  if (!rva) return std::nullopt;
  // Asking for one byte ensures that the span is not empty. It runs to the end of the area, since
  // the length of the function is not known.
  const auto where = at(v, *rva, 1);
  if (!where) return std::nullopt;
  return std::span<const std::uint8_t>(where->data, where->size);
}

bool importsFrom(const View& v, std::string_view dll) {
  if (v.status != kValidImage) return false;
  for (const ImportDescriptor& d : v.descriptors) {
    spend(1);
    if (d.firstEntrySet && equalsIgnoringAsciiCase(d.dll, dll)) return true;
  }
  return false;
}

std::optional<std::uint8_t> linkerMajorVersion(const View& v) {
  if (v.status != kValidImage || !v.optionalHeader || v.sizeOfOptionalHeader < 3) return std::nullopt;
  return v.optionalHeader[2];
}

bool hasVersionMarker(const View& v, bool nothingToTest) {
  const auto ordinal = exportOrdinal(v, kVersionFunction);
  if (!ordinal) return nothingToTest;
  // The forwarder is asked for first, because the second query gives none both for a forwarder and
  // for an empty or unreadable entry, and only the latter must give false.
  if (functionRva(v, *ordinal, true)) return nothingToTest;
  const auto rva = functionRva(v, *ordinal, false);
  if (!rva) return false;
  auto code = at(v, *rva, 1);
  if (!code) return false;
  if (code->data[0] == 0xE9) {
    if (code->size < 5) return false;
    const auto displacement = static_cast<std::int32_t>(read32(code->data + 1));
    // The displacement is signed and counts from the end of the 5-byte jump: at 0x1000, 0x20 leads
    // to 0x1025 and -0x100 to 0xF05. With 64 bits the sum cannot overflow before the range check.
    const std::int64_t target = std::int64_t{*rva} + 5 + displacement;
    if (target < 0 || target > 0xFFFFFFFFll) return false;
    code = at(v, static_cast<std::uint32_t>(target), 1);
    if (!code) return false;
  }
  static constexpr std::uint8_t kMarker[6] = {0xEB, 0x04, 0x00, 0x00, 0x18, 0x00};
  for (std::size_t offset = 0; offset < 4; ++offset)
    if (offset + sizeof kMarker <= code->size && std::memcmp(code->data + offset, kMarker, sizeof kMarker) == 0)
      return true;
  return false;
}

namespace {

// A name for a listing: a view cut to what is listed.
std::string_view listedName(std::string_view name, bool& cut) {
  cut = name.size() > kMaxListedNameBytes;
  return cut ? name.substr(0, kMaxListedNameBytes) : name;
}

void listExports(const View& v, NulFinder& finder, std::uint64_t& budget, Listing& out) {
  const auto dir = exportDirectory(v);
  if (!dir || dir->numberOfFunctions == 0) return;
  const auto functions = at(v, dir->addressOfFunctions, std::uint64_t{dir->numberOfFunctions} * 4);
  if (!functions) return;
  const std::uint32_t functionCount = dir->numberOfFunctions;  // the table fits the file
  // The name of each function index, for the functions that will be listed.
  const std::uint32_t listable = static_cast<std::uint32_t>(std::min<std::uint64_t>(functionCount, budget));
  constexpr std::uint64_t kNoName = ~std::uint64_t{0};
  std::vector<std::uint64_t> nameRva(listable, kNoName);
  const auto nameTable = dir->numberOfNames ? at(v, dir->addressOfNames, std::uint64_t{dir->numberOfNames} * 4)
                                            : std::nullopt;
  const auto ordinalTable =
      dir->numberOfNames ? at(v, dir->addressOfNameOrdinals, std::uint64_t{dir->numberOfNames} * 2) : std::nullopt;
  if (nameTable && ordinalTable) {
    for (std::uint32_t j = 0; j < dir->numberOfNames; ++j) {
      spend(1);
      const std::uint16_t index = read16(ordinalTable->data + 2 * static_cast<std::size_t>(j));
      if (index < listable) nameRva[index] = read32(nameTable->data + 4 * static_cast<std::size_t>(j));
    }
  }
  for (std::uint32_t i = 0; i < functionCount; ++i) {
    spend(1);
    const std::uint32_t entry = read32(functions->data + 4 * static_cast<std::size_t>(i));
    if (entry == 0) continue;
    if (budget == 0 || i >= listable) {
      ++out.namesNotListed;
      continue;
    }
    --budget;
    Export e;
    e.ordinal = dir->base + i;
    if (nameRva[i] != kNoName) {
      const auto name = stringAt(v, static_cast<std::uint32_t>(nameRva[i]), finder);
      if (name) e.name = listedName(*name, e.nameCut);
    }
    if (functionRva(v, e.ordinal, true)) {
      bool cut = false;
      e.forwarder = listedName(stringAt(v, entry, finder).value_or("?"), cut);
    } else {
      e.rva = entry;
    }
    out.exports.push_back(e);
  }
}

void listImports(const View& v, NulFinder& finder, std::uint64_t& budget, Listing& out) {
  if (v.status != kValidImage) return;
  const std::size_t width = v.is32Bit ? 4 : 8;
  const std::uint64_t ordinalFlag = v.is32Bit ? 0x80000000ull : 0x8000000000000000ull;
  // File offsets of the table entries listed so far (start -> end, import, first entry), one
  // map per form of entry: each entry of the file is listed at most once.
  struct Listed {
    std::size_t end, import;
  };
  std::map<std::size_t, Listed> listed[2];
  for (const ImportDescriptor& d : v.descriptors) {
    if (out.imports.size() == kMaxListedDlls) {
      ++out.dllsNotListed;
      continue;
    }
    Import import;
    import.dll = listedName(d.dll, import.dllCut);
    import.delayed = d.delayed;
    import.oldDelayForm = d.oldDelayForm;
    const std::size_t index = out.imports.size();
    auto& ranges = listed[d.oldDelayForm ? 1 : 0];
    const auto table = d.nameTable ? locate(v, d.nameTable) : std::nullopt;
    const std::size_t entries = table ? table->available / width : 0;
    const auto sharedAt = [&](std::size_t offset) -> bool {
      auto next = ranges.upper_bound(offset);
      if (next == ranges.begin()) return false;
      const auto& [start, range] = *std::prev(next);
      if (offset >= range.end) return false;
      if ((offset - start) % width != 0) {
        import.overlapsListed = true;
      } else {
        import.sharedWith = range.import;
        import.sharedFrom = (offset - start) / width;
      }
      return true;
    };
    std::size_t i = 0;
    for (; i < entries; ++i) {
      spend(1);
      const std::size_t offset = table->offset + width * i;
      if (sharedAt(offset)) break;
      const std::uint8_t* p = v.base + offset;
      const std::uint64_t entry = v.is32Bit ? read32(p) : read64(p);
      if (entry == 0) break;
      if (budget == 0) {
        ++out.namesNotListed;
        continue;
      }
      --budget;
      ImportedFunction f;
      if (entry & ordinalFlag) {
        f.byOrdinal = true;
        f.ordinal = static_cast<std::uint16_t>(entry & 0xFFFF);
      } else {
        std::optional<std::uint32_t> hintName =
            entry <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(entry)) : std::nullopt;
        if (hintName && d.oldDelayForm) hintName = delayRva(v, false, *hintName);
        const auto name = hintName && *hintName <= 0xFFFFFFFDu ? stringAt(v, *hintName + 2, finder) : std::nullopt;
        f.name = name ? listedName(*name, f.nameCut) : std::string_view("?");
      }
      import.functions.push_back(f);
    }
    if (table && i > 0) {
      // Walked entries, the terminator included when it was reached, belong to this import.
      const std::size_t walked = import.sharedWith || import.overlapsListed ? i : std::min(i + 1, entries);
      ranges.emplace(table->offset, Listed{table->offset + width * walked, index});
    }
    out.imports.push_back(std::move(import));
  }
}

}  // namespace

Listing list(const View& v) {
  Listing out;
  if (v.status != kValidImage) return out;
  NulFinder finder(v);
  std::uint64_t budget = kListedNameBudget;
  listExports(v, finder, budget, out);
  listImports(v, finder, budget, out);
  return out;
}

std::vector<Export> exports(const View& v) { return list(v).exports; }

std::vector<Import> imports(const View& v) {
  Listing out;
  if (v.status != kValidImage) return out.imports;
  NulFinder finder(v);
  std::uint64_t budget = kListedNameBudget;
  listImports(v, finder, budget, out);
  return std::move(out.imports);
}

}  // namespace Tessmark::Meridox::PAL::ModuleImage

// Module files: any bytes parse without a read outside them, every pointer and span handed back
// lies in the file, the export and import queries agree with the listings, and a shorter copy
// of the file never finds an export, an import or a marker that the whole file does not.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "modules/image_rules.h"

namespace Image = Tessmark::Meridox::PAL::ModuleImage;

namespace {

using Bytes = std::span<const std::uint8_t>;

bool inside(const void* p, std::size_t n, Bytes file) {
  return fuzz::inside(p, n, file.data(), file.size());
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// A name the reader lists is a view into the file: a NUL-terminated string of it, or, cut, the
// start of a longer one.
void checkNameInFile(std::string_view name, bool cut, Bytes file) {
  FUZZ_CHECK(inside(name.data(), name.size(), file));
  FUZZ_CHECK(name.find('\0') == std::string_view::npos);
  FUZZ_CHECK(name.size() <= Image::kMaxListedNameBytes);
  const auto* end = reinterpret_cast<const std::uint8_t*>(name.data() + name.size());
  if (cut) {
    FUZZ_CHECK(name.size() == Image::kMaxListedNameBytes && end < file.data() + file.size() && *end != 0);
  } else {
    FUZZ_CHECK(end < file.data() + file.size() && *end == 0);
  }
}

// What a listing holds beyond the file itself (its records), and the bytes of the names it
// shows: both grow with the file's size, however often its tables point at the same entries.
void checkListingSize(const Image::Listing& listing, Bytes file) {
  std::uint64_t records = 0, shown = 0;
  for (const Image::Export& e : listing.exports) {
    records += sizeof e;
    shown += e.name.size() + e.forwarder.size();
  }
  for (const Image::Import& i : listing.imports) {
    records += sizeof i + i.functions.size() * sizeof(Image::ImportedFunction);
    shown += i.dll.size();
    for (const auto& f : i.functions) shown += f.name.size();
  }
  FUZZ_CHECK(records <= 16 * std::uint64_t{file.size()} + 4096);
  FUZZ_CHECK(shown <= 64 * std::uint64_t{file.size()} + 65536);
  std::uint64_t names = listing.exports.size();
  for (const Image::Import& i : listing.imports) names += i.functions.size();
  FUZZ_CHECK(names <= Image::kListedNameBudget);
  if (listing.namesNotListed) FUZZ_CHECK(names == Image::kListedNameBudget);
  FUZZ_CHECK(listing.imports.size() <= Image::kMaxListedDlls);
  for (std::size_t k = 0; k < listing.imports.size(); ++k) {
    const auto& shared = listing.imports[k].sharedWith;
    if (shared) FUZZ_CHECK(*shared < k && listing.imports[*shared].sharedWith != std::optional<std::size_t>(k));
  }
}

// Each structure the view points at lies wholly inside the file, and only a valid image has
// tables.
void checkViewBounds(const Image::View& v, Bytes file) {
  FUZZ_CHECK(v.base == file.data() && v.size == file.size());
  FUZZ_CHECK(!v.mappedAsImage);
  const auto fits = [&](const std::uint8_t* p, std::size_t n) { return !p || inside(p, n, file); };
  FUZZ_CHECK(fits(v.ntHeaders, 24) && fits(v.fileHeader, v.status == Image::kCoffObject ? 2 : 20));
  FUZZ_CHECK(fits(v.optionalHeader, v.sizeOfOptionalHeader));
  FUZZ_CHECK(fits(v.sectionTable, std::size_t{v.numberOfSections} * 40));
  FUZZ_CHECK(fits(v.exportDirectory, 40) && fits(v.importDescriptors, 20));
  FUZZ_CHECK(fits(v.delayImportDescriptors, 32) && fits(v.debugDirectory, 28));
  FUZZ_CHECK(fits(v.firstType3DebugEntry, 28));
  if (v.firstType3DebugEntry) FUZZ_CHECK(v.debugDirectory && v.firstType3DebugEntry >= v.debugDirectory);
  if (v.status == Image::kValidImage) {
    FUZZ_CHECK(v.ntHeaders && v.fileHeader == v.ntHeaders + 4 && v.sectionTable);
    FUZZ_CHECK(std::memcmp(v.ntHeaders, "PE\0\0", 4) == 0);
    FUZZ_CHECK((v.optionalHeader != nullptr) == (v.sizeOfOptionalHeader != 0));
  } else {
    FUZZ_CHECK(!v.exportDirectory && !v.importDescriptors && !v.delayImportDescriptors && !v.debugDirectory);
  }
}

// A located address lies in the file, with at least one byte.
std::optional<Image::Located> checkedLocate(const Image::View& v, std::uint32_t rva, Bytes file) {
  const auto where = Image::locate(v, rva);
  if (where) FUZZ_CHECK(where->available >= 1 && where->offset < file.size() &&
                        where->available <= file.size() - where->offset);
  return where;
}

// The export names table as stored, when the directory, the table and every name can be read:
// what a bisection of a sorted table must find.
struct NameTable {
  std::vector<std::string> names;
  bool complete = false;
  bool strictlySorted = false;
  std::uint32_t ordinalBase = 0;
  std::optional<Image::Located> ordinals;
};

NameTable storedNames(const Image::View& v, Bytes file) {
  NameTable table;
  if (!v.exportDirectory) return table;
  const std::uint8_t* d = v.exportDirectory;
  table.ordinalBase = le32(d + 16);
  const std::uint32_t count = le32(d + 24);
  const auto where = checkedLocate(v, le32(d + 32), file);
  // Larger tables are read by the listings only; bisecting a few thousand names is enough here.
  if (count == 0 || count > 4096 || !where || where->available / 4 < count) return table;
  table.ordinals = checkedLocate(v, le32(d + 36), file);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto name = checkedLocate(v, le32(file.data() + where->offset + 4 * i), file);
    if (!name) return table;
    const void* nul = std::memchr(file.data() + name->offset, 0, name->available);
    if (!nul) return table;
    table.names.emplace_back(reinterpret_cast<const char*>(file.data() + name->offset),
                             static_cast<const std::uint8_t*>(nul) - (file.data() + name->offset));
  }
  table.complete = true;
  table.strictlySorted = std::adjacent_find(table.names.begin(), table.names.end(),
                                            [](const std::string& a, const std::string& b) {
                                              return std::string_view(a).compare(b) >= 0;
                                            }) == table.names.end();
  return table;
}

// The queries on one name agree with one another and with the file.
void checkExportQueries(const Image::View& v, const std::string& name, Bytes file, const NameTable& table) {
  const auto index = Image::exportIndex(v, name);
  const auto ordinal = Image::exportOrdinal(v, name);
  const auto bytes = Image::exportedFunctionBytes(v, name);
  if (ordinal) FUZZ_CHECK(index);
  if (bytes) FUZZ_CHECK(ordinal);
  if (index && table.complete) FUZZ_CHECK(*index < table.names.size() && table.names[*index] == name);
  if (!ordinal) return;
  const auto code = Image::functionRva(v, *ordinal, false);
  const auto forwarder = Image::functionRva(v, *ordinal, true);
  FUZZ_CHECK(!(code && forwarder));
  if (forwarder) FUZZ_CHECK(*forwarder < v.exportDirectorySize);
  const auto where = code ? checkedLocate(v, *code, file) : std::nullopt;
  FUZZ_CHECK(bytes.has_value() == where.has_value());
  if (bytes) {
    FUZZ_CHECK(bytes->data() == file.data() + where->offset && bytes->size() == where->available);
    FUZZ_CHECK(inside(bytes->data(), bytes->size(), file));
  }
}

struct Facts {
  std::vector<Image::Export> exports;
  std::vector<Image::Import> imports;
  std::uint64_t namesNotListed = 0;
};

Facts checkImage(const Image::View& v, Bytes file) {
  checkViewBounds(v, file);
  Image::Listing listing = Image::list(v);
  checkListingSize(listing, file);
  Facts facts{std::move(listing.exports), std::move(listing.imports), listing.namesNotListed};
  const bool valid = v.status == Image::kValidImage;
  if (!valid) FUZZ_CHECK(facts.exports.empty() && facts.imports.empty());
  std::set<std::string_view> queried;  // a name the table repeats is asked once

  const auto linker = Image::linkerMajorVersion(v);
  FUZZ_CHECK(linker.has_value() == (valid && v.sizeOfOptionalHeader >= 3));
  if (linker) FUZZ_CHECK(*linker == v.optionalHeader[2]);

  // Every listed export agrees with the queries on its ordinal; in a sorted table of unique
  // names each name is found again at its place, with the ordinal the listing gave it.
  const NameTable table = storedNames(v, file);
  if (table.complete && table.strictlySorted) {
    for (std::uint32_t i = 0; i < table.names.size(); ++i) {
      FUZZ_CHECK(Image::exportIndex(v, table.names[i]) == i);
      const auto ordinal = Image::exportOrdinal(v, table.names[i]);
      if (table.ordinals && table.ordinals->available / 2 > i) {
        const std::uint8_t* entry = file.data() + table.ordinals->offset + 2 * i;
        FUZZ_CHECK(ordinal == table.ordinalBase + static_cast<std::uint32_t>(entry[0] | entry[1] << 8));
      } else {
        FUZZ_CHECK(!ordinal);
      }
    }
  }
  std::set<std::uint32_t> ordinals;
  for (const Image::Export& e : facts.exports) {
    FUZZ_CHECK(ordinals.insert(e.ordinal).second);
    if (Image::functionRva(v, e.ordinal, true)) {
      FUZZ_CHECK(e.rva == 0 && !Image::functionRva(v, e.ordinal, false));
      if (e.forwarder != "?") checkNameInFile(e.forwarder, e.forwarder.size() == Image::kMaxListedNameBytes &&
                                              e.forwarder.data()[e.forwarder.size()] != 0, file);
    } else {
      FUZZ_CHECK(e.forwarder.empty() && e.rva != 0 && Image::functionRva(v, e.ordinal, false) == e.rva);
    }
    if (e.name.empty()) continue;
    checkNameInFile(e.name, e.nameCut, file);
    if (e.nameCut || !queried.insert(e.name).second) continue;
    checkExportQueries(v, std::string(e.name), file, table);
    if (table.complete && table.strictlySorted) FUZZ_CHECK(Image::exportOrdinal(v, e.name) == e.ordinal);
  }
  for (const auto name : {Image::kVersionFunction, Image::kEntryPoint, std::string_view("")})
    checkExportQueries(v, std::string(name), file, table);

  // The marker test: with something to test, its answer does not depend on the default.
  const bool markerOrTrue = Image::hasVersionMarker(v, true);
  const bool marker = Image::hasVersionMarker(v, false);
  FUZZ_CHECK(markerOrTrue || !marker);
  const auto versionOrdinal = Image::exportOrdinal(v, Image::kVersionFunction);
  const bool nothingToTest = !versionOrdinal || Image::functionRva(v, *versionOrdinal, true);
  FUZZ_CHECK(nothingToTest == (markerOrTrue != marker));
  if (marker) {
    // Found in the function's own bytes, or after the jump it starts with.
    const auto code = Image::exportedFunctionBytes(v, Image::kVersionFunction);
    FUZZ_CHECK(code && !code->empty());
    static constexpr std::uint8_t kMarker[6] = {0xEB, 0x04, 0x00, 0x00, 0x18, 0x00};
    const auto head = code->first(std::min<std::size_t>(code->size(), 9));
    FUZZ_CHECK((*code)[0] == 0xE9 || std::search(head.begin(), head.end(), kMarker, kMarker + 6) != head.end());
  }

  // Each DLL listed with a first function is one that importsFrom finds, whatever the case;
  // and, with the listing not cut short, importsFrom finds no other.
  std::vector<std::string> probes = {"msvcr140.dll", "MRDX.EXE"};
  for (const Image::Import& import : facts.imports) {
    if (!import.delayed) FUZZ_CHECK(!import.oldDelayForm);
    checkNameInFile(import.dll, import.dllCut, file);
    if (import.dllCut) continue;  // the loader's question takes whole names
    if (probes.size() < 16) probes.push_back(upper(import.dll));
    if (!import.functions.empty()) FUZZ_CHECK(Image::importsFrom(v, upper(import.dll)));
    // Each function is an ordinal, "?" or a name of the file.
    for (const Image::ImportedFunction& function : import.functions) {
      if (function.byOrdinal) {
        FUZZ_CHECK(function.name.empty());
      } else if (function.name != "?" || function.nameCut) {
        checkNameInFile(function.name, function.nameCut, file);
      }
    }
  }
  // A listed DLL has a first function of its own, or one listed for the table it runs into;
  // none when the entry lies where a table overlaps another unaligned (not listed).
  const auto hasFunctions = [&](std::size_t k) -> std::optional<bool> {
    for (std::size_t entry = 0;;) {
      const Image::Import& i = facts.imports[k];
      if (entry < i.functions.size()) return true;
      if (i.overlapsListed) return std::nullopt;
      if (!i.sharedWith) return false;
      entry = i.sharedFrom + (entry - i.functions.size());
      k = *i.sharedWith;
    }
  };
  if (facts.imports.size() < Image::kMaxListedDlls && facts.namesNotListed == 0) {
    for (const std::string& probe : probes) {
      bool listed = false, unknown = false;
      for (std::size_t k = 0; k < facts.imports.size() && !listed; ++k) {
        if (upper(facts.imports[k].dll) != upper(probe)) continue;
        const auto has = hasFunctions(k);
        listed = has.value_or(false);
        unknown = unknown || !has;
      }
      if (unknown && !listed) continue;
      FUZZ_CHECK(Image::importsFrom(v, probe) == listed);
    }
  }
  return facts;
}

// What a prefix of the file finds, the whole file finds at the same place: its reads succeed on
// the same bytes, and the whole file only adds bytes after them.
void checkPrefix(const Image::View& whole, Bytes file, const Facts& facts, Bytes prefix) {
  const Image::View v = Image::parse(prefix);
  const Facts part = checkImage(v, prefix);
  if (v.status == Image::kValidImage) {
    FUZZ_CHECK(whole.status == Image::kValidImage);
    const auto sameOffset = [&](const std::uint8_t* p, const std::uint8_t* q) {
      return !p || (q && p - prefix.data() == q - file.data());
    };
    FUZZ_CHECK(sameOffset(v.exportDirectory, whole.exportDirectory));
    FUZZ_CHECK(sameOffset(v.importDescriptors, whole.importDescriptors));
    FUZZ_CHECK(sameOffset(v.delayImportDescriptors, whole.delayImportDescriptors));
    FUZZ_CHECK(Image::linkerMajorVersion(v) == Image::linkerMajorVersion(whole));
  }
  for (std::uint32_t rva : {0u, 0x1000u, whole.exportDirectoryRva}) {
    const auto a = Image::locate(v, rva);
    if (!a) continue;
    const auto b = Image::locate(whole, rva);
    FUZZ_CHECK(b && b->offset == a->offset && b->available >= a->available);
  }
  for (const Image::Export& e : part.exports) {
    const auto same = std::find_if(facts.exports.begin(), facts.exports.end(),
                                   [&](const Image::Export& f) { return f.ordinal == e.ordinal; });
    FUZZ_CHECK(same != facts.exports.end() && same->rva == e.rva);
    if (e.name.empty()) continue;
    const auto ordinal = Image::exportOrdinal(v, e.name);
    if (ordinal) FUZZ_CHECK(Image::exportOrdinal(whole, e.name) == ordinal);
    if (const auto bytes = Image::exportedFunctionBytes(v, e.name)) {
      const auto all = Image::exportedFunctionBytes(whole, e.name);
      FUZZ_CHECK(all && all->data() - file.data() == bytes->data() - prefix.data() && all->size() >= bytes->size());
    }
  }
  for (const auto name : {Image::kVersionFunction, Image::kEntryPoint}) {
    const auto index = Image::exportIndex(v, name);
    if (index) FUZZ_CHECK(Image::exportIndex(whole, name) == index);
  }
  if (Image::hasVersionMarker(v, false)) FUZZ_CHECK(Image::hasVersionMarker(whole, false));
  for (const Image::Import& import : part.imports)
    if (Image::importsFrom(v, import.dll)) FUZZ_CHECK(Image::importsFrom(whole, import.dll));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes file(data, size);
  const Image::View v = Image::parse(file);
  const Facts facts = checkImage(v, file);
  if (size == 0) return 0;
  // The prefix gets its own allocation, so that a read past its end is caught.
  const std::size_t cut = size * (1 + data[size - 1] % 7) / 8;
  const std::vector<std::uint8_t> prefix(data, data + cut);
  checkPrefix(v, file, facts, prefix);
  return 0;
}

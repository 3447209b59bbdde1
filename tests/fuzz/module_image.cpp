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

// A name the reader returns is a NUL-terminated string of the file.
void checkNameInFile(const std::string& name, Bytes file, std::set<std::string>& seen) {
  if (!seen.insert(name).second) return;
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  const std::string terminated = name + '\0';
  FUZZ_CHECK(memmem(file.data(), file.size(), terminated.data(), terminated.size()) != nullptr);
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
};

Facts checkImage(const Image::View& v, Bytes file) {
  checkViewBounds(v, file);
  Facts facts{Image::exports(v), Image::imports(v)};
  const bool valid = v.status == Image::kValidImage;
  if (!valid) FUZZ_CHECK(facts.exports.empty() && facts.imports.empty());
  std::set<std::string> seen;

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
  FUZZ_CHECK(facts.exports.size() <= 65536);
  std::set<std::uint32_t> ordinals;
  for (const Image::Export& e : facts.exports) {
    FUZZ_CHECK(ordinals.insert(e.ordinal).second);
    if (Image::functionRva(v, e.ordinal, true)) {
      FUZZ_CHECK(e.rva == 0 && !Image::functionRva(v, e.ordinal, false));
      if (e.forwarder != "?") checkNameInFile(e.forwarder, file, seen);
    } else {
      FUZZ_CHECK(e.forwarder.empty() && e.rva != 0 && Image::functionRva(v, e.ordinal, false) == e.rva);
    }
    if (e.name.empty()) continue;
    checkNameInFile(e.name, file, seen);
    checkExportQueries(v, e.name, file, table);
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
  FUZZ_CHECK(facts.imports.size() <= 1024);
  std::vector<std::string> probes = {"msvcr140.dll", "MRDX.EXE"};
  for (const Image::Import& import : facts.imports) {
    FUZZ_CHECK(import.functions.size() <= 65536);
    if (!import.delayed) FUZZ_CHECK(!import.oldDelayForm);
    checkNameInFile(import.dll, file, seen);
    if (probes.size() < 16) probes.push_back(upper(import.dll));
    if (!import.functions.empty()) FUZZ_CHECK(Image::importsFrom(v, upper(import.dll)));
    // Each function is "?", "#" and an ordinal, or a name of the file (which may look like
    // either).
    for (const std::string& function : import.functions) {
      if (function == "?") continue;
      const bool ordinalForm = function.size() > 1 && function.size() <= 6 && function[0] == '#' &&
                               function.find_first_not_of("0123456789", 1) == std::string::npos &&
                               std::stoul(function.substr(1)) <= 0xFFFF;
      if (!ordinalForm) checkNameInFile(function, file, seen);
    }
  }
  if (facts.imports.size() < 1024) {
    for (const std::string& probe : probes) {
      const bool listed = std::any_of(facts.imports.begin(), facts.imports.end(), [&](const Image::Import& i) {
        return upper(i.dll) == upper(probe) && !i.functions.empty();
      });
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

// The module image reader on images made in memory: statuses, exports, imports, the version
// marker, and hostile or truncated files read from just before an inaccessible page, so that a
// single byte read past the end of the file faults.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "modules/image_builder.h"
#include "modules/image_rules.h"

namespace {

namespace Image = Tessmark::Meridox::PAL::ModuleImage;
using mxpal::test::buildImage;
using mxpal::test::BuiltImage;
using mxpal::test::ImageLayout;
using mxpal::test::markerCode;

// The bytes copied so that they end exactly where a no-access page begins.
class Guarded {
public:
  explicit Guarded(const std::vector<std::uint8_t>& bytes) {
    const std::size_t page = 4096;
    const std::size_t pages = (bytes.size() + page - 1) / page + 1;
    region_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(region_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
    data_ = region_ + (pages - 1) * page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  ~Guarded() { VirtualFree(region_, 0, MEM_RELEASE); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

private:
  std::uint8_t* region_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Every query the loader and the diagnostics ask; the results are only required not to fault.
void askEverything(const Image::View& v) {
  for (const char* name : {"mxrxGetApiVersion", "mxrxEntryPoint", "a", "zzz"}) {
    (void)Image::exportIndex(v, name);
    if (const auto ordinal = Image::exportOrdinal(v, name)) {
      (void)Image::functionRva(v, *ordinal, true);
      (void)Image::functionRva(v, *ordinal, false);
    }
    (void)Image::exportedFunctionBytes(v, name);
  }
  (void)Image::importsFrom(v, "MSVCR140.DLL");
  (void)Image::importsFrom(v, "mrdx.exe");
  (void)Image::linkerMajorVersion(v);
  (void)Image::hasVersionMarker(v, true);
  (void)Image::exports(v);
  (void)Image::imports(v);
}

// An import's functions as text: names, "#n" for ordinals.
std::vector<std::string> functionNames(const Image::Import& import) {
  std::vector<std::string> names;
  for (const auto& f : import.functions) names.push_back(f.byOrdinal ? "#" + std::to_string(f.ordinal) : std::string(f.name));
  return names;
}

ImageLayout pluginSpec(bool is64 = true) {
  ImageLayout layout;
  layout.is64 = is64;
  layout.exports = {{"mxrxGetApiVersion", markerCode(), ""}, {"mxrxEntryPoint", {0xC3}, ""}};
  layout.imports = {{"MSVCR140.DLL", {"malloc", "free"}}, {"KERNEL32.dll", {"GetTickCount", "#12"}}};
  layout.delayImports = {{"mrdx.exe", {"hostFunction"}}};
  return layout;
}

Image::View parseBytes(const std::vector<std::uint8_t>& bytes) {
  return Image::parse(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ImageRules, StatusTellsImagesObjectsAndOtherFiles) {
  std::vector<std::uint8_t> dosOnly(0x80, 0);
  dosOnly[0] = 'M', dosOnly[1] = 'Z';
  dosOnly[0x3C] = 0x40;  // points at zeros, not "PE\0\0"
  std::vector<std::uint8_t> lfanewPastEnd = dosOnly;
  lfanewPastEnd[0x3C] = 0xF0, lfanewPastEnd[0x3D] = 0xFF;
  std::vector<std::uint8_t> object(64, 0);
  object[0] = 0x4C, object[1] = 0x01;
  std::vector<std::uint8_t> object64 = object;
  object64[0] = 0x64, object64[1] = 0x86;  // not among the object machines the reader knows
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t status;
  } cases[] = {
      {"PE32+ image", buildImage(pluginSpec()).bytes, Image::kValidImage},
      {"PE32 image", buildImage(pluginSpec(false)).bytes, Image::kValidImage},
      {"i386 object", object, Image::kCoffObject},
      {"x64 object", object64, Image::kUnrecognised},
      {"text", bytesOf("just some text\r\n"), Image::kUnrecognised},
      {"empty", {}, Image::kUnrecognised},
      {"one byte", {'M'}, Image::kUnrecognised},
      {"MZ alone", bytesOf("MZ"), Image::kNoPeSignature},
      {"no PE signature", dosOnly, Image::kNoPeSignature},
      {"e_lfanew past the end", lfanewPastEnd, Image::kNoPeSignature},
  };
  for (const auto& c : cases) {
    const Guarded g(c.bytes);
    const Image::View v = Image::parse(g.span());
    EXPECT_EQ(v.status, c.status) << c.what;
    EXPECT_FALSE(v.mappedAsImage) << c.what;
  }
}

TEST(ImageRules, HeadersOfBothLayouts) {
  for (const bool is64 : {true, false}) {
    const BuiltImage image = buildImage(pluginSpec(is64));
    const Image::View v = parseBytes(image.bytes);
    ASSERT_EQ(v.status, Image::kValidImage);
    EXPECT_EQ(v.is32Bit, !is64);
    EXPECT_EQ(v.optionalHeader, image.bytes.data() + image.optionalHeaderOffset);
    EXPECT_EQ(v.sectionTable, image.bytes.data() + image.sectionTableOffset);
    EXPECT_EQ(v.fileHeader, v.ntHeaders + 4);
    EXPECT_EQ(v.exportDirectory, image.bytes.data() + image.exportDirectoryOffset);
    EXPECT_NE(v.importDescriptors, nullptr);
    EXPECT_NE(v.delayImportDescriptors, nullptr);
    EXPECT_EQ(v.debugDirectory, nullptr);
    EXPECT_EQ(Image::linkerMajorVersion(v), 14);
  }
  ImageLayout gnu = pluginSpec();
  gnu.linkerMajor = 2;
  EXPECT_EQ(Image::linkerMajorVersion(parseBytes(buildImage(gnu).bytes)), 2);
}

// The optional header's Magic, not Machine, says which layout it has: an ARM64 module is PE32+.
TEST(ImageRules, LayoutFollowsMagicWhateverTheMachine) {
  struct Case {
    std::uint16_t machine;
    bool is64;
  } cases[] = {{0xAA64, true}, {0x0200, true}, {0x8664, false}, {0x014C, true}};
  for (const auto& c : cases) {
    BuiltImage image = buildImage(pluginSpec(c.is64));
    std::memcpy(&image.bytes[0x44], &c.machine, 2);  // the file header follows "PE\0\0" at 0x40
    const Image::View v = parseBytes(image.bytes);
    ASSERT_EQ(v.status, Image::kValidImage) << c.machine;
    EXPECT_EQ(v.machine, c.machine);
    EXPECT_EQ(v.is32Bit, !c.is64) << c.machine;
    EXPECT_EQ(v.exportDirectory, image.bytes.data() + image.exportDirectoryOffset) << c.machine;
    EXPECT_TRUE(Image::hasVersionMarker(v, false)) << c.machine;
    EXPECT_TRUE(Image::importsFrom(v, "MSVCR140.DLL")) << c.machine;
    const auto listed = Image::imports(v);
    ASSERT_EQ(listed.size(), 3u) << c.machine;
    EXPECT_EQ(functionNames(listed[1]), (std::vector<std::string>{"GetTickCount", "#12"})) << c.machine;
  }
}

TEST(ImageRules, ExportsAreFoundByBisectionAndOrdinal) {
  ImageLayout layout;
  const char* names[] = {"delta", "alpha", "Zulu", "charlie", "bravo", "echo", "a", "ab"};
  for (const char* n : names) layout.exports.push_back({n, {0xC3, static_cast<std::uint8_t>(n[0])}, ""});
  const BuiltImage image = buildImage(layout);
  const Image::View v = parseBytes(image.bytes);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto ordinal = Image::exportOrdinal(v, names[i]);
    ASSERT_TRUE(ordinal) << names[i];
    EXPECT_EQ(*ordinal, i + 1) << names[i];  // Base 1, functions in declaration order
    EXPECT_EQ(Image::functionRva(v, *ordinal, false), image.codeRva.at(names[i])) << names[i];
    EXPECT_FALSE(Image::functionRva(v, *ordinal, true)) << names[i];
    const auto bytes = Image::exportedFunctionBytes(v, names[i]);
    ASSERT_TRUE(bytes) << names[i];
    EXPECT_EQ((*bytes)[1], names[i][0]) << names[i];
  }
  for (const char* absent : {"", "zulu", "b", "alphaa", "\xff"}) EXPECT_FALSE(Image::exportIndex(v, absent)) << absent;
  EXPECT_FALSE(Image::functionRva(v, 0, false));   // below Base
  EXPECT_FALSE(Image::functionRva(v, 99, false));  // past NumberOfFunctions
  EXPECT_EQ(Image::exports(v).size(), std::size(names));
}

TEST(ImageRules, ForwardedVersionFunctionIsNothingToTest) {
  ImageLayout layout;
  layout.exports = {{"mxrxGetApiVersion", {}, "other.mxrxGetApiVersion"}, {"mxrxEntryPoint", {0xC3}, ""}};
  const Image::View v = parseBytes(buildImage(layout).bytes);
  const auto ordinal = Image::exportOrdinal(v, "mxrxGetApiVersion");
  ASSERT_TRUE(ordinal);
  EXPECT_FALSE(Image::functionRva(v, *ordinal, false));
  const auto offset = Image::functionRva(v, *ordinal, true);
  ASSERT_TRUE(offset);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.exportDirectory + *offset)), "other.mxrxGetApiVersion");
  EXPECT_FALSE(Image::exportedFunctionBytes(v, "mxrxGetApiVersion"));
  EXPECT_TRUE(Image::hasVersionMarker(v, true));
  EXPECT_FALSE(Image::hasVersionMarker(v, false));
  const auto listed = Image::exports(v);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].forwarder, "other.mxrxGetApiVersion");
}

std::vector<std::uint8_t> jumpTo(std::int32_t displacement) {
  std::vector<std::uint8_t> code = {0xE9};
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(displacement >> (8 * i)));
  return code;
}

TEST(ImageRules, VersionMarkerAtTheFunctionOrBehindOneJump) {
  // The marker function is placed first (RVA 0x1000) and the version function 16-aligned after it.
  const std::vector<std::uint8_t> markerAt0 = markerCode(0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> versionCode;
    bool expected;
  } cases[] = {
      {"offset 0", markerCode(0), true},
      {"offset 3", markerCode(3), true},
      {"offset 4", markerCode(4), false},
      {"other version", markerCode(0, 0x00170000), false},
      {"jump back to the marker", jumpTo(0x1000 - (0x1010 + 5)), true},
      {"jump outside the image", jumpTo(0x7FFFFFF0), false},
      {"jump below address 0", jumpTo(-0x2000), false},
      {"jump into the headers", jumpTo(-(0x1010 + 5) + 0x10), false},
      {"no marker", {0x31, 0xC0, 0xC3}, false},
  };
  for (const auto& c : cases) {
    ImageLayout layout;
    layout.exports = {{"helper", markerAt0, ""}, {"mxrxGetApiVersion", c.versionCode, ""}};
    const BuiltImage image = buildImage(layout);
    ASSERT_EQ(image.codeRva.at("mxrxGetApiVersion"), 0x1010u);
    const Image::View v = parseBytes(image.bytes);
    EXPECT_EQ(Image::hasVersionMarker(v, true), c.expected) << c.what;
    EXPECT_EQ(Image::hasVersionMarker(v, false), c.expected) << c.what;
  }
  ImageLayout none;
  none.exports = {{"mxrxEntryPoint", {0xC3}, ""}};
  const Image::View withoutVersion = parseBytes(buildImage(none).bytes);
  EXPECT_TRUE(Image::hasVersionMarker(withoutVersion, true));
  EXPECT_FALSE(Image::hasVersionMarker(withoutVersion, false));
}

TEST(ImageRules, MarkerRunningPastTheFileEndFails) {
  // The version function jumps to the last bytes of the section, which end the file.
  for (const std::size_t room : {6u, 5u, 1u}) {
    ImageLayout layout;
    layout.exports = {{"mxrxGetApiVersion", jumpTo(0), ""}};
    BuiltImage image = buildImage(layout);
    const std::uint32_t from = image.codeRva.at("mxrxGetApiVersion");
    const std::uint32_t target = image.sectionRva + static_cast<std::uint32_t>(image.bytes.size() - image.sectionOffset - room);
    image.put32(image.offsetOf(from) + 1, target - (from + 5));
    const std::uint8_t marker[] = {0xEB, 0x04, 0x00, 0x00, 0x18, 0x00};
    std::memcpy(&image.bytes[image.bytes.size() - room], marker, room);
    const Guarded g(image.bytes);
    const Image::View v = Image::parse(g.span());
    EXPECT_EQ(Image::hasVersionMarker(v, true), room == 6) << room;
  }
}

TEST(ImageRules, ImportsOfEitherTableAndLayout) {
  for (const bool is64 : {true, false}) {
    const Image::View v = parseBytes(buildImage(pluginSpec(is64)).bytes);
    EXPECT_TRUE(Image::importsFrom(v, "msvcr140.dll")) << is64;
    EXPECT_TRUE(Image::importsFrom(v, "MSVCR140.DLL")) << is64;
    EXPECT_FALSE(Image::importsFrom(v, "MSVCR140D.DLL")) << is64;
    EXPECT_TRUE(Image::importsFrom(v, "MRDX.EXE")) << is64;  // delay-loaded
    EXPECT_FALSE(Image::importsFrom(v, "zoem.exe")) << is64;
    const auto listed = Image::imports(v);
    ASSERT_EQ(listed.size(), 3u) << is64;
    EXPECT_EQ(functionNames(listed[0]), (std::vector<std::string>{"malloc", "free"})) << is64;
    EXPECT_EQ(functionNames(listed[1]), (std::vector<std::string>{"GetTickCount", "#12"})) << is64;
    EXPECT_TRUE(listed[2].delayed) << is64;
    EXPECT_EQ(functionNames(listed[2]), (std::vector<std::string>{"hostFunction"})) << is64;
  }
}

TEST(ImageRules, OldDelayDescriptorsHoldVirtualAddresses) {
  ImageLayout layout = pluginSpec(false);
  layout.oldDelayForm = true;
  const Image::View v = parseBytes(buildImage(layout).bytes);
  EXPECT_TRUE(Image::importsFrom(v, "mrdx.exe"));
  const auto listed = Image::imports(v);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[2].oldDelayForm);
  EXPECT_EQ(functionNames(listed[2]), (std::vector<std::string>{"hostFunction"}));
  // A name address below the image base does not translate.
  BuiltImage image = buildImage(layout);
  const std::uint32_t delayRva = image.get32(image.dataDirectoryOffset(13));
  image.put32(image.offsetOf(delayRva) + 4, 0x1000);
  EXPECT_FALSE(Image::importsFrom(parseBytes(image.bytes), "mrdx.exe"));
}

TEST(ImageRules, FirstType3DebugEntryBeforeAnEmptyOne) {
  struct Entry {
    std::uint32_t type, sizeOfData;
  };
  struct Case {
    std::vector<Entry> entries;
    int expected;  // index of the entry found, -1 for none
  } cases[] = {
      {{{2, 16}, {3, 8}, {3, 8}}, 1},
      {{{3, 8}}, 0},
      {{{2, 16}, {4, 0}, {3, 8}}, -1},  // an entry without data ends the search
      {{{2, 16}}, -1},
  };
  for (const auto& c : cases) {
    ImageLayout layout;
    layout.exports = {{"f", std::vector<std::uint8_t>(0x100, 0xCC), ""}};
    BuiltImage image = buildImage(layout);
    // The debug entries overwrite the start of f's code, at the section's first byte.
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      std::memset(&image.bytes[image.sectionOffset + 28 * i], 0, 28);
      image.put32(image.sectionOffset + 28 * i + 12, c.entries[i].type);
      image.put32(image.sectionOffset + 28 * i + 16, c.entries[i].sizeOfData);
    }
    image.put32(image.dataDirectoryOffset(6), image.sectionRva);
    image.put32(image.dataDirectoryOffset(6) + 4, static_cast<std::uint32_t>(28 * c.entries.size()));
    const Image::View v = parseBytes(image.bytes);
    EXPECT_EQ(v.debugDirectory, image.bytes.data() + image.sectionOffset);
    EXPECT_EQ(v.firstType3DebugEntry,
              c.expected < 0 ? nullptr : image.bytes.data() + image.sectionOffset + 28 * c.expected);
  }
}

TEST(ImageRules, ImportWithEmptyNameTableDoesNotCount) {
  ImageLayout layout;
  layout.imports = {{"MSVCR140D.DLL", {}}};
  layout.delayImports = {{"zoem.exe", {}}};
  const Image::View v = parseBytes(buildImage(layout).bytes);
  EXPECT_FALSE(Image::importsFrom(v, "MSVCR140D.DLL"));
  EXPECT_FALSE(Image::importsFrom(v, "zoem.exe"));
}

// Binders may leave OriginalFirstThunk 0: the names are then read through FirstThunk. When it is
// set, it is the name table even if FirstThunk holds other entries.
TEST(ImageRules, ImportsWithoutOriginalFirstThunkAreReadThroughFirstThunk) {
  for (const bool is64 : {true, false}) {
    BuiltImage image = buildImage(pluginSpec(is64));
    const std::uint32_t descriptor = image.offsetOf(image.get32(image.dataDirectoryOffset(1)));
    const std::uint32_t originalFirstThunk = image.get32(descriptor);
    image.put32(descriptor, 0);
    const Image::View v = parseBytes(image.bytes);
    EXPECT_TRUE(Image::importsFrom(v, "msvcr140.dll")) << is64;
    const auto listed = Image::imports(v);
    ASSERT_EQ(listed.size(), 3u) << is64;
    EXPECT_EQ(functionNames(listed[0]), (std::vector<std::string>{"malloc", "free"})) << is64;

    // Restored, with an empty name table: FirstThunk's entries do not count.
    image.put32(descriptor, originalFirstThunk);
    image.put32(image.offsetOf(originalFirstThunk), 0);
    image.put32(image.offsetOf(originalFirstThunk) + 4, 0);
    const Image::View empty = parseBytes(image.bytes);
    EXPECT_FALSE(Image::importsFrom(empty, "msvcr140.dll")) << is64;
    ASSERT_EQ(Image::imports(empty).size(), 3u) << is64;
    EXPECT_EQ(functionNames(Image::imports(empty)[0]), std::vector<std::string>{}) << is64;
  }
}

// A table several descriptors name, or run into, is listed once; the others refer to it.
TEST(ImageRules, SharedNameTablesAreListedOnce) {
  ImageLayout layout = pluginSpec();
  layout.imports.push_back({"again.dll", {"x"}});
  layout.imports.push_back({"tail.dll", {"y"}});
  BuiltImage image = buildImage(layout);
  const std::uint32_t descriptors = image.offsetOf(image.get32(image.dataDirectoryOffset(1)));
  const std::uint32_t table = image.get32(descriptors);  // msvcr140.dll: malloc, free
  image.put32(descriptors + 40, table);
  image.put32(descriptors + 60, table + 8);  // its second entry on
  const Image::Listing listing = Image::list(parseBytes(image.bytes));
  ASSERT_EQ(listing.imports.size(), 5u);
  EXPECT_EQ(functionNames(listing.imports[0]), (std::vector<std::string>{"malloc", "free"}));
  EXPECT_EQ(listing.imports[2].dll, "again.dll");
  EXPECT_EQ(listing.imports[2].functions.size(), 0u);
  EXPECT_EQ(listing.imports[2].sharedWith, std::optional<std::size_t>(0));
  EXPECT_EQ(listing.imports[2].sharedFrom, 0u);
  EXPECT_EQ(listing.imports[3].sharedWith, std::optional<std::size_t>(0));
  EXPECT_EQ(listing.imports[3].sharedFrom, 1u);
  EXPECT_FALSE(listing.imports[1].sharedWith);
  EXPECT_EQ(listing.namesNotListed, 0u);
  // The loader's question is answered for every descriptor all the same.
  EXPECT_TRUE(Image::importsFrom(parseBytes(image.bytes), "tail.dll"));
}

// What a listing holds grows with the file, whatever its tables point at: the shapes that once
// took gigabytes (1,024 descriptors naming one table of 65,536 names; 65,536 exports naming one
// 8 KiB name) list one table, and names as views cut short.
TEST(ImageRules, ListingsStayWithinTheirBudget) {
  const std::vector<std::uint8_t> shared = mxpal::test::sharedTablesImage(1024, 65536, 0, 0);
  const Image::View v = parseBytes(shared);
  const Image::Listing imports = Image::list(v);
  ASSERT_EQ(imports.imports.size(), 1024u);
  EXPECT_EQ(imports.imports[0].functions.size(), 65536u);
  std::size_t listed = 0;
  for (const auto& i : imports.imports) listed += i.functions.size();
  EXPECT_EQ(listed, 65536u);
  EXPECT_EQ(imports.imports[1023].sharedWith, std::optional<std::size_t>(0));
  EXPECT_EQ(imports.namesNotListed, 0u);

  const std::vector<std::uint8_t> named = mxpal::test::sharedTablesImage(0, 0, 65536, 8192);
  const Image::View w = parseBytes(named);
  const Image::Listing exports = Image::list(w);
  ASSERT_EQ(exports.exports.size(), 65536u);
  for (const auto& e : {exports.exports.front(), exports.exports.back()}) {
    EXPECT_EQ(e.name.size(), Image::kMaxListedNameBytes);
    EXPECT_TRUE(e.nameCut);
    EXPECT_TRUE(e.name.data() >= reinterpret_cast<const char*>(named.data()) &&
                e.name.data() < reinterpret_cast<const char*>(named.data() + named.size()))
        << "a view into the file, not a copy";
  }
  EXPECT_EQ(Image::exportOrdinal(w, std::string(8192, 'n')).has_value(), true);  // the loader reads it whole

  // Both at once: the exports spend the budget, the imports are counted only.
  std::vector<std::uint8_t> both = mxpal::test::sharedTablesImage(2, 1000, 65000, 16);
  const Image::Listing all = Image::list(parseBytes(both));
  EXPECT_EQ(all.exports.size(), 65000u);
  ASSERT_EQ(all.imports.size(), 2u);
  EXPECT_EQ(all.imports[0].functions.size(), 536u);
  EXPECT_EQ(all.namesNotListed, 464u);
}

// Hostile values at the offsets the reader follows: each must leave the queries answering
// "none" (or false) without reading outside the file.
TEST(ImageRules, HostileOffsetsGiveNoneWithoutFaulting) {
  const BuiltImage good = buildImage(pluginSpec());
  const std::uint32_t ed = good.exportDirectoryOffset;
  const std::uint32_t st = good.sectionTableOffset;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    bool exportsGone;  // the version function can no longer be found
  } cases[] = {
      {"export directory RVA out of range", good.dataDirectoryOffset(0), 0xFFFFFFF0, true},
      {"export directory in the last bytes", good.dataDirectoryOffset(0),
       static_cast<std::uint32_t>(0x1000 + good.bytes.size() - 0x400 - 8), true},
      {"import directory RVA out of range", good.dataDirectoryOffset(1), 0x7FFFFFFF, false},
      {"delay directory RVA out of range", good.dataDirectoryOffset(13), 0x80000000, false},
      {"huge NumberOfNames", ed + 24, 0xFFFFFFFF, true},
      {"huge NumberOfFunctions", ed + 20, 0xFFFFFFFF, false},
      {"names table out of range", ed + 32, 0xFFFFFF00, true},
      {"ordinals table out of range", ed + 36, 0xFFFFFF00, true},
      {"functions table out of range", ed + 28, 0xFFFFFF00, true},
      {"Base wraps the ordinal", ed + 16, 0xFFFFFFFF, false},
      {"section raw data past the end", st + 20, 0xFFFFF000, true},
      {"section raw size huge", st + 16, 0xFFFFFFFF, false},
      {"section address wraps", st + 12, 0xFFFFF000, true},
      {"SizeOfHeaders huge", good.optionalHeaderOffset + 60, 0xFFFFFFFF, true},
      {"NumberOfRvaAndSizes zero", good.optionalHeaderOffset + 108, 0, true},
  };
  for (const auto& c : cases) {
    BuiltImage image = good;
    image.put32(c.offset, c.value);
    const Guarded g(image.bytes);
    const Image::View v = Image::parse(g.span());
    askEverything(v);
    if (c.exportsGone) {
      EXPECT_FALSE(Image::exportedFunctionBytes(v, "mxrxGetApiVersion")) << c.what;
      EXPECT_FALSE(Image::hasVersionMarker(v, false)) << c.what;
    }
  }
  // Header fields whose reach is checked before the tables are used.
  struct HeaderCase {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
  } headerCases[] = {
      {"section table past the end", 0x44 + 2, 0xFFFF},
      {"optional header past the end", 0x44 + 16, 0xFFFF},
  };
  for (const auto& c : headerCases) {
    BuiltImage image = good;
    std::memcpy(&image.bytes[c.offset], &c.value, 2);
    const Guarded g(image.bytes);
    const Image::View v = Image::parse(g.span());
    EXPECT_EQ(v.status, Image::kUnrecognised) << c.what;
    askEverything(v);
  }
}

struct Section {
  std::uint32_t address, rawSize, rawPointer;
};

// The plug-in image with its section table replaced (up to 17 entries fit before 0x400).
std::vector<std::uint8_t> withSections(const std::vector<Section>& sections) {
  BuiltImage image = buildImage(pluginSpec());
  const std::uint16_t count = static_cast<std::uint16_t>(sections.size());
  std::memcpy(&image.bytes[0x46], &count, 2);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t at = image.sectionTableOffset + 40 * i;
    std::memset(&image.bytes[at], 0, 40);
    image.put32(at + 12, sections[i].address);
    image.put32(at + 16, sections[i].rawSize);
    image.put32(at + 20, sections[i].rawPointer);
  }
  return image.bytes;
}

// Translation by a plain scan of the table in order, the first covering section deciding.
std::optional<Image::Located> firstMatch(const std::vector<Section>& sections, std::size_t fileSize,
                                         std::uint32_t sizeOfHeaders, std::uint32_t rva) {
  if (rva < sizeOfHeaders) {
    const std::size_t end = std::min<std::size_t>(sizeOfHeaders, fileSize);
    if (rva >= end) return std::nullopt;
    return Image::Located{rva, end - rva};
  }
  for (const Section& s : sections) {
    if (rva < s.address || rva >= std::uint64_t{s.address} + s.rawSize) continue;
    const std::uint64_t offset = std::uint64_t{s.rawPointer} + (rva - s.address);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.rawPointer} + s.rawSize, fileSize);
    if (offset >= end) return std::nullopt;
    return Image::Located{static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)};
  }
  return std::nullopt;
}

void expectSameAsFirstMatch(const std::vector<Section>& sections, const std::string& what) {
  const std::vector<std::uint8_t> bytes = withSections(sections);
  const Guarded g(bytes);
  const Image::View v = Image::parse(g.span());
  ASSERT_EQ(v.status, Image::kValidImage) << what;
  std::vector<std::uint32_t> rvas = {0, 0x3FF, 0x400, 0x1000, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const Section& s : sections)
    for (const std::uint64_t edge : {std::uint64_t{s.address}, std::uint64_t{s.address} + s.rawSize / 2,
                                     std::uint64_t{s.address} + s.rawSize})
      for (const std::int64_t step : {-1, 0, 1}) rvas.push_back(static_cast<std::uint32_t>(edge + step));
  for (const std::uint32_t rva : rvas) {
    const auto expected = firstMatch(sections, bytes.size(), 0x400, rva);
    const auto got = Image::locate(v, rva);
    ASSERT_EQ(got.has_value(), expected.has_value()) << what << " at " << std::hex << rva;
    if (expected) {
      EXPECT_EQ(got->offset, expected->offset) << what << " at " << std::hex << rva;
      EXPECT_EQ(got->available, expected->available) << what << " at " << std::hex << rva;
    }
  }
}

// The section lookup answers every address as a scan of the table in order would, whatever the
// order, overlaps and sizes of the sections: the first covering section decides, even when its
// bytes lie outside the file and a later section would translate.
TEST(ImageRules, SectionLookupAnswersAsTheFirstMatchInTableOrder) {
  const std::uint32_t past = 0x10000;  // beyond the end of the file
  struct Case {
    const char* what;
    std::vector<Section> sections;
  } cases[] = {
      {"one section", {{0x1000, 0x200, 0x400}}},
      {"disjoint, out of order", {{0x3000, 0x100, 0x500}, {0x1000, 0x200, 0x400}, {0x2000, 0x80, 0x480}}},
      {"later one starts inside", {{0x1000, 0x200, 0x400}, {0x1100, 0x200, 0x480}}},
      {"later one holds the first", {{0x1080, 0x40, 0x500}, {0x1000, 0x200, 0x400}}},
      {"first holds a later one", {{0x1000, 0x200, 0x400}, {0x1080, 0x40, 0x500}}},
      {"same range twice", {{0x1000, 0x200, 0x400}, {0x1000, 0x200, 0x480}}},
      {"many nested", {{0x1100, 0x10, 0x400}, {0x1000, 0x400, 0x410}, {0x10F0, 0x40, 0x420}, {0x1000, 0x800, 0x430}}},
      {"zero-size sections", {{0x1000, 0, 0x400}, {0x1000, 0x200, 0x400}, {0x1100, 0, 0x500}, {0x1200, 0x10, 0x400}}},
      {"raw data past the end first", {{0x1000, 0x200, past}, {0x1000, 0x200, 0x400}}},
      {"raw data running past the end", {{0x1000, 0x400, 0x500}, {0x1200, 0x200, 0x400}}},
      {"raw pointer and size wrap", {{0x1000, 0xFFFFFFFF, 0x400}, {0x2000, 0x100, 0x400}}},
      {"address range past 4 GB", {{0xFFFFF000, 0x2000, 0x400}, {0x800, 0x100, 0x400}}},
      {"below the headers' end", {{0, 0x800, 0x400}, {0x300, 0x200, 0x500}}},
      {"adjacent", {{0x1000, 0x100, 0x400}, {0x1100, 0x100, 0x500}, {0x0F00, 0x100, 0x500}}},
  };
  for (const auto& c : cases) expectSameAsFirstMatch(c.sections, c.what);

  // Random tables over a small address range, so that overlaps, shared edges and empty
  // sections are common.
  std::mt19937 random(20261224);
  for (int round = 0; round < 300; ++round) {
    std::vector<Section> sections(1 + random() % 17);
    for (Section& s : sections) {
      s.address = 0x380 + 0x40 * (random() % 64);
      s.rawSize = random() % 4 == 0 ? 0 : 0x40 * (random() % 24);
      s.rawPointer = random() % 8 == 0 ? past : 0x380 + 0x10 * (random() % 32);
    }
    expectSameAsFirstMatch(sections, "random table " + std::to_string(round));
  }
}

// A hostile image: `n` thousand sections with the one holding the tables near the end of the
// table, twice as many import descriptors running to the end of their section without a
// terminator, and as many export names, all named from a run of bytes that reaches the end of the
// file without a NUL. Every name search then reaches the end of the file.
std::vector<std::uint8_t> hostileImage(std::uint32_t n, std::uint32_t* namedDescriptors) {
  const std::uint32_t sections = 1000 * n, descriptors = 2000 * n, names = 2000 * n, run = 2000 * n;
  const std::uint32_t sectionTable = 0x40 + 24 + 240;
  const std::uint32_t tablesOffset = (sectionTable + 40 * sections + 0xFFF) & ~0xFFFu;
  const std::uint32_t tablesRva = 0x1000, runRva = 0x10000000;
  // Export directory, functions, names, ordinals, a DLL name, a thunk table, then descriptors.
  const std::uint32_t functionsAt = 40, namesAt = functionsAt + 4 * names, ordinalsAt = namesAt + 4 * names;
  const std::uint32_t dllAt = ordinalsAt + 2 * names, thunkAt = dllAt + 16, descriptorsAt = thunkAt + 16;
  const std::uint32_t tablesSize = descriptorsAt + 20 * descriptors;
  const std::uint32_t runOffset = tablesOffset + tablesSize;
  std::vector<std::uint8_t> b(runOffset + run, 0);
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'M', b[1] = 'Z';
  put32(0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  put16(0x44, 0x8664);
  put16(0x46, static_cast<std::uint16_t>(sections));
  put16(0x44 + 16, 240);
  const std::uint32_t oh = 0x40 + 24;
  put16(oh, 0x20B);
  put32(oh + 60, 0x400);  // SizeOfHeaders
  put32(oh + 108, 16);
  put32(oh + 112, tablesRva);
  put32(oh + 116, 40);
  put32(oh + 120, tablesRva + descriptorsAt);
  put32(oh + 124, 20 * descriptors);
  for (std::uint32_t i = 0; i < sections; ++i) {  // fillers far above the tables
    put32(sectionTable + 40 * i + 12, 0x40000000 + 0x1000 * i);
    put32(sectionTable + 40 * i + 16, 0x100);
    put32(sectionTable + 40 * i + 20, 0x400);
  }
  const auto section = [&](std::uint32_t i, std::uint32_t rva, std::uint32_t size, std::uint32_t offset) {
    put32(sectionTable + 40 * i + 12, rva);
    put32(sectionTable + 40 * i + 16, size);
    put32(sectionTable + 40 * i + 20, offset);
  };
  section(sections - 2, tablesRva, tablesSize, tablesOffset);
  section(sections - 1, runRva, run, runOffset);
  std::memset(&b[runOffset], 'A', run);

  const std::uint32_t t = tablesOffset;
  put32(t + 16, 1);  // Base
  put32(t + 20, names);
  put32(t + 24, names);
  put32(t + 28, tablesRva + functionsAt);
  put32(t + 32, tablesRva + namesAt);
  put32(t + 36, tablesRva + ordinalsAt);
  for (std::uint32_t i = 0; i < names; ++i) {
    put32(t + functionsAt + 4 * i, tablesRva + dllAt);  // outside the directory: not forwarders
    put32(t + namesAt + 4 * i, runRva + i % run);
    put16(t + ordinalsAt + 2 * i, static_cast<std::uint16_t>(i));
  }
  std::memcpy(&b[t + dllAt], "MSVCR140.DLL", 13);
  put32(t + thunkAt, 1);  // import by ordinal 1
  put32(t + thunkAt + 4, 0x80000000);
  *namedDescriptors = 0;
  for (std::uint32_t i = 0; i < descriptors; ++i) {
    const std::size_t d = t + descriptorsAt + 20 * i;
    // Every hundredth descriptor names a readable DLL; the last one is among them.
    const bool named = (descriptors - 1 - i) % 100 == 0;
    *namedDescriptors += named;
    put32(d, tablesRva + thunkAt);
    put32(d + 12, named ? tablesRva + dllAt : runRva + i % run);
    put32(d + 16, tablesRva + thunkAt);
  }
  return b;
}

// The reading steps of parsing a hostile image and asking it what the loader and the
// diagnostics ask, with the answers checked so that no step is skipped.
std::uint64_t workOnHostileImage(std::uint32_t n) {
  std::uint32_t named = 0;
  const std::vector<std::uint8_t> bytes = hostileImage(n, &named);
  const std::uint64_t before = Image::workCount();
  const Image::View v = parseBytes(bytes);
  EXPECT_EQ(v.status, Image::kValidImage);
  EXPECT_FALSE(Image::importsFrom(v, "MSVCR140D.DLL"));
  EXPECT_TRUE(Image::importsFrom(v, "MSVCR140.DLL"));
  EXPECT_FALSE(Image::importsFrom(v, "mrdx.exe"));
  EXPECT_FALSE(Image::importsFrom(v, "zoem.exe"));
  EXPECT_FALSE(Image::exportIndex(v, Image::kEntryPoint));
  EXPECT_TRUE(Image::hasVersionMarker(v, true));
  const auto exports = Image::exports(v);
  EXPECT_EQ(exports.size(), 2000u * n);
  EXPECT_TRUE(std::all_of(exports.begin(), exports.end(), [](const Image::Export& e) { return e.name.empty(); }));
  const auto imports = Image::imports(v);
  EXPECT_EQ(imports.size(), std::min<std::size_t>(named, 1024));
  // Every descriptor names one table: listed once, for the first.
  EXPECT_EQ(functionNames(imports.front()), std::vector<std::string>{"#1"});
  EXPECT_EQ(imports.back().functions.size(), 0u);
  EXPECT_EQ(imports.back().sharedWith, std::optional<std::size_t>(0));
  return Image::workCount() - before;
}

// Each section lookup, descriptor and name search is near-constant work however many there are:
// four times the image takes about four times the steps (a linear section scan or a name search
// repeated to the end of the file would take sixteen times).
TEST(ImageRules, WorkOnAHostileImageGrowsNearLinearly) {
  const std::uint64_t small = workOnHostileImage(4), large = workOnHostileImage(16);
  ASSERT_GT(small, 0u);
  EXPECT_LT(large, 6 * small) << small << " steps, then " << large;
}

TEST(ImageRules, EveryTruncationReadsInsideTheFile) {
  const BuiltImage image = buildImage(pluginSpec());
  for (std::size_t length = 0; length <= image.bytes.size(); ++length) {
    const Guarded g(std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + length));
    const Image::View v = Image::parse(g.span());
    askEverything(v);
    // The marker is the first thing in the section.
    if (length < image.sectionOffset + 6) {
      EXPECT_FALSE(Image::hasVersionMarker(v, false)) << length;
    }
    if (length == image.bytes.size()) {
      EXPECT_TRUE(Image::hasVersionMarker(v, false));
    }
  }
}

}  // namespace

// Read-only interpretation of a module file (PE/COFF) held in memory as one byte span: headers,
// section table, export, import and delay-import tables, the linker version and the bytes of an
// exported function. Nothing of the file is executed.
//
// Every read is checked against the span (the file's size, never the page-sized mapped region)
// and against the bounds of the section or header area it lies in; an offset taken from the
// file that does not fit gives "none". No Windows headers and no wchar_t here: the file is
// compiled natively for fuzzing as well.
//
// A hostile file may hold 65,535 sections and hundreds of thousands of descriptors or names.
// The section table and the descriptors are therefore read once, when parsing, into tables that
// each query bisects or walks once; the work a query does stays near-linear in the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessmark::Meridox::PAL::ModuleImage {

// The address range from `start` up to the next range's start, and the first section in table
// order that covers it (-1: none). Overlapping sections keep the table's first match.
struct SectionRange {
  std::uint32_t start = 0;
  std::int32_t section = -1;
};

// An import or delay-import descriptor whose DLL name could be read, its addresses already RVAs.
struct ImportDescriptor {
  std::string_view dll;         // inside the file
  std::uint32_t nameTable = 0;  // first name-table entry's RVA
  bool delayed = false;
  bool oldDelayForm = false;    // a delay descriptor holding virtual addresses
  bool firstEntrySet = false;   // the first name-table entry lies in the file and is not 0
};

enum Status : std::int32_t {
  kValidImage = 0,
  kCoffObject = 1,    // the file starts with the machine of an object file
  kUnrecognised = 2,  // neither, or PE headers that do not fit the file
  kNoPeSignature = 4, // "MZ" present, but no "PE\0\0" at the offset stored at 0x3C
};

// The parsed view. The leading fields are the ones hosts are handed (as an opaque pointer) and
// stay in this order; the bookkeeping after them is the reader's own.
struct View {
  std::int32_t status = kUnrecognised;
  bool mappedAsImage = false;  // always false: addresses go through the section table
  bool is32Bit = true;         // PE32 layout: Magic 0x10B (without Magic: Machine is not 0x8664)
  const std::uint8_t* base = nullptr;
  const std::uint8_t* fileHeader = nullptr;
  const std::uint8_t* optionalHeader = nullptr;
  const std::uint8_t* sectionTable = nullptr;
  const std::uint8_t* ntHeaders = nullptr;
  const std::uint8_t* exportDirectory = nullptr;
  std::uint32_t exportDirectorySize = 0;
  const std::uint8_t* debugDirectory = nullptr;
  const std::uint8_t* firstType3DebugEntry = nullptr;
  const std::uint8_t* importDescriptors = nullptr;
  const std::uint8_t* delayImportDescriptors = nullptr;

  // The reader's own state.
  std::size_t size = 0;                  // bytes of the file
  std::uint16_t machine = 0;
  std::uint16_t numberOfSections = 0;
  std::uint16_t sizeOfOptionalHeader = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t exportDirectoryRva = 0;
  std::uint32_t importDirectorySize = 0;
  std::uint32_t delayImportDirectorySize = 0;
  std::vector<SectionRange> sectionRanges;   // ascending by start, the first at 0
  std::vector<ImportDescriptor> descriptors; // imports, then delay imports, in table order
};

// Parses file. Never reads outside it; a file that is not a PE image gives a status other than
// kValidImage and no tables. This is the entry point for fuzzing.
View parse(std::span<const std::uint8_t> file);

// File offset of the bytes at rva, and how many bytes of the same header area or section follow
// it within the file; none when the address does not translate.
struct Located {
  std::size_t offset = 0;
  std::size_t available = 0;
};
std::optional<Located> locate(const View& view, std::uint32_t rva);

// Export queries. Each gives none when the view is not valid or a table it needs is missing
// or does not fit the file.
std::optional<std::uint32_t> exportIndex(const View& view, std::string_view name);
std::optional<std::uint32_t> exportOrdinal(const View& view, std::string_view name);
// The function entry of an ordinal. With wantForwarder, only a forwarder (an entry inside the
// export directory) is given, as its offset in the directory; otherwise only a function RVA.
std::optional<std::uint32_t> functionRva(const View& view, std::uint32_t ordinal, bool wantForwarder);
// The file bytes of an exported function (by name, not forwarded) to the end of its section.
std::optional<std::span<const std::uint8_t>> exportedFunctionBytes(const View& view, std::string_view name);

// Whether an import or delay-import descriptor names dll (ASCII case ignored) and its first
// name-table entry is not 0.
bool importsFrom(const View& view, std::string_view dll);

// Steps of reading taken on the calling thread so far (range bisections, section and descriptor
// entries, bytes searched for the end of a name, table entries listed), so that tests can tell
// how the work grows with a hostile file without timing it.
std::uint64_t workCount();

// MajorLinkerVersion; none when the optional header is missing or too short.
std::optional<std::uint8_t> linkerMajorVersion(const View& view);

// The API version the plug-in marker carries: EB 04 then the little-endian 0x00180000.
constexpr std::uint32_t kApiVersion = 0x00180000;
constexpr std::string_view kVersionFunction = "mxrxGetApiVersion";
constexpr std::string_view kEntryPoint = "mxrxEntryPoint";

// The marker test on the exported version function: nothingToTest when there is no such export
// or it is forwarded; otherwise whether EB 04 00 00 18 00 appears at offset 0 to 3 of the
// function, after one E9 rel32 jump when the function starts with one. Bytes outside the file or
// the section give false.
bool hasVersionMarker(const View& view, bool nothingToTest);

// Listings for diagnostics. What they hold grows with the file, not with what it points at:
// names are views into the file cut to kMaxListedNameBytes, a name table that several
// descriptors share (or run into) is listed once, and at most kListedNameBudget names are
// listed across exports and imports; the entries past the budget are only counted. The views
// live as long as the file's bytes.
constexpr std::size_t kListedNameBudget = 65536;
constexpr std::size_t kMaxListedNameBytes = 200;
constexpr std::size_t kMaxListedDlls = 1024;

struct Export {
  std::uint32_t ordinal = 0;
  std::string_view name;       // empty for an export by ordinal only
  bool nameCut = false;        // the name is longer than the view
  std::uint32_t rva = 0;       // 0 for a forwarder
  std::string_view forwarder;  // "module.function" for a forwarder; "?" when it cannot be read
};

struct ImportedFunction {
  std::string_view name;  // "?" when the entry's name cannot be read; empty by ordinal
  bool nameCut = false;
  bool byOrdinal = false;
  std::uint16_t ordinal = 0;
};

struct Import {
  std::string_view dll;
  bool dllCut = false;
  bool delayed = false;
  bool oldDelayForm = false;  // a delay descriptor holding virtual addresses
  std::vector<ImportedFunction> functions;  // the entries this descriptor's table lists itself
  // The table starts in, or runs into, one listed for an earlier descriptor: its further entries
  // are those of imports[*sharedWith] from entry sharedFrom on.
  std::optional<std::size_t> sharedWith;
  std::size_t sharedFrom = 0;
  // The table runs into one listed earlier between two of its entries: the entries from there
  // are not listed.
  bool overlapsListed = false;
};

struct Listing {
  std::vector<Export> exports;
  std::vector<Import> imports;
  std::uint64_t namesNotListed = 0;  // exports and imported functions past the budget
  std::uint64_t dllsNotListed = 0;   // descriptors past kMaxListedDlls
};
Listing list(const View& view);

// The listing's parts on their own (each a whole listing's budget).
std::vector<Export> exports(const View& view);
std::vector<Import> imports(const View& view);

}  // namespace Tessmark::Meridox::PAL::ModuleImage

/*
 * Lays out a one-section PE DLL in memory and returns its bytes, as they would stand in a file.
 * Both public builders first fill a Section with code and tables, then hand it to finishImage,
 * which pads it, writes the headers and appends it. Tables refer to each other by RVA, so space is
 * reserved first and patched once the targets are placed. Code goes in before the export
 * directory, because an export whose RVA falls inside that directory's range counts as a
 * forwarder.
 */
#include "modules/image_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mxpal::test {
namespace {

// One section of initialised data holding everything; headers end at 0x400.
class Section {
public:
  // Positions are handed out as RVAs, not pointers, so they stay valid when data_ grows and
  // reallocates.
  explicit Section(std::uint32_t rva) : rva_(rva) {}
  std::uint32_t here() const { return rva_ + static_cast<std::uint32_t>(data_.size()); }
  std::uint32_t put(const void* p, std::size_t n) {
    const std::uint32_t at = here();
    const auto* b = static_cast<const std::uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
    return at;
  }
  // The extra byte is the terminating NUL.
  std::uint32_t putString(const std::string& s) { return put(s.c_str(), s.size() + 1); }
  // The new bytes are zero, and callers count on it: an entry they never fill in serves as a
  // table's terminator.
  std::uint32_t reserve(std::size_t n) {
    const std::uint32_t at = here();
    data_.resize(data_.size() + n);
    return at;
  }
  // Rounds the size, not the RVA; the two agree because the section starts at 0x1000, a multiple
  // of the alignments used. Size 13 with n = 8 gives (13 + 7) / 8 * 8 = 16.
  void align(std::size_t n) { data_.resize((data_.size() + n - 1) / n * n); }
  // The setters patch bytes that already exist, so rva must come from an earlier put or reserve.
  // memcpy keeps unaligned positions valid.
  void set32(std::uint32_t rva, std::uint32_t v) { std::memcpy(&data_[rva - rva_], &v, 4); }
  void set16(std::uint32_t rva, std::uint16_t v) { std::memcpy(&data_[rva - rva_], &v, 2); }
  // A 32-bit thunk takes the low four bytes of v, which come first on a little-endian machine.
  void setThunk(std::uint32_t rva, std::uint64_t v, bool is64) {
    std::memcpy(&data_[rva - rva_], &v, is64 ? 8 : 4);
  }
  std::vector<std::uint8_t>& data() { return data_; }

private:
  std::uint32_t rva_;
  std::vector<std::uint8_t> data_;
};

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32v(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); }

struct Directory {
  std::uint32_t rva = 0, size = 0;
};

// Import-style tables for dlls; returns the descriptors' directory.
Directory putImports(Section& s, const std::vector<ImageLayout::Dll>& dlls, bool delayed, bool oldForm,
                     bool is64, std::uint64_t imageBase) {
  // Nothing is written, and the zero RVA and size mark the directory as absent.
  if (dlls.empty()) return {};
  const std::size_t width = is64 ? 8 : 4;
  const std::size_t descriptorSize = delayed ? 32 : 20;
  s.align(8);
  // One descriptor more than there are DLLs: the last stays zero and ends the list. The name and
  // address tables below end the same way.
  const std::uint32_t descriptors = s.reserve(descriptorSize * (dlls.size() + 1));
  // The old delay form stores virtual addresses in 32-bit fields: with base 0x10000000, RVA 0x1200
  // becomes 0x10001200. The 64-bit base would not fit.
  const auto address = [&](std::uint32_t rva) -> std::uint32_t {
    return oldForm ? static_cast<std::uint32_t>(rva + imageBase) : rva;
  };
  for (std::size_t i = 0; i < dlls.size(); ++i) {
    const auto& dll = dlls[i];
    s.align(8);
    const std::uint32_t nameTable = s.reserve(width * (dll.functions.size() + 1));
    const std::uint32_t addressTable = s.reserve(width * (dll.functions.size() + 1));
    for (std::size_t f = 0; f < dll.functions.size(); ++f) {
      std::uint64_t entry;
      // "#12" imports by ordinal: the number with the top bit of the thunk set, 0x8000000C in
      // PE32. Other text is a name, stored behind a two-byte hint that stays zero.
      if (dll.functions[f][0] == '#') {
        entry = std::stoul(dll.functions[f].substr(1)) | (is64 ? 0x8000000000000000ull : 0x80000000ull);
      } else {
        s.align(2);
        const std::uint32_t hint = s.reserve(2);
        s.putString(dll.functions[f]);
        entry = address(hint);
      }
      // Both tables start out with the same entries, as in a file that has not been bound; the
      // loader overwrites the address table with real addresses.
      s.setThunk(nameTable + static_cast<std::uint32_t>(width * f), entry, is64);
      s.setThunk(addressTable + static_cast<std::uint32_t>(width * f), entry, is64);
    }
    const std::uint32_t name = s.putString(dll.name);
    const std::uint32_t d = descriptors + static_cast<std::uint32_t>(descriptorSize * i);
    if (delayed) {
      // Attribute 1 says that the descriptor's fields are RVAs, 0 that they are virtual addresses.
      s.set32(d, oldForm ? 0 : 1);
      s.set32(d + 4, address(name));
      s.set32(d + 12, address(addressTable));
      s.set32(d + 16, address(nameTable));
    } else {
      s.set32(d, nameTable);
      s.set32(d + 12, name);
      s.set32(d + 16, addressTable);
    }
  }
  return {descriptors, static_cast<std::uint32_t>(descriptorSize * (dlls.size() + 1))};
}

void finishImage(BuiltImage& image, Section& s, bool is64, std::uint8_t linkerMajor, std::uint64_t imageBase,
                 Directory exportDir, Directory importDir, Directory delayDir);

// The fields of an export directory at dir (Base 1, as many names as functions), whose tables
// end where the section ends now.
Directory putExportDirectory(Section& s, std::uint32_t dir, std::uint32_t count, std::uint32_t functions,
                             std::uint32_t names, std::uint32_t ordinals) {
  s.set32(dir + 16, 1);
  s.set32(dir + 20, count);
  s.set32(dir + 24, count);
  s.set32(dir + 28, functions);
  s.set32(dir + 32, names);
  s.set32(dir + 36, ordinals);
  // The size runs up to the current end, so forwarder strings must be in place before this call
  // and unrelated data must come after it.
  return {dir, s.here() - dir};
}

}  // namespace

void BuiltImage::put32(std::size_t offset, std::uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }
std::uint32_t BuiltImage::get32(std::size_t offset) const {
  std::uint32_t v;
  std::memcpy(&v, &bytes[offset], 4);
  return v;
}
std::uint32_t BuiltImage::dataDirectoryOffset(int i) const {
  // Reads the layout from the Magic already in bytes (0x20B, low byte first), so it gives the
  // right answer only once that field is written.
  const bool is64 = bytes[optionalHeaderOffset] == 0x0B && bytes[optionalHeaderOffset + 1] == 0x02;
  // Entries are 8 bytes each and follow the fixed fields. For entry 1 of a PE32+ image: 88 + 112 +
  // 8 = 208.
  return optionalHeaderOffset + (is64 ? 112 : 96) + 8 * i;
}

std::vector<std::uint8_t> markerCode(std::size_t pad, std::uint32_t version) {
  std::vector<std::uint8_t> code(pad, 0x90);
  // EB 04 is a short jump over the four version bytes that follow, so the marker can be executed
  // and leads into the body.
  const std::uint8_t marker[] = {0xEB, 0x04, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                                 static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24)};
  code.insert(code.end(), marker, marker + 6);
  // mov eax, version and ret: the function returns the same number that the marker carries.
  const std::uint8_t body[] = {0xB8, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                               static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24), 0xC3};
  code.insert(code.end(), body, body + 6);
  return code;
}

namespace {

void buildInto(BuiltImage& image, const ImageLayout& layout) {
  const std::uint64_t imageBase = layout.is64 ? 0x180000000ull : 0x10000000ull;
  Section s(image.sectionRva);

  // Code first, so that the export directory that follows holds only export data.
  for (const auto& f : layout.exports)
    if (f.forwarder.empty()) {
      s.align(16);
      image.codeRva[f.name] = s.put(f.code.data(), f.code.size());
    }

  Directory exportDir;
  if (!layout.exports.empty()) {
    s.align(8);
    const std::uint32_t dir = s.reserve(40);
    const std::uint32_t n = static_cast<std::uint32_t>(layout.exports.size());
    const std::uint32_t functions = s.reserve(4 * n);
    const std::uint32_t names = s.reserve(4 * n);
    const std::uint32_t ordinals = s.reserve(2 * n);
    std::vector<std::size_t> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = i;
    // Names must be in byte order, because readers search them by bisection. The functions keep
    // declaration order, and the ordinals table links the two: exports "b", "a" give sorted = {1,
    // 0}, so the first name, "a", carries index 1.
    std::sort(sorted.begin(), sorted.end(),
              [&](std::size_t a, std::size_t b) { return layout.exports[a].name < layout.exports[b].name; });
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::size_t i = sorted[j];
      s.set32(names + 4 * j, s.putString(layout.exports[i].name));
      // The index is stored without Base; a reader adds 1 to get the ordinal.
      s.set16(ordinals + 2 * j, static_cast<std::uint16_t>(i));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto& f = layout.exports[i];
      // A forwarder's text is appended here, inside the directory's range, which is what marks it
      // as one.
      s.set32(functions + 4 * i, f.forwarder.empty() ? image.codeRva[f.name] : s.putString(f.forwarder));
    }
    exportDir = putExportDirectory(s, dir, n, functions, names, ordinals);
  }
  const Directory importDir = putImports(s, layout.imports, false, false, layout.is64, imageBase);
  const Directory delayDir = putImports(s, layout.delayImports, true, layout.oldDelayForm, layout.is64, imageBase);
  finishImage(image, s, layout.is64, layout.linkerMajor, imageBase, exportDir, importDir, delayDir);
}

// The headers before the section, and the section itself.
void finishImage(BuiltImage& image, Section& s, bool is64, std::uint8_t linkerMajor, std::uint64_t imageBase,
                 Directory exportDir, Directory importDir, Directory delayDir) {
  ImageLayout layout;
  layout.is64 = is64;
  layout.linkerMajor = linkerMajor;
  s.align(0x200);
  // A layout without exports or imports still gets one block of zeros, so the section is never
  // empty.
  if (s.data().empty()) s.reserve(0x200);

  auto& b = image.bytes;
  const std::uint32_t lfanew = 0x40;
  // The fixed fields plus 16 directories of 8 bytes: 112 + 128 = 240, or 96 + 128 = 224.
  const std::uint16_t optionalSize = layout.is64 ? 240 : 224;
  image.optionalHeaderOffset = lfanew + 24;
  image.sectionTableOffset = image.optionalHeaderOffset + optionalSize;
  // Zeroes the whole header area, so it has to come before any header write. The section table
  // ends well inside it: 88 + 240 + 40 = 368 of 1024 bytes.
  b.assign(image.sectionOffset, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32v(b, 0x3C, lfanew);
  std::memcpy(&b[lfanew], "PE\0\0", 4);
  const std::uint32_t fh = lfanew + 4;
  put16(b, fh, layout.is64 ? 0x8664 : 0x014C);
  put16(b, fh + 2, 1);
  put16(b, fh + 16, optionalSize);
  put16(b, fh + 18, 0x2022);  // executable, DLL
  const std::uint32_t oh = image.optionalHeaderOffset;
  // Must be set before setDirectory runs, since dataDirectoryOffset reads it back. PE32+ also
  // widens ImageBase to 8 bytes at offset 24, where PE32 has 4 bytes at 28.
  put16(b, oh, layout.is64 ? 0x20B : 0x10B);
  b[oh + 2] = layout.linkerMajor;
  if (layout.is64)
    put64(b, oh + 24, imageBase);
  else
    put32v(b, oh + 28, static_cast<std::uint32_t>(imageBase));
  put32v(b, oh + 32, 0x1000);  // SectionAlignment
  put32v(b, oh + 36, 0x200);   // FileAlignment
  // SizeOfImage, with the section rounded up to whole pages: 0x200 bytes of data give 0x1000 +
  // 0x1000 = 0x2000.
  put32v(b, oh + 56, image.sectionRva + static_cast<std::uint32_t>((s.data().size() + 0xFFF) / 0x1000 * 0x1000));
  put32v(b, oh + 60, image.sectionOffset);  // SizeOfHeaders
  put32v(b, oh + (layout.is64 ? 108 : 92), 16);
  image.exportDirectoryRva = exportDir.rva;
  // Without exports the RVA is 0, which offsetOf would wrap to a huge offset.
  image.exportDirectoryOffset = exportDir.rva ? image.offsetOf(exportDir.rva) : 0;
  const auto setDirectory = [&](int i, Directory d) {
    put32v(b, image.dataDirectoryOffset(i), d.rva);
    put32v(b, image.dataDirectoryOffset(i) + 4, d.size);
  };
  setDirectory(0, exportDir);
  setDirectory(1, importDir);
  setDirectory(13, delayDir);
  const std::uint32_t st = image.sectionTableOffset;
  std::memcpy(&b[st], ".data\0\0\0", 8);
  put32v(b, st + 8, static_cast<std::uint32_t>(s.data().size()));
  put32v(b, st + 12, image.sectionRva);
  put32v(b, st + 16, static_cast<std::uint32_t>(s.data().size()));
  put32v(b, st + 20, image.sectionOffset);
  put32v(b, st + 36, 0xC0000040);
  // The header area is exactly sectionOffset bytes long, so the section lands where its header
  // says.
  b.insert(b.end(), s.data().begin(), s.data().end());
}

}  // namespace

BuiltImage buildImage(const ImageLayout& layout) {
  BuiltImage image;
  buildInto(image, layout);
  return image;
}

std::vector<std::uint8_t> sharedTablesImage(std::uint32_t descriptors, std::uint32_t names, std::uint32_t exports,
                                            std::uint32_t nameBytes) {
  BuiltImage image;
  Section s(image.sectionRva);
  // A single ret shared by all exports, placed ahead of the directory so that none of them reads
  // as a forwarder.
  const std::uint32_t code = s.put("\xC3", 1);
  Directory exportDir, importDir;
  if (exports) {
    s.align(8);
    // The counts are widened before multiplying, so that in a 64-bit build the product does not
    // wrap at 32 bits.
    const std::uint32_t dir = s.reserve(40), functions = s.reserve(4 * std::size_t{exports}),
                        nameTable = s.reserve(4 * std::size_t{exports}), ordinals = s.reserve(2 * std::size_t{exports});
    const std::uint32_t name = s.putString(std::string(nameBytes, 'n'));
    for (std::uint32_t i = 0; i < exports; ++i) {
      s.set32(functions + 4 * i, code);
      s.set32(nameTable + 4 * i, name);
      // Indices are 16 bits wide, so 65536 exports (0 to 65535) are the most that stay distinct.
      s.set16(ordinals + 2 * i, static_cast<std::uint16_t>(i));
    }
    exportDir = putExportDirectory(s, dir, exports, functions, nameTable, ordinals);
  }
  if (descriptors) {
    s.align(2);
    const std::uint32_t hintName = s.reserve(2);
    s.putString("function");
    const std::uint32_t dll = s.putString("shared.dll");
    s.align(8);
    const std::uint32_t table = s.reserve(8 * (std::size_t{names} + 1));
    for (std::uint32_t i = 0; i < names; ++i) s.setThunk(table + 8 * i, hintName, true);
    const std::uint32_t first = s.reserve(20 * (std::size_t{descriptors} + 1));
    for (std::uint32_t i = 0; i < descriptors; ++i) {
      // Every descriptor gets the same table as both name and address table, so the described
      // imports come to descriptors * names while the file holds the names once.
      s.set32(first + 20 * i, table);
      s.set32(first + 20 * i + 12, dll);
      s.set32(first + 20 * i + 16, table);
    }
    importDir = {first, 20 * (descriptors + 1)};
  }
  finishImage(image, s, true, 14, 0x180000000ull, exportDir, importDir, {});
  return image.bytes;
}

}  // namespace mxpal::test

// Small PE images made in memory, with chosen exports, imports and delay imports, so that
// reader tests can place, break and truncate each table on purpose.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mxpal::test {

struct ImageLayout {
  bool is64 = true;
  std::uint8_t linkerMajor = 14;
  struct Function {
    std::string name;
    std::vector<std::uint8_t> code;  // placed outside the export directory
    std::string forwarder;           // "module.function": a forwarder instead of code
  };
  std::vector<Function> exports;
  struct Dll {
    std::string name;
    std::vector<std::string> functions;
  };
  std::vector<Dll> imports;
  std::vector<Dll> delayImports;
  bool oldDelayForm = false;  // delay descriptors holding virtual addresses (PE32 only)
};

struct BuiltImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t optionalHeaderOffset = 0;
  std::uint32_t sectionTableOffset = 0;
  std::uint32_t exportDirectoryRva = 0;
  std::uint32_t exportDirectoryOffset = 0;  // file offset
  std::map<std::string, std::uint32_t> codeRva;  // per exported function with code
  std::uint32_t sectionRva = 0x1000;
  std::uint32_t sectionOffset = 0x400;

  std::uint32_t offsetOf(std::uint32_t rva) const { return rva - sectionRva + sectionOffset; }
  void put32(std::size_t offset, std::uint32_t value);
  std::uint32_t get32(std::size_t offset) const;
  // Offset of data directory entry i in the optional header.
  std::uint32_t dataDirectoryOffset(int i) const;
};

BuiltImage buildImage(const ImageLayout& layout);

// A PE32+ image whose tables point at far more than its size: `descriptors` import descriptors
// of "shared.dll" all naming one table of `names` entries (each naming one function), and
// `exports` exports all named by one name of `nameBytes` bytes.
std::vector<std::uint8_t> sharedTablesImage(std::uint32_t descriptors, std::uint32_t names, std::uint32_t exports,
                                            std::uint32_t nameBytes);

// The bytes of a version function: `pad` NOPs, the marker with `version`, then mov/ret.
std::vector<std::uint8_t> markerCode(std::size_t pad = 0, std::uint32_t version = 0x00180000);

}  // namespace mxpal::test

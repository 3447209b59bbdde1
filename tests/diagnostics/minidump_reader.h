// Just enough of a minidump for tests: the stream directory, the exception stream and the
// thread list. Bounds-checked; an unreadable file gives empty answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace mxpal::test {

// Reads the whole file into memory and the stream directory once, in the constructor; the other
// methods look up a stream by type and decode it on each call. Every location in the file is an
// offset from its start, and each access goes through the checked read.
class Minidump {
public:
  struct Stream {
    std::uint32_t type, size, rva;
  };
  struct Exception {
    std::uint32_t threadId, code;
    std::uint64_t address;
  };
  struct Thread {
    std::uint32_t id;
    std::uint64_t stackStart;
    std::uint32_t stackSize;
  };

  explicit Minidump(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::uint32_t signature = 0, count = 0, directory = 0;
    // The signature is the letters MDMP read as a little-endian number. The header holds the
    // stream count at 8 and the directory's offset at 12.
    if (!read(0, signature) || signature != 0x504D444D || !read(8, count) || !read(12, directory)) return;
    // Entries take 12 bytes, so entry 2 starts at directory + 24. The cap bounds the work when the
    // count is damaged, and an entry out of reach leaves valid_ false.
    for (std::uint32_t i = 0; i < count && i < 256; ++i) {
      Stream s{};
      if (!read(directory + 12 * i, s.type) || !read(directory + 12 * i + 4, s.size) ||
          !read(directory + 12 * i + 8, s.rva))
        return;
      streams_.push_back(s);
    }
    valid_ = true;
  }

  bool valid() const { return valid_; }
  const std::vector<Stream>& streams() const { return streams_; }

  std::optional<Exception> exception() const {
    // Type 6 is the exception stream. Its address field ends at 24 + 8 = 32, hence the least size.
    const Stream* s = find(6);
    Exception e{};
    // MINIDUMP_EXCEPTION_STREAM: thread id, alignment, then MINIDUMP_EXCEPTION (code, flags,
    // record, address, ...).
    if (!s || s->size < 32 || !read(s->rva, e.threadId) || !read(s->rva + 8, e.code) ||
        !read(s->rva + 24, e.address))
      return std::nullopt;
    return e;
  }

  std::vector<Thread> threads() const {
    std::vector<Thread> out;
    // Type 3 is the thread list: a 4-byte count, then the entries.
    const Stream* s = find(3);
    std::uint32_t count = 0;
    if (!s || !read(s->rva, count)) return out;
    // MINIDUMP_THREAD: 48 bytes; the stack's descriptor at 24.
    for (std::uint32_t i = 0; i < count && i < 4096; ++i) {
      // Thread 2 starts at rva + 4 + 96. An entry that cannot be read ends the list, and those
      // before it are kept.
      const std::uint32_t at = s->rva + 4 + 48 * i;
      Thread t{};
      if (!read(at, t.id) || !read(at + 24, t.stackStart) || !read(at + 32, t.stackSize)) break;
      out.push_back(t);
    }
    return out;
  }

private:
  template <typename T>
  bool read(std::uint64_t offset, T& out) const {
    // The offset is compared first so the subtraction cannot wrap. Copying also allows fields that
    // are not aligned.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, bytes_.data() + offset, sizeof(T));
    return true;
  }
  // The pointer leads into streams_, which does not change after construction.
  const Stream* find(std::uint32_t type) const {
    for (const Stream& s : streams_)
      if (s.type == type) return &s;
    return nullptr;
  }
  std::vector<char> bytes_;
  std::vector<Stream> streams_;
  bool valid_ = false;
};

}  // namespace mxpal::test

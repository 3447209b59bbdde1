// File-system wrappers against the Win32 calls they wrap, file reads through FileIO::File
// against ReadFile, and SHA-1 throughput.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pal/fileio.h"
#include "pal/filesystem.h"
#include "pal/hash.h"

namespace fs = Tessmark::Meridox::PAL::FileSystem;
using Tessmark::Meridox::PAL::FileIO::File;
namespace FileIO = Tessmark::Meridox::PAL::FileIO;

namespace {

// Times path queries on a 4 KiB file, sequential reads of a 64 MiB file and hashing of an
// in-memory string. Both files come from a function-local static: the first case that calls
// files() creates them, and its destructor deletes them at exit. The query and read cases come in
// pairs over the same file, one through the library and one through Win32, so their times can be
// compared. Hashing has no twin and reports throughput alone.
constexpr DWORD kChunk = 1 << 20;
constexpr DWORD kBigFile = 64u << 20;

// A small file and a 64 MiB file in the temporary folder, made once.
struct Files {
  std::wstring small, big;
  fs::path smallPath;  // made once, as a host holding a path would
  Files() {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, which is the count this constructor
    // needs, and the folder it writes ends in a backslash, so the file names are appended
    // directly.
    const std::wstring base(temp, GetTempPathW(MAX_PATH + 1, temp));
    small = base + L"mxpal-bench-small.txt";
    big = base + L"mxpal-bench-64m.bin";
    smallPath = small;
    write(small, 4096);
    write(big, kBigFile);
  }
  ~Files() {
    DeleteFileW(small.c_str());
    DeleteFileW(big.c_str());
  }
  static void write(const std::wstring& name, DWORD size) {
    // CREATE_ALWAYS truncates a file left by an earlier run, so the size depends only on what is
    // written below.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<char> chunk(kChunk, 'x');
    for (DWORD done = 0; done < size;) {
      // The last piece may be shorter than a chunk: 4096 bytes take one write of 4096, while 64
      // MiB takes 64 writes of 1 MiB.
      const DWORD n = std::min<DWORD>(kChunk, size - done);
      DWORD written = 0;
      WriteFile(h, chunk.data(), n, &written, nullptr);
      done += n;
    }
    CloseHandle(h);
  }
};

// Every case calls this before its timed loop: the first repetition of a case sets the iteration
// count of the later ones, so it must not pay for making the files.
Files& files() {
  // Built on the first call and shared by all later ones, so a run filtered to the hash cases
  // creates no files.
  static Files f;
  return f;
}

void Exists_Library(benchmark::State& state) {
  files();
  std::error_code ec;
  for (auto _ : state) benchmark::DoNotOptimize(fs::exists(files().smallPath, ec));
}
void Exists_Win32(benchmark::State& state) {
  files();
  // A missing path gives INVALID_FILE_ATTRIBUTES, so this tests existence without opening a
  // handle.
  for (auto _ : state) benchmark::DoNotOptimize(GetFileAttributesW(files().small.c_str()) != INVALID_FILE_ATTRIBUTES);
}

void FileSize_Library(benchmark::State& state) {
  files();
  std::error_code ec;
  for (auto _ : state) benchmark::DoNotOptimize(fs::file_size(files().smallPath, ec));
}
void FileSize_Win32(benchmark::State& state) {
  files();
  WIN32_FILE_ATTRIBUTE_DATA data;
  for (auto _ : state) {
    GetFileAttributesExW(files().small.c_str(), GetFileExInfoStandard, &data);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. For the small file the halves are 0 and 4096.
    benchmark::DoNotOptimize((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
}

void LastWriteTime_Library(benchmark::State& state) {
  files();
  std::error_code ec;
  for (auto _ : state) benchmark::DoNotOptimize(fs::last_write_time(files().smallPath, ec));
}
void LastWriteTime_Win32(benchmark::State& state) {
  files();
  // The same open-with-backup-semantics, read, close that the library does.
  for (auto _ : state) {
    // An access mask of 0 asks for neither reading nor writing, which is enough to query metadata.
    HANDLE h = CreateFileW(files().small.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME written;
    GetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    benchmark::DoNotOptimize(written);
  }
}

void ReadSequential_FileIO(benchmark::State& state) {
  files();
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    // Opened inside the timed loop, as in the Win32 twin, so each iteration starts at the
    // beginning of the file and includes the cost of opening.
    File f = File::openFile(files().big.c_str(), FileIO::kCharWide, FileIO::kOpenRead, FileIO::kShareRead,
                            FileIO::kCreateOpenExisting);
    unsigned int got = 0;
    while (f.readFromFile(buffer.data(), kChunk, &got) && got) benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFile);
}
void ReadSequential_Win32(benchmark::State& state) {
  files();
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    HANDLE h = CreateFileW(files().big.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // At the end of the file ReadFile succeeds with a count of 0, so both the result and the count
    // are tested. The 64 MiB file takes 64 full reads and a 65th that ends the loop.
    DWORD got = 0;
    while (ReadFile(h, buffer.data(), kChunk, &got, nullptr) && got) benchmark::DoNotOptimize(buffer[0]);
    CloseHandle(h);
  }
  // The product is 64-bit: 100 iterations make 6,710,886,400 bytes, which would not fit in 32
  // bits.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFile);
}

void Sha1(benchmark::State& state) {
  // Built before the loop, so only hashing is timed. At 64 bytes SHA-1 padding needs a second
  // block, so the short case shows a lower rate per byte than the 1 MiB one.
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(Tessmark::Meridox::PAL::HashUtils::sha1FromStringView(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// Wall-clock time is used so that waiting on the file system counts, which CPU time would leave
// out.
BENCHMARK(Exists_Library)->Name("exists/lib")->UseRealTime();
BENCHMARK(Exists_Win32)->Name("exists/win32")->UseRealTime();
BENCHMARK(FileSize_Library)->Name("file_size/lib")->UseRealTime();
BENCHMARK(FileSize_Win32)->Name("file_size/win32")->UseRealTime();
BENCHMARK(LastWriteTime_Library)->Name("last_write_time/lib")->UseRealTime();
BENCHMARK(LastWriteTime_Win32)->Name("last_write_time/win32")->UseRealTime();
BENCHMARK(ReadSequential_FileIO)->Name("File::readFromFile(64 MiB)/lib")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadSequential_Win32)->Name("File::readFromFile(64 MiB)/win32")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Sha1)->Arg(64)->Arg(1 << 20)->UseRealTime();

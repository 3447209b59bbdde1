// Writes that must not tear: a child writes property-tree documents in a loop and is killed at
// random points; after each kill the file holds the complete old or the complete new document
// and at most one temporary file is left (the one a later write takes away). Then the same on
// a full volume and with a read-only target: the write fails and the old document stays.
#include "soak.h"

#include <cstdio>

#include "pal/propertytree.h"

namespace soak {
namespace {

namespace pt = Tessmark::Meridox::PAL::PropertyTree;

struct Counters {
  volatile LONG64 committed;  // the last generation the writer saw written
  volatile LONG64 failures;   // writes that reported failure
  volatile LONG64 attempts;   // writes begun by the current writer
};

// Documents of different sizes, so that kills land in every part of a write.
std::size_t payloadLength(std::uint64_t generation, bool small) {
  return small ? 16 + generation % 64 : 512 + (generation * 2654435761u) % 150000;
}

std::wstring payload(std::uint64_t generation, std::size_t length) {
  std::wstring text(length, L'a');
  std::uint64_t state = generation * 6364136223846793005u + 1442695040888963407u;
  for (wchar_t& c : text) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<wchar_t>(L'a' + (state >> 59) % 26);
  }
  return text;
}

pt::wptree document(std::uint64_t generation, bool small) {
  pt::wptree tree;
  tree.put(L"generation", generation);
  tree.put(L"small", small ? 1 : 0);
  tree.put(L"payload", payload(generation, payloadLength(generation, small)));
  return tree;
}

// The generation of a complete document, -1 for anything else.
long long readGeneration(const std::wstring& file) {
  pt::wptree tree;
  if (!pt::fromJsonFileWithUtf8Encoding(file, tree)) return -1;
  try {
    const auto generation = tree.get<std::uint64_t>(L"generation");
    const bool small = tree.get<int>(L"small") != 0;
    if (tree.get<std::wstring>(L"payload") != payload(generation, payloadLength(generation, small))) return -1;
    return static_cast<long long>(generation);
  } catch (const std::exception&) {
    return -1;
  }
}

// Files beside the document: what killed writes left behind.
std::size_t leftovers(const std::wstring& folder, const std::wstring& documentName) {
  std::size_t n = 0;
  for (const std::wstring& name : filesIn(folder))
    if (name != documentName && name.rfind(L"filler", 0) != 0) ++n;
  return n;
}

// Fills the volume of folder with filler files until writing fails; true when it is full.
bool fillVolume(const std::wstring& folder) {
  std::vector<char> chunk(64 * 1024, 'f');
  for (int index = 0; index < 4096; ++index) {
    HANDLE file = CreateFileW((folder + L"\\filler" + std::to_wstring(index)).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_DISK_FULL;
    DWORD written = 0;
    bool full = false;
    for (int i = 0; i < 256 && !full; ++i) {
      if (!WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) ||
          written < chunk.size())
        full = true;
    }
    // The last bytes that fit: smaller pieces.
    for (DWORD size = 4096; full && size > 0; size /= 2)
      while (WriteFile(file, chunk.data(), size, &written, nullptr) && written == size) {
      }
    CloseHandle(file);
    if (full) return true;
  }
  return false;
}

struct Phase {
  const char* name;
  std::wstring folder;
  bool writesSucceed;  // false: every write must fail and leave generation `fixed`
};

// Kills writers on the folder's document until the phase's time is over.
void killLoop(Run& run, const Phase& phase, ULONGLONG until, std::uint64_t& step, std::mt19937_64& random,
              std::uint64_t& kills) {
  const std::wstring name = L"doc.json", file = phase.folder + L"\\" + name;
  const std::wstring blockName = L"tearing-" + std::to_wstring(GetCurrentProcessId()) + L"-" + widen(phase.name);
  SharedBlock block(blockName, sizeof(Counters));
  if (!run.check(block.good(), step, "shared counters could not be made")) return;
  Counters* counters = block.as<Counters>();
  long long current = readGeneration(file);
  if (!run.check(current >= 0, step, std::string(phase.name) + ": no complete document to start from")) return;
  const long long fixed = current, first = current;
  std::uint64_t phaseKills = 0;
  counters->committed = current;
  std::size_t left = leftovers(phase.folder, name);
  while (run.elapsedMs() < until) {
    ++step;
    const LONG64 startFailures = counters->failures;
    counters->attempts = 0;
    const std::wstring arguments = L"tearing-writer \"" + file + L"\" " + blockName + L" " +
                                   std::to_wstring(current + 1) + L" " + (phase.writesSucceed ? L"large" : L"small");
    HANDLE child = startChild(arguments);
    if (!run.check(child != nullptr, step, "writer could not be started")) return;
    ++run.processes;
    Sleep(static_cast<DWORD>(between(random, 10, 400)));
    TerminateProcess(child, 9);
    WaitForSingleObject(child, 10000);
    CloseHandle(child);
    ++kills;
    ++phaseKills;
    ++run.faults;
    const long long committed = counters->committed;
    const long long found = readGeneration(file);
    run.operations += static_cast<std::uint64_t>(committed - current) + (counters->failures - startFailures);
    if (phase.writesSucceed) {
      run.check(found == committed || found == committed + 1, step,
                std::string(phase.name) + ": after a kill the file holds " +
                    (found < 0 ? std::string("no complete document") : "generation " + std::to_string(found)) +
                    ", the writer had written " + std::to_string(committed));
      if (found < 0) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
        run.note("  the torn file has " + std::to_string(data.nFileSizeLow) + " bytes");
        CopyFileW(file.c_str(), (phase.folder + L"-torn-" + std::to_wstring(step)).c_str(), FALSE);
      }
      if (found >= 0) current = found;
    } else {
      run.check(found == fixed && committed == fixed, step,
                std::string(phase.name) + ": a failing write changed the document (generation " +
                    std::to_string(found) + ", writer saw " + std::to_string(committed) + ")");
    }
    // Each write first removes what earlier, killed writers left; so once the killed writer had
    // finished a write, only its own temporary file may be left.
    const std::size_t allowed = counters->attempts >= 2 ? 1 : left + 1;
    left = leftovers(phase.folder, name);
    if (!run.check(left <= allowed, step,
                   std::string(phase.name) + ": " + std::to_string(left) + " temporary files left beside the document") &&
        run.violations() == 1)
      for (const std::wstring& entry : filesIn(phase.folder)) {
        // What each leftover's process is doing, for the report.
        const unsigned pid = std::wcstoul(entry.c_str() + 1, nullptr, 16);
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        const DWORD error = GetLastError();
        if (h) CloseHandle(h);
        HANDLE del = CreateFileW((phase.folder + L"\\" + entry).c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const DWORD delError = GetLastError();
        if (del != INVALID_HANDLE_VALUE) CloseHandle(del);
        run.note("  beside it: " + narrow(entry) + (h ? " (its process runs)" : " error " + std::to_string(error)) +
                 " open for delete: " + std::to_string(del != INVALID_HANDLE_VALUE) + " " + std::to_string(delError) +
                 " attempts " + std::to_string(counters->attempts));
      }
  }
  // Writers that are killed must still get documents written in between.
  if (phase.writesSucceed && phaseKills >= 10)
    run.check(current > first, step, std::string(phase.name) + ": no write completed in " + std::to_string(phaseKills) + " runs");
}

}  // namespace

// tearing-writer <file> <counters> <first generation> large|small: writes until killed.
int tearingWriter(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 4) return 2;
  SharedBlock block(arguments[1], sizeof(Counters));
  if (!block.good()) return 3;
  Counters* counters = block.as<Counters>();
  const bool small = arguments[3] == L"small";
  for (std::uint64_t generation = std::wcstoull(arguments[2].c_str(), nullptr, 10);;) {
    InterlockedIncrement64(&counters->attempts);
    if (pt::toJsonFileWithUtf8Encoding(arguments[0], document(generation, small))) {
      InterlockedExchange64(&counters->committed, static_cast<LONG64>(generation));
      ++generation;
    } else {
      InterlockedIncrement64(&counters->failures);
      Sleep(1);
    }
  }
}

void tearingScenario(Run& run) {
  auto random = generator(run.seed(), 0);
  std::uint64_t step = 0, kills = 0;
  const std::wstring name = L"doc.json";

  // Kills during ordinary writes: most of the time.
  const std::wstring folder = freshFolder(L"tearing");
  run.check(pt::toJsonFileWithUtf8Encoding(folder + L"\\" + name, document(0, false)), step,
            "the first document could not be written");
  const bool full = !options().fullVolume.empty();
  const ULONGLONG ordinaryEnd = run.durationMs() * (full ? 6 : 8) / 10;
  killLoop(run, {"ordinary", folder, true}, ordinaryEnd, step, random, kills);
  const std::uint64_t ordinaryKills = kills;

  // A read-only target: every write fails, the old document stays.
  const std::wstring file = folder + L"\\" + name;
  const long long before = readGeneration(file);
  const std::size_t leftBefore = leftovers(folder, name);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  ++step;
  ++run.operations;
  ++run.faults;
  run.check(!pt::toJsonFileWithUtf8Encoding(file, document(before + 1, false)), step,
            "a write over a read-only document reported success");
  run.check(readGeneration(file) == before, step, "a write over a read-only document changed it");
  if (!run.check(leftovers(folder, name) <= leftBefore, step, "a refused write left a temporary file"))
    for (const std::wstring& entry : filesIn(folder))
      run.note("  beside it: " + narrow(entry) + ", attributes " +
               std::to_string(GetFileAttributesW((folder + L"\\" + entry).c_str())));
  killLoop(run, {"read-only", folder, false}, run.durationMs() * (full ? 8 : 10) / 10, step, random, kills);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  removeTree(folder);

  // A full volume: every write fails, the old document stays, and writing works again once
  // there is room.
  if (full) {
    const std::wstring small = options().fullVolume + L"\\mxpal-soak-tearing-" + std::to_wstring(GetCurrentProcessId());
    removeTree(small);
    CreateDirectoryW(small.c_str(), nullptr);
    const std::wstring smallFile = small + L"\\" + name;
    ++step;
    if (run.check(pt::toJsonFileWithUtf8Encoding(smallFile, document(0, true)), step,
                  "the first document on the small volume could not be written") &&
        run.check(fillVolume(small), step, "the small volume could not be filled")) {
      ++run.operations;
      ++run.faults;
      run.check(!pt::toJsonFileWithUtf8Encoding(smallFile, document(1, false)), step,
                "a write to a full volume reported success");
      run.check(readGeneration(smallFile) == 0, step, "a write to a full volume changed the document");
      run.check(leftovers(small, name) == 0, step, "a write to a full volume left a temporary file");
      killLoop(run, {"disk-full", small, false}, run.durationMs(), step, random, kills);
      for (const std::wstring& entry : filesIn(small))
        if (entry.rfind(L"filler", 0) == 0) DeleteFileW((small + L"\\" + entry).c_str());
      ++step;
      ++run.operations;
      run.check(pt::toJsonFileWithUtf8Encoding(smallFile, document(5, true)) && readGeneration(smallFile) == 5, step,
                "writing did not work again once the volume had room");
    }
    removeTree(small);
  } else {
    run.note("no small volume given (--full-volume): the disk-full phase was skipped");
  }
  run.note(std::to_string(kills) + " writers killed (" + std::to_string(ordinaryKills) + " during ordinary writes)");
}

}  // namespace soak

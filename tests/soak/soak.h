// The soak program: each scenario drives the library hard from many threads or processes,
// injects faults, checks its invariants all the time and ends with one line of figures.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace soak {

// The figures of one scenario run and the record of broken invariants.
class Run {
public:
  Run(std::string scenario, double seconds, std::uint64_t seed);

  const std::string& scenario() const { return scenario_; }
  std::uint64_t seed() const { return seed_; }
  // Milliseconds the run is meant to last.
  ULONGLONG durationMs() const { return durationMs_; }
  ULONGLONG elapsedMs() const { return GetTickCount64() - startedAt_; }
  bool timeUp() const { return elapsedMs() >= durationMs_; }

  // Records a broken invariant; the first ones are printed with the seed and the step.
  void violation(std::uint64_t step, const std::string& what);
  // Records a violation unless ok; returns ok.
  bool check(bool ok, std::uint64_t step, const std::string& what) {
    if (!ok) violation(step, what);
    return ok;
  }
  // A line of information, prefixed with the scenario's name.
  void note(const std::string& text) const;
  std::uint64_t violations() const { return violations_.load(); }

  std::atomic<std::uint64_t> operations{0};
  std::atomic<std::uint64_t> faults{0};
  std::atomic<int> threads{1};    // threads that drove the library at once, the main one included
  std::atomic<int> processes{1};  // processes started in all, this one included

private:
  std::string scenario_;
  std::uint64_t seed_;
  ULONGLONG durationMs_;
  ULONGLONG startedAt_;
  std::atomic<std::uint64_t> violations_{0};
};

// This process's resident memory (working set) in KiB.
std::size_t residentKiB();

// A generator for one thread or process of a run: the seed and a stream number.
std::mt19937_64 generator(std::uint64_t seed, std::uint64_t stream);
// A number in [low, high].
std::uint64_t between(std::mt19937_64& random, std::uint64_t low, std::uint64_t high);

// Starts this program again as "<exe> --child <arguments>"; null on failure. The child's
// standard handles are this process's.
HANDLE startChild(const std::wstring& arguments, DWORD* processId = nullptr,
                  const wchar_t* folder = nullptr, const wchar_t* environment = nullptr);
// The exit code of a process after waiting at most milliseconds; STILL_ACTIVE on time-out.
DWORD waitForExit(HANDLE process, DWORD milliseconds);

// The build tree's folder that holds bin\ and fixtures\ (the parent of this program's folder).
std::wstring buildFolder();
// A fresh folder under the temporary folder, named after tag and this process.
std::wstring freshFolder(const std::wstring& tag);
// Deletes a folder and everything in it (best effort, read-only files included).
void removeTree(const std::wstring& folder);
// Names of the files directly in folder.
std::vector<std::wstring> filesIn(const std::wstring& folder);

std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

// A block of shared memory named after this run, for counters that children update.
class SharedBlock {
public:
  // Creates (or opens) the block "Local\mxpal-soak-<name>" of size bytes, zeroed when new.
  SharedBlock(const std::wstring& name, std::size_t size);
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  bool good() const { return view_ != nullptr; }
  template <class T> T* as() const { return static_cast<T*>(view_); }

private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

// Scenarios (one file each) and the child roles they start.
void dispatcherScenario(Run& run);
void ipcScenario(Run& run);
void tearingScenario(Run& run);
void registryScenario(Run& run);
void translationScenario(Run& run);
void fontsScenario(Run& run);
void memoryScenario(Run& run);

int ipcPeer(const std::vector<std::wstring>& arguments);
int tearingWriter(const std::vector<std::wstring>& arguments);
int registryChild(const std::vector<std::wstring>& arguments);
int translationWriter(const std::vector<std::wstring>& arguments);

// Options given after the seconds: "--full-volume <folder>" names a folder on a small volume
// for the disk-full phase of the tearing scenario.
struct Options {
  std::wstring fullVolume;
};
const Options& options();

}  // namespace soak

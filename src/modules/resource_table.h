// The process's table of resource modules: tracked modules by bare file name with their use
// counts, the recently released modules kept loaded, and the added search folders. The system
// calls and the report of inconsistencies are injected, so that tests can count loads and
// frees and see reports without a message box.
//
// One lock guards the table: the last copy of a resource instance releases its module on
// whatever thread drops it. Reports and the unloading of modules happen after the lock is let
// go, so an assertion box's message loop or a module's detach code can use the table again.
// The lock is a critical section: should a thread ended by the process's exit have held it, a
// release from a static destructor makes the system end the process rather than wait for ever.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modules/resource_rules.h"

namespace Tessmark::Meridox::PAL::Resources::detail {

struct TableCalls {
  // LoadLibraryExW as data and image resource; null on failure.
  std::function<HINSTANCE(const std::wstring& path)> load;
  // FreeLibrary.
  std::function<bool(HINSTANCE module)> free;
  // GetModuleFileNameW of a loaded module; empty on failure.
  std::function<std::wstring(HINSTANCE module)> moduleFileName;
  // K32GetMappedFileNameW of the address in this process; "???" on failure.
  std::function<std::wstring(HINSTANCE module)> mappedFileName;
  // An inconsistency, for the assertion dialog and log (flags as Diagnostics::assertMessage).
  std::function<void(const std::wstring& text, unsigned flags)> report;
  // Where modules are searched (read at each search).
  std::function<std::wstring()> moduleFolder;
  std::function<std::vector<std::wstring>()> verticalFolders;
  std::function<std::wstring()> languageFolder;
};

struct Record {
  std::wstring path;      // empty until a load succeeds, and after one fails
  std::wstring fileName;  // as first requested
  HINSTANCE module = nullptr;
  std::int32_t references = 0;
};

class ResourceTable {
public:
  static constexpr size_t kReleasedKept = 32;

  explicit ResourceTable(TableCalls calls);
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  HINSTANCE loadDll(const wchar_t* name, int flags, std::int64_t baseModule);
  bool freeDll(HINSTANCE module, int flags);
  int addPath(const wchar_t* folders);
  bool fileNameFromHandle(HINSTANCE module, const wchar_t*& path) const;

  // The records with whether each is kept among the recently released, in key order.
  std::vector<std::pair<Record, bool>> snapshot() const;
  std::vector<std::wstring> addedFolders() const;

  // Unlocked views for single-threaded tests.
  const std::map<std::wstring, Record, FileNameLess>& records() const { return records_; }
  bool isReleased(const Record& record) const;

private:
  // What freeDll leaves to do once the lock is let go.
  struct Release {
    bool result = false;
    std::wstring report;         // empty: nothing to report
    HINSTANCE unload = nullptr;  // a module to free; its result is the answer
  };
  Release release(HINSTANCE module, int flags);
  HINSTANCE load(const CompletedName& name, NameClass nameClass, int flags, std::int64_t baseModule,
                 Record* record);
  Record* findByHandle(HINSTANCE module);

  TableCalls calls_;
  mutable CRITICAL_SECTION lock_;
  std::map<std::wstring, Record, FileNameLess> records_;
  std::deque<Record*> released_;  // oldest first; map nodes never move
  std::vector<std::wstring> added_;
  // Every path handed out by fileNameFromHandle, never removed: a record's path is rewritten
  // when its module is loaded again after it was let go, and a caller may still hold the old
  // text, on another thread too.
  mutable std::set<std::wstring> handedOut_;
};

// The resource named prefix + suffix: FindResourceW, LoadResource, LockResource, with each
// failure reported (flags 1) and null returned.
const char* loadNamedResource(const std::function<void(const std::wstring&, unsigned)>& report,
                              const wchar_t* prefix, const wchar_t* type, const wchar_t* suffix,
                              unsigned int& size, HMODULE module);

}  // namespace Tessmark::Meridox::PAL::Resources::detail

#include "modules/resource_table.h"

#include <algorithm>
#include <cwchar>

#include "pal/resources.h"

namespace Tessmark::Meridox::PAL::Resources::detail {
namespace {

std::wstring format(const wchar_t* pattern, HINSTANCE module, const std::wstring& path) {
  wchar_t text[1024];
  std::swprintf(text, 1024, pattern, static_cast<void*>(module), path.c_str());
  return text;
}

class Hold {
public:
  explicit Hold(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Hold() { LeaveCriticalSection(&section_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

private:
  CRITICAL_SECTION& section_;
};

}  // namespace

ResourceTable::ResourceTable(TableCalls calls) : calls_(std::move(calls)) { InitializeCriticalSection(&lock_); }

ResourceTable::~ResourceTable() { DeleteCriticalSection(&lock_); }

bool ResourceTable::isReleased(const Record& record) const {
  return std::find(released_.begin(), released_.end(), &record) != released_.end();
}

Record* ResourceTable::findByHandle(HINSTANCE module) {
  if (!module) return nullptr;
  for (auto& [key, record] : records_)
    if (record.module == module) return &record;
  return nullptr;
}

std::vector<std::pair<Record, bool>> ResourceTable::snapshot() const {
  Hold hold(lock_);
  std::vector<std::pair<Record, bool>> list;
  for (const auto& [key, record] : records_) list.emplace_back(record, isReleased(record));
  return list;
}

std::vector<std::wstring> ResourceTable::addedFolders() const {
  Hold hold(lock_);
  return added_;
}

HINSTANCE ResourceTable::loadDll(const wchar_t* name, int flags, std::int64_t baseModule) {
  if (!name || !*name) return nullptr;
  Hold hold(lock_);
  const NameClass nameClass = classify(name);
  if (nameClass == NameClass::Unsupported) return nullptr;
  const CompletedName completed = completeName(name);
  const bool lookUpOnly = (flags & MxUtResource::kLoadLookUpOnly) != 0;

  Record* record = nullptr;
  if (!(flags & MxUtResource::kLoadUntracked)) {
    const auto found = records_.find(completed.fileName);
    if (found != records_.end()) {
      record = &found->second;
      if (!record->path.empty()) {
        if (record->module && record->references > 0) {
          ++record->references;
          return record->module;
        }
        if (lookUpOnly) return nullptr;
        if (record->module) {
          // Revived from the recently released: no new load.
          released_.erase(std::find(released_.begin(), released_.end(), record));
          record->references = 1;
          return record->module;
        }
        return load(completed, nameClass, flags, baseModule, record);
      }
    } else if (!lookUpOnly) {
      record = &records_.emplace(completed.fileName, Record{{}, completed.fileName, nullptr, 0}).first->second;
    }
  }
  if (lookUpOnly) return nullptr;
  return load(completed, nameClass, flags, baseModule, record);
}

HINSTANCE ResourceTable::load(const CompletedName& name, NameClass nameClass, int flags,
                              std::int64_t baseModule, Record* record) {
  HINSTANCE module = nullptr;
  std::wstring loadedPath;
  const auto attempt = [&](const std::wstring& path) {
    if (path.empty()) return false;
    module = calls_.load(path);
    if (module) loadedPath = path;
    return module != nullptr;
  };

  if (nameClass == NameClass::Absolute) {
    attempt(name.name);
  } else if (flags & MxUtResource::kLoadBesideModule) {
    if (baseModule) {
      const std::wstring modulePath = calls_.moduleFileName(reinterpret_cast<HINSTANCE>(baseModule));
      attempt(pathBesideModule(modulePath, name.name, nameClass, calls_.languageFolder()));
    }
  } else {
    for (const std::wstring& path : candidatePaths(name.name, nameClass, calls_.moduleFolder(),
                                                   calls_.verticalFolders(), added_, calls_.languageFolder()))
      if (attempt(path)) break;
  }

  if (record) {
    record->path = loadedPath;
    record->module = module;
    record->references = module ? 1 : 0;
  }
  return module;
}

bool ResourceTable::freeDll(HINSTANCE module, int flags) {
  if (!module) return false;
  Release todo;
  {
    Hold hold(lock_);
    todo = release(module, flags);
  }
  if (!todo.report.empty()) calls_.report(todo.report, 3);
  return todo.unload ? calls_.free(todo.unload) : todo.result;
}

ResourceTable::Release ResourceTable::release(HINSTANCE module, int flags) {
  Release todo;
  Record* record = findByHandle(module);
  if (flags & MxUtResource::kFreeUntracked) {
    if (record)
      todo.report = format(L"freeDll(), UnTracked hInst %p (%ls) found in map!", module, record->path);
    else
      todo.unload = module;
    return todo;
  }
  if (!record) {
    todo.report = format(L"freeDll(), hInst %p (%ls) not found in map!", module, calls_.mappedFileName(module));
    todo.unload = module;
    return todo;
  }
  if (record->references < 1) return todo;
  todo.result = true;
  if (--record->references > 0) return todo;

  if (flags & MxUtResource::kFreeReleaseNow) {
    record->module = nullptr;
    todo.unload = module;
    return todo;
  }
  if (released_.size() >= kReleasedKept) {
    Record* oldest = released_.front();
    released_.pop_front();
    todo.unload = oldest->module;
    oldest->module = nullptr;
  }
  released_.push_back(record);
  return todo;
}

int ResourceTable::addPath(const wchar_t* folders) {
  if (!folders) return 0;
  Hold hold(lock_);
  const std::vector<std::wstring> appended =
      foldersToAdd(folders, calls_.moduleFolder(), calls_.verticalFolders(), added_);
  added_.insert(added_.end(), appended.begin(), appended.end());
  return static_cast<int>(appended.size());
}

bool ResourceTable::fileNameFromHandle(HINSTANCE module, const wchar_t*& path) const {
  path = nullptr;
  // A released record has a null handle: a null handle would match every one of them.
  if (!module) return false;
  Hold hold(lock_);
  for (const auto& [key, record] : records_)
    if (record.module == module) {
      path = handedOut_.insert(record.path).first->c_str();
      return true;
    }
  return false;
}

const char* loadNamedResource(const std::function<void(const std::wstring&, unsigned)>& report,
                              const wchar_t* prefix, const wchar_t* type, const wchar_t* suffix,
                              unsigned int& size, HMODULE module) {
  const std::wstring name = std::wstring(prefix ? prefix : L"") + (suffix ? suffix : L"");
  HRSRC found = FindResourceW(module, name.c_str(), type);
  if (!found) {
    report(L"Resource not found.", 1);
    return nullptr;
  }
  HGLOBAL loaded = ::LoadResource(module, found);
  if (!loaded) {
    report(L"Resource failed to load.", 1);
    return nullptr;
  }
  size = SizeofResource(module, found);
  const void* bytes = LockResource(loaded);
  if (!bytes) {
    report(L"Resource failed to lock.", 1);
    return nullptr;
  }
  return static_cast<const char*>(bytes);
}

}  // namespace Tessmark::Meridox::PAL::Resources::detail

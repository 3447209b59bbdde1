// The environment container and the small user and environment functions.
#include <windows.h>
#define SECURITY_WIN32
#include <secext.h>

#include <cstdlib>
#include <system_error>

#include "pal/filesystem.h"
#include "pal/settings.h"
#include "settings/environment_rules.h"
#include "settings/text_bounds.h"

namespace Tessmark::Meridox::PAL::Settings {

namespace {

// The process environment. Reads go to the operating system's block, writes through the C
// runtime, which updates its own copy and the operating system's together.
class Environment final : public ContainerImp {
public:
  Environment() {
    // A process started without TEMP would hand every temporary-file user an empty folder.
    if (getString(L"TEMP", std::wstring()).empty()) {
      // With an error_code the lookup does not throw, so when no folder is found TEMP simply stays
      // as it was.
      std::error_code ec;
      const FileSystem::path temp = FileSystem::temp_directory_path(ec);
      if (!ec) _wputenv_s(L"TEMP", temp.c_str());
    }
  }

  bool good() const override { return true; }
  // The size query counts the terminator, so a variable with empty text gives 1 and exists, while
  // 0 means there is none.
  bool exists(const wchar_t* name) const override {
    return name && GetEnvironmentVariableW(name, nullptr, 0) != 0;
  }
  std::wstring getString(const wchar_t* name, const std::wstring& defaultValue) override {
    if (!name) return defaultValue;
    return detail::readVariable([name](wchar_t* buffer, DWORD size) {
             return GetEnvironmentVariableW(name, buffer, size);
           }).value_or(defaultValue);
  }
  std::map<std::wstring, std::wstring> getAllStringValues(
      const std::map<std::wstring, std::wstring>&) override {
    return {};
  }
  // Environment variables hold only text: the binary and numeric reads give the default, and the
  // numeric setters below refuse.
  std::vector<unsigned char> getBinary(const wchar_t*,
                                       const std::vector<unsigned char>& defaultValue) override {
    return defaultValue;
  }
  double getDouble(const wchar_t*, const double& defaultValue) const override {
    return defaultValue;
  }
  unsigned int getUInt32(const wchar_t*, const unsigned int& defaultValue) const override {
    return defaultValue;
  }
  void enumerate(std::function<bool(const Container&)>) const override {}
  std::wstring name() override { return L"Environment"; }
  // _wputenv_s deletes a variable that is given an empty value, so setString with empty text
  // removes it too.
  bool removeValue(const wchar_t* name) override { return setString(name, L""); }
  bool setString(const wchar_t* name, const wchar_t* value) override {
    return name && value && _wputenv_s(name, value) == 0;
  }
  bool setUInt32(const wchar_t*, unsigned int) override { return false; }
  bool setDouble(const wchar_t*, double) override { return false; }
  bool remove() override { return false; }
};

}  // namespace

// Built at the first call, which is also when a missing TEMP is filled in. The language runs that
// once, even when threads race for it.
Container& envVars() {
  static Container environment(new Environment());
  return environment;
}

std::wstring expandEnvVars(const wchar_t* text) {
  if (!text) text = L"";
  std::wstring result(100, L'\0');
  DWORD length = ExpandEnvironmentStringsW(text, result.data(), 100);
  // The length counts the terminator. 100 just fits the first buffer; 150 means the text did not
  // fit, so it is expanded again into 150 units.
  if (length > 100) {
    result.assign(length, L'\0');
    length = ExpandEnvironmentStringsW(text, result.data(), length);
  }
  // 0 is a failure, and a length beyond the buffer means the result grew between the calls; both
  // give empty text.
  return detail::boundedText(result.data(), length <= result.size() ? length : 0);
}

// Gives the account name of the current thread's user, not a full name, and empty text on failure.
std::wstring getUserDisplayName() {
  wchar_t buffer[512];
  DWORD size = 512;
  if (!GetUserNameW(buffer, &size)) return std::wstring();
  return detail::boundedText(buffer, size);
}

// Asks for the user's full display name and falls back on the account name.
std::wstring getUserLoginName(bool& noSuchDomain) {
  noSuchDomain = false;
  wchar_t buffer[512];
  ULONG size = 512;
  if (GetUserNameExW(NameDisplay, buffer, &size)) return detail::boundedText(buffer, size);
  // The error is read before the fallback, whose own system call may overwrite it.
  noSuchDomain = GetLastError() == ERROR_NO_SUCH_DOMAIN;
  return getUserDisplayName();
}

}  // namespace Tessmark::Meridox::PAL::Settings

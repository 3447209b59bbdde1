// A host started by modules_test.cpp from a folder holding its own copy of MxPal.dll, with
// resource modules in language folders beside it. Arguments: folders to add (';'-separated,
// may be empty). Prints "path=" and "text=" of the module "strings" it finds.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "pal/locale.h"
#include "pal/resources.h"
#include "pal/settings.h"

namespace PAL = Tessmark::Meridox::PAL;

namespace {

void print(const char* name, const std::wstring& value) {
  char text[2048] = {};
  WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, text, sizeof text - 1, nullptr, nullptr);
  std::printf("%s=%s\n", name, text);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  PAL::Settings::Roots::initializeFromRoots(L"", L"", PAL::Locale::getLocaleFromLocaleString(L"de-DE"));
  if (argv && argc > 1) MxUtResource::addPath(argv[1]);
  const PAL::MxRxResourceInstanceImp strings(L"strings");
  const wchar_t* path = nullptr;
  print("path", MxUtResource::getFileNameFromHandle(strings.handle(), path) ? path : L"<none>");
  const wchar_t* text = nullptr;
  std::wstring ignored;
  const int length = strings.tryLoadString(101, text, ignored);
  print("text", length > 0 ? std::wstring(text, length) : L"<none>");
  return 0;
}

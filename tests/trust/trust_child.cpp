// A host started by trust_test.cpp from chosen folders: prints its default trusted folders,
// one "path=<folder>" line each, in order.
#include <windows.h>

#include <cstdio>
#include <string>

#include "pal/codetrust.h"

int main() {
  for (const std::wstring& folder : Tessmark::Meridox::PAL::CodeTrust::getDefaultTrustedPaths(nullptr)) {
    char text[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, text, sizeof text - 1, nullptr, nullptr);
    std::printf("path=%s\n", text);
  }
  return 0;
}

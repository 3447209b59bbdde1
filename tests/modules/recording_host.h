// A plug-in loader host whose answers the test chooses and which records every call and every
// numbered message as text ("7637 offset4.dll 21 TestHost").
#pragma once

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pal/plugins.h"

namespace mxpal::test {

class RecordingHost : public Tessmark::Meridox::PAL::IPluginLoaderHost {
public:
  // Answers.
  bool approve = true;
  std::wstring refusePath;  // approveLoad answers false for this path only
  bool acceptToolset = true;
  bool favoured = false;
  std::optional<int> statusToSet;  // written through checkBeforeLoad's pointer
  int decision = 1;
  int kind = 0;
  const wchar_t* identity = L"TestHostIdentity-0123456789";  // longer than the 20 copied
  bool echo = false;  // print each message on standard output as it comes

  // What the loader did.
  std::vector<std::wstring> messages;
  std::vector<std::string> calls;
  std::vector<std::wstring> approvePaths, toolsetPaths;
  int kindPassed = -1;
  const void* checkView = nullptr;
  void* checkAlreadyLoaded = nullptr;
  bool checkQmz = false;
  bool checkKind3 = false;
  std::wstring identityCopy;
  int refuseCode = 0, fatalCode = 0;

  void reportMessage(int id, ...) override {
    va_list args;
    va_start(args, id);
    std::wstring text = std::to_wstring(id);
    auto wide = [&] { text += L" " + std::wstring(va_arg(args, const wchar_t*)); };
    auto number = [&] { text += L" " + std::to_wstring(va_arg(args, unsigned)); };
    switch (id) {
      case 7634: number(); number(); break;
      case 7635: number(); wide(); break;
      case 7637: wide(); text += L" " + std::to_wstring(va_arg(args, int)); wide(); break;
      case 7638: {
        const char* symbol = va_arg(args, const char*);
        text += L" " + std::wstring(symbol, symbol + std::char_traits<char>::length(symbol));
        wide();
        break;
      }
      case 7642: wide(); wide(); wide(); break;
      case 7643: wide(); wide(); wide(); wide(); break;
      case 7644: wide(); wide(); break;
      default: wide(); break;
    }
    va_end(args);
    if (echo) {
      std::printf("message %ls\n", text.c_str());
      std::fflush(stdout);
    }
    messages.push_back(text);
  }
  bool approveLoad(const wchar_t* path) override {
    calls.push_back("approveLoad");
    approvePaths.push_back(path);
    return approve && refusePath != path;
  }
  bool acceptToolsetMismatch(const wchar_t* path) override {
    calls.push_back("acceptToolsetMismatch");
    toolsetPaths.push_back(path);
    return acceptToolset;
  }
  void notifyLoading() override { calls.push_back("notifyLoading"); }
  bool checkBeforeLoad(const void* view, const wchar_t*, void* alreadyLoaded, bool qmz, const wchar_t* copy,
                       bool kind3, bool, int* status, int refuse, int fatal) override {
    calls.push_back("checkBeforeLoad");
    checkView = view;
    checkAlreadyLoaded = alreadyLoaded;
    checkQmz = qmz;
    checkKind3 = kind3;
    identityCopy = copy;
    refuseCode = refuse;
    fatalCode = fatal;
    if (statusToSet) *status = *statusToSet;
    return favoured;
  }
  int decideLoad(const wchar_t*, int moduleKind, const void*, void*) override {
    calls.push_back("decideLoad");
    kindPassed = moduleKind;
    return decision;
  }
  int hostKind() override {
    calls.push_back("hostKind");
    return kind;
  }
  const wchar_t* hostIdentity() override { return identity; }
};

}  // namespace mxpal::test

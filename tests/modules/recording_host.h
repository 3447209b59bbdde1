// The kit's recording plug-in loader host, with a host identity longer than the 20 characters
// the loader copies into its messages.
#pragma once

#include "pal/testing.h"

namespace mxpal::test {

struct RecordingHost : Tessmark::Meridox::PAL::Testing::RecordingLoaderHost {
  RecordingHost() { identity = L"TestHostIdentity-0123456789"; }
  std::wstring refusePath;  // approveLoad answers false for this path only
  std::vector<std::wstring> approvePaths, toolsetPaths;  // the paths each question was asked for

  bool approveLoad(const wchar_t* path) override {
    approvePaths.push_back(path);
    return RecordingLoaderHost::approveLoad(path) && refusePath != path;
  }
  bool acceptToolsetMismatch(const wchar_t* path) override {
    toolsetPaths.push_back(path);
    return RecordingLoaderHost::acceptToolsetMismatch(path);
  }
};

}  // namespace mxpal::test

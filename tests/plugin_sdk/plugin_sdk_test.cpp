// Plug-ins made from the authoring header load through the public loader; the obvious C
// version function, which has no marker, does not.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "modules/recording_host.h"
#include "pal/plugin_sdk.h"
#include "pal/plugins.h"

namespace {

using Tessmark::Meridox::PAL::PluginLoader;
using Strings = std::vector<std::wstring>;

std::wstring fixture(const wchar_t* file) { return mxpal::test::fixtureFolder(L"plugin_sdk") + L"\\" + file; }

TEST(PluginSdk, EveryFormOfTheHeaderLoadsAndAnswersItsVersion) {
  struct Case {
    const wchar_t* file;
    int entryResult;
  } cases[] = {
      {L"sdk_c.dll", 1},     // the macro from C
      {L"sdk_cpp.dll", 2},   // the macro from C++, optimised
      {L"sdk_masm.dll", 3},  // the assembler file for MSVC
      {L"sdk_clang.dll", 5}, // the macro from C, compiled by Clang
  };
  for (const auto& c : cases) {
    const std::wstring path = fixture(c.file);
    mxpal::test::RecordingHost host;
    PluginLoader::setHost(&host);
    EXPECT_TRUE(PluginLoader::isBuiltWithCompatibleSDKVersion(path.c_str())) << c.file;
    PluginLoader loader;
    char outcome = 'x';
    void* module = loader.load(path.c_str(), true, &outcome);
    ASSERT_NE(module, nullptr) << c.file;
    EXPECT_EQ(outcome, 0) << c.file;
    EXPECT_EQ(host.messageTexts(), Strings{}) << c.file;
    // GNU ld writes linker version 2, so the host is asked about the toolset.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "acceptToolsetMismatch"), host.calls.end()) << c.file;

    auto version = reinterpret_cast<MxrxGetApiVersionFunction>(loader.getSymbol(module, "mxrxGetApiVersion"));
    ASSERT_NE(version, nullptr) << c.file;
    EXPECT_EQ(version(0), MXRX_API_VERSION) << c.file;
    auto entry = reinterpret_cast<MxrxEntryPointFunction>(
        loader.getSymbol(module, PluginLoader::entryPointSymbolName()));
    ASSERT_NE(entry, nullptr) << c.file;
    int context = 40;
    EXPECT_EQ(entry(&context), 40 + c.entryResult) << c.file;
    EXPECT_TRUE(loader.unload(module)) << c.file;
    PluginLoader::setHost(nullptr);
  }
}

TEST(PluginSdk, AVersionFunctionWithoutTheMarkerIsRefusedAs7637) {
  const std::wstring path = fixture(L"sdk_obvious.dll");
  mxpal::test::RecordingHost host;
  PluginLoader::setHost(&host);
  EXPECT_FALSE(PluginLoader::isBuiltWithCompatibleSDKVersion(path.c_str()));
  host.messages.clear();
  PluginLoader loader;
  char outcome = 'x';
  EXPECT_EQ(loader.load(path.c_str(), true, &outcome), nullptr);
  EXPECT_EQ(host.messageTexts(), Strings{L"7637 sdk_obvious.dll 21 TestHostIdentity-012"});
  PluginLoader::setHost(nullptr);
}

}  // namespace

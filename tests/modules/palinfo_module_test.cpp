// `palinfo module <file>`: what the reader sees and the verdict, without loading the module.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"
#include "modules/image_builder.h"

namespace {

std::wstring plugin(const std::wstring& file) { return mxpal::test::fixtureFolder(L"modules\\plugins") + L"\\" + file; }

TEST(PalinfoModule, ShowsTablesMarkerAndVerdict) {
  const auto delayed = mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"delayed.dll") + L"\"");
  ASSERT_EQ(delayed.exitCode, 0u) << delayed.output;
  for (const char* expected : {"machine: 0x8664 (x64), PE32+", "linker version: 2", "#2 \"mxrxGetApiVersion\" at ",
                               "delay imports: 1", "    \"mrdx.exe\": \"mrdxFunction\"",
                               "API version marker: present (0x00180000)",
                               "checks before loading: 0x2000000b (another API version or host executable) in a "
                               "generic host, 0 (passes) in the main product",
                               "compatible (not loaded): yes"})
    EXPECT_NE(delayed.output.find(expected), std::string::npos) << expected << "\n" << delayed.output;

  const auto offset4 = mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"offset4.dll") + L"\"");
  EXPECT_NE(offset4.output.find("API version marker: absent"), std::string::npos) << offset4.output;
  EXPECT_NE(offset4.output.find("compatible (not loaded): no"), std::string::npos) << offset4.output;

  const auto forwarded = mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"forwarder.dll") + L"\"");
  EXPECT_NE(forwarded.output.find("forwarded to \"good.mxrxGetApiVersion\""), std::string::npos) << forwarded.output;

  const auto text = mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"text.dll") + L"\"");
  EXPECT_NE(text.output.find("status: 2 (not a module)"), std::string::npos) << text.output;
}

// Names in a module are bytes: each is shown as the one character of that value.
TEST(PalinfoModule, NamesShowOneCharacterPerByte) {
  mxpal::test::ImageLayout layout;
  layout.exports = {{"caf\xE9", {0xC3}, ""}};
  layout.imports = {{"\xC4" "BC.dll", {"f\xFF"}}};
  const auto image = mxpal::test::buildImage(layout);
  wchar_t temp[MAX_PATH + 1];
  const std::wstring path = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"mxpal-palinfo-names.dll";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  const bool wrote = WriteFile(file, image.bytes.data(), static_cast<DWORD>(image.bytes.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(wrote && written == image.bytes.size());
  const auto shown = mxpal::test::runChild(L"palinfo.exe", L"module \"" + path + L"\"");
  DeleteFileW(path.c_str());
  ASSERT_EQ(shown.exitCode, 0u) << shown.output;
  // U+00E9, U+00C4 and U+00FF in the UTF-8 output.
  EXPECT_NE(shown.output.find("\"caf\xC3\xA9\" at "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("\"\xC3\x84" "BC.dll\": \"f\xC3\xBF\""), std::string::npos) << shown.output;
}

TEST(PalinfoModule, ExitCodes) {
  EXPECT_EQ(mxpal::test::runChild(L"palinfo.exe", L"module").exitCode, 2u);
  EXPECT_EQ(mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"absent.dll") + L"\"").exitCode, 1u);
  const auto section = mxpal::test::runChild(L"palinfo.exe", L"modules");
  EXPECT_EQ(section.exitCode, 0u);
  EXPECT_NE(section.output.find("entry point symbol: \"mxrxEntryPoint\""), std::string::npos) << section.output;
}

}  // namespace

// `palinfo module <file>`: what the reader sees and the verdict, without loading the module.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child_process.h"
#include "modules/image_builder.h"

namespace {

std::wstring plugin(const std::wstring& file) { return mxpal::test::fixtureFolder(L"modules\\plugins") + L"\\" + file; }

TEST(PalinfoModule, ShowsTablesMarkerAndVerdict) {
  const auto delayed = mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"delayed.dll") + L"\"");
  ASSERT_EQ(delayed.exitCode, 0u) << delayed.output;
  for (const char* expected : {"machine: 0x8664 (x64), PE32+", "linker version: 2", "#2 \"mxrxGetApiVersion\" at ",
                               "delay imports: 1", "    \"mrdx.exe\":\r\n      \"mrdxFunction\"\r\n",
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

// The bytes as a file in the temporary folder; empty when it cannot be written.
std::wstring writeTemporary(const wchar_t* name, const std::vector<std::uint8_t>& bytes) {
  wchar_t temp[MAX_PATH + 1];
  const std::wstring path = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  DWORD written = 0;
  const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return wrote && written == bytes.size() ? path : std::wstring();
}

// Names in a module are bytes: each is shown as the one character of that value.
TEST(PalinfoModule, NamesShowOneCharacterPerByte) {
  mxpal::test::ImageLayout layout;
  layout.exports = {{"caf\xE9", {0xC3}, ""}};
  layout.imports = {{"\xC4" "BC.dll", {"f\xFF"}}};
  const std::wstring path = writeTemporary(L"mxpal-palinfo-names.dll", mxpal::test::buildImage(layout).bytes);
  ASSERT_FALSE(path.empty());
  const auto shown = mxpal::test::runChild(L"palinfo.exe", L"module \"" + path + L"\"");
  DeleteFileW(path.c_str());
  ASSERT_EQ(shown.exitCode, 0u) << shown.output;
  // U+00E9, U+00C4 and U+00FF in the UTF-8 output.
  EXPECT_NE(shown.output.find("\"caf\xC3\xA9\" at "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("\"\xC3\x84" "BC.dll\":\r\n      \"f\xC3\xBF\""), std::string::npos) << shown.output;
}

// A table that many descriptors share is shown once, names past the budget are counted, and
// the JSON document holds each DLL with its names or ordinals.
TEST(PalinfoModule, ListingsAreBoundedAndStructured) {
  const std::wstring path = writeTemporary(L"mxpal-palinfo-shared.dll", mxpal::test::sharedTablesImage(64, 1000, 65000, 300));
  ASSERT_FALSE(path.empty());
  const auto shown = mxpal::test::runChild(L"palinfo.exe", L"module \"" + path + L"\"");
  ASSERT_EQ(shown.exitCode, 0u) << shown.output.substr(0, 2000);
  for (const char* expected : {"imports: 64", "then the functions listed for \"shared.dll\" from its entry 0 on",
                               "... 464 more not listed", "\" (cut)"})
    EXPECT_NE(shown.output.find(expected), std::string::npos) << expected;
  std::size_t listedFunctions = 0;
  for (std::size_t at = 0; (at = shown.output.find("      \"function\"", at)) != std::string::npos; ++at) ++listedFunctions;
  EXPECT_EQ(listedFunctions, 536u);
  EXPECT_LT(shown.output.size(), 65000u * 260) << "names are shown cut";

  const auto json = mxpal::test::runChild(L"palinfo.exe", L"--json module \"" + mxpal::test::fixtureFolder(L"modules\\plugins") +
                                                              L"\\delayed.dll\"");
  ASSERT_EQ(json.exitCode, 0u) << json.output;
  for (const char* expected : {"\"dll\" : \"mrdx.exe\"", "\"delayed\" : true", "\"name\" : \"mxrxGetApiVersion\"",
                               "\"names not listed\" : 0"})
    EXPECT_NE(json.output.find(expected), std::string::npos) << expected << "\n" << json.output;
  EXPECT_NE(json.output.find("\"functions\" : \r\n        [\r\n          \"mrdxFunction\""), std::string::npos) << json.output;
  DeleteFileW(path.c_str());
}

TEST(PalinfoModule, ExitCodes) {
  EXPECT_EQ(mxpal::test::runChild(L"palinfo.exe", L"module").exitCode, 2u);
  EXPECT_EQ(mxpal::test::runChild(L"palinfo.exe", L"module \"" + plugin(L"absent.dll") + L"\"").exitCode, 1u);
  const auto section = mxpal::test::runChild(L"palinfo.exe", L"modules");
  EXPECT_EQ(section.exitCode, 0u);
  EXPECT_NE(section.output.find("entry point symbol: \"mxrxEntryPoint\""), std::string::npos) << section.output;
}

}  // namespace

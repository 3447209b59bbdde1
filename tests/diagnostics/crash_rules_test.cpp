// The pure rules of crash reports: the fixed-buffer JSON writer, names, the default folder and
// the facts read from module images and files.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "diagnostics/crash_rules.h"
#include "pal/version.h"

namespace Rules = Tessmark::Meridox::PAL::CrashReport::Rules;

namespace {

// A parse failure is recorded without ending the test, and both the reader's errors and the full
// text are printed with it. The reader takes begin and end pointers, so the view needs no
// terminator.
Json::Value parse(std::string_view text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << text;
  return root;
}

TEST(CrashRules, JsonTextParsesBackToWhatWasWritten) {
  std::vector<char> buffer(4096);
  Rules::JsonOut j(buffer);
  j.beginObject();
  // Each character needs different handling: the quote, the backslash and the control characters
  // must be escaped, while the last three take two, three and four bytes in UTF-8. U+1F600 is a
  // surrogate pair in Windows' 16-bit wchar_t, so both halves have to be joined before encoding.
  j.member("text", std::wstring_view(L"q\"b\\s\x01\n\t \u00e9\u20ac\U0001F600"));
  // Half a surrogate pair has no UTF-8 form. The writer puts U+FFFD (EF BF BD) in its place, so
  // the text stays valid and the z after it survives.
  j.member("lone", std::wstring_view(L"a\xD800z"));
  // The largest 64-bit value, 2^64 - 1, which a signed integer or a double on the way could not
  // hold exactly.
  j.member("big", std::uint64_t{18446744073709551615ull});
  j.memberHex("hex", 0xABCDEF0123ull);
  j.memberHex("zero", 0);
  j.beginArray("list");
  // Elements of an array have no name, unlike the object "empty" further down. An empty object
  // after a filled one checks the separators between elements: the list must come back with
  // exactly two.
  j.beginObject();
  j.memberBool("yes", true);
  j.memberNull("none");
  j.endObject();
  j.beginObject();
  j.endObject();
  j.endArray();
  j.beginObject("empty");
  j.endObject();
  j.endObject();
  // Asked only once the outermost object is closed, since an open one also makes the result false.
  ASSERT_TRUE(j.ok());
  const Json::Value v = parse(j.text());
  EXPECT_EQ(v["text"].asString(), "q\"b\\s\x01\n\t \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(v["lone"].asString(), "a\xEF\xBF\xBDz");
  EXPECT_EQ(v["big"].asUInt64(), 18446744073709551615ull);
  EXPECT_EQ(v["hex"].asString(), "0xabcdef0123");
  EXPECT_EQ(v["zero"].asString(), "0x0");
  ASSERT_EQ(v["list"].size(), 2u);
  EXPECT_TRUE(v["list"][0]["yes"].asBool());
  EXPECT_TRUE(v["list"][0]["none"].isNull());
  EXPECT_TRUE(v["empty"].isObject());
}

TEST(CrashRules, JsonThatDoesNotFitOrIsUnfinishedIsNotOk) {
  // The text value alone is 45 characters, so it overruns 40 bytes whatever the writer adds around
  // it.
  std::vector<char> small(40);
  Rules::JsonOut full(small);
  full.beginObject();
  full.member("text", std::wstring_view(L"more than forty bytes of text do not fit here"));
  full.endObject();
  EXPECT_FALSE(full.ok());
  // After an overflow the text may be cut, but it must not claim more than the buffer holds.
  EXPECT_LE(full.text().size(), small.size());

  std::vector<char> buffer(256);
  // There is ample room here and the array is closed, so only the outer object left open can make
  // the result false.
  Rules::JsonOut open(buffer);
  open.beginObject();
  open.beginArray("a");
  open.endArray();
  EXPECT_FALSE(open.ok());
}

TEST(CrashRules, ReportNamesSortByTimeAndOnlyFinishedReportsCount) {
  wchar_t stem[64];
  // Every part is padded with zeros to a fixed width (42 becomes 042, 1234 becomes 0000001234),
  // which is what makes the order of names the order of times.
  const std::size_t n = Rules::reportStem({2027, 1, 5, 5, 7, 9, 42}, 1234, stem);
  EXPECT_EQ(std::wstring(stem, n), L"crash-20270105-050709-042-0000001234");
  wchar_t later[64];
  Rules::reportStem({2027, 1, 5, 12, 0, 0, 0}, 7, later);
  // 05:07 sorts before 12:00 although 1234 is greater than 7, because the time stands before the
  // number. Building the strings without a length also relies on the stem being terminated.
  EXPECT_LT(std::wstring(stem), std::wstring(later));
  // The stem is 36 characters long. A buffer too small for it gives 0 rather than a shortened
  // name.
  wchar_t tooSmall[20];
  EXPECT_EQ(Rules::reportStem({2027, 1, 5, 5, 7, 9, 42}, 1234, tooSmall), 0u);

  const std::wstring name = std::wstring(stem) + L".json";
  EXPECT_TRUE(Rules::isReportName(name));
  EXPECT_TRUE(Rules::isReportName(L"CRASH-20270105-050709-042-0000001234.JSON"));
  // One way to fail each: another extension, a tail after .json, a letter among the digits, no
  // digits at all, and an unrelated file.
  for (const wchar_t* other : {L"crash-20270105-050709-042-0000001234.dmp",
                               L"crash-20270105-050709-042-0000001234.json.partial",
                               L"crash-2027010x-050709-042-0000001234.json", L"crash-.json", L"notes.txt"})
    EXPECT_FALSE(Rules::isReportName(other)) << testing::PrintToString(std::wstring(other));

  // Exactly enough: 24 characters and the terminator.
  char iso[25];
  Rules::isoTime({2027, 1, 5, 5, 7, 9, 42}, iso);
  EXPECT_STREQ(iso, "2027-01-05T05:07:09.042Z");
}

TEST(CrashRules, DefaultFolderFollowsTheProductsSettingsRoot) {
  // In order: the leading Software is dropped and the colon, not allowed in a file name, becomes a
  // hyphen; the prefix matches in any case and trailing backslashes are not doubled; without a
  // root the product's name is used; without either, MxPal; without a local folder the result is
  // empty.
  const struct {
    const wchar_t *local, *root, *product, *folder;
  } cases[] = {
      {L"C:\\Users\\u\\AppData\\Local", L"Software\\Tessmark\\Meridox\\R24.1\\MRDX-1:409", L"MRDX",
       L"C:\\Users\\u\\AppData\\Local\\Tessmark\\Meridox\\R24.1\\MRDX-1-409\\CrashReports"},
      {L"C:\\Local\\", L"SOFTWARE\\Vendor\\P\\", L"", L"C:\\Local\\Vendor\\P\\CrashReports"},
      {L"C:\\Local", L"", L"ARCH", L"C:\\Local\\Tessmark\\ARCH\\CrashReports"},
      {L"C:\\Local", L"", L"", L"C:\\Local\\Tessmark\\MxPal\\CrashReports"},
      {L"", L"Software\\X", L"ARCH", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(Rules::defaultFolder(c.local, c.root, c.product), c.folder);
}

// Serves a file held in memory through the read callback that gnuDebugLink takes. The context is a
// pointer to this object, so it must outlive the call.
struct FileBytes {
  std::vector<unsigned char> bytes;
  static bool read(void* context, std::uint64_t offset, void* out, std::size_t size) {
    const auto& b = static_cast<FileBytes*>(context)->bytes;
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, 8 bytes at
    // offset 96 are refused because only 4 remain, and offset 200 is refused before 100 - 200 is
    // computed.
    if (offset > b.size() || b.size() - offset < size) return false;
    std::memcpy(out, b.data() + offset, size);
    return true;
  }
};

// A file that cannot be opened gives no bytes instead of an error.
FileBytes fileBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

TEST(CrashRules, DebugLinkIsReadFromTheModuleFile) {
  FileBytes fixture = fileBytes(mxpal::test::fixtureFolder(L"crash") + L"\\crash_fixture.dll");
  ASSERT_FALSE(fixture.bytes.empty());
  char name[260];
  EXPECT_EQ(std::string(name, Rules::gnuDebugLink(&FileBytes::read, &fixture, name)), "crash_fixture.dll.debug");
  // Cut short anywhere past the headers: no name rather than a wrong one.
  FileBytes cut{std::vector<unsigned char>(fixture.bytes.begin(), fixture.bytes.begin() + fixture.bytes.size() / 2)};
  EXPECT_EQ(Rules::gnuDebugLink(&FileBytes::read, &cut, name), 0u);
  // Bytes that are no executable image at all must also give no name.
  FileBytes text{std::vector<unsigned char>(100, 'x')};
  EXPECT_EQ(Rules::gnuDebugLink(&FileBytes::read, &text, name), 0u);
  // The test program itself has no separate debugging file.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  FileBytes program = fileBytes(self);
  EXPECT_EQ(Rules::gnuDebugLink(&FileBytes::read, &program, name), 0u);
}

TEST(CrashRules, LoadedImageGivesVersionSizeAndTimeStamp) {
  // This finds only a module already loaded and takes no reference to it.
  HMODULE library = GetModuleHandleW(L"MxPal.dll");
  ASSERT_NE(library, nullptr);
  MODULEINFO info{};
  ASSERT_TRUE(K32GetModuleInformation(GetCurrentProcess(), library, &info, sizeof info));
  // The span covers the image as mapped in memory, where the parts lie at their virtual addresses
  // and not at their file offsets.
  const std::span<const std::uint8_t> image(static_cast<const std::uint8_t*>(info.lpBaseOfDll), info.SizeOfImage);
  Rules::ImageFacts facts;
  ASSERT_TRUE(Rules::readLoadedImage(image, facts));
  EXPECT_EQ(facts.sizeOfImage, info.SizeOfImage);
  ASSERT_TRUE(facts.hasVersion);
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u.%u.%u", facts.version[0], facts.version[1], facts.version[2],
                facts.version[3]);
  EXPECT_STREQ(version, MXPAL_VERSION_STRING);
  // Only the headers: no version, and nothing read past the end.
  ASSERT_TRUE(Rules::readLoadedImage(image.first(4096), facts));
  // The same facts object held a version a moment ago, so this also shows that each reading clears
  // what the last one found.
  EXPECT_FALSE(facts.hasVersion);

  // The library is linked without a time stamp (its builds are reproducible); the C++ runtime
  // carries one.
  HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll");
  ASSERT_NE(runtime, nullptr);
  ASSERT_TRUE(K32GetModuleInformation(GetCurrentProcess(), runtime, &info, sizeof info));
  // The expected stamp is taken straight from the headers, by way of e_lfanew, to have a value
  // that does not come from readLoadedImage.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(runtime);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(runtime) + dos->e_lfanew);
  ASSERT_TRUE(Rules::readLoadedImage({static_cast<const std::uint8_t*>(info.lpBaseOfDll), info.SizeOfImage}, facts));
  EXPECT_NE(facts.timeStamp, 0u);
  EXPECT_EQ(facts.timeStamp, nt->FileHeader.TimeDateStamp);
  // 32 bytes are less than the 64 of a DOS header.
  EXPECT_FALSE(Rules::readLoadedImage(image.first(32), facts));
}

}  // namespace

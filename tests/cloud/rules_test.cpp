// The providers' text rules, the translated-path format and the parsing of the clients' data,
// tested directly on the pure functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/providers/dropbox_json.h"
#include "filesystem/providers/rules.h"

namespace {

using namespace Tessmark::Meridox::PAL::FileSystem;
using namespace Tessmark::Meridox::PAL::FileSystem::Providers;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ProviderRules, ContainmentIsACaseBlindSubstringTestOnWholeElements) {
  struct Case {
    const wchar_t* path;
    const wchar_t* root;
    bool contained;
  } cases[] = {
      {L"C:\\Box\\a\\b.drw", L"c:\\box", true},
      {L"C:\\Box", L"C:\\Box", true},                            // the root itself
      {L"C:\\Boxes\\a.drw", L"C:\\Box", false},                  // not a whole element
      {L"\\\\?\\C:\\Box\\a.drw", L"C:\\Box", true},              // anywhere, not only at the start
      {L"D:\\x\\C:\\Box\\a.drw", L"C:\\Box", true},
      {L"C:\\Other\\a.drw", L"C:\\Box", false},
      {L"C:\\BOX\\A.DRW", L"c:\\box\\a.drw", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isContained(c.path, c.root), c.contained) << c.path << " in " << c.root;
}

TEST(ProviderRules, RelativePathKeepsThePathsOwnCase) {
  struct Case {
    const wchar_t* path;
    const wchar_t* root;
    const wchar_t* relative;
  } cases[] = {
      {L"C:\\Box\\a\\B.drw", L"c:\\box", L"a\\B.drw"},
      {L"C:\\Box", L"c:\\box", L""},
      {L"C:\\Other\\x.drw", L"C:\\Box", L"C:\\Other\\x.drw"},     // nothing removed: unchanged
      // Text before the root is not part of the relative path.
      {L"\\\\?\\C:\\Box\\Sub\\x.drw", L"C:\\BOX", L"Sub\\x.drw"},
      {L"D:\\x\\C:\\Box\\a.drw", L"c:\\box", L"a.drw"},
      {L"\\\\?\\C:\\Box", L"C:\\Box", L""},
      // Every occurrence is removed, so a root repeated inside the path shortens it twice.
      {L"C:\\R\\C:\\R\\f", L"c:\\r", L"f"},
  };
  for (const Case& c : cases) EXPECT_EQ(relativePathIn(c.path, c.root), c.relative) << c.path;
}

TEST(ProviderRules, ErrorTextsAccumulateAndFindingKeyOnlyOnce) {
  std::wstring source;
  appendError(source, kErrorFindingKey);
  appendError(source, kErrorDropbox);
  appendError(source, kErrorFindingKey);
  appendError(source, kErrorDropbox);
  EXPECT_EQ(source, L"Error Finding Key | Error Dropbox | Error Dropbox | ");
}

TEST(TranslatedText, KindIsTheTextAfterTheLastBar) {
  struct Case {
    const wchar_t* source;
    const wchar_t* kind;
  } cases[] = {
      {L"OneDrive", L"OneDrive"},
      {L"Error Finding Key | Local", L"Local"},
      {L"Error Dropbox | Error OneDrive | Box", L"Box"},
      {L"Error Box |   Veltrane(P)", L"Veltrane(P)"},
      {L"", L"Local"},
      {L"   ", L"Local"},
      {L"Error Box | ", L"Local"},
  };
  for (const Case& c : cases) EXPECT_EQ(sourceKind(c.source), c.kind) << c.source;
}

TEST(TranslatedText, JoinsAndSplitsAtTheFirstThreeBackslashes) {
  FileSourceInfo local;
  local.source = L"Error Finding Key | Local";
  local.relativePath = L"C:\\drw\\a.drw";
  EXPECT_EQ(joinTranslated(local, local.accountId), L"Local\\NULL\\NULL\\C:\\drw\\a.drw");

  struct Case {
    const wchar_t* text;
    bool remote;
    const wchar_t* source;
    const wchar_t* type;
    const wchar_t* id;
    const wchar_t* relative;
  } cases[] = {
      {L"Local\\NULL\\NULL\\C:\\drw\\a.drw", false, L"Local", L"NULL", L"NULL", L"C:\\drw\\a.drw"},
      {L"Local Network\\NULL\\NULL\\\\\\srv\\share\\f.drw", true, L"Local Network", L"NULL", L"NULL",
       L"\\\\srv\\share\\f.drw"},
      {L"OneDrive\\Business\\u@x.com\\a\\b\\c.drw", true, L"OneDrive", L"Business", L"u@x.com", L"a\\b\\c.drw"},
      {L"Box\\NULL\\\\", true, L"Box", L"NULL", L"", L""},
      // Fewer than three backslashes: a plain local path.
      {L"C:\\a.drw", false, L"Local", L"NULL", L"NULL", L"C:\\a.drw"},
      {L"", false, L"Local", L"NULL", L"NULL", L""},
  };
  for (const Case& c : cases) {
    const FileSourceInfo info = parseTranslated(c.text);
    EXPECT_EQ(info.isRemoteSource, c.remote) << c.text;
    EXPECT_EQ(info.source, c.source) << c.text;
    EXPECT_EQ(info.accountType, c.type) << c.text;
    EXPECT_EQ(info.accountId, c.id) << c.text;
    EXPECT_EQ(info.relativePath, c.relative) << c.text;
  }
}

TEST(ClientData, MultiStringsAreReadWithinTheirByteCount) {
  const wchar_t data[] = L"D:\\A\0E:\\B\0\0F:\\Hidden\0";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  EXPECT_EQ(parseMultiString({bytes, sizeof data}), (std::vector<std::wstring>{L"D:\\A", L"E:\\B"}));
  // Cut inside the second string, with no terminator: only what the count covers.
  EXPECT_EQ(parseMultiString({bytes, 7 * sizeof(wchar_t)}), (std::vector<std::wstring>{L"D:\\A", L"E:"}));
  // An odd byte count ignores the half unit.
  EXPECT_EQ(parseMultiString({bytes, 3}), (std::vector<std::wstring>{L"D"}));
  EXPECT_TRUE(parseMultiString({bytes, 0}).empty());
}

TEST(ClientData, PersonalScopeIdNeedsFourCharactersOfCid) {
  EXPECT_EQ(personalScopeId(L"0123456789abcdef"),
            L"00000000-0000-0000-0123-456789abcdef.9188040d-6c67-4c5b-b112-36a304b66dad");
  EXPECT_EQ(personalScopeId(L"abcd"), L"00000000-0000-0000-abcd-.9188040d-6c67-4c5b-b112-36a304b66dad");
  EXPECT_FALSE(personalScopeId(L"abc"));
}

TEST(ClientData, LongPathPrefixIsStrippedOnlyWhenPresent) {
  EXPECT_EQ(withoutLongPathPrefix(L"\\\\?\\C:\\Users\\U\\Google Drive"), L"C:\\Users\\U\\Google Drive");
  EXPECT_EQ(withoutLongPathPrefix(L"\\\\?\\UNC\\srv\\share\\G"), L"\\\\srv\\share\\G");
  EXPECT_EQ(withoutLongPathPrefix(L"C:\\G"), L"C:\\G");
  EXPECT_EQ(withoutLongPathPrefix(L"C:"), L"C:");
  EXPECT_EQ(withoutLongPathPrefix(L""), L"");
}

TEST(ClientData, RootFileGivesItsFirstLineWithinTheLimit) {
  EXPECT_EQ(firstLine(bytesOf("C:\\Box\nsecond\n")), "C:\\Box");
  EXPECT_EQ(firstLine(bytesOf("C:\\Box\r\n")), "C:\\Box");
  EXPECT_EQ(firstLine(bytesOf("C:\\Box")), "C:\\Box");
  EXPECT_EQ(firstLine(bytesOf("\n")), "");
  EXPECT_FALSE(firstLine(bytesOf("")));
  EXPECT_EQ(firstLine(bytesOf(std::string(259, 'a') + "\n")), std::string(259, 'a'));
  EXPECT_FALSE(firstLine(bytesOf(std::string(260, 'a') + "\n")));  // never a cut-off root
}

TEST(ClientData, LastElement) {
  EXPECT_EQ(lastElement(L"D:\\Drive\\Projects"), L"Projects");
  EXPECT_EQ(lastElement(L"Projects"), L"Projects");
  EXPECT_EQ(lastElement(L"D:\\Drive\\"), L"");
}

TEST(ClientData, VeltraneSourceNamesAWorkspaceOnlyWithAnOpeningParenthesis) {
  EXPECT_EQ(veltraneWorkspaceName(L"Veltrane(Projects)"), L"Projects");
  EXPECT_EQ(veltraneWorkspaceName(L"Veltrane(Projects"), L"Projects");
  EXPECT_EQ(veltraneWorkspaceName(L"Veltrane()"), L"");
  EXPECT_EQ(veltraneWorkspaceName(L"Veltrane)x(P)"), L"P");
  EXPECT_FALSE(veltraneWorkspaceName(L"Veltrane"));
  EXPECT_FALSE(veltraneWorkspaceName(L"VeltraneProjects)"));
}

TEST(ClientData, Utf16LengthCountsUnitsNotBytes) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xC3\xA9\xE2\x82\xAC"), 2u);        // two units from five bytes
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80x"), 3u);            // a surrogate pair and one more
}

struct DropboxCase {
  const char* label;
  std::string json;
  bool parses;
  std::vector<DropboxAccount> accounts;
};

void PrintTo(const DropboxCase& c, std::ostream* os) { *os << c.label; }

class DropboxAccountFile : public ::testing::TestWithParam<DropboxCase> {};

TEST_P(DropboxAccountFile, Parses) {
  const DropboxCase& c = GetParam();
  const auto accounts = parseDropboxAccounts(bytesOf(c.json));
  ASSERT_EQ(accounts.has_value(), c.parses);
  if (!accounts) return;
  ASSERT_EQ(accounts->size(), c.accounts.size());
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    EXPECT_EQ((*accounts)[i].usable, c.accounts[i].usable) << i;
    EXPECT_EQ((*accounts)[i].subscriptionType, c.accounts[i].subscriptionType) << i;
    EXPECT_EQ((*accounts)[i].root, c.accounts[i].root) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropboxAccountFile,
    ::testing::Values(
        DropboxCase{"personal", R"({"personal":{"path":"C:\\D","subscription_type":"Basic"}})", true,
                    {{true, "Basic", "C:\\D"}}},
        // Members in ascending byte order of their names, whatever the file's order.
        DropboxCase{"personal and business",
                    R"({"personal":{"path":"C:\\P","subscription_type":"Plus"},
                        "business":{"path":"C:\\B","root_path":"C:\\Root","subscription_type":"Business"}})",
                    true, {{true, "Business", "C:\\Root"}, {true, "Plus", "C:\\P"}}},
        DropboxCase{"business in lower case uses path",
                    R"({"b":{"path":"C:\\B","root_path":"C:\\R","subscription_type":"business"}})", true,
                    {{true, "business", "C:\\B"}}},
        DropboxCase{"business root_path not a string",
                    R"({"b":{"path":"C:\\B","root_path":7,"subscription_type":"Business"}})", true,
                    {{true, "Business", "C:\\B"}}},
        DropboxCase{"missing subscription type", R"({"a":{"path":"C:\\A"}})", true, {{false, "", ""}}},
        DropboxCase{"path not a string", R"({"a":{"path":["C:\\A"],"subscription_type":"Basic"}})", true,
                    {{false, "", ""}}},
        DropboxCase{"account not an object", R"({"a":"C:\\A","b":[1,2]})", true, {{false, "", ""}, {false, "", ""}}},
        DropboxCase{"cut at the first 0xFF byte",
                    std::string(R"({"a":{"path":"C:\\A","subscription_type":"Basic"}})") + "\xFF garbage", true,
                    {{true, "Basic", "C:\\A"}}},
        DropboxCase{"utf-8 path kept as bytes", "{\"a\":{\"path\":\"C:\\\\\xC3\xA9\",\"subscription_type\":\"Basic\"}}",
                    true, {{true, "Basic", "C:\\\xC3\xA9"}}},
        DropboxCase{"comments are accepted", "// note\n{\"a\":{\"path\":\"C:\\\\A\",\"subscription_type\":\"Basic\"}}",
                    true, {{true, "Basic", "C:\\A"}}},
        DropboxCase{"empty object", "{}", true, {}},
        DropboxCase{"malformed", R"({"a":{"path":"C:\\A",)", false, {}},
        DropboxCase{"empty file", "", false, {}},
        DropboxCase{"root is an array", R"([{"path":"C:\\A","subscription_type":"Basic"}])", false, {}},
        DropboxCase{"root is a string", R"("C:\\A")", false, {}},
        DropboxCase{"nesting past the parser's limit", std::string(100000, '[') + std::string(100000, ']'), false,
                    {}},
        DropboxCase{"nested objects past the limit", [] {
                      std::string s;
                      for (int i = 0; i < 5000; ++i) s += "{\"x\":";
                      return s + "1" + std::string(5001, '}');
                    }(),
                    false, {}}));

}  // namespace

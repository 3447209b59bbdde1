// palinfo as a user runs it: sections, commands, exit codes and safe output.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/test_keys.h"

namespace {

using mxpal::test::fixtureFolder;
using mxpal::test::runChild;

// Fixes the meaning of the exit codes: 0 for success, 1 for a well-formed request whose key or
// value does not exist, 2 for a command line that palinfo does not accept.
TEST(Palinfo, FrameAndExitCodes) {
  auto all = runChild(L"palinfo.exe", L"");
  EXPECT_EQ(all.exitCode, 0u) << all.output;
  EXPECT_NE(all.output.find("[registry]"), std::string::npos) << all.output;

  auto help = runChild(L"palinfo.exe", L"--help");
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.output.find("reg <HKCU|HKLM>"), std::string::npos) << help.output;

  auto bad = runChild(L"palinfo.exe", L"no-such-section");
  EXPECT_EQ(bad.exitCode, 2u);
  EXPECT_NE(bad.output.find("unknown section or command \"no-such-section\""), std::string::npos)
      << bad.output;

  // An unknown root is an error of the command line and gives 2, while the absent key below a
  // valid root gives 1.
  auto badRoot = runChild(L"palinfo.exe", L"reg HKXX\\Software");
  EXPECT_EQ(badRoot.exitCode, 2u) << badRoot.output;
  auto missing = runChild(L"palinfo.exe", L"reg HKCU\\Software\\MxPalNoSuchKey");
  EXPECT_EQ(missing.exitCode, 1u) << missing.output;
}

// The back-end depends on the switch and the folder together: without the switch the redirect
// fixture still gives the operating system; with it, the empty fixture gives failing and the
// redirect fixture gives virtual. The switch is accepted with a dash or a slash, before or after
// the section.
TEST(Palinfo, RegistrySectionNamesTheBackEndInForce) {
  auto os = runChild(L"palinfo.exe", L"registry", fixtureFolder(L"redirect"));
  EXPECT_NE(os.output.find("back-end: operating system"), std::string::npos) << os.output;
  auto failing = runChild(L"palinfo.exe", L"registry -isKestraDoc", fixtureFolder(L"empty"));
  // A failing back-end is a finding that palinfo reports, not a failure of palinfo itself, so the
  // exit code stays 0.
  EXPECT_EQ(failing.exitCode, 0u) << failing.output;
  EXPECT_NE(failing.output.find("back-end: failing"), std::string::npos) << failing.output;
  auto virt = runChild(L"palinfo.exe", L"/isKestraDoc registry", fixtureFolder(L"redirect"));
  EXPECT_NE(virt.output.find("back-end: virtual"), std::string::npos) << virt.output;
  EXPECT_NE(virt.output.find("virtual: yes"), std::string::npos) << virt.output;
}

TEST(Palinfo, RegListsKeysAndShowsOutsideTextSafely) {
  mxpal::test::TestKeyPath path;
  ASSERT_TRUE(mxpal::test::createKey(HKEY_CURRENT_USER, path / L"child"));
  // Holds a line feed, an escape sequence, quotes and a trailing backslash. As an array its sizeof
  // includes the terminator, so this value is stored properly ended.
  const wchar_t hostile[] = L"line1\nline2\x1b[31m\"q\"\\";
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"text", REG_SZ, hostile,
                                       sizeof hostile));
  const DWORD number = 258;
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"n", REG_DWORD, &number, 4));
  // Four bytes are stored, which is two characters: "ab" without a terminator. The X lies behind
  // the stored part and must not be needed to recognise the bad ending.
  const wchar_t unterminated[] = {L'a', L'b', L'X'};
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"bad", REG_SZ,
                                       unterminated, 4));

  auto list = runChild(L"palinfo.exe", L"reg \"HKCU\\" + path.path() + L"\"");
  ASSERT_EQ(list.exitCode, 0u) << list.output;
  // The sub-key is child; the three values are text, n and bad.
  EXPECT_NE(list.output.find("1 sub-keys, 3 values"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\"child\"\\"), std::string::npos) << list.output;
  // Single backslashes, doubled only where a quote follows (here the closing one), as typed.
  EXPECT_NE(list.output.find("\"line1\\u000Aline2\\u001B[31m\\\"q\\\"\\\\\""), std::string::npos)
      << list.output;
  EXPECT_EQ(list.output.find('\x1b'), std::string::npos);  // no raw escape reaches the terminal
  EXPECT_NE(list.output.find("REG_DWORD 258 (0x00000102)"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("\"bad\" REG_SZ badly terminated"), std::string::npos) << list.output;

  // With a value name behind the key, the output is limited to that value, so the name of its
  // neighbour must not appear.
  auto one = runChild(L"palinfo.exe", L"reg \"HKCU\\" + path.path() + L"\" n");
  EXPECT_EQ(one.exitCode, 0u) << one.output;
  EXPECT_NE(one.output.find("258"), std::string::npos) << one.output;
  EXPECT_EQ(one.output.find("text"), std::string::npos) << one.output;
  auto none = runChild(L"palinfo.exe", L"reg \"HKCU\\" + path.path() + L"\" missing");
  EXPECT_EQ(none.exitCode, 1u) << none.output;
}

// Output with the console's CR LF line ends made LF.
std::string lines(std::string output) {
  // Removes each CR, whether or not an LF follows, so that expected strings can be written with \n
  // alone.
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  return output;
}

// The JSON document in a child's output (Wine may add lines of its own around it).
Json::Value parseDocument(const std::string& raw) {
  const std::string output = lines(raw);
  // The document starts at the first brace that ends a line and stops at the last one that does;
  // lines outside this range are dropped.
  const size_t first = output.find("{\n"), last = output.rfind("}\n");
  Json::Value document;
  // Returns the null value when there is no document; the callers assert isObject() and print the
  // raw output then.
  if (first == std::string::npos || last == std::string::npos || last < first) return document;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Takes the closing brace but not its line feed: for "{\n}\n" first is 0 and last is 2, so three
  // characters are parsed.
  const std::string text = output.substr(first, last + 1 - first);
  // A fresh null value is returned so that a half-parsed document can't pass for a whole one.
  if (!reader->parse(text.data(), text.data() + text.size(), &document, &errors)) return Json::Value();
  return document;
}

TEST(Palinfo, TextsAreShownAsTypedAndJsonCarriesTheTextsThemselves) {
  // An environment folder holding a quote, a trailing backslash, an escape and a lone
  // surrogate: the cloud section shows it with one quoted value.
  const std::wstring hostile = std::wstring(L"C:\\x\"y\\\x1b") + wchar_t(0xD800) + L"\\";
  wchar_t saved[1024] = {};
  // Zero means that the variable was not set; the restoring call then passes null, which removes
  // it again.
  const DWORD had = GetEnvironmentVariableW(L"LocalAppData", saved, 1024);
  ASSERT_TRUE(SetEnvironmentVariableW(L"LocalAppData", hostile.c_str()));
  auto text = runChild(L"palinfo.exe", L"cloud");
  auto json = runChild(L"palinfo.exe", L"--json registry settings cloud");
  // Restored before the first assertion, since an ASSERT that fails leaves the test at once and
  // later tests would inherit the hostile folder.
  SetEnvironmentVariableW(L"LocalAppData", had ? saved : nullptr);

  EXPECT_NE(lines(text.output).find("LocalAppData: \"C:\\x\\\"y\\\\u001B\\uD800\\\\\"\n"), std::string::npos)
      << text.output;
  ASSERT_EQ(json.exitCode, 0u) << json.output;
  const Json::Value document = parseDocument(json.output);
  ASSERT_TRUE(document.isObject()) << json.output;
  EXPECT_EQ(document["registry"]["back-end"].asString(), "operating system");
  // Outside text as it is: no quotes, no display escapes; a lone surrogate has no UTF-8 form.
  EXPECT_EQ(document["cloud"]["LocalAppData"].asString(), "C:\\x\"y\\\x1b\xEF\xBF\xBD\\");
  std::string bin(MAX_PATH, '\0');
  // The expected folder is that of the test program, so the test relies on palinfo.exe lying
  // beside it. The next line cuts behind the last backslash and keeps the backslash itself.
  bin.resize(GetModuleFileNameA(nullptr, bin.data(), MAX_PATH));
  bin.resize(bin.rfind('\\') + 1);
  EXPECT_EQ(document["settings"]["module folder"].asString(), bin);
  // Lines under a field are its items, in order.
  const Json::Value& roots = document["settings"]["roots items"];
  ASSERT_TRUE(roots.isArray());
  // The field's own text states the number of roots, so the count is checked against the items:
  // three items would need "3, in search order".
  EXPECT_EQ(std::to_string(roots.size()) + ", in search order", document["settings"]["roots"].asString());
  // rfind with position 0 can match at the start alone, which makes this a starts-with test.
  EXPECT_EQ(roots[0].asString().rfind("HKCU \"", 0), 0u) << roots[0].asString();

  // A refused command line must not leave the beginning of a document behind: no brace is printed.
  auto bad = runChild(L"palinfo.exe", L"--json no-such-section");
  EXPECT_EQ(bad.exitCode, 2u);
  EXPECT_EQ(bad.output.find('{'), std::string::npos) << bad.output;
  // A command whose output is raw bytes has no JSON form: refused, not mixed into a document.
  auto convert = runChild(L"palinfo.exe", L"--json convert --from 1252 --to 65001");
  EXPECT_EQ(convert.exitCode, 2u) << convert.output;
  EXPECT_EQ(convert.output.find('{'), std::string::npos) << convert.output;
  EXPECT_NE(convert.output.find("run it without --json"), std::string::npos) << convert.output;
}

// The rows of the help's section list ("  name   summary").
std::vector<std::string> helpSectionRows() {
  auto help = runChild(L"palinfo.exe", L"--help");
  EXPECT_EQ(help.exitCode, 0u);
  const std::string output = lines(help.output);
  // The list runs from the line behind the heading to the blank line that ends it.
  const size_t start = output.find("sections:\n"), end = output.find("\n\n", start);
  EXPECT_NE(start, std::string::npos) << output;
  std::vector<std::string> rows;
  // The function returns a value, so it can't use ASSERT; the EXPECT above records the failure and
  // the empty list goes to the callers, which check for it.
  if (start == std::string::npos) return rows;
  for (size_t at = output.find('\n', start) + 1; at < end; at = output.find('\n', at) + 1)
    rows.push_back(output.substr(at, output.find('\n', at) - at));
  return rows;
}

// palinfo convert with input as its standard input, through the command interpreter's
// redirection.
mxpal::test::ChildResult convert(const std::string& input, const std::wstring& arguments) {
  wchar_t folder[MAX_PATH], file[MAX_PATH];
  // With 0 as its number GetTempFileNameW picks a free name and creates the file, which reserves
  // the name. If there is no file the result is a default one.
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"mxc", 0, file)) return {};
  const HANDLE written = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD bytes = 0;
  WriteFile(written, input.data(), static_cast<DWORD>(input.size()), &bytes, nullptr);
  // Closed before the child starts: the handle was opened without sharing, so the redirection
  // could not open the file.
  CloseHandle(written);
  // The command interpreter strips the first and the last quote of what follows /c. The extra
  // outer pair is there for that, and the quotes around the two paths survive.
  auto result = runChild(L"C:\\windows\\system32\\cmd.exe", L"/c \"\"" + mxpal::test::binFolder() +
                                                                L"\\palinfo.exe\" convert " + arguments + L" < \"" +
                                                                file + L"\"\"");
  DeleteFileW(file);
  return result;
}

TEST(Palinfo, ConvertRefusesWhatItCannotConvertWhole) {
  // The literal is split because \xE9B would be read as one hexadecimal escape. E9 is é in code
  // page 1252 and C3 A9 in UTF-8; the comparison of the whole output also shows that no line end
  // is added.
  const auto converted = convert("A\xE9" "B", L"--from 1252 --to 65001");
  EXPECT_EQ(converted.exitCode, 0u) << converted.output;
  EXPECT_EQ(converted.output, "A\xC3\xA9" "B");
  // The system's table decodes 0x80 to U+0000: the text would end there.
  const auto nul = convert("AB\x80" "C", L"--from 20127 --to 65001");
  EXPECT_EQ(nul.exitCode, 1u) << nul.output;
  // Offsets count from 0: A is byte 0, B is byte 1 and 0x80 is byte 2.
  EXPECT_NE(nul.output.find("decodes to NUL at byte 2"), std::string::npos) << nul.output;
  EXPECT_EQ(nul.output.find("AB"), std::string::npos) << "converted text was written: " << nul.output;
  // Refused as source and as target alike, with 2 and not 1, since the fault is in the command
  // line and not in the input.
  for (const wchar_t* arguments : {L"--from 1200 --to 65001", L"--from 65001 --to 1200"}) {
    const auto refused = convert("A", arguments);
    EXPECT_EQ(refused.exitCode, 2u) << refused.output;
    EXPECT_NE(refused.output.find("code page 1200 is not convertible here"), std::string::npos) << refused.output;
  }
}

TEST(Palinfo, HelpAlignsTheSectionList) {
  size_t column = 0;
  const std::vector<std::string> rows = helpSectionRows();
  for (const std::string& row : rows) {
    // The search starts behind the indent of two. In "  cloud   text" the name ends at 7, where
    // two spaces are found, and the summary starts at 10. The first row sets the column for the
    // rest.
    const size_t summary = row.find_first_not_of(' ', row.find("  ", 2));
    if (!column) column = summary;
    EXPECT_EQ(summary, column) << row;
  }
  // Without a minimum an empty list would pass, as the loop would have nothing to compare.
  EXPECT_GE(rows.size(), 8u);
}

// Every section in one document: each section the help lists is an object of it, so no
// section prints around the output layer.
TEST(Palinfo, JsonHoldsEverySection) {
  std::vector<std::string> names;
  for (const std::string& row : helpSectionRows()) {
    const size_t first = row.find_first_not_of(' ');
    // The name ends at the first space behind the indent, so section names must not contain
    // spaces.
    names.push_back(row.substr(first, row.find(' ', first) - first));
  }
  ASSERT_FALSE(names.empty());

  auto json = runChild(L"palinfo.exe", L"--json");
  ASSERT_EQ(json.exitCode, 0u) << json.output;
  // Has to stay const: the const operator[] gives null for an absent name, while the other one
  // would add a member and so spoil the size compared at the end.
  const Json::Value document = parseDocument(json.output);
  ASSERT_TRUE(document.isObject()) << json.output;
  for (const std::string& name : names) EXPECT_TRUE(document[name].isObject()) << name;
  // Equal sizes catch the opposite case, a section in the document that the help does not list.
  EXPECT_EQ(document.size(), names.size());
}

}  // namespace

// JSON and XML property trees: encodings, failures, diagnostics and safe replacement of files.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/child_process.h"
#include "pal/propertytree.h"

namespace {

namespace fs = std::filesystem;
namespace PropertyTree = Tessmark::Meridox::PAL::PropertyTree;
using PropertyTree::wptree;

// A fresh folder per test, removed afterwards. The name holds a non-ASCII character so that
// every file function is also exercised with a wide path.
class PropertyTreeFiles : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = fs::path(temp) / (L"mxpal-pt-\u00e9" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(GetTickCount64()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path write(const wchar_t* name, const std::string& bytes) {
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path folder;
};

TEST(PropertyTreeStrings, ParseReplacesOrEmptiesTheTree) {
  wptree tree;
  tree.put(L"stale", L"1");
  EXPECT_FALSE(PropertyTree::fromJsonString(L"", tree));
  EXPECT_TRUE(tree.empty());

  tree.put(L"stale", L"1");
  ASSERT_TRUE(PropertyTree::fromJsonString(L"{\"a\": {\"b\": [1, \"two\"]}, \"n\": null}", tree));
  EXPECT_EQ(tree.count(L"stale"), 0u);
  // Arrays: children with empty keys; every value is text.
  auto& array = tree.get_child(L"a.b");
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array.back().second.data(), L"two");
  EXPECT_EQ(tree.get<std::wstring>(L"n"), L"null");

  for (const wchar_t* bad : {L"{", L"{\"a\":}", L"[1,]", L"{\"a\":1}}"}) {
    tree.put(L"stale", L"1");
    EXPECT_FALSE(PropertyTree::fromJsonString(bad, tree)) << bad;
    EXPECT_TRUE(tree.empty()) << bad;
  }
}

TEST(PropertyTreeStrings, Utf8BytesIncludingCharactersBeyondTheBasicPlane) {
  wptree tree;
  // U+00E9, U+4E2D and U+1F600 (a surrogate pair in UTF-16).
  ASSERT_TRUE(PropertyTree::fromJsonStringWithUtf8Encoding(
      "{\"k\": \"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"}", tree));
  EXPECT_EQ(tree.get<std::wstring>(L"k"), L"\u00e9\u4e2d\U0001F600");

  for (const char* bad : {"{\"k\": \"\xC3\"}", "{\"k\": \"\xED\xA0\x80\"}", "{\"k\": \"\xFF\"}"}) {
    tree.put(L"stale", L"1");
    EXPECT_FALSE(PropertyTree::fromJsonStringWithUtf8Encoding(bad, tree)) << bad;
    EXPECT_TRUE(tree.empty());
  }
}

TEST(PropertyTreeStrings, WideWriterIsPrettyAndRefusesMixedNodes) {
  wptree tree;
  tree.put(L"a.b", L"1");
  std::wstring text;
  ASSERT_TRUE(PropertyTree::toJsonWideString(text, tree));
  EXPECT_EQ(text, L"{\n    \"a\": {\n        \"b\": \"1\"\n    }\n}\n");

  tree.put_value(L"root");
  text = L"unchanged";
  EXPECT_FALSE(PropertyTree::toJsonWideString(text, tree));
  EXPECT_EQ(text, L"unchanged");
}

TEST_F(PropertyTreeFiles, RoundTripOfUtf8FilesAboveTheBasicPlane) {
  wptree tree;
  tree.put(L"name", L"\U0001F600 \u00e9");
  tree.put(L"list.item", L"x");
  const fs::path file = folder / L"out.json";
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  const std::string bytes = read(file);
  // The writer escapes units above U+00FF; the rest is UTF-8.
  EXPECT_NE(bytes.find("\\uD83D\\uDE00 \xC3\xA9"), std::string::npos) << bytes;
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark written

  wptree back;
  ASSERT_TRUE(PropertyTree::fromJsonFileWithUtf8Encoding(file, back));
  EXPECT_EQ(back, tree);
}

TEST_F(PropertyTreeFiles, ByteOrderMarkIsSkippedByTheParser) {
  wptree tree;
  EXPECT_TRUE(PropertyTree::fromJsonFileWithUtf8Encoding(
      write(L"bom.json", "\xEF\xBB\xBF{\"a\": \"1\"}"), tree));
  EXPECT_EQ(tree.get<std::wstring>(L"a", L""), L"1");
}

TEST_F(PropertyTreeFiles, MalformedFilesFail) {
  wptree tree;
  for (const char* bad : {"{\"a\": ", "{\"a\": \"\xC3\"}", ""}) {
    tree.put(L"stale", L"1");
    EXPECT_FALSE(PropertyTree::fromJsonFileWithUtf8Encoding(write(L"bad.json", bad), tree)) << bad;
    EXPECT_TRUE(tree.empty());
  }
}

TEST_F(PropertyTreeFiles, XmlAttributesCommentsAndErrors) {
  wptree tree;
  ASSERT_TRUE(PropertyTree::fromXmlFileWithUtf8Encoding(
      write(L"a.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<root v=\"\xF0\x9F\x98\x80\"><!-- note --><item>\xC3\xA9</item></root>"),
      tree));
  EXPECT_EQ(tree.get<std::wstring>(L"root.<xmlattr>.v"), L"\U0001F600");
  EXPECT_EQ(tree.get<std::wstring>(L"root.item"), L"\u00e9");
  EXPECT_EQ(tree.get<std::wstring>(L"root.<xmlcomment>"), L" note ");

  EXPECT_FALSE(PropertyTree::fromXmlFileWithUtf8Encoding(write(L"b.xml", "<root><a></root>"), tree));
  EXPECT_TRUE(tree.empty());
  tree.put(L"stale", L"1");
  EXPECT_FALSE(PropertyTree::fromXmlFileWithUtf8Encoding(folder / L"missing.xml", tree));
  EXPECT_TRUE(tree.empty());
}

TEST_F(PropertyTreeFiles, FailedWriteLeavesTheOldFileIntact) {
  const fs::path file = write(L"keep.json", "{\"old\": \"1\"}");
  wptree mixed;
  mixed.put_value(L"value");
  mixed.put(L"child", L"x");
  EXPECT_FALSE(PropertyTree::toJsonFileWithUtf8Encoding(file, mixed));
  EXPECT_EQ(read(file), "{\"old\": \"1\"}");

  // Nothing is left beside it.
  size_t entries = 0;
  for (auto& entry : fs::directory_iterator(folder)) (void)entry, ++entries;
  EXPECT_EQ(entries, 1u);

  wptree good;
  good.put(L"new", L"2");
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, good));
  wptree back;
  ASSERT_TRUE(PropertyTree::fromJsonFileWithUtf8Encoding(file, back));
  EXPECT_EQ(back.get<std::wstring>(L"new"), L"2");
}

TEST_F(PropertyTreeFiles, WrittenFilesHaveCrLfLineEnds) {
  wptree tree;
  tree.put(L"a.b", L"line\nbreak");
  const fs::path file = folder / L"crlf.json";
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  const std::string bytes = read(file);
  ASSERT_NE(bytes.find("\r\n"), std::string::npos) << bytes;
  for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
    EXPECT_EQ(bytes[at - 1], '\r') << at;
  EXPECT_NE(bytes.find("line\\nbreak"), std::string::npos);  // a line feed in a value stays escaped
  wptree back;
  ASSERT_TRUE(PropertyTree::fromJsonFileWithUtf8Encoding(file, back));
  EXPECT_EQ(back, tree);
}

// An existing file is replaced in place and a link is written through. (Access rights are
// copied to the new file; Wine's answers for them are its own, so they are not shown here.)
TEST_F(PropertyTreeFiles, ReplacingKeepsTheFileItReplaces) {
  wptree tree;
  tree.put(L"new", L"2");
  const fs::path old = write(L"old.json", "{}");
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(old, tree));
  EXPECT_NE(read(old).find("\"new\""), std::string::npos);

  // A link made on the Linux side (Wine cannot make one): the file it names gets the text.
  const fs::path links = fs::path(mxpal::test::fixtureFolder(L"ptlinks"));
  ASSERT_TRUE(fs::exists(links / L"real" / L"settings.json"));
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(links / L"link.json", tree));
  EXPECT_NE(read(links / L"real" / L"settings.json").find("\"new\""), std::string::npos);
  size_t entries = 0;
  for (auto& entry : fs::directory_iterator(links)) (void)entry, ++entries;
  EXPECT_EQ(entries, 2u);  // the link and its folder, no temporary file
}

// The document's name never stands empty while another thread rewrites it: the new text takes
// the name in one step. (Wine's ReplaceFileW moves the old file away before it moves the new
// one in; Windows' may too, as its error 1176 says.) A read-only target is refused and kept; a
// hidden one stays hidden.
TEST_F(PropertyTreeFiles, ReplacingNeverLeavesTheNameEmpty) {
  const fs::path file = folder / L"doc.json";
  wptree tree;
  tree.put(L"n", 0);
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  std::atomic<bool> done{false};
  std::atomic<int> looks{0}, misses{0};
  std::thread watcher([&] {
    while (!done) {
      // Only the name is looked up: an open reader would make the rename wait on Windows.
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) ++misses;
      ++looks;
    }
  });
  for (int n = 1; n <= 300; ++n) {
    tree.put(L"n", n);
    ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree)) << n;
  }
  done = true;
  watcher.join();
  EXPECT_EQ(misses, 0) << "of " << looks << " looks";

  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  const std::string before = read(file);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  tree.put(L"n", -1);
  EXPECT_FALSE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  EXPECT_EQ(read(file), before);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  size_t entries = 0;
  for (auto& entry : fs::directory_iterator(folder)) (void)entry, ++entries;
  EXPECT_EQ(entries, 1u);
}

// What a process that ends during a write leaves: nothing while it was still writing (its
// temporary file goes with it), and what it left after writing is taken away by the next write
// once that process no longer runs. Names that are not whole temporary names of an ended
// process stay.
TEST_F(PropertyTreeFiles, NothingIsLeftOfWritesThatEndedHalfWay) {
  const fs::path file = write(L"doc.json", "{}");
  auto temporaries = [&] {
    size_t n = 0;
    for (auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().native()[0] == L'~';
    return n;
  };
  // A 200 MB write, ended once its temporary file is there. On a loaded machine the write may
  // finish before the kill lands: then the new document must be there whole, and the run is
  // tried again until one kill lands while writing.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring child = fs::path(self).parent_path() / L"property_tree_child.exe";
  bool killedWhileWriting = false;
  for (int attempt = 0; attempt < 5 && !killedWhileWriting; ++attempt) {
    write(L"doc.json", "{}");
    std::wstring commandLine = L"\"" + child + L"\" write-big \"" + file.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) {
      seen = temporaries() > 0;
      if (!seen) Sleep(10);
    }
    Sleep(20);
    TerminateProcess(info.hProcess, 9);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
    ASSERT_TRUE(seen) << "the writer never made its temporary file";
    EXPECT_EQ(temporaries(), 0u) << "a write that was still writing left its file";
    const std::string now = read(file);
    killedWhileWriting = now == "{}";
    if (!killedWhileWriting) {
      // Finished before the kill: the whole new document, never a part of it.
      EXPECT_EQ(now.rfind("{\r\n    \"big\": \"", 0), 0u);
      EXPECT_TRUE(now.size() > 200 && now.compare(now.size() - 5, 5, "\"\r\n}\r\n") == 0) << now.size();
    }
  }
  EXPECT_TRUE(killedWhileWriting) << "no kill landed while the document was being written";

  // Left after writing by process 3 (ids are multiples of 4: none has it), and names to keep.
  const wchar_t* keep[] = {L"~03-1", L"~3-1x", L"~4-1", L"notes.txt"};
  write(L"~3-1", "{\"left\": \"1\"}");
  for (const wchar_t* name : keep) write(name, "mine");
  const std::wstring mine = L"~" + [] {
    wchar_t hex[16];
    swprintf(hex, 16, L"%x", static_cast<unsigned>(GetCurrentProcessId()));
    return std::wstring(hex);
  }() + L"-ff";
  write(mine.c_str(), "mine");
  wptree tree;
  tree.put(L"new", L"2");
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  EXPECT_FALSE(fs::exists(folder / L"~3-1"));
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(file, tree));
  EXPECT_TRUE(fs::exists(folder / mine)) << "this process's own names stay";
}

// A target whose name is as long as a name can be: the temporary file beside it must fit too.
TEST_F(PropertyTreeFiles, TargetsWithTheLongestNameCanBeWritten) {
  const std::wstring name = std::wstring(250, L'n') + L".json";
  wptree tree;
  tree.put(L"k", L"v");
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(folder / name, tree));  // new
  tree.put(L"k", L"w");
  ASSERT_TRUE(PropertyTree::toJsonFileWithUtf8Encoding(folder / name, tree));  // replaced
  wptree back;
  ASSERT_TRUE(PropertyTree::fromJsonFileWithUtf8Encoding(folder / name, back));
  EXPECT_EQ(back.get<std::wstring>(L"k"), L"w");
}

// The diagnostics on standard error, read from a child process.
TEST_F(PropertyTreeFiles, DiagnosticsOnStandardError) {
  const fs::path missing = folder / L"missing.json";
  auto read = mxpal::test::runChild(L"property_tree_child.exe",
                                    L"read-json \"" + missing.native() + L"\"");
  EXPECT_NE(read.output.find("ok=0 size=0"), std::string::npos) << read.output;
  const std::string suffix = " path:" + missing.string();
  EXPECT_NE(read.output.find(suffix + "\r\n"), std::string::npos) << read.output;
  // Exactly one diagnostic line.
  EXPECT_EQ(read.output.find(" path:"), read.output.rfind(" path:")) << read.output;

  const fs::path malformed = write(L"m.json", "{\"a\" 1}");
  auto parse = mxpal::test::runChild(L"property_tree_child.exe",
                                     L"read-json \"" + malformed.native() + L"\"");
  EXPECT_NE(parse.output.find("expected ':' path:" + malformed.string()), std::string::npos)
      << parse.output;

  auto mixed = mxpal::test::runChild(L"property_tree_child.exe", L"write-wide");
  EXPECT_NE(mixed.output.find("ptree contains data that cannot be represented in JSON format"),
            std::string::npos)
      << mixed.output;
  EXPECT_NE(mixed.output.find("text=unchanged"), std::string::npos) << mixed.output;

  auto noFolder = mxpal::test::runChild(
      L"property_tree_child.exe", L"write-good \"" + (folder / L"no\\such\\x.json").native() + L"\"");
  EXPECT_NE(noFolder.output.find("write error"), std::string::npos) << noFolder.output;
  EXPECT_NE(noFolder.output.find("ok=0"), std::string::npos) << noFolder.output;

  // A path holding a lone surrogate (a name Windows allows) is still named, the unit shown as
  // U+FFFD, and the read fails cleanly.
  const std::wstring lone = (folder / L"x").native() + wchar_t(0xD800) + L"y.json";
  auto surrogate = mxpal::test::runChild(L"property_tree_child.exe", L"read-json \"" + lone + L"\"");
  const std::string shown = " path:" + (folder / L"x").string() + "\xEF\xBF\xBDy.json\r\n";
  EXPECT_NE(surrogate.output.find(shown), std::string::npos) << surrogate.output;
  EXPECT_NE(surrogate.output.find("ok=0 size=0"), std::string::npos) << surrogate.output;
}

}  // namespace

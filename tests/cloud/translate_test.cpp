// File-source records from full paths and back: the chain's order and error texts, the text
// forms, and round trips through a second machine that has the same accounts elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/cloud_fixture.h"
#include "pal/cloud.h"
#include "pal/filesource.h"
#include "pal/hash.h"

namespace {

using namespace Tessmark::Meridox::PAL::FileSystem;
using Tessmark::Meridox::PAL::HashUtils::sha1FromWString;
using mxpal::test::CloudMachine;
using mxpal::test::json;
using mxpal::test::utf8;

// The empty subclass only gives these tests their own suite name; googletest builds a new fixture
// object for each test.
class Translate : public CloudMachine {};

TEST_F(Translate, LocalFileRoundTripsWhetherOrNotItExists) {
  const std::wstring existing = makeFile(machine() + L"\\drw\\a.drw");
  const std::wstring missing = machine() + L"\\drw\\missing.drw";
  for (const std::wstring& path : {existing, missing}) {
    const FileSourceInfo info = getFileSourceInfoFromFullPath(path.c_str());
    EXPECT_FALSE(info.isRemoteSource);
    EXPECT_EQ(info.source, L"Local");
    const std::wstring text = getTranslatedPath(path.c_str());
    EXPECT_EQ(text, L"Local\\NULL\\NULL\\" + path);
    // The two secure routes differ when there is no account. Built from a full path, the third
    // field is the hash of the placeholder NULL; converted from finished text, NULL has no "@" and
    // stays readable.
    EXPECT_EQ(getSecureTranslatedPath(path.c_str()), L"Local\\NULL\\" + sha1FromWString(L"NULL") + L"\\" + path);
    EXPECT_EQ(convertToSecureTranslatedPath(text.c_str()), text) << "no e-mail, nothing to hide";
    std::wstring back;
    // Success says nothing about the file itself: the missing path comes back with true just like
    // the existing one.
    EXPECT_TRUE(getFullPath(text, back));
    EXPECT_EQ(back, path);
  }
}

TEST_F(Translate, NetworkPathsAreLocalNetworkWithoutAskingProviders) {
  // A Dropbox account file that would fail to parse: not read for a network path.
  makeFile(local() + L"\\Dropbox\\info.json", "{");
  const std::wstring unc = L"\\\\server\\share\\dir\\f.drw";
  FileSourceInfo info = getFileSourceInfoFromFullPath(unc.c_str());
  EXPECT_TRUE(info.isRemoteSource);
  EXPECT_EQ(info.source, L"Local Network");
  const std::wstring text = getTranslatedPath(info);
  // The whole UNC path is the relative part, so the field separator and its own two leading
  // backslashes make three in a row. Reading the text back must split off three fields and leave
  // the rest untouched; merging repeated backslashes would lose the server prefix.
  EXPECT_EQ(text, L"Local Network\\NULL\\NULL\\\\\\server\\share\\dir\\f.drw");
  std::wstring back;
  EXPECT_TRUE(getFullPath(text, back));
  EXPECT_EQ(back, unc);

  // The test prefix's M: is a network-type drive.
  info = getFileSourceInfoFromFullPath(L"M:\\drive.txt");
  EXPECT_EQ(info.source, L"Local Network");
  // A mapped drive keeps its letter; it is not rewritten to a UNC share.
  EXPECT_EQ(info.relativePath, L"M:\\drive.txt");
}

TEST_F(Translate, MissingEnvironmentFolderLeavesFindingKeyOnceBeforeTheKind) {
  // Passing nullptr removes the variable instead of setting it to an empty value.
  SetEnvironmentVariableW(L"LocalAppData", nullptr);
  const std::wstring path = makeFile(machine() + L"\\x.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(path.c_str());
  EXPECT_FALSE(info.isRemoteSource);
  EXPECT_EQ(info.source, L"Error Finding Key | Local");
  // The error prefix lives only in the record's source. The text form drops it and begins with the
  // plain kind, so the text stays readable by getFullPath.
  EXPECT_EQ(getTranslatedPath(info), L"Local\\NULL\\NULL\\" + path);
  // A value too long for its buffer counts as missing, never as a shortened folder.
  SetEnvironmentVariableW(L"LocalAppData", (local() + L"\\" + std::wstring(300, L'l')).c_str());
  // The 300 letters alone already exceed MAX_PATH, which is 260.
  EXPECT_EQ(getFileSourceInfoFromFullPath(path.c_str()).source, L"Error Finding Key | Local");
}

TEST_F(Translate, FirstMatchingProviderWinsAndReplacesEarlierErrors) {
  // A path inside both a OneDrive folder and a Veltrane workspace, with Dropbox broken.
  const std::wstring root = makeFolder(machine() + L"\\Shared\\OneDrive");
  makeFile(local() + L"\\Dropbox\\info.json", "not json");
  addOneDrive({L"Personal", root, L"me@mail.com", 0, L"", L"", {}, {}});
  setMultiString(HKEY_CURRENT_USER, L"Software\\Tessmark\\Tessmark Drive", L"Workspaces", {root});
  const std::wstring file = makeFile(root + L"\\a.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(file.c_str());
  // Comparing the whole source checks two rules at once: OneDrive takes precedence over the
  // Veltrane workspace with the same root, and no error text from Dropbox remains in front of the
  // matched kind.
  EXPECT_EQ(info.source, L"OneDrive");
  EXPECT_EQ(info.accountType, L"Personal");
}

TEST_F(Translate, SecureFormHidesOnlyEMails) {
  EXPECT_EQ(convertToSecureTranslatedPath(L"OneDrive\\Business\\me@firm.com\\a\\b.drw"),
            L"OneDrive\\Business\\" + sha1FromWString(L"me@firm.com") + L"\\a\\b.drw");
  // The third field is hashed only if it looks like an e-mail, so a login without "@" passes
  // through. The next case has too few separators to hold four fields and also comes back
  // unchanged.
  EXPECT_EQ(convertToSecureTranslatedPath(L"Box\\NULL\\boxlogin\\a.drw"), L"Box\\NULL\\boxlogin\\a.drw");
  EXPECT_EQ(convertToSecureTranslatedPath(L"C:\\plain.drw"), L"C:\\plain.drw");
}

TEST_F(Translate, ProviderNotSetUpGivesTheReadableFallback) {
  // On failure getFullPath still fills its output, with the kind and relative path joined and the
  // type and account dropped. An empty account still counts as a field: "Box\NULL\\a.drw" splits
  // into Box, NULL, nothing and a.drw, giving "Box\a.drw".
  struct Case {
    const wchar_t* text;
    const wchar_t* out;
  } cases[] = {
      {L"OneDrive\\Personal\\me@mail.com\\a\\b.drw", L"OneDrive\\a\\b.drw"},
      {L"Dropbox\\Business\\NULL\\a.drw", L"Dropbox\\a.drw"},
      {L"Google Drive\\NULL\\g@mail.com\\", L"Google Drive"},  // empty relative path: no trailing "\"
      {L"Box\\NULL\\\\a.drw", L"Box\\a.drw"},
      {L"Veltrane(P)\\NULL\\NULL\\a.drw", L"Veltrane(P)\\a.drw"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    EXPECT_FALSE(getFullPath(c.text, out)) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  // Kinds the way back does not know keep the relative path as it is.
  std::wstring out;
  // An unknown kind returns true, so true alone does not mean that the result is an absolute path.
  EXPECT_TRUE(getFullPath(L"Something\\NULL\\NULL\\rel\\a.drw", out));
  EXPECT_EQ(out, L"rel\\a.drw");
}

// ---- Round trips through a second machine ----

struct Provider {
  const char* name;
  // Expected source of the record, including the workspace name in parentheses for Veltrane.
  const wchar_t* kind;
  // Sets up the provider on the current machine with its root under the machine's base folder
  // and returns that root. The account is the same on every machine.
  std::function<std::wstring(CloudMachine&)> setUp;
};

// googletest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Provider& p, std::ostream* os) { *os << p.name; }

const Provider kProviders[] = {
    {"Dropbox business", L"Dropbox",
     [](CloudMachine& m) {
       auto& a = m;
       const std::wstring root = a.makeFolder(a.machine() + L"\\Dropbox (Firm)");
       a.makeFile(a.local() + L"\\Dropbox\\info.json",
                  "{\"business\":{\"path\":\"" + json(root) + "\",\"subscription_type\":\"Business\"}}");
       return root;
     }},
    {"OneDrive personal", L"OneDrive",
     [](CloudMachine& m) {
       auto& a = m;
       const std::wstring root = a.makeFolder(a.machine() + L"\\OneDrive");
       a.addOneDrive({L"Personal", root, L"me@mail.com", 0, L"0123456789", L"", {}, {}});
       return root;
     }},
    {"Google Drive", L"Google Drive",
     [](CloudMachine& m) {
       auto& a = m;
       std::wstring root = a.makeFolder(a.machine() + L"\\google drive");
       a.makeDatabase(a.local() + L"\\Google\\Drive\\user_default\\sync_config.db",
                      {"create table data(entry_key text, data_value text)",
                       "insert into data values('local_sync_root_path', '" + utf8(L"\\\\?\\" + root) + "')",
                       "insert into data values('user_email', 'g@mail.com')"});
       // Lowered only after the database has stored the original spelling, because the rebuilt
       // path is expected to carry the root in lower case. The part below the root keeps its case,
       // as the check for "Sub Dir\Plan.drw" shows.
       for (wchar_t& c : root) c = static_cast<wchar_t>(towlower(c));
       return root;
     }},
    {"Box registry", L"Box",
     [](CloudMachine& m) {
       auto& a = m;
       const std::wstring root = a.makeFolder(a.machine() + L"\\Box");
       a.setString(HKEY_CURRENT_USER, L"Software\\Box\\Box\\preferences", L"sync_directory_path", root);
       a.setString(HKEY_CURRENT_USER, L"Software\\Box\\Box\\preferences", L"login_name", L"me@box.com");
       return root;
     }},
    {"Box file pair", L"Box",
     [](CloudMachine& m) {
       auto& a = m;
       const std::wstring root = a.makeFolder(a.machine() + L"\\BoxDrive");
       a.makeDatabase(a.local() + L"\\Box\\Box\\data\\sync.db",
                      {"create table preferences(name text, value text)",
                       "insert into preferences values('login_name', 'me@box.com')"});
       // The trailing newline must not end up in the root, or the rebuilt path would be wrong.
       a.makeFile(a.local() + L"\\Box\\Box\\data\\sync_root_folder.txt", utf8(root) + "\n");
       return root;
     }},
    {"Veltrane", L"Veltrane(Projects)",
     [](CloudMachine& m) {
       auto& a = m;
       const std::wstring root = a.makeFolder(a.machine() + L"\\Drive\\Projects");
       // The matching workspace is deliberately second, so taking the first entry would fail. Its
       // last folder name, Projects, becomes part of the kind and tells the workspaces apart on
       // the way back.
       a.setMultiString(HKEY_CURRENT_USER, L"Software\\Tessmark\\Tessmark Drive", L"Workspaces",
                        {a.machine() + L"\\Drive\\Other", root});
       return root;
     }},
};

class RoundTrip : public CloudMachine, public ::testing::WithParamInterface<Provider> {};

TEST_P(RoundTrip, SecureTextFindsTheSameFileOnAnotherMachine) {
  const Provider& p = GetParam();
  const std::wstring rootA = p.setUp(*this);
  const std::wstring fileA = makeFile(rootA + L"\\Sub Dir\\Plan.drw");
  const FileSourceInfo info = getFileSourceInfoFromFullPath(fileA.c_str());
  ASSERT_TRUE(info.isRemoteSource) << info.source;
  ASSERT_EQ(info.source, p.kind);
  EXPECT_EQ(info.relativePath, L"Sub Dir\\Plan.drw");
  const std::wstring secure = getSecureTranslatedPath(fileA.c_str());
  const std::wstring text = getTranslatedPath(info);
  // Both routes to secure text must agree when the account holds an e-mail; otherwise the
  // conversion has to return its input unchanged.
  EXPECT_EQ(convertToSecureTranslatedPath(text.c_str()),
            info.accountId.find(L'@') == std::wstring::npos ? text : secure);
  EXPECT_EQ(secure.find(L'@'), std::wstring::npos) << "no e-mail in the secure text: " << utf8(secure);

  useMachine(L"B");
  std::wstring back;
  // This check must run before setUp on B, while the provider is still unknown there.
  EXPECT_FALSE(getFullPath(secure, back)) << "nothing is set up on B yet";
  EXPECT_EQ(back, getFileSourceInfoFromTranslatedPath(secure).source + L"\\Sub Dir\\Plan.drw");
  const std::wstring rootB = p.setUp(*this);
  // With equal roots, a result that still pointed into machine A would pass unnoticed.
  ASSERT_NE(rootA, rootB);
  // The text carries no readable e-mail, so B's own account has to be matched through its hash.
  // Plan.drw is never created on B; only the root is.
  EXPECT_TRUE(getFullPath(secure, back)) << utf8(secure);
  EXPECT_EQ(back, rootB + L"\\Sub Dir\\Plan.drw");
}

INSTANTIATE_TEST_SUITE_P(Providers, RoundTrip, ::testing::ValuesIn(kProviders),
                         [](const auto& info) {
                           std::string name;
                           // Test names may not contain spaces, so "Box file pair" becomes
                           // "Boxfilepair". Names must stay distinct after this stripping. The
                           // cast matters because isalnum is undefined for negative char values.
                           for (char c : std::string(info.param.name)) if (isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace

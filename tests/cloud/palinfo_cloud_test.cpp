// palinfo's cloud section and its translate and resolve commands, run as a child process that
// inherits the fake machine's environment folders.
#include <gtest/gtest.h>

#include <string>

#include "cloud/cloud_fixture.h"
#include "common/child_process.h"
#include "pal/hash.h"

namespace {

using mxpal::test::CloudMachine;
using mxpal::test::runChild;
using mxpal::test::utf8;

class PalinfoCloud : public CloudMachine {};

TEST_F(PalinfoCloud, AccountsAreHashedUnlessAskedForAndTextsResolve) {
  const std::wstring root = makeFolder(machine() + L"\\gdrive");
  makeDatabase(local() + L"\\Google\\Drive\\sync_config.db",
               {"create table data(entry_key text, data_value text)",
                "insert into data values('local_sync_root_path', '" + utf8(L"\\\\?\\" + root) + "')",
                "insert into data values('user_email', 'seen@mail.com')"});
  const std::string hashed = utf8(Tessmark::Meridox::PAL::HashUtils::sha1FromWString(L"seen@mail.com"));

  auto section = runChild(L"palinfo.exe", L"cloud");
  EXPECT_EQ(section.exitCode, 0u) << section.output;
  EXPECT_NE(section.output.find("Google Drive: \""), std::string::npos) << section.output;
  EXPECT_NE(section.output.find("sha1 " + hashed), std::string::npos) << section.output;
  EXPECT_EQ(section.output.find("seen@mail.com"), std::string::npos) << section.output;
  auto shown = runChild(L"palinfo.exe", L"cloud --show-accounts");
  EXPECT_EQ(shown.exitCode, 0u) << shown.output;
  EXPECT_NE(shown.output.find("seen@mail.com"), std::string::npos) << shown.output;

  const std::wstring file = makeFile(root + L"\\plan.drw");
  auto translated = runChild(L"palinfo.exe", L"translate \"" + file + L"\"");
  EXPECT_EQ(translated.exitCode, 0u) << translated.output;
  EXPECT_NE(translated.output.find("secure translated: \"Google Drive\\NULL\\" + hashed + "\\plan.drw\""),
            std::string::npos)
      << translated.output;

  auto resolved = runChild(L"palinfo.exe", L"resolve \"Google Drive\\NULL\\" +
                                                 Tessmark::Meridox::PAL::HashUtils::sha1FromWString(L"seen@mail.com") +
                                                 L"\\plan.drw\"");
  EXPECT_EQ(resolved.exitCode, 0u) << resolved.output;
  EXPECT_NE(resolved.output.find("full path: "), std::string::npos) << resolved.output;
  EXPECT_NE(resolved.output.find("gdrive\\plan.drw"), std::string::npos) << resolved.output;

  auto missing = runChild(L"palinfo.exe", L"resolve \"OneDrive\\Personal\\a@b.c\\x.drw\"");
  EXPECT_EQ(missing.exitCode, 1u) << missing.output;
  EXPECT_NE(missing.output.find("not set up here: \"OneDrive\\x.drw\""), std::string::npos) << missing.output;
}

}  // namespace

// The one-time back-end selection, each case in a fresh child process. The working folder
// decides which "MxWinRegistryRedirect.dll" the bare-name load finds (none, a working one, one
// without the export, one whose factory yields null); the suite name says what the child
// expects to see.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "common/child_process.h"

namespace {

using mxpal::test::fixtureFolder;
using mxpal::test::runChild;

struct Scenario {
  const char* label;
  const wchar_t* switchText;  // appended to the child's command line
  const wchar_t* folder;      // fixture folder the child runs in
  const wchar_t* expected;    // the child's test suite that must pass
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.label; }

class RegistrySelection : public ::testing::TestWithParam<Scenario> {};

TEST_P(RegistrySelection, ChildSeesTheExpectedBackEnd) {
  const Scenario& s = GetParam();
  const std::wstring arguments =
      std::wstring(L"--gtest_filter=") + s.expected + L".* " + s.switchText;
  const auto result = runChild(L"registry_child.exe", arguments, fixtureFolder(s.folder));
  EXPECT_EQ(result.exitCode, 0u) << s.label << "\n" << result.output;
  // The filter must have run something: a typo in a suite name would otherwise pass.
  EXPECT_NE(result.output.find("[  PASSED  ]"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("[  PASSED  ] 0 tests"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RegistrySelection,
    ::testing::Values(
        Scenario{"no switch", L"", L"redirect", L"ChildOperatingSystem"},
        Scenario{"dash switch", L"-isKestraDoc", L"redirect", L"ChildVirtual"},
        Scenario{"slash switch", L"/isKestraDoc", L"redirect", L"ChildVirtual"},
        Scenario{"glued to other text", L"--project=x-isKestraDocument", L"redirect",
                 L"ChildVirtual"},
        Scenario{"wrong letter case", L"-IsKestraDoc /iskestradoc", L"redirect",
                 L"ChildOperatingSystem"},
        Scenario{"module missing", L"-isKestraDoc", L"empty", L"ChildFailing"},
        Scenario{"export missing", L"-isKestraDoc", L"redirect-noexport", L"ChildFailing"},
        Scenario{"factory yields null", L"-isKestraDoc", L"redirect-null", L"ChildFailing"},
        Scenario{"racing first calls", L"/isKestraDoc", L"redirect", L"ChildRace"}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string name;
      for (const char* c = info.param.label; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace

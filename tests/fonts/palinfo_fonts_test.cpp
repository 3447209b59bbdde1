// palinfo's fonts section and its font and script commands, as a user runs them.
#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"

namespace {

using mxpal::test::runChild;

// Finds the text anywhere in the output, so these checks do not fix the order of the lines.
bool holds(const std::string& output, const char* text) { return output.find(text) != std::string::npos; }

// The fixed expectations need Liberation Sans to be installed where the test runs.
TEST(PalinfoFonts, CatalogueMetricsAndScript) {
  const auto section = runChild(L"palinfo.exe", L"fonts");
  ASSERT_EQ(section.exitCode, 0u) << section.output;
  EXPECT_TRUE(holds(section.output, "[fonts]")) << section.output;
  EXPECT_TRUE(holds(section.output, "installed faces: ")) << section.output;
  EXPECT_TRUE(holds(section.output, "catalogue built in: ")) << section.output;
  EXPECT_TRUE(holds(section.output, "\"Liberation Sans\" \"Bold\": name \"Liberation Sans\", file \""))
      << section.output;

  // The inner quotes keep the two-word family name one argument.
  const auto font = runChild(L"palinfo.exe", L"font \"Liberation Sans\" U+00E9");
  ASSERT_EQ(font.exitCode, 0u) << font.output;
  EXPECT_TRUE(holds(font.output, "selected face: \"Liberation Sans\"")) << font.output;
  EXPECT_TRUE(holds(font.output, "em height: 2048")) << font.output;
  EXPECT_TRUE(holds(font.output, "U+00E9: covered")) << font.output;
  const auto uncovered = runChild(L"palinfo.exe", L"font \"Liberation Sans\" U+0E01");
  EXPECT_TRUE(holds(uncovered.output, "U+0E01: not covered")) << uncovered.output;
  // Exit code 2 stands for a missing or malformed argument, 1 for a well-formed command whose font
  // name is empty.
  EXPECT_EQ(runChild(L"palinfo.exe", L"font").exitCode, 2u);
  EXPECT_EQ(runChild(L"palinfo.exe", L"font x U+XYZ").exitCode, 2u);
  EXPECT_EQ(runChild(L"palinfo.exe", L"font \"\"").exitCode, 1u);

  // "ab " takes units 0 to 2 and the two Arabic letters units 3 and 4, which gives the count of 5
  // and the run 3-4.
  const auto script = runChild(L"palinfo.exe", L"script \"ab \x0645\x0631\"");
  ASSERT_EQ(script.exitCode, 0u) << script.output;
  EXPECT_TRUE(holds(script.output, "units: 5")) << script.output;
  EXPECT_TRUE(holds(script.output, "right-to-left runs: 3-4")) << script.output;
  EXPECT_TRUE(holds(script.output, "complex script: yes")) << script.output;
  EXPECT_EQ(runChild(L"palinfo.exe", L"script").exitCode, 2u);
}

}  // namespace

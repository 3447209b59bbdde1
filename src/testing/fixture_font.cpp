// A fixture font added privately for a scope.
#include "pal/testing.h"
#include "testing/kit_files.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

void clearFontCaches() {
  FontUtils::clearCachedInstallFonts();
  FontUtils::clearCachedFontMetrics();
}

}  // namespace

FixtureFont::FixtureFont(const std::wstring& family, bool bold) : family_(family), bold_(bold) {
  clearFontCaches();
  folder_ = Detail::makeTempFolder(L"mxpal-font");
  if (folder_.empty()) return;
  path_ = folder_ + L"\\fixture.ttf";
  const std::vector<std::uint8_t> bytes = fixtureFontBytes(family, bold);
  if (!Detail::writeFile(path_, bytes.data(), bytes.size())) return;
  added_ = FontUtils::addExternalFont(path_);
  clearFontCaches();
}

FixtureFont::~FixtureFont() {
  if (added_) FontUtils::removeExternalFont(path_);
  clearFontCaches();
  if (!folder_.empty()) Detail::removeTree(folder_);
}

FontUtils::FontInformation FixtureFont::information() const {
  FontUtils::FontInformation font;
  font.name = family_;
  font.faceName = family_;
  font.fullName = bold_ ? family_ + L" Bold" : family_;
  font.filePath = path_;
  font.style = bold_ ? L"Bold" : L"Regular";
  font.weight = bold_ ? 7 : 4;
  font.attributes.bold = bold_;
  return font;
}

}  // namespace Tessmark::Meridox::PAL::Testing

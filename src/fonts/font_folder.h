// The font files of a folder that the FreeType catalogue reads.
#pragma once

#include <filesystem>
#include <vector>

namespace Tessmark::Meridox::PAL::FreeTypeFontUtils {

// The ".ttf" and ".ttc" files (any case) directly in the folder, oldest last write first;
// files written at the same time keep the order in which the folder lists them.
std::vector<std::filesystem::path> fontFilesOf(const std::filesystem::path& folder);

}  // namespace Tessmark::Meridox::PAL::FreeTypeFontUtils

#pragma once
// Files the program carries in the resources folder beside itself: its fontconfig file (the fonts
// the page names, mapped to installed ones) and its window icons.
#include <filesystem>
#include <vector>

namespace vornix::shell {

// The folder of the running program (/proc/self/exe); empty when it cannot be read.
std::filesystem::path program_folder();

// Points FONTCONFIG_FILE at <folder>/resources/fonts.conf when that file exists and the variable is
// not set yet. Call before any thread starts: the web processes inherit the variable, so they see
// the same fonts as the window. True when the variable was set.
bool use_program_fonts(const std::filesystem::path& folder);

// The window icons in <folder>/resources/icons ("vornix-<size>.png"), smallest first.
std::vector<std::filesystem::path> window_icon_files(const std::filesystem::path& folder);

}  // namespace vornix::shell

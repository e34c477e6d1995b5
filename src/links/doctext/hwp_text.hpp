#pragma once
// The text of HWP 5.0 documents (OLE compound files of the Hangul word processor): the paragraph
// text records of every body section, in stream order.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::links {

Result<std::string> read_hwp_text(const std::filesystem::path& path);
// The same over a file in memory (for the fuzzer).
Result<std::string> read_hwp_text_from_memory(std::string_view bytes);

}  // namespace vornix::links

#pragma once
// The text of a linked document, chosen by the file's extension and brought into the normal form
// of tidy_document_text; or one short message line for the model.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vornix::links {

// The lower-cased extension of the path's last component ("" when the name has no "." after its
// first character).
std::string document_extension(const std::filesystem::path& path);

Result<std::string> extract_document_text(const std::filesystem::path& path);

}  // namespace vornix::links

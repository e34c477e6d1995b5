#pragma once
// Looking through an activity folder for something to preview: a built or plain index.html, or
// an npm project with a dev or start script.
#include <filesystem>
#include <optional>
#include <string>

namespace vornix::dev {

struct PreviewRoots {
  std::optional<std::filesystem::path> static_root;  // a folder whose index.html can be served
  std::optional<std::filesystem::path> dev_root;     // an npm project with a dev or start script
};

// The folder itself, then its direct sub-folders newest first (hidden ones, venv, dist, build,
// __pycache__, node_modules and symbolic links left out); the first candidate that is an npm
// project or holds index.html (or public/index.html) decides. Blocking: file reads only.
PreviewRoots find_preview_roots(const std::filesystem::path& folder);

// `path` relative to `folder` with "/" separators ("" for the folder itself or a path outside
// it); bytes that are not UTF-8 become U+FFFD. A backslash is a name character here and stays.
std::string relative_slash_path(const std::filesystem::path& folder, const std::filesystem::path& path);

// True when "package.json" in the folder is a JSON object whose "scripts" object has a text
// member named `script`.
bool has_package_script(const std::filesystem::path& folder, const char* script);

}  // namespace vornix::dev

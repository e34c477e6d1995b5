// The pages the patch benchmarks change: one small .tsx file each, and the same change written as
// an apply_patch envelope and as a diff for git.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_pages {

inline std::string page_path(std::int64_t i) { return "src/pages/page" + std::to_string(i) + ".tsx"; }
inline std::string page_line(std::int64_t i, bool changed) {
  return "  return <p>page " + std::to_string(i) + (changed ? " changed" : "") + "</p>;";
}
inline std::string page_text(std::int64_t i, bool changed = false) {
  return "export default function Page() {\n" + page_line(i, changed) + "\n}\n";
}
// `text` with `mark` before each of its lines.
inline std::string marked(const std::string& text, char mark) {
  std::string out;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    out += mark + text.substr(at, end - at) + "\n";
  }
  return out;
}

inline std::string patch_adding(std::int64_t files) {
  std::string patch = "*** Begin Patch\n";
  for (std::int64_t i = 0; i < files; ++i) patch += "*** Add File: " + page_path(i) + "\n" + marked(page_text(i), '+');
  return patch + "*** End Patch";
}

inline std::string patch_changing(std::int64_t files) {
  std::string patch = "*** Begin Patch\n";
  for (std::int64_t i = 0; i < files; ++i)
    patch += "*** Update File: " + page_path(i) + "\n export default function Page() {\n-" + page_line(i, false) +
             "\n+" + page_line(i, true) + "\n }\n";
  return patch + "*** End Patch";
}

// The same changes as a diff for git.
inline std::string diff_adding(std::int64_t files) {
  std::string diff;
  for (std::int64_t i = 0; i < files; ++i) {
    const auto p = page_path(i);
    diff += "diff --git a/" + p + " b/" + p + "\nnew file mode 100644\n--- /dev/null\n+++ b/" + p +
            "\n@@ -0,0 +1,3 @@\n" + marked(page_text(i), '+');
  }
  return diff;
}

inline std::string diff_changing(std::int64_t files) {
  std::string diff;
  for (std::int64_t i = 0; i < files; ++i) {
    const auto p = page_path(i);
    diff += "diff --git a/" + p + " b/" + p + "\n--- a/" + p + "\n+++ b/" + p +
            "\n@@ -1,3 +1,3 @@\n export default function Page() {\n-" + page_line(i, false) + "\n+" +
            page_line(i, true) + "\n }\n";
  }
  return diff;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An activity folder with `pages` pages, changed or not, and its ".vornix".
inline void write_pages(const std::filesystem::path& dir, std::int64_t pages, bool changed = false) {
  std::filesystem::create_directories(dir / ".vornix");
  for (std::int64_t i = 0; i < pages; ++i) write_text(dir / page_path(i), page_text(i, changed));
}

}  // namespace bench_pages

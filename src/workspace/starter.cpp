#include "workspace/starter.hpp"

#include <array>

#include "base/json_quote.hpp"
#include "base/kept_entries.hpp"
#include "base/utf8.hpp"
#include "workspace/file_io.hpp"
#include "workspace/starter_templates.hpp"

namespace vornix::workspace {
namespace fs = std::filesystem;

const StarterFile* find_starter_template(std::string_view path) {
  for (const auto& row : starter_templates())
    if (row.path == path) return &row;
  return nullptr;
}

std::string starter_title(std::string_view title) {
  std::string t = utf8::collapse_white_space(title);
  return t.empty() ? std::string(kDefaultStarterTitle) : t;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fill_title_markers(std::string_view contents, std::string_view title) {
  const std::string plain = starter_title(title);
  const std::array<std::pair<std::string_view, std::string>, 3> markers{{
      {"__VORNIX_TITLE_MD__", plain},
      {"__VORNIX_TITLE_HTML__", html_escape(plain)},
      {"__VORNIX_TITLE__", json_quote(plain)},
  }};
  std::string out;
  out.reserve(contents.size());
  std::size_t i = 0;
  while (i < contents.size()) {
    std::size_t next = contents.find("__VORNIX_TITLE", i);
    if (next == std::string_view::npos) break;
    out.append(contents.substr(i, next - i));
    i = next;
    bool replaced = false;
    for (const auto& [marker, value] : markers) {
      if (contents.substr(i).starts_with(marker)) {
        out += value;
        i += marker.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += contents[i++];
  }
  out.append(contents.substr(i));
  return out;
}

bool is_ignorable_entry(std::string_view name) {
  return is_kept_entry(name) || name.starts_with("old-files-");
}

Result<void> write_project_templates(const fs::path& dir, std::string_view title) {
  for (const auto& row : starter_templates()) {
    fs::path file = dir / fs::path(std::string(row.path));
    if (auto made = create_folders(file.parent_path()); !made) return made;
    if (auto written = write_file_bytes(file, fill_title_markers(row.contents, title)); !written) return written;
  }
  return {};
}

Result<bool> seed_starter_if_empty(const fs::path& dir, std::string_view title) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_ignorable_entry(it->path().filename().native())) return false;
  }
  if (ec) return fail(ec.message());
  if (auto written = write_project_templates(dir, title); !written) return fail(written.error());
  return true;
}

}  // namespace vornix::workspace

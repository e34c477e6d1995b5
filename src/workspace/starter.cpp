#include "workspace/starter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/html_escape.hpp"
#include "base/json_quote.hpp"
#include "base/kept_entries.hpp"
#include "base/utf8.hpp"
#include "workspace/file_io.hpp"
#include "workspace/starter_templates.hpp"

namespace vornix::workspace {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgramFolder = ".vornix";
constexpr std::string_view kSeedMarker = ".vornix/seeding";

// What a seeding under way is writing: the starter title, and the starter paths that held an
// entry before it began (only ignorable ones can, like ".gitignore"), which it replaces.
struct SeedMarker {
  std::string title;
  std::vector<std::string> replace;
};

std::string marker_text(const SeedMarker& marker) {
  std::string out = "title " + marker.title + "\n";
  for (const auto& path : marker.replace) out += "replace " + path + "\n";
  return out;
}

std::optional<SeedMarker> read_seed_marker(const fs::path& dir) {
  auto text = read_file_below(dir, kSeedMarker);
  if (!text) return std::nullopt;
  SeedMarker marker;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("title ")) marker.title = line.substr(6);
    else if (line.starts_with("replace ")) marker.replace.emplace_back(line.substr(8));
  }
  return marker;
}

// Completes a seeding that a kill cut short. Each starter file is written only where nothing
// stands, where the file is cut (a strict beginning of its contents), or where the seeding was
// replacing what stood there before it; anything else at a starter path came after the kill and
// is left as it is. Writes are whole-file, so a file of ours is never cut, but the check is
// cheap and also covers a machine crash.
Result<bool> complete_seeding(const fs::path& dir, const SeedMarker& marker) {
  std::vector<std::string_view> paths{kSeedMarker};
  for (const auto& row : starter_templates()) paths.push_back(row.path);
  remove_write_leftovers(dir, paths);

  for (const auto& row : starter_templates()) {
    const std::string expected = fill_title_markers(row.contents, marker.title);
    const EntryBelow entry = read_entry_below(dir, row.path);
    const bool whole = entry.kind == EntryKind::file && entry.bytes == expected;
    const bool cut = entry.kind == EntryKind::file && entry.bytes.size() < expected.size() &&
                     std::string_view(expected).starts_with(entry.bytes);
    const bool replaced = std::find(marker.replace.begin(), marker.replace.end(), row.path) != marker.replace.end();
    if (!(entry.kind == EntryKind::missing || cut || (replaced && !whole))) continue;
    if (auto written = write_file_below(dir, row.path, expected, true, Flush::later); !written)
      return fail(written.error());
  }
  if (auto flushed = flush_file_system(dir); !flushed) return fail(flushed.error());
  if (auto removed = remove_file_below(dir, kSeedMarker); !removed) return fail(removed.error());
  return true;
}

}  // namespace

const StarterFile* find_starter_template(std::string_view path) {
  for (const auto& row : starter_templates())
    if (row.path == path) return &row;
  return nullptr;
}

std::string starter_title(std::string_view title) {
  std::string t = utf8::collapse_white_space(title);
  return t.empty() ? std::string(kDefaultStarterTitle) : t;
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
  if (auto made = create_folders(dir); !made) return made;
  for (const auto& row : starter_templates()) {
    const std::string contents = fill_title_markers(row.contents, title);
    if (auto written = write_file_below(dir, row.path, contents, true, Flush::later); !written) return written;
  }
  // On disk before the caller takes its marker away.
  return flush_file_system(dir);
}

Result<bool> seed_starter_if_empty(const fs::path& dir, std::string_view title) {
  if (auto marker = read_seed_marker(dir)) return complete_seeding(dir, *marker);

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_ignorable_entry(it->path().filename().native())) return false;
  }
  if (ec) return fail(ec.message());

  // The marker stands while the files are written: an open after a kill finds it and completes
  // the seeding instead of taking the half-written folder for the student's own.
  if (auto made = replace_with_folder(dir, kProgramFolder); !made) return fail(made.error());
  remove_write_leftovers(dir, std::array{kSeedMarker});  // of a kill while the marker was written
  SeedMarker marker{starter_title(title), {}};
  for (const auto& row : starter_templates())
    if (read_entry_below(dir, row.path).kind != EntryKind::missing) marker.replace.emplace_back(row.path);
  if (auto written = write_file_below(dir, kSeedMarker, marker_text(marker), false); !written)
    return fail(written.error());
  if (auto written = write_project_templates(dir, marker.title); !written) return fail(written.error());
  if (auto removed = remove_file_below(dir, kSeedMarker); !removed) return fail(removed.error());
  return true;
}

}  // namespace vornix::workspace

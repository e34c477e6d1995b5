/*
 * Keeps the first state of each file that is about to change. A call loads the manifest, stops if
 * the path is already listed, copies the file if it exists, and then rewrites the whole manifest.
 * The copy comes before the manifest, so a failed copy leaves the list as it was.
 */
#include "agent/tools/undo_snapshot.hpp"

#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "agent/tools/activity_paths.hpp"
#include "base/files.hpp"

namespace vornix::agent::tools {

namespace fs = std::filesystem;

Result<void> snapshot_for_undo(const fs::path& undo_dir, const fs::path& dir, const fs::path& file) {
  const std::string key = relative_display_path(dir, file);
  const fs::path manifest_path = undo_dir / "manifest.json";
  auto entries = nlohmann::json::array();
  if (auto bytes = read_file_bytes(manifest_path)) {
    auto manifest = nlohmann::json::parse(*bytes, nullptr, false);
    if (manifest.is_object() && manifest.contains("files") && manifest["files"].is_array())
      entries = manifest["files"];
  }
  // The first record wins: a second copy would hold content the run has already changed. An entry
  // without a path yields null, which equals no key.
  for (const auto& entry : entries)
    if (entry.is_object() && entry.value("path", nlohmann::json()) == key) return {};
  std::error_code ec;
  fs::create_directories(undo_dir, ec);
  // The count before the push is the new entry's index: with two entries listed, the third gets
  // "2".
  const std::string name = std::to_string(entries.size());
  bool existed = false;
  struct stat st {};
  // A path that is no regular file still gets an entry, with existed false and no copy, so its
  // number is used up all the same.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fs::copy_file(file, undo_dir / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")");
    existed = true;
  }
  nlohmann::ordered_json entry;
  entry["path"] = key;
  entry["existed"] = existed;
  entry["backup"] = name;
  entries.push_back(nlohmann::json::parse(entry.dump()));
  // Entries keep the field order path, existed, backup.
  std::string text = "{\"files\":[";
  // nlohmann::json sorts its keys (backup, existed, path), so each entry is rebuilt as
  // ordered_json before it is written.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    nlohmann::ordered_json ordered;
    ordered["path"] = entries[i].value("path", nlohmann::json());
    ordered["existed"] = entries[i].value("existed", nlohmann::json());
    ordered["backup"] = entries[i].value("backup", nlohmann::json());
    text += (i ? "," : "") + ordered.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text += "]}";
  fs::create_directories(undo_dir, ec);
  return write_file_atomic(manifest_path, text);
}

}  // namespace vornix::agent::tools

#include "agent/conversation/undo.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/tools/activity_paths.hpp"
#include "base/files.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;

bool decimal_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses JSON and notes whether any object repeats a key (the reader keeps only the last).
json parse_without_repeats(std::string_view text, bool& repeated) {
  std::vector<std::set<std::string>> open;
  repeated = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    else if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    else if (event == json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  return json::parse(text, watch, false);
}

std::filesystem::path undo_folder(const std::filesystem::path& dir) { return dir / ".vornix" / "undo"; }

// Copies `from` to a temporary file beside `to`, then renames it over `to`: a link at `to` is
// replaced, never written through.
std::error_code restore_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto temp = to.parent_path() / ("." + to.filename().string() + ".undo-tmp");
  ::unlink(temp.c_str());
  std::error_code ec;
  std::filesystem::copy_file(from, temp, ec);
  if (!ec) std::filesystem::rename(temp, to, ec);
  if (ec) ::unlink(temp.c_str());
  return ec;
}

// Renames a snapshot whose manifest cannot be used to ".vornix/undo-damaged/{name}" (a free
// name: "-2", "-3" … appended when taken).
bool set_aside_damaged(const std::filesystem::path& dir, const std::filesystem::path& snapshot) {
  const auto aside = dir / ".vornix" / kUndoDamagedFolder;
  std::error_code ec;
  std::filesystem::create_directories(aside, ec);
  const std::string name = snapshot.filename().string();
  for (int n = 1; n <= 100; ++n) {
    auto target = aside / (n == 1 ? name : name + "-" + std::to_string(n));
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    std::filesystem::rename(snapshot, target, ec);
    return !ec;
  }
  return false;
}

}  // namespace

Result<std::vector<SnapFile>> parse_undo_manifest(std::string_view text) {
  bool repeated = false;
  auto doc = parse_without_repeats(text, repeated);
  if (doc.is_discarded()) return fail("not JSON");
  if (repeated) return fail("a key is repeated");
  if (!doc.is_object()) return fail("not an object");
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return fail("no files array");
  std::vector<SnapFile> out;
  for (const auto& item : *files) {
    if (!item.is_object()) return fail("an entry is not an object");
    auto path = item.find("path"), existed = item.find("existed"), backup = item.find("backup");
    if (path == item.end() || existed == item.end() || backup == item.end()) return fail("an entry lacks a key");
    if (!path->is_string() || !existed->is_boolean() || !backup->is_string()) return fail("an entry has a wrong kind");
    SnapFile file{path->get<std::string>(), existed->get<bool>(), backup->get<std::string>()};
    if (!decimal_digits(file.backup)) return fail("a backup name is not a number");
    out.push_back(std::move(file));
  }
  return out;
}

std::string undo_manifest_text(const std::vector<SnapFile>& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"existed", f.existed}, {"backup", f.backup}});
  return nlohmann::ordered_json{{"files", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<SnapFile> load_undo_manifest(const std::filesystem::path& snapshot) {
  auto bytes = read_file_bytes(snapshot / kUndoManifestName);
  if (!bytes) return {};
  auto files = parse_undo_manifest(*bytes);
  return files ? std::move(*files) : std::vector<SnapFile>{};
}

Result<void> write_undo_manifest(const std::filesystem::path& snapshot, const std::vector<SnapFile>& files) {
  auto path = snapshot / kUndoManifestName;
  auto temp = path;
  temp += ".tmp";
  return write_file_atomic(path, undo_manifest_text(files), temp);
}

Result<void> snapshot_for_undo(const std::filesystem::path& snapshot, const std::filesystem::path& activity,
                               const std::filesystem::path& path) {
  auto key = tools::relative_display_path(activity, path);
  auto files = load_undo_manifest(snapshot);
  if (std::any_of(files.begin(), files.end(), [&](const SnapFile& f) { return f.path == key; })) return {};
  std::error_code ec;
  std::filesystem::create_directories(snapshot, ec);
  SnapFile entry{key, false, std::to_string(files.size())};
  auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    std::filesystem::copy_file(path, snapshot / entry.backup, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    entry.existed = true;
  }
  files.push_back(std::move(entry));
  std::filesystem::create_directories(snapshot, ec);
  (void)write_undo_manifest(snapshot, files);
  return {};
}

unsigned __int128 snapshot_age(std::string_view name) {
  unsigned __int128 value = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : name) {
    if (c < '0' || c > '9') break;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

struct Entry {
  std::filesystem::path path;
  unsigned __int128 age;
  bool is_folder;
};

// The folder's entries, oldest first (equal ages in listing order); none when it cannot be listed.
std::optional<std::vector<Entry>> entries_by_age(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<Entry> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    std::error_code type_ec;
    bool folder_entry = it->symlink_status(type_ec).type() == std::filesystem::file_type::directory;
    if (type_ec) continue;
    entries.push_back({it->path(), snapshot_age(name), folder_entry});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.age < b.age; });
  return entries;
}

}  // namespace

void prune_undo_snapshots(const std::filesystem::path& folder, std::size_t keep) {
  auto entries = entries_by_age(folder);
  if (!entries) return;
  for (std::size_t i = 0; i + keep < entries->size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove_all((*entries)[i].path, ignored);
  }
}

Result<std::size_t> agent_undo(AgentState& agent, const std::string& conversation, const std::filesystem::path& dir) {
  if (agent.running.read([&](const RunTable& t) { return t.running.contains(conversation); }))
    return fail(kUndoWhileRunning);
  auto entries = entries_by_age(undo_folder(dir));
  if (!entries) return fail(kNothingToUndo);
  const Entry* newest = nullptr;
  for (const auto& e : *entries)
    if (e.is_folder) newest = &e;  // sorted oldest first: the last folder is the newest
  if (!newest) return fail(kNothingToUndo);
  const auto snapshot = newest->path;

  std::vector<SnapFile> files;
  auto bytes = read_file_bytes(snapshot / kUndoManifestName);
  bool damaged = !bytes && bytes.error() != std::errc::no_such_file_or_directory;
  if (bytes) {
    auto parsed = parse_undo_manifest(*bytes);
    if (parsed) files = std::move(*parsed);
    else damaged = true;
  }
  if (damaged) {
    // Taken as empty, but its copies may still matter: moved out of the undo folder, not deleted,
    // so that the snapshot before it comes next.
    if (!set_aside_damaged(dir, snapshot)) return fail(kUndoDamaged);
    return std::size_t{0};
  }

  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    auto target = tools::resolve_in_activity(dir, it->path);
    if (!target) return fail(target.error());
    std::error_code ec;
    if (it->existed) {
      std::filesystem::create_directories(target->parent_path(), ec);
      if (auto failed = restore_file(snapshot / it->backup, *target)) return fail(it->path + ": " + failed.message());
    } else {
      ::unlink(target->c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(snapshot, ignored);
  return files.size();
}

}  // namespace vornix::agent

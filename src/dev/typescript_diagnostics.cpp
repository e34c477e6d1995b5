/*
 * Asks a folder's tsserver for the errors of the given files and formats them as text. A run locks
 * the process-wide table, finds or starts the server and tells it what changed on disk since the
 * last run. Only then does it ask about each file, because the answers depend on what the server
 * has loaded. A failed request stops that server; an exception bars the whole table from further
 * runs.
 */
#include "dev/typescript_diagnostics.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/shared/json_text.hpp"
#include "dev/tsserver_client.hpp"

namespace vornix::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLinesPerFile = 20;

// Matched against the whole name at every depth, for files as well as folders.
constexpr std::array<std::string_view, 8> kSkippedNames = {".git",  "dist",  "venv",    "build",
                                                           ".data", ".venv", ".vornix", "node_modules"};
constexpr std::array<std::string_view, 4> kTypeScriptExtensions = {"ts", "tsx", "mts", "cts"};

// A path that exists (links followed) and is no directory.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool has_typescript_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: .ts is refused, while a.d.ts passes with
  // ts. Case counts, so A.TS is refused.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return std::find(kTypeScriptExtensions.begin(), kTypeScriptExtensions.end(), ext) != kTypeScriptExtensions.end();
}

void scan_folder(const fs::path& folder, std::set<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end()) continue;
    std::error_code st_ec;
    // The link itself is examined, so a link to a parent folder cannot make the recursion endless.
    const auto st = it->symlink_status(st_ec);
    if (st_ec) continue;
    if (fs::is_directory(st)) {
      scan_folder(path, found);
    } else if (fs::is_regular_file(st) && has_typescript_extension(name)) {
      found.insert(path);
    }
  }
}

// The non-negative integer `key` of an object, or 0.
unsigned long long position_member(const Json* object, std::string_view key) {
  const Json* value = object ? agent::member(*object, key) : nullptr;
  return value ? agent::json_uint(*value).value_or(0) : 0;
}

// `rest` with `prefix` removed when it begins with it, component by component.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& prefix) {
  // Compares whole components: /work/app2 is not below /work/app, though the text begins alike. A
  // path equal to the prefix gives an empty path.
  auto p = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

std::string file_block(const std::string& display, const std::vector<std::string>& lines) {
  std::string block = "<diagnostics file=\"" + display + "\">\n";
  for (std::size_t i = 0; i < lines.size() && i < kMaxLinesPerFile; ++i) block += lines[i] + "\n";
  if (lines.size() > kMaxLinesPerFile)
    block += "... and " + std::to_string(lines.size() - kMaxLinesPerFile) + " more\n";
  return block + "</diagnostics>\n";
}

}  // namespace

std::set<fs::path> scan_typescript_files(const fs::path& dir) {
  std::set<fs::path> found;
  scan_folder(dir, found);
  return found;
}

std::string diagnostic_line(const Json& diagnostic) {
  const Json* start = agent::member(diagnostic, "start");
  std::string line = "ERROR [" + std::to_string(position_member(start, "line")) + ":" +
                     std::to_string(position_member(start, "offset")) + "] ";
  if (const std::string* text = agent::text_member(diagnostic, "text")) {
    std::string one_line = *text;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    line += one_line;
  }
  if (const Json* code = agent::member(diagnostic, "code")) {
    if (auto n = agent::json_uint(*code)) line += " (TS" + std::to_string(*n) + ")";
  }
  return line;
}

std::string diagnostics_display_path(const fs::path& file, const fs::path& dir, const fs::path& canonical_dir) {
  fs::path shown = file;
  // A file may be named through the resolved folder or through the folder as given, so both are
  // tried; a file outside both keeps its full path.
  if (auto rest = strip_prefix(file, canonical_dir)) {
    shown = *rest;
  } else if (auto rest2 = strip_prefix(file, dir)) {
    shown = *rest2;
  }
  std::string text = shown.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<std::string> typescript_diagnostics(const fs::path& dir, const fs::path& runtimes_root,
                                                  const std::vector<fs::path>& files, const Settings& settings) {
  return typescript_diagnostics(dir, runtimes_root, files, settings, system_clock());
}

std::optional<std::string> typescript_diagnostics(const fs::path& dir, const fs::path& runtimes_root,
                                                  const std::vector<fs::path>& files, const Settings& settings,
                                                  Clock& clock) {
  if (files.empty()) return std::nullopt;
  if (!is_plain_file(dir / "tsconfig.json")) return std::nullopt;
  if (!is_plain_file(dir / "node_modules" / "typescript" / "lib" / "tsserver.js")) return std::nullopt;
  std::error_code ec;
  // Resolving links lets two spellings of one folder share a server.
  fs::path key = fs::canonical(dir, ec);
  if (ec) key = dir;

  TsServers& all = tsservers();
  std::lock_guard lock(all.mutex);
  TsServerTable& table = all.table;
  if (table.broken) return std::nullopt;
  // Covers the start as well: a reader thread that cannot be started throws, and that ends
  // diagnostics for every folder.
  try {
    TsServer* server = nullptr;
    if (auto it = table.servers.find(key); it != table.servers.end()) {
      server = it->second.get();
    } else {
      server = start_tsserver(table, key, dir, runtimes_root, settings, clock);
    }
    if (server == nullptr) return std::nullopt;
    // A server kept from an earlier run still points at that run's clock, which may no longer
    // exist.
    server->clock = &clock;

    std::set<fs::path> scanned = scan_typescript_files(dir);
    // An empty set means that the server is new or the last scan found nothing, and no reload is
    // requested then. Otherwise one added or removed file is enough.
    if (!server->project_files.empty() && server->project_files != scanned) {
      send_tsserver_request(*server, "reloadProjects", Json::object());
    }
    server->project_files = std::move(scanned);

    // Files opened by earlier runs can affect the errors of the files asked about now, so they are
    // brought up to date first. The loop walks a separate list, so erasing from open_files does
    // not disturb it.
    for (const fs::path& changed : changed_open_files(*server)) {
      if (is_plain_file(changed)) {
        open_or_reload_file(*server, dir, changed);
      } else {
        server->open_files.erase(changed);
        send_tsserver_request(*server, "close", Json{{"file", changed.string()}});
      }
    }

    std::string result;
    for (const fs::path& file : files) {
      if (!is_plain_file(file)) continue;
      open_or_reload_file(*server, dir, file);
      std::vector<std::string> lines;
      for (const char* command : {"syntacticDiagnosticsSync", "semanticDiagnosticsSync"}) {
        auto [written, seq] = send_tsserver_request(*server, command, Json{{"file", file.string()}});
        // Awaiting drops answers with another seq, so each one is fetched before the next request
        // goes out. A failed write is not awaited, which would only use up the deadline.
        auto response = written ? await_tsserver_response(*server, seq) : std::unexpected(AwaitError::reader_gone);
        if (!response) {
          // The server is of no further use. What the files before this one showed still goes
          // to the model; this file's partial list does not.
          stop_tsserver(table, key);
          if (result.empty()) return std::nullopt;
          return result;
        }
        const Json* body = agent::member(*response, "body");
        if (body == nullptr || !body->is_array()) continue;
        for (const Json& diagnostic : *body) {
          // Only a category that is a string other than "error" drops a diagnostic; without a
          // category it is kept.
          const Json* category = agent::member(diagnostic, "category");
          if (category != nullptr && category->is_string() && category->get_ref<const std::string&>() != "error")
            continue;
          lines.push_back(diagnostic_line(diagnostic));
        }
      }
      if (!lines.empty()) result += file_block(diagnostics_display_path(file, dir, key), lines);
    }
    if (result.empty()) return std::nullopt;
    return result;
  } catch (...) {
    // An internal fault with the table in an unknown state: no further runs use it.
    table.broken = true;
    return std::nullopt;
  }
}

}  // namespace vornix::dev

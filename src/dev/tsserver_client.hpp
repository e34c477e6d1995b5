#pragma once
// The activity folders' tsservers: at most one per folder, kept in one process-wide table and
// used by one diagnostics run at a time (the table's lock is held for a whole run). Requests are
// JSON lines on the server's standard input; responses come back through the output reader.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/settings.hpp"
#include "base/json_fwd.hpp"
#include "dev/tsserver_reader.hpp"
#include "platform/process.hpp"

namespace vornix::dev {

// How long an awaited response may take: the first one covers loading the project.
inline constexpr std::chrono::seconds kFirstResponseWait{30};
inline constexpr std::chrono::seconds kLaterResponseWait{10};

struct TsServer {
  TsServer() = default;
  TsServer(const TsServer&) = delete;
  TsServer& operator=(const TsServer&) = delete;
  // Kills the server process (only that process) and waits for it.
  ~TsServer();

  platform::Child child;  // stdin is the request pipe
  ResponseReceiver responses{nullptr};
  // Requested files and their modification time (ns) when last opened or reloaded; none when the
  // metadata could not be read.
  std::map<std::filesystem::path, std::optional<std::int64_t>> open_files;
  // The project's TypeScript files as the previous run found them.
  std::set<std::filesystem::path> project_files;
  std::uint64_t seq = 0;  // of the last request written
  bool warmed = false;    // an awaited response has arrived
  Clock* clock = &system_clock();
};

struct TsServerTable {
  // Canonical activity folder -> its server.
  std::map<std::filesystem::path, std::unique_ptr<TsServer>> servers;
  // A run failed inside while holding the lock: no further runs.
  bool broken = false;
};

// The process-wide table with its lock.
struct TsServers {
  std::mutex mutex;
  TsServerTable table;
};
TsServers& tsservers();

// Starts tsserver from the folder's node_modules (the folder as the caller gave it is the working
// folder) and stores it under `key`. Nothing when the process cannot be started. Throws when the
// reader thread cannot be started.
TsServer* start_tsserver(TsServerTable& table, const std::filesystem::path& key, const std::filesystem::path& dir,
                         const std::filesystem::path& runtimes_root, const Settings& settings,
                         Clock& clock = system_clock());

// Writes one request line; (whole line written, the request's seq). A failed write still uses up
// its number.
std::pair<bool, std::uint64_t> send_tsserver_request(TsServer& server, std::string_view command,
                                                      const Json& arguments);

enum class AwaitError { timed_out, reader_gone };

// The response whose request_seq is `seq`; other values are dropped. The deadline is set on entry,
// so call it right after the request was written.
std::expected<Json, AwaitError> await_tsserver_response(TsServer& server, std::uint64_t seq);

// "open" for a file not open yet, else "reload" from disk; records the file's time.
bool open_or_reload_file(TsServer& server, const std::filesystem::path& dir, const std::filesystem::path& file);

// Open files whose modification time differs from the recorded one (or became readable or
// unreadable).
std::vector<std::filesystem::path> changed_open_files(const TsServer& server);

void stop_tsserver(TsServerTable& table, const std::filesystem::path& key);

// Modification time in nanoseconds (links followed); none when the metadata cannot be read.
std::optional<std::int64_t> file_time_ns(const std::filesystem::path& file);

}  // namespace vornix::dev

/*
 * Runs TypeScript's tsserver as a child process and exchanges JSON messages with it over pipes.
 * start_tsserver spawns it, gives its output to a detached reader thread and stores the record in
 * the table. A request returns its sequence number, which await_tsserver_response uses to find the
 * matching answer in the channel the reader fills. The record also remembers the modification time
 * of each opened file, so that callers can find and reload those changed on disk.
 */
#include "dev/tsserver_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/shared/json_text.hpp"
#include "base/files.hpp"
#include "runtimes/child_env.hpp"

namespace vornix::dev {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTsServerCommand =
    "exec node node_modules/typescript/lib/tsserver.js --disableAutomaticTypingAcquisition";

}  // namespace

TsServer::~TsServer() {
  // The test matters because kill() with 0 or -1 would signal a whole process group or nearly
  // every process. Waiting afterwards reaps the child, so no zombie is left.
  if (child.pid() > 0) {
    ::kill(child.pid(), SIGKILL);
    child.wait();
  }
}

TsServers& tsservers() {
  static TsServers servers;
  return servers;
}

std::optional<std::int64_t> file_time_ns(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

TsServer* start_tsserver(TsServerTable& table, const fs::path& key, const fs::path& dir, const fs::path& runtimes_root,
                         const Settings& settings, Clock& clock) {
  // A write to a server that has died must fail with EPIPE, not end the program.
  platform::ignore_sigpipe();
  platform::SpawnOptions options = runtimes::build_shell_command(kTsServerCommand, dir, runtimes_root, settings);
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.null_output = true;  // stderr to /dev/null
  options.kill_on_exit = true;
  auto started = platform::spawn(options);
  if (!started) return nullptr;

  auto server = std::make_unique<TsServer>();
  server->child = std::move(*started);
  server->clock = &clock;
  // The reader owns its own descriptor of the output pipe and closes it when it ends.
  UniqueFd output(::fcntl(server->child.stdout_fd(), F_DUPFD_CLOEXEC, 0));
  if (!output) return nullptr;  // the record's destructor kills the process
  auto [sender, receiver] = response_channel();
  server->responses = std::move(receiver);
  // The thread is handed only its own descriptor and the sender, so it can outlive the record
  // without reaching into it.
  std::thread(tsserver_reader_loop, std::move(output), std::move(sender)).detach();

  TsServer* raw = server.get();
  // A server already stored under this key is destroyed here, which kills it and waits for it. The
  // returned pointer is valid only while this entry stays in the table.
  table.servers[key] = std::move(server);
  return raw;
}

std::pair<bool, std::uint64_t> send_tsserver_request(TsServer& server, std::string_view command,
                                                      const Json& arguments) {
  // The number is used up even if the write fails, so it never names two requests.
  const std::uint64_t seq = ++server.seq;
  Json request = Json::object();
  request["arguments"] = arguments;
  request["command"] = command;
  request["seq"] = seq;
  request["type"] = "request";
  // Members come out sorted at every level; one request is one line.
  const std::string line = agent::compact_json(request) + "\n";
  // Fails with EPIPE once the server is gone.
  return {write_all(server.child.stdin_fd(), line) == 0, seq};
}

std::expected<Json, AwaitError> await_tsserver_response(TsServer& server, std::uint64_t seq) {
  Clock& clock = *server.clock;
  // Fixed once for the whole wait, so unrelated messages cannot extend it. The longer or shorter
  // limit depends on whether this server has answered before.
  const auto deadline = clock.steady_now() + (server.warmed ? kLaterResponseWait : kFirstResponseWait);
  while (true) {
    auto value = server.responses.receive_until(clock, deadline);
    if (!value)
      return std::unexpected(value.error() == ReceiveError::timed_out ? AwaitError::timed_out
                                                                      : AwaitError::reader_gone);
    const Json* request_seq = agent::member(*value, "request_seq");
    // Anything else is dropped: events, and late answers to requests given up on. If request 5
    // timed out and 6 is awaited, the answer to 5 is read and skipped here.
    if (request_seq != nullptr && agent::json_uint(*request_seq) == seq) {
      server.warmed = true;
      return std::move(*value);
    }
  }
}

bool open_or_reload_file(TsServer& server, const fs::path& dir, const fs::path& file) {
  const std::string path_text = file.string();
  const bool was_open = server.open_files.contains(file);
  // The time is taken before the request goes out, so a write that lands afterwards still shows up
  // in changed_open_files.
  server.open_files[file] = file_time_ns(file);
  if (!was_open) {
    return send_tsserver_request(server, "open", Json{{"file", path_text}, {"projectRootPath", dir.string()}}).first;
  }
  return send_tsserver_request(server, "reload", Json{{"file", path_text}, {"tmpfile", path_text}}).first;
}

std::vector<fs::path> changed_open_files(const TsServer& server) {
  std::vector<fs::path> changed;
  for (const auto& [file, recorded] : server.open_files) {
    const auto now = file_time_ns(file);
    // Any difference counts, even an older time: 100 recorded and 90 now is a change. A file that
    // vanished or came back counts too, but one missing both times does not.
    if (now ? (!recorded || *recorded != *now) : recorded.has_value()) changed.push_back(file);
  }
  return changed;
}

void stop_tsserver(TsServerTable& table, const fs::path& key) {
  auto it = table.servers.find(key);
  if (it == table.servers.end()) return;
  // Takes the record out of the table before destroying it, so the table never holds a server that
  // is being killed. Pointers from start_tsserver to this record are dead afterwards.
  std::unique_ptr<TsServer> server = std::move(it->second);
  table.servers.erase(it);
  server.reset();
}

}  // namespace vornix::dev

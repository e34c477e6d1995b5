#include "selftest/command_runner.hpp"
#include "selftest/text_channel.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "base/pool.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/env_pairs.hpp"
#include "runtimes/child_env.hpp"
#include "selftest/http_exchange.hpp"

namespace vornix::selftest {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kPollEvery = 100ms;
constexpr auto kLeftoverWait = 5s;

// Reads the stream to its end (a read error keeps what came before) and sends it decoded.
void start_reader(UniqueFd fd, std::shared_ptr<TextChannel> channel) {
  spawn_thread([fd = std::make_shared<UniqueFd>(std::move(fd)), channel] {
    std::string bytes;
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    fd->reset();
    channel->send(utf8::decode_lossy(bytes));
  });
}

}  // namespace

const std::vector<std::string> kKeptEnvNames = {
    "HOME",        "USER",        "LOGNAME",     "LANG",          "LC_ALL",       "TZ",
    "TMPDIR",      "http_proxy",  "HTTP_PROXY",  "https_proxy",   "HTTPS_PROXY",  "no_proxy",
    "NO_PROXY",    "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "NODE_USE_SYSTEM_CA",
    "PIP_CERT",    "REQUESTS_CA_BUNDLE",
};

platform::EnvPairs selftest_child_env(const platform::EnvPairs& own, const platform::EnvPairs& extra) {
  platform::EnvPairs env;
  for (const auto& name : kKeptEnvNames) {
    // The first setting of a name is the one getenv sees.
    const std::string* v = platform::env_value(own, name);
    if (v && utf8::is_valid(*v)) platform::set_env(env, name, *v);
  }
  for (const auto& [n, v] : extra) platform::set_env(env, n, v);
  platform::set_env(env, "CI", "1");
  return env;
}

CommandOutcome run_selftest_command(platform::SpawnOptions command, const std::filesystem::path& folder,
                                    const platform::EnvPairs& extra, std::chrono::nanoseconds limit) {
  command.cwd = folder.string();
  command.env = selftest_child_env(runtimes::current_environment(), extra);
  command.pipe_stdin = false;
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  command.merge_stderr = false;
  command.null_output = false;
  command.kill_on_exit = true;

  auto child = platform::spawn(command);
  if (!child) return {false, "spawn failed: " + child.error()};

  // The readers own copies of the pipe ends: a process the command leaves behind may hold the
  // pipes past this call, and its reader must not read a descriptor number reused meanwhile.
  // Each reader sends its stream as one whole text.
  auto channel = std::make_shared<TextChannel>();
  int readers = 0;
  for (int fd : {child->stdout_fd(), child->stderr_fd()}) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) continue;
    start_reader(UniqueFd(copy), channel);
    ++readers;
  }
  platform::Child owned = std::move(*child);

  const auto start = Steady::now();
  std::optional<int> code;
  bool timed_out = false;
  for (;;) {
    code = owned.try_wait();
    if (code) break;
    if (Steady::now() - start > limit) {
      // The whole tree, not only the shell: its children would otherwise keep running and keep
      // the pipes open.
      platform::kill_process_tree(static_cast<std::uint32_t>(owned.pid()));
      owned.wait();
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollEvery);
  }

  // One shared wait for both streams once the child has ended: a leftover that holds both
  // pipes costs at most 5 s, not 5 s per stream.
  std::string output;
  const auto deadline = Steady::now() + kLeftoverWait;
  for (int i = 0; i < readers; ++i) {
    auto text = channel->receive(deadline);
    if (!text) break;
    output += *text;
  }

  if (timed_out) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return {false, "TIMEOUT after " + std::to_string(secs) + "s\n" + output};
  }
  return {*code == 0, std::move(output)};
}

std::string last_lines(std::string_view text, std::size_t n) {
  text = utf8::trim_end(text);
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  std::size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

bool output_has_line_42(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (utf8::trim(line) == "42") return true;
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
}

Result<std::string> http_get_local(std::uint16_t port, std::string_view path) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(errno_text(errno));
  timeval tv{5, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  return exchange_until_close(sock.get(), request, "no data from the server for 5 s");
}

}  // namespace vornix::selftest

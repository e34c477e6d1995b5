// The self-test's starter app step: its HTTP helpers on a loopback socket, and the whole step on
// the real starter with the runtime archive's Node (the full run builds the app twice: slow).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "selftest/starter_app.hpp"
#include "selftest/starter_http.hpp"
#include "support/build_tree.hpp"
#include "support/shared_cache.hpp"
#include "support/starter_install.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

// POSIX leaves this declaration to the program; step_settings() reads the whole environment
// through it.
extern char** environ;

namespace vornix::selftest {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A listener on 127.0.0.1 that takes one connection, keeps what it was sent up to the blank line,
// answers `reply` (or nothing, holding the connection, when `silent`) and closes.
class OneShotServer {
 public:
  // The port is read before the listener moves into the thread, so port() and url() can be used as
  // soon as the constructor returns. A client that connects before the thread reaches accept4()
  // waits in the listener's queue.
  explicit OneShotServer(std::string reply, bool silent = false) {
    auto listener = platform::pick_free_port();
    if (!listener) throw std::runtime_error(listener.error());
    port_ = *platform::local_port(listener->get());
    thread_ = std::thread([this, fd = std::move(*listener), reply = std::move(reply), silent]() mutable {
      UniqueFd conn(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) return;
      char buf[4096];
      // A request can arrive in several pieces, so they are joined until the blank line that ends
      // the head. An early close or an error leaves the loop with what came so far.
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
      // No byte goes back and the connection stays open, so the client's own time limit has to end
      // the exchange.
      if (silent) {
        ::recv(conn.get(), buf, sizeof buf, 0);  // until the client gives up
        return;
      }
      ::send(conn.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    });
  }
  // Destroying a std::thread that is still joinable ends the program, and request() may have
  // joined it already. The thread sits in accept4() until somebody connects, so a test has to make
  // one connection to each server it creates.
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // What was sent, once the exchange is over.
  const std::string& request() {
    // The join makes the thread's writes to request_ visible here without a lock. A second call
    // finds nothing to join and returns the same text.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// The listener goes out of scope on return, which leaves the number of a port that has just
// stopped listening: a connection to it is refused.
std::uint16_t closed_port() {
  auto listener = platform::pick_free_port();
  return *platform::local_port(listener->get());
}

TEST(SelfTestStarterHttp, SendsOneGetAndGivesTheWholeReply) {
  // The byte \xff is not valid UTF-8. The result below has U+FFFD (EF BF BD) in its place, while
  // the Content-Length text stays 6, the size of the body as sent.
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nok \xff!\n";
  {
    OneShotServer server(reply);
    auto got = http_get_url(server.url("/app/api/x?q=1#frag"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nok \xEF\xBF\xBD!\n");
    // The query and the fragment are left out of the request line: /app/api/x?q=1#frag is asked
    // for as /app/api/x. The Host header carries the port.
    EXPECT_EQ(server.request(), "GET /app/api/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nConnection: close\r\n\r\n");
  }
  {
    OneShotServer server(reply);
    // Without a path the request asks for "/", and Host keeps the name as it was written in the
    // URL.
    const std::string url = "http://localhost:" + std::to_string(server.port());
    ASSERT_TRUE(http_get_url(url));
    EXPECT_EQ(server.request(), "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                                    "\r\nConnection: close\r\n\r\n");
  }
}

TEST(SelfTestStarterHttp, FailuresAreErrorsAndEmptyLastLines) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  EXPECT_FALSE(http_get_url("not a url"));
  EXPECT_FALSE(http_get_url(refused));
  // reply_last_line() turns the failed request into an empty string, so its caller sees no error.
  EXPECT_EQ(reply_last_line(refused), "");
  OneShotServer silent("", true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(http_get_url(silent.url("/"), 300ms));
  // The bound is far above the 300 ms limit, so a slow machine still passes, while a call that
  // waits on for 10 s fails.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SelfTestStarterHttp, LastLineOfAReply) {
  // One line ending at the very end is dropped, as LF or CRLF, and the text after the last
  // remaining LF is the answer. So "a\n\n" becomes "a\n", whose last line is empty, and a CR
  // without its LF stays part of the line, as in "b\r".
  struct Case {
    std::string reply, last;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nX: 1\r\n\r\n{\"check\":\"rows=0\"}", "{\"check\":\"rows=0\"}"},
      {"a\r\nb\r\n", "b"},
      {"a\nb\n", "b"},
      {"a\nb\r", "b\r"},
      {"a\n\n", ""},
      {"one", "one"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_line_of(c.reply), c.last) << c.reply;
  // A status of 500 is still a reply: its body line comes back just as it would with 200.
  OneShotServer server("HTTP/1.1 500 Internal Server Error\r\n\r\nserver/api.ts failed: boom\n");
  EXPECT_EQ(reply_last_line(server.url("/")), "server/api.ts failed: boom");
}

// ---- the whole step ----

fs::path runtimes_root() { return test::build_tree() / "ts-project/runtimes"; }
// The Node binary alone decides whether the whole-step tests run; without it they are skipped, not
// failed.
bool have_runtimes() { return fs::exists(runtimes_root() / "node/bin/node"); }

std::shared_ptr<const Settings> step_settings() {
  // npm's cache shared with the dev server tests.
  Settings s = settings_from_environment(environ);
  // This replaces whatever data folder the environment named, and it has to be set before the next
  // line reads it.
  s.data_dir = test::build_tree().string() + "/dev-test-data";
  test::link_shared_caches(*s.data_dir);
  return std::make_shared<const Settings>(s);
}

// Changes the first occurrence only. If the text is not there the test fails and the file stays as
// it was, so an edit that no longer fits the starter does not go unnoticed. The assertion leaves
// this helper, not the test that called it.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = *read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before the step reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Processes working in the folder or below it (the app's servers and builds run there).
std::vector<pid_t> processes_under(const fs::path& dir) {
  std::vector<pid_t> found;
  // The links under /proc hold resolved paths, so the folder has to be resolved too before the two
  // are compared.
  const std::string want = fs::weakly_canonical(dir).string();
  for (const auto& p : platform::scan_processes()) {
    std::error_code ec;
    const std::string cwd = fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec).string();
    // A process may end between the scan and this read, or its link may not be readable; both are
    // passed over. The added "/" keeps a neighbour such as /ws/app2 from counting as being under
    // /ws/app.
    if (!ec && (cwd == want || cwd.starts_with(want + "/"))) found.push_back(p.pid);
  }
  return found;
}

TEST(SelfTestSteps, StarterAppRunsInstallsBuildsAndStops) {
  if (!have_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
  test::TempDir tmp;
  const fs::path folder = tmp / "ws/starter-app";
  // The folder already exists with something in it, so the hook below can tell that the step
  // cleared it before putting the starter there.
  fs::create_directories(folder / "left-from-before");
  StarterStepOptions options;
  options.settings = step_settings();
  options.after_seed = [](const fs::path& dir) {
    EXPECT_FALSE(fs::exists(dir / "left-from-before"));
    ASSERT_TRUE(test::link_installed_starter_packages(dir));
  };
  const StepOutcome out = run_starter_step(runtimes_root(), folder, options);
  EXPECT_TRUE(out.passed) << out.detail;
  std::cout << out.detail << std::endl;  // the times and sizes, for the log
  const std::string first = out.detail.substr(0, out.detail.find('\n'));
  // MatchesRegex has to match the whole line, so one part that reports something else fails the
  // test. Only the seconds, the port and the sizes may vary.
  EXPECT_THAT(first, MatchesRegex(
      "dev server Running after [0-9]+s at http://127\\.0\\.0\\.1:[0-9]+/app/ · page ok · "
      "database ok \\(table made, column added with its row kept, 1 backup\\) · npm run build next to it ok · "
      "still serving yes · built server ok \\(server\\.js [0-9]+ KB, page ok, API on a fresh database ok\\) · "
      "deploy build ok \\([0-9]+ KB packed, paths under /apps/selftest0001/ yes\\) · stopped \\(port closed\\) yes"));
  // The last six lines of the build's log follow.
  const std::string log = out.detail.substr(first.size());
  // The rest begins with the newline that ended the first line, so six newlines mean six log
  // lines, the last without a newline of its own.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
  // The built server's own database, apart from the dev server's.
  EXPECT_TRUE(fs::exists(folder / ".vornix/built-check-data/app.db"));
  EXPECT_FALSE(fs::exists(folder / ".vornix/dev-url"));
  // Ended processes can take a moment to leave the process table, hence the wait.
  EXPECT_TRUE(test::wait_until([&] { return processes_under(folder).empty(); }));
}

TEST(SelfTestSteps, StarterAppWithoutSchemaAndAFailingBuildReportsTheRest) {
  if (!have_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
  test::TempDir tmp;
  const fs::path folder = tmp / "starter-app";
  StarterStepOptions options;
  options.settings = step_settings();
  options.after_seed = [](const fs::path& dir) {
    // String.raw keeps the file valid for the dev server, but the text "const SCHEMA = `" no
    // longer occurs in it. The step then reports the database part as having no SCHEMA and goes
    // on.
    replace_in(dir / "server/db.ts", "const SCHEMA = `", "const SCHEMA = String.raw`");
    // The build script now prints one line and exits with 2, so both things that need a build are
    // reported as not built while the dev server parts still pass.
    replace_in(dir / "package.json", "\"build\": \"tsc --noEmit && vite build && vite build --ssr server/main.ts\"",
               "\"build\": \"node -e \\\"console.log('the build broke'); process.exit(2)\\\"\"");
    ASSERT_TRUE(test::link_installed_starter_packages(dir));
  };
  const StepOutcome out = run_starter_step(runtimes_root(), folder, options);
  EXPECT_FALSE(out.passed);
  // The closing .* has to take in the log, which runs over several lines.
  EXPECT_THAT(
      out.detail,
      MatchesRegex(
          "dev server Running after [0-9]+s at http://127\\.0\\.0\\.1:[0-9]+/app/ · page ok · database no SCHEMA in "
          "db\\.ts · "
          "npm run build next to it FAILED · still serving yes · built server not built · deploy build not built · "
          "stopped \\(port closed\\) yes\n.*"));
  // The whole log of the failed build.
  EXPECT_THAT(out.detail, HasSubstr("\n\n> vornix-app@0.1.0 build\n"));
  EXPECT_THAT(out.detail, HasSubstr("the build broke\n"));
  // Nothing was edited.
  EXPECT_THAT(*read_file(folder / "server/api.ts"), StartsWith("import { Hono }"));
  EXPECT_TRUE(test::wait_until([&] { return processes_under(folder).empty(); }));
}

TEST(SelfTestSteps, StarterAppWithoutADevServerAddressStopsAtOnce) {
  if (!have_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
  struct Case {
    std::string dev_script;
    std::chrono::milliseconds dev_wait;
    // The "#" stands for the measured seconds, which the loop below puts in before comparing.
    std::string detail_start;  // up to the log lines
    std::string log_line;
  } cases[] = {
      {"node -e \\\"console.log('dev boom'); process.exit(3)\\\"", 60s,
       "Failed after #s: the dev server exited (code 3)\n", "dev boom"},
      // Still starting when the wait is over.
      {"node -e \\\"console.log('slow start'); setTimeout(() => {}, 60000)\\\"", 3s, "Starting after #s: \n",
       "slow start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev_script);
    test::TempDir tmp;
    const fs::path folder = tmp / "starter-app";
    StarterStepOptions options;
    options.settings = step_settings();
    options.dev_wait = c.dev_wait;
    options.after_seed = [&](const fs::path& dir) {
      replace_in(dir / "package.json", "\"dev\": \"vite\"", "\"dev\": \"" + c.dev_script + "\"");
      // Installed as far as the dev server can tell: no npm install.
      fs::create_directories(dir / "node_modules");
      std::ofstream(dir / "node_modules/.package-lock.json") << "{}";
      test::set_mtime_ms(dir / "package.json", 1'700'000'000'000);
      test::set_mtime_ms(dir / "package-lock.json", 1'700'000'000'000);
      // The install record is dated 1 ms after the two package files. Fixed times make this
      // independent of the order in which the files were written.
      test::set_mtime_ms(dir / "node_modules/.package-lock.json", 1'700'000'000'001);
    };
    const StepOutcome out = run_starter_step(runtimes_root(), folder, options);
    EXPECT_FALSE(out.passed);
    // The newline in front asks for the printed line itself; the script's own text holds the same
    // words inside console.log('...').
    EXPECT_THAT(out.detail, HasSubstr("\n" + c.log_line));
    std::string detail = out.detail;
    const auto after = detail.find(" after ");
    ASSERT_NE(after, std::string::npos);
    // " after " is 7 characters long, so after + 7 is the first digit. In "Failed after 2s: ..."
    // after is 6, the digit is at 13 and the s at 14, so one character is replaced and "Failed
    // after #s: ..." remains.
    detail.replace(after + 7, detail.find('s', after + 7) - after - 7, "#");
    EXPECT_THAT(detail, StartsWith(c.detail_start));
    EXPECT_THAT(detail, HasSubstr("$ npm run dev   (PORT="));
    EXPECT_FALSE(fs::exists(folder / ".vornix/dev-url"));
    // In the second case node would stay on its timer for 60 s, so the step has to end it when it
    // gives up after 3 s.
    EXPECT_TRUE(test::wait_until([&] { return processes_under(folder).empty(); }));
  }
}

}  // namespace
}  // namespace vornix::selftest

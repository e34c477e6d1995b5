// The dev server worker with the stand-in development server under the runtime archive's Node 24.
#include "dev/dev_worker.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "dev/ai_endpoint.hpp"
#include "dev/dev_registry.hpp"
#include "dev_app.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "net/http_client.hpp"
#include "net/port_probe.hpp"
#include "platform/ports.hpp"
#include "support/build_tree.hpp"
#include "support/small_disk.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WatchedServer;

std::string dev_url_file(const fs::path& dir) {
  auto text = read_file(dir / ".vornix/dev-url");
  return text ? *text : "<none>";
}

// A log not yet created reads as empty, so a wait can poll this before the worker has written
// anything.
std::string log_file(const fs::path& dir) { return read_file(dir / ".vornix/dev.log").value_or(""); }

// The port of the run: from the worker's "$ npm run dev   (PORT=…)" line.
std::string run_port(const WatchedServer& w) {
  // Searches the record's log, not the file, and answers "" until the worker has logged the line,
  // so call it once the run is up.
  for (const auto& line : w.fields().log) {
    auto at = line.find("(PORT=");
    // "(PORT=" is 6 characters long. In "$ npm run dev   (PORT=5173)" it is found at 16 and the
    // ')' at 26, so the port is the 26 - 16 - 6 = 4 characters from 22.
    if (at != std::string::npos) return line.substr(at + 6, line.find(')', at) - at - 6);
  }
  return "";
}

class DevWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_test_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
  }
  test::TempDir tmp;
  // Declared after tmp because it is built from it. Not const: the small disk test points it at
  // another file system.
  fs::path dir = tmp / "act";
};

// An install is needed when the marker is missing or when package.json or the lock file is newer
// than it by at least a whole millisecond. Equal times need none, and an absent package file
// counts for nothing. A marker dated before 1970 counts as no marker: it alone makes the install
// needed, where one at 1000 ms does not.
TEST(DevWorkerInstall, NeededByModificationTimes) {
  test::TempDir tmp;
  const fs::path d = tmp / "a";
  struct Case {
    const char* name;
    std::optional<long long> marker, package, lock;
    bool needed;
  };
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, 1000, 1000, true},
      {"marker newer than both", 2000, 1000, 1500, false},
      {"package.json 1 ms newer", 1000, 1001, std::nullopt, true},
      {"package.json same ms", 1000, 1000, std::nullopt, false},
      {"same ms, other microseconds", 1000, 1000, std::nullopt, false},
      {"lock file newer", 1000, 900, 1001, true},
      {"no package files", 1000, std::nullopt, std::nullopt, false},
      {"marker before 1970", -5000, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty folder, or a file left by the case before would stand in for
    // one given as nullopt.
    fs::remove_all(d);
    fs::create_directories(d);
    auto put = [&](const fs::path& p, std::optional<long long> ms) {
      if (!ms) return;
      test::write_text(p, "{}");
      // The value only selects this branch; the time set is always 5 seconds before 1970.
      if (*ms < 0) {
        timespec t[2] = {{-5, 0}, {-5, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, 0);
      } else {
        test::set_mtime_ms(p, *ms);
      }
    };
    put(d / "node_modules/.package-lock.json", c.marker);
    put(d / "package.json", c.package);
    put(d / "package-lock.json", c.lock);
    // The table holds whole milliseconds, so this case writes finer times over those just set.
    // Compared in microseconds package.json would be newer, and an install would wrongly be called
    // for.
    if (std::string(c.name) == "same ms, other microseconds") {
      // 1.000500 s against 1.000900 s: the same whole millisecond.
      timespec a[2] = {{1, 500'000}, {1, 500'000}}, b[2] = {{1, 900'000}, {1, 900'000}};
      ::utimensat(AT_FDCWD, (d / "node_modules/.package-lock.json").c_str(), a, 0);
      ::utimensat(AT_FDCWD, (d / "package.json").c_str(), b, 0);
    }
    EXPECT_EQ(npm_install_needed(d), c.needed) << c.name;
  }
}

TEST_F(DevWorker, PrintedAddressIsAcceptedAndStopEndsTheTree) {
  test::make_dev_app(dir, "url");
  WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running)) << snapshot_json(dev_status_snapshot(*w.server));
  // The record keeps the host the app printed, localhost, where a server that prints nothing is
  // recorded under 127.0.0.1.
  const std::string url = "http://localhost:" + run_port(w) + "/";
  EXPECT_EQ(w.fields().url, url);
  EXPECT_EQ(dev_url_file(dir), url + "\n");
  EXPECT_EQ(w.statuses_of(1).front(), DevStatus::starting);
  for (auto s : w.statuses_of(1)) EXPECT_NE(s, DevStatus::installing);  // the marker is fresh
  // The dev command is the very first line, so no npm install was logged before it.
  EXPECT_TRUE(log_file(dir).starts_with("$ npm run dev   (PORT=" + run_port(w) + ")\n"));
  // Shows that the search does find the running tree; without this the empty result after the stop
  // would prove nothing.
  EXPECT_FALSE(test::processes_in(dir).empty());

  stop_dev_server(*w.server);
  EXPECT_TRUE(snapshot_json(dev_status_snapshot(*w.server))
                  .starts_with(R"({"status":"stopped","url":null,"message":"stopped",)"));
  EXPECT_EQ(dev_url_file(dir), "<none>");
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
  // A many-threaded child can hold its socket a moment after its main thread is gone.
  EXPECT_TRUE(test::wait_until([&] { return !net::port_open(url); }));
}

TEST_F(DevWorker, QuietServerIsTakenOnTheAssignedPortAfterThreeSeconds) {
  test::make_dev_app(dir, "silent");
  WatchedServer w(dir);
  // Taken before the restart, so the measured time includes starting up. Only the lower bound is
  // checked, and a slow machine cannot break that.
  const auto start = std::chrono::steady_clock::now();
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(dev_url_file(dir), "http://127.0.0.1:" + run_port(w) + "/\n");
}

TEST_F(DevWorker, ServerThatIgnoresPortIsFoundByItsPrintedAddress) {
  test::make_dev_app(dir, "ignore-port");
  WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running));
  const std::string url = *w.fields().url;
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // The colon and slash make the whole port match: a run port of 4100 is not found in ":41000/".
  EXPECT_EQ(url.find(":" + run_port(w) + "/"), std::string::npos);
  // The body names the mode, so the address found belongs to this app and not to some other
  // listener.
  auto reply = net::HttpClient().send({.url = url});
  EXPECT_EQ(reply.body, "ok ignore-port");
}

TEST_F(DevWorker, ExitsEndTheRunWithTheirCode) {
  struct Case {
    const char* mode;
    DevStatus status;
    std::string message, last_line;
  };
  const std::vector<Case> cases = {
      {"exit0", DevStatus::stopped, "the dev server exited (code 0)", "nothing to serve"},
      {"exit3", DevStatus::failed, "the dev server exited (code 3)", "broken, no line feed"},
  };
  for (const auto& c : cases) {
    const fs::path d = tmp / c.mode;
    test::make_dev_app(d, c.mode);
    // A file left from an earlier run. The app exits without serving, and the stale address must
    // still be gone afterwards.
    test::write_text(d / ".vornix/dev-url", "stale\n");
    WatchedServer w(d);
    restart_dev_worker(w.server);
    ASSERT_TRUE(w.wait_status(c.status)) << c.mode;
    const auto f = w.fields();
    EXPECT_EQ(f.message, c.message);
    EXPECT_FALSE(f.url);
    // The system may give an ended process's number to another one, so the record must not keep
    // it.
    EXPECT_FALSE(f.pid);
    EXPECT_EQ(dev_url_file(d), "<none>");
    // The last piece without a line feed is a line too (npm may add its own lines after it).
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), c.last_line), f.log.end()) << c.mode;
  }
}

TEST_F(DevWorker, LogsKeepTheirLines) {
  {
    test::make_dev_app(dir, "lines");
    WatchedServer w(dir);
    restart_dev_worker(w.server);
    ASSERT_TRUE(w.wait_status(DevStatus::stopped));
    const auto log = w.fields().log;
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front(), "line 51");
    EXPECT_EQ(log.back(), "line 250");
    const std::string file = log_file(dir);
    EXPECT_NE(file.find("\nline 1\nline 2\n"), std::string::npos);
    EXPECT_NE(file.find("\nline 250\n"), std::string::npos);
  }
  const fs::path m = tmp / "messy";
  test::make_dev_app(m, "messy");
  WatchedServer w(m);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running));
  EXPECT_EQ(w.fields().url, "http://localhost:" + run_port(w) + "/");
  const auto log = w.fields().log;
  // The record's lines have the colour codes taken out; the file keeps them, as the search for
  // \x1b below shows.
  EXPECT_NE(std::find(log.begin(), log.end(), "ready in 5 ms"), log.end());
  // EF BF BD is U+FFFD in UTF-8, the replacement character, here twice in a row.
  EXPECT_NE(std::find(log.begin(), log.end(), "bad \xEF\xBF\xBD\xEF\xBF\xBD"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Local: http://localhost:" + run_port(w) + "/"), log.end());
  const std::string file = log_file(m);
  EXPECT_NE(file.find("\n\x1b[32mready\x1b[0m in 5 ms\n"), std::string::npos);
  EXPECT_EQ(file.find('\r'), std::string::npos);
  // The 200 KiB line: three 64 KiB pieces and the rest.
  const std::string piece(kMaxLinePiece, 'x');
  // 200 KiB is 204,800 bytes; less 3 × 65,536 that leaves 8,192. Each piece ends with a line feed
  // of its own.
  EXPECT_NE(file.find("\n" + piece + "\n" + piece + "\n" + piece + "\n" + std::string(8192, 'x') + "\n"),
            std::string::npos);
}

TEST_F(DevWorker, FailedInstall) {
  // The package file named here does not exist, so npm fails without needing the network.
  test::make_dev_app(dir, "url", false, R"("dependencies":{"missing":"file:./missing.tgz"},)");
  WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::failed));
  EXPECT_EQ(w.fields().message, "npm install failed");
  EXPECT_EQ(w.fields().log.front(), "$ npm install --no-audit --no-fund");
  EXPECT_TRUE(log_file(dir).starts_with("$ npm install --no-audit --no-fund\n"));
  // The list below is built from notifications, so wait for the last one and not just for the
  // record's status.
  ASSERT_TRUE(w.wait_notified(DevStatus::failed, 1));
  auto st = w.statuses_of(1);
  // Joins only neighbouring repeats: starting, starting, installing becomes starting, installing,
  // while a status that comes back later still shows.
  st.erase(std::unique(st.begin(), st.end()), st.end());
  EXPECT_EQ(st, (std::vector<DevStatus>{DevStatus::starting, DevStatus::installing, DevStatus::failed}));
}

// npm install on a nearly full disk: what it wrote before the disk filled (files cut short, no
// marker) is removed with the failure, so the disk has its room back; with room again, a restart
// installs and runs.
TEST_F(DevWorker, AnInstallTheDiskCannotHoldGivesItsRoomBack) {
  test::SmallDisk disk(tmp / "disk", 16 << 20);
  if (!disk.ready()) GTEST_SKIP() << "no small disk here: " << disk.why();
  dir = tmp / "disk/act";
  // A package of 6 MB that does not compress, packed outside the small disk.
  const fs::path package = tmp / "pack/package";
  test::write_text(package / "package.json", R"({"name":"big","version":"1.0.0"})");
  std::string noise(6 << 20, '\0');
  std::uint32_t x = 7;
  // The unsigned arithmetic wraps at 32 bits, and the top byte is used because the low bits of
  // such a generator repeat after a short cycle. The fixed seed gives the same bytes every run.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  test::write_text(package / "big.bin", noise);
  ASSERT_EQ(std::system(
                ("tar -czf '" + (tmp / "big.tgz").string() + "' -C '" + (tmp / "pack").string() + "' package").c_str()),
            0);
  test::make_dev_app(dir, "url", false, R"("dependencies":{"big":"file:)" + (tmp / "big.tgz").string() + R"("},)");
  // Called after the app is written, so its files do not eat into the 3 MiB left. The 6 MiB
  // package cannot fit in that, but does once the 16 MiB disk is freed.
  ASSERT_TRUE(disk.leave(3 << 20));

  WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::failed));
  EXPECT_EQ(w.fields().message, "npm install failed");
  EXPECT_NE(log_file(dir).find("ENOSPC"), std::string::npos) << log_file(dir);
  EXPECT_FALSE(fs::exists(dir / "node_modules"));

  disk.free_all();
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running)) << snapshot_json(dev_status_snapshot(*w.server));
  // Compares the whole content, since a file cut short would still exist under this name.
  EXPECT_EQ(read_file(dir / "node_modules/big/big.bin"), noise);
  stop_dev_server(*w.server);
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
}

TEST_F(DevWorker, RestartDuringInstallLeavesNothingOfTheOldRun) {
  // The install runs a preinstall script that never ends.
  test::make_dev_app(dir, "url", false);
  // npm runs preinstall as part of the install, so the run stays in installing for as long as the
  // script hangs.
  test::write_text(
      dir / "package.json",
      R"({"name":"dev-app","version":"1.0.0","private":true,"scripts":{"preinstall":"node server.mjs hang",)"
      R"("dev":"node server.mjs url"}})");
  WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(test::wait_until([&] { return log_file(dir).find("installing for ever") != std::string::npos; }));
  const auto old_pids = test::processes_in(dir);
  // With no old processes the loop below would check nothing and pass.
  ASSERT_FALSE(old_pids.empty());

  restart_dev_worker(w.server);
  ASSERT_TRUE(test::wait_until(
      [&] { return log_file(dir).find("installing for ever") != std::string::npos && w.fields().pid; }));
  const auto now_running = test::processes_in(dir);
  for (pid_t p : old_pids) EXPECT_EQ(std::count(now_running.begin(), now_running.end(), p), 0) << p;
  // The old worker's end (its killed install) never reached the record.
  for (const auto& [gen, snap] : w.notifications()) {
    EXPECT_NE(snap.status, DevStatus::failed);
    EXPECT_EQ(gen == 1 || gen == 2, true);
  }
  // The second install hangs as well, so generation 2 gets no further than installing.
  auto states = w.statuses_of(2);
  states.erase(std::unique(states.begin(), states.end()), states.end());
  EXPECT_EQ(states, (std::vector<DevStatus>{DevStatus::starting, DevStatus::installing}));
  stop_dev_server(*w.server);
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
}

TEST_F(DevWorker, ExternalKillGivesCode137) {
  test::make_dev_app(dir, "url");
  WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running));
  // A negative number in kill names a process group, so the recorded pid must be the leader of the
  // group for the signal to reach npm and its children together.
  const pid_t pid = static_cast<pid_t>(*w.fields().pid);
  ::kill(-pid, SIGKILL);
  ASSERT_TRUE(w.wait_status(DevStatus::failed));
  // 128 plus the signal's number, 9 for SIGKILL.
  EXPECT_EQ(w.fields().message, "the dev server exited (code 137)");
  EXPECT_EQ(dev_url_file(dir), "<none>");
}

TEST_F(DevWorker, RapidRestartsThenStopLeaveNothing) {
  test::make_dev_app(dir, "url");
  WatchedServer w(dir);
  // Nothing is awaited in between, so a restart can arrive while the worker before it is still
  // starting or being stopped.
  for (int i = 0; i < 50; ++i) restart_dev_worker(w.server);
  stop_dev_server(*w.server);
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
  EXPECT_EQ(w.fields().status, DevStatus::stopped);
  EXPECT_EQ(dev_url_file(dir), "<none>");
  // If an old run wrote on at its former offset after the log was emptied, the gap would read as
  // NUL bytes.
  EXPECT_EQ(log_file(dir).find('\0'), std::string::npos);
}

TEST_F(DevWorker, AiAppAnswersThroughTheEndpoint) {
  test::PlatformAiServer platform;
  platform.queue_chat(
      test::AiReply::stream().send(test::sse_text("안녕")).send(test::sse_text(", world")).send(test::sse_done()));
  // Holds platform by reference, so platform is declared first and outlives the endpoint. The
  // cookie given here is the one looked for in the platform's request at the end.
  auto provider = std::make_shared<const UpstreamProvider>([&]() -> Result<AiUpstream> {
    return AiUpstream{*net::parse_url(platform.origin() + "/api/v1/"), "sid=1"};
  });
  auto endpoint = start_ai_endpoint(std::move(*platform::pick_free_port()), provider);
  ASSERT_TRUE(endpoint);

  fs::create_directories(dir / "server");
  // Takes the starter's own file from the source tree, so the test follows changes made to it.
  fs::copy_file(test::source_tree() / "starter/server/ai.ts", dir / "server/ai.ts");
  fs::copy_file(test::kDevAppFixture / "ai-app.mjs", dir / "ai-app.mjs");
  test::write_text(dir / "package.json",
                   R"({"name":"ai-app","private":true,"type":"module","scripts":{"dev":"node ai-app.mjs"}})");
  test::write_text(dir / "node_modules/.package-lock.json", "{}");
  // Set after both files are written, since writing changes the time. The marker is 1 ms newer
  // than package.json, so no install runs.
  test::set_mtime_ms(dir / "package.json", 1'700'000'000'000);
  test::set_mtime_ms(dir / "node_modules/.package-lock.json", 1'700'000'000'001);

  WatchedServer w(dir, endpoint->env());
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running)) << snapshot_json(dev_status_snapshot(*w.server));
  auto reply = net::HttpClient().send({.url = *w.fields().url + "ask"});
  EXPECT_EQ(reply.body, "안녕, world");
  // Exactly one request, and the check must stop the test on failure because the next line reads
  // element 0.
  ASSERT_EQ(platform.chat_requests().size(), 1u);
  EXPECT_EQ(platform.chat_requests()[0].header("cookie"), "sid=1");
}

}  // namespace
}  // namespace vornix::dev

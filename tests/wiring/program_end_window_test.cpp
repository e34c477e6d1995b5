// The real program's end, by quitting and by kill -9: nothing a command started outlives it, also
// a daemon that left the command's group and session, and one whose parent exited at once (a
// double fork). The commands run through the chat with the stand-in's scripted model. What a link
// opened for the student, on the other hand, outlives it, and keeps no copy of the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "local-platform/platform_ai_server.hpp"
#include "local-platform/platform_standin.hpp"
#include "platform/process.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string proc_text(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Start time after boot and state, from /proc/<pid>/stat; none when the process is gone.
std::optional<std::pair<unsigned long long, char>> start_and_state(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  const auto rp = stat.rfind(')');
  if (rp == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(rp + 2));
  char state = 0;
  std::string field;
  rest >> state;
  for (int i = 0; i < 18; ++i) rest >> field;
  unsigned long long start = 0;
  rest >> start;
  return std::pair{start, state};
}

struct Seen {
  pid_t pid;
  unsigned long long start;
};

// The processes whose command line holds `token`, and their descendants.
std::vector<Seen> processes_with(const std::string& token) {
  std::vector<pid_t> roots;
  const auto procs = platform::scan_processes();
  for (const auto& p : procs)
    if (proc_text(p.pid, "cmdline").find(token) != std::string::npos) roots.push_back(p.pid);
  std::vector<Seen> out;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (auto s = start_and_state(roots[i])) out.push_back({roots[i], s->first});
    for (const auto& p : procs)
      if (p.ppid == roots[i]) roots.push_back(p.pid);
  }
  return out;
}

bool still_running(const Seen& s) {
  auto now = start_and_state(s.pid);
  return now && now->first == s.start && now->second != 'Z' && now->second != 'X';
}

pid_t program_pid(pid_t driver) {
  for (const auto& p : platform::scan_processes())
    if (p.ppid == driver && proc_text(p.pid, "comm").starts_with("vornix")) return p.pid;
  return -1;
}

class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
    fresh_data_folder(data_);
    env_ = program_env(temp_.path(), standin_.origin());
    env_["VORNIX_DATA_DIR"] = data_.string();
    env_["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
    ai_.set_models(200, R"({"data":[{"id":"standin-model"}]})");
    standin_.desktop().set_activity(respond(200, {{"Content-Type", "application/json"}},
                                            R"({"project":{"title":"꽃 탐구"},"activity":{"description":"꽃 이름 목록 앱"}})"));
  }

  // Starts the program, has the model run both kinds of daemon, and answers what they are.
  std::vector<Seen> start_daemons(std::unique_ptr<WebDriverWindow>& win, const std::string& token) {
    auto call = [](const char* id, const std::string& command) {
      return AiReply::stream()
          .send(sse_tool_call(0, id, "run_command", json{{"command", command}}.dump()))
          .send(sse_finish("tool_calls"))
          .send(sse_done());
    };
    ai_.queue_chat(call("r1", "setsid sh -c 'sleep 1002; : " + token + "-a' >/dev/null 2>&1 </dev/null &"));
    ai_.queue_chat(
        call("r2", "(setsid sh -c 'sh -c \"sleep 1003; : " + token + "-b\" & exit' &) >/dev/null 2>&1 </dev/null"));
    ai_.queue_chat(AiReply::stream().send(sse_text("실행했어요.")).send(sse_finish("stop")).send(sse_done()));
    win = std::make_unique<WebDriverWindow>(program_binary(), std::vector<std::string>{link_}, env_);
    if (!win->ok()) {
      ADD_FAILURE() << win->error();
      return {};
    }
    json title = win->wait_for(
        "return !document.getElementById('workspace-open').hidden && "
        "document.getElementById('workspace-title').textContent");
    if (title != "Stand-in › 첫 활동") {
      ADD_FAILURE() << title.dump() << "\n" << read_file(data_ / "deeplink.log");
      return {};
    }
    if (!win->send_keys("#chat-text", std::string("백그라운드로 실행해 줘\ue007"))) {
      ADD_FAILURE() << win->output();
      return {};
    }
    // One scan decides: both daemons' sleeps are up. (The command shells that start them hold
    // the tokens too, but only for a moment.)
    std::vector<Seen> seen;
    auto sleeping = [&](const char* seconds) {
      const std::string cmdline = std::string("sleep") + '\0' + seconds + '\0';
      return std::any_of(seen.begin(), seen.end(),
                         [&](const Seen& s) { return proc_text(s.pid, "cmdline") == cmdline; });
    };
    const pid_t program = program_pid(win->driver_pid());
    auto in_program_session = [&] {
      return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return ::getsid(s.pid) == ::getsid(program); });
    };
    const bool both = wait_until(
        [&] {
          seen = processes_with(token);
          return sleeping("1002") && sleeping("1003") && !in_program_session();
        });
    if (!both) ADD_FAILURE() << "the daemons did not start and leave the program's session\n" << win->output();
    // Both really left: neither is in the program's session nor below the command's shell.
    for (const auto& p : platform::scan_processes())
      for (const auto& s : seen)
        if (p.pid == s.pid) {
          EXPECT_NE(p.sid, ::getsid(program));
        }
    return seen;
  }

  TempDir temp_;
  const fs::path data_ = window_data_folder("window-test-data");
  PlatformStandIn standin_;
  PlatformAiServer ai_{standin_.server()};
  std::map<std::string, std::string> env_;
  const std::string link_ =
      standin_.open_link() + "&activity=a1&activityName=%EC%B2%AB%20%ED%99%9C%EB%8F%99&view=workspace";
};

TEST_F(ProgramEndTest, DaemonsEndWhenTheProgramQuits) {
  const std::string token = "vornix-quit-" + std::to_string(::getpid());
  std::unique_ptr<WebDriverWindow> win;
  const auto seen = start_daemons(win, token);
  ASSERT_GE(seen.size(), 2u);
  // The driver ends its session by closing the page, which quits the program.
  win.reset();
  EXPECT_TRUE(wait_until([&] { return std::none_of(seen.begin(), seen.end(), still_running); }));
  for (const auto& s : seen) EXPECT_FALSE(still_running(s)) << s.pid << " " << proc_text(s.pid, "cmdline");
}

TEST_F(ProgramEndTest, DaemonsEndWhenTheProgramIsKilled) {
  const std::string token = "vornix-kill-" + std::to_string(::getpid());
  std::unique_ptr<WebDriverWindow> win;
  const auto seen = start_daemons(win, token);
  ASSERT_GE(seen.size(), 2u);
  const pid_t program = program_pid(win->driver_pid());
  ASSERT_GT(program, 0);
  // Killed at once: the daemons may have left their sessions since the watchdog's last walk, and
  // are found at the end all the same by the owner mark they carry in their environment.
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  EXPECT_TRUE(wait_until([&] { return std::none_of(seen.begin(), seen.end(), still_running); }));
  for (const auto& s : seen) EXPECT_FALSE(still_running(s)) << s.pid << " " << proc_text(s.pid, "cmdline");
  win.reset();
}

// A link opened through the desktop's opener (a stand-in gio that starts its application and
// ends, as gio does): the application is kept by open-keeper, no copy of the program stands above
// it, and after the program quits the application runs on with nothing named like the program.
TEST_F(ProgramEndTest, AnOpenedApplicationOutlivesTheProgramWithNoCopyOfIt) {
  const fs::path bin = temp_.path() / "bin";
  const fs::path app_file = temp_.path() / "app-pid";
  fs::create_directories(bin);
  std::ofstream(bin / "gio") << "#!/bin/sh\nsleep 1004 </dev/null >/dev/null 2>&1 &\necho $! > '" << app_file.string()
                             << ".tmp'\nmv '" << app_file.string() << ".tmp' '" << app_file.string() << "'\n";
  fs::permissions(bin / "gio", fs::perms::owner_all);
  env_["PATH"] = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  auto win = std::make_unique<WebDriverWindow>(program_binary(), std::vector<std::string>{link_}, env_);
  ASSERT_TRUE(win->ok()) << win->error();
  const pid_t program = program_pid(win->driver_pid());
  ASSERT_GT(program, 0);
  const fs::path program_exe = fs::read_symlink("/proc/" + std::to_string(program) + "/exe");
  const json opened = win->call("POST", "/execute/async",
                                {{"script",
                                  "const done = arguments[arguments.length - 1];"
                                  "__VORNIX__.invoke('open_link', { url: 'https://example.com/page' })"
                                  ".then(() => done(true), (e) => done(String(e)));"},
                                 {"args", json::array()}});
  ASSERT_EQ(opened, true) << opened.dump();
  pid_t app = 0;
  ASSERT_TRUE(wait_until([&] { return (std::ifstream(app_file) >> app) && app > 0; }));
  auto parent_of = [](pid_t pid) {
    for (const auto& p : platform::scan_processes())
      if (p.pid == pid) return p.ppid;
    return 0;
  };
  auto exe_of = [](pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  };
  // Wait for the opener's end: then the keeper holds the application.
  ASSERT_TRUE(wait_until([&] { return exe_of(parent_of(app)) == build_tree() / "open-keeper"; }))
      << exe_of(parent_of(app));
  const pid_t keeper = parent_of(app);
  EXPECT_EQ(parent_of(keeper), program);
  const Seen app_seen{app, start_and_state(app)->first};
  // Quit: the driver closes the page.
  win.reset();
  ASSERT_TRUE(wait_until([&] { return !start_and_state(program) || start_and_state(program)->second == 'Z'; }));
  EXPECT_TRUE(still_running(app_seen)) << "ended with the program";
  EXPECT_EQ(parent_of(app), keeper);
  // Nothing named like the program, from this run (its data folder in the environment), remains.
  const std::string mark = std::string("VORNIX_DATA_DIR=") + data_.string() + '\0';
  auto copies = [&] {
    std::vector<pid_t> found;
    for (const auto& p : platform::scan_processes()) {
      const bool named = exe_of(p.pid) == program_exe || proc_text(p.pid, "comm").starts_with("vornix");
      if (named && proc_text(p.pid, "environ").find(mark) != std::string::npos) found.push_back(p.pid);
    }
    return found;
  };
  EXPECT_TRUE(wait_until([&] { return copies().empty(); })) << testing::PrintToString(copies());
  ::kill(app, SIGKILL);
}

}  // namespace
}  // namespace vornix::test

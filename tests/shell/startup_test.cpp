// Start-up of the real program: the self-test switch, and a second start handing over its link.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/startup.hpp"
#include "base/unique_fd.hpp"
#include "gui_harness.hpp"
#include "shell/single_instance.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/subprocess.hpp"

namespace vornix::test {
namespace {

// The self-test runs only for an argument that is exactly "--self-test"; without a display the
// desktop application fails to build, which tells the two lives apart without opening a window.
TEST(Startup, SelfTestSwitchAnywhereOpensNoWindow) {
  const PidTempDir dir("vornix-selftest");
  const std::string t = dir.string();
  // A damaged runtime archive ends the self-test at its first step.
  std::filesystem::create_directories(t + "/resources");
  std::ofstream(t + "/resources/runtimes.json") << "{}";
  std::ofstream(t + "/resources/runtimes.tar.gz") << "damaged";
  const std::map<std::string, std::string> env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"},
                                               {"XDG_RUNTIME_DIR", t}, {"VORNIX_DATA_DIR", t + "/data"},
                                               {"VORNIX_RESOURCES_DIR", t + "/resources"}};
  struct Case {
    std::vector<std::string> args;
    bool self_test;
  } cases[] = {
      {{"--self-test"}, true},
      {{"vornix://open?x=1", "--self-test", "--workspace", "/tmp"}, true},
      {{"--self-test=1"}, false},
      {{"--Self-Test"}, false},
      {{"--self-tests"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{program_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Proc p = start(argv, env);
    std::string out;
    auto code = wait_exit(p, kHangGuard, &out);
    ASSERT_TRUE(code) << c.args[0];
    EXPECT_NE(*code, 0) << c.args[0];
    // The self-test's report line, or its refusal to clear a folder it did not make (/tmp).
    const bool self_test_ran = out.find("selftest-report.txt") != std::string::npos ||
                               out.find("not a self-test workspace") != std::string::npos;
    EXPECT_EQ(self_test_ran, c.self_test) << c.args[0] << ": " << out;
    EXPECT_EQ(out.find("error while building Vornix") != std::string::npos, !c.self_test) << c.args[0] << ": " << out;
  }
}

// The harness stands for the running instance: it holds the socket and hands what arrives to
// on_second_instance, as start-up does. The second start is the real program.
TEST(Startup, SecondStartHandsItsLinkToTheRunningInstanceAndExitsZero) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto& h = GuiHarness::get();
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(h.wait_loaded());  // the running instance is idle, as a user's would be
  const PidTempDir dir("vornix-run");
  const std::string run = dir.string();
  const std::string socket = run + "/com.vornix.build.sock";
  auto acquired = shell::SingleInstance::acquire(socket, shell::Handover{{"first"}, "/"}, [&h](shell::Handover ho) {
    h.app->post_to_main([&h, ho] { app::on_second_instance(*h.app, ho); });
  });
  ASSERT_TRUE(acquired) << acquired.error();
  ASSERT_EQ(acquired->first, shell::SingleInstance::Outcome::Primary);

  const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", run}, {"VORNIX_DATA_DIR", run + "/data"}};
  for (const auto& [args, delivered] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"vornix://open?project=p1&name=%ED%95%9C"}, R"(["vornix://open?project=p1&name=%ED%95%9C"])"},
           {{"vornix://open?project=p2", "extra"}, ""},
           {{"https://vornix.example/x"}, ""},
       }) {
    h.deep_link_payloads.clear();
    std::vector<std::string> argv{program_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto begin = std::chrono::steady_clock::now();
    Proc p = start(argv, env);
    std::optional<int> code;
    // A hand-over takes well under a second on an idle machine; the guard only catches a second
    // start that never ends.
    pump_until([&] { return (code = wait_exit(p, std::chrono::milliseconds(0))).has_value(); });
    if (!code) kill_and_reap(p);
    ASSERT_TRUE(code) << "second start still running";
    std::printf("second start ended after %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - begin)
                                                          .count());
    EXPECT_EQ(*code, 0);
    if (delivered.empty()) {
      pump_until([] { return false; }, std::chrono::milliseconds(100));
      EXPECT_TRUE(h.deep_link_payloads.empty());
    } else {
      EXPECT_TRUE(pump_until([&] { return !h.deep_link_payloads.empty(); }));
      EXPECT_EQ(h.deep_link_payloads, std::vector<std::string>{delivered});
      EXPECT_EQ(h.app->deep_links().current(), std::vector<std::string>{args[0]});
    }
  }
}


UniqueFd unix_socket() { return UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

UniqueFd connect_to(const std::string& path) {
  UniqueFd fd = unix_socket();
  sockaddr_un a = unix_address(path);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Connections that hold the running instance's socket busy: idle ones that never send, and one
// that sends a byte every 1.5 s.
class SocketLoad {
 public:
  SocketLoad(const std::string& path, int idle) {
    for (int i = 0; i < idle; ++i) idle_.push_back(connect_to(path));
    slow_ = std::thread([this, path] {
      UniqueFd fd = connect_to(path);
      std::unique_lock lock(mutex_);
      while (!stop_ && fd) {
        (void)!send(fd.get(), "x", 1, MSG_NOSIGNAL);
        cv_.wait_for(lock, std::chrono::milliseconds(1500), [this] { return stop_; });
      }
    });
  }
  ~SocketLoad() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    slow_.join();
  }
  bool all_connected() const {
    return std::all_of(idle_.begin(), idle_.end(), [](const UniqueFd& fd) { return bool(fd); });
  }

 private:
  std::vector<UniqueFd> idle_;
  std::thread slow_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// A slow client and 20 idle connections do not keep a later start from handing over its link:
// it ends with 0 at once, the running instance keeps its socket and gets the link exactly once.
TEST(Startup, SecondStartGetsThroughASocketUnderLoad) {
  const PidTempDir dir("vornix-load");
  const std::string run = dir.string();
  const std::string socket = run + "/com.vornix.build.sock";
  std::mutex m;
  std::condition_variable cv;
  std::vector<shell::Handover> got;
  auto acquired = shell::SingleInstance::acquire(socket, shell::Handover{{"first"}, "/"}, [&](shell::Handover ho) {
    std::lock_guard lock(m);
    got.push_back(std::move(ho));
    cv.notify_all();
  });
  ASSERT_TRUE(acquired) << acquired.error();
  ASSERT_EQ(acquired->first, shell::SingleInstance::Outcome::Primary);
  const ino_t listening = inode_of(socket);

  SocketLoad load(socket, 20);
  ASSERT_TRUE(load.all_connected());
  const std::string link = "vornix://open?project=p1";
  auto begin = std::chrono::steady_clock::now();
  Proc p =
      start({program_binary(), link},
            {{"XDG_RUNTIME_DIR", run}, {"VORNIX_DATA_DIR", run + "/data"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  std::string out;
  auto code = wait_exit(p, kHangGuard, &out);
  if (!code) kill_and_reap(p);
  ASSERT_TRUE(code) << "second start still running";
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::printf("second start under load ended after %lld ms\n", static_cast<long long>(spent.count()));
  EXPECT_EQ(*code, 0) << out;
  EXPECT_EQ(inode_of(socket), listening);

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, kHangGuard, [&] { return !got.empty(); }));
  // Anything else would have arrived with the link.
  EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return got.size() > 1; }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{program_binary(), link}));
}

// An instance that listens but never answers: the later start says so and ends with 1, and the
// socket is left as it was (no second instance takes it over).
TEST(Startup, SecondStartThatGetsNoAnswerLeavesTheSocketAndExitsOne) {
  const PidTempDir dir("vornix-mute");
  const std::string run = dir.string();
  const std::string socket = run + "/com.vornix.build.sock";
  std::filesystem::remove(socket);
  UniqueFd mute = unix_socket();
  sockaddr_un a = unix_address(socket);
  ASSERT_EQ(bind(mute.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(mute.get(), 4), 0);
  const ino_t listening = inode_of(socket);

  Proc p =
      start({program_binary(), "vornix://open?project=p1"},
            {{"XDG_RUNTIME_DIR", run}, {"VORNIX_DATA_DIR", run + "/data"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  std::string out;
  auto code = wait_exit(p, kHangGuard, &out);
  if (!code) kill_and_reap(p);
  ASSERT_TRUE(code) << "second start still running";
  EXPECT_EQ(*code, 1) << out;
  EXPECT_NE(out.find("already running but did not answer"), std::string::npos) << out;
  EXPECT_EQ(out.find("error while building"), std::string::npos) << out;
  EXPECT_EQ(inode_of(socket), listening);
  EXPECT_TRUE(connect_to(socket)) << "the running instance's socket was taken away";
}

}  // namespace
}  // namespace vornix::test

// Start-up of the real program: the self-test switch, and a second start handing over its link.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>

#include "gui_harness.hpp"
#include "app/startup.hpp"
#include "shell/single_instance.hpp"
#include "support/subprocess.hpp"

namespace vornix::test {
namespace {

std::string temp_dir(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("vornix-" + name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(p);
  return p.string();
}

// The self-test runs only for an argument that is exactly "--self-test"; without a display the
// desktop application fails to build, which tells the two lives apart without opening a window.
TEST(Startup, SelfTestSwitchAnywhereOpensNoWindow) {
  const std::string t = temp_dir("selftest");
  const std::map<std::string, std::string> env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"},
                                               {"XDG_RUNTIME_DIR", t}, {"VORNIX_DATA_DIR", t + "/data"}};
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
    auto code = wait_exit(p, std::chrono::seconds(30), &out);
    ASSERT_TRUE(code) << c.args[0];
    EXPECT_NE(*code, 0) << c.args[0];
    EXPECT_EQ(out.find("self-test") != std::string::npos, c.self_test) << c.args[0] << ": " << out;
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
  const std::string run = temp_dir("run");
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
    // A hand-over takes well under a second on an idle machine; the bound only catches a second
    // start that never ends (a loaded CI machine must not make this flaky).
    pump_until([&] { return (code = wait_exit(p, std::chrono::milliseconds(0))).has_value(); }, std::chrono::seconds(10));
    if (!code) kill_and_reap(p);
    ASSERT_TRUE(code) << "second start still running after 10 s";
    std::printf("second start ended after %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    EXPECT_EQ(*code, 0);
    if (delivered.empty()) {
      pump_until([] { return false; }, std::chrono::milliseconds(100));
      EXPECT_TRUE(h.deep_link_payloads.empty());
    } else {
      EXPECT_TRUE(pump_until([&] { return !h.deep_link_payloads.empty(); }, std::chrono::seconds(5)));
      EXPECT_EQ(h.deep_link_payloads, std::vector<std::string>{delivered});
      EXPECT_EQ(h.app->deep_links().current(), std::vector<std::string>{args[0]});
    }
  }
}

}  // namespace
}  // namespace vornix::test

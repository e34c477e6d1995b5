// The terminal commands through the dispatcher, with the real busybox shell.
#include "pty/pty_module.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "support.hpp"
#include "support/recording_shell.hpp"
#include "support/wait.hpp"

namespace vornix::pty {
namespace {

using test::call;

// A recording shell that can be waited on.
class WaitingShell : public test::RecordingShell {
 public:
  // The base records the event before the waiters are woken, so a woken wait_for finds it in
  // events. Notified first, a waiter could look too early and sleep on.
  void emit(std::string_view event, std::string payload_json) override {
    test::RecordingShell::emit(event, std::move(payload_json));
    cv.notify_all();
  }
  // Gives false if done still fails when kHangGuard runs out. Events already recorded count, since
  // the predicate is tried before any sleep. done runs with the mutex held, so it must not emit.
  bool wait_for(const std::function<bool(const std::string& all)>& done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, test::kHangGuard, [&] {
      // The terminal's output as one text, and each exit as its own line.
      std::string all;
      // The text is rebuilt from the first event on each wake-up, so a prompt split over two
      // events is still found, but a match may also come from an earlier step. An exit of terminal
      // 1 reads "\npty-exit 1\n".
      for (const auto& e : events) {
        if (e.name == "pty-output") all += nlohmann::json::parse(e.payload).at("data").get<std::string>();
        else all += "\n" + e.name + " " + e.payload + "\n";
      }
      return done(all);
    });
  }
  std::condition_variable_any cv;
};

// The registry and the shell outlive a change of dispatcher: each one that use_settings builds
// gets the same two.
struct PtyCommandsTest : ::testing::Test {
  testing::TempDir tmp;
  std::filesystem::path root = testing::make_busybox_root(tmp.path() / "runtimes");
  std::filesystem::path activity = tmp.path() / "workspace" / "p1" / "a1";
  std::shared_ptr<WaitingShell> shell = std::make_shared<WaitingShell>();
  std::shared_ptr<shell::StateRegistry> states = std::make_shared<shell::StateRegistry>();
  std::unique_ptr<command::Dispatcher> dispatcher;

  void SetUp() override {
    std::filesystem::create_directories(activity);
    states->manage(std::make_shared<PtyState>());
    use_settings({});
  }
  // The settings the dispatcher's handle carries (the start-up settings in the program).
  void use_settings(Settings settings) {
    app::AppHandle handle{states, shell, nullptr, nullptr};
    handle.settings = std::make_shared<const Settings>(std::move(settings));
    // The new dispatcher has none of the commands registered on the former one, so a test calls
    // use_settings before register_pty_commands.
    dispatcher = std::make_unique<command::Dispatcher>(handle);
  }

  // Folds the three outcomes into one string: no such command, the command's JSON result, or its
  // error behind "error: ".
  std::string answer(const std::string& name, const std::string& args) {
    auto r = call(*dispatcher, name, args);
    if (!r) return "(not handled)";
    return *r ? **r : "error: " + r->error();
  }
};

TEST_F(PtyCommandsTest, SpawnWriteResizeKill) {
  // Hand-made services: every folder passes as a workspace folder, and the root is the fixture's
  // busybox tree.
  PtySpawnServices services{
      [](const std::filesystem::path&) { return true; },
      [&](const std::filesystem::path&) -> Result<std::filesystem::path> { return root; },
      [&](const std::filesystem::path&, const std::filesystem::path&) {
        return ShellEnvironment{tmp.path() / "data", {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}}, {}};
      }};
  register_pty_commands(*dispatcher, [services](const app::AppHandle&) { return services; });

  ASSERT_EQ(answer("pty_spawn", R"({"cols":90,"rows":20,"workspace":")" + activity.string() + "\"}"), "1");
  // The prompt shows the shell is up before anything is typed to it.
  ASSERT_TRUE(shell->wait_for([](const std::string& all) { return all.find("a1 $ ") != std::string::npos; }));
  // The typed line is echoed too, but it holds no 42, so a line of just 42 can only be the shell's
  // answer. The \r stays a JSON escape in the raw string and arrives as the Enter key.
  EXPECT_EQ(answer("pty_write", R"({"id":1,"data":"echo $((6*7))\r"})"), "null");
  ASSERT_TRUE(shell->wait_for([](const std::string& all) { return all.find("\r\n42\r\n") != std::string::npos; }));
  EXPECT_EQ(answer("pty_resize", R"({"id":1,"cols":100,"rows":31})"), "null");
  // stty prints rows before columns, so cols 100 and rows 31 come back as "31 100".
  EXPECT_EQ(answer("pty_write", R"({"id":1,"data":"stty size\r"})"), "null");
  ASSERT_TRUE(shell->wait_for([](const std::string& all) { return all.find("31 100") != std::string::npos; }));

  EXPECT_EQ(answer("pty_write", R"({"id":2,"data":"x"})"), "error: no such terminal");
  EXPECT_EQ(answer("pty_resize", R"({"id":2,"cols":1,"rows":1})"), "error: no such terminal");
  EXPECT_EQ(answer("pty_ack", R"({"id":1,"chars":2})"), "null");
  EXPECT_EQ(answer("pty_ack", R"({"id":2,"chars":2})"), "error: no such terminal");
  EXPECT_EQ(answer("pty_kill", R"({"id":1})"), "null");
  // The exit comes as an event of its own after the kill is answered. Waiting for it makes the
  // next kill meet a terminal that has already ended, which still answers null.
  ASSERT_TRUE(shell->wait_for([](const std::string& all) { return all.find("pty-exit 1\n") != std::string::npos; }));
  EXPECT_EQ(answer("pty_kill", R"({"id":1})"), "null");
}

TEST_F(PtyCommandsTest, RuntimeServicesRefuseFoldersOutsideTheWorkspace) {
  use_settings({.data_dir = (tmp.path() / "data").string(), .workspace = (tmp.path() / "workspace").string()});
  int asked = 0;
  register_pty_commands(*dispatcher, runtime_spawn_services([&] {
                          ++asked;
                          return std::optional<std::filesystem::path>();
                        }));
  // The temporary folder is the workspace's parent, so it lies outside.
  EXPECT_EQ(answer("pty_spawn", R"({"cols":80,"rows":24,"workspace":")" + tmp.path().string() + "\"}"),
            "error: 작업 폴더가 아니에요");
  // The refusal comes before the callback is asked and before the data folder is made.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data"));
}

TEST(RuntimeSpawnServices, FoldersAndEnvironmentComeFromTheHandlesSettings) {
  testing::TempDir tmp;
  const auto workspace = tmp.path() / "workspace";
  std::filesystem::create_directories(workspace / "p1" / "a1");
  app::AppHandle handle;
  handle.settings = std::make_shared<const Settings>(
      Settings{.data_dir = "/d", .workspace = workspace.string(), .home = "/home/kim", .path = "/mine"});
  const PtySpawnServices services = runtime_spawn_services({})(handle);
  EXPECT_TRUE(services.dir_in_workspace(workspace / "p1" / "a1"));
  EXPECT_FALSE(services.dir_in_workspace(tmp.path()));

  const ShellEnvironment environment = services.shell_environment("/rt", "/w/a1");
  EXPECT_EQ(environment.data_dir, "/d");
  EXPECT_EQ(environment.user_home, "/home/kim");
  std::string path;
  for (const auto& [name, value] : environment.env)
    if (name == "PATH") path = value;
  // The activity's .venv comes ahead of the runtime's python, so its programs win; the settings'
  // own path comes last. What lies between is left open.
  EXPECT_TRUE(path.starts_with("/w/a1/.venv/bin:/rt/python/bin:")) << path;
  EXPECT_TRUE(path.ends_with(":/d/npm-global/bin:/mine")) << path;
}

}  // namespace
}  // namespace vornix::pty

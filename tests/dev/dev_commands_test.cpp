// The dev commands through the dispatcher, with the stand-in development server.
#include <gtest/gtest.h>

#include "command/call.hpp"
#include "command/dispatcher.hpp"
#include "dev/dev_module.hpp"
#include "dev/dev_registry.hpp"
#include "dev/dev_worker.hpp"
#include "base/json_quote.hpp"
#include "dev_app.hpp"
#include "platform/ports.hpp"
#include "support/recording_shell.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests send the dev commands through a real dispatcher over a temporary workspace and check
// the replies, the records and the events. SetUp registers the module's states, replaces two hooks
// of the DevState it then fetches, so that a test can count or fail runtime preparation and
// endpoint binding, and adds the commands last. A test writes an activity folder, sends a command,
// and looks the record up in that same DevState; where a worker moves the status in the
// background, it polls with wait_until. The closing DevUpstream test needs no fixture and builds
// its provider straight from a TestApp.
constexpr const char* kNotActivity = "작업 폴더가 아니에요";

std::string dir_arg(const std::string& dir) { return R"({"dir":)" + json_quote(dir) + "}"; }

class DevCommands : public ::testing::Test {
 protected:
  // The skip returns before state is set, so it stays null and the test body does not run.
  // TearDown still runs and has to allow for that.
  void SetUp() override {
    if (!test::have_test_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
    fs::create_directories(workspace);
    // A copy of the shared settings: only this copy gets the temporary workspace, while the const
    // object goes on serving other tests.
    app.settings = *test::dev_test_settings();
    app.settings.workspace = workspace.string();
    module->register_states(*app.states);
    state = app.states->get<DevState>();
    // Counts the call before looking at runtimes_error, so a failed preparation raises prepared as
    // well.
    state->prepare_runtimes = [this](const Settings&) -> Result<fs::path> {
      ++prepared;
      if (runtimes_error) return fail(*runtimes_error);
      return test::test_runtimes_root();
    };
    // Fails as many times as bind_failures says, then hands out a real socket: with 1, the first
    // call fails and the second succeeds.
    state->bind_endpoint = [this]() -> Result<UniqueFd> {
      if (bind_failures > 0) {
        --bind_failures;
        return fail("Address already in use (os error 98)");
      }
      return platform::pick_free_port();
    };
    dispatcher = std::make_unique<command::Dispatcher>(app.handle());
    module->provide_commands(*dispatcher);
  }
  // Stops the servers while the fixture's members still exist. A test may have called on_exit
  // itself, so a second call has to be harmless.
  void TearDown() override {
    if (state) module->on_exit(app.handle());
  }

  // Returns the command's own Result, so one EXPECT_EQ can compare either a JSON reply or an error
  // text.
  Result<std::string> call(const std::string& name, const std::string& dir) {
    return *test::call(*dispatcher, name, dir_arg(dir));
  }
  // 0 means that the folder has no record; the first run of a record is generation 1 and a restart
  // makes it 2.
  std::uint64_t generation(const std::string& dir) {
    auto s = find_dev_server(*state, dir);
    return s ? s->fields.read([](const DevFields& f) { return f.generation; }) : 0;
  }
  // Needs an existing record, since the lookup is dereferenced unchecked: call it only after a
  // dev_ensure that made one.
  DevStatus status(const std::string& dir) { return dev_status_snapshot(*find_dev_server(*state, dir)).status; }
  // Copies the payloads under the shell's lock, because events can arrive from worker threads
  // while a test reads.
  std::vector<std::string> events() {
    std::lock_guard lock(app.shell->mutex);
    std::vector<std::string> out;
    for (const auto& e : app.shell->events)
      if (e.name == "dev-state") out.push_back(e.payload);
    return out;
  }
  std::string act(const std::string& name) { return (workspace / name).string(); }

  // Declared first because workspace is built from it, and so destroyed last: the folder outlives
  // the dispatcher and the state.
  test::TempDir tmp;
  fs::path workspace = tmp / "workspace";
  test::TestApp app;
  std::shared_ptr<command::Module> module = dev_module();
  std::shared_ptr<DevState> state;
  std::unique_ptr<command::Dispatcher> dispatcher;
  int prepared = 0;
  int bind_failures = 0;
  std::optional<std::string> runtimes_error;
};

TEST_F(DevCommands, FoldersOutsideTheWorkspaceAreRejected) {
  fs::create_directories(tmp / "outside");
  test::make_dev_app(tmp / "outside", "exit0");
  // Six calls: a folder that exists outside the workspace and one inside it that does not exist
  // get the same error from all three commands.
  for (const char* name : {"dev_ensure", "dev_restart", "dev_deps"})
    for (const std::string& dir : {(tmp / "outside").string(), act("missing")})
      EXPECT_EQ(call(name, dir), fail(kNotActivity)) << name;
  // The folder check comes before the costly step: a rejected call never gets as far as preparing
  // the runtimes.
  EXPECT_EQ(prepared, 0);
}

TEST_F(DevCommands, OnlyATextDevScriptMakesARecord) {
  struct Case {
    const char* name;
    std::optional<std::string> package;
    bool record;
  };
  // What counts is that scripts.dev is a string: the empty string makes a record, the number 1
  // does not, even with a start script beside it.
  const std::vector<Case> cases = {
      {"no-package", std::nullopt, false},
      {"not-json", "{", false},
      {"array", "[]", false},
      {"no-scripts", R"({"name":"x"})", false},
      {"scripts-not-object", R"({"scripts":"dev"})", false},
      {"dev-number", R"({"scripts":{"dev":1,"start":"node a"}})", false},
      {"dev-empty", R"({"scripts":{"dev":""}})", true},
  };
  for (const auto& c : cases) {
    fs::create_directories(workspace / c.name);
    if (c.package) test::write_text(workspace / c.name / "package.json", *c.package);
    // A folder without a usable dev script is no error: the call succeeds and its reply is the
    // JSON text null.
    auto reply = call("dev_ensure", act(c.name));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(*reply == "null", !c.record) << c.name << " " << *reply;
    EXPECT_EQ(find_dev_server(*state, act(c.name)) != nullptr, c.record) << c.name;
    // A restart acts on an existing record only; here it must not make one by the back door.
    if (!c.record) { EXPECT_EQ(call("dev_restart", act(c.name)), Result<std::string>("null")) << c.name; }
  }
  EXPECT_EQ(prepared, 1);  // only for the folder that got a record
}

TEST_F(DevCommands, EnsureMakesOneRecordPerFolder) {
  const std::string dir = act("app");
  // This mode ends the server with code 3, so the record settles in failed, a state that stays put
  // while the repeated calls are compared.
  test::make_dev_app(dir, "exit3");
  auto first = call("dev_ensure", dir);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with(R"({"status":"starting","url":null,"message":null,"log":[)")) << *first;
  ASSERT_TRUE(test::wait_until([&] { return status(dir) == DevStatus::failed; }));
  // Again, also by another spelling of the folder: the current snapshot, nothing started.
  for (const std::string& again : {dir, dir + "/", dir + "//", workspace.string() + "//app"}) {
    // Ensure leaves even a failed server alone. Had it started a new run, the reply would say
    // starting and the generation would be 2.
    auto reply = call("dev_ensure", again);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(R"j({"status":"failed","url":null,"message":"the dev server exited (code 3)")j"))
        << *reply;
  }
  EXPECT_EQ(generation(dir), 1u);
  EXPECT_EQ(prepared, 1);

  // A restart runs again even when the dev script is gone; events keep the first text. The file
  // keeps its time, so that the packages still count as installed however long the test took.
  const fs::path package = fs::path(dir) / "package.json";
  const auto written = fs::last_write_time(package);
  test::write_text(package, "{}");
  fs::last_write_time(package, written);
  auto restarted = call("dev_restart", dir + "/");
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->starts_with(R"({"status":"starting","url":null,"message":null)")) << *restarted;
  EXPECT_EQ(generation(dir), 2u);
  // The payload is the folder as a JSON string in its first spelling, although the restart was
  // asked for with a slash at the end.
  for (const auto& payload : events()) EXPECT_EQ(payload, json_quote(dir));
  EXPECT_FALSE(events().empty());
}

TEST_F(DevCommands, RuntimePreparationFailureMakesNoRecord) {
  const std::string dir = act("app");
  test::make_dev_app(dir, "exit0");
  runtimes_error = "unpack runtimes: disk full";
  EXPECT_EQ(call("dev_ensure", dir), fail("unpack runtimes: disk full"));
  EXPECT_EQ(find_dev_server(*state, dir), nullptr);
  runtimes_error.reset();
  // The failed attempt left nothing behind, so the same call now prepares again and makes the
  // record.
  EXPECT_TRUE(call("dev_ensure", dir));
  EXPECT_NE(find_dev_server(*state, dir), nullptr);
}

TEST_F(DevCommands, DepsRestartsOnlySettledServersThatNeedAnInstall) {
  // The same name is asked for twice: while the folder is missing it is rejected, and once it
  // exists without a record the answer is null.
  EXPECT_EQ(call("dev_deps", act("none")), fail(kNotActivity));
  fs::create_directories(workspace / "none");
  EXPECT_EQ(call("dev_deps", act("none")), Result<std::string>("null"));

  // Installing for ever: an install is needed, but nothing is done while it installs.
  const std::string busy = act("busy");
  // Passing false leaves out the install marker, so the worker has to install first. The
  // package.json written next has a preinstall script that hangs; npm waits for it, which holds
  // the status at installing.
  test::make_dev_app(busy, "url", false);
  test::write_text(
      fs::path(busy) / "package.json",
      R"({"name":"busy","version":"1.0.0","private":true,"scripts":{"preinstall":"node server.mjs hang","dev":"node )"
      R"(server.mjs url"}})");
  ASSERT_TRUE(call("dev_ensure", busy));
  ASSERT_TRUE(test::wait_until([&] { return status(busy) == DevStatus::installing; }));
  EXPECT_EQ(call("dev_deps", busy), Result<std::string>("null"));
  EXPECT_EQ(generation(busy), 1u);

  // Failed and installed: nothing; a newer package.json then asks for a restart.
  const std::string failed = act("failed");
  // make_dev_app dates the marker one millisecond after package.json (…001 against …000), which
  // counts as installed.
  test::make_dev_app(failed, "exit3");
  ASSERT_TRUE(call("dev_ensure", failed));
  ASSERT_TRUE(test::wait_until([&] { return status(failed) == DevStatus::failed; }));
  EXPECT_EQ(call("dev_deps", failed), Result<std::string>("null"));
  EXPECT_EQ(generation(failed), 1u);
  // Now package.json (…002) is newer than the marker (…001), so an install is due.
  test::set_mtime_ms(fs::path(failed) / "package.json", 1'700'000'000'002);
  // The reply is null whether or not a restart happens; only the generation going from 1 to 2
  // shows it.
  EXPECT_EQ(call("dev_deps", failed), Result<std::string>("null"));
  EXPECT_EQ(generation(failed), 2u);
}

TEST_F(DevCommands, FailedEndpointBindIsRetriedByTheNextRecord) {
  bind_failures = 1;
  test::make_dev_app(act("first"), "exit0");
  test::make_dev_app(act("second"), "exit0");
  // A failed bind does not fail the command: the record is made all the same, with an empty
  // ai_env.
  ASSERT_TRUE(call("dev_ensure", act("first")));
  EXPECT_TRUE(find_dev_server(*state, act("first"))->ai_env.empty());
  // The failure is not stored. If an empty value were kept here, the second record would not try
  // to bind again.
  EXPECT_FALSE(state->ai_env.read([](const auto& env) { return env.has_value(); }));
  ASSERT_TRUE(call("dev_ensure", act("second")));
  const auto env = find_dev_server(*state, act("second"))->ai_env;
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].first, "VORNIX_AI_URL");
  EXPECT_EQ(env[1].first, "VORNIX_AI_KEY");
  // A record keeps the environment it was made with; the later success does not reach back into
  // the first one.
  EXPECT_TRUE(find_dev_server(*state, act("first"))->ai_env.empty());
  EXPECT_EQ(state->ai_env.read([](const auto& e) { return *e; }), env);
}

TEST_F(DevCommands, ExitStopsEveryServer) {
  const std::string dir = act("app");
  test::make_dev_app(dir, "url");
  ASSERT_TRUE(call("dev_ensure", dir));
  ASSERT_TRUE(test::wait_until([&] { return status(dir) == DevStatus::running; }));
  EXPECT_TRUE(fs::exists(fs::path(dir) / ".vornix/dev-url"));
  module->on_exit(app.handle());
  // After the exit, ensure reports the stopped record and starts nothing, so a late call cannot
  // bring a server back.
  auto reply = call("dev_ensure", dir);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"status":"stopped","url":null,"message":"stopped","log":[)")) << *reply;
  EXPECT_FALSE(fs::exists(fs::path(dir) / ".vornix/dev-url"));
  // Polls, because killed processes may take a moment to disappear from /proc.
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
}

TEST_F(DevCommands, PreviewProbe) {
  // The socket has to stay open for the whole test, since the two true answers depend on something
  // accepting at this port.
  auto listener = platform::pick_free_port();
  const auto port = *platform::local_port(listener->get());
  // The third address has the same open port, so its false comes from the host name alone. Text
  // that is no URL gets false too, not an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:" + std::to_string(port) + "/", "true"},
      {"http://localhost:" + std::to_string(port) + "/x", "true"},
      {"http://example.com:" + std::to_string(port) + "/", "false"},
      {"not a url", "false"},
  };
  for (const auto& [url, answer] : cases)
    EXPECT_EQ(*test::call(*dispatcher, "preview_probe", R"({"url":)" + json_quote(url) + "}"),
              Result<std::string>(answer))
        << url;
}

TEST(DevUpstream, FollowsTheCurrentOriginAndCookies) {
  test::TestApp app;
  app.settings.server = "http://127.0.0.1:9/some/path?q";
  app.shell->view->cookies = {{"sid", "s3"}, {"theme", "dark"}};
  auto provider = make_upstream_provider(app.handle());
  auto up = provider();
  ASSERT_TRUE(up) << up.error();
  // Only the origin of the server setting is used: /some/path?q is dropped and /api/v1/ put in its
  // place.
  EXPECT_EQ(up->base.href(), "http://127.0.0.1:9/api/v1/");
  EXPECT_EQ(up->cookie, "sid=s3; theme=dark");
  // The view was asked for cookies once, with the bare origin and a closing slash.
  EXPECT_EQ(app.shell->view->taken(), std::vector<std::string>{"cookies http://127.0.0.1:9/"});
  // No home view: no cookies, still an answer.
  app.shell->view.reset();
  auto bare = make_upstream_provider(app.handle())();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->cookie, "");
}

}  // namespace
}  // namespace vornix::dev

// The starter app's dev server follows what the agent's tools do to its files: modules it has
// served once (and keeps transformed until its watcher reports a change) are served afresh after
// each patch and after an Undo.
#include <gtest/gtest.h>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/tools/apply_patch.hpp"
#include "dev/dev_registry.hpp"
#include "dev_app.hpp"
#include "net/http_client.hpp"
#include "workspace/starter.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;

// A patch of many files changes each one a little later than the one before: the watcher gets
// their events at every spacing from a fraction of a millisecond to a few, which is where it has
// missed a file that was touched just before it was replaced.
constexpr int kModules = 40;

std::string module_text(int i, const std::string& version) {
  return "export const value = \"m" + std::to_string(i) + "-" + version + "\";\n";
}

TEST(DevStarterWatch, ServedModulesFollowPatchesAndTheirUndo) {
  if (!test::have_test_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
  test::TempDir tmp;
  const fs::path dir = tmp / "act";
  fs::create_directories(dir);
  ASSERT_TRUE(workspace::seed_starter_if_empty(dir, "Dev"));
  ASSERT_TRUE(test::link_installed_starter_packages(dir));
  for (int i = 0; i < kModules; ++i) {
    const auto file = dir / ("src/w/m" + std::to_string(i) + ".ts");
    test::write_text(file, module_text(i, "old"));
    // Written long ago, as an app's files are when the agent changes them.
    test::set_mtime_ms(file, 1'700'000'000'000);
  }

  test::WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running)) << snapshot_json(dev_status_snapshot(*w.server));
  const std::string url = w.fields().url.value_or("");
  // Waits until every module is served with `version`; the first that is not, with what it gave.
  auto serve = [&](const std::string& version) -> std::string {
    for (int i = 0; i < kModules; ++i) {
      const std::string want = "m" + std::to_string(i) + "-" + version;
      std::string body;
      if (!test::wait_until([&] {
            auto got = net::HttpClient().send({.url = url + "src/w/m" + std::to_string(i) + ".ts"});
            body = got.body;
            return got.status == 200 && body.find(want) != std::string::npos;
          }))
        return want + " not served: " + body.substr(0, 200);
    }
    return {};
  };
  ASSERT_EQ(serve("old"), "");

  // Twice: the second patch reaches files the first has already replaced.
  int n = 0;
  for (const auto& [from, to] : {std::pair{"old", "one"}, {"one", "two"}}) {
    std::string patch;
    for (int i = 0; i < kModules; ++i)
      patch += "*** Update File: src/w/m" + std::to_string(i) + ".ts\n-" + module_text(i, from) + "+" +
               module_text(i, to);
    auto applied = agent::tools::apply_patch(dir, dir / ".vornix/undo" / std::to_string(++n), patch);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(serve(to), "");
  }
  agent::AgentState agent;
  ASSERT_EQ(agent::agent_undo(agent, "c", dir), std::size_t{kModules});
  EXPECT_EQ(serve("one"), "");
}

}  // namespace
}  // namespace vornix::dev

// The real starter app under the dev server: npm install, Vite on the assigned port, its API, and a
// stop that leaves nothing behind. The packages are installed once per build tree (slow the first
// time); each run gets them as hard links, older than its package.json, so the worker's npm
// install still runs but finds them in place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dev/dev_registry.hpp"
#include "dev_app.hpp"
#include "support/made_fixtures.hpp"
#include "net/http_client.hpp"
#include "net/port_probe.hpp"
#include "workspace/starter.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A seeded starter app with its packages linked in.
class DevStarter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_test_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
    fs::create_directories(dir);
    ASSERT_TRUE(workspace::seed_starter_if_empty(dir, "Dev"));
    ASSERT_TRUE(test::link_installed_starter_packages(dir));
  }
  test::TempDir tmp;
  const fs::path dir = tmp / "act";
};

TEST_F(DevStarter, InstallsStartsAndRunsTheStarterApp) {
  test::WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running)) << snapshot_json(dev_status_snapshot(*w.server));
  ASSERT_TRUE(w.wait_notified(DevStatus::running, 1));
  auto states = w.statuses_of(1);
  states.erase(std::unique(states.begin(), states.end()), states.end());
  EXPECT_EQ(states, (std::vector<DevStatus>{DevStatus::starting, DevStatus::installing, DevStatus::starting,
                                            DevStatus::running}));

  const std::string log = *read_file(dir / ".vornix/dev.log");
  EXPECT_TRUE(log.starts_with("$ npm install --no-audit --no-fund\n")) << log.substr(0, 200);
  const auto at = log.find("$ npm run dev   (PORT=");
  ASSERT_NE(at, std::string::npos);
  const std::string port = log.substr(at + 22, log.find(')', at) - at - 22);
  const std::string url = "http://127.0.0.1:" + port + "/app/";
  EXPECT_EQ(w.fields().url, url);
  EXPECT_EQ(read_file(dir / ".vornix/dev-url").value_or(""), url + "\n");

  auto hello = net::HttpClient().send({.url = url + "api/hello"});
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(nlohmann::json::parse(hello.body, nullptr, false), nlohmann::json({{"message", "안녕하세요!"}}));

  stop_dev_server(*w.server);
  EXPECT_TRUE(snapshot_json(dev_status_snapshot(*w.server))
                  .starts_with(R"({"status":"stopped","url":null,"message":"stopped",)"));
  EXPECT_FALSE(fs::exists(dir / ".vornix/dev-url"));
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
  EXPECT_TRUE(test::wait_until([&] { return !net::port_open(url); }));
}

// The tree a first install leaves when the disk fills or the install is cut short: packages in
// place without npm's marker, one native file cut short. npm install takes those packages as
// installed (Vite then dies of a bus error on loading the cut file); the tree is installed afresh.
TEST_F(DevStarter, ATreeNoInstallFinishedIsInstalledAfresh) {
  fs::remove(dir / "node_modules/.package-lock.json");
  fs::path native;
  for (const auto& e : fs::recursive_directory_iterator(dir / "node_modules/@rollup"))
    if (e.path().extension() == ".node") native = e.path();
  ASSERT_FALSE(native.empty());
  // A copy of its own, cut short: the linked file is the shared installation's.
  const std::string whole = *read_file(native);
  fs::remove(native);
  test::write_text(native, whole.substr(0, 200 << 10));

  test::WatchedServer w(dir);
  restart_dev_worker(w.server);
  ASSERT_TRUE(w.wait_status(DevStatus::running)) << snapshot_json(dev_status_snapshot(*w.server));
  EXPECT_EQ(read_file(native).value_or("").size(), whole.size());
  stop_dev_server(*w.server);
  EXPECT_TRUE(test::wait_until([&] { return test::processes_in(dir).empty(); }));
}

}  // namespace
}  // namespace vornix::dev

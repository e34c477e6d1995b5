// The whole deploy from the page: the real window driven through WebKitWebDriver, the platform
// stand-in with its app endpoints, the runtime archive, and the starter app with its packages in
// place (hard links of the ones bench/make_starter_dist.py installs once per build tree).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "archive_names.hpp"
#include "local-platform/deploy_api.hpp"
#include "local-platform/platform_standin.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "runtimes/child_env.hpp"
#include "support/build_tree.hpp"
#include "support/made_fixtures.hpp"
#include "support/program_env.hpp"
#include "support/small_disk.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The opened workspace with its preview running (the dev server has its address) and the deploy
// button ready.
void wait_until_deployable(WebDriverWindow& win, const fs::path& activity) {
  ASSERT_TRUE(win.ok()) << win.error();
  ASSERT_EQ(win.wait_for("return !document.getElementById('workspace-open').hidden"), true) << win.output();
  ASSERT_TRUE(wait_until([&] { return fs::exists(activity / ".vornix" / "dev-url"); }))
      << read_file(activity / ".vornix" / "dev.log");
  ASSERT_EQ(win.wait_for("return !document.getElementById('deploy').hidden && "
                         "!document.getElementById('deploy').disabled"),
            true);
}

TEST(DeployWindow, DeploysTheStarterAndTheBarShowsItLive) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const fs::path built = made_fixtures("starter-dist", "bench/make_starter_dist.py") / "app";
  const fs::path artifacts = build_tree() / "artifacts";
  fs::create_directories(artifacts);

  TempDir temp;
  const fs::path& t = temp.path();
  const fs::path data = window_data_folder("window-test-data");
  fresh_data_folder(data);
  PlatformStandIn standin;
  DeployApi platform(standin.server());
  const std::string link = standin.open_link() + "&activity=a1&activityName=Deploy&view=workspace";
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
  // The packages before the folder is opened (node_modules does not keep the starter out).
  const fs::path activity = t / "workspace" / "p1" / "a1";
  fs::create_directories(activity);
  ASSERT_EQ(std::system(("cp -al '" + (built / "node_modules").string() + "' '" + activity.string() + "/'").c_str()),
            0);

  WebDriverWindow win(program_binary(), {link}, env);
  ASSERT_NO_FATAL_FAILURE(wait_until_deployable(win, activity));

  // A newer package.json: the deploy installs too.
  fs::last_write_time(activity / "package.json", fs::file_time_type::clock::now());
  win.execute(
      "window.__labels = [];"
      "new MutationObserver(() => { const t = document.getElementById('deploy-text').textContent;"
      "  if (window.__labels.at(-1) !== t) window.__labels.push(t); })"
      ".observe(document.getElementById('deploy'), {subtree: true, childList: true, characterData: true});");
  ASSERT_TRUE(win.click("#deploy"));
  json live = win.wait_for("return document.getElementById('deploy-state').textContent === 'Live' && "
                           "!document.getElementById('deploy-bar').hidden && "
                           "document.getElementById('deploy-link-text').textContent");
  ASSERT_TRUE(live.is_string()) << win.execute("return document.getElementById('deploy-bar').textContent").dump()
                                << win.output();
  const std::string host = standin.origin().substr(std::string("http://").size());
  EXPECT_EQ(live, host + "/apps/app-a1/");
  // The labels as they came: "Deployed" for a moment, then the button at rest again.
  json labels = win.wait_for("return window.__labels.at(-1) === 'Deploy' && window.__labels");
  EXPECT_EQ(labels, json({"Building…", "Pushing…", "Deployed", "Deploy"}))
      << win.execute("return window.__labels").dump();
  // The button in the preview's header, beside its address; the bar a line under that header.
  json placed = win.execute(
      "const box = (id) => document.getElementById(id).getBoundingClientRect();"
      "const button = box('deploy'), url = box('preview-url'), bar = box('deploy-bar'), card = box('preview-card');"
      "const middle = (button.top + button.bottom) / 2;"
      "return {inRow: middle > url.top && middle < url.bottom, afterAddress: button.left >= url.right,"
      " barUnder: bar.top >= url.bottom, barInCard: bar.left >= card.left && bar.right <= card.right};");
  EXPECT_EQ(placed, json({{"afterAddress", true}, {"barInCard", true}, {"barUnder", true}, {"inRow", true}}));
  win.execute_async(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true)));");
  EXPECT_TRUE(win.screenshot(artifacts / "deploy-bar.png"));

  EXPECT_EQ(platform.requests_to(DeployApi::kPreparePath).at(0).body, R"({"activityId":"a1","projectId":"p1"})");
  auto app = platform.app("app-a1");
  ASSERT_TRUE(app);
  std::ofstream(artifacts / "deployed-app.tar.gz", std::ios::binary) << app->archive;
  auto names = archive_names(app->archive);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "public/");
  EXPECT_NE(std::find(names.begin(), names.end(), "public/index.html"), names.end());
  EXPECT_EQ(names.back(), "server.js");

  // The uploaded app runs on its own with the runtime archive's Node.
  const fs::path unpacked = t / "unpacked";
  fs::create_directories(unpacked);
  ASSERT_EQ(
      std::system(
          ("tar -xzf '" + (artifacts / "deployed-app.tar.gz").string() + "' -C '" + unpacked.string() + "'").c_str()),
      0);
  fs::path node;
  for (const auto& e : fs::directory_iterator(data / "runtimes"))
    if (fs::exists(e.path() / "node" / "bin" / "node")) node = e.path() / "node" / "bin" / "node";
  ASSERT_FALSE(node.empty());
  const std::uint16_t port = free_loopback_port();
  platform::SpawnOptions options;
  options.argv = {node.string(), "server.js"};
  options.cwd = unpacked.string();
  options.env = runtimes::current_environment();
  options.env->emplace_back("PORT", std::to_string(port));
  options.null_output = true;
  options.kill_on_exit = true;
  auto server = platform::spawn(options);
  ASSERT_TRUE(server) << server.error();
  struct Stop {
    platform::Child& child;
    ~Stop() {
      platform::kill_process_tree(static_cast<std::uint32_t>(child.pid()));
      child.wait();
    }
  } stop{*server};
  const std::string hello = "http://127.0.0.1:" + std::to_string(port) + "/apps/app-a1/api/hello";
  net::HttpReply reply;
  ASSERT_TRUE(wait_until([&] {
    reply = net::HttpClient().send({.url = hello});
    return reply.status == 200;
  })) << reply.status << " " << reply.body;
  EXPECT_EQ(json::parse(reply.body, nullptr, false), json({{"message", "안녕하세요!"}}));
}

// A full disk (the student's home, the program's data folder and the activity on it): the deploy
// ends with npm's reason on the bar, and the page keeps answering. WebKit's disk cache and Mesa's
// shader cache, files mapped into memory, made the network and web processes die of bus errors,
// and the button said "Building…" for good.
TEST(DeployWindow, OnAFullDiskTheDeployFailsWithItsReason) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const fs::path built = made_fixtures("starter-dist", "bench/make_starter_dist.py") / "app";
  TempDir temp;
  const fs::path t = temp.path() / "disk";
  SmallDisk disk(t, 64 << 20);
  if (!disk.ready()) GTEST_SKIP() << "no small disk here: " << disk.why();
  // The unpacked runtimes shown on the small disk, and the installed packages as an overlay
  // whose changes (Vite's cache) land on it.
  const fs::path kept = window_data_folder("window-test-data");
  fresh_data_folder(kept);
  const fs::path data = t / "data";
  fs::create_directories(data / "runtimes");
  auto runtimes = SmallDisk::bound(kept / "runtimes", data / "runtimes");
  ASSERT_TRUE(runtimes.ready()) << runtimes.why();
  link_shared_caches(data);
  const fs::path activity = t / "workspace" / "p1" / "a1";
  for (const fs::path& dir : {activity / "node_modules", t / "overlay/upper", t / "overlay/work"})
    fs::create_directories(dir);
  const std::string layers = "lowerdir=" + (built / "node_modules").string() +
                             ",upperdir=" + (t / "overlay/upper").string() +
                             ",workdir=" + (t / "overlay/work").string();
  if (::mount("overlay", (activity / "node_modules").c_str(), "overlay", 0, layers.c_str()) != 0)
    GTEST_SKIP() << "no overlay here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{activity / "node_modules"};

  PlatformStandIn standin;
  DeployApi platform(standin.server());
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
  WebDriverWindow win(program_binary(), {standin.open_link() + "&activity=a1&activityName=Deploy&view=workspace"}, env);
  ASSERT_NO_FATAL_FAILURE(wait_until_deployable(win, activity));

  ASSERT_TRUE(disk.leave(0));
  ASSERT_TRUE(win.click("#deploy"));
  json failed = win.wait_for(
      "return document.getElementById('deploy-state').textContent === 'Not deployed' && "
      "!document.getElementById('deploy-bar').hidden && "
      "document.getElementById('deploy-link').title");
  ASSERT_TRUE(failed.is_string()) << failed.dump() << win.output();
  // npm's or the build's own words for it, whichever write failed first.
  EXPECT_NE(failed.get<std::string>().find("space"), std::string::npos) << failed;
  EXPECT_EQ(win.execute("return document.getElementById('deploy-text').textContent"), "Deploy");
  EXPECT_TRUE(platform.requests_to(DeployApi::versions_path("app-a1")).empty());
  EXPECT_TRUE(win.screenshot(build_tree() / "artifacts" / "deploy-full-disk.png"));
  // No HTTP cache anywhere: nothing kept in the data folder, nor in the folder the program was
  // started in.
  EXPECT_FALSE(fs::exists(fs::current_path() / "WebKitCache"));
  std::vector<std::string> cached;
  for (const auto& e : fs::recursive_directory_iterator(data / "webview-cache"))
    if (e.is_regular_file() && (e.path().string().find("/Records/") != std::string::npos ||
                                e.path().string().find("/Blobs/") != std::string::npos))
      cached.push_back(e.path().string());
  EXPECT_EQ(cached, std::vector<std::string>());
}

}  // namespace
}  // namespace vornix::test

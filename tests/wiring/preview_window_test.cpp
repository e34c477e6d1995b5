// The preview of the real program: an activity opened by link gets its managed dev server (the
// starter app, installed with npm), the preview card shows it in its frame, and an edit on disk
// shows up in the frame by itself. After the program ends no dev server is left.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/port_probe.hpp"
#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Processes whose working folder lies in `dir`.
std::vector<std::string> processes_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (ec) continue;
    const auto rel = cwd.lexically_relative(dir);
    if (!rel.empty() && *rel.begin() != "..") found.push_back(pid + " " + read_file(entry.path() / "cmdline"));
  }
  return found;
}

constexpr const char* kFrame = ".preview-frame:not([hidden])";

TEST(PreviewWindow, ManagedDevServerShowsLiveInTheFrame) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const fs::path resources = source_tree() / "resources";
  TempDir temp;
  const fs::path& t = temp.path();
  const fs::path data = build_tree() / "preview-window-data";
  fresh_data_folder(data);

  PlatformStandIn standin;
  const std::string link = standin.open_link() + "&activity=a1&activityName=Preview&view=workspace";
  const fs::path activity = t / "workspace" / "p1" / "a1";
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = resources.string();

  std::string url;
  {
    WebDriverWindow win(program_binary(), {link}, env);
    ASSERT_TRUE(win.ok()) << win.error();
    // Every text the dev pill shows, from before the workspace opens.
    win.execute(
        "window.__pills = []; const t = document.getElementById('preview-dev-text');"
        "new MutationObserver(() => { const s = t.textContent; if (window.__pills.at(-1) !== s) window.__pills.push(s) "
        "})"
        ".observe(t, {childList: true, characterData: true, subtree: true}); return true;");

    json running = win.wait_for("return document.getElementById('preview-dev-text').textContent === 'Running'");
    ASSERT_EQ(running, true) << win.execute("return window.__pills").dump() << "\n"
                             << read_file(activity / ".vornix" / "dev.log") << "\n" << read_file(data / "deeplink.log");
    const json pills = win.execute("return window.__pills");
    ASSERT_TRUE(pills.is_array());
    const auto installing = std::find(pills.begin(), pills.end(), "Installing…");
    EXPECT_TRUE(installing != pills.end() && std::find(installing, pills.end(), "Running") != pills.end())
        << pills.dump();

    url = read_file(activity / ".vornix" / "dev-url");
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    url.pop_back();  // the line feed
    EXPECT_EQ(win.wait_for(std::string("return document.querySelector('") + kFrame + "')?.src"), url);

    // Inside the frame: the starter's page with its server's greeting.
    const std::string frame = win.find(kFrame);
    ASSERT_FALSE(frame.empty());
    ASSERT_TRUE(win.call("POST", "/frame", {{"id", {{"element-6066-11e4-a52e-4f735466cecf", frame}}}}).is_null());
    json greeted = win.wait_for("return document.body && document.body.innerText.includes('서버: 안녕하세요!')");
    ASSERT_EQ(greeted, true) << win.execute("return document.body && document.body.innerText").dump();

    // An edit on disk reaches the frame without the test reloading anything.
    const fs::path home = activity / "src" / "pages" / "Home.tsx";
    std::string source = read_file(home);
    const std::string before = "AI에게 말로 부탁하기", after = "AI에게 말로 부탁해 보기";
    ASSERT_NE(source.find(before), std::string::npos);
    source.replace(source.find(before), before.size(), after);
    std::ofstream(home, std::ios::binary | std::ios::trunc) << source;
    json changed = win.wait_for("return document.body.innerText.includes('" + after + "')");
    EXPECT_EQ(changed, true) << win.execute("return document.body.innerText").dump();

    ASSERT_TRUE(win.call("POST", "/frame/parent", json::object()).is_null());
    win.execute_async(
        "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true)));");
    EXPECT_TRUE(win.screenshot(build_tree() / "artifacts" / "preview-live.png"));
  }

  const std::string log = read_file(data / "deeplink.log");
  EXPECT_NE(log.find(" ui preview-load http://127.0.0.1:"), std::string::npos) << log;
  // The program has ended: its dev server with it.
  EXPECT_TRUE(wait_until([&] { return processes_in(activity).empty(); }))
      << ::testing::PrintToString(processes_in(activity));
  EXPECT_TRUE(wait_until([&] { return !net::port_open(url); })) << url;
}

}  // namespace
}  // namespace vornix::test

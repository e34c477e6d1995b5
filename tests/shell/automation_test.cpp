// The real program with its real page, driven through WebKitWebDriver (started with --automation).
#include <gtest/gtest.h>

#include <filesystem>

#include "local-platform/http_server.hpp"
#include "support/build_tree.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

using nlohmann::json;

TEST(Automation, DrivesTheRealWindowAndPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "no WebKitWebDriver";
  const PidTempDir t("vornix-automation");
  std::filesystem::create_directories(t / "run");
  TestHttpServer platform;
  platform.route("*", "/desktop/explorer",
                 respond(200, {{"Content-Type", "text/html"}}, "<!doctype html><title>home</title>"));
  {
    // The driver hands its environment to the program it starts.
    WebDriverWindow win(program_binary(), {},
                        {{"XDG_RUNTIME_DIR", (t / "run").string()}, {"XDG_DATA_HOME", (t / "data").string()},
                         {"XDG_CONFIG_HOME", (t / "config").string()}, {"VORNIX_DATA_DIR", (t / "vornix").string()},
                         {"VORNIX_SERVER", platform.origin()}});
    ASSERT_TRUE(win.ok()) << win.error();
    EXPECT_EQ(win.session_value()["capabilities"]["browserName"], "Vornix");

    json rect = win.call("GET", "/window/rect");
    EXPECT_EQ(rect["width"], 1100);
    EXPECT_EQ(rect["height"], 720);
    EXPECT_EQ(win.call("GET", "/url"), "vxpage://main/index.html");
    EXPECT_EQ(win.call("GET", "/title"), "Vornix");

    // The real page's bridge; this build's command table is the dispatcher's (or none).
    json answer = win.execute_async(
        "const done = arguments[0]; __VORNIX__.invoke('no_such_command', {})"
        ".then(r => done('resolved'), e => done('rejected:' + e));");
    EXPECT_EQ(answer, "rejected:Command no_such_command not found");

    auto shot = build_tree() / "artifacts" / "vornix-page.png";
    ASSERT_TRUE(win.screenshot(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
  }
}

}  // namespace
}  // namespace vornix::test

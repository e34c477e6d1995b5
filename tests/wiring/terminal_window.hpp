#pragma once
// The real window on a stand-in platform with an activity "a1" open in the workspace view and its
// terminal drawer shown at the shell's prompt: what the terminal window tests start from.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {

// The last row with text of the shown terminal widget.
inline constexpr const char* kLastRow =
    "const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');"
    "const texts = rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trim()) : [];"
    "return texts.filter((t) => t).pop() || '';";

struct TerminalWindow {
  TempDir temp;
  std::filesystem::path data = window_data_folder("window-test-data");
  PlatformStandIn standin;
  std::unique_ptr<WebDriverWindow> win;
  std::string last_row = std::string("return (() => {") + kLastRow + "})()";

  // Starts the program on the activity named `activity_name` with `more` in its environment and
  // opens the terminal; a fatal failure of the calling test when that does not happen.
  void open(const std::string& activity_name, const std::map<std::string, std::string>& more = {}) {
    using namespace std::chrono_literals;
    fresh_data_folder(data);
    auto env = program_env(temp.path(), standin.origin());
    env["VORNIX_DATA_DIR"] = data.string();
    env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
    for (const auto& [name, value] : more) env[name] = value;
    win = std::make_unique<WebDriverWindow>(
        program_binary(), std::vector<std::string>{standin.open_link() + "&activity=a1&activityName=" + activity_name +
                                                   "&view=workspace"},
        env);
    ASSERT_TRUE(win->ok()) << win->error();
    ASSERT_EQ(win->wait_for("return !document.getElementById('workspace-open').hidden"), true)
        << read_file(data / "deeplink.log");
    ASSERT_TRUE(win->click("#toggle-terminal"));
    ASSERT_EQ(win->wait_for(last_row + ".startsWith('vornix a1 $')"), true)
        << win->execute(last_row) << win->output();
  }
};

}  // namespace vornix::test

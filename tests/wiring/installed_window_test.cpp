// The program as a student gets it: started from an install folder (VORNIX_INSTALLED_PROGRAM names
// its "vornix"; without it, the build tree's program with the source tree's runtimes). An activity
// opens by its link, the terminal draws Hangul two cells a syllable with the program's own font
// mapping, the chat draws emoji in colour, and a link opened through the desktop's handler reaches
// the running window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "local-platform/platform_ai_server.hpp"
#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kArtifacts = build_tree() / "artifacts";

// The glyph widths of the terminal's own font: a Latin letter (one cell) and a Hangul syllable.
constexpr const char* kTerminalGlyphWidths =
    "const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');"
    "const s = getComputedStyle(rows);"
    "const ctx = document.createElement('canvas').getContext('2d');"
    "ctx.font = `${s.fontSize} ${s.fontFamily}`;"
    "return [ctx.measureText('W').width, ctx.measureText('안').width, ctx.measureText('안녕하세요').width];";

// How many pixels of a drawn glyph are clearly coloured (a colour emoji has many; a missing glyph's
// box or an outline font has none).
constexpr const char* kColouredPixels =
    "const ctx = document.createElement('canvas').getContext('2d', {willReadFrequently: true});"
    "ctx.canvas.width = ctx.canvas.height = 64;"
    "ctx.font = `48px ${getComputedStyle(document.querySelector('#chat-log .chat-block > .user .bubble')).fontFamily}`;"
    "ctx.textBaseline = 'top'; ctx.fillStyle = '#000'; ctx.fillText(arguments[0], 4, 4);"
    "const d = ctx.getImageData(0, 0, 64, 64).data; let n = 0;"
    "for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 128 && Math.max(d[i], d[i + 1], d[i + 2]) -"
    " Math.min(d[i], d[i + 1], d[i + 2]) > 60) ++n;"
    "return n;";

// Two frames, so a screenshot shows what was just written.
void settle(WebDriverWindow& win) {
  win.execute_async("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(1)))");
}

std::string terminal_rows(WebDriverWindow& win) {
  std::string rows;
  json got = win.execute(kTerminalRows);
  if (got.is_array())
    for (const auto& r : got) rows += r.get<std::string>() + "\n";
  return rows;
}

class InstalledWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
    fresh_data_folder(data_);
    env_ = program_env(temp_.path(), standin_.origin());
    env_["VORNIX_DATA_DIR"] = data_.string();
    if (const char* installed = std::getenv("VORNIX_INSTALLED_PROGRAM"); installed && *installed) {
      program_ = installed;
    } else {
      program_ = program_binary();
      env_["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
    }
    ai_.set_models(200, R"({"data":[{"id":"standin-model"}]})");
  }

  // Waits for the workspace of the test's activity; false (with the log) when it did not open.
  ::testing::AssertionResult workspace_opened(WebDriverWindow& win) {
    json title = win.wait_for(
        "return !document.getElementById('workspace-open').hidden && "
        "document.getElementById('workspace-title').textContent");
    if (title == "Stand-in › 첫 활동") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << title.dump() << "\n" << read_file(data_ / "deeplink.log") << win.output();
  }

  TempDir temp_;
  const fs::path data_ = window_data_folder("window-test-data");
  PlatformStandIn standin_;
  PlatformAiServer ai_{standin_.server()};
  std::map<std::string, std::string> env_;
  std::string program_;
  const std::string link_ =
      standin_.open_link() + "&activity=a1&activityName=%EC%B2%AB%20%ED%99%9C%EB%8F%99&view=workspace";
};

TEST_F(InstalledWindow, OpensByLinkAndDrawsHangulInTwoCellsAndEmojiInColour) {
  ai_.queue_chat(AiReply::stream().send(sse_text("자료를 읽었어요.")).send(sse_finish("stop")).send(sse_done()));
  WebDriverWindow win(program_, {link_}, env_);
  ASSERT_TRUE(win.ok()) << win.error();
  ASSERT_TRUE(workspace_opened(win));

  ASSERT_TRUE(win.click("#toggle-terminal"));
  ASSERT_EQ(win.wait_for(std::string("return (() => {") + kTerminalRows + "})()?.some((r) => r.includes(' $'))"),
            true)
      << terminal_rows(win) << win.output();
  ASSERT_TRUE(win.send_keys(".term-host:not([hidden]) .xterm-helper-textarea", "echo 안녕하세요 학생\ue007"));
  ASSERT_EQ(win.wait_for(std::string("return (() => {") + kTerminalRows + "})()?.includes('안녕하세요 학생')"), true)
      << terminal_rows(win);
  // A syllable is drawn two Latin cells wide. WebKit rounds advances to whole pixels, so at the
  // terminal's 13px the half-width 6.5px becomes a 7px cell beside a 13px syllable: one pixel is
  // all that may be missing, and ten syllables are ten times one. A fallback font without the
  // mapping misses by several pixels a syllable, which shows as gaps.
  json widths = win.execute(kTerminalGlyphWidths);
  ASSERT_TRUE(widths.is_array()) << widths.dump();
  const double cell = widths[0].get<double>(), syllable = widths[1].get<double>(), word = widths[2].get<double>();
  EXPECT_GT(cell, 0);
  EXPECT_LE(std::abs(syllable - 2 * cell), 1.0) << widths.dump();
  EXPECT_EQ(word, 5 * syllable) << widths.dump();
  settle(win);
  EXPECT_TRUE(win.screenshot(kArtifacts / "installed-terminal-hangul.png"));

  // The driver's keystrokes drop characters beyond the BMP, so the text is put in as pasted.
  win.execute("const t = document.getElementById('chat-text'); t.value = '📎 가져온 자료로 만들어 줘';"
              "t.dispatchEvent(new Event('input', {bubbles: true})); return 1");
  ASSERT_TRUE(win.send_keys("#chat-text", "\ue007"));
  EXPECT_EQ(
      win.wait_for(
          "const b = document.querySelector('#chat-log .chat-block > .user .bubble'); return b && b.textContent.trim()"),
      "📎 가져온 자료로 만들어 줘");
  ASSERT_EQ(win.wait_for("return [...document.querySelectorAll('#chat-log .chat-block > .assistant .bubble')]"
                         ".some((b) => b.textContent.includes('자료를 읽었어요.'))"),
            true)
      << win.output();
  json coloured = win.call("POST", "/execute/sync", {{"script", kColouredPixels}, {"args", {"📎"}}});
  EXPECT_GT(coloured.get<int>(), 50) << coloured.dump();
  settle(win);
  EXPECT_TRUE(win.screenshot(kArtifacts / "installed-chat-emoji.png"));
}

TEST_F(InstalledWindow, DesktopHandlerHandsTheLinkToTheRunningWindow) {
  WebDriverWindow win(program_, {}, env_);
  ASSERT_TRUE(win.ok()) << win.error();
  // The program registers its handler at start, in the test's own data and config homes.
  const fs::path entry = temp_.path() / "xdg-data" / "applications" / "com.vornix.build.desktop";
  ASSERT_TRUE(wait_until(
      [&] {
        return read_file(temp_.path() / "config" / "mimeapps.list").find("x-scheme-handler/vornix") !=
               std::string::npos;
      }))
      << win.output();
  EXPECT_NE(read_file(entry).find("Exec=\"" + fs::canonical(program_).string() + "\" %u"), std::string::npos)
      << read_file(entry);

  // The desktop's opener finds the handler through mimeapps.list and starts it with the link; that
  // start hands the link over and ends. (Debian 12's xdg-open cannot run a quoted Exec program;
  // gio, which browsers and file managers go through, can.)
  auto opener = start({"/usr/bin/gio", "open", link_}, env_);
  ASSERT_GT(opener.pid, 0);
  std::string said;
  auto code = wait_exit(opener, kHangGuard, &said);
  if (!code) kill_and_reap(opener);
  EXPECT_EQ(code, 0) << said;
  EXPECT_TRUE(workspace_opened(win));
}

}  // namespace
}  // namespace vornix::test

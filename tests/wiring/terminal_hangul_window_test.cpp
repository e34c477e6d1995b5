// Korean and emoji typed into the terminal drawer of the real window: xterm's screen shows them
// as typed while the shell edits the line (Backspace, Left/Right, history), and typed as key
// events on the display or picked in the desktop's emoji chooser, each reaches the shell once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "terminal_window.hpp"

namespace vornix::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The cursor's row of the shown terminal as xterm draws its buffer: the whole row and the text
// left of the cursor cell.
constexpr const char* kCursorRow = R"JS(
const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');
const row = rows && [...rows.children].find((r) => r.querySelector('.xterm-cursor'));
if (!row) return null;
const clean = (t) => t.replace(/\u00a0/g, ' ');
let before = '';
for (const cell of row.children) {
  if (cell.classList.contains('xterm-cursor')) break;
  before += cell.textContent;
}
return { row: clean(row.textContent).trimEnd(), before: clean(before) };
)JS";

// Types text as the widget hands it to the shell (a Korean input method composes outside the
// page's key events, which the driver cannot reproduce): the terminal's id comes from its output.
constexpr const char* kType = R"JS(
const done = arguments[arguments.length - 1];
__VORNIX__.invoke('pty_write', { id: window.__termId, data: arguments[0] }).then(() => done(true), (e) => )JS"
    R"JS(done(String(e)));
)JS";
constexpr const char* kWatchId =
    "window.__termId = null; __VORNIX__.listen('pty-output', (p) => { window.__termId = p.id; }); return true;";

// Every row with text, in order.
constexpr const char* kRows =
    "const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');"
    "return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()).filter((t) => t) : "
    "[];";

// Why keys cannot be typed on the display here, if they cannot.
std::optional<std::string> display_keys_unavailable() {
  if (auto why = window_test_unavailable(kWebDriverBinary)) return why;
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) return "no xdotool";
  return std::nullopt;
}

// The terminal has the page's focus, and the window the display's: keys typed there reach the shell.
void give_the_terminal_the_keys(WebDriverWindow& win) {
  ASSERT_TRUE(win.click(".term-host:not([hidden]) .xterm-screen"));
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^Vornix$' windowfocus --sync >/dev/null"), 0);
}

TEST(TerminalHangulWindow, TypedKoreanAndEmojiShowAsTyped) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(terminal.open("hangul"));
  WebDriverWindow& win = *terminal.win;
  const std::string cursor_row = std::string("return (() => {") + kCursorRow + "})()";
  const char* const input = ".term-host:not([hidden]) .xterm-helper-textarea";
  // Text goes in as typed text; editing keys as keys.
  const auto type = [&](const std::string& keys) {
    if (!keys.empty() && static_cast<unsigned char>(keys[0]) == 0xEE) return win.send_keys(input, keys);
    return win.call("POST", "/execute/async", {{"script", kType}, {"args", {keys}}}) == true;
  };

  ASSERT_EQ(win.execute(kWatchId), true);
  ASSERT_TRUE(win.send_keys(input, " \ue003"));
  ASSERT_EQ(win.wait_for("return window.__termId !== null", 30s), true);
  const std::string prompt = "vornix a1 $ ";
  struct Step {
    std::string keys;  // typed text, or WebDriver keys: \ue003 Backspace, \ue012 Left, \ue013 Up, \ue014 Right
    std::string row, before;
  };
  const Step steps[] = {
      {"echo 한글😀", "echo 한글😀", "echo 한글😀"},
      {"\ue003", "echo 한글", "echo 한글"},  // one keypress takes the whole emoji
      {"\ue012", "echo 한글", "echo 한"},
      {"가", "echo 한가글", "echo 한가"},
      {"\ue014", "echo 한가글", "echo 한가글"},
      {"😀", "echo 한가글😀", "echo 한가글😀"},
      {"\ue012\ue012\ue003", "echo 한글😀", "echo 한"},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(type(step.keys)) << step.keys;
    const json want = {{"row", prompt + step.row}, {"before", prompt + step.before}};
    const std::string check = "const r = " + std::string("(() => {") + kCursorRow + "})();" +
                              "return !!r && r.row === " + json(want["row"]).dump() + " && r.before === " +
                              json(want["before"]).dump();
    EXPECT_EQ(win.wait_for(check, 30s), true) << step.keys << " → " << win.execute(cursor_row).dump();
  }
  // The line runs as shown; the history brings it back whole and it runs again as edited.
  ASSERT_TRUE(win.send_keys(input, "\ue007"));
  EXPECT_EQ(win.wait_for(cursor_row + "?.row === 'vornix a1 $'", 30s), true) << win.execute(cursor_row);
  ASSERT_TRUE(win.send_keys(input, "\ue013"));
  EXPECT_EQ(win.wait_for(cursor_row + "?.before === '" + prompt + "echo 한글😀'", 30s), true) << win.execute(cursor_row);
  ASSERT_TRUE(win.send_keys(input, "\ue003\ue003!\ue007"));
  EXPECT_EQ(win.wait_for(cursor_row + "?.row === 'vornix a1 $'", 30s), true) << win.execute(cursor_row);
  const json rows = win.execute(kRows);
  std::vector<std::string> shown = rows.get<std::vector<std::string>>();
  const auto has = [&](const std::string& line) { return std::find(shown.begin(), shown.end(), line) != shown.end(); };
  EXPECT_TRUE(has("한글😀")) << rows.dump();
  EXPECT_TRUE(has(prompt + "echo 한!")) << rows.dump();
  EXPECT_TRUE(has("한!")) << rows.dump();
  for (const std::string& line : shown) EXPECT_EQ(line.find('?'), std::string::npos) << rows.dump();
}

// The same text as key presses on the display (xdotool maps each character to a key), through the
// web view's own key and input method handling: an emoji comes as a commit of the input method,
// which the widget used to send twice.
TEST(TerminalHangulWindow, KeysTypedOnTheDisplayReachTheShellOnce) {
  if (auto why = display_keys_unavailable()) GTEST_SKIP() << *why;
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(terminal.open("keys"));
  WebDriverWindow& win = *terminal.win;
  ASSERT_NO_FATAL_FAILURE(give_the_terminal_the_keys(win));
  const std::string line = "echo 가😀 10 😀😀";
  // xdotool maps each character to a spare key just before pressing it: the pause between keys
  // lets the window take the new map first (with a short one, a key now and then went by the old).
  ASSERT_EQ(std::system(("xdotool type --delay 150 '" + line + "' && xdotool key Return").c_str()), 0);
  const std::string prompt = "vornix a1 $ ";
  const std::string done = std::string("const rows = (() => {") + kRows + "})();" +
                           "return rows.length >= 2 && rows[rows.length - 1] === 'vornix a1 $'";
  EXPECT_EQ(win.wait_for(done, 30s), true) << win.execute(kRows).dump();
  const json rows = win.execute(kRows);
  EXPECT_EQ(rows, json({prompt + line, "가😀 10 😀😀", "vornix a1 $"})) << rows.dump();
}

// An emoji from the desktop's emoji chooser (Ctrl+.), which has the keyboard while it is open: the
// widget never sees the shortcut's keys come up, and used to drop the chosen emoji.
TEST(TerminalHangulWindow, AnEmojiFromTheChooserReachesTheShellOnce) {
  if (auto why = display_keys_unavailable()) GTEST_SKIP() << *why;
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(terminal.open("chooser"));
  WebDriverWindow& win = *terminal.win;
  ASSERT_NO_FATAL_FAILURE(give_the_terminal_the_keys(win));
  ASSERT_EQ(std::system("xdotool type --delay 150 'echo 가' && xdotool key ctrl+period"), 0);
  // The chooser is open once the page has lost the keyboard; a search, a row of its matches and
  // Return pick an emoji, and the page has the keyboard again. (The chooser filters a moment after
  // the search's last key, which nothing outside it shows: the pause gives it that moment.)
  ASSERT_EQ(win.wait_for("return !document.hasFocus()", 30s), true);
  ASSERT_EQ(std::system("xdotool type --delay 150 grinning && sleep 1 && xdotool key --delay 300 Down Return"), 0);
  ASSERT_EQ(win.wait_for("return document.hasFocus()", 30s), true);
  ASSERT_EQ(std::system("xdotool type --delay 150 ' 10' && xdotool key Return"), 0);
  // The command line and its output hold one emoji between "가" and " 10", whichever was picked.
  const std::string check = std::string("const rows = (() => {") + kRows + "})();" + R"JS(
if (rows.length < 3 || rows[rows.length - 1] !== 'vornix a1 $') return false;
const line = rows[rows.length - 3], out = rows[rows.length - 2];
const m = /^vornix a1 \$ echo 가(.+) 10$/u.exec(line);
if (!m || out !== '가' + m[1] + ' 10') return rows;
return [...new Intl.Segmenter().segment(m[1])].length === 1 && /\p{Extended_Pictographic}/u.test(m[1]) || rows;
)JS";
  EXPECT_EQ(win.wait_for(check, 30s), true) << win.execute(kRows).dump();
}

}  // namespace
}  // namespace vornix::test

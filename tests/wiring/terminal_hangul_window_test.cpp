// Korean and emoji typed into the terminal drawer of the real window: xterm's screen shows them
// as typed while the shell edits the line (Backspace, Left/Right, history), and typed as key
// events on the display, through a real Korean input method or picked in the desktop's emoji
// chooser, each reaches the shell once. Every test runs twice: as it is, and with the program held
// to little CPU, where a slow program used to lose or repeat what was typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/accessibility_bus.hpp"
#include "support/hangul_input.hpp"
#include "support/little_cpu.hpp"
#include "support/spare_keys.hpp"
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

// Marks the emoji in the last output row (the second last row with text) for a look at its pixels.
constexpr const char* kMarkOutputEmoji = R"JS(
const rows = [...document.querySelectorAll('.term-host:not([hidden]) .xterm-rows > div')].filter((r) => r.textContent.trim());
const out = rows[rows.length - 2];
const cell = out && [...out.children].find((c) => /\p{Extended_Pictographic}/u.test(c.textContent));
if (cell) cell.setAttribute('data-drawn-emoji', '');
return !!cell;
)JS";

// Why keys cannot be typed on the display here, if they cannot.
std::optional<std::string> display_keys_unavailable() {
  if (auto why = window_test_unavailable(kWebDriverBinary)) return why;
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) return "no xdotool";
  if (std::system("command -v xmodmap >/dev/null 2>&1") != 0) return "no xmodmap";
  return std::nullopt;
}

// The terminal has the page's focus, and the window the display's: keys typed there reach the shell.
void give_the_terminal_the_keys(WebDriverWindow& win) {
  ASSERT_TRUE(win.click(".term-host:not([hidden]) .xterm-screen"));
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^Vornix$' windowfocus --sync >/dev/null"), 0);
}

// The window that has the display's keyboard, by name, for failure messages.
std::string display_focus() {
  Proc xdotool = start({"/usr/bin/xdotool", "getwindowfocus", "getwindowname"}, {});
  std::string out;
  wait_exit(xdotool, kHangGuard, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The program runs on little CPU once the terminal is open, in the second run of each test.
class TerminalHangulWindow : public LittleCpuTest {
 protected:
  void open(TerminalWindow& terminal, const std::string& activity_name,
            const std::map<std::string, std::string>& more = {}) {
    ASSERT_NO_FATAL_FAILURE(terminal.open(activity_name, more));
    squeeze(terminal.win->driver_pid());
  }
};

TEST_P(TerminalHangulWindow, TypedKoreanAndEmojiShowAsTyped) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(open(terminal, "hangul"));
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
  ASSERT_EQ(win.wait_for("return window.__termId !== null"), true);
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
                              "return !!r && r.row === " + json(want["row"]).dump() +
                              " && r.before === " + json(want["before"]).dump();
    EXPECT_EQ(win.wait_for(check), true) << step.keys << " → " << win.execute(cursor_row).dump();
  }
  // The line runs as shown; the history brings it back whole and it runs again as edited.
  ASSERT_TRUE(win.send_keys(input, "\ue007"));
  EXPECT_EQ(win.wait_for(cursor_row + "?.row === 'vornix a1 $'"), true) << win.execute(cursor_row);
  ASSERT_TRUE(win.send_keys(input, "\ue013"));
  EXPECT_EQ(win.wait_for(cursor_row + "?.before === '" + prompt + "echo 한글😀'"), true) << win.execute(cursor_row);
  ASSERT_TRUE(win.send_keys(input, "\ue003\ue003!\ue007"));
  EXPECT_EQ(win.wait_for(cursor_row + "?.row === 'vornix a1 $'"), true) << win.execute(cursor_row);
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
TEST_P(TerminalHangulWindow, KeysTypedOnTheDisplayReachTheShellOnce) {
  if (auto why = display_keys_unavailable()) GTEST_SKIP() << *why;
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(open(terminal, "keys"));
  WebDriverWindow& win = *terminal.win;
  ASSERT_NO_FATAL_FAILURE(give_the_terminal_the_keys(win));
  const std::string line = "echo 가😀 10 😀😀";
  SpareKeys keys({line});
  ASSERT_EQ(keys.error(), "");
  ASSERT_EQ(std::system(("xdotool type --delay 150 '" + line + "' && xdotool key Return").c_str()), 0);
  const std::string prompt = "vornix a1 $ ";
  const std::string done = std::string("const rows = (() => {") + kRows + "})();" +
                           "return rows.length >= 2 && rows[rows.length - 1] === 'vornix a1 $'";
  EXPECT_EQ(win.wait_for(done), true) << win.execute(kRows).dump();
  const json rows = win.execute(kRows);
  EXPECT_EQ(rows, json({prompt + line, "가😀 10 😀😀", "vornix a1 $"})) << rows.dump();
}

// An emoji from the desktop's emoji chooser (Ctrl+.), which has the keyboard while it is open: the
// widget never sees the shortcut's keys come up, and used to drop the chosen emoji. The chooser
// tells the page nothing, so its widgets are watched on an accessibility bus of the test's own.
TEST_P(TerminalHangulWindow, AnEmojiFromTheChooserReachesTheShellOnce) {
  if (auto why = display_keys_unavailable()) GTEST_SKIP() << *why;
  if (auto why = accessibility_unavailable()) GTEST_SKIP() << *why;
  AccessibilityBus widgets;
  ASSERT_EQ(widgets.error(), "");
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(open(terminal, "chooser", widgets.program_env()));
  WebDriverWindow& win = *terminal.win;
  ASSERT_NO_FATAL_FAILURE(give_the_terminal_the_keys(win));
  SpareKeys keys({"가"});
  ASSERT_EQ(keys.error(), "");
  ASSERT_EQ(std::system("xdotool type --delay 150 'echo 가' && xdotool key ctrl+period"), 0);
  // The chooser is open once its search has the keyboard and it has filled its grids (it fills
  // them a few at a time, and a key that moves the keyboard while they still grow can land
  // elsewhere); Down takes the keyboard into the first grid, and Return on the emoji there picks it
  // and gives the page the keyboard back. Keys typed into the chooser must not reach the shell: the
  // line below would show them.
  std::string said;
  ASSERT_TRUE(widgets.wait("chooser-open", &said))
      << said << "; the terminal: " << win.execute(kRows).dump() << "; the display's focus: " << display_focus();
  ASSERT_EQ(std::system("xdotool key Down"), 0);
  ASSERT_TRUE(widgets.wait("item-focused", &said)) << said << "; the display's focus: " << display_focus();
  ASSERT_EQ(std::system("xdotool key Return"), 0);
  ASSERT_EQ(win.wait_for("return document.hasFocus()"), true) << "the chooser on " << said;
  ASSERT_EQ(std::system("xdotool type --delay 150 ' 10' && xdotool key Return"), 0);
  // The command line and its output hold one emoji between "가" and " 10", whichever was picked.
  const std::string check = std::string("const rows = (() => {") + kRows + "})();" + R"JS(
if (rows.length < 3 || rows[rows.length - 1] !== 'vornix a1 $') return false;
const line = rows[rows.length - 3], out = rows[rows.length - 2];
const m = /^vornix a1 \$ echo 가(.+) 10$/u.exec(line);
if (!m || out !== '가' + m[1] + ' 10') return rows;
return [...new Intl.Segmenter().segment(m[1])].length === 1 && /\p{Extended_Pictographic}/u.test(m[1]) || rows;
)JS";
  ASSERT_EQ(win.wait_for(check), true) << win.execute(kRows).dump();
  // And it is drawn as an emoji: the first emoji a fresh page's terminal drew from the chooser (which
  // adds U+FE0F) used to be an empty box. The output row's emoji, as the window shows it, has
  // coloured pixels; the box and the terminal's text have none.
  ASSERT_EQ(win.execute(kMarkOutputEmoji), true) << win.execute(kRows).dump();
  const int coloured = win.emoji_coloured_pixels("[data-drawn-emoji]");
  EXPECT_GT(coloured, 20) << win.last_failure()
                          << win.execute("return document.querySelector('[data-drawn-emoji]').outerHTML");
}

void press(const std::vector<std::string>& keys) { ASSERT_EQ(press_keys(keys, kHangGuard), ""); }

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The chat box shown, as the page holds it.
constexpr const char* kChat = "document.getElementById('chat-text')";

// 2-beolsik keys through ibus-hangul, typed into the terminal and into the chat box: the shell runs
// the line as typed (read back from its history, byte for byte) and the chat box holds it, with no
// syllable sent twice, late or half, and nothing typed as U+00A0. Every case starts and ends in
// Latin mode; the chat box gets the same keys but Return.
TEST_P(TerminalHangulWindow, AKoreanInputMethodTypesIntoTheShellAndTheChatAlike) {
  if (auto why = display_keys_unavailable()) GTEST_SKIP() << *why;
  if (auto why = hangul_input_unavailable()) GTEST_SKIP() << *why;
  HangulInputMethod ime;
  ASSERT_EQ(ime.error(), "");
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(open(terminal, "ime", ime.program_env()));
  WebDriverWindow& win = *terminal.win;
  ASSERT_NO_FATAL_FAILURE(give_the_terminal_the_keys(win));
  SpareKeys keys({"🎉😀"}, {"Hangul"});
  ASSERT_EQ(keys.error(), "");
  // The shell adds each line it runs to its history file at once.
  const std::string setup = "PROMPT_COMMAND='history -a'";
  ASSERT_NO_FATAL_FAILURE(press({setup, "{Return}"}));
  const auto history = terminal.data / "shell" / "bash_history";
  ASSERT_TRUE(wait_until([&] { return lines_of(history).size() == 1; })) << win.execute(kRows).dump();
  ASSERT_EQ(lines_of(history)[0], setup);
  // What a paste during a composition brings, copied from the chat box with the keyboard.
  const std::string pasted = "붙임 ok";
  ASSERT_TRUE(win.click("#chat-text"));
  ASSERT_EQ(
      win.execute(std::string(kChat) + ".value = " + json(pasted).dump() + "; " + kChat + ".select(); return true"),
      true);
  ASSERT_NO_FATAL_FAILURE(press({"{ctrl+c}"}));

  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string shell;  // the line the shell ran
    std::string chat;   // what the chat box holds
  };
  const std::string H = "{Hangul}";
  const Case cases[] = {
      {"words with spaces", {"echo ", H, "ek rk", H, "{Return}"}, "echo 다 가", "echo 다 가"},
      {"a word after ASCII", {"echo A ", H, "dkssud gksrmf", H, "{Return}"}, "echo A 안녕 한글", "echo A 안녕 한글"},
      {"Enter while composing", {"echo none ", H, "tnrwp", "{Return}", H}, "echo none 숙제", "echo none 숙제"},
      {"한/영 between ASCII and Hangul",
       {"echo x/N", H, "tnrwp", H, "/b", "{Return}"},
       "echo x/N숙제/b",
       "echo x/N숙제/b"},
      // 한, Backspace takes its last consonant: 하; then 학, 하그, 하글.
      {"Backspace inside a syllable",
       {"echo ", H, "gks", "{BackSpace}", "rmf", H, "{Return}"},
       "echo 하글",
       "echo 하글"},
      {"emoji after Hangul", {"echo 1 ", H, "dkssud", "🎉", " rk", H, "{Return}"}, "echo 1 안녕🎉 가", "echo 1 안녕🎉 가"},
      {"two identical emoji", {"echo ", H, "rk", "😀 10 😀😀", H, "{Return}"}, "echo 가😀 10 😀😀", "echo 가😀 10 😀😀"},
      // The shell's line editor erases the line; the chat box has no such key.
      {"Ctrl+U then more typing",
       {H, "wldna", "{ctrl+u}", H, "echo ", H, "rk", H, "{Return}"},
       "echo 가",
       "지움echo 가"},
      {"a paste during a composition",
       {"echo ", H, "rk", "{ctrl+shift+v}", H, "{Return}"},
       "echo 가" + pasted,
       "echo 가" + pasted},
  };
  std::size_t ran = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + how());
    ASSERT_TRUE(win.click(".term-host:not([hidden]) .xterm-screen"));
    ASSERT_NO_FATAL_FAILURE(press(c.keys));
    ++ran;
    EXPECT_TRUE(wait_until([&] { return lines_of(history).size() >= ran; })) << read_file(history);
    const auto lines = lines_of(history);
    if (lines.size() >= ran) {
      EXPECT_EQ(lines[ran - 1], c.shell) << read_file(history);
    }
    ran = std::max(ran, lines.size());

    std::vector<std::string> chat_keys;
    std::copy_if(c.keys.begin(), c.keys.end(), std::back_inserter(chat_keys),
                 [](const std::string& k) { return k != "{Return}"; });
    ASSERT_TRUE(win.click("#chat-text"));
    ASSERT_EQ(win.execute(std::string(kChat) + ".value = ''; return true"), true);
    ASSERT_NO_FATAL_FAILURE(press(chat_keys));
    const std::string held = std::string("return ") + kChat + ".value === " + json(c.chat).dump();
    EXPECT_EQ(win.wait_for(held), true) << win.execute(std::string("return ") + kChat + ".value");
  }
  // The terminal and the chat box after the last case, and the lines the shell ran, to look at.
  const auto artifacts = build_tree() / "artifacts";
  if (GetParam() == Cpu::Plain) {
    EXPECT_TRUE(win.screenshot(artifacts / "terminal-korean-ime.png"));
  }
  std::error_code ec;
  std::filesystem::create_directories(artifacts, ec);
  std::filesystem::copy_file(history,
                             artifacts / ("terminal-korean-ime-" + ::testing::PrintToString(GetParam()) + ".history"),
                             std::filesystem::copy_options::overwrite_existing, ec);
}

INSTANTIATE_TEST_SUITE_P(Load, TerminalHangulWindow, kPlainAndLittleCpu);

}  // namespace
}  // namespace vornix::test

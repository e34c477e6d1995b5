// A print loop in the terminal drawer of the real window: the page keeps answering while the
// output pours in. Prints the events per second the page receives and the round trip of a page
// command meanwhile. It runs twice: as it is, and with the program held to little CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/little_cpu.hpp"
#include "terminal_window.hpp"

namespace vornix::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;


// Counts what the page receives from the terminal; remembers its id.
constexpr const char* kCountOutput =
    "window.__flood = { events: 0, chars: 0, id: null };"
    "__VORNIX__.listen('pty-output', (p) => { __flood.events++; __flood.chars += p.data.length; __flood.id = p.id; });"
    "return true;";

// One `current_project` call after the other until ten have been answered while ten output events
// came in (a page the output froze answers none: the script's guard ends the wait); the round
// trips (ms) and the output received meanwhile.
constexpr const char* kMeasure = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  const f = window.__flood;
  const e0 = f.events, c0 = f.chars, t0 = performance.now();
  const trips = [];
  while (trips.length < 10 || f.events - e0 < 10) {
    const s = performance.now();
    await __VORNIX__.invoke('current_project');
    trips.push(performance.now() - s);
  }
  done({ trips, events: f.events - e0, chars: f.chars - c0, seconds: (performance.now() - t0) / 1000 });
})().catch((e) => done({ error: String(e) }));
)JS";

constexpr const char* kInvoke = R"JS(
const done = arguments[arguments.length - 1];
__VORNIX__.invoke(arguments[0], arguments[1]).then(() => done(true), (e) => done(String(e)));
)JS";

class TerminalFloodWindow : public LittleCpuTest {};

TEST_P(TerminalFloodWindow, PageAnswersWhileAPrintLoopRuns) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  TerminalWindow terminal;
  ASSERT_NO_FATAL_FAILURE(terminal.open("flood"));
  squeeze(terminal.win->driver_pid());
  WebDriverWindow& win = *terminal.win;
  const std::string& last_row = terminal.last_row;

  ASSERT_EQ(win.execute(kCountOutput), true);
  ASSERT_TRUE(win.send_keys(".term-host:not([hidden]) .xterm-helper-textarea", "yes\ue007"));
  ASSERT_EQ(win.wait_for("return window.__flood.chars > 200000"), true) << win.execute(last_row);

  const json m = win.execute_async(kMeasure);
  ASSERT_TRUE(m.contains("trips")) << m.dump();
  std::vector<double> trips = m["trips"].get<std::vector<double>>();
  ASSERT_FALSE(trips.empty());
  std::sort(trips.begin(), trips.end());
  const double seconds = m["seconds"].get<double>();
  const double events_per_second = m["events"].get<double>() / seconds;
  std::printf(
      "%s: print loop in the window: %.0f pty-output events/s, %.0f chars/event; current_project round trip: "
      "median %.1f ms, max %.1f ms over %zu calls\n",
      how().c_str(), events_per_second, m["chars"].get<double>() / std::max(1.0, m["events"].get<double>()),
      trips[trips.size() / 2], trips.back(), trips.size());

  // Ctrl-C ends the loop and the prompt comes back; then the terminal is closed.
  const json id = win.execute("return window.__flood.id");
  ASSERT_TRUE(id.is_number()) << id.dump();
  const auto invoke = [&](const char* command, const json& args) {
    return win.call("POST", "/execute/async", {{"script", kInvoke}, {"args", {command, args}}});
  };
  const auto interrupted = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("pty_write", {{"id", id}, {"data", "\x03"}}), true);
  EXPECT_EQ(win.wait_for(last_row + ".startsWith('vornix a1 $')"), true) << win.execute(last_row);
  // Output still queued for the page would show here as a late prompt.
  const auto drained =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
  std::printf("prompt back %lld ms after Ctrl-C\n", static_cast<long long>(drained.count()));
  EXPECT_EQ(invoke("pty_kill", {{"id", id}}), true);
}

INSTANTIATE_TEST_SUITE_P(Load, TerminalFloodWindow, kPlainAndLittleCpu);

}  // namespace
}  // namespace vornix::test

// bench-deps: vornix_test_support
// The first open of an activity against an open of one already made, in the real window: time from
// starting the program with the activity's open link to the workspace shown (the activity folder,
// its Python environment and the starter made), and to its preview showing the running app. Each
// round opens a new activity in fresh folders, ends the program, and opens the same activity again
// in a new program (its folder and .venv now there). Needs a display, WebKitWebDriver and the
// runtime archive (scripts/make-runtimes); the program is the build's vornix.
//
//   bench_activity_open [rounds]      prints each round, the medians and the ratios new/made
//
// VORNIX_RESOURCES_DIR names another folder with a runtime archive to measure instead of the
// source tree's resources/ (to compare archives made differently).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "local-platform/platform_standin.hpp"
#include "median.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vornix::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kWorkspaceShown =
    "return !document.getElementById('workspace-open').hidden && "
    "document.getElementById('workspace-title').textContent";
constexpr const char* kPreviewRunning =
    "const f = document.querySelector('.preview-frame:not([hidden])');"
    "return document.getElementById('preview-dev-text').textContent === 'Running' && !!f && "
    "f.src.startsWith('http://127.0.0.1:')";

struct Open {
  double shown_ms = -1;
  double running_ms = -1;
};

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One program started with the link, until its workspace shows and its preview runs; the program
// ends with the session.
Open open_once(const std::string& link, const std::map<std::string, std::string>& env) {
  Open out;
  const auto start = Clock::now();
  WebDriverWindow win(program_binary(), {link}, env);
  if (!win.ok()) {
    std::fprintf(stderr, "the program did not start: %s\n", win.error().c_str());
    return out;
  }
  if (win.wait_for(kWorkspaceShown, 120s).is_null()) return out;
  out.shown_ms = since(start);
  if (win.wait_for(kPreviewRunning, 240s).is_null()) return out;
  out.running_ms = since(start);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) {
    std::fprintf(stderr, "bench_activity_open cannot run: %s\n", why->c_str());
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  PlatformStandIn standin;
  // The unpacked runtimes stay between rounds (as on a laptop after its first start); the rest of
  // the data folder is made anew for each round.
  const fs::path data = build_tree() / "bench-activity-open-data";
  const char* other = std::getenv("VORNIX_RESOURCES_DIR");
  const fs::path resources = other && *other ? fs::path(other) : source_tree() / "resources";
  std::vector<double> new_shown, made_shown, new_running, made_running;
  // Round 0 unpacks the runtimes on a first run and warms the caches; a smoke run skips it.
  const int first_round = std::getenv("VORNIX_BENCH_SMOKE") ? 1 : 0;
  for (int r = first_round; r <= rounds; ++r) {
    fresh_data_folder(data);
    TempDir temp;
    auto env = program_env(temp.path(), standin.origin());
    env["VORNIX_DATA_DIR"] = data.string();
    env["VORNIX_RESOURCES_DIR"] = resources.string();
    const std::string link = standin.open_link() + "&activity=a1&activityName=Bench&view=workspace";
    const Open first = open_once(link, env);
    const Open again = open_once(link, env);
    if (first.running_ms < 0 || again.running_ms < 0) {
      std::fprintf(stderr, "round %d: an opening did not reach a running preview\n", r);
      return 1;
    }
    if (r == 0) continue;
    std::printf("round %d: new %.0f ms shown, %.0f ms running | made %.0f ms shown, %.0f ms running\n", r,
                first.shown_ms, first.running_ms, again.shown_ms, again.running_ms);
    std::fflush(stdout);
    new_shown.push_back(first.shown_ms);
    made_shown.push_back(again.shown_ms);
    new_running.push_back(first.running_ms);
    made_running.push_back(again.running_ms);
  }
  const double ns = median(new_shown), ms = median(made_shown), nr = median(new_running), mr = median(made_running);
  std::printf("median workspace shown: new %.0f ms, made %.0f ms, ratio %.2f\n", ns, ms, ns / ms);
  std::printf("median preview running: new %.0f ms, made %.0f ms, ratio %.2f\n", nr, mr, nr / mr);
  return 0;
}

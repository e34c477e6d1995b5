// bench-deps: vornix_test_support vornix_shell vornix_runtimes vornix_platform vornix_base
// Vornix at rest against a bare WebKitGTK window with the same app: the real program with an
// activity open and its dev server running, and, after it has ended, a window of this program's own
// with two web views like the program's: one showing the same app from "npm run dev" in the same folder (same
// runtimes, its own port), the other the platform's home page, hidden over it as the program hides its home view while
// the workspace shows, and shown over it for the last state, as the program shows its home view there (the home tab).
// For each it reports the PSS and the private memory of its whole process tree (smaps_rollup, each
// process listed) once the first state has settled, and the CPU the tree uses at rest in four states of the workspace
// (terminal closed with the preview shown and the chat focused; terminal open and focused; terminal open, unfocused;
// preview hidden), the bare window over as many windows of the same length. Rounds alternate the two; the medians and
// the ratios ours / bare end the output, with the load. Needs a display, WebKitWebDriver and the runtime archive.
// Our program is driven through WebKitWebDriver, whose session keeps the UI process relaying inspector target
// lists; the bare window runs in a session of its own too, so that neither side pays for the harness alone
// ("--bare-alone": the bare window without a driver, as earlier runs measured it).
//
//   bench_rest_beside_bare [--bare-alone] [rounds] [seconds per state]     (defaults 3 and 30)
//   bench_rest_beside_bare [--automation] --bare URL DATA_DIR [HOME_URL]   the bare window itself
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/origin.hpp"
#include "base/settings.hpp"
#include "local-platform/platform_standin.hpp"
#include "median.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "shell/web_painting.hpp"
#include "runtimes/child_env.hpp"
#include "support/build_tree.hpp"
#include "support/process_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vornix;
using namespace vornix::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStates = 4;
constexpr int kPreviewHidden = 3;
constexpr const char* kStateNames[kStates] = {"terminal closed, preview shown", "terminal open and focused",
                                              "terminal open, unfocused", "preview hidden"};

// ---- the bare window ----

int run_bare(const char* url, const char* data, const char* home, bool automation) {
  // Its web processes paint as the program's do: on the CPU when OpenGL could only be the software renderer.
  vornix::shell::paint_on_cpu_without_gpu();
  gtk_init(nullptr, nullptr);
  const std::string dir = data;
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (dir + "/webview").c_str(), "base-cache-directory", (dir + "/cache").c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size the program's window opens at.
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation", automation, nullptr));
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_container_add(GTK_CONTAINER(overlay), view);
  GtkWidget* home_view = nullptr;
  if (home) {
    // Its own content manager, as the program's home view has; hidden, as it is while the workspace shows.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    home_view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), home_view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(home_view), home);
  }
  if (automation) {
    // The driver's session takes the app's view; closing the session closes the window.
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(
        ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer v) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer w) { return WEBKIT_WEB_VIEW(w); }), v);
        }),
        view);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::fprintf(stderr, "bare: loaded\n");
                     std::fflush(stderr);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  if (home_view) {
    gtk_widget_hide(home_view);
    // SIGUSR1 shows it, as the program shows its home view over the page when the home tab is chosen.
    g_unix_signal_add(
        SIGUSR1,
        +[](gpointer v) -> gboolean {
          gtk_widget_show(GTK_WIDGET(v));
          return G_SOURCE_REMOVE;
        },
        home_view);
  }
  gtk_main();
  return 0;
}

// ---- measuring ----

struct Sample {
  long pss_kib = 0;
  long private_kib = 0;
  std::string pss_by_process;
  double cpu[kStates] = {};
  std::string cpu_by_name[kStates];
};

// The PSS of the tree and each process in it, largest first.
void read_memory(const std::map<pid_t, ProcTimes>& tree, Sample& s) {
  std::vector<std::pair<long, std::string>> rows;
  for (const auto& [pid, t] : tree) {
    const long kib = pss_kib(pid);
    s.pss_kib += kib;
    s.private_kib += private_kib(pid);
    rows.emplace_back(kib, t.name + "[" + std::to_string(pid) + "]");
  }
  std::sort(rows.rbegin(), rows.rend());
  for (const auto& [kib, name] : rows)
    s.pss_by_process += (s.pss_by_process.empty() ? "" : ", ") + name + " " + std::to_string(kib / 1024) + " MB";
}

// How long a state settles before it is measured; a smoke run only checks the steps work.
std::chrono::seconds settle(std::chrono::seconds full) {
  return std::getenv("VORNIX_BENCH_SMOKE") ? std::min(full, std::chrono::seconds(3)) : full;
}

// What one round of the program learns for the bare window to show the same app.
struct App {
  fs::path folder;   // the activity folder the dev server runs in
  std::string path;  // the preview's address without its origin ("/app/")
};

// With `warm_up`, only opens the workspace until the preview shows (the first open installs the
// packages and has Vite optimise its dependencies, which later opens find done).
bool measure_ours(const PlatformStandIn& standin, const fs::path& temp, const fs::path& data,
                  std::chrono::seconds window, Sample& s, App& app, bool warm_up = false) {
  auto env = program_env(temp, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
  WebDriverWindow win(program_binary(), {standin.open_link() + "&activity=a1&activityName=Rest&view=workspace"}, env);
  if (!win.ok()) {
    std::fprintf(stderr, "the program did not start: %s\n", win.error().c_str());
    return false;
  }
  if (win.wait_for("return document.getElementById('preview-dev-text').textContent === 'Running'", 240s).is_null()) {
    std::fprintf(stderr, "the dev server did not run\n");
    return false;
  }
  const auto src = win.wait_for(
      "const f = document.querySelector('.preview-frame:not([hidden])');"
      "return !!f && f.src.startsWith('http://127.0.0.1:') && f.src",
      30s);
  if (!src.is_string()) {
    std::fprintf(stderr, "the preview did not show\n");
    return false;
  }
  if (warm_up) {
    // Vite finishes writing its optimised dependencies after the page shows.
    std::this_thread::sleep_for(settle(45s));
    return true;
  }
  const std::string url = src.get<std::string>();
  const auto slash = url.find('/', std::string("http://").size());
  app.path = slash == std::string::npos ? "/" : url.substr(slash);
  const std::string terminal_ready = std::string("const r = (() => {") + kTerminalRows +
                                     "})(); return !!r && r.some((l) => l !== '')"
                                     " && document.activeElement?.classList.contains('xterm-helper-textarea')";
  struct Step {
    const char* script;   // brings the workspace into the state
    const char* reached;  // true once it is there, or null
    std::chrono::seconds settle;
  };
  const Step steps[kStates] = {
      {nullptr, nullptr, 45s},
      {"document.getElementById('toggle-terminal').click(); return true;", terminal_ready.c_str(), 20s},
      // The page's web process stays busier for several seconds after the blur: measured 5 s after
      // it, that passing cost counted as the state's rest. Settled as long as the focused state.
      {"document.activeElement.blur(); return true;", nullptr, 20s},
      {"document.getElementById('toggle-terminal').click();"
       "document.querySelector(\".tab[data-view='home']\").click(); return true;",
       nullptr, 10s},
  };
  for (int i = 0; i < kStates; ++i) {
    if (steps[i].script && win.execute(steps[i].script) != true) return false;
    if (steps[i].reached && win.wait_for(steps[i].reached, 30s).is_null()) {
      std::fprintf(stderr, "the workspace did not reach: %s\n", kStateNames[i]);
      return false;
    }
    std::this_thread::sleep_for(settle(steps[i].settle));
    if (i == 0) {
      const auto tree = tree_below(win.driver_pid());
      read_memory(tree, s);
      // The dev server runs in the activity folder.
      for (const auto& [pid, t] : tree) {
        std::error_code ec;
        const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
        if (!ec && fs::exists(cwd / "package.json") && fs::exists(cwd / "node_modules")) app.folder = cwd;
      }
    }
    const TreeCpu cpu = tree_cpu(win.driver_pid(), window);
    s.cpu[i] = cpu.percent;
    s.cpu_by_name[i] = cpu.by_name;
  }
  if (app.folder.empty()) {
    std::fprintf(stderr, "no dev server in the program's tree\n");
    return false;
  }
  return true;
}

fs::path runtimes_root(const fs::path& data) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "runtimes", ec))
    if (fs::exists(e.path() / "node/bin/node")) return e.path();
  return {};
}

// Waits for `text` on a child's output; false when it ends or the time runs out first.
bool wait_for_output(int fd, const std::string& text, std::chrono::seconds limit) {
  std::string out;
  const auto end = Clock::now() + limit;
  char buf[8192];
  while (Clock::now() < end) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find(text) != std::string::npos) return true;
    if (out.size() > 65536) out.erase(0, out.size() - 1024);
  }
  return false;
}

// Reads a child's output to its end on a thread of its own, so that the child never blocks on it.
void drain(int fd) {
  std::thread([fd] {
    char buf[8192];
    while (::read(fd, buf, sizeof buf) > 0) {}
  }).detach();
}

bool measure_bare(const App& app, const std::string& home, const fs::path& data, const fs::path& temp,
                  std::chrono::seconds window, bool alone, Sample& s) {
  const fs::path runtimes = runtimes_root(data);
  Settings settings = settings_from_environment(environ);
  settings.data_dir = data.string();
  auto listener = platform::pick_free_port();
  if (!listener) return false;
  const auto port = *platform::local_port(listener->get());
  listener->reset();
  auto cmd = runtimes::build_shell_command("npm run dev", app.folder, runtimes, settings);
  cmd.env->emplace_back("PORT", std::to_string(port));
  cmd.pipe_stdout = true;
  cmd.merge_stderr = true;
  auto dev = platform::spawn(cmd);
  if (!dev) return false;
  bool ok = wait_for_output(dev->stdout_fd(), "ready", 120s);
  drain(dev->stdout_fd());
  std::optional<platform::Child> bare;
  std::optional<WebDriverWindow> driven;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + app.path;
  if (ok && alone) {
    platform::SpawnOptions b;
    b.argv = {self, "--bare", url, (temp / "bare").string(), home};
    b.pipe_stdout = true;
    b.merge_stderr = true;
    auto started = platform::spawn(b);
    ok = started.has_value();
    if (ok) {
      bare = std::move(*started);
      ok = wait_for_output(bare->stdout_fd(), "bare: loaded", 60s);
      drain(bare->stdout_fd());
    }
  } else if (ok) {
    driven.emplace(self, std::vector<std::string>{"--bare", url, (temp / "bare").string(), home},
                   std::map<std::string, std::string>{});
    ok = driven->ok() && !driven->wait_for("return document.readyState === 'complete'", 60s).is_null();
    if (!ok)
      std::fprintf(stderr, "the bare window's session: %s\n", driven->ok() ? "no page" : driven->error().c_str());
  }
  if (ok) {
    // Everything below this program is the bare window's tree and the dev server's; the driver
    // itself is counted on neither side.
    const pid_t driver = driven ? driven->driver_pid() : 0;
    std::this_thread::sleep_for(settle(45s));
    auto tree = tree_below(::getpid());
    tree.erase(driver);
    read_memory(tree, s);
    for (int i = 0; i < kStates; ++i) {
      if (i == kPreviewHidden) {
        // The program shows its home view in that state: so does the bare window, given as long to settle.
        for (const auto& [pid, t] : tree) {
          std::error_code ec;
          if (pid != ::getpid() && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == self)
            ::kill(pid, SIGUSR1);
        }
        std::this_thread::sleep_for(settle(10s));
      }
      const TreeCpu cpu = tree_cpu(::getpid(), window, false, driver);
      s.cpu[i] = cpu.percent;
      s.cpu_by_name[i] = cpu.by_name;
    }
  }
  driven.reset();
  if (bare) {
    platform::kill_process_tree(static_cast<std::uint32_t>(bare->pid()));
    bare->wait();
  }
  platform::kill_process_tree(static_cast<std::uint32_t>(dev->pid()));
  dev->wait();
  return ok;
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--bare") return run_bare(argv[2], argv[3], argc > 4 ? argv[4] : nullptr, false);
  if (argc > 4 && std::string(argv[1]) == "--automation" && std::string(argv[2]) == "--bare")
    return run_bare(argv[3], argv[4], argc > 5 ? argv[5] : nullptr, true);
  const bool alone = argc > 1 && std::string(argv[1]) == "--bare-alone";
  if (alone) {
    --argc;
    ++argv;
  }
  if (auto why = window_test_unavailable(kWebDriverBinary)) {
    std::fprintf(stderr, "bench_rest_beside_bare cannot run: %s\n", why->c_str());
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::chrono::seconds window(argc > 2 ? std::max(1, std::atoi(argv[2])) : 30);
  PlatformStandIn standin;
  // The unpacked runtimes stay between runs; the activity is made by a first open (not measured) and
  // opened again by each round.
  const fs::path data = build_tree() / "bench-rest-data";
  fresh_data_folder(data);
  TempDir temp;
  if (!std::getenv("VORNIX_BENCH_SMOKE")) {
    Sample unused;
    App none;
    if (!measure_ours(standin, temp.path(), data, window, unused, none, true)) return 1;
  }
  std::vector<double> ours_private, bare_private, ours_pss, bare_pss, ours_cpu[kStates], bare_cpu[kStates];
  for (int r = 1; r <= rounds; ++r) {
    Sample ours, bare;
    App app;
    if (!measure_ours(standin, temp.path(), data, window, ours, app)) return 1;
    std::printf("round %d, load %s\n  ours: PSS %ld MB, private %ld MB (%s)\n", r, load().c_str(), ours.pss_kib / 1024,
                ours.private_kib / 1024, ours.pss_by_process.c_str());
    for (int i = 0; i < kStates; ++i)
      std::printf("    %s: %.2f %% (%s)\n", kStateNames[i], ours.cpu[i], ours.cpu_by_name[i].c_str());
    std::fflush(stdout);
    if (!measure_bare(app, standin.origin() + std::string(vornix::app::kExplorerPath), data, temp.path(), window, alone, bare)) {
      std::fprintf(stderr, "the bare window or its dev server did not come up\n");
      return 1;
    }
    std::printf("  bare: PSS %ld MB, private %ld MB (%s), load %s\n  ratios of the round: PSS %.2f, private %.2f\n",
                bare.pss_kib / 1024, bare.private_kib / 1024, bare.pss_by_process.c_str(), load().c_str(),
                static_cast<double>(ours.pss_kib) / static_cast<double>(std::max(1L, bare.pss_kib)),
                static_cast<double>(ours.private_kib) / static_cast<double>(std::max(1L, bare.private_kib)));
    for (int i = 0; i < kStates; ++i)
      std::printf("    window %d: %.2f %% (%s)\n", i + 1, bare.cpu[i], bare.cpu_by_name[i].c_str());
    std::fflush(stdout);
    ours_pss.push_back(static_cast<double>(ours.pss_kib));
    ours_private.push_back(static_cast<double>(ours.private_kib));
    bare_private.push_back(static_cast<double>(bare.private_kib));
    bare_pss.push_back(static_cast<double>(bare.pss_kib));
    for (int i = 0; i < kStates; ++i) {
      ours_cpu[i].push_back(ours.cpu[i]);
      bare_cpu[i].push_back(bare.cpu[i]);
    }
  }
  const double op = median(ours_pss), bp = median(bare_pss);
  std::printf("median PSS of the tree: ours %.0f MB, bare %.0f MB, ratio %.2f (goal <= 1.15)\n", op / 1024, bp / 1024,
              op / bp);
  // PSS shares library pages with every process that maps them, other programs' web views too;
  // the private pages are what the tree holds alone.
  const double ou = median(ours_private), bu = median(bare_private);
  std::printf("median private memory of the tree: ours %.0f MB, bare %.0f MB, ratio %.2f\n", ou / 1024, bu / 1024,
              ou / bu);
  for (int i = 0; i < kStates; ++i) {
    const double o = median(ours_cpu[i]), b = median(bare_cpu[i]);
    std::printf("median CPU at rest, %s: ours %.2f %%, bare %.2f %% of one core, ratio %.2f (goal <= 1.3)\n",
                kStateNames[i], o, b, b > 0 ? o / b : 0.0);
  }
  std::printf("load at the end: %s\n", load().c_str());
  return 0;
}

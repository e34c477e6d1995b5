// bench-deps: vornix_shell vornix_page_assets vornix_test_support
// Start-up cost of Vornix against a bare WebKitGTK program with the same two views (the page from
// the same embedded assets over a custom scheme, the home view on a loopback "platform"):
// time from process start to the page's first load, and the PSS of all processes of each program
// (UI, web, network) once both views have loaded. Needs a display (DISPLAY).
//
//   bench_startup [rounds]      runs both programs alternately, prints medians and the two ratios
//   bench_startup --bare        the bare program itself
#include <dirent.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "median.hpp"
#include "shell/page_assets.hpp"
#include "local-platform/http_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the bare program ----

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const auto& table = vornix::shell::page_assets();
  auto bytes = table.load(path);
  if (!bytes) {
    // The request must be finished on this path too, or the view would keep waiting for it. WebKit
    // copies the error, so it is freed here.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::string mime = table.find(path)->mime;
  // Keeps only the type, so "text/html; charset=utf-8" becomes "text/html". Without a semicolon,
  // find gives npos and the whole string stays.
  mime = mime.substr(0, mime.find(';'));
  // g_bytes_new copies the asset, so the local buffer may die on return while WebKit is still
  // reading. The stream holds its own reference to the bytes and the request one to the stream,
  // hence both unrefs below.
  GBytes* b = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(b);
}

// Puts the home view under a 44-pixel strip at the top: 44 + 676 fills the window's default height
// of 720. Returning TRUE makes the overlay use this rectangle instead of working out its own.
gboolean place_home(GtkOverlay*, GtkWidget*, GdkRectangle* a, gpointer) {
  a->x = 0;
  a->y = 44;
  a->width = 1100;
  a->height = 676;
  return TRUE;
}

int run_bare() {
  gtk_init(nullptr, nullptr);
  std::string data = std::getenv("VORNIX_DATA_DIR") ? std::getenv("VORNIX_DATA_DIR") : "/tmp/bare-webkit";
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (data + "/webview").c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  webkit_web_context_register_uri_scheme(ctx, "vxpage", serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "vxpage");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Both views share one context, and with it the vxpage handler and the data folders.
  GtkWidget* page = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  GtkWidget* home = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  gtk_container_add(GTK_CONTAINER(overlay), page);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), home);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_home), nullptr);
  // Connected before the load starts so the event cannot be missed. The flag limits the message to
  // the first finished load. The driver searches stderr for this exact text, so it must match the
  // one main passes to measure.
  g_signal_connect(page, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     static bool said = false;
                     if (e == WEBKIT_LOAD_FINISHED && !said) {
                       said = true;
                       std::fprintf(stderr, "bare: page ready\n");
                       std::fflush(stderr);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(page), "vxpage://main/index.html");
  std::string server = std::getenv("VORNIX_SERVER") ? std::getenv("VORNIX_SERVER") : "http://127.0.0.1:9";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(home), (server + "/desktop/explorer").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- the measuring driver ----

std::vector<pid_t> process_tree(pid_t root) {
  // Maps each parent to its children from one pass over /proc, then walks down from the root. The
  // result starts with the root itself, even if that process is already gone.
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = std::atoi(e->d_name);
      // atoi gives 0 for entries such as "self" or "meminfo", which drops everything that is not a
      // process.
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name sits in parentheses and may itself hold spaces or parentheses, so the
      // last one is the reliable mark. In "42 (a) b) S 7", the text from close + 2 is "S 7": state
      // S, parent 7. A process that ended meanwhile gives an empty line and is skipped.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      children[ppid].push_back(pid);
    }
    closedir(d);
  }
  std::vector<pid_t> out{root};
  // Walks by index because out grows inside the loop, which could invalidate iterators.
  for (std::size_t i = 0; i < out.size(); ++i)
    for (pid_t c : children[out[i]]) out.push_back(c);
  return out;
}

// PSS splits each shared page among the processes mapping it, so the sum does not count shared
// libraries several times over. A process whose file cannot be read adds nothing.
long pss_kib(const std::vector<pid_t>& pids) {
  long total = 0;
  for (pid_t p : pids) {
    std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
    // The colon matters: it keeps out the "Pss_Anon:" style lines, which are parts of the same
    // total.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
  }
  return total;
}

struct Sample {
  // Stays at -1 when the ready text never appeared; main ends the run on that.
  double ready_ms = -1;
  long pss_kib = 0;
  int processes = 0;
};

Sample measure(const std::vector<std::string>& argv, const std::string& ready_text, const std::string& server,
               const std::filesystem::path& dir) {
  // Each sample starts from empty folders, so nothing saved by an earlier round can speed up a
  // later start.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "run");
  // Set in this process before the fork, because execv hands the current environment on. The next
  // call overwrites all six.
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("VORNIX_DATA_DIR", (dir / "vornix").c_str(), 1);
  setenv("VORNIX_SERVER", server.c_str(), 1);
  setenv("VORNIX_STARTUP_TRACE", "1", 1);
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Taken before the fork, so process creation and program loading count towards the ready time.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the pipe then closes, and the parent sees end of file instead of waiting out the
    // 30 seconds.
    _exit(127);
  }
  // As long as the parent held this write end open, read could never report end of file.
  close(fds[1]);
  Sample s;
  std::string err;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    pollfd p{fds[0], POLLIN, 0};
    // The 100 ms wait lets the loop check its 30-second limit even while the program prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // Output is gathered across reads because the ready text may arrive split between two of them.
    err.append(buf, static_cast<std::size_t>(n));
    if (err.find(ready_text) != std::string::npos) {
      s.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  // Both views load and settle before memory is read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto tree = process_tree(pid);
  s.pss_kib = pss_kib(tree);
  s.processes = static_cast<int>(tree.size());
  for (pid_t p : tree) kill(p, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Walked again to catch what outlived SIGTERM. The root is not reaped until waitpid below, so
  // its pid cannot have passed to another process by now.
  for (pid_t p : process_tree(pid)) kill(p, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare") return run_bare();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display (DISPLAY)\n");
    return 1;
  }
  // A zero, negative or non-numeric argument becomes one round, so the medians have at least one
  // value.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // From /b/bench/bench_startup this tries /b/vornix first, then /b/bench/vornix beside the
  // benchmark.
  std::string vornix = (std::filesystem::path(self).parent_path().parent_path() / "vornix").string();
  if (!std::filesystem::exists(vornix)) vornix = (std::filesystem::path(self).parent_path() / "vornix").string();
  vornix::test::TestHttpServer platform;
  platform.route("*", "/desktop/explorer",
                 vornix::test::respond(200, {{"Content-Type", "text/html; charset=utf-8"}},
                                       "<!doctype html><title>home</title><p>home"));
  // The process id in the name keeps runs going on at the same time from deleting each other's
  // folders.
  auto base = std::filesystem::temp_directory_path() / ("vornix-bench-" + std::to_string(getpid()));
  std::vector<double> bare_ms, app_ms, bare_pss, app_pss;
  for (int r = 0; r < rounds; ++r) {
    // The two programs take turns within each round, so a slow change in machine load reaches
    // both.
    Sample b = measure({self, "--bare"}, "bare: page ready", platform.origin(), base / "bare");
    Sample a = measure({vornix}, "vornix: page ready", platform.origin(), base / "vornix");
    std::printf("round %d: bare %.0f ms %ld KiB (%d processes) | vornix %.0f ms %ld KiB (%d processes)\n", r + 1,
                b.ready_ms, b.pss_kib, b.processes, a.ready_ms, a.pss_kib, a.processes);
    std::fflush(stdout);
    if (b.ready_ms < 0 || a.ready_ms < 0) {
      std::fprintf(stderr, "a program did not report its page ready\n");
      return 1;
    }
    bare_ms.push_back(b.ready_ms);
    app_ms.push_back(a.ready_ms);
    bare_pss.push_back(static_cast<double>(b.pss_kib));
    app_pss.push_back(static_cast<double>(a.pss_kib));
  }
  std::filesystem::remove_all(base);
  // Ratios are Vornix over bare: medians of 600 ms and 400 ms print 1.50, and above 1 means Vornix
  // costs more.
  double bm = median(bare_ms), am = median(app_ms), bp = median(bare_pss), ap = median(app_pss);
  std::printf("median start to page ready: bare %.0f ms, vornix %.0f ms, ratio %.2f\n", bm, am, am / bm);
  std::printf("median PSS of all processes: bare %.0f KiB, vornix %.0f KiB, ratio %.2f\n", bp, ap, ap / bp);
  return 0;
}

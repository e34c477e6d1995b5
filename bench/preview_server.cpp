// bench-deps: vornix_dev
// The static preview server against nginx on the same folder (a 5.5 KB script and a 2 KB page),
// both closing every connection after its reply: requests per second under wrk -t4 -c64, the
// servers taking turns, median of the rounds. Goal: at least 0.7 of nginx's rate on the script.
// The last line is "ratio {ours / nginx on the script}".
//
//   bench_preview_server [rounds (3)] [seconds per run (5)]
// Needs nginx (Debian's nginx-light) and wrk.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dev/preview_server.hpp"
#include "net/port_probe.hpp"
#include "platform/ports.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using vornix::dev::start_preview_server;

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// wrk's "Requests/sec:" figure, 0 when it did not run.
double requests_per_second(const std::string& url, int seconds) {
  const std::string out = run_capture("wrk -t4 -c64 -d" + std::to_string(seconds) + "s '" + url + "' 2>&1");
  const auto at = out.find("Requests/sec:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "wrk: %s\n", out.c_str());
    return 0;
  }
  return std::atof(out.c_str() + at + 13);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Nginx {
  pid_t pid = -1;
  ~Nginx() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  char tmpl[] = "/tmp/vornix-bench-preview-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path tmp = tmpl;
  const fs::path site = tmp / "site";
  fs::create_directories(site);
  {
    std::string js;
    while (js.size() < 5632) js += "export const line" + std::to_string(js.size()) + " = () => document.title;\n";
    js.resize(5632);
    std::ofstream(site / "app.js", std::ios::binary) << js;
    std::string html = "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body>";
    while (html.size() < 2048 - 40) html += "<p>preview benchmark page</p>";
    html.resize(2048 - 15, ' ');
    html += "</body></html>\n";
    std::ofstream(site / "index.html", std::ios::binary) << html;
  }

  auto ours = start_preview_server(site);
  if (!ours) {
    std::fprintf(stderr, "preview server: %s\n", ours.error().c_str());
    return 1;
  }

  // nginx on a port that was free a moment ago.
  std::uint16_t nginx_port = 0;
  {
    auto probe = vornix::platform::pick_free_port();
    if (!probe) return 1;
    nginx_port = *vornix::platform::local_port(probe->get());
  }
  std::ofstream(tmp / "nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (tmp / "nginx.pid").string() << ";\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  keepalive_timeout 0;\n"
      << "  types { text/html html; text/javascript js; }\n"
      << "  server { listen 127.0.0.1:" << nginx_port << "; root " << site.string() << "; }\n}\n";
  Nginx nginx;
  const std::string conf = (tmp / "nginx.conf").string(), prefix = tmp.string() + "/", err = (tmp / "error.log").string();
  const char* nginx_argv[] = {"nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr};
  if (::posix_spawnp(&nginx.pid, "nginx", nullptr, nullptr, const_cast<char**>(nginx_argv), environ) != 0) {
    std::fprintf(stderr, "nginx cannot start\n");
    return 1;
  }
  const std::string nginx_base = "http://127.0.0.1:" + std::to_string(nginx_port) + "/";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!vornix::net::port_open(nginx_base)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "nginx did not listen\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string our_base = "http://127.0.0.1:" + std::to_string(ours->port) + "/";

  std::vector<double> our_js, nginx_js, our_html, nginx_html;
  for (int r = 0; r < rounds; ++r) {
    our_js.push_back(requests_per_second(our_base + "app.js", seconds));
    nginx_js.push_back(requests_per_second(nginx_base + "app.js", seconds));
    our_html.push_back(requests_per_second(our_base + "index.html", seconds));
    nginx_html.push_back(requests_per_second(nginx_base + "index.html", seconds));
    std::printf("round %d: js %.0f vs %.0f, html %.0f vs %.0f req/s\n", r + 1, our_js.back(), nginx_js.back(),
                our_html.back(), nginx_html.back());
    std::fflush(stdout);
  }
  const double js = median(our_js), njs = median(nginx_js), html = median(our_html), nhtml = median(nginx_html);
  std::printf("js (5.5 KB): preview server %.0f req/s, nginx %.0f req/s\n", js, njs);
  std::printf("html (2 KB, script added): preview server %.0f req/s, nginx %.0f req/s, ratio %.2f\n", html, nhtml,
              nhtml > 0 ? html / nhtml : 0);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  std::printf("ratio %.2f\n", njs > 0 ? js / njs : 0);
  return 0;
}

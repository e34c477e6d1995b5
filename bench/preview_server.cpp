// bench-deps: vornix_dev
// The static preview server against nginx on the same folder (a 5.5 KB script, a 2 KB page, a
// 1 MiB file and a 200 KB page, which nginx gets with the live-reload script already in it), both
// closing every connection after its reply: requests per second under wrk -t4 -c64, the
// servers taking turns, median of the rounds, with each server's CPU time per request beside it
// (steadier than the rate on a busy machine) and the slowest 1 % of requests (wrk's p99). Goal:
// at least 0.9 of nginx's rate on each file and at most 1.3 times its CPU per request on the large
// ones, and a p99 near nginx's. The 1 MiB file and the 200 KB page are also measured beside 70
// clients that asked for the same and never read (opened before each run, closed after it); on
// loopback the kernel takes such a reply whole off the server's hands, so the 1 MiB file is
// measured a third time beside 70 that never read a 1 GiB file, whose replies the server holds
// for the whole run (runs over about 7 s see ours cut them off, nginx not). An accept loop must
// not pay for those per request. Then the 1 GiB file fetched whole: the process's peak resident
// memory, which must stay under 20 MB. The last line is "ratio {ours / nginx on the first case
// run}" (the script, unless the cases were picked).
//
// Like with like: nginx runs one worker, as ours is one loop, with sendfile and without
// tcp_nopush, so each sends the head of a large reply in a segment of its own and then the file
// (corking the head with the file changes the segments the client reads, and its CPU per request,
// by 10-18 % under wrk). Heads: ours 134 bytes, nginx's 246 for the 1 MiB file. wrk's own CPU per
// request is printed beside the servers': on loopback the client does most of the work of a
// large reply, so its cost, not the server's, sets the rate.
//
//   bench_preview_server [rounds (3)] [seconds per run (5)] [text in the labels of the only cases to run ...]
// Needs nginx (Debian's nginx-light) and wrk.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dev/preview_http.hpp"
#include "dev/preview_server.hpp"
#include "median.hpp"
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

struct Load {
  double rate = 0;    // requests per second, 0 when wrk did not run
  double p99_ms = 0;  // the slowest 1 % of requests took at least this long
  double client_cpu = 0;  // wrk's CPU seconds
};

// wrk's latency figure after `label` ("99%"), in milliseconds.
double latency_ms(const std::string& out, const std::string& label) {
  const auto at = out.find(label, out.find("Latency Distribution"));
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const double value = std::strtod(out.c_str() + at + label.size(), &end);
  const std::string_view unit(end, std::strcspn(end, " \n"));
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  if (unit == "m") return value * 60'000;
  return value;
}

// wrk's "Requests/sec:" figure and its 99th percentile of latency.
double children_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Load apply_load(const std::string& url, int seconds) {
  const double before = children_cpu();
  const std::string out = run_capture("wrk -t4 -c64 --latency -d" + std::to_string(seconds) + "s '" + url + "' 2>&1");
  const auto at = out.find("Requests/sec:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "wrk: %s\n", out.c_str());
    return {};
  }
  return {std::atof(out.c_str() + at + 13), latency_ms(out, "99%"), children_cpu() - before};
}

// CPU seconds so far: this process (the preview server's threads; wrk runs apart), or nginx's.
double own_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double process_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Run {
  double rate = 0;
  double cpu_us = 0;  // per request
  double p99_ms = 0;
  double client_us = 0;  // wrk's CPU per request
};

template <class Cpu>
Run measure(const std::string& url, int seconds, Cpu cpu) {
  const double before = cpu();
  const Load load = apply_load(url, seconds);
  Run r{load.rate, 0, load.p99_ms, 0};
  const double used = cpu() - before;
  if (r.rate > 0) {
    r.cpu_us = used * 1e6 / (r.rate * seconds);
    r.client_us = load.client_cpu * 1e6 / (r.rate * seconds);
  }
  return r;
}

// "VmHWM" or "VmRSS" of this process, in MB.
double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024;
  return 0;
}

// Fetches `target` whole through a 64 KiB buffer; the bytes received.
std::uint64_t fetch_all(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint64_t total = 0;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::vector<char> buf(64 * 1024);
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return total;
}

// Clients that ask for `target` and never read: each holds its reply under way at the server for
// as long as they stay (a small receive window, so the kernel cannot take the whole reply off
// the server's hands).
class NeverReading {
 public:
  NeverReading(std::uint16_t port, const std::string& target, int count) {
    const std::string request = "GET /" + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      const int window = 16 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      fds_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        std::fprintf(stderr, "a never-reading client could not send its request\n");
    }
    // Every reply under way before the load starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 100) == 0 && std::chrono::steady_clock::now() < deadline) {}
    }
  }
  ~NeverReading() {
    for (const int fd : fds_) ::close(fd);  // with unread bytes: a reset, the server's side goes at once
  }
  NeverReading(const NeverReading&) = delete;
  NeverReading& operator=(const NeverReading&) = delete;

 private:
  std::vector<int> fds_;
};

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
  const std::vector<std::string_view> only(argv + std::min(argc, 3), argv + argc);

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
    std::string large;
    while (large.size() < (1 << 20)) large += js;
    large.resize(1 << 20);
    std::ofstream(site / "large.js", std::ios::binary) << large;
    // A page past the size answered at once: ours sends it in pieces around the script; nginx gets
    // the same bytes with the script already in place.
    std::string page = "<!doctype html><html><head><meta charset=utf-8><title>long</title></head><body>";
    while (page.size() < 200 * 1024) page += "<p>a long preview page, paragraph " + std::to_string(page.size()) + "</p>\n";
    page += "</body></html>\n";
    std::ofstream(site / "long.html", std::ios::binary) << page;
    std::ofstream(site / "long-injected.html", std::ios::binary) << vornix::dev::inject_live_reload(page);
  }
  // 1 GiB, sparse but for its last byte.
  constexpr std::uint64_t kBig = std::uint64_t{1} << 30;
  {
    const int big = ::open((site / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (big < 0 || ::pwrite(big, "z", 1, static_cast<off_t>(kBig - 1)) != 1) return 1;
    ::close(big);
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
  const std::string conf = (tmp / "nginx.conf").string(), prefix = tmp.string() + "/",
                    err = (tmp / "error.log").string();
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

  const pid_t nginx_pid = nginx.pid;
  const auto nginx_cpu = [nginx_pid] { return process_cpu(nginx_pid); };
  struct Target {
    const char* label;
    std::string ours, nginx;  // the file each server is asked for
    int never_reading = 0;     // clients beside the load that never read
    std::string never_read;    // what they ask for, when not the same
    std::vector<Run> our_runs, nginx_runs;
  };
  std::vector<Target> targets = {{"js (5.5 KB)", "app.js", "app.js"},
                                 {"html (2 KB, script added)", "index.html", "index.html"},
                                 {"1 MiB file", "large.js", "large.js"},
                                 {"html (200 KB, script added)", "long.html", "long-injected.html"},
                                 {"1 MiB file beside 70 never reading", "large.js", "large.js", 70},
                                 {"html (200 KB) beside 70 never reading", "long.html", "long-injected.html", 70},
                                 {"1 MiB file beside 70 never reading 1 GiB", "large.js", "large.js", 70, "big.bin"}};
  std::erase_if(targets, [&](const Target& t) {
    return !only.empty() && std::none_of(only.begin(), only.end(), [&](std::string_view text) {
      return std::string_view(t.label).find(text) != std::string_view::npos;
    });
  });
  if (targets.empty()) {
    std::fprintf(stderr, "no case's label has any of those texts\n");
    return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d:", r + 1);
    for (auto& t : targets) {
      const auto run_ours = [&] {
        NeverReading beside(ours->port, t.never_read.empty() ? t.ours : t.never_read, t.never_reading);
        t.our_runs.push_back(measure(our_base + t.ours, seconds, own_cpu));
      };
      const auto run_nginx = [&] {
        NeverReading beside(nginx_port, t.never_read.empty() ? t.nginx : t.never_read, t.never_reading);
        t.nginx_runs.push_back(measure(nginx_base + t.nginx, seconds, nginx_cpu));
      };
      // Each goes first in every other round: what the run before leaves (sockets in TIME-WAIT, a
      // swing of the machine's load) falls on both alike.
      if (r % 2) {
        run_nginx();
        run_ours();
      } else {
        run_ours();
        run_nginx();
      }
      const Run &a = t.our_runs.back(), &b = t.nginx_runs.back();
      std::printf(" %s%s %.0f vs %.0f req/s, %.1f vs %.1f us CPU, wrk %.0f vs %.0f us, p99 %.2f vs %.2f ms;",
                  t.ours.c_str(), t.never_reading ? " (beside never reading)" : "", a.rate, b.rate, a.cpu_us, b.cpu_us,
                  a.client_us, b.client_us, a.p99_ms, b.p99_ms);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  const auto pick = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return v;
  };
  // The slowest requests, worst round of each: a ready request held back by the server shows here
  // long before it moves the rate.
  const auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  // Each round's ratio of the two servers' turns, a moment apart: steadier than the ratio of the
  // medians when the machine's load swings between rounds.
  const auto round_ratios = [](const Target& t, double Run::*field) {
    std::vector<double> v;
    for (std::size_t i = 0; i < t.our_runs.size(); ++i)
      if (t.nginx_runs[i].*field > 0) v.push_back(t.our_runs[i].*field / t.nginx_runs[i].*field);
    return median(v);
  };
  double js_ratio = 0;
  for (const auto& t : targets) {
    const double rate = median(pick(t.our_runs, &Run::rate)), nrate = median(pick(t.nginx_runs, &Run::rate));
    const double cpu = median(pick(t.our_runs, &Run::cpu_us)), ncpu = median(pick(t.nginx_runs, &Run::cpu_us));
    std::printf(
        "%s: preview server %.0f req/s, nginx %.0f req/s, rate ratio %.2f; CPU per request %.1f vs %.1f us, ratio "
        "%.2f; median of the rounds' ratios %.2f / %.2f; wrk's CPU per request %.0f vs %.0f us (rounds' ratio %.2f); "
        "p99 worst round %.2f vs %.2f ms\n",
        t.label, rate, nrate, nrate > 0 ? rate / nrate : 0, cpu, ncpu, ncpu > 0 ? cpu / ncpu : 0,
        round_ratios(t, &Run::rate), round_ratios(t, &Run::cpu_us), median(pick(t.our_runs, &Run::client_us)),
        median(pick(t.nginx_runs, &Run::client_us)), round_ratios(t, &Run::client_us),
        worst(pick(t.our_runs, &Run::p99_ms)), worst(pick(t.nginx_runs, &Run::p99_ms)));
    if (&t == &targets.front()) js_ratio = nrate > 0 ? rate / nrate : 0;
  }

  // A 1 GiB file (sparse but for its last byte) goes out in pieces: the peak stays small.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from now
  const double before_mb = status_mb("VmRSS:");
  const std::uint64_t got = fetch_all(ours->port, "/big.bin");
  std::printf("1 GiB file: %s, resident %.1f MB before, peak %.1f MB (goal: under 20)\n",
              got > kBig ? "whole" : "CUT SHORT", before_mb, status_mb("VmHWM:"));
  std::error_code ec;
  fs::remove_all(tmp, ec);
  std::printf("ratio %.2f\n", js_ratio);
  return 0;
}

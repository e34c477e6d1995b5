// vornix_standin: the local platform (local_platform.hpp) as a program, so that the desktop
// program can be tried and developed on a machine that cannot reach the real platform. scripts/run
// starts it when VORNIX_SERVER is not set. It prints its origin as the first line of standard
// output and serves until it is signalled or its parent ends. Its data folder (--data, else
// VORNIX_STANDIN_DATA, else "vornix-local-platform" in the user's data folder) is printed on
// standard error. Chat completions come from a scripted model or, when VORNIX_STANDIN_UPSTREAM
// names an OpenAI-compatible endpoint (its API root, such as "http://localhost:11434/v1"), from
// that endpoint (VORNIX_STANDIN_UPSTREAM_KEY: bearer key; VORNIX_STANDIN_UPSTREAM_MODEL: the
// model, else the first one the endpoint lists).
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "local-platform/local_platform.hpp"
#include "net/http_client.hpp"

namespace vornix::test {
namespace {

constexpr const char* kUsage =
    "usage: vornix_standin [--data DIR] [--follow-open-link]\n"
    "Serves the local platform on 127.0.0.1 and prints its origin.\n"
    "  --data DIR          keep the platform's state in DIR (else $VORNIX_STANDIN_DATA, else\n"
    "                      vornix-local-platform in the user's data folder)\n"
    "  --follow-open-link  the explorer page follows its open link once loaded (window tests)\n";

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The user's data folder, as XDG names it.
std::filesystem::path default_data() {
  if (std::string xdg = env_text("XDG_DATA_HOME"); !xdg.empty()) return std::filesystem::path(xdg) / "vornix-local-platform";
  if (std::string home = env_text("HOME"); !home.empty())
    return std::filesystem::path(home) / ".local" / "share" / "vornix-local-platform";
  return std::filesystem::temp_directory_path() / "vornix-local-platform";
}

int run(int argc, char** argv) {
  LocalPlatform::Options options;
  if (std::string data = env_text("VORNIX_STANDIN_DATA"); !data.empty()) options.data = data;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--follow-open-link") {
      options.follow_open_link = true;
    } else if (a == "--data" && i + 1 < argc) {
      options.data = argv[++i];
    } else {
      std::fputs(kUsage, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  // Started in the background by a script: end with it, even when it is killed outright.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  // The server threads inherit this mask; only the wait below takes the signals.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  net::init_http();

  if (options.data.empty()) options.data = default_data();
  options.data = std::filesystem::absolute(options.data);
  if (std::string base = env_text("VORNIX_STANDIN_UPSTREAM"); !base.empty())
    options.upstream = Upstream{base, env_text("VORNIX_STANDIN_UPSTREAM_KEY"), env_text("VORNIX_STANDIN_UPSTREAM_MODEL")};
  auto platform = std::make_unique<LocalPlatform>(options);
  std::printf("%s\n", platform->origin().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "vornix_standin: data folder %s\n", platform->data().c_str());
  if (auto taken = platform->port_taken())
    std::fprintf(stderr,
                 "vornix_standin: port %u, kept from the last run, is in use by another program; now on %s "
                 "(deployed apps' addresses change with it)\n",
                 unsigned{*taken}, platform->origin().c_str());
  if (options.upstream) std::fprintf(stderr, "vornix_standin: chat completions go to %s\n", options.upstream->base.c_str());

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  platform.reset();
  return 0;
}

}  // namespace
}  // namespace vornix::test

int main(int argc, char** argv) {
  // Large bodies (uploads, git pushes) get memory of their own that goes back to the system once
  // answered: with the allocator's moving threshold, each connection thread's arena kept them.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    return vornix::test::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornix_standin: %s\n", e.what());
    return 1;
  }
}

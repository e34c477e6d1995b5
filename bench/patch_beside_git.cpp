// bench-deps: vornix_agent
// apply_patch adding and changing small files, and the Undo of the change, each as the first call
// of a fresh process, beside `git apply` (and `git apply -R`) doing the same to the same files in
// a folder made the same way. Rounds take turns (ours, then git's, then the next case); each
// figure is the median of the rounds: the CPU of our first call (user + system, measured inside
// the process around the call), of a second call in the same process on a second folder (warm), and
// of git's whole process (our process's own start, which loads the program's libraries, is left
// out: the program starts once). Wall times and our calls' page faults are printed beside them. The
// ratios first / git end the output, with the folder's file system and the load. Folders are
// written and synced outside the timings.
//
//   bench_patch_beside_git [rounds (5)] [files (5000)] [folder (TMPDIR, else /tmp)]
//   bench_patch_beside_git --call add|change|undo PATCH DIR [DIR2]    one process's calls
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/tools/apply_patch.hpp"
#include "base/files.hpp"
#include "median.hpp"
#include "page_patches.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_pages;

const fs::path kSnapshot = ".vornix/undo/1700000000000";

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }
double self_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return ms(u.ru_utime) + ms(u.ru_stime);
}
long self_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// One call of ours on `dir`; false when it failed.
bool call(const std::string& kind, const std::string& patch, const fs::path& dir) {
  if (kind == "undo") {
    vornix::agent::AgentState agent;
    auto undone = vornix::agent::agent_undo(agent, "bench", dir);
    if (!undone) std::fprintf(stderr, "undo: %s\n", undone.error().c_str());
    return undone.has_value() && *undone > 0;
  }
  auto applied = vornix::agent::tools::apply_patch(dir, dir / kSnapshot, patch);
  if (!applied) std::fprintf(stderr, "apply_patch: %s\n", applied.error().c_str());
  return applied.has_value();
}

// The child: the CPU of each call, in milliseconds, then the page faults of each, on one line.
int run_calls(int argc, char** argv) {
  const std::string kind = argv[2];
  auto patch = vornix::read_file(argv[3]);
  if (!patch) return 2;
  std::vector<long> faults;
  for (int i = 4; i < argc; ++i) {
    const double before = self_cpu_ms();
    const long faults_before = self_faults();
    if (!call(kind, *patch, argv[i])) return 1;
    faults.push_back(self_faults() - faults_before);
    std::printf("%s%.2f", i > 4 ? " " : "", self_cpu_ms() - before);
  }
  for (long n : faults) std::printf(" %ld", n);
  std::printf("\n");
  return 0;
}

struct Child {
  bool ok = false;
  double cpu_ms = 0;  // the whole process
  double wall_ms = 0;
  std::string out;
};

// Runs `argv` in `cwd` and waits for it; its CPU from wait4.
Child run(const std::vector<std::string>& argv, const fs::path& cwd) {
  const auto started = std::chrono::steady_clock::now();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Child child;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) child.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return {};
  child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  child.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  child.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return child;
}

// Writes the folder's data and metadata out, so that one round's write-back does not land in the
// next one's figures.
void settle(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) ::syncfs(fd), ::close(fd);
}

std::string file_system(const fs::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return "unknown";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794c7630: return "overlayfs";
    default: return "other";
  }
}

std::string load() {
  auto text = vornix::read_file("/proc/loadavg");
  if (!text) return "?";
  return text->substr(0, text->find(' ', text->find(' ', text->find(' ') + 1) + 1));
}

struct Figures {
  std::vector<double> first, warm, git;
  std::vector<double> first_faults, warm_faults;
  std::vector<double> wall, git_wall;  // both calls of ours with the process's start; git's process
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--call") == 0) return run_calls(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::int64_t files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp");
  std::string tmpl = (base / "vornix-bench-patch-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  struct Case {
    std::string name, kind, patch, diff;
    bool reverse;
  };
  const std::vector<Case> cases = {
      {"adding", "add", patch_adding(files), diff_adding(files), false},
      {"changing", "change", patch_changing(files), diff_changing(files), false},
      {"undo", "undo", patch_changing(files), diff_changing(files), true},
  };
  for (const auto& c : cases) {
    write_text(root / (c.kind + ".patch"), c.patch);
    write_text(root / (c.kind + ".diff"), c.diff);
  }
  std::printf("%lld files in %s (%s); load at start %s\n", static_cast<long long>(files), root.c_str(),
              file_system(root).c_str(), load().c_str());

  std::map<std::string, Figures> figures;
  int folder = 0;
  bool failed = false;
  // The folder a case starts from: for Undo, the change made by apply_patch (so the snapshot is
  // ours) or, for git, the changed pages.
  auto ready = [&](const Case& c, bool git) {
    const fs::path dir = root / std::to_string(folder++);
    write_pages(dir, c.kind == "add" ? 0 : files);
    if (c.kind == "undo") {
      if (git) write_pages(dir, files, true);
      else if (!vornix::agent::tools::apply_patch(dir, dir / kSnapshot, c.patch)) failed = true;
    }
    return dir;
  };
  for (int r = 0; r < rounds && !failed; ++r) {
    for (const auto& c : cases) {
      const fs::path a = ready(c, false), b = ready(c, false), g = ready(c, true);
      settle(root);
      const Child ours = run({self, "--call", c.kind, (root / (c.kind + ".patch")).string(), a.string(), b.string()}, root);
      std::vector<std::string> git_args = {"git", "apply"};
      if (c.reverse) git_args.push_back("-R");
      git_args.push_back((root / (c.kind + ".diff")).string());
      const Child theirs = run(git_args, g);
      double first = 0, warm = 0;
      long first_faults = 0, warm_faults = 0;
      if (!ours.ok || !theirs.ok ||
          std::sscanf(ours.out.c_str(), "%lf %lf %ld %ld", &first, &warm, &first_faults, &warm_faults) != 4) {
        std::fprintf(stderr, "%s: a run failed (ours %s, git %s)\n", c.name.c_str(), ours.ok ? "ok" : "failed",
                     theirs.ok ? "ok" : "failed");
        failed = true;
        break;
      }
      auto& f = figures[c.name];
      f.first.push_back(first), f.warm.push_back(warm), f.git.push_back(theirs.cpu_ms);
      f.wall.push_back(ours.wall_ms), f.git_wall.push_back(theirs.wall_ms);
      f.first_faults.push_back(static_cast<double>(first_faults));
      f.warm_faults.push_back(static_cast<double>(warm_faults));
      std::printf(
          "round %d %-8s CPU ms: first call %.0f, warm %.0f; git %.0f (wall: ours, both calls, %.0f; git %.0f; "
          "page faults: first %ld, warm %ld)\n",
          r + 1, c.name.c_str(), first, warm, theirs.cpu_ms, ours.wall_ms, theirs.wall_ms, first_faults, warm_faults);
      std::fflush(stdout);
      for (const auto& dir : {a, b, g}) fs::remove_all(dir);
    }
  }
  std::printf("medians (CPU ms) and ratios to git, %s, load at end %s:\n", file_system(root).c_str(), load().c_str());
  for (const auto& c : cases) {
    const auto& f = figures[c.name];
    const double git = median(f.git);
    auto ratio = [git](double v) { return git > 0 ? v / git : 0; };
    std::printf(
        "%-8s first call %.0f (%.2fx), warm %.0f (%.2fx); git %.0f; wall ms: ours (both calls) %.0f, git %.0f; "
        "page faults: first %.0f, warm %.0f\n",
        c.name.c_str(), median(f.first), ratio(median(f.first)), median(f.warm), ratio(median(f.warm)), git,
        median(f.wall), median(f.git_wall), median(f.first_faults), median(f.warm_faults));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed ? 1 : 0;
}

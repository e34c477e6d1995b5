#include "platform/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/build_tree.hpp"
#include "support/proc_io.hpp"
#include "support/process_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace vornix;
using namespace vornix::platform;
using namespace std::chrono_literals;
using test::alive;
using test::gone_within;
using test::proc_text;
using test::thread_count;

namespace {

// Reads one line from a child's stdout pipe.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// For a stand-in program: reports one line to the test, then waits to be killed.
[[noreturn]] void report_and_wait(int fd, std::string line) {
  line += "\n";
  (void)::write(fd, line.data(), line.size());
  ::pause();
  ::_exit(0);
}

// A forked child that stands in for the program: `body` runs there and the line it answers comes
// back to the test; the child then waits to be killed. pid -1 when the pipe or the fork failed.
struct StandIn {
  pid_t pid = -1;
  std::string line;
};
StandIn fork_program(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(report[0]);
    report_and_wait(report[1], body());
  }
  ::close(report[1]);
  std::string line = read_line(report[0]);
  ::close(report[0]);
  return {pid, std::move(line)};
}

// The process id a shell wrote to `file` (whole, through a rename); 0 when none came within a minute.
pid_t pid_in_file(const std::filesystem::path& file) {
  for (int i = 0; i < 12000; ++i) {
    pid_t pid = 0;
    if (std::ifstream in(file); in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

RunOutput run(std::vector<std::string> argv, std::optional<EnvPairs> env = std::nullopt, std::string cwd = "") {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.env = std::move(env);
  o.cwd = std::move(cwd);
  auto r = run_capture(o, 20s);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : RunOutput{};
}

}  // namespace

TEST(Spawn, GivesEnvironmentFolderStreamsAndExitCode) {
  test::TempDir dir;
  auto r = run({"sh", "-c", "echo \"$FOO\"; pwd; echo oops >&2; exit 3"},
               EnvPairs{{"PATH", "/usr/bin:/bin"}, {"FOO", "bar baz"}}, dir.path().string());
  EXPECT_EQ(r.out, "bar baz\n" + dir.path().string() + "\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
}

TEST(Spawn, LooksProgramsUpOnTheChildsPath) {
  test::TempDir dir;
  auto tool = dir.write("bin/vornix-tool", "#!/bin/sh\necho tool ran\n");
  ::chmod(tool.c_str(), 0755);
  auto r = run({"vornix-tool"}, EnvPairs{{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.out, "tool ran\n");

  SpawnOptions o;
  o.argv = {"vornix-tool"};
  o.env = EnvPairs{{"PATH", "/usr/bin:/bin"}};
  auto missing = spawn(o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start vornix-tool: program not found");
}

TEST(Spawn, FailuresToStartAreErrors) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "true"};
  o.cwd = "/nonexistent/vornix";
  auto r = spawn(o);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/nonexistent/vornix"), std::string::npos) << r.error();

  o.cwd.clear();
  o.argv = {"/nonexistent/program"};
  EXPECT_FALSE(spawn(o));
  o.argv = {};
  EXPECT_FALSE(spawn(o));
}

TEST(Spawn, ChildHasOwnSessionNullStdinAndNoInheritedDescriptors) {
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // without close-on-exec, as a careless library might open it
  // Prints: its pid, its session id, what stdin gave, and the descriptors it holds.
  auto r = run({"sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat); cat; ls /proc/$$/fd | tr '\\n' ' '"});
  ::close(leak[0]);
  ::close(leak[1]);
  std::istringstream in(r.out);
  std::string pid, sid, fds;
  in >> pid >> sid;
  EXPECT_EQ(pid, sid);
  std::getline(in >> std::ws, fds);
  EXPECT_EQ(fds, "0 1 2 ");
}

TEST(Spawn, ExitBySignalAndPipedStdin) {
  EXPECT_EQ(run({"sh", "-c", "kill -9 $$"}).exit_code, 128 + 9);

  SpawnOptions o;
  o.argv = {"cat"};
  o.pipe_stdin = o.pipe_stdout = true;
  auto child = spawn(o);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(::write(child->stdin_fd(), "abc", 3), 3);
  child->close_stdin();
  EXPECT_EQ(read_line(child->stdout_fd()), "abc");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->try_wait(), 0);
}

TEST(Spawn, ChildrenGetDefaultSigpipeWhenTheProgramIgnoresIt) {
  ignore_sigpipe();
  // With SIGPIPE ignored, `yes` would report a broken pipe on stderr instead of ending quietly.
  auto r = run({"sh", "-c", "yes | head -n 1"});
  EXPECT_EQ(r.out, "y\n");
  EXPECT_EQ(r.err, "");
  signal(SIGPIPE, SIG_DFL);
}

TEST(RunCapture, CutsOutputAndKillsOnTimeout) {
  SpawnOptions o;
  o.argv = {"head", "-c", "100000", "/dev/zero"};
  auto big = run_capture(o, 20s, 1000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->out.size(), 1000u);
  EXPECT_EQ(big->exit_code, 0);

  o.argv = {"sh", "-c", "echo started; sleep 60"};
  auto start = std::chrono::steady_clock::now();
  auto slow = run_capture(o, 300ms);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->out, "started\n");
  EXPECT_EQ(slow->exit_code, 128 + 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // A child that closes its output early is still held to the limit.
  o.argv = {"sh", "-c", "exec >&- 2>&-; sleep 60"};
  auto closed = run_capture(o, 300ms);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->timed_out);
}

TEST(RunCapture, BackgroundGrandchildHoldingThePipeDoesNotHoldTheCaller) {
  auto start = std::chrono::steady_clock::now();
  auto r = run({"sh", "-c", "sleep 60 & echo $!"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  pid_t bg = std::stoi(r.out);
  ::kill(bg, SIGKILL);
}

TEST(KillProcessTree, EndsChildGroupAndDescendantsThatLeftTheGroup) {
  SpawnOptions o;
  // A grandchild in a session of its own, and one in the child's group. They ignore SIGHUP, so
  // only a kill reaches them (not the hang-up that an orphaned stopped group gets).
  // Each reports itself once it is in place.
  o.argv = {"sh", "-c",
            "trap '' HUP; setsid sh -c 'echo s $$; exec sleep 300' & sleep 300 & echo g $!; wait"};
  o.pipe_stdout = true;
  auto child = spawn(o);
  ASSERT_TRUE(child) << child.error();
  pid_t other_session = 0, same_group = 0;
  for (int i = 0; i < 2; ++i) {
    std::istringstream line(read_line(child->stdout_fd()));
    char kind = 0;
    pid_t pid = 0;
    line >> kind >> pid;
    (kind == 's' ? other_session : same_group) = pid;
  }
  ASSERT_GT(other_session, 0);
  ASSERT_GT(same_group, 0);
  ASSERT_TRUE(alive(other_session));

  kill_process_tree(static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(child->wait(), 128 + 9);
  EXPECT_FALSE(alive(other_session));
  EXPECT_FALSE(alive(same_group));
  ::kill(other_session, SIGKILL);  // on failure, leave nothing holding the test's output open
  ::kill(same_group, SIGKILL);
}

TEST(KillProcessTree, EndedOrInvalidIdsReturnNormally) {
  SpawnOptions o;
  o.argv = {"true"};
  auto child = spawn(o);
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  child->wait();
  kill_process_tree(static_cast<std::uint32_t>(pid));
  // 0 and our own ids must never hit this program's group.
  kill_process_tree(0);
  kill_process_tree(static_cast<std::uint32_t>(::getpid()));
  SUCCEED();
}

// The tests read /proc files of processes that end at any moment (a window test watches the
// program's tree while it runs). One that ended between the open and the read reads as nothing: a
// stream read through an iterator threw there and ended the whole test program.
TEST(ProcFiles, AProcessThatEndsBetweenTheOpenAndTheReadReadsAsNothing) {
  const StandIn child = fork_program([] { return std::string("up"); });
  ASSERT_EQ(child.line, "up");
  const std::string dir = "/proc/" + std::to_string(child.pid);
  EXPECT_NE(proc_text(dir + "/cmdline"), "");
  const int stat = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  const int cmdline = ::open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stat, 0);
  ASSERT_GE(cmdline, 0);
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  EXPECT_EQ(proc_text(stat), "");
  EXPECT_EQ(proc_text(cmdline), "");
  EXPECT_EQ(proc_text(dir + "/stat"), "");
}

TEST(KillOnExit, ChildrenDieWhenTheProgramIsKilled) {
  // The program starts a child group to be ended with it.
  const auto [program, line] = fork_program([] {
    SpawnOptions o;
    o.argv = {"sh", "-c", "sleep 300 & echo $!; wait"};
    o.pipe_stdout = true;
    o.kill_on_exit = true;
    auto child = spawn(o);
    if (!child) ::_exit(1);
    return read_line(child->stdout_fd()) + " " + std::to_string(child->pid());
  });
  ASSERT_GT(program, 0);
  std::istringstream in(line);
  pid_t grandchild = 0, shell = 0;
  in >> grandchild >> shell;
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(alive(grandchild));

  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(gone_within(grandchild, test::kHangGuard));
  EXPECT_TRUE(gone_within(shell, test::kHangGuard));
  ::kill(grandchild, SIGKILL);  // on failure, leave nothing holding the test's output open
  ::kill(shell, SIGKILL);
}

namespace {

constexpr int kNoNamespace = 77;

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Runs as pid 1 of a fresh pid namespace: a stand-in program runs a command that ends, then a
// stranger is given the command's pid (and so its group's number) and makes that group its own;
// the program is killed. 0 when the stranger outlived it and everything else ended.
int stranger_trial(bool reap_through_child) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return kNoNamespace;
  int report[2];
  if (::pipe(report) != 0) return 2;
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(report[0]);
    end_descendants_with_program();
    SpawnOptions o;
    o.argv = {"true"};
    o.kill_on_exit = true;
    auto child = spawn(o);
    if (!child) ::_exit(1);
    const pid_t pid = child->pid();
    if (reap_through_child) child->wait();
    else ::waitpid(pid, nullptr, 0);  // reaped behind the Child's back: still registered
    const std::string line = std::to_string(pid) + "\n";
    (void)::write(report[1], line.data(), line.size());
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  const pid_t reused = static_cast<pid_t>(std::atoi(read_line(report[0]).c_str()));
  if (reused <= 1) return 3;
  // Outside a namespace a pid comes back only after the whole range went round, never within
  // the clock tick (10 ms) that start times are counted in: so here too.
  std::this_thread::sleep_for(50ms);
  if (!write_text("/proc/sys/kernel/ns_last_pid", std::to_string(reused - 1))) return kNoNamespace;
  const pid_t stranger = ::fork();
  if (stranger == 0) {
    ::setsid();  // its own group and session, numbered as the ended command's were
    ::pause();
    ::_exit(0);
  }
  if (stranger != reused) return 4;
  while (::getpgid(stranger) != stranger) std::this_thread::sleep_for(1ms);
  ::kill(program, SIGKILL);
  // The program's watchdog is ours now (pid 1 adopts it): wait until only the stranger is left.
  const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
  bool stranger_ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    if (reaped == stranger) stranger_ended = true;
    if (reaped > 0) continue;
    if (reaped < 0) break;  // no children left
    std::size_t others = 0;
    for (const auto& p : scan_processes())
      if (p.pid != 1 && p.pid != stranger) ++others;
    if (others == 0) break;
    std::this_thread::sleep_for(5ms);
  }
  if (stranger_ended) return 5;
  ::kill(stranger, SIGKILL);
  return 0;
}

}  // namespace

// A process of the user's that got the pid of a command that has ended (so its group's number)
// must outlive the program's kill -9: whether the command's end was seen by its Child (which
// takes the group off the watchdog's list) or not (the watchdog checks the leader's start time).
TEST(KillOnExit, StrangerWithAnEndedCommandsPidOutlivesTheProgram) {
  for (bool through_child : {true, false}) {
    SCOPED_TRACE(through_child ? "reaped by its Child" : "reaped behind its back");
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
      (void)write_text("/proc/self/setgroups", "deny");
      if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        ::_exit(kNoNamespace);
      const pid_t init = ::fork();
      if (init < 0) ::_exit(kNoNamespace);
      if (init == 0) ::_exit(stranger_trial(through_child));
      int status = 0;
      ::waitpid(init, &status, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    int status = 0;
    ::waitpid(outer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no pid namespace with a settable next pid here";
    // 5: the stranger was killed; others: the trial could not be set up.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

namespace {

std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> out;
  for (pid_t p = 0; in >> p;) out.push_back(p);
  return out;
}

}  // namespace

// A daemon that moves to a new session (a new process each time) every 20 to 200 ms is not
// where the watchdog's last walk saw it when the program is killed; it still ends, every trial.
TEST(KillOnExit, DaemonChangingSessionAllTheTimeEndsWhenTheProgramIsKilled) {
  test::TempDir dir;
  dir.write("hop.sh",
            "echo $$ >> \"$1\"\n"
            "case $2 in 0) d=0.02;; 1) d=0.05;; 2) d=0.1;; 3) d=0.15;; *) d=0.2;; esac\n"
            "sleep $d\n"
            "exec setsid sh \"$0\" \"$1\" $(( ($2 + 1) % 5 ))\n");
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto pids = dir.path() / ("pids-" + std::to_string(trial));
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      end_descendants_with_program();
      SpawnOptions o;
      o.argv = {"sh", (dir.path() / "hop.sh").string(), pids.string(), std::to_string(trial % 5)};
      o.null_output = true;
      o.kill_on_exit = true;
      if (!spawn(o)) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    // Let it hop a few times (a different number of times each trial) before the kill.
    while (pids_in(pids).size() < static_cast<std::size_t>(3 + trial % 4) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(pids_in(pids).size(), 3u);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Gone: nothing it was is alive, twice, with more than a hop's time between.
    auto hopping = [&](pid_t p) {  // not a stranger that got one of its old pids
      const std::string cmdline = proc_text("/proc/" + std::to_string(p) + "/cmdline");
      return alive(p) && cmdline.find(pids.string()) != std::string::npos;
    };
    auto none_alive = [&] {
      for (pid_t p : pids_in(pids))
        if (hopping(p)) return false;
      return true;
    };
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      if (!none_alive()) continue;
      std::this_thread::sleep_for(500ms);
      gone = none_alive();
    }
    EXPECT_TRUE(gone);
    for (int round = 0; round < 50 && !none_alive(); ++round) {  // on failure, leave nothing hopping
      for (pid_t p : pids_in(pids))
        if (hopping(p)) ::kill(p, SIGKILL);
      std::this_thread::sleep_for(20ms);
    }
  }
}

// Once the program has settled (the watchdog walks its tree seldom then), a descendant with a
// clean environment (no owner mark) forks a daemon into a session of its own and ends, so that
// neither a group, nor the mark, nor a parent leads to the daemon: only the session the
// watchdog noted does. A kill of the program well after that ends it.
TEST(KillOnExit, CleanDaemonThatLeftAfterTheProgramSettledEndsWhenTheProgramIsKilled) {
  test::TempDir dir;
  const auto daemon_file = dir.path() / "daemon";
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    end_descendants_with_program();
    SpawnOptions o;
    o.argv = {"sh", "-c",
              "sleep 8; exec env -i /usr/bin/setsid -f /bin/sh -c 'echo $$ > " + daemon_file.string() +
                  ".tmp; /bin/mv " + daemon_file.string() + ".tmp " + daemon_file.string() + "; exec /bin/sleep 300'"};
    o.null_output = true;
    o.kill_on_exit = true;
    if (!spawn(o)) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  const pid_t daemon = pid_in_file(daemon_file);
  ASSERT_GT(daemon, 0);
  ASSERT_NE(::getsid(daemon), ::getsid(program));
  // Two of the watchdog's longest ticks: it has walked since the daemon left.
  std::this_thread::sleep_for(7s);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(gone_within(daemon, test::kHangGuard));
  ::kill(daemon, SIGKILL);
}

namespace {

pid_t parent_of(pid_t pid) {
  for (const auto& p : scan_processes())
    if (p.pid == pid) return p.ppid;
  return 0;
}

std::filesystem::path exe_of(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

}  // namespace

// What an opener starts for the student is theirs: an application that moved to a session of its
// own outlives the program's quit and its kill -9, and what ends leaves no zombie behind.
TEST(StartDetached, AnApplicationInItsOwnSessionOutlivesTheProgramAndLeavesNoZombie) {
  test::TempDir dir;
  const auto app_file = dir.path() / "app";
  const auto [program, line] = fork_program([&] {
    end_descendants_with_program();
    set_detached_keeper(test::build_tree() / "open-keeper");
    // The opener ends at once; the application it started leaves for a session of its own.
    auto code = start_detached(
        {"sh", "-c", "setsid sh -c 'echo $$ > " + app_file.string() + ".tmp; mv " + app_file.string() +
                         ".tmp " + app_file.string() + "; exec sleep 300' </dev/null >/dev/null 2>&1 & exit 0"},
        60s);
    if (!code || *code != 0) ::_exit(1);
    const pid_t app = pid_in_file(app_file);
    // No zombie below the program once the opener's shell has ended.
    bool zombies = true;
    for (int i = 0; i < 12000 && zombies; ++i) {
      zombies = false;
      const auto procs = scan_processes();
      std::vector<pid_t> below{::getpid()};
      for (std::size_t k = 0; k < below.size(); ++k)
        for (const auto& p : procs)
          if (p.ppid == below[k]) below.push_back(p.pid);
      for (std::size_t k = 1; k < below.size(); ++k)
        if (below[k] != app && !alive(below[k])) zombies = true;
      if (zombies) std::this_thread::sleep_for(5ms);
    }
    end_descendants();  // the program's last moment at quit
    std::string report = std::to_string(app) + (zombies ? " zombies" : " clean");
    for (const auto& p : scan_processes())
      if (p.ppid == ::getpid()) report += " " + std::to_string(p.pid);
    return report;
  });
  ASSERT_GT(program, 0);
  std::istringstream in(line);
  pid_t app = 0;
  std::string zombies;
  in >> app >> zombies;
  std::vector<pid_t> children;
  for (pid_t c = 0; in >> c;) children.push_back(c);
  ASSERT_GT(app, 0);
  EXPECT_EQ(zombies, "clean");
  EXPECT_TRUE(alive(app)) << "ended at quit";
  const pid_t keeper = parent_of(app);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // The watchdog (the program's other child) has done its work once it is gone.
  for (pid_t c : children) {
    if (c == keeper) continue;
    EXPECT_TRUE(gone_within(c, test::kHangGuard));
  }
  EXPECT_TRUE(alive(app)) << "ended with the program's kill -9";
  ::kill(app, SIGKILL);
}

// The keeper of an opened link is a small program of its own: while the application runs, no copy
// of the program stands above it and no thread of the program waits for it; after the program's
// end the keeper still holds it, and goes once the application has ended.
TEST(StartDetached, TheKeeperIsNoCopyOfTheProgramAndHoldsNoThread) {
  test::TempDir dir;
  const auto app_file = dir.path() / "app";
  const auto [program, line] = fork_program([&] {
    end_descendants_with_program();
    set_detached_keeper(test::build_tree() / "open-keeper");
    const std::size_t threads = thread_count();
    // An opener that stays running, as an application started by its opener does.
    auto code = start_detached({"sh", "-c",
                                "echo $$ > " + app_file.string() + ".tmp; mv " + app_file.string() + ".tmp " +
                                    app_file.string() + "; exec sleep 300"},
                               0ms);
    if (!code || *code != -1) ::_exit(1);
    const pid_t app = pid_in_file(app_file);
    // Between the application and the program: processes that are no copy of the program.
    int copies = 0;
    for (pid_t p = parent_of(app); p > 1 && p != ::getpid(); p = parent_of(p))
      if (exe_of(p) == exe_of(::getpid())) ++copies;
    const std::size_t threads_after = thread_count();
    // A keeper whose opener leaves nothing running ends with it and is reaped: no zombie stays.
    auto quick = start_detached({"sh", "-c", "exit 3"}, 60s);
    if (!quick || *quick != 3) ::_exit(1);
    bool zombies = true;
    for (int i = 0; i < 12000 && zombies; ++i) {
      zombies = false;
      for (const auto& p : scan_processes())
        if (p.ppid == ::getpid() && !alive(p.pid)) zombies = true;
      if (zombies) std::this_thread::sleep_for(5ms);
    }
    end_descendants();  // the program's last moment at quit
    return std::to_string(app) + " " + std::to_string(copies) + " " + std::to_string(threads) + " " +
           std::to_string(threads_after) + (zombies ? " zombies" : " clean");
  });
  ASSERT_GT(program, 0);
  std::istringstream in(line);
  pid_t app = 0;
  int copies = -1;
  std::size_t threads = 0, threads_after = 0;
  std::string zombies;
  in >> app >> copies >> threads >> threads_after >> zombies;
  ASSERT_GT(app, 0);
  EXPECT_EQ(zombies, "clean");
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(threads_after, threads);
  const pid_t keeper = parent_of(app);
  EXPECT_EQ(exe_of(keeper), test::build_tree() / "open-keeper");
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(alive(app)) << "ended with the program";
  EXPECT_EQ(parent_of(app), keeper);
  EXPECT_EQ(exe_of(keeper), test::build_tree() / "open-keeper");
  ::kill(app, SIGKILL);
  EXPECT_TRUE(gone_within(keeper, test::kHangGuard));
}

// A program that reaps no adopted orphans leaves the keeper to init: the opener's code comes back
// and nothing stays below the program.
TEST(StartDetached, WithoutTheReaperTheKeeperIsLeftToInit) {
  const auto [program, line] = fork_program([] {
    set_detached_keeper(test::build_tree() / "open-keeper");
    auto code = start_detached({"sh", "-c", "exit 3"}, 60s);
    std::string report = code ? std::to_string(*code) : code.error();
    for (const auto& p : scan_processes())
      if (p.ppid == ::getpid()) report += " " + std::to_string(p.pid);
    return report;
  });
  ASSERT_GT(program, 0);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_EQ(line, "3");
}

#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

using namespace vornix;
using namespace vornix::platform;
using namespace std::chrono_literals;

namespace {

// True while the process exists and is not a zombie.
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto rp = stat.rfind(')');
  return rp != std::string::npos && stat.size() > rp + 2 && stat[rp + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Reads one line from a child's stdout pipe.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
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

TEST(KillOnExit, ChildrenDieWhenTheProgramIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // Stands in for the program: starts a child group to be ended with it, then waits to be killed.
    ::close(report[0]);
    SpawnOptions o;
    o.argv = {"sh", "-c", "sleep 300 & echo $!; wait"};
    o.pipe_stdout = true;
    o.kill_on_exit = true;
    auto child = spawn(o);
    if (!child) ::_exit(1);
    std::string line = read_line(child->stdout_fd()) + " " + std::to_string(child->pid()) + "\n";
    (void)::write(report[1], line.data(), line.size());
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  std::istringstream in(read_line(report[0]));
  ::close(report[0]);
  pid_t grandchild = 0, shell = 0;
  in >> grandchild >> shell;
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(alive(grandchild));

  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(gone_within(grandchild, 5s));
  EXPECT_TRUE(gone_within(shell, 5s));
  ::kill(grandchild, SIGKILL);  // on failure, leave nothing holding the test's output open
  ::kill(shell, SIGKILL);
}

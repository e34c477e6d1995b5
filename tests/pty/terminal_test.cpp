// Terminals with the real busybox shell on a real pty.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "pty/pty_commands.hpp"
#include "pty/pty_reader.hpp"
#include "pty/shell_rc.hpp"
#include "support.hpp"

namespace vornix::pty {
namespace {

using testing::Event;
using testing::RecordingSink;
using testing::TempDir;

// Everything the terminal printed so far for one id, decoded from the events.
std::string output_of(const std::vector<Event>& events, std::uint32_t id) {
  // Joins the data of this id's output events in arrival order, so text that was split over
  // several events can still be matched as one string.
  std::string all;
  for (const auto& e : events) {
    // Skipped before parsing: the payload of an exit event is a bare id, not an object with
    // fields.
    if (e.name != "pty-output") continue;
    auto payload = nlohmann::json::parse(e.payload);
    if (payload.at("id") == id) all += payload.at("data").get<std::string>();
  }
  return all;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line runs.
void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Each test gets a new table and a new sink, so ids start at 1 and no events carry over. The
// members depend on their order: tmp comes first because the paths and the environment are built
// from it, and it is destroyed last.
struct TerminalTest : ::testing::Test {
  TempDir tmp;
  std::filesystem::path root = testing::make_busybox_root(tmp.path() / "runtimes");
  std::filesystem::path activity = tmp.path() / "workspace" / "act-1";
  std::shared_ptr<PtyState> state = std::make_shared<PtyState>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  ShellEnvironment environment{
      tmp.path() / "data", {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}}, tmp.path().string()};

  void SetUp() override { std::filesystem::create_directories(activity); }

  void TearDown() override {
    // The ids are copied out first and the kills run after read returns, because pty_kill goes to
    // the same table.
    std::vector<std::uint32_t> open;
    state->sessions.read([&](const auto& sessions) {
      for (const auto& [id, s] : sessions) open.push_back(id);
    });
    for (auto id : open) {
      (void)pty_kill(*state, id);
      // The end is awaited so that the shell is gone before the temporary folder under it is
      // removed. The wait is bounded, so a stuck shell cannot hang the run.
      sink->wait_for_exit(id);
    }
  }

  std::uint32_t open_shell(std::uint16_t cols = 80, std::uint16_t rows = 24) {
    // Uses the fixture's environment as it stands now, so a test that changes it must do so before
    // this call. A failed open is recorded and gives 0, which is not an id the table hands out
    // first.
    auto id = pty_open_shell(state, sink, root, activity, environment, cols, rows);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  bool wait_output(std::uint32_t id, const std::string& needle) {
    // Looks through the whole output again after each event, from the start of the terminal. Text
    // printed before the call counts too, and so does the terminal's echo of typed input, so a
    // needle must be something the typed line does not contain.
    return sink->wait_until(
        [&](const auto& events) { return output_of(events, id).find(needle) != std::string::npos; });
  }
};

TEST_F(TerminalTest, PromptThenTypedCommandComesBack) {
  auto id = open_shell();
  ASSERT_EQ(id, 1u);
  // The prompt shows only the last part of the folder, act-1, after the coloured name.
  ASSERT_TRUE(wait_output(id, "\x1b[36mvornix\x1b[0m act-1 $ ")) << output_of(sink->events(), id);
  ASSERT_TRUE(pty_write(*state, id, "echo $((6*7))\r"));
  // The echoed input has 6*7 but no 42, and the line breaks on both sides show that 42 stands on a
  // line of its own.
  EXPECT_TRUE(wait_output(id, "\r\n42\r\n")) << output_of(sink->events(), id);
  // The start-up file's aliases and the environment reach the shell.
  ASSERT_TRUE(pty_write(*state, id, "alias python3; echo \"[$ENV]\"\r"));
  // The echo still shows $ENV unexpanded, so only the shell's own answer holds the path.
  EXPECT_TRUE(wait_output(id, "[" + (environment.data_dir / "shell" / "vornix-sh.rc").string() + "]"));
}

TEST_F(TerminalTest, ResizeReachesTheShell) {
  auto id = open_shell(100, 30);
  ASSERT_TRUE(pty_write(*state, id, "stty size\r"));
  // stty prints rows before columns, so 100 by 30 reads "30 100". Waiting for it here matters:
  // otherwise the first stty could run after the resize and report the new size.
  ASSERT_TRUE(wait_output(id, "30 100")) << output_of(sink->events(), id);
  ASSERT_TRUE(pty_resize(*state, id, 132, 43));
  ASSERT_TRUE(pty_write(*state, id, "stty size\r"));
  EXPECT_TRUE(wait_output(id, "43 132")) << output_of(sink->events(), id);
}

TEST_F(TerminalTest, KillEndsTheTerminalAndUnknownIdsAreRefused) {
  auto id = open_shell();
  ASSERT_TRUE(wait_output(id, "$ "));
  ASSERT_TRUE(pty_kill(*state, id));
  ASSERT_TRUE(sink->wait_for_exit(id));
  auto events = sink->events();
  EXPECT_EQ(events.back().name, "pty-exit");  // nothing of the id after its end
  EXPECT_EQ(events.back().payload, std::to_string(id));

  for (std::uint32_t unknown : {id, 77u}) {
    EXPECT_EQ(pty_write(*state, unknown, "x").error(), "no such terminal");
    EXPECT_EQ(pty_resize(*state, unknown, 80, 24).error(), "no such terminal");
    // Killing an id that has ended or never existed succeeds, unlike write and resize, so a caller
    // need not know whether the shell has already gone by itself.
    EXPECT_TRUE(pty_kill(*state, unknown));
  }
}

TEST_F(TerminalTest, KillReachesAShellThatIgnoresHangUp) {
  auto id = open_shell();
  ASSERT_TRUE(pty_write(*state, id, "trap '' HUP; echo trapped\r"));
  // In the echoed command a space stands before the word, not a line break, so this matches only
  // the output. By then the trap, which comes earlier on the same line, is set.
  ASSERT_TRUE(wait_output(id, "\r\ntrapped"));
  // The fake clock ends the grace at once; without the kill the shell would stay.
  ASSERT_TRUE(pty_kill(*state, id, std::make_shared<FakeClock>()));
  EXPECT_TRUE(sink->wait_for_exit(id));
}

TEST_F(TerminalTest, KillEndsBackgroundJobsThatHoldTheTerminal) {
  auto id = open_shell();
  // The job has a process group of its own and keeps the terminal open: the output ends only
  // once it is gone too.
  ASSERT_TRUE(pty_write(*state, id, "sleep 1000 & echo started\r"));
  // Matches the output and not the echo, so the job has been started before the kill.
  ASSERT_TRUE(wait_output(id, "\r\nstarted")) << output_of(sink->events(), id);
  ASSERT_TRUE(pty_kill(*state, id, std::make_shared<FakeClock>()));
  EXPECT_TRUE(sink->wait_for_exit(id));
}

TEST_F(TerminalTest, ShellThatExitsLeavesTheTableAndIdsKeepCounting) {
  auto first = open_shell();
  ASSERT_TRUE(pty_write(*state, first, "exit\r"));
  ASSERT_TRUE(sink->wait_for_exit(first));
  // Read straight after the exit event with no further wait: the entry has to leave the table
  // before the exit is reported.
  EXPECT_EQ(state->sessions.read([](const auto& s) { return s.size(); }), 0u);
  EXPECT_EQ(pty_write(*state, first, "\r").error(), "no such terminal");
  // The freed id is not handed out again, so a late call for the old terminal cannot reach the new
  // one.
  EXPECT_EQ(open_shell(), first + 1);
}

TEST_F(TerminalTest, SystemShellWithoutBusybox) {
  // With no busybox under the root, opening has to fall back to a shell of the system.
  std::filesystem::remove_all(root / "busybox");
  auto id = open_shell();
  ASSERT_TRUE(pty_write(*state, id, "pwd\r"));
  EXPECT_TRUE(wait_output(id, activity.string())) << output_of(sink->events(), id);
}

// bash reads the system's start-up file before ours, and that file runs commands by PATH (Debian
// derivatives call `groups` there): a program the activity planted in its .venv/bin must not run
// as the terminal opens, yet once the shell is up the activity's folders come first on PATH. The
// system's file is a fixture, put in place for that bash alone in a mount namespace of its own.
TEST_F(TerminalTest, SystemStartupFileRunsBeforeTheActivityIsOnPath) {
  // Mounting needs root, and even root may be denied a mount namespace in a container, so that is
  // tried with a harmless command first.
  if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0 || !system_bash())
    GTEST_SKIP() << "needs bash and a mount namespace";
  const auto venv_bin = activity / ".venv" / "bin";
  const auto marker = tmp.path() / "planted-ran";
  std::filesystem::create_directories(venv_bin);
  // Any run of this planted program leaves the marker file. The lookups with type -p below only
  // print its path and do not run it.
  write_text(venv_bin / "groups", "#!/bin/sh\necho ran > '" + marker.string() + "'\n");
  std::filesystem::permissions(venv_bin / "groups", std::filesystem::perms::owner_all);
  const auto system_rc = tmp.path() / "bash.bashrc";
  write_text(system_rc,
             "[ -z \"$PS1\" ] && return\ncase \" $(groups) \" in *\\ sudo\\ *) echo admin ;; esac\n"
             "echo \"[system rc: $(type -p groups)]\"\n");
  const auto bash = tmp.path() / "bash-with-system-rc";
  // In sh -c the first argument after the script becomes $0, here the fixture file, and the rest
  // are the arguments meant for bash. Because of the &&, bash starts only once the mount is in
  // place.
  write_text(bash, "#!/bin/sh\nexec unshare -m /bin/sh -c 'mount --bind \"$0\" /etc/bash.bashrc && exec " +
                       system_bash()->string() + " \"$@\"' '" + system_rc.string() + "' \"$@\"\n");
  std::filesystem::permissions(bash, std::filesystem::perms::owner_all);
  environment.bash = bash;
  environment.env = {{"PATH", venv_bin.string() + ":/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
  environment.system_path = "/usr/bin:/bin";

  auto id = open_shell();
  EXPECT_TRUE(wait_output(id, "[system rc: /usr/bin/groups]")) << output_of(sink->events(), id);
  // The form ${NAME-unset} without a colon prints "unset" only if the variable does not exist; an
  // empty one would print nothing between the brackets.
  ASSERT_TRUE(pty_write(*state, id, "echo \"[$PATH] [${VORNIX_SHELL_PATH-unset}] [$(type -p groups)]\"\r"));
  EXPECT_TRUE(
      wait_output(id, "[" + venv_bin.string() + ":/usr/bin:/bin] [unset] [" + (venv_bin / "groups").string() + "]"))
      << output_of(sink->events(), id);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TerminalTest, StartFailuresLeaveNothing) {
  std::filesystem::path missing = tmp.path() / "nowhere";
  auto id = pty_open_shell(state, sink, root, missing, environment, 80, 24);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "spawn shell: No such file or directory");
  // A shell that could not start leaves no entry in the table, and no output or exit event for an
  // id nobody was given.
  EXPECT_EQ(state->sessions.read([](const auto& s) { return s.size(); }), 0u);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(TerminalTest, SpawnChecksTheFolderBeforePreparing) {
  int prepared = 0;
  // In order: the folder check, the preparation of the runtimes, the environment. The check
  // accepts paths with /workspace/ in them, so the activity passes and the temporary folder itself
  // does not.
  PtySpawnServices services{
      [&](const std::filesystem::path& p) { return p.string().find("/workspace/") != std::string::npos; },
      [&](const std::filesystem::path&) -> Result<std::filesystem::path> {
        ++prepared;
        return fail("런타임 압축을 풀지 못했어요: disk full");
      },
      [&](const std::filesystem::path&, const std::filesystem::path&) { return environment; }};
  auto outside = pty_spawn(state, sink, services, 80, 24, tmp.path().string());
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
  // Still 0, so a refused folder does not cost an unpack.
  EXPECT_EQ(prepared, 0);
  auto unprepared = pty_spawn(state, sink, services, 80, 24, activity.string());
  EXPECT_EQ(unprepared.error(), "런타임 압축을 풀지 못했어요: disk full");
  EXPECT_EQ(prepared, 1);

  services.prepare_runtimes = [&](const std::filesystem::path&) -> Result<std::filesystem::path> { return root; };
  auto id = pty_spawn(state, sink, services, 80, 24, activity.string());
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(wait_output(*id, "act-1 $ "));
}

TEST_F(TerminalTest, PoisonedTableRefusesEveryCommand) {
  auto id = open_shell();
  ASSERT_TRUE(pty_write(*state, id, "echo \"pid=$$;\"\r"));
  // In the echo a quote stands between the semicolon and the line break, so this waits for the
  // printed pid itself.
  ASSERT_TRUE(wait_output(id, ";\r\n"));
  const std::string out = output_of(sink->events(), id);
  // The searched text is 6 characters long, so at lands on the first digit: "\r\npid=4321;" gives
  // "4321". The echoed command has a quote before pid=, not a line break.
  const auto at = out.find("\r\npid=") + 6;
  const pid_t shell_pid = std::stoi(out.substr(at, out.find(';', at) - at));

  // From here on the table refuses pty_kill as well, which is why the pid was read beforehand: the
  // shell has to be ended by a direct signal.
  state->sessions.poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(pty_write(*state, id, "x").error(), poisoned);
  EXPECT_EQ(pty_resize(*state, id, 80, 24).error(), poisoned);
  EXPECT_EQ(pty_kill(*state, id).error(), poisoned);
  EXPECT_EQ(pty_open_shell(state, sink, root, activity, environment, 80, 24).error(), poisoned);
  // When the shell goes, its reader cannot take the entry out but still reports the end.
  ::kill(shell_pid, SIGKILL);
  EXPECT_TRUE(sink->wait_for_exit(id));
}

}  // namespace
}  // namespace vornix::pty

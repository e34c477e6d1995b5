// A patch whose process dies part-way (before its record is written, before a file is swapped for
// its new content, between two swaps, after the last): the Undo that follows puts back exactly
// the files that were changed and leaves the others, and never takes the new content a swap had
// ready for its own copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/tools/apply_patch.hpp"
#include "support/temp_dir.hpp"

namespace {
// The process dies (SIGKILL, nothing flushed or cleaned up) at the nth call, when set.
int die_at_sync = 0;
int die_at_swap = 0;
// Before the nth swap: what happens to the file then; or the swap fails with this errno.
int at_swap = 0;
std::function<void()> before_swap;
int swap_fails = 0;
}  // namespace

// Stand in for the C library's calls: in a child that arms them, the patch dies at that step.
extern "C" int fsync(int fd) {
  if (die_at_sync > 0 && --die_at_sync == 0) ::raise(SIGKILL);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (flags & RENAME_EXCHANGE) {
    if (die_at_swap > 0 && --die_at_swap == 0) ::raise(SIGKILL);
    if (at_swap > 0 && --at_swap == 0) {
      if (before_swap) before_swap();
      if (swap_fails) {
        errno = swap_fails;
        return -1;
      }
    }
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace vornix::agent {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every file below the folder outside ".vornix", with its bytes.
Files files_of(const fs::path& dir) {
  Files out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), dir).string();
    if (rel == ".vornix") it.disable_recursion_pending();
    else if (it->is_regular_file()) out[rel] = test::read_file(it->path());
  }
  return out;
}

TEST(UndoCrash, AnUndoAfterAPatchDiedRestoresWhatItChanged) {
  const Files before{{"a.txt", "old a\n"}, {"b.txt", "old b\n"}, {"c.txt", "old c\n"}, {"gone.txt", "gone\n"}};
  // Changed in this order: a, b swapped, gone deleted (from a copy written first), new added, c swapped.
  const std::string patch =
      "*** Update File: a.txt\n-old a\n+new a\n*** Update File: b.txt\n-old b\n+new b\n*** Delete File: gone.txt\n"
      "*** Add File: new.txt\n+made\n*** Update File: c.txt\n-old c\n+new c";
  const Files a_changed{{"a.txt", "new a\n"}, {"b.txt", "old b\n"}, {"c.txt", "old c\n"}, {"gone.txt", "gone\n"}};
  const Files all_but_c{{"a.txt", "new a\n"}, {"b.txt", "new b\n"}, {"c.txt", "old c\n"}, {"new.txt", "made\n"}};
  const Files after{{"a.txt", "new a\n"}, {"b.txt", "new b\n"}, {"c.txt", "new c\n"}, {"new.txt", "made\n"}};

  struct Case {
    const char* name;
    int sync, swap;      // the call that kills the patch (0: none)
    Files left;          // the files the patch leaves
    const char* staged;  // the copy holding the new content of the file it was about to swap
    std::string staged_text;
  };
  const Case cases[] = {
      {"before the record", 1, 0, before, nullptr, ""},
      {"after the record, before the first swap", 0, 1, before, "0", "new a\n"},
      {"between two swaps", 0, 2, a_changed, "1", "new b\n"},
      {"before the last swap", 0, 3, all_but_c, "4", "new c\n"},
      {"after the last swap", 0, 0, after, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, text] : before) dir.write(name, text);
    const fs::path snap = dir / ".vornix/undo/1700000000000";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      die_at_sync = c.sync;
      die_at_swap = c.swap;
      ::_exit(tools::apply_patch(dir.path(), snap, patch) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.sync || c.swap) ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(files_of(dir.path()), c.left);
    if (c.staged) EXPECT_EQ(test::read_file(snap / c.staged), c.staged_text);

    AgentState agent;
    auto undone = agent_undo(agent, "c", dir.path());
    // Copies without a record are a damaged snapshot: set aside whole, nothing restored.
    if (c.sync) EXPECT_EQ(undone, fail(kUndoLastDamaged));
    else EXPECT_EQ(undone, std::size_t{5});
    EXPECT_EQ(files_of(dir.path()), before);
  }
}

// A file that cannot be swapped (the file system cannot, or the file was replaced since it was
// read) and every file after it in the call get copies written from their bytes, recorded without
// an inode before they change; the Undo restores each file either way.
TEST(UndoCrash, AFileThatCannotBeSwappedIsCopiedWithTheRestOfTheCall) {
  const Files before{{"a.txt", "old a\n"}, {"b.txt", "old b\n"}, {"c.txt", "old c\n"}};
  const Files after{{"a.txt", "new a\n"}, {"b.txt", "new b\n"}, {"c.txt", "new c\n"}};
  const std::string patch =
      "*** Update File: a.txt\n-old a\n+new a\n*** Update File: b.txt\n-old b\n+new b\n"
      "*** Update File: c.txt\n-old c\n+new c";
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void()> before_b;
    int fails;
  };
  const Case cases[] = {
      {"a file system that cannot swap", nullptr, EINVAL},
      {"a swap across mounts", nullptr, EXDEV},
      // The patch's content replaces the edit, as a write over a file edited since it was read does.
      {"b replaced since it was read",
       [&] {
         dir.write("b.saved", "edited b\n");
         fs::rename(dir / "b.saved", dir / "b.txt");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / ".vornix");
    for (const auto& [name, text] : before) dir.write(name, text);
    const fs::path snap = dir / ".vornix/undo/1700000000000";
    at_swap = 2;
    before_swap = c.before_b;
    swap_fails = c.fails;
    auto applied = tools::apply_patch(dir.path(), snap, patch);
    at_swap = 0;
    before_swap = nullptr;
    swap_fails = 0;
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(files_of(dir.path()), after);
    const auto recorded = load_undo_manifest(snap);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_TRUE(recorded[0].inode);
    EXPECT_FALSE(recorded[1].inode);
    EXPECT_FALSE(recorded[2].inode);

    AgentState agent;
    EXPECT_EQ(agent_undo(agent, "c", dir.path()), std::size_t{3});
    EXPECT_EQ(files_of(dir.path()), before);
  }
}

}  // namespace
}  // namespace vornix::agent

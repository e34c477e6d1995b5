// A conversation being saved when the process is killed: the chat file left behind is always a
// whole conversation as one of the saves wrote it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "agent/conversation/chat_store.hpp"
#include "agent_harness.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;

int trial_count() {
  const char* n = std::getenv("VORNIX_KILL_TRIALS");
  return n ? std::max(1, std::atoi(n)) : 200;
}

TEST(ChatFileKill, EveryKilledSaveLeavesAWholeConversation) {
  test::TempDir dir;
  // Two versions of a 400-message conversation with different lengths in bytes, and a shorter one.
  std::vector<std::vector<ChatMessage>> versions(3);
  for (int i = 0; i < 400; ++i) {
    versions[0].push_back(test::user("message " + std::to_string(i) + std::string(300, 'a')));
    versions[1].push_back(test::assistant("reply " + std::to_string(i) + std::string(100, 'b')));
  }
  versions[2].assign(versions[0].begin(), versions[0].begin() + 150);
  const std::set<std::size_t> written_lengths{400, 150};

  save_chat_file(dir.path(), versions[0]);
  std::mt19937 random(12345);
  const int trials = trial_count();
  int corrupt = 0;
  for (int t = 0; t < trials; ++t) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      (void)!write(ready[1], "x", 1);
      for (std::size_t n = static_cast<std::size_t>(t);; ++n) save_chat_file(dir.path(), versions[n % versions.size()]);
    }
    close(ready[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);  // the child is saving
    close(ready[0]);
    // A random moment within the next saves.
    usleep(std::uniform_int_distribution<useconds_t>(0, 8000)(random));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    auto file = json::parse(test::read_file(dir / ".vornix/chat.json"), nullptr, false);
    bool whole = file.is_object() && file.contains("messages") && file["messages"].is_array() &&
                 written_lengths.contains(file["messages"].size()) && file["version"] == 1;
    if (!whole) ++corrupt;
  }
  std::printf("kill trials: %d, corrupt: %d\n", trials, corrupt);
  EXPECT_EQ(corrupt, 0);
}

}  // namespace
}  // namespace vornix::agent

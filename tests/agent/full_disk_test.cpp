// A nearly full disk: a file whose undo copy cannot be made is left as it was, whichever tool
// would have changed it, and the answer names the full disk.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/conversation/undo.hpp"
#include "agent/tools/apply_patch.hpp"
#include "agent/tools/edit_file.hpp"
#include "agent/tools/read_write.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKiB = 1024;

// An activity on a small disk of its own.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.ready()) GTEST_SKIP() << "no small disk here: " << disk.why();
  }
  // `text` and lines after it up to 256 KiB: more than the tests leave room for.
  static std::string large(std::string text) {
    while (text.size() < 256 * kKiB) text += "// a line of the app that takes some room\n";
    return text;
  }

  test::TempDir temp;
  test::SmallDisk disk{temp / "disk", 1024 * kKiB};
  const fs::path act = temp / "disk/act";
  const fs::path undo = act / ".vornix/undo/1";
};

TEST_F(FullDisk, AFileWhoseUndoCopyCannotBeMadeStaysAsItWas) {
  // Larger than the room left, while the new content would fit many times over.
  const std::string original = large("const old = 1;\n");
  const std::string full = "the disk is full (No space left on device)";

  struct Case {
    const char* tool;
    std::function<Result<std::string>()> call;
    std::string refusal;
  };
  const Case cases[] = {
      {"write_file", [&] { return write_file(act, "data.txt", "small\n", undo); },
       "data.txt: not changed, because its undo copy could not be made: " + full},
      {"edit_file", [&] { return edit_file(act, undo, "data.txt", "const old = 1;", "const fresh = 2;", false); },
       "data.txt: not changed, because its undo copy could not be made: " + full},
      {"apply_patch", [&] { return apply_patch(act, undo, "*** Add File: new.txt\n+new\n*** Delete File: data.txt"); },
       "apply_patch: not changed, because its undo copy could not be made: data.txt: " + full},
      // A file the patch updates needs no copy (the old file itself is kept): here it is the new
      // content that does not fit, and the patch takes back what it did before.
      {"apply_patch updating in place",
       [&] {
         return apply_patch(
             act, undo, "*** Add File: new.txt\n+new\n*** Update File: data.txt\n-const old = 1;\n+const fresh = 2;");
       },
       "data.txt: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    disk.free_all();
    fs::remove_all(act);
    temp.write("disk/act/data.txt", original);
    ASSERT_TRUE(disk.leave(128 * kKiB));

    EXPECT_EQ(c.call(), fail(c.refusal));
    EXPECT_EQ(test::read_file(act / "data.txt"), original);
    EXPECT_FALSE(fs::exists(act / "new.txt"));
    // No copy, no note and no half-written file is left behind in the undo folder.
    EXPECT_TRUE(!fs::exists(undo) || fs::is_empty(undo));

    // With room again, the same call goes through and its undo brings the file back.
    disk.free_all();
    ASSERT_TRUE(c.call());
    EXPECT_NE(test::read_file(act / "data.txt"), original);
    AgentState agent;
    EXPECT_TRUE(agent_undo(agent, "c", act));
    EXPECT_EQ(test::read_file(act / "data.txt"), original);
    EXPECT_FALSE(fs::exists(act / "new.txt"));
  }
}

// A new file is written in place, without a temporary name: one that does not fit leaves no part
// of itself behind, and a patch that adds it takes back what it did before.
TEST_F(FullDisk, ANewFileThatDoesNotFitLeavesNothing) {
  const std::string big = large("");
  std::string big_patch = "*** Add File: small.txt\n+small\n*** Add File: big.txt\n";
  for (std::size_t at = 0; at < big.size(); at = big.find('\n', at) + 1)
    big_patch += "+" + big.substr(at, big.find('\n', at) - at) + "\n";

  struct Case {
    const char* tool;
    std::function<Result<std::string>()> call;
  };
  const Case cases[] = {
      {"write_file", [&] { return write_file(act, "big.txt", big, undo); }},
      {"apply_patch", [&] { return apply_patch(act, undo, big_patch); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    disk.free_all();
    fs::remove_all(act);
    fs::create_directories(act);
    ASSERT_TRUE(disk.leave(128 * kKiB));

    auto answer = c.call();
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("big.txt: No space left on device"), std::string::npos) << answer.error();
    EXPECT_FALSE(fs::exists(act / "big.txt"));
    EXPECT_FALSE(fs::exists(act / "small.txt"));
    for (const auto& entry : fs::directory_iterator(act)) EXPECT_EQ(entry.path().filename(), ".vornix");
  }
}

}  // namespace
}  // namespace vornix::agent::tools

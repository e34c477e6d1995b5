// Long tool results are saved whole; the model and the chat get the beginning and the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent/shared/text_limits.hpp"
#include "agent/tools/output_store.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

std::string chars(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

TEST(ToolOutputStore, ShortOutputsStayWhole) {
  test::TempDir dir;
  const std::string exact = chars(16000);
  auto stored = store_long_tool_output(dir.path(), "run_command", exact, 5);
  EXPECT_EQ(stored.model_copy, exact);
  EXPECT_EQ(stored.chat_copy, truncate_chars(exact, 6000));
  std::string korean;
  for (int i = 0; i < 10000; ++i) korean += "\xED\x95\x9C";
  EXPECT_EQ(store_long_tool_output(dir.path(), "x", korean, 5).model_copy, korean);
  auto small = store_long_tool_output(dir.path(), "x", "hello", 5);
  EXPECT_EQ(small.model_copy, "hello");
  EXPECT_EQ(small.chat_copy, "hello");
  EXPECT_FALSE(fs::exists(dir / ".vornix"));
}

TEST(ToolOutputStore, LongOutputsAreSavedAndNamed) {
  test::TempDir dir;
  const std::string text = chars(16001);
  auto stored = store_long_tool_output(dir.path(), "type_check", text, 1700000000123);
  const std::string note =
      "\n[16001 characters in all; this is the beginning and the end. The whole output is in "
      ".vornix/tool-output/1700000000123-type_check.txt \xE2\x80\x94 read_file it (offset/limit) for the rest]";
  EXPECT_EQ(stored.model_copy, text.substr(0, 8000) + "\n\xE2\x80\xA6 (1 characters omitted) \xE2\x80\xA6\n" +
                                   text.substr(8001) + note);
  EXPECT_EQ(stored.chat_copy, truncate_chars(text, 6000) + note);
  EXPECT_EQ(test::read_file(dir / ".vornix/tool-output/1700000000123-type_check.txt"), text);
  // The model's tool name cannot lead the file out of the folder.
  stored = store_long_tool_output(dir.path(), "../../x/\xC3\xA9", text, 7);
  EXPECT_TRUE(fs::exists(dir / ".vornix/tool-output/7-______x___.txt"));
  // A command's output was cut to its head and tail before it got here: the note says so.
  stored = store_long_tool_output(dir.path(), "run_command", text, 8);
  EXPECT_TRUE(stored.model_copy.ends_with(
      ". The command's output as kept (its first and last 900000 bytes at most, the bytes between counted where "
      "they were left out) is in .vornix/tool-output/8-run_command.txt \xE2\x80\x94 read_file it (offset/limit) "
      "for the rest]"))
      << stored.model_copy.substr(stored.model_copy.size() - 300);
}

TEST(ToolOutputStore, KeepsTheNewestFortyAndSurvivesAReadOnlyFolder) {
  test::TempDir dir;
  const auto folder = dir / ".vornix/tool-output";
  for (int i = 0; i < 40; ++i) dir.write(".vornix/tool-output/" + std::to_string(1000 + i) + "-t.txt", "x");
  store_long_tool_output(dir.path(), "t", chars(20000), 2000);
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++count;
  EXPECT_EQ(count, 40u);
  EXPECT_FALSE(fs::exists(folder / "1000-t.txt"));
  EXPECT_TRUE(fs::exists(folder / "2000-t.txt"));

  // A file where the folder goes is kept aside whole and a folder made in its place.
  test::TempDir other;
  other.write(".vornix", "a file, not a folder");
  auto stored = store_long_tool_output(other.path(), "t", chars(20000), 3);
  EXPECT_TRUE(fs::exists(other / ".vornix/tool-output/3-t.txt"));
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(other.path()))
    aside += e.path().filename().string().starts_with(".vornix.set-aside-") &&
             test::read_file(e.path()) == "a file, not a folder";
  EXPECT_EQ(aside, 1u);

  // A folder that cannot be made (the activity folder is a file): the note names no file.
  auto gone = other.write("plain", "");
  stored = store_long_tool_output(gone, "t", chars(20000), 4);
  EXPECT_TRUE(stored.model_copy.ends_with("\n[20000 characters in all; this is the beginning and the end]"));
  EXPECT_TRUE(stored.chat_copy.ends_with("\n[20000 characters in all; this is the beginning and the end]"));
}

}  // namespace
// A long output with the output folder (or ".vornix") a link: the outside folder is never pruned
// to forty entries or written; the link is set aside and the output saved in a real folder.
TEST(ToolOutputStore, AnOutputFolderThatIsALinkIsSetAsideNotPruned) {
  for (const char* linked : {".vornix/tool-output", ".vornix"}) {
    SCOPED_TRACE(linked);
    test::TempDir dir, outside;
    for (int i = 0; i < 60; ++i) outside.write(std::to_string(i) + ".txt", "keep");
    std::filesystem::create_directories((dir.path() / linked).parent_path());
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / linked);
    auto stored = store_long_tool_output(dir.path(), "run_command", std::string(20000, 'x'), 5000);
    EXPECT_NE(stored.model_copy.find(".vornix/tool-output/5000-run_command.txt"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(dir.path() / ".vornix/tool-output")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), std::filesystem::directory_iterator()),
              60);
  }
}

}  // namespace vornix::agent::tools

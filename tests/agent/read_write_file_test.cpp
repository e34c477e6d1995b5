// Reading a numbered window of a text file, writing whole files and the text loader's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent/tools/file_text.hpp"
#include "agent/tools/read_write.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

// Builds the expected listing with numbers right-aligned in five columns: numbered(9, 10) gives "
// 9| l9" and "   10| l10", each with its newline. Numbers may have at most five digits, since the
// padding length is unsigned.
std::string numbered(int from, int to) {
  std::string out;
  for (int n = from; n <= to; ++n) {
    std::string digits = std::to_string(n);
    out += std::string(5 - digits.size(), ' ') + digits + "| l" + digits + "\n";
  }
  return out;
}

// The file content that numbered(1, count) is the listing of.
std::string lines_of(int count) {
  std::string out;
  for (int n = 1; n <= count; ++n) out += "l" + std::to_string(n) + "\n";
  return out;
}

TEST(ReadWriteFile, WindowsAndFooters) {
  test::TempDir dir;
  dir.write("ten.txt", lines_of(10));
  dir.write("big.txt", lines_of(1000));
  dir.write("hundred.txt", lines_of(100));
  dir.write("empty.txt", "");
  dir.write("break.txt", "\n");
  dir.write("crlf.txt", "a\r\nb\rc\r\n");
  struct Case {
    const char* path;
    std::uint64_t offset, limit;
    std::string want;
  };
  // An offset or limit of 0 counts as 1. The footer appears when the window leaves lines out, so a
  // limit of 5000 on 1000 lines has none; an offset past the end gives the footer alone, with its
  // range running backwards (500 to 100). A CRLF ends a line and is dropped, while a lone CR stays
  // inside it. The literals are split after \x93 because a hex escape would swallow the digits
  // that follow.
  const Case cases[] = {
      {"ten.txt", 1, 400, numbered(1, 10)},
      {"big.txt", 401, 100, numbered(401, 500) + "(lines 401\xE2\x80\x93" "500 of 1000)\n"},
      {"ten.txt", 0, 0, numbered(1, 1) + "(lines 1\xE2\x80\x93" "1 of 10)\n"},
      {"big.txt", 1, 5000, numbered(1, 1000)},
      {"hundred.txt", 500, 400, "(lines 500\xE2\x80\x93" "100 of 100)\n"},
      {"empty.txt", 1, 400, "(empty file)\n"},
      {"break.txt", 1, 400, "    1| \n"},
      {"crlf.txt", 1, 400, "    1| a\n    2| b\rc\n"},
  };
  for (const auto& c : cases) {
    auto got = read_file(dir.path(), c.path, c.offset, c.limit);
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.path << " " << c.offset << "/" << c.limit;
  }
  dir.write("many.txt", lines_of(2500));
  // The asked limit of 5000 is itself capped at 2000 lines, and the footer tells the reader that
  // more follows.
  auto capped = read_file(dir.path(), "many.txt", 1, 5000);
  ASSERT_TRUE(capped);
  EXPECT_EQ(*capped, numbered(1, 2000) + "(lines 1\xE2\x80\x93" "2000 of 2500)\n");
}

TEST(ReadWriteFile, LongLinesAreCutOnCharacters) {
  test::TempDir dir;
  std::string line;
  for (int i = 0; i < 2001; ++i) line += "\xED\x95\x9C";  // 2001 three-byte characters
  dir.write("long.txt", line + "\n" + std::string(2000, 'x') + "\n");
  auto got = read_file(dir.path(), "long.txt", 1, 400);
  ASSERT_TRUE(got);
  // The limit counts characters, not bytes: 2000 characters of three bytes are 6000 bytes, so the
  // cut falls between characters. The second line has exactly 2000 and stays whole.
  EXPECT_EQ(*got, "    1| " + line.substr(0, 6000) + "... (line cut at 2000 characters)\n    2| " +
                      std::string(2000, 'x') + "\n");
}

TEST(ReadWriteFile, TextLoaderRefusals) {
  test::TempDir dir;
  dir.write("exact.txt", std::string(2'000'000, 'a'));
  dir.write("over.txt", std::string(2'000'001, 'a'));
  std::string late(9000, 'a'), early(9000, 'a');
  // The search for a NUL covers the first 8000 bytes, indexes 0 to 7999. One at index 8000 is
  // missed and the file loads as text; one at 7999 marks it as binary.
  late[8000] = '\0';
  early[7999] = '\0';
  dir.write("late.bin", late);
  dir.write("early.bin", early);
  dir.write("bad.txt", "a\xFF" "b");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_TRUE(read_text_file(dir / "exact.txt"));
  EXPECT_EQ(read_text_file(dir / "over.txt").error(), "too large to read (2000001 bytes)");
  EXPECT_TRUE(read_text_file(dir / "late.bin"));
  EXPECT_EQ(read_text_file(dir / "early.bin").error(), "binary file");
  // A byte that is not UTF-8 is replaced by U+FFFD instead of refusing the file.
  EXPECT_EQ(*read_text_file(dir / "bad.txt"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(read_text_file(dir / "folder").error(), "is a folder (use list_files)");
  // A FIFO would block the reader forever.
  EXPECT_EQ(read_text_file(dir / "fifo").error(), "not a regular file");
  EXPECT_EQ(read_file(dir.path(), "folder", 1, 400).error(), "folder: is a folder (use list_files)");
  // An empty path resolves to the activity folder itself, hence the blank name before the colon.
  EXPECT_EQ(read_file(dir.path(), "", 1, 400).error(), ": is a folder (use list_files)");
}

TEST(ReadWriteFile, MissingFilesSuggestSimilarNames) {
  test::TempDir dir;
  for (const char* name : {"src/App.tsx", "src/Apps.css", "src/main.tsx"}) dir.write(name, "x");
  // Names close to the missing one are offered even with another extension; main.tsx shares the
  // extension and is still left out.
  EXPECT_EQ(read_file(dir.path(), "src/Apps.tsx", 1, 400).error(),
            "src/Apps.tsx: no such file \xE2\x80\x94 did you mean App.tsx, Apps.css?");
  EXPECT_EQ(read_file(dir.path(), "src/zzz.md", 1, 400).error(), "src/zzz.md: no such file");
  // Lower-casing is Unicode-aware: a name in capitals finds its lower-case sibling.
  dir.write("kr/ÄRGER.txt", "x");
  EXPECT_EQ(suggest_similar_files(dir / "kr/ärger.md"), " \xE2\x80\x94 did you mean ÄRGER.txt?");
}

TEST(ReadWriteFile, WritesRecordUndoOnceAndKeepPermissions) {
  test::TempDir dir;
  const fs::path undo = dir / ".vornix/undo/1";
  dir.write("run.sh", "old");
  ::chmod((dir / "run.sh").c_str(), 0751);
  auto first = write_file(dir.path(), "run.sh", "a\nb\n", undo);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "Wrote run.sh (2 lines)");
  // The second write must not back up "a\nb\n": undo has to restore what was there before the
  // first write, so backup "0" still holds "old" below.
  ASSERT_TRUE(write_file(dir.path(), "run.sh", "c", undo));
  EXPECT_EQ(test::read_file(dir / "run.sh"), "c");
  struct stat st;
  ASSERT_EQ(::stat((dir / "run.sh").c_str(), &st), 0);
  // The mode set before both writes survives them, so a script stays executable after being
  // rewritten.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // The blanks around the path are trimmed and the missing parent folders are made.
  EXPECT_EQ(*write_file(dir.path(), " new/deep/empty.txt ", "", undo), "Wrote new/deep/empty.txt (0 lines)");
  EXPECT_EQ(test::read_file(undo / "0"), "old");
  EXPECT_EQ(
      test::read_file(undo / "manifest.json"),
      R"({"files":[{"path":"run.sh","existed":true,"backup":"0"},{"path":"new/deep/empty.txt","existed":false,)"
      R"("backup":"1"}]})");
  // No temporary file is left beside the written ones.
  std::size_t entries = 0;
  // Counts run.sh and the folder new; a leftover temporary file would make it three.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != ".vornix";
  EXPECT_EQ(entries, 2u);

  fs::create_directory(dir / "folder");
  EXPECT_EQ(write_file(dir.path(), "folder", "x", undo).error(), "folder: is a folder");
  EXPECT_EQ(write_file(dir.path(), "  ", "x", undo).error(), "path is required");
  dir.write("file", "x");
  // "file" is a regular file and cannot serve as a folder. The reason after the path comes from
  // the system, so just the prefix is compared.
  EXPECT_EQ(write_file(dir.path(), "file/x", "x", undo).error().rfind("file/x: ", 0), 0u);
  // A refused write leaves no entry, so undo will not try to restore a path that was never
  // changed.
  EXPECT_EQ(test::read_file(undo / "manifest.json").find("folder"), std::string::npos);
}

}  // namespace
}  // namespace vornix::agent::tools

// The edit tool's tolerant search, its replacement and the diff it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/tools/edit_file.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

// One edit of a fresh file. An empty result can stand for failure because no case here expects an
// edit to empty the file.
struct EditCase {
  const char* name;
  std::string before, old_string, new_string;
  bool replace_all;
  std::string after;  // empty: the edit fails with `error`
  std::string error;
};

TEST(EditFile, TolerantMatchesReplaceTheFilesText) {
  // An exact match is tried before a tolerant one: the plain quotes in the first case hit one
  // place, where folding the curly pair as well would make two and fail. Tolerance covers line
  // endings, trailing blanks, typographic quotes, dashes and spaces, and copied line-number
  // prefixes. It has limits: single and double quotes stay different, a line break in the old
  // string needs one in the file, and prefixes are stripped only if each line has one. New text
  // takes the file's line endings but keeps its prefixes.
  const EditCase cases[] = {
      {"exact wins over folded", "a \xE2\x80\x9Cq\xE2\x80\x9D b \"q\"", "\"q\"", "Q", false,
       "a \xE2\x80\x9Cq\xE2\x80\x9D b Q"},
      {"crlf file gets crlf text", "x\r\ny\r\nz\r\n", "x\ny\n", "1\n2\n", false, "1\r\n2\r\nz\r\n"},
      {"crlf needle in lf file", "x\ny\nz\n", "x\r\ny", "k", false, "k\nz\n"},
      {"trailing blanks in file", "  a  \n  b\t\nc\n", "  a\n  b", "X", false, "X\nc\n"},
      {"trailing blanks in needle", "  a\n  b\nc\n", "  a  \n  b  \n", "X\n", false, "X\nc\n"},
      {"needle break needs file break", "a\nb", "a\nb  \n", "X", false, "", "not found"},
      {"quote kinds stay apart",
       "say \xE2\x80\x98hi\xE2\x80\x99 \xE2\x80\x94 1\xC2\xA0"
       "2 \xE2\x88\x92"
       "3 'x'",
       "'hi' - 1 2 -3 \xE2\x80\x9Cx", "ok", false, "", "not found"},
      {"typography both ways",
       "say \xE2\x80\x98hi\xE2\x80\x99 \xE2\x80\x93 1\xC2\xA0"
       "2 \xE2\x88\x92"
       "3 \"x\"",
       "'hi' - 1 2 -3 \xE2\x80\x9Cx\xE2\x80\x9D", "ok", false, "say ok"},
      {"prefixes stripped", "a\n  b\nc\n", "   12| a\n   13|   b\n", "z\n", false, "z\nc\n"},
      {"one line without prefix", "a\nb\n", "   12| a\nb", "z", false, "", "not found"},
      {"prefixes kept in new", "a\n", "a", "  1| a", false, "  1| a\n"},
      {"several without replace_all", "x x x", "x", "y", false, "", "matches 3 places"},
      {"replace_all", "x x x", "x", "yy", true, "yy yy yy"},
      {"empty new deletes", "keep drop keep", " drop", "", false, "keep keep"},
      {"same strings", "a", "a", "a", false, "", "nothing to change"},
      {"empty old", "a", "", "b", false, "", "old_string is empty"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("f.txt", c.before);
    auto got = edit_file(dir.path(), dir / ".vornix/undo/1", "f.txt", c.old_string, c.new_string, c.replace_all);
    if (c.after.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
      EXPECT_EQ(test::read_file(dir / "f.txt"), c.before) << c.name;
      // The undo folder lies inside the project, so a refused edit must not even create it.
      EXPECT_FALSE(fs::exists(dir / ".vornix")) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(test::read_file(dir / "f.txt"), c.after) << c.name;
    }
  }
}

TEST(EditFile, SuccessAndFailureTexts) {
  test::TempDir dir;
  std::string css;
  for (int i = 1; i <= 6; ++i) css += "line" + std::to_string(i) + "\n";
  css += "color: red;\nend\n";
  dir.write("src/App.css", css);
  auto got = edit_file(dir.path(), dir / "u", "src/App.css", "color: red;", "color: blue;\n  margin: 0;", false);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "Edited src/App.css (1 replacement)\n@@ line 7 @@\n- color: red;\n+ color: blue;\n+   margin: 0;");

  std::string many;
  for (int i = 0; i < 15; ++i) many += "r\n";
  dir.write("m.txt", many);
  // The old string is the whole file, so replace_all still makes one replacement. Of its 15 lines
  // the diff shows 14 and counts the last one, and an empty new string adds no plus lines.
  got = edit_file(dir.path(), dir / "u", "m.txt", many, "", true);
  ASSERT_TRUE(got);
  std::string removed;
  for (int i = 0; i < 14; ++i) removed += "- r\n";
  EXPECT_EQ(*got, "Edited m.txt (1 replacement)\n@@ line 1 @@\n" + removed + "- \xE2\x80\xA6 (1 more lines)");
  dir.write("r.txt", "a b a");
  // Two places change, but the diff shows just the first.
  EXPECT_EQ(*edit_file(dir.path(), dir / "u", "r.txt", "a", "c", true),
            "Edited r.txt (2 replacements)\n@@ line 1 @@\n- a\n+ c");

  dir.write("src/main.tsx", "x");
  // The old string is empty here as well, yet the missing file is what gets reported, so the path
  // is checked first.
  EXPECT_EQ(edit_file(dir.path(), dir / "u", "src/Mains.tsx", "", "y", false).error(),
            "src/Mains.tsx: no such file \xE2\x80\x94 did you mean main.tsx? (write_file creates a new one)");
  EXPECT_EQ(edit_file(dir.path(), dir / "u", "src", "a", "b", false).error(), "src: is a folder (use list_files)");
  EXPECT_EQ(edit_file(dir.path(), dir / "u", "src/main.tsx", "nope", "b", false).error(),
            "src/main.tsx: old_string not found. It must match the file's text: copy it from read_file without the "
            "line-number prefix, indentation included.");
  // The three successful edits share one undo folder and number their backups in order; the failed
  // ones leave no entry.
  EXPECT_EQ(
      test::read_file(dir / "u/manifest.json"),
      R"({"files":[{"path":"src/App.css","existed":true,"backup":"0"},{"path":"m.txt","existed":true,"backup":"1"},)"
      R"({"path":"r.txt","existed":true,"backup":"2"}]})");
}

// The literal is broken before a and b because both are hex digits and would otherwise be read as
// part of the escape in front of them.
TEST(EditFile, MatchesAreOnCharacterBoundaries) {
  // Folding maps one character to one of another byte length; the match must map back exactly.
  const std::string text = "\xE2\x80\x9C" "a\xE2\x80\x9D \xE3\x80\x80" "b";
  // The curly quotes and the wide space take three bytes each, so the 6-byte search text must map
  // to all 12 bytes of the file's text. Using the folded length would cut a character apart.
  auto found = find_edit_matches(text, "\"a\"  b");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (EditMatch{0, text.size()}));
  // An empty search text matches nowhere, not at every position.
  EXPECT_TRUE(find_edit_matches(text, "").empty());
  EXPECT_EQ(strip_line_number_prefixes("\xE2\x80\x83\xD9\xA3| x\n"), "x\n");  // Unicode space and digit
  EXPECT_EQ(strip_line_number_prefixes(" 3|x\n 4|  y"), "x\n y");  // one blank after the bar goes
  // A blank between the number and the bar means it is no prefix, and the result is no value
  // instead of the text unchanged.
  EXPECT_EQ(strip_line_number_prefixes("3 | x"), std::nullopt);
}

}  // namespace
}  // namespace vornix::agent::tools

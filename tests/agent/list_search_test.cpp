// Listing and searching the activity folder through the project walker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/tools/list_search.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

TEST(ListFiles, OrderSkipsAndLinks) {
  test::TempDir dir;
  dir.write("main.tsx", "");
  dir.write("App.tsx", "");
  dir.write("assets/logo.svg", "");
  dir.write("build", "a file named build is kept");
  dir.write("Bee", "");
  for (const char* skipped : {"node_modules/x/index.js", ".git/HEAD", "dist/a.js", ".venv/x", "__pycache__/x",
                              ".cache/x", ".next/x", "venv/x", ".vornix/chat.json", "src/build/x"})
    dir.write(skipped, "");
  fs::create_directory_symlink(dir / "assets", dir / "linked");
  EXPECT_EQ(*list_files(dir.path(), "."), "App.tsx\nBee\nassets/\nassets/logo.svg\nbuild\nlinked\nmain.tsx\nsrc/");
  // The start folder is never skipped; a nested skipped folder is.
  dir.write("node_modules/x/node_modules/y", "");
  EXPECT_EQ(*list_files(dir.path(), "node_modules"), "node_modules/x/\nnode_modules/x/index.js");
  EXPECT_EQ(*list_files(dir.path(), ".git"), ".git/HEAD");
  EXPECT_EQ(list_files(dir.path(), "main.tsx").error(), "main.tsx: not a folder");
  EXPECT_EQ(list_files(dir.path(), "nope").error(), "nope: not a folder");
  fs::create_directory(dir / "only");
  fs::create_directory(dir / "only/node_modules");
  EXPECT_EQ(*list_files(dir.path(), "only"), "(empty)");
}

TEST(ListFiles, LimitsAndDepth) {
  test::TempDir dir;
  for (int i = 0; i < 600; ++i) dir.write("many/f" + std::to_string(1000 + i), "");
  auto got = list_files(dir.path(), "many");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->substr(got->rfind('\n') + 1), "(+100 more)");
  EXPECT_EQ(std::count(got->begin(), got->end(), '\n'), 500);
  std::string deep = "d";
  for (int i = 2; i <= 13; ++i) deep += "/d";
  fs::create_directories(dir / deep);
  auto tree = list_files(dir.path(), "d");
  ASSERT_TRUE(tree);
  EXPECT_EQ(std::count(tree->begin(), tree->end(), '\n'), 11);  // depths 1..12 below the start
}

TEST(SearchFiles, HitsCountsAndGlobs) {
  test::TempDir dir;
  dir.write("a.py", "x = 1\ny = 2\nx = x + 1\n");
  dir.write("main.PY", "x\n");
  dir.write("test_utils.py", "x\n");
  dir.write("latest.js", "x\n");
  dir.write("Test.js", "x\n");
  dir.write("crlf.txt", "endx\r\nab\r\n");
  dir.write("bin.dat", std::string("x\0x", 3));
  dir.write("node_modules/m.js", "x\n");
  dir.write(".vornix/tool-output/1-run.txt", "x\n");
  fs::create_symlink(dir / "a.py", dir / "link.py");
  EXPECT_EQ(*search_files(dir.path(), "x", ".", "*.py"),
            "a.py:1: x = 1\na.py:3: x = x + 1\nmain.PY:1: x\ntest_utils.py:1: x");
  EXPECT_EQ(*search_files(dir.path(), "x", ".", "test"), "latest.js:1: x\ntest_utils.py:1: x");
  EXPECT_EQ(*search_files(dir.path(), "x", ".", "src/*.ts"), "No matches.");
  // Lines never join, and "$" sees the line without its "\r".
  EXPECT_EQ(*search_files(dir.path(), "x$", "crlf.txt", std::nullopt), "crlf.txt:1: endx");
  EXPECT_EQ(*search_files(dir.path(), "x\\sab", ".", std::nullopt), "No matches.");
  EXPECT_EQ(*search_files(dir.path(), "(?i)ENDX", ".", std::nullopt), "crlf.txt:1: endx");
  EXPECT_EQ(*search_files(dir.path(), "\\Aab", ".", std::nullopt), "crlf.txt:2: ab");
  EXPECT_EQ(*search_files(dir.path(), "^y", "a.py", "*.js"), "No matches.");
  EXPECT_EQ(search_files(dir.path(), "(", ".", std::nullopt).error().rfind("bad pattern: ", 0), 0u);
  EXPECT_EQ(search_files(dir.path(), "x", "../", std::nullopt).error(), "../: outside the activity folder");
}

TEST(SearchFiles, LimitsCutsAndEmptyPattern) {
  test::TempDir dir;
  std::string lines;
  for (int i = 0; i < 250; ++i) lines += "match " + std::to_string(i) + "\n";
  dir.write("a.txt", lines);
  dir.write("b.txt", std::string(500, 'm') + "\n\n");
  auto got = search_files(dir.path(), "m", ".", std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->substr(got->rfind('\n') + 1), "(251 matches in all; showing 200)");
  auto all = search_files(dir.path(), "", "b.txt", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "b.txt:1: " + std::string(240, 'm') + "\nb.txt:2: ");
}

// Files are searched many at a time, yet the hit lines are the first 200 in walker order (a
// folder's contents right after it), and every later hit is counted.
TEST(SearchFiles, ParallelSearchKeepsWalkerOrder) {
  test::TempDir dir;
  const std::string body = "hit\nmiss\nhit\nmiss\nhit\n";
  std::vector<std::string> order;  // the files in walker order
  for (int d = 0; d < 30; ++d) {
    const std::string folder = "d" + std::string(d < 10 ? "0" : "") + std::to_string(d) + "/";
    for (const char* name : {"f0.txt", "f1.txt", "f2.txt", "g/x.txt", "g/y/z.txt", "h.txt"}) {
      dir.write(folder + name, body);
      order.push_back(folder + name);
    }
  }
  dir.write("node_modules/m.js", body);
  std::string expected;
  std::size_t shown = 0;
  for (const auto& file : order)
    for (int line : {1, 3, 5})
      if (shown++ < 200) expected += file + ":" + std::to_string(line) + ": hit\n";
  expected += "(540 matches in all; showing 200)";
  for (int round = 0; round < 5; ++round) EXPECT_EQ(*search_files(dir.path(), "hit", ".", std::nullopt), expected);
  EXPECT_EQ(*search_files(dir.path(), "h[i]t", "d07/g", std::nullopt),
            "d07/g/x.txt:1: hit\nd07/g/x.txt:3: hit\nd07/g/x.txt:5: hit\nd07/g/y/z.txt:1: hit\nd07/g/y/z.txt:3: hit\n"
            "d07/g/y/z.txt:5: hit");
}

// Strings the expression needs are looked for before it runs; the lines found are still those
// the expression matches in the decoded text, whatever the letter case or bad bytes.
TEST(SearchFiles, LinesFoundAreThoseTheExpressionMatches) {
  test::TempDir dir;
  const struct {
    const char* pattern;
    std::string text;
    const char* expected;
  } cases[] = {
      {"useState", "USESTATE\nconst [a] = useState(1)\n", "f:2: const [a] = useState(1)"},
      {"\\w+Error\\(", "(Error(\nnew NetworkError(x)\n", "f:2: new NetworkError(x)"},
      {"(?i)todo|fixme", "// ToDo\n# FIXME later\nnothing\n", "f:1: // ToDo\nf:2: # FIXME later"},
      // Letters outside ASCII that fold to k and s.
      {"(?i)kit", "\xE2\x84\xAAIT\nkid\n", "f:1: \xE2\x84\xAAIT"},
      {"(?i)used", "u\xC5\xBF" "ed\n", "f:1: u\xC5\xBF" "ed"},
      // A bad byte is matched and shown as U+FFFD; a plain string is not found through it.
      {"ab.cd", "ab\xFF" "cd\nabXcd\n", "f:1: ab\xEF\xBF\xBD" "cd\nf:2: abXcd"},
      {"abcd", "ab\xFF" "cd\n", "No matches."},
      {"\xEF\xBF\xBD", "a\xFF" "b\n", "f:1: a\xEF\xBF\xBD" "b"},
      {"Error\\(", "\xFF" "Error(\r\n", "f:1: \xEF\xBF\xBD" "Error("},
      {"\xED\x95\x99\xEC\x83\x9D \\d+", "\xED\x95\x99\xEC\x83\x9D 12\n\xED\x95\x99\xEC\x83\x9D\n",
       "f:1: \xED\x95\x99\xEC\x83\x9D 12"},
  };
  for (const auto& c : cases) {
    dir.write("f", c.text);
    EXPECT_EQ(*search_files(dir.path(), c.pattern, "f", std::nullopt), c.expected) << c.pattern;
  }
}

}  // namespace
}  // namespace vornix::agent::tools

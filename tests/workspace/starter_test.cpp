/*
 * Checks the starter from its built-in table of templates to the files written into a folder. The
 * first tests compare the table with the source folder and fix where title markers may stand; the
 * next ones cover how a title is normalised and escaped for each marker. The seeding tests then
 * use that same table and fill_title_markers to work out what the disk should hold, so they rely
 * on the earlier ones. They tell three outcomes apart: seeded (true), left alone (false) and
 * failed (an error text).
 */
#include "workspace/starter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/build_tree.hpp"
#include "temp_dir.hpp"
#include "workspace/starter_templates.hpp"

namespace vornix::workspace {
namespace {
using testing::TempDir;
using testing::files_below;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

TEST(StarterTemplates, TableMatchesTheStarterFolder) {
  auto rows = starter_templates();
  // The row count and the three positions below pin the table's order. Other tests lean on it: the
  // interrupted seeding needs \".gitignore\" to be the first file written. Adding or removing a
  // starter file means changing these numbers.
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front().path, ".gitignore");
  EXPECT_EQ(rows[7].path, "vornix/vite-plugin.ts");
  EXPECT_EQ(rows.back().path, "vite.config.ts");
  std::size_t total = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row.contents, read_text(test::source_tree() / "starter" / std::string(row.path))) << row.path;
    total += row.contents.size();
  }
  EXPECT_EQ(total, starter_templates_bytes());
  // The clean-up test expects the same size, to tell the starter's file from the student's.
  EXPECT_EQ(find_starter_template(".gitignore")->contents.size(), 251u);
}

TEST(StarterTemplates, MarkersStandOnlyWhereExpected) {
  for (const auto& row : starter_templates()) {
    // The plain marker is not part of the longer two: after \"TITLE_\" it goes on with an
    // underscore, they with \"MD\" or \"HTML\". Each count therefore covers its own marker alone.
    auto count = [&](std::string_view m) {
      std::size_t n = 0;
      for (auto at = row.contents.find(m); at != std::string_view::npos; at = row.contents.find(m, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("__VORNIX_TITLE_MD__"), row.path == "AGENTS.md" ? 1u : 0u) << row.path;
    EXPECT_EQ(count("__VORNIX_TITLE_HTML__"), row.path == "index.html" ? 1u : 0u) << row.path;
    bool script = row.path == "src/components/AppLayout.tsx" || row.path == "src/pages/Home.tsx";
    // The script marker may occur several times in a file, so its presence is checked and not a
    // count.
    EXPECT_EQ(count("__VORNIX_TITLE__") > 0, script) << row.path;
  }
  EXPECT_TRUE(find_starter_template("AGENTS.md")->contents.starts_with("# __VORNIX_TITLE_MD__\n"));
}

TEST(StarterTitle, Forms) {
  struct Case {
    std::string title, plain, html, json;
  };
  // Runs of white space become one space and the ends are trimmed; the no-break space, the
  // ideographic space and the line separator count as white space too. A title with nothing left
  // becomes the default. The HTML form escapes the ampersand, angle brackets and double quotes but
  // leaves the apostrophe, and the script form is a quoted JSON string.
  const std::vector<Case> cases = {
      {"", "우리 앱", "우리 앱", "\"우리 앱\""},
      {" \t\u00a0\u3000\n ", "우리 앱", "우리 앱", "\"우리 앱\""},
      {"  Tom's   <Cats>  & Dogs ", "Tom's <Cats> & Dogs", "Tom's &lt;Cats&gt; &amp; Dogs",
       "\"Tom's <Cats> & Dogs\""},
      {"say \"hi\"\\now", "say \"hi\"\\now", "say &quot;hi&quot;\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"a\u2028b\u00a0c", "a b c", "a b c", "\"a b c\""},
      {"&lt;", "&lt;", "&amp;lt;", "\"&lt;\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starter_title(c.title), c.plain) << c.title;
    EXPECT_EQ(fill_title_markers("__VORNIX_TITLE_MD__", c.title), c.plain);
    EXPECT_EQ(fill_title_markers("<title>__VORNIX_TITLE_HTML__</title>", c.title), "<title>" + c.html + "</title>");
    EXPECT_EQ(fill_title_markers("x = __VORNIX_TITLE__;", c.title), "x = " + c.json + ";");
  }
}

TEST(StarterTitle, ATitleHoldingAMarkerIsFilledInOnce) {
  // The title is itself a marker. The first marker is replaced by the bare title, which must not
  // be scanned again, or it would turn into the quoted form that belongs to the second marker
  // alone.
  EXPECT_EQ(fill_title_markers("# __VORNIX_TITLE_MD__ / __VORNIX_TITLE__", "__VORNIX_TITLE__"),
            "# __VORNIX_TITLE__ / \"__VORNIX_TITLE__\"");
  // A marker with an unknown ending, or one cut off before its closing underscores, stays as it
  // is.
  EXPECT_EQ(fill_title_markers("__VORNIX_TITLE_X__ __VORNIX_TITLE", "t"), "__VORNIX_TITLE_X__ __VORNIX_TITLE");
}

TEST(SeedStarter, EmptyAndIgnorableFoldersAreSeeded) {
  TempDir tmp;
  fs::path dir = tmp.path() / "a";
  fs::create_directories(dir);
  // None of these entries counts as the student's own work, so the folder still passes as empty.
  for (const char* name : {".git", ".venv", ".vornix", "node_modules", "old-files-20250101-0900"})
    fs::create_directories(dir / name);
  for (const char* name : {".DS_Store", "Thumbs.db", "desktop.ini"}) write_text(dir / name, "x");
  write_text(dir / ".gitignore", "mine\n");
  write_text(dir / "old-files-x", "a file counts too");

  auto seeded = seed_starter_if_empty(dir, "  My   App ");
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  EXPECT_TRUE(*seeded);
  EXPECT_EQ(read_text(dir / ".gitignore"), std::string(find_starter_template(".gitignore")->contents));
  EXPECT_TRUE(read_text(dir / "AGENTS.md").starts_with("# My App\n"));
  EXPECT_NE(read_text(dir / "index.html").find("<title>My App</title>"), std::string::npos);
  EXPECT_NE(read_text(dir / "src/components/AppLayout.tsx").find("\"My App\""), std::string::npos);
  EXPECT_NE(read_text(dir / "src/pages/Home.tsx").find("title={\"My App\"}"), std::string::npos);

  std::vector<std::string> expected;
  for (const auto& row : starter_templates()) expected.emplace_back(row.path);
  // \".gitignore\" is absent here because the starter's own row already covers it: the student's
  // version was overwritten. The full comparison below also fails on a leftover temporary file.
  for (const char* extra : {".DS_Store", "Thumbs.db", "desktop.ini", "old-files-x"}) expected.emplace_back(extra);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_below(dir), expected);
}

TEST(SeedStarter, AFolderWithAnEntryOfItsOwnIsLeftAlone) {
  // Near misses of the ignorable names: the match respects case, and \".git2\" shows that a prefix
  // of \".git\" is not enough. The trailing slash asks for a folder, and even an empty one counts
  // as the student's.
  for (const char* own : {"Desktop.ini", "README.md", "src/", "OLD-FILES-1", ".git2"}) {
    TempDir tmp;
    std::string name = own;
    if (name.ends_with('/')) fs::create_directories(tmp.path() / name);
    else write_text(tmp.path() / name, "mine");
    // An ignorable file beside the student's entry must not tip the decision. Leaving the folder
    // alone is a success with false, not an error.
    write_text(tmp.path() / "Thumbs.db", "x");
    auto seeded = seed_starter_if_empty(tmp.path(), "t");
    ASSERT_TRUE(seeded.has_value());
    EXPECT_FALSE(*seeded) << own;
    EXPECT_FALSE(fs::exists(tmp.path() / "package.json")) << own;
  }
}

TEST(SeedStarter, ASeedingCutShortIsCompletedOnTheNextCall) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  write_text(dir / ".git" / "config", "student's\n");
  // A folder where ".gitignore" goes stops the seeding at its first file.
  write_text(dir / ".gitignore" / "x", "");
  auto first = seed_starter_if_empty(dir, "My App");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "Is a directory");

  // Meanwhile: the obstacle went, a crash left two files cut, and the student wrote a starter
  // file of their own.
  fs::remove_all(dir / ".gitignore");
  const std::string agents = fill_title_markers(find_starter_template("AGENTS.md")->contents, "My App");
  // Both files are left as the beginning of their expected text, 40 bytes and none, and must be
  // written anew. \"src/App.tsx\" holds different text, so it has to be kept.
  write_text(dir / "AGENTS.md", agents.substr(0, 40));
  write_text(dir / "package.json", "");
  write_text(dir / "src" / "App.tsx", "// mine\n");

  // The new title must have no effect: the files are expected with the title of the first call, so
  // that one project never mixes two names. Without the unfinished first call, the entries now in
  // the folder would make this answer false.
  auto second = seed_starter_if_empty(dir, "Renamed meanwhile");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(*second);
  for (const auto& row : starter_templates()) {
    if (row.path == "src/App.tsx") continue;
    EXPECT_EQ(read_text(dir / std::string(row.path)), fill_title_markers(row.contents, "My App")) << row.path;
  }
  EXPECT_EQ(read_text(dir / "src" / "App.tsx"), "// mine\n");
  EXPECT_EQ(read_text(dir / ".git" / "config"), "student's\n");
  std::vector<std::string> expected{".git/config"};
  for (const auto& row : starter_templates()) expected.emplace_back(row.path);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_below(dir), expected);  // no marker, no temporary files left

  // Completed: the folder is the student's now.
  auto third = seed_starter_if_empty(dir, "My App");
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(*third);
}

TEST(SeedStarter, ErrorsAreTheSystemsText) {
  TempDir tmp;
  auto missing = seed_starter_if_empty(tmp.path() / "nope", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A file where a folder must go stops the writing with the system's text.
  write_text(tmp.path() / "vornix", "in the way");
  // Calls the writer directly, since seed_starter_if_empty would see \"vornix\" as the student's
  // own entry and return false without writing.
  auto blocked = write_project_templates(tmp.path(), "t");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_TRUE(fs::exists(tmp.path() / "package.json"));  // rows before it stay written
}

}  // namespace
}  // namespace vornix::workspace

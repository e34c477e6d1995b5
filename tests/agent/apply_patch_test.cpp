// The patch tool: the envelope, placing hunks, and writing all of a patch or none of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "agent/conversation/undo.hpp"
#include "agent/tools/apply_patch.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

// Every file below the folder (outside ".vornix") with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), dir).string();
    if (rel.rfind(".vornix", 0) == 0) {
      // Everything below this folder would fail the same prefix test, so stopping here only saves
      // the walk.
      it.disable_recursion_pending();
      continue;
    }
    // Folders get an entry too, so a comparison also notices an empty folder that was left behind
    // or lost.
    out[rel] = it->is_directory() ? "<folder>" : test::read_file(it->path());
  }
  return out;
}

TEST(ApplyPatch, ParsesTheEnvelope) {
  struct Case {
    const char* name;
    std::string patch;
    std::string error;  // empty: parses
  };
  // The begin and end markers are optional, may be indented, and text after the end marker is
  // ignored. File headers must start in the first column. Only one space after the colon is
  // dropped, which is why the path in the "no hunks" row is ' a b' with its leading space.
  const Case cases[] = {
      {"markers missing", "*** Add File: a\n+x", ""},
      {"markers repeated with blanks",
       "\n*** Begin Patch\n  *** Begin Patch  \n\n*** Delete File: a\n*** End Patch\ngarbage", ""},
      {"blank", " \n\t", "patch is required"},
      {"indented header", "  *** Delete File: a",
       "apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got:   *** Delete File: a"},
      {"code fence", "```\n*** Delete File: a\n```",
       "apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got: ```"},
      {"bad hunk line", "*** Update File: a\n@@\n\tx", "apply_patch: a hunk line must start with ' ', '+' or '-': \tx"},
      {"no hunks", "*** Update File:  a b\n*** End Patch", "apply_patch: ' a b' has no hunks"},
      {"only a move", "*** Update File: a\n*** Move to: b", ""},
      {"no sections", "*** Begin Patch\n*** End Patch",
       "apply_patch: the patch has no file sections (*** Update File: / *** Add File: / *** Delete File:)"},
  };
  for (const auto& c : cases) {
    auto got = parse_patch(c.patch);
    if (c.error.empty()) {
      // The streamed part runs only when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(got) << c.name << ": " << got.error();
    } else {
      // ASSERT leaves the test here if parsing succeeded, since the next line needs an error to
      // read.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  auto ops = parse_patch(
      "*** Add File: new.txt \n+kept  \nplain\n\n*** Update File: a.txt\n@@  anchor \n ctx  \n-old\n+new  \n\n"
      "*** End of File\n*** Move to: b.txt\n*** End Patch\n");
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 2u);
  EXPECT_EQ((*ops)[0].path, "new.txt");
  // Added lines lose their '+' but keep trailing spaces, and lines without a '+' are taken as they
  // stand, blank ones included.
  EXPECT_EQ((*ops)[0].lines, (std::vector<std::string>{"kept  ", "plain", ""}));
  using K = HunkLine::Kind;
  // Hunk lines, unlike added files, lose their trailing spaces: " ctx  " becomes context "ctx". A
  // fully blank line counts as empty context, and the final true comes from the end-of-file
  // marker. The move line is accepted even after the hunks.
  Hunk want{{{K::context, "ctx"}, {K::removed, "old"}, {K::added, "new"}, {K::context, ""}}, "anchor", true};
  EXPECT_EQ((*ops)[1].hunks, std::vector<Hunk>{want});
  EXPECT_EQ((*ops)[1].move_to, "b.txt");
}

TEST(ApplyPatch, PlacesHunks) {
  struct Case {
    const char* name;
    std::string file, patch_body, want;
  };
  // Matching tolerates differences in whitespace, and the patch's text is what gets written: "  a"
  // matched by "a" comes out as "a". Hunks need not go down the file, as in the fifth row, where
  // the first removes "k " after y and the second changes the "k" above it. One CRLF turns every
  // break into CRLF, but a missing final break stays missing unless the file was empty.
  const Case cases[] = {
      {"insert at top without anchor", "a\nb\n", "@@\n+x", "x\na\nb\n"},
      {"insert before the anchor", "a\nb\nc\n", "@@ b\n+x", "a\nx\nb\nc\n"},
      {"end of file wins over anchor", "a\nb\n", "@@ a\n+x\n*** End of File", "a\nb\nx\n"},
      {"patch indentation wins", "  a\n  b\n", "@@\n a\n-b\n+c", "a\nc\n"},
      {"exact above beats tolerant below", "x\nk\ny\nk \n", "@@\n y\n-k \n@@\n-k\n+K", "x\nK\ny\n"},
      {"crlf everywhere after", "a\r\nb\nc", "@@\n a\n+n", "a\r\nn\r\nb\r\nc"},
      {"empty file gets a final break", "", "@@\n+x", "x\n"},
      {"blank context line", "a\n\nb\n", "@@\n a\n\n-b", "a\n\n"},
      {"blank matches blanks last", "a\n   \nb\n", "@@\n a\n\n-b", "a\n\n"},
  };
  for (const auto& c : cases) {
    // The name "f" is only a label here: the contents are passed in directly, and the name returns
    // in error texts.
    auto ops = parse_patch("*** Update File: f\n" + c.patch_body);
    ASSERT_TRUE(ops) << c.name << ": " << ops.error();
    auto got = apply_hunks("f", c.file, (*ops)[0].hunks);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Hunk 1 matches, so the error must name hunk 2, counting from 1. Only the first four of its six
  // lines are quoted, which keeps the message short.
  auto ops = parse_patch("*** Update File: f\n@@\n a\n-b\n@@\n 1\n 2\n 3\n 4\n 5\n-6");
  EXPECT_EQ(apply_hunks("f", "a\nb\n", (*ops)[0].hunks).error(),
            "f: apply_patch: hunk 2 does not match the file (copy the context lines exactly from read_file):\n  1\n  "
            "2\n  3\n  4");
}

TEST(ApplyPatch, ReportsEachChange) {
  test::TempDir dir;
  dir.write("src/App.tsx", "a\nb\nc\n");
  dir.write("old.ts", "o\n");
  dir.write("m.txt", "1\n2\n");
  // The first update has no "@@" line, so its hunk starts right below the header. The move also
  // carries a hunk, so the file changes its place and its contents in one section.
  auto got =
      apply_patch(dir.path(), dir / ".vornix/undo/1",
                  "*** Begin Patch\n*** Update File: src/App.tsx\n a\n-b\n+B\n+B2\n*** Add File: src/Scores.tsx\n"
                  "+1\n+2\n+3\n*** Delete File: old.ts\n*** Update File: m.txt\n*** Move to: moved/m.txt\n@@\n"
                  "-1\n*** Add File: empty.txt\n*** End Patch");
  ASSERT_TRUE(got) << got.error();
  // The literals are split before "1" because a hex escape takes every hex digit that follows, and
  // "\x921" would be read as one number. A move is reported twice, as the deletion of the old path
  // and as the move with its line counts.
  EXPECT_EQ(*got,
            "Applied patch: updated src/App.tsx (+2 \xE2\x88\x92" "1); added src/Scores.tsx (3 lines); deleted old.ts; "
            "deleted m.txt; moved m.txt \xE2\x86\x92 moved/m.txt (+0 \xE2\x88\x92" "1); added empty.txt (0 lines)");
  // An added file without lines still holds a single line break, though the report counts 0 lines.
  EXPECT_EQ(snapshot(dir.path()),
            (std::map<std::string, std::string>{{"empty.txt", "\n"},
                                                {"moved", "<folder>"},
                                                {"moved/m.txt", "2\n"},
                                                {"src", "<folder>"},
                                                {"src/App.tsx", "a\nB\nB2\nc\n"},
                                                {"src/Scores.tsx", "1\n2\n3\n"}}));
}

// Each section works on the result of those before it, not on the disk as it was at the start. The
// second update of a.txt must find "one" already in place, and d.txt is added and deleted within
// one patch, so it must not exist afterwards.
TEST(ApplyPatch, LaterSectionsSeeEarlierOnes) {
  test::TempDir dir;
  dir.write("a.txt", "1\n2\n");
  auto got = apply_patch(
      dir.path(), dir / "u",
      "*** Update File: a.txt\n-1\n+one\n*** Update File: a.txt\n-2\n+two\n"
      "*** Add File: n.txt\n+x\n*** Update File: n.txt\n-x\n+y\n*** Add File: d.txt\n*** Delete File: d.txt");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(test::read_file(dir / "a.txt"), "one\ntwo\n");
  EXPECT_EQ(test::read_file(dir / "n.txt"), "y\n");
  EXPECT_FALSE(fs::exists(dir / "d.txt"));
  // a.txt is on disk when this call starts, so the error can only come from the second delete
  // seeing the first.
  EXPECT_EQ(apply_patch(dir.path(), dir / "u", "*** Delete File: a.txt\n*** Delete File: a.txt").error(),
            "a.txt: not a file");
  // n.txt was left by the first patch in this test, and adding a file does not overwrite one that
  // exists.
  EXPECT_EQ(apply_patch(dir.path(), dir / "u", "*** Add File: n.txt\n+x").error(),
            "n.txt: already exists (use *** Update File: to change it)");
}

TEST(ApplyPatch, AllOrNothing) {
  test::TempDir dir;
  dir.write("a.txt", "a\n");
  dir.write("b.txt", "b\n");
  dir.write("c.txt", "c\n");
  // This folder has two uses: the snapshots show whether a rollback keeps empty folders, and the
  // last loop tries to move a file onto it.
  fs::create_directories(dir / "empty-dir");
  const auto before = snapshot(dir.path());
  // The third write needs a folder where a file stands; permission bits would not stop root.
  auto got = apply_patch(dir.path(), dir / ".vornix/undo/1",
                         "*** Update File: a.txt\n-a\n+A\n*** Delete File: b.txt\n*** Add File: c.txt/x/y.txt\n+y\n"
                         "*** Add File: new/d.txt\n+d\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "c.txt/x/y.txt: Not a directory");
  // By the time the third section fails, a.txt and b.txt come earlier in the patch and must end up
  // with their old bytes. Comparing the whole tree also proves that no "new" or "new/d.txt"
  // remains.
  EXPECT_EQ(snapshot(dir.path()), before);
  // What was put back offers nothing to undo, and the undo folder keeps nothing of the call.
  EXPECT_TRUE(load_undo_manifest(dir / ".vornix/undo/1").empty());
  EXPECT_TRUE(fs::is_empty(dir / ".vornix/undo/1"));

  // A move whose target cannot be written keeps its source.
  got = apply_patch(dir.path(), dir / ".vornix/undo/2", "*** Update File: a.txt\n*** Move to: c.txt/a.txt\n-a\n+A");
  ASSERT_FALSE(got);
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_TRUE(load_undo_manifest(dir / ".vornix/undo/2").empty());
  // "." names the activity folder itself.
  for (const char* target : {"empty-dir", "."}) {
    got = apply_patch(dir.path(), dir / ".vornix/undo/2",
                      std::string("*** Update File: a.txt\n*** Move to: ") + target + "\n-a\n+A");
    ASSERT_FALSE(got);
    // The error names the target as written in the patch, so "." appears as "." and not as a full
    // path.
    EXPECT_EQ(got.error(), std::string(target) + ": is a folder");
  }
  // Both refused moves must leave a.txt in place with its old contents, although their hunk itself
  // would match.
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace vornix::agent::tools

// Undo snapshots: recording, the manifest, pruning and agent_undo.
#include "agent/conversation/undo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "agent/tools/apply_patch.hpp"
#include "agent_harness.hpp"
#include "support/proc_io.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class UndoTest : public ::testing::Test {
 protected:
  test::AgentHarness h;
  fs::path dir = h.activity("act");
  fs::path undo = dir / ".vornix" / "undo";

  void write(const std::string& rel, const std::string& text) { h.temp.write("ws/act/" + rel, text); }
  std::string read(const std::string& rel) { return test::read_file(dir / rel); }
  // A snapshot folder with a manifest text and backup copies.
  fs::path snapshot(const std::string& name, const std::string& manifest,
                    const std::vector<std::pair<std::string, std::string>>& copies = {}) {
    auto s = undo / name;
    fs::create_directories(s);
    if (!manifest.empty()) h.temp.write(fs::relative(s / "manifest.json", h.temp.path()).string(), manifest);
    for (const auto& [n, text] : copies) h.temp.write(fs::relative(s / n, h.temp.path()).string(), text);
    return s;
  }
  Result<std::string> undo_call(const std::string& d = "") {
    return h.run("agent_undo", {{"conversation", "c"}, {"dir", d.empty() ? dir.string() : d}});
  }
};

TEST_F(UndoTest, RecordingKeepsTheFirstStateOfEachPathOnly) {
  auto snap = undo / "1700000000000";
  write("src/App.tsx", "old app");
  // Three writes of one file, a file made and then edited, a file deleted. The tools replace a
  // file by a new one, never write into it.
  for (const char* text : {"v1", "v2", "v3"}) {
    ASSERT_TRUE(snapshot_for_undo(snap, dir, dir / "src/App.tsx"));
    write("src/App.tsx.new", text);
    fs::rename(dir / "src/App.tsx.new", dir / "src/App.tsx");
  }
  ASSERT_TRUE(snapshot_for_undo(snap, dir, dir / "src/new.ts"));
  write("src/new.ts", "made");
  ASSERT_TRUE(snapshot_for_undo(snap, dir, dir / "src/new.ts"));
  write("src/new.ts", "edited");
  write("lib/gone.txt", "was here");
  ASSERT_TRUE(snapshot_for_undo(snap, dir, dir / "lib/gone.txt"));
  fs::remove_all(dir / "lib");

  EXPECT_EQ(test::read_file(snap / "manifest.json"),
            R"({"files":[{"path":"src/App.tsx","existed":true,"backup":"0"},)"
            R"({"path":"src/new.ts","existed":false,"backup":"1"},)"
            R"({"path":"lib/gone.txt","existed":true,"backup":"2"}]})");
  EXPECT_FALSE(fs::exists(snap / "manifest.json.tmp"));

  EXPECT_EQ(undo_call(), "3");
  EXPECT_EQ(read("src/App.tsx"), "old app");
  EXPECT_FALSE(fs::exists(dir / "src/new.ts"));
  EXPECT_EQ(read("lib/gone.txt"), "was here");
  EXPECT_FALSE(fs::exists(snap));
}

// The bytes this thread has handed to write(2) so far.
std::uint64_t bytes_written() {
  if (auto written = test::thread_bytes_written()) return *written;
  ADD_FAILURE() << "no wchar in /proc/thread-self/io";
  return 0;
}

// A patch of many files records each once and writes the undo record once, not once per file:
// what it writes grows with the files, not with their square.
TEST_F(UndoTest, APatchOfManyFilesWritesTheRecordOnce) {
  constexpr int kAdded = 400;
  write("src/App.tsx", "old app\n");
  write("gone.txt", "was here\n");
  std::string patch = "*** Begin Patch\n*** Update File: src/App.tsx\n-old app\n+new app\n";
  std::vector<SnapFile> expected{{"src/App.tsx", true, "0"}};
  for (int i = 0; i < kAdded; ++i) {
    auto path = "src/pages/page" + std::to_string(i) + ".tsx";
    patch += "*** Add File: " + path + "\n+export default " + std::to_string(i) + ";\n";
    expected.push_back({path, false, std::to_string(i + 1)});
  }
  patch += "*** Delete File: gone.txt\n*** End Patch";
  expected.push_back({"gone.txt", true, std::to_string(kAdded + 1)});
  auto snap = undo / "1700000000000";
  // The file the patch updates is kept as its own copy: the record names its inode.
  struct stat app {};
  ASSERT_EQ(::stat((dir / "src/App.tsx").c_str(), &app), 0);
  expected[0].inode = app.st_ino;

  const auto before = bytes_written();
  auto applied = tools::apply_patch(dir, snap, patch);
  const auto written = bytes_written() - before;
  ASSERT_TRUE(applied) << applied.error();
  const auto manifest = test::read_file(snap / "manifest.json");
  EXPECT_EQ(manifest, undo_manifest_text(expected));
  // The files, their backups and one manifest, with room to spare; a manifest rewritten per file
  // comes to about kAdded / 2 manifests.
  std::uint64_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files += e.file_size();
  EXPECT_LT(written, files + 3 * manifest.size()) << "a manifest is " << manifest.size() << " bytes";

  EXPECT_EQ(undo_call(), std::to_string(kAdded + 2));
  EXPECT_EQ(read("src/App.tsx"), "old app\n");
  EXPECT_EQ(read("gone.txt"), "was here\n");
  EXPECT_TRUE(fs::is_empty(dir / "src/pages"));
}

// A patch copies a file it has read from those bytes, under the backup's own name. What a stopped
// call left at that name (a torn copy, or a link planted there) is replaced, never written through,
// and the Undo gives back the file as the patch found it.
TEST_F(UndoTest, ACopyMadeFromTheReadBytesReplacesWhatWasLeftAtItsName) {
  const auto outside = h.temp.path() / "outside.txt";
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> leftovers = {
      {"a torn copy", [](const fs::path& at) { std::ofstream(at) << "torn"; }},
      {"a link", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
  };
  for (const auto& [what, leave] : leftovers) {
    SCOPED_TRACE(what);
    fs::remove_all(undo);
    h.temp.write("outside.txt", "not ours");
    write("a.txt", "old a\n");
    write("b.txt", "old b\n");
    const auto snap = undo / "1700000000000";
    ASSERT_TRUE(tools::apply_patch(dir, snap, "*** Update File: a.txt\n-old a\n+new a"));
    leave(snap / "1");
    auto applied = tools::apply_patch(dir, snap, "*** Update File: b.txt\n-old b\n+new b");
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(read("b.txt"), "new b\n");
    EXPECT_EQ(test::read_file(outside), "not ours");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(snap / "1")));
    EXPECT_EQ(undo_call(), "2");
    EXPECT_EQ(read("a.txt"), "old a\n");
    EXPECT_EQ(read("b.txt"), "old b\n");
  }
}

TEST_F(UndoTest, ManifestReadingIsStrict) {
  const std::string good = R"({"files":[{"path":"a","existed":true,"backup":"0"}]})";
  EXPECT_EQ(parse_undo_manifest(good), (std::vector<SnapFile>{{"a", true, "0"}}));
  EXPECT_EQ(parse_undo_manifest(" {\"files\":[],\"other\":1} \n"), std::vector<SnapFile>{});
  const std::string kept = R"({"files":[{"path":"a","existed":true,"backup":"0","inode":18446744073709551615}]})";
  EXPECT_EQ(parse_undo_manifest(kept), (std::vector<SnapFile>{{"a", true, "0", 18446744073709551615u}}));
  EXPECT_EQ(undo_manifest_text(*parse_undo_manifest(kept)), kept);
  for (const char* bad : {
           "", "[]", R"({"files":{}})", R"({"files":[]} x)", R"({"files":[],"files":[]})",
           R"({"files":[{"path":"a","existed":true}]})", R"({"files":[{"path":"a","existed":1,"backup":"0"}]})",
           R"({"files":[{"path":"a","path":"b","existed":true,"backup":"0"}]})",
           R"({"files":[{"path":"a","existed":true,"backup":"../x"}]})",
           R"({"files":[{"path":"a","existed":true,"backup":""}]})", R"({"files":[7]})",
           R"({"files":[{"path":"a","existed":true,"backup":"0","inode":"12"}]})",
           R"({"files":[{"path":"a","existed":true,"backup":"0","inode":-1}]})",
           R"({"files":[{"path":"a","existed":true,"backup":"0","inode":1.5}]})",
           R"({"files":[{"path":"a","existed":false,"backup":"0","inode":12}]})"}) {
    EXPECT_FALSE(parse_undo_manifest(bad)) << bad;
  }
}

TEST_F(UndoTest, PruningKeepsTheNewestByLeadingDigits) {
  auto folder = h.temp.path() / "prune";
  for (const char* name : {"300", "20-b", "20-a", "x", "1000.txt", "99999999999999999999999999999999999999999", "4"})
    h.temp.write(fs::relative(folder / name, h.temp.path()).string() + (std::string(name) == "4" ? "/inner" : ""), "");
  prune_undo_snapshots(h.temp.path(), "prune", 3);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  // Gone: the name without digits and the too-large number (age 0), then "4" and the older "20-".
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.contains("300") && left.contains("1000.txt")) << left.size();
  EXPECT_EQ(snapshot_age("0012ab"), 12u);
  EXPECT_EQ(snapshot_age("x1"), 0u);
}

TEST_F(UndoTest, UndoCases) {
  const std::string sample =
      R"({"files":[{"path":"src/App.tsx","existed":true,"backup":"0"},{"path":"src/index.css","existed":false,)"
      R"("backup":"1"}]})";
  auto outside = h.temp.path() / "outside";
  fs::create_directories(outside);
  h.temp.write("outside/secret", "keep");
  const Result<std::string> damaged = fail(kUndoLastDamaged);

  struct Case {
    const char* name;
    std::function<void()> setup;
    Result<std::string> answer;
    bool snapshot_kept;  // of the newest snapshot "200"
    bool set_aside = false;  // moved whole to ".vornix/undo-damaged/200"
    bool restored_nothing = false;  // src/ stays as it was: no file made there
  };
  const Case cases[] = {
      {"sample manifest",
       [&] {
         write("src/App.tsx", "new");
         write("src/index.css", "made");
         snapshot("200", sample, {{"0", "old"}});
       },
       "2", false},
      {"missing manifest counts as empty", [&] { snapshot("200", ""); }, fail(kNothingToUndo), false},
      // A record that could not be written leaves its copies without a manifest.
      {"copies without a manifest",
       [&] {
         snapshot("200", "", {{"0", "copy"}});
       },
       damaged, false, true},
      {"no undo folder", [] {}, fail(kNothingToUndo), false},
      {"only stray files", [&] { h.temp.write("ws/act/.vornix/undo/200", "x"); }, fail(kNothingToUndo), true},
      {"damaged manifest",
       [&] {
         snapshot("200", "{\"files\":[", {{"0", "copy"}});
       },
       damaged, false, true},
      {"unreadable manifest",
       [&] {
         fs::create_directories(snapshot("200", "", {{"0", "copy"}}) / "manifest.json");
       },
       damaged, false, true},
      {"backup that climbs out",
       [&] {
         h.temp.write("ws/act/.vornix/undo/x", "stolen");
         snapshot("200", R"({"files":[{"path":"a","existed":true,"backup":"../x"}]})", {{"0", "copy"}});
       },
       damaged, false, true},
      // A planted snapshot never blocks the ones before it: anything it names outside the folder, in
      // the program's own records or through a link is a damaged snapshot, set aside whole.
      {"path through a link to outside",
       [&] {
         fs::create_directory_symlink(outside, dir / "link");
         snapshot("200", R"({"files":[{"path":"link/secret","existed":true,"backup":"0"}]})", {{"0", "evil"}});
       },
       damaged, false, true},
      {"file that is a link to outside",
       [&] {
         fs::create_symlink(outside / "secret", dir / "f");
         snapshot("200", R"({"files":[{"path":"f","existed":false,"backup":"0"}]})");
       },
       damaged, false, true},
      {"path into the program's records",
       [&] {
         snapshot("200", R"({"files":[{"path":"src/a","existed":true,"backup":"0"},)"
                         R"({"path":".vornix/links.json","existed":true,"backup":"1"}]})",
                  {{"0", "a"}, {"1", R"({"files":[{"addedAt":1,"name":"p","path":"/etc/passwd"}]})"}});
       },
       damaged, false, true, true},
      {"backup that is a link to a file outside",
       [&] {
         snapshot("200", R"({"files":[{"path":"src/p","existed":true,"backup":"0"}]})");
         fs::create_symlink(outside / "secret", undo / "200/0");
       },
       damaged, false, true, true},
      {"backup that is a hard link to a file outside",
       [&] {
         snapshot("200", R"({"files":[{"path":"src/p","existed":true,"backup":"0"}]})");
         fs::create_hard_link(outside / "secret", undo / "200/0");
       },
       damaged, false, true, true},
      {"manifest that is a link",
       [&] {
         snapshot("200", "", {{"0", "copy"}});
         h.temp.write("outside/manifest.json", R"({"files":[{"path":"src/p","existed":true,"backup":"0"}]})");
         fs::create_symlink(outside / "manifest.json", undo / "200/manifest.json");
       },
       damaged, false, true, true},
      {"manifest that is a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((snapshot("200", "", {{"0", "copy"}}) / "manifest.json").c_str(), 0600), 0);
       },
       damaged, false, true, true},
      {"manifest with too many entries",
       [&] {
         std::vector<SnapFile> files;
         for (std::size_t i = 0; i <= kUndoEntriesMax; ++i) files.push_back({"src/f" + std::to_string(i), false, "1"});
         snapshot("200", undo_manifest_text(files), {{"0", "copy"}});
       },
       damaged, false, true, true},
      {"manifest too large",
       [&] {
         snapshot("200", std::string(kUndoManifestBytesMax, ' ') + R"({"files":[]})", {{"0", "copy"}});
       },
       damaged, false, true},
      {"copy that fails", [&] { snapshot("200", R"({"files":[{"path":"a","existed":true,"backup":"0"}]})"); },
       fail("a: No such file or directory"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.setup();
    EXPECT_EQ(undo_call(), c.answer);
    EXPECT_EQ(fs::exists(undo / "200"), c.snapshot_kept);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / ".vornix/undo-damaged/200")), c.set_aside);
    if (c.restored_nothing) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "src")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".vornix/links.json")));
    }
    EXPECT_EQ(test::read_file(outside / "secret"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()),
              fs::exists(outside / "manifest.json") ? 2 : 1);
    fs::remove(outside / "manifest.json");
  }
}

// A damaged newest record takes the click and restores nothing: it is set aside whole (an empty one
// is dropped on the way), and the next undo takes the run before it.
TEST_F(UndoTest, ADamagedNewestRecordRestoresNothingAndIsSetAside) {
  write("a.txt", "now");
  h.temp.write("home-file", "private");
  snapshot("100", R"({"files":[{"path":"a.txt","existed":true,"backup":"0"}]})", {{"0", "before"}});
  snapshot("200", "{\"files\":[", {{"0", "lost?"}});
  snapshot("300", R"({"files":[{"path":"a.txt","existed":true,"backup":"0"}]})");
  fs::create_hard_link(h.temp.path() / "home-file", undo / "300/0");
  snapshot("400", R"({"files":[]})");
  h.temp.write("ws/act/.vornix/undo-damaged/200/manifest.json", "an earlier one");

  EXPECT_EQ(undo_call(), fail(kUndoLastDamaged));
  EXPECT_EQ(read("a.txt"), "now");
  EXPECT_FALSE(fs::exists(undo / "400"));
  EXPECT_TRUE(fs::exists(dir / ".vornix/undo-damaged/300/0"));
  EXPECT_TRUE(fs::exists(undo / "200"));

  EXPECT_EQ(undo_call(), fail(kUndoLastDamaged));
  EXPECT_EQ(read("a.txt"), "now");
  EXPECT_EQ(read(".vornix/undo-damaged/200-2/manifest.json"), "{\"files\":[");
  EXPECT_EQ(read(".vornix/undo-damaged/200-2/0"), "lost?");
  EXPECT_EQ(read(".vornix/undo-damaged/200/manifest.json"), "an earlier one");

  EXPECT_EQ(undo_call(), "1");
  EXPECT_EQ(read("a.txt"), "before");
  EXPECT_TRUE(fs::is_empty(undo));
  EXPECT_EQ(undo_call(), fail(kNothingToUndo));
  // Pruning the undo folder never reaches what was set aside.
  prune_undo_snapshots(dir, ".vornix/undo", 0);
  EXPECT_TRUE(fs::exists(dir / ".vornix/undo-damaged/200-2/0"));
}

TEST_F(UndoTest, StepsBackNewestFirstAndRefusesDuringARunOrOutsideTheWorkspace) {
  write("a.txt", "now");
  snapshot("100", R"({"files":[{"path":"a.txt","existed":true,"backup":"0"}]})", {{"0", "first"}});
  snapshot("200", R"({"files":[{"path":"a.txt","existed":true,"backup":"0"}]})", {{"0", "second"}});
  snapshot("abc", R"({"files":[{"path":"a.txt","existed":true,"backup":"0"}]})", {{"0", "oldest"}});

  ASSERT_TRUE(h.agent->running.write([](RunTable& t) { t.running.insert("c"); }));
  EXPECT_EQ(undo_call(), fail(kUndoWhileRunning));
  EXPECT_EQ(read("a.txt"), "now");
  ASSERT_TRUE(h.agent->running.write([](RunTable& t) { t.running.clear(); }));

  EXPECT_EQ(undo_call(h.temp.path().string()), fail("작업 폴더가 아니에요"));
  EXPECT_EQ(undo_call((h.root() / "missing").string()), fail("작업 폴더가 아니에요"));

  EXPECT_EQ(undo_call(), "1");
  EXPECT_EQ(read("a.txt"), "second");
  EXPECT_EQ(undo_call(), "1");
  EXPECT_EQ(read("a.txt"), "first");
  EXPECT_EQ(undo_call(), "1");
  EXPECT_EQ(read("a.txt"), "oldest");
  EXPECT_EQ(undo_call(), fail(kNothingToUndo));
}

// Backups are linked back in, not copied: an Undo that stopped half-way (its last entry put back,
// the next one linked beside its target) runs again to the end, and what it puts back is a file of
// its own, changed now, once the snapshot is gone.
TEST_F(UndoTest, AnUndoThatStoppedHalfWayRunsAgainAndLeavesPlainFiles) {
  write("src/a.txt", "agent a");
  write("src/b.txt", "agent b");
  write("c.txt", "agent c");
  const auto s = snapshot("200",
                          R"({"files":[{"path":"src/a.txt","existed":true,"backup":"0"},)"
                          R"({"path":"src/b.txt","existed":true,"backup":"1"},)"
                          R"({"path":"c.txt","existed":true,"backup":"2"}]})",
                          {{"0", "old a"}, {"1", "old b"}, {"2", "old c"}});
  fs::remove(dir / "c.txt");
  fs::create_hard_link(s / "2", dir / "c.txt");
  fs::create_hard_link(s / "1", dir / "src/.b.txt.undo-tmp");
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  fs::last_write_time(s / "0", before - std::chrono::hours(1));

  EXPECT_EQ(undo_call(), "3");
  for (const auto& [rel, text] : {std::pair{"src/a.txt", "old a"}, {"src/b.txt", "old b"}, {"c.txt", "old c"}}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(read(rel), text);
    EXPECT_EQ(fs::hard_link_count(dir / rel), 1u);
    EXPECT_GE(fs::last_write_time(dir / rel), before);
  }
  EXPECT_FALSE(fs::exists(undo / "200"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "src"), fs::directory_iterator()), 2);
}

// The undo folder behind a link: Undo and the prune at the end of every run list nothing there
// and delete nothing; the link is set aside and the next snapshot goes into a real folder.
TEST_F(UndoTest, AnUndoFolderThatIsALinkIsNeverListedOrPruned) {
  auto outside = h.temp.path() / "outside";
  for (const char* name : {"100", "200", "300", "400", "500", "600", "700"})
    h.temp.write("outside/" + std::string(name) + "/manifest.json", R"({"files":[]})");
  auto count = [&] { return std::distance(fs::directory_iterator(outside), fs::directory_iterator()); };
  for (const char* linked : {".vornix/undo", ".vornix"}) {
    SCOPED_TRACE(linked);
    fs::remove_all(dir / ".vornix");
    fs::create_directories((dir / linked).parent_path());
    fs::create_directory_symlink(outside, dir / linked);
    EXPECT_EQ(undo_call(), fail(kNothingToUndo));
    fs::remove_all(dir / ".vornix");
    fs::create_directories((dir / linked).parent_path());
    fs::create_directory_symlink(outside, dir / linked);
    prune_undo_snapshots(dir, ".vornix/undo", 0);
    EXPECT_EQ(count(), 7);
    fs::remove_all(dir / ".vornix");
    fs::create_directories((dir / linked).parent_path());
    fs::create_directory_symlink(outside, dir / linked);
    write("a.txt", "old");
    ASSERT_TRUE(snapshot_for_undo(undo / "800", dir, dir / "a.txt"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(undo / "800")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".vornix")));
    EXPECT_EQ(count(), 7);
    EXPECT_EQ(undo_call(), "1");
    EXPECT_EQ(count(), 7);
  }
}

}  // namespace
}  // namespace vornix::agent

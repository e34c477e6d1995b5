/*
 * Packs small archives into a temporary folder, unpacks them and checks what lands on disk. Most
 * tests go through unpack_bundled_runtimes, which picks a resources folder, reads its manifest and
 * then either reuses the folder named by the id or unpacks into a .partial- folder first; an
 * unpack_seconds of 0 means reuse. The state shared between calls is the runtimes folder: its
 * .complete marker decides on reuse, and its .lock keeps installs apart. The remaining tests call
 * the candidate list, check_entry and extract_tar_gz directly.
 */
#include "runtimes/archive.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/unique_fd.hpp"
#include "fixture.hpp"
#include "support/build_tree.hpp"
#include "support/small_disk.hpp"

namespace vornix::runtimes {
namespace {

using test::make_resources;
using test::read_file;
using test::TarEntry;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// These are only paths at first: res appears when a test fills it, and data when an install or a
// test creates it. Settings copies them as strings, so it has to be declared after them.
class UnpackTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path res = tmp.path() / "res";
  fs::path data = tmp.path() / "data";
  fs::path runtimes = data / "runtimes";
  const Settings settings{.data_dir = data.string(), .resources_dir = res.string()};
};

TEST_F(UnpackTest, FirstUnpackInstallsAndLaterCallsReuse) {
  make_resources(res, "rt-1");
  auto first = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->root, runtimes / "rt-1");
  EXPECT_EQ(first->manifest.node, "24.0.0");
  // A real unpack reports a time above 0; the value 0 is kept for reuse, and the other tests tell
  // the two apart by it.
  EXPECT_GT(first->unpack_seconds, 0.0);
  EXPECT_EQ(read_file(first->root / ".complete"), "rt-1");
  EXPECT_EQ(read_file(first->root / "node/bin/node"), "#!/bin/sh\necho node-one\n");
  EXPECT_EQ(fs::status(first->root / "uv/uv").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(first->root / "node/bin/npm"), "../lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(read_file(first->root / "uv/uv-copy"), "#!/bin/sh\necho uv\n");
  // The epoch of the file clock is up to the library, so the time is converted to the system clock
  // before its seconds are compared with the archive's.
  auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(first->root / "uv/uv"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count(), 1700000000);
  EXPECT_FALSE(fs::exists(runtimes / ("rt-1.partial-" + std::to_string(::getpid()))));

  // The reuse path never opens the archive: a damaged one goes unnoticed.
  write_file(res / "runtimes.tar.gz", "not gzip");
  auto again = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->unpack_seconds, 0.0);
  EXPECT_EQ(again->root, first->root);
}

TEST_F(UnpackTest, NewIdReplacesOldFoldersAndKeepsPlainFiles) {
  make_resources(res, "rt-1");
  ASSERT_TRUE(unpack_bundled_runtimes(std::nullopt, settings));
  // A temporary folder with another process id in its name, as if a different process had left it.
  fs::create_directories(runtimes / "rt-1.partial-999999/python");
  write_file(runtimes / "stray-file", "x");
  fs::path elsewhere = tmp.path() / "elsewhere";
  write_file(elsewhere / "keep", "x");
  // A link in the runtimes folder that leads to a folder outside it, to show what the clean-up
  // does with links.
  fs::create_directory_symlink(elsewhere, runtimes / "old-link");

  make_resources(res, "rt-2", test::small_runtimes("two"));
  auto second = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(second->root / "node/bin/node"), "#!/bin/sh\necho node-two\n");
  EXPECT_FALSE(fs::exists(runtimes / "rt-1"));
  EXPECT_FALSE(fs::exists(runtimes / "rt-1.partial-999999"));
  EXPECT_TRUE(fs::exists(runtimes / "stray-file"));
  // The link goes but its target stays: a removal that followed it would have taken elsewhere/keep
  // too.
  EXPECT_FALSE(fs::is_symlink(runtimes / "old-link"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
}

// On a nearly full disk: what earlier attempts and the previous version left is removed before
// the unpack needs its room, so a retry after a failure fits where the first attempt would have.
TEST_F(UnpackTest, ANearlyFullDiskIsGivenTheRoomOfEarlierAttempts) {
  // 1536 KiB in place of the data folder. It has to be there before anything is written below
  // data; the resources lie outside it, so the archive takes none of its room.
  vornix::test::SmallDisk disk(data, 1536 << 10);
  if (!disk.ready()) GTEST_SKIP() << "no small disk here: " << disk.why();
  // 900 KiB of runtimes that do not compress: they fit the disk once, not twice.
  std::string noise(900 << 10, '\0');
  std::uint32_t x = 1;
  // A fixed start value gives the same bytes on each run, and the unsigned multiplication wraps by
  // definition. The top 8 bits are used because the low bits of such a generator repeat after
  // short periods.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  auto entries = test::small_runtimes("two");
  entries.push_back({TarEntry::file, "python/lib/noise.bin", noise});

  // Left by an attempt that failed on this disk (its temporary folder, full of the same), by the
  // version before an update, and a folder of this id without its marker.
  make_resources(res, "rt-2", entries);
  // With the 400 KiB of the next line, about 1300 of the 1536 KiB are taken. The 900 KiB to come
  // fit only if these folders are removed before the unpack and not after it.
  write_file(runtimes / "rt-2.partial-999999/python/lib/noise.bin", noise);
  write_file(runtimes / "rt-1/python/lib/old.bin", noise.substr(0, 400 << 10));
  write_file(runtimes / "rt-2/python/lib/half", "no marker: never used");

  auto unpacked = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(unpacked->root / "python/lib/noise.bin"), noise);
  // The folder without a marker was replaced as a whole, not unpacked over.
  EXPECT_FALSE(fs::exists(runtimes / "rt-2/python/lib/half"));
  EXPECT_FALSE(fs::exists(runtimes / "rt-2.partial-999999"));
  EXPECT_FALSE(fs::exists(runtimes / "rt-1"));
}

// An install killed during its clean-up leaves folders behind; later calls all reuse, so the
// reuse path finishes that clean-up, except while another call holds the install lock (it may be
// writing its temporary folder right now).
TEST_F(UnpackTest, ReuseFinishesACleanUpThatWasCutShort) {
  make_resources(res, "rt-1");
  ASSERT_TRUE(unpack_bundled_runtimes(std::nullopt, settings));
  const fs::path partial = runtimes / "rt-1.partial-424242";
  write_file(partial / "python/lib/half", "x");
  write_file(runtimes / "rt-0/node/bin/node", "old");
  write_file(runtimes / "stray-file", "x");

  {
    // flock belongs to the open file description, so this separate open conflicts with the one
    // inside the call even though both are in the same process. The lock is released when held
    // closes at the end of the block.
    UniqueFd held(::open((runtimes / ".lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // Reuse must not wait for the lock: this same thread holds it, so a blocking attempt would
    // never return. The call succeeds and leaves the clean-up for later.
    auto busy = unpack_bundled_runtimes(std::nullopt, settings);
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_EQ(busy->unpack_seconds, 0.0);
    EXPECT_TRUE(fs::exists(partial / "python/lib/half"));
    EXPECT_TRUE(fs::exists(runtimes / "rt-0"));
  }

  auto reused = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(reused->unpack_seconds, 0.0);
  // With the lock free, the same call now removes both leftovers, while the version in use and
  // plain files stay.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(runtimes / "rt-0"));
  EXPECT_TRUE(fs::exists(runtimes / "stray-file"));
  EXPECT_EQ(read_file(runtimes / "rt-1/.complete"), "rt-1");
  EXPECT_EQ(read_file(runtimes / "rt-1/node/bin/node"), "#!/bin/sh\necho node-one\n");
}

TEST_F(UnpackTest, MarkerThatIsAFolderMeansIncomplete) {
  make_resources(res, "rt-1");
  // Something named .complete exists, but only a regular file counts as the marker, so the call
  // has to unpack again.
  fs::create_directories(runtimes / "rt-1/.complete");
  write_file(runtimes / "rt-1/leftover", "old");
  auto r = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(r->unpack_seconds, 0.0);
  EXPECT_TRUE(fs::is_regular_file(runtimes / "rt-1/.complete"));
  EXPECT_FALSE(fs::exists(runtimes / "rt-1/leftover"));
}

TEST_F(UnpackTest, CorruptArchiveFailsAndLeavesTheTemporaryFolder) {
  make_resources(res, "rt-1");
  std::string gz = read_file(res / "runtimes.tar.gz");
  // Half of a gzip stream begins well and breaks off later, so the failure comes in the middle of
  // the unpack and not at its start.
  write_file(res / "runtimes.tar.gz", gz.substr(0, gz.size() / 2));
  auto r = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("unpack runtimes: ")) << r.error();
  // The failed attempt stays under its temporary name, and the final name does not appear, so a
  // later call cannot take it for an install.
  EXPECT_TRUE(fs::exists(runtimes / ("rt-1.partial-" + std::to_string(::getpid()))));
  EXPECT_FALSE(fs::exists(runtimes / "rt-1"));

  write_file(res / "runtimes.tar.gz", "plain text, no gzip");
  r = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("unpack runtimes: ")) << r.error();

  // The next good archive cleans up after the failed attempts.
  make_resources(res, "rt-1");
  ASSERT_TRUE(unpack_bundled_runtimes(std::nullopt, settings));
  // The process id is the same, so this is the very name the failed attempts used; it must be gone
  // after a good install.
  EXPECT_FALSE(fs::exists(runtimes / ("rt-1.partial-" + std::to_string(::getpid()))));
}

TEST_F(UnpackTest, EscapingEntriesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* what;
    TarEntry entry;
  };
  // A symbolic link's target is read from the folder the link is in: from node/ the first .. of
  // ../../escaped reaches the root and the second leaves it. A hard link's target is read from the
  // root, so a single .. already leads out.
  const Case cases[] = {
      {"dot-dot name", {TarEntry::file, "../escaped", "x"}},
      {"dot-dot inside name", {TarEntry::file, "node/../../escaped", "x"}},
      {"absolute name", {TarEntry::file, (fs::path(tmp.path()) / "escaped").string(), "x"}},
      {"symlink up", {TarEntry::symlink, "node/link", "../../escaped"}},
      {"symlink absolute", {TarEntry::symlink, "node/link", tmp.path().string()}},
      {"hard link out", {TarEntry::hardlink, "node/hard", "../res/runtimes.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last entry is written through node/link. If the absolute link were accepted, the file
    // would land as "after" in the temporary folder, which is checked below.
    make_resources(res, "rt-bad", {{TarEntry::dir, "node/", "", 0755}, c.entry,
                                   {TarEntry::file, "node/link/after", "through the link"}});
    auto r = unpack_bundled_runtimes(std::nullopt, settings);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("unpack runtimes: ")) << r.error();
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped"));
    EXPECT_FALSE(fs::exists(tmp.path() / "after"));
    EXPECT_FALSE(fs::exists(runtimes / "rt-bad"));
  }
}

TEST_F(UnpackTest, WritingThroughAnInsideLinkIsRefused) {
  // The link a points at its own folder and so stays inside, yet a/b is refused: the unpack does
  // not write through a link, wherever it leads.
  make_resources(res, "rt-link", {{TarEntry::symlink, "a", "."}, {TarEntry::file, "a/b", "x"}});
  auto r = unpack_bundled_runtimes(std::nullopt, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("unpack runtimes: ")) << r.error();
}

TEST_F(UnpackTest, ManifestErrorsTouchNothing) {
  struct Case {
    std::string json;
    std::string error;
  };
  // The id becomes a folder name below runtimes, so "../x" would put the install next to that
  // folder instead of in it.
  const Case cases[] = {
      {R"({"id":"../x","target":"t","python":"p","uv":"u","node":"n"})",
       "parse manifest: `id` must be one plain folder name"},
      {R"({"id":"rt","target":"t","python":"p","uv":"u"})", "parse manifest: missing field `node`"},
      {"\xff\xfe", "read manifest: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    make_resources(res, "rt-1");
    write_file(res / "runtimes.json", c.json);
    auto r = unpack_bundled_runtimes(std::nullopt, settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The manifest is read and checked before any folder is made, so not even data exists after a
    // failure.
    EXPECT_FALSE(fs::exists(data));
  }
}

TEST_F(UnpackTest, UnreadableManifestGivesTheSystemsText) {
  fs::create_directories(res);
  // Called directly because the candidate search would pass over a folder without a manifest and
  // report that no runtimes were found, not the system's error.
  auto r = unpack_runtimes_from(res, data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read manifest: No such file or directory");
}

TEST_F(UnpackTest, MissingArchiveMemberFallsThroughTheCandidates) {
  make_resources(res, "rt-1");
  // Without its manifest the folder from the settings no longer counts as complete, so the search
  // moves on to the resources folder below the hint.
  fs::remove(res / "runtimes.json");
  fs::path other = tmp.path() / "app";
  make_resources(other / "resources", "rt-hint");
  auto r = unpack_bundled_runtimes(other, settings);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->manifest.id, "rt-hint");
}

TEST(ResourceCandidates, OrderAndChoice) {
  TempDir tmp;
  auto list = resource_candidates(tmp.path() / "hint", {.resources_dir = (tmp.path() / "env").string()});
  // The settings' folder comes first, then the hint's, and the source tree last. Without the first
  // two, 5 - 2 = 3 candidates remain.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], tmp.path() / "env");
  EXPECT_EQ(list[1], tmp.path() / "hint" / "resources");
  EXPECT_EQ(list[4], vornix::test::source_tree() / "resources");
  EXPECT_EQ(resource_candidates(std::nullopt, {}).size(), 3u);
  // A value that is not valid UTF-8 is left out, as if none had been set.
  EXPECT_EQ(resource_candidates(std::nullopt, {.resources_dir = "/bad\xff"}).size(), 3u);

  // Both files must be regular files; the earlier complete candidate wins.
  fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
  make_resources(b, "b");
  make_resources(c, "c");
  // Here runtimes.json exists as a folder, so a is incomplete although its archive is a regular
  // file.
  fs::create_directories(a / "runtimes.json");
  write_file(a / "runtimes.tar.gz", "");
  EXPECT_EQ(first_complete_candidate({a, b, c}), b);
  EXPECT_EQ(first_complete_candidate({a}), std::nullopt);

  // An empty value names the current folder.
  fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is set back below, before tmp and c
  // with it are removed. The check in between is an EXPECT, which lets the test go on to that line
  // even if it fails.
  fs::current_path(c);
  EXPECT_EQ(first_complete_candidate({fs::path()}), fs::path());
  fs::current_path(cwd);
}

TEST(ResourceCandidates, NoneFoundNamesTheScript) {
  TempDir tmp;
  make_resources(tmp.path() / "half", "rt");
  // Leaves a manifest without an archive, so neither candidate is complete: one does not exist and
  // the other has half of what it needs.
  fs::remove(tmp.path() / "half" / "runtimes.tar.gz");
  auto r = unpack_from_candidates({tmp.path() / "none", tmp.path() / "half"}, tmp.path() / "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bundled runtimes not found (run `scripts/make-runtimes`)");
}

TEST_F(UnpackTest, ConcurrentUnpacksAreSerialised) {
  make_resources(res, "rt-1");
  std::vector<std::thread> threads;
  // Filled with failures in advance, so a thread that stored nothing would show. Each thread
  // writes only its own element, and the vector does not grow meanwhile, so no lock is needed.
  std::vector<Result<UnpackedRuntimes>> results(4, fail("not run"));
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = unpack_bundled_runtimes(std::nullopt, settings); });
  for (auto& t : threads) t.join();
  int unpacked = 0;
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    if (r->unpack_seconds > 0) ++unpacked;
  }
  // One call unpacks while the others wait for the lock; when they get it they find the marker and
  // reuse the folder, with a time of 0.
  EXPECT_EQ(unpacked, 1);
  EXPECT_EQ(read_file(runtimes / "rt-1/node/bin/node"), "#!/bin/sh\necho node-one\n");
}

TEST_F(UnpackTest, TwoProcessesUnpackingAtOnceBothSucceed) {
  // A bigger archive so that the two installs overlap.
  auto entries = test::small_runtimes();
  // 200 files of 20,000 bytes, about 4 MB to write.
  for (int i = 0; i < 200; ++i)
    entries.push_back({TarEntry::file, "python/lib/f" + std::to_string(i), std::string(20000, 'x')});
  make_resources(res, "rt-1", entries);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports only through its exit code and leaves with _exit. Returning from here would
  // run the remaining tests a second time and remove the temporary folder that the parent is still
  // using.
  if (child == 0) {
    auto r = unpack_bundled_runtimes(std::nullopt, settings);
    ::_exit(r && test::read_file(r->root / "python/lib/f199").size() == 20000 ? 0 : 1);
  }
  auto r = unpack_bundled_runtimes(std::nullopt, settings);
  // The child is collected before the first assertion on r, so a failure here cannot end the test
  // and remove the folders while the child still works in them.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(runtimes / "rt-1/python/lib/f199").size(), 20000u);
  // Both processes had temporary folders of their own name, by process id; neither may be left,
  // only the install and the lock file.
  for (const auto& e : fs::directory_iterator(runtimes)) {
    EXPECT_TRUE(e.path().filename() == "rt-1" || e.path().filename() == ".lock") << e.path();
  }
}

TEST(CheckEntry, Table) {
  struct Case {
    const char* name;
    EntryKind kind;
    const char* target;
    const char* result;  // nullptr: refused
  };
  // The folder of a/b/link is two levels deep: ../../c ends at c in the root, while ../../../c
  // leaves it. From a/link, x/../../.. goes to a/x, a, the root and then out. A name with .. is
  // refused even if it would stay inside, as a/.. does, and "./" as a directory comes back as the
  // empty path, the root itself.
  const Case cases[] = {
      {"./", EntryKind::directory, "", ""},
      {"./a//b/./c", EntryKind::file, "", "a/b/c"},
      {"a/..", EntryKind::directory, "", nullptr},
      {"/etc/passwd", EntryKind::file, "", nullptr},
      {"", EntryKind::file, "", nullptr},
      {"a/b/link", EntryKind::symlink, "../c", "a/b/link"},
      {"a/b/link", EntryKind::symlink, "../../c", "a/b/link"},
      {"a/b/link", EntryKind::symlink, "../../../c", nullptr},
      {"a/link", EntryKind::symlink, "x/../../..", nullptr},
      {"link", EntryKind::symlink, "", nullptr},
      {"link", EntryKind::symlink, "/bin/sh", nullptr},
      {"h", EntryKind::hardlink, "a/b", "h"},
      {"h", EntryKind::hardlink, "../b", nullptr},
      {"h", EntryKind::hardlink, "./", nullptr},
      {"dev", EntryKind::other, "", nullptr},
  };
  for (const Case& c : cases) {
    auto r = check_entry(c.name, c.kind, c.target);
    // A null result and an empty one differ: null means refused, while "" is the accepted root
    // folder.
    if (c.result == nullptr) {
      EXPECT_FALSE(r) << c.name << " -> " << c.target;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.result);
    }
  }
}

}  // namespace
}  // namespace vornix::runtimes

namespace vornix::runtimes {
namespace {

// Links that each stay inside when read alone, chained so that one starts from where another
// leads: the second walks up from the folder the first points at, out to the system's files.
// And the unpacked size and entry count have their caps.
TEST(ExtractTarGz, LinkChainsOutAndOversizedArchivesAreRefused) {
  TempDir tmp;
  std::string deep, up, out;
  // Forty levels down and forty back up. Read as text, the target of passwd goes down 41 names (40
  // d and up) and up 41 again, so it seems to end inside. On disk, up already leads back to the
  // root, and the 41 steps start there; steps beyond "/" stay at "/".
  for (int i = 0; i < 40; ++i) {
    deep += "d/";
    up += "../";
  }
  // deep/up points at the folder itself; deep/up/../.. (as many) walks from there to "/".
  const std::vector<TarEntry> chain = {{TarEntry::dir, deep, "", 0755},
                                       {TarEntry::symlink, deep + "up", up},
                                       {TarEntry::symlink, "passwd", deep + "up/" + up + "../etc/passwd"}};
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    ExtractLimits limits;
    std::string error;  // expected start, after "unpack runtimes: "
  };
  // The caps hold for the archive as a whole: two files of 3000 bytes each fit 5000 alone, but
  // come to 6000 together. Folders count as entries too, so a/ and a/1 use up the 2 and a/2 is one
  // too many.
  const Case cases[] = {
      {"link chain to /etc/passwd", chain, {}, "symbolic link leads out of the folder: passwd"},
      {"files over the size cap",
       {{TarEntry::file, "a", std::string(3000, '\0')}, {TarEntry::file, "b", std::string(3000, '\0')}},
       {.max_bytes = 5000},
       "the files come to more than 5000 bytes"},
      {"entries over the count",
       {{TarEntry::dir, "a/", "", 0755}, {TarEntry::file, "a/1", ""}, {TarEntry::file, "a/2", ""}},
       {.max_entries = 2},
       "more than 2 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The archive is written anew for each case, but the destination is a folder of its own, so
    // what a refused unpack left cannot affect the next case.
    const fs::path archive = tmp.path() / "a.tar.gz", dest = tmp.path() / c.what;
    test::write_tar_gz(archive, c.entries);
    fs::create_directories(dest);
    auto r = extract_tar_gz(archive, dest, c.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unpack runtimes: " + c.error);
  }
  // The links of the chain each pass alone, and an archive within the caps unpacks.
  const fs::path archive = tmp.path() / "ok.tar.gz", dest = tmp.path() / "ok";
  // 5000 bytes and 3 entries are exactly the caps given below, so reaching a cap is allowed and
  // only going past it is refused.
  test::write_tar_gz(archive, {chain[0], chain[1], {TarEntry::file, "a", std::string(5000, 'x')}});
  fs::create_directories(dest);
  ASSERT_TRUE(extract_tar_gz(archive, dest, {.max_bytes = 5000, .max_entries = 3}));
  EXPECT_TRUE(fs::is_symlink(dest / deep / "up"));
}

// A write the system refuses (here past the file size limit, as on a full disk) says why in the
// system's words and gives its errno; an archive that is no archive gives none.
TEST(ExtractTarGz, AWriteTheSystemRefusesSaysWhy) {
  TempDir tmp;
  const fs::path archive = tmp.path() / "a.tar.gz", dest = tmp.path() / "out";
  test::write_tar_gz(archive, {{TarEntry::file, "big", std::string(std::size_t{1} << 20, 'x')}});
  fs::create_directories(dest);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit of the copy is lowered. The hard limit stays, so the process may raise the
  // soft one again afterwards.
  rlimit small = before;
  small.rlim_cur = 64 << 10;
  // Past the limit the system sends SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write itself fails with EFBIG instead. The limit is 65,536 bytes and the file has
  // 1,048,576.
  auto signal_before = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Neither 0 nor an errno, so the checks below show that the call itself set the value.
  int write_error = -1;
  // Limit and signal are put back right after this call and before any assertion, since a failed
  // ASSERT would return and leave them in force for later tests.
  auto refused = extract_tar_gz(archive, dest, {}, &write_error);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, signal_before);
  ASSERT_FALSE(refused);
  EXPECT_EQ(write_error, EFBIG);
  EXPECT_NE(refused.error().find(std::strerror(EFBIG)), std::string::npos) << refused.error();

  write_file(archive, std::string(100, 'j'));
  auto damaged = extract_tar_gz(archive, dest, {}, &write_error);
  ASSERT_FALSE(damaged);
  // The variable still held EFBIG from the first call, so the 0 shows that it is reset when the
  // archive, not a write, is at fault.
  EXPECT_EQ(write_error, 0) << damaged.error();
}

}  // namespace
}  // namespace vornix::runtimes

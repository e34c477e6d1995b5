/*
 * Checks how a package replaces an install folder, and how the pending update gets there by
 * command or at quit. The folder tests build small archives in memory, run install_update_package
 * on a real temporary folder and look at the disk afterwards. The last test fills the pending slot
 * itself and passes in lambdas that count installs and restarts, so it needs no folder and can
 * choose whether an install fails.
 */
#include "update/update_install.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"
#include "update/update_module.hpp"
#include "update/update_reports.hpp"
#include "update_test_util.hpp"

namespace vornix::update {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// A view without a copy, so the string has to live until the install call returns.
std::span<const unsigned char> package_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "app";
    dir_.write("app/vornix", "old program");
    dir_.write("app/.vornix-install", "");
    // Not part of the new package, so its absence afterwards shows that the folder is replaced and
    // not merged.
    dir_.write("app/old-only.txt", "gone after the update");
    fs::permissions(folder_ / "vornix", fs::perms(0755));
    // Covers the parent of the install folder, so files dropped beside it show up in a comparison
    // too.
    before_ = test::snapshot(dir_.path());
  }
  // Nothing beside the install folder but the folder itself.
  std::vector<std::string> siblings() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
    return out;
  }

  test::TempDir dir_;
  fs::path folder_;
  std::map<std::string, std::string> before_;
  // An install needs both program_ and marker_; packages lacking either are refused below. Most
  // refusal cases add a bad entry to this pair, so that the refusal is due to the addition.
  const TarEntry program_{"vornix", "new program", AE_IFREG, 0755};
  const TarEntry marker_{".vornix-install", ""};
};

TEST_F(UpdateInstall, SwapsInTheUnpackedFolder) {
  // The last two fields are the symlink target and the hard link target. The first counts from the
  // link's own folder ("data.txt" inside lib), the second from the package root ("lib/data.txt").
  auto package = test::make_tar_gz({{"./", "", AE_IFDIR, 0755}, program_, marker_, {"lib", "", AE_IFDIR, 0755},
                                    {"lib/data.txt", "data"}, {"lib/link", "", AE_IFLNK, 0777, "data.txt"},
                                    {"lib/hard", "", AE_IFREG, 0644, "", "lib/data.txt"}});
  auto done = install_update_package(package_bytes(package), folder_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test::read_file(folder_ / "vornix"), "new program");
  EXPECT_EQ(fs::status(folder_ / "vornix").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(test::read_file(folder_ / "lib/link"), "data");
  EXPECT_EQ(test::read_file(folder_ / "lib/hard"), "data");
  EXPECT_FALSE(fs::exists(folder_ / "old-only.txt"));
  // No temporary or backup folder may be left beside the new one.
  EXPECT_EQ(siblings(), std::vector<std::string>{"app"});
}

TEST_F(UpdateInstall, RefusalsLeaveTheFolderAsItWas) {
  struct Case {
    const char* name;
    // An empty list stands for text that is no archive at all. In "lib/../../evil" the first ".."
    // only cancels lib and the second leaves the package root, so looking at the start of a name
    // is not enough.
    std::vector<TarEntry> entries;
  } cases[] = {
      {"absolute name", {program_, marker_, {"/tmp/vornix-evil", "x"}}},
      {"dot-dot", {program_, marker_, {"../evil", "x"}}},
      {"dot-dot inside", {program_, marker_, {"lib/../../evil", "x"}}},
      {"symlink out (absolute)", {program_, marker_, {"etc", "", AE_IFLNK, 0777, "/etc"}}},
      {"symlink out (relative)", {program_, marker_, {"lib/up", "", AE_IFLNK, 0777, "../../.."}}},
      {"write through a symlink", {program_, marker_, {"l", "", AE_IFLNK, 0777, "."}, {"l/../../evil", "x"}}},
      {"hard link out", {program_, marker_, {"h", "", AE_IFREG, 0644, "", "../app/vornix"}}},
      {"device", {program_, marker_, {"dev", "", AE_IFCHR, 0666}}},
      {"fifo", {program_, marker_, {"fifo", "", AE_IFIFO, 0644}}},
      {"set-user-id", {program_, marker_, {"suid", "x", AE_IFREG, 04755}}},
      {"set-group-id", {program_, marker_, {"sgid", "x", AE_IFREG, 02755}}},
      {"no program", {marker_, {"lib/data.txt", "data"}}},
      {"program is a link", {{"vornix", "", AE_IFLNK, 0777, "lib/x"}, marker_, {"lib/x", "x"}}},
      {"no marker in the package", {program_}},
      {"not a tar.gz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string package = c.entries.empty() ? std::string("not an archive") : test::make_tar_gz(c.entries);
    auto done = install_update_package(package_bytes(package), folder_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("update install: ")) << done.error();
    EXPECT_EQ(test::snapshot(dir_.path()), before_);
    // An absolute name would land outside the folder the snapshot covers, so it is looked for
    // separately.
    EXPECT_FALSE(fs::exists("/tmp/vornix-evil"));
  }
}

TEST_F(UpdateInstall, OnlyAMarkedFolderIsReplaced) {
  fs::remove(folder_ / ".vornix-install");
  // Taken again because before_ still contains the marker that was just removed.
  auto before = test::snapshot(dir_.path());
  // The temporary package lives until the end of this statement, which is long enough for the view
  // of it.
  auto done = install_update_package(package_bytes(test::make_tar_gz({program_, marker_})), folder_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "update install: " + folder_.string() + " is not an install folder (no .vornix-install)");
  EXPECT_EQ(test::snapshot(dir_.path()), before);
}

TEST_F(UpdateInstall, CommandAndQuitTakeThePendingUpdateOnce) {
  test::TestApp app;
  app.states->manage(std::make_shared<UpdateState>());
  auto handle = app.handle();
  auto put = [&](const std::string& version) {
    handle.state<UpdateState>()->pending.write([&](auto& p) { p = PendingUpdate{{.version = version}, {1, 2, 3}}; });
  };
  // Decides how the next installs end: unset means success, a text means failure with that text.
  std::optional<std::string> install_error;
  int installs = 0, restarts = 0;
  UpdateServices services;
  services.install = [&](const PendingUpdate& p) -> Result<void> {
    ++installs;
    EXPECT_EQ(p.bytes, (std::vector<unsigned char>{1, 2, 3}));
    if (install_error) return fail(*install_error);
    return {};
  };
  services.restart = [&](const app::AppHandle&) { ++restarts; };

  // Nothing pending: the refusal alone.
  EXPECT_EQ(update_install(handle, services).error(), "준비된 업데이트가 없어요");
  EXPECT_TRUE(app.log.empty());
  EXPECT_TRUE(app.shell->events.empty());

  // A failing install reports and answers its text; the update is dropped.
  put("0.2.16");
  install_error = "update install: disk full";
  EXPECT_EQ(update_install(handle, services).error(), "update install: disk full");
  EXPECT_EQ(app.log, std::vector<std::string>{"update failed 0.2.16 update install: disk full"});
  ASSERT_EQ(app.shell->events.size(), 1u);
  // Unlike a failed check, a failed install names the version, since it is known by then.
  EXPECT_EQ(app.shell->events[0].payload,
            R"({"status":"failed","version":"0.2.16","message":"update install: disk full","manual":true})");
  EXPECT_FALSE(take_pending_update(handle));
  EXPECT_EQ(restarts, 0);

  // Success: one log line, then the restart; nothing reported.
  app.log.clear();
  app.shell->events.clear();
  install_error.reset();
  put("0.2.16");
  (void)update_install(handle, services);
  EXPECT_EQ(app.log, std::vector<std::string>{"update installed 0.2.16, restarting"});
  EXPECT_TRUE(app.shell->events.empty());
  EXPECT_EQ(restarts, 1);
  // A second press finds nothing.
  EXPECT_EQ(update_install(handle, services).error(), "준비된 업데이트가 없어요");

  // At quit: installed or failed, logged either way, never restarted.
  app.log.clear();
  install_at_quit(handle, services);  // nothing pending
  put("0.2.17");
  install_at_quit(handle, services);
  put("0.2.18");
  install_error = "update install: no";
  install_at_quit(handle, services);
  EXPECT_EQ(app.log, (std::vector<std::string>{"update installed 0.2.17 at quit",
                                               "update install at quit failed: update install: no"}));
  // One failure and one success by command, then 0.2.17 and 0.2.18 at quit. The calls with an
  // empty slot do not reach the installer.
  EXPECT_EQ(installs, 4);
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace vornix::update

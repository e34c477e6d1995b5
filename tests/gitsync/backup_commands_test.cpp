/*
 * Runs the two backup commands, listing and export, against real git repositories in a temporary
 * folder and checks their JSON answers, error texts and written files. The fixture creates the
 * workspace, registers the module's commands with a dispatcher and sends each call through it as
 * JSON. A test first makes an activity repository with a base commit, then places backup commits
 * under refs/vornix/backup/ with low-level git commands, and only then lists or exports them.
 * Exports land beside the workspace, in backups/{activity id}/{backup name}. The last test goes
 * below git's own tools and writes raw tree objects through libgit2.
 */
#include "gitsync/backup_commands.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "gitsync/backup.hpp"
#include "gitsync/gitsync_module.hpp"
#include "gitsync/team_repo.hpp"
#include "support.hpp"
#include "support/recording_shell.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::read_file;

// Both commands through the real dispatcher, with the workspace root at "{tmp}/Vornix/workspace".
class GitBackupCommands : public ::testing::Test {
 protected:
  // Building the dispatcher calls handle(), which uses root and app, so both must be declared
  // before it.
  GitBackupCommands() : root(tmp / "Vornix" / "workspace"), dispatcher(handle()) {
    gitsync_module()->provide_commands(dispatcher);
  }
  app::AppHandle handle() {
    // The folder must exist and the setting must be filled in before the handle is given out.
    std::filesystem::create_directories(root);
    app.settings.workspace = root.string();
    return app.handle();
  }
  Result<std::string> call(const std::string& name, const nlohmann::json& args) {
    auto answer = test::call(dispatcher, name, args.dump());
    // An empty answer means that no command of that name is registered, which is kept apart from a
    // command that ran and returned an error.
    EXPECT_TRUE(answer);
    return answer ? *answer : fail("not handled");
  }
  Result<std::string> list(const std::filesystem::path& dir) { return call("team_backups", {{"dir", dir.string()}}); }
  Result<std::string> export_backup(const std::filesystem::path& dir, const std::string& id, const std::string& name) {
    return call("team_backup_export", {{"dir", dir.string()}, {"activityId", id}, {"name", name}});
  }
  // An activity folder with a commit holding a.txt.
  std::filesystem::path activity(const std::string& name) {
    auto dir = root / name;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(ensure_team_repo(dir.string(), "http://h/t.git"));
    std::ofstream(dir / "a.txt") << "a";
    git(dir, {"add", "-A"});
    // This commit gives the repository the HEAD that backup_of_tree names as parent and that file
    // counts are compared with.
    git(dir, {"commit", "-qm", "base"});
    return dir;
  }
  // Commits `tree` (made by hand) under refs/vornix/backup/{name} with the tip as parent.
  void backup_of_tree(const std::filesystem::path& dir, const std::string& tree, const std::string& name,
                      bool parent = true) {
    // commit-tree only stores a commit and prints its id; the branch and the index stay as they
    // were. The blanks around the message are there to show that the list trims them.
    std::vector<std::string> args = {"commit-tree", tree, "-m", " backup message \n"};
    if (parent) args.insert(args.end(), {"-p", "HEAD"});
    auto commit = git(dir, args);
    git(dir, {"update-ref", "refs/vornix/backup/" + name, commit});
  }

  test::TempDir tmp;
  std::filesystem::path root;
  test::TestApp app;
  command::Dispatcher dispatcher;
};

TEST_F(GitBackupCommands, ListsNewestFirstWithFileCounts) {
  auto dir = activity("act");
  auto none = list(dir);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "[]");

  std::ofstream(dir / "a.txt") << "changed";
  std::ofstream(dir / "b.txt") << "b";
  // write-tree records the index, not the disk. The edits above are not staged yet, so this tree
  // equals the base commit's and its count is 0. After "add -A" the changed a.txt and the new
  // b.txt make 2.
  backup_of_tree(dir, git(dir, {"write-tree"}), "1700000000000");  // index: a.txt only
  git(dir, {"add", "-A"});
  backup_of_tree(dir, git(dir, {"write-tree"}), "1700000000500");
  backup_of_tree(dir, git(dir, {"write-tree"}), "manual");
  backup_of_tree(dir, git(dir, {"write-tree"}), "+42", false);  // a team move's: no parent

  auto out = list(dir);
  ASSERT_TRUE(out) << out.error();
  auto json = nlohmann::json::parse(*out);
  ASSERT_EQ(json.size(), 4u);
  // Comparing the text, not parsed values, also pins the order of the keys, which the parsed copy
  // would lose.
  EXPECT_TRUE(
      out->starts_with(R"([{"name":"1700000000500","atMs":1700000000500,"message":"backup message","files":2},)"))
      << *out;
  EXPECT_EQ(json[1]["name"], "1700000000000");
  EXPECT_EQ(json[1]["files"], 0);
  // The order goes by the number read from the name, largest first. "+42" reads as 42, and
  // "manual" is no number, so it gets 0 and comes last.
  EXPECT_EQ(json[2]["atMs"], 42);
  // With no parent there is nothing to compare with, so the count takes in a.txt, b.txt and a
  // third file that was already in the base commit.
  EXPECT_EQ(json[2]["files"], 3);  // every file of its tree
  EXPECT_EQ(json[3]["name"], "manual");
  EXPECT_EQ(json[3]["atMs"], 0);
}

TEST_F(GitBackupCommands, RefusalsOfBothCommands) {
  auto dir = activity("act");
  auto plain = root / "plain";
  std::filesystem::create_directories(plain);
  auto outside = tmp / "outside";
  std::filesystem::create_directories(outside);
  EXPECT_EQ(list(outside).error(), "작업 폴더가 아니에요");
  // This folder lies inside the workspace and passes that check, but it is no repository, so the
  // refusal comes from opening it.
  EXPECT_TRUE(list(plain).error().starts_with("open: "));
  struct Case {
    std::filesystem::path dir;
    std::string id, name, error;
  };
  // The folder and the id are checked before the name, and the name's form before the backup is
  // looked up. "99" is well formed and fails only because no such backup exists.
  const Case cases[] = {
      {outside, "act", "1", "작업 폴더가 아니에요"},
      {dir, std::string(65, 'a'), "1", "작업 폴더가 아니에요"},
      {dir, "a.b", "1", "작업 폴더가 아니에요"},
      {dir, "act", "1.5", "bad backup name"},
      {dir, "act", "1/2", "bad backup name"},
      {dir, "act", "", "bad backup name"},
      {dir, "act", "99", "그 백업이 없어요"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_backup(c.dir, c.id, c.name).error(), c.error) << c.id << " " << c.name;
  EXPECT_TRUE(export_backup(plain, "act", "1").error().starts_with("open: "));
  // This is 2^64, one more than fits. It gives 0, the same as a name that is no number, instead of
  // wrapping round; 2^64 - 1 below is still read exactly.
  EXPECT_EQ(backup_at_ms("18446744073709551616"), 0u);  // overflow
  EXPECT_EQ(backup_at_ms("18446744073709551615"), UINT64_MAX);
}

TEST_F(GitBackupCommands, ExportWritesChangedFilesIntoSubfoldersAndShowsTheFolder) {
  auto dir = activity("act");
  std::filesystem::create_directories(dir / "app" / "src");
  std::ofstream(dir / "app" / "src" / "main.js") << "main";
  std::ofstream(dir / "a.txt") << "edited";
  git(dir, {"add", "-A"});
  backup_of_tree(dir, git(dir, {"write-tree"}), "1700000000000");
  git(dir, {"rm", "-q", "--cached", "a.txt"});
  git(dir, {"rm", "-rq", "--cached", "app"});
  // The index now lacks both a.txt and app. The parent never had app, so the only difference from
  // it is the removal of a.txt.
  backup_of_tree(dir, git(dir, {"write-tree"}), "1700000000001");  // deletes a.txt only

  auto folder = root.parent_path() / "backups" / "act" / "1700000000000";
  for (int round = 0; round < 2; ++round) {  // the second export rewrites the same folder
    auto out = export_backup(dir, "act", "1700000000000");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, nlohmann::json(folder.string()).dump());
    EXPECT_EQ(read_file(folder / "a.txt"), "edited");
    EXPECT_EQ(read_file(folder / "app" / "src" / "main.js"), "main");
    // Spoils the exported file so that the next round proves that it is written again and not
    // merely left in place.
    std::ofstream(folder / "a.txt") << "scribbled";
  }
  // Each of the two successful exports opened the folder once.
  EXPECT_EQ(app.shell->opened, (std::vector<std::string>(2, shell::folder_uri(folder))));

  auto deletions = export_backup(dir, "act", "1700000000001");
  EXPECT_EQ(deletions.error(), "이 백업에는 남길 파일이 없어요");
  // The folder is made before it turns out that there is nothing to write, so it remains after the
  // refusal.
  EXPECT_TRUE(std::filesystem::is_directory(root.parent_path() / "backups" / "act" / "1700000000001"));
}

TEST_F(GitBackupCommands, CraftedTreeWritesNothingOutsideTheExportFolder) {
  auto dir = activity("act");
  Repo repo;
  ASSERT_EQ(open_repo_exact(repo, dir.string()), 0);
  // Raw tree objects: libgit2's and git's own builders refuse these names.
  auto write_tree = [&](const std::vector<std::tuple<std::string, std::string, git_oid>>& entries) {
    std::string raw;
    for (const auto& [mode, name, id] : entries) {
      raw += mode + " " + name;
      raw.push_back('\0');
      raw.append(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
    }
    git_odb* odb = nullptr;
    git_repository_odb(&odb, repo.get());
    git_oid id;
    EXPECT_EQ(git_odb_write(&id, odb, raw.data(), raw.size(), GIT_OBJECT_TREE), 0);
    git_odb_free(odb);
    return id;
  };
  git_oid blob;
  ASSERT_EQ(git_blob_create_from_buffer(&blob, repo.get(), "evil", 4), 0);
  auto x = write_tree({{"100644", "x", blob}});
  auto config = write_tree({{"100644", "config", blob}});
  auto ok = write_tree({{"100644", "ok.txt", blob}});
  // Mode 40000 marks a folder, so the backup holds "../x", ".git/config", "dir/ok.txt" and
  // "link.txt". The first two must be left out and the other two written.
  auto top =
      write_tree({{"40000", "..", x}, {"40000", ".git", config}, {"40000", "dir", ok}, {"100644", "link.txt", blob}});
  backup_of_tree(dir, oid_hex(top), "1700000000000");

  // The export folder already holds a link to a file outside: it is replaced, not written through.
  auto folder = root.parent_path() / "backups" / "act" / "1700000000000";
  std::filesystem::create_directories(folder);
  std::ofstream(tmp / "victim.txt") << "safe";
  std::filesystem::create_symlink(tmp / "victim.txt", folder / "link.txt");

  auto out = export_backup(dir, "act", "1700000000000");
  // Refused paths are skipped one by one and do not fail the export, so the acceptable files still
  // arrive.
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_file(folder / "dir" / "ok.txt"), "evil");
  EXPECT_EQ(read_file(folder / "link.txt"), "evil");
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "link.txt"));
  EXPECT_EQ(read_file(tmp / "victim.txt"), "safe");
  // "../x" seen from the export folder would land here, one level up.
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(folder / ".git"));
  // A path is refused when it is empty or absolute, or when one of its parts is empty, ".", ".."
  // or ".git".
  for (auto path : {"../x", ".git/config", "a/./b", "a//b", "/abs", "a/..", ""})
    EXPECT_FALSE(export_path_ok(path)) << path;
  EXPECT_TRUE(export_path_ok("app/src/main.js"));
}

}  // namespace
}  // namespace vornix::gitsync

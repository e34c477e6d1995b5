// The program's own folders: links and stray entries in the chain are set aside, records are read
// only as bounded regular files, trees are deleted without following a link.
#include "platform/own_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/temp_dir.hpp"

namespace vornix {
namespace {

namespace fs = std::filesystem;

// The names of a folder's entries.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// An outside folder full of files that nothing here may touch.
struct Outside {
  test::TempDir temp;
  Outside() {
    for (int i = 1; i <= 10; ++i) temp.write(std::to_string(i) + "/keep", "x");
  }
  bool untouched() const {
    if (names_in(temp.path()).size() != 10) return false;
    for (int i = 1; i <= 10; ++i)
      if (test::read_file(temp.path() / std::to_string(i) / "keep") != "x") return false;
    return true;
  }
};

// Whether `folder` holds an entry named "{name}.set-aside-…".
bool set_aside_in(const fs::path& folder, const std::string& name) {
  for (const auto& n : names_in(folder))
    if (n.starts_with(name + ".set-aside-")) return true;
  return false;
}

TEST(OwnFolder, LinksAndStrayEntriesInTheChainAreSetAsideNeverFollowed) {
  std::vector<std::string> logged;
  const FolderLog log = [&](std::string_view line) { logged.emplace_back(line); };
  struct Case {
    const char* name;
    const char* planted;  // the entry of the chain that is not a real folder
    bool as_file;         // a file there instead of a link to the outside folder
  };
  for (const Case c : {Case{"the top folder is a link", ".vornix", false},
                       Case{"a folder below is a link", ".vornix/undo", false},
                       Case{"a file in place of a folder", ".vornix/undo", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir act;
    Outside outside;
    fs::create_directories((act / c.planted).parent_path());
    if (c.as_file) {
      act.write(c.planted, "not a folder");
    } else {
      fs::create_directory_symlink(outside.temp.path(), act / c.planted);
    }
    logged.clear();
    // Without create: set aside and reported missing.
    EXPECT_FALSE(open_own_folder(act.path(), ".vornix/undo", false, log));
    EXPECT_TRUE(set_aside_in((act / c.planted).parent_path(), fs::path(c.planted).filename().string()));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(c.planted), std::string::npos) << logged[0];
    // With create: a real folder in its place.
    auto made = own_folder(act.path(), ".vornix/undo", true, log);
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(act / ".vornix")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(act / ".vornix/undo")));
    EXPECT_TRUE(outside.untouched());
  }
  test::TempDir act;
  EXPECT_FALSE(open_own_folder(act.path(), "../x", true, {}));
}

TEST(OwnFolder, RecordsAreBoundedRegularFiles) {
  test::TempDir act;
  test::TempDir elsewhere;
  auto dir = UniqueFd(::open(act.path().c_str(), O_RDONLY | O_DIRECTORY));
  act.write("plain", "hello");
  act.write("big", std::string(1001, 'b'));
  elsewhere.write("target", "secret");
  fs::create_symlink(elsewhere / "target", act / "link");
  ASSERT_EQ(::mkfifo((act / "fifo").c_str(), 0600), 0);
  fs::create_directory(act / "folder");

  using R = std::expected<std::string, RecordFault>;
  EXPECT_EQ(read_record_at(dir.get(), "plain", 1000), R("hello"));
  EXPECT_EQ(read_record_at(dir.get(), "missing", 1000), R(std::unexpected(RecordFault::missing)));
  for (const char* damaged : {"big", "link", "fifo", "folder"}) {
    // A FIFO without a writer would block a plain open for ever: this thread must come back.
    EXPECT_EQ(read_record_at(dir.get(), damaged, 1000), R(std::unexpected(RecordFault::damaged))) << damaged;
  }
  act.write(".vornix/chat.json", "{}");
  EXPECT_EQ(read_own_record(act.path(), ".vornix/chat.json", 10, {}), R("{}"));
  fs::remove_all(act / ".vornix");
  fs::create_directory_symlink(elsewhere.path(), act / ".vornix");
  elsewhere.write("chat.json", "{}");
  EXPECT_EQ(read_own_record(act.path(), ".vornix/chat.json", 10, {}), R(std::unexpected(RecordFault::missing)));
  EXPECT_EQ(test::read_file(elsewhere / "chat.json"), "{}");
}

TEST(OwnFolder, RemovingATreeNeverFollowsALinkInIt) {
  test::TempDir act;
  Outside outside;
  act.write("snap/a/b/file", "x");
  fs::create_directory_symlink(outside.temp.path(), act / "snap/a/into-outside");
  fs::create_symlink(outside.temp.path() / "1/keep", act / "snap/file-link");
  auto dir = UniqueFd(::open(act.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(remove_entry_at(dir.get(), "snap"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(act / "snap")));
  EXPECT_TRUE(outside.untouched());
  // A link itself is removed, not what it leads to.
  fs::create_directory_symlink(outside.temp.path(), act / "top-link");
  EXPECT_TRUE(remove_entry_at(dir.get(), "top-link"));
  EXPECT_TRUE(outside.untouched());
  EXPECT_TRUE(remove_entry_at(dir.get(), "never-was"));
}

}  // namespace
}  // namespace vornix

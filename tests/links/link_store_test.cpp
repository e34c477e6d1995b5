// The link store file: its exact bytes, what reads as a store and what does not, saving through a
// rename, keeping a damaged file, and a writer killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.hpp"
#include "links/link_store.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

TEST(LinkStore, WritesTheExactLayout) {
  EXPECT_EQ(link_store_text(Store{}), "{\n  \"files\": []\n}");
  Store store{{{"보고서.pdf", "/home/s/\t\x1f\\\"x\b\f\n\r", 7}, {"b", "/b", 0}}};
  EXPECT_EQ(link_store_text(store),
            "{\n  \"files\": [\n    {\n      \"addedAt\": 7,\n      \"name\": \"보고서.pdf\",\n"
            "      \"path\": \"/home/s/\\t\\u001f\\\\\\\"x\\b\\f\\n\\r\"\n    },\n"
            "    {\n      \"addedAt\": 0,\n      \"name\": \"b\",\n      \"path\": \"/b\"\n    }\n  ]\n}");
  EXPECT_EQ(parse_link_store(link_store_text(store)), store);
  EXPECT_EQ(parse_link_store(link_store_text(Store{})), Store{});
}

TEST(LinkStore, ReadsOnlyValidStores) {
  // Left without its closing brace so that a case can add fields before closing it.
  const std::string link = R"({"name":"a","path":"/a")";
  struct Case {
    std::string bytes;
    std::optional<Store> want;
  };
  const Store one{{{"a", "/a", 0}}};
  // files, name and path are required; a repeated files, name or addedAt is refused, even with the
  // same value. addedAt may be left out and reads as 0; otherwise it must be an unsigned 64-bit
  // whole number, so 18446744073709551615 passes and one more is refused. White space may follow
  // the object, other text may not.
  const Case cases[] = {
      {R"({"files":[]})", Store{}},
      {link + "}", std::nullopt},  // not an object with files
      {R"({"files":[)" + link + "}]} \r\n\t", one},
      {R"({"files":[)" + link + R"(,"addedAt":18446744073709551615}]})", Store{{{"a", "/a", 18446744073709551615u}}}},
      // Other keys, however nested, are skipped at both levels.
      {R"({"x":{"files":1,"y":[{"z":[]}]},"files":[)" + link + R"(,"extra":{"name":[1,{"path":2}]}}],"z":null})", one},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"files":{}})", std::nullopt},
      {R"({"files":[1]})", std::nullopt},
      {R"({"files":[{"name":"a"}]})", std::nullopt},
      {R"({"files":[{"path":"/a"}]})", std::nullopt},
      {R"({"files":[)" + link + R"(,"name":"b"}]})", std::nullopt},
      {R"({"files":[],"files":[]})", std::nullopt},
      {R"({"files":[)" + link + R"(,"addedAt":1,"addedAt":1}]})", std::nullopt},
      {R"({"files":[)" + link + R"(,"addedAt":-1}]})", std::nullopt},
      {R"({"files":[)" + link + R"(,"addedAt":1.5}]})", std::nullopt},
      {R"({"files":[)" + link + R"(,"addedAt":18446744073709551616}]})", std::nullopt},
      {R"({"files":[)" + link + R"(,"addedAt":"1"}]})", std::nullopt},
      {R"({"files":[{"name":1,"path":"/a"}]})", std::nullopt},
      {R"({"files":[]} x)", std::nullopt},
      {R"({"files":[]}{})", std::nullopt},
      {"{\"files\":[{\"name\":\"\xff\",\"path\":\"/a\"}]}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_link_store(c.bytes), c.want) << c.bytes;
}

TEST(LinkStore, LoadAndSaveOnDisk) {
  test::TempDir dir;
  EXPECT_EQ(load_link_store(dir.path()), Store{});  // no file
  dir.write(".vornix/links.json", R"({"files":[{"name":"a","path":"/a","note":1}],"more":2})");
  // The unknown keys note and more are skipped on loading, so the save below drops them from the
  // file.
  Store store = load_link_store(dir.path());
  ASSERT_EQ(store, (Store{{{"a", "/a", 0}}}));
  ASSERT_TRUE(save_link_store(dir.path(), store.files));
  EXPECT_EQ(
      *read_file(dir / ".vornix/links.json"),
      "{\n  \"files\": [\n    {\n      \"addedAt\": 0,\n      \"name\": \"a\",\n      \"path\": \"/a\"\n    }\n  ]\n}");

  test::TempDir fresh;  // ".vornix" is made when missing
  // The folder "deeper" does not exist yet; saving makes it along with .vornix.
  ASSERT_TRUE(save_link_store(fresh.path() / "deeper", {}));
  EXPECT_EQ(*read_file(fresh / "deeper/.vornix/links.json"), "{\n  \"files\": []\n}");

  // ".vornix" a file or a link: kept aside, and the store written into a real folder, never outside.
  test::TempDir blocked, outside;
  blocked.write(".vornix", "");
  fs::create_directory(blocked / "act");
  fs::create_directory_symlink(outside.path(), blocked / "act/.vornix");
  for (const auto& d : {blocked.path(), blocked / "act"}) {
    ASSERT_TRUE(save_link_store(d, {}));
    // symlink_status does not follow links, so a link left in place would fail here even though it
    // points to a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(d / ".vornix")));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 0);
  blocked.write("plain", "");  // the folder itself is a file
  // Nothing can be made below a plain file, so the save fails with ENOTDIR, number 20 on Linux.
  auto failed = save_link_store(blocked / "plain", {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error 20)"), std::string::npos) << failed.error();
}

TEST(LinkStore, KeepsADamagedStoreBeforeReplacingIt) {
  test::TempDir dir;
  dir.write(".vornix/links.json", R"({"files":[{"name":"a","path":"/a"},)");
  // Damaged bytes reach the callback as an empty store, and what it adds becomes the new file; the
  // old bytes must survive under another name.
  ASSERT_TRUE(update_link_store(dir.path(), [](Store& s) {
    EXPECT_TRUE(s.files.empty());
    s.files.push_back({"b", "/b", 1});
  }));
  EXPECT_EQ(load_link_store(dir.path()), (Store{{{"b", "/b", 1}}}));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir / ".vornix"))
    if (entry.path().filename().string().starts_with("links.json.damaged-"))
      kept.push_back(*read_file(entry.path()));
  EXPECT_EQ(kept, std::vector<std::string>{R"({"files":[{"name":"a","path":"/a"},)"});

  // An absent store is no damage: nothing is kept.
  test::TempDir clean;
  ASSERT_TRUE(update_link_store(clean.path(), [](Store&) {}));
  // The one entry is links.json itself, so no temporary file may remain either.
  EXPECT_EQ(std::distance(fs::directory_iterator(clean / ".vornix"), fs::directory_iterator()), 1);
}

TEST(LinkStore, AWriterKilledAtAnyMomentLeavesAStore) {
  test::TempDir dir;
  const fs::path file = link_store_path(dir.path());
  // The rounds share one folder, so each later round starts from whatever the last kill left
  // there.
  for (int round = 0; round < 50; ++round) {
    std::string before = read_file(file).value_or("");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves stores of changing length until killed.
      for (std::uint64_t i = 0;; ++i) {
        // One to seven links, by (i + round) % 7, each path 300 characters longer than the one
        // before. Consecutive saves so differ in length, and a file half written or mixed with a
        // longer one would show. There is at least one link, which the last check relies on.
        std::vector<Link> links;
        for (std::uint64_t k = 0; k <= (i + round) % 7; ++k)
          links.push_back({"f" + std::to_string(i), "/p/" + std::string(k * 300, 'x'), i});
        // _exit skips the exit handlers inherited from the parent. Code 3 makes WIFSIGNALED false,
        // which tells a failed save from the kill.
        if (!save_link_store(dir.path(), links)) ::_exit(3);
      }
    }
    // Kill it once it has replaced the file at least once this round.
    bool changed = test::wait_until([&] { return read_file(file).value_or(before) != before; });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been waited for, so a failure leaves no writer running and
    // the file no longer changes while it is read.
    ASSERT_TRUE(changed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed";
    auto bytes = read_file(file);
    ASSERT_TRUE(bytes);
    auto store = parse_link_store(*bytes);
    ASSERT_TRUE(store) << "round " << round << ": " << *bytes;
    EXPECT_FALSE(store->files.empty());
  }
}

}  // namespace
}  // namespace vornix::links

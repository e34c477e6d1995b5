/*
 * Checks that folder paths become percent-encoded file: URIs, and that an Opener shows a folder
 * with its folder callback if it has one and by opening the URI if not.
 */
#include "shell/opener.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vornix::shell {
namespace {

TEST(Opener, FolderIsShownThroughItsUriUnlessTheOpenerCanShowFolders) {
  EXPECT_EQ(folder_uri("/home/s/Vornix/backups/a-1/17"), "file:///home/s/Vornix/backups/a-1/17");
  EXPECT_EQ(folder_uri("/tmp/my backups/백업#1"), "file:///tmp/my%20backups/%EB%B0%B1%EC%97%85%231");

  std::vector<std::string> opened;
  Opener plain = [&](const std::string& uri) -> Result<void> {
    opened.push_back(uri);
    return {};
  };
  // The callback holds opened by reference, so the copy still writes to the same list.
  Opener copy = plain;
  ASSERT_TRUE(copy.show_folder("/tmp/a b"));
  EXPECT_EQ(opened, std::vector<std::string>{"file:///tmp/a%20b"});

  std::vector<std::filesystem::path> shown;
  Opener both(plain.open_uri, [&](const std::filesystem::path& f) -> Result<void> {
    shown.push_back(f);
    return {};
  });
  Opener copied = both;
  ASSERT_TRUE(copied.show_folder("/tmp/x"));
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{"/tmp/x"});
  // Still the one entry from before: the folder callback replaced the URI.
  EXPECT_EQ(opened.size(), 1u);
  // An Opener without callbacks answers with an error.
  EXPECT_FALSE(Opener()("https://x").has_value());
}

}  // namespace
}  // namespace vornix::shell

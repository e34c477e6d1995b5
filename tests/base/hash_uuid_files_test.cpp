/*
 * Checks a hash against fixed reference values, random identifiers by their form, and file
 * functions on real files. Each file test builds a starting state in its own temporary folder,
 * calls the function, and then looks at the content as well as at what else is in the folder. A
 * write that succeeds but leaves a temporary file behind, or changes a neighbouring file,
 * therefore fails too.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <set>

#include "base/files.hpp"
#include "base/siphash.hpp"
#include "base/uuid.hpp"
#include "support/temp_dir.hpp"

using namespace vornix;

// SipHash reads words of eight bytes and packs the remaining bytes with the length into a last
// word, so 7, 8 and 9 bytes each fill that last word differently.
TEST(SipHash13, MatchesTheStandardHasherWithZeroKeys) {
  // Reference values from another SipHash-1-3 implementation with both keys zero.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a", 0x407448d2b89b1813},
      {"abcdefg", 0x6db12aae9070f506},    // one short block
      {"abcdefgh", 0x3f7b849c0b8e35ea},   // exactly one block
      {"abcdefghi", 0xf89b34a3d11eb6e5},  // one block and one byte
      {"hello world, this is vornix", 0x5681dc9f7aef6},
      {"\xEC\x9E\x91\xEC\x97\x85 \xED\x8F\xB4\xEB\x8D\x94", 0x10f95f7b31cb8ba},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(siphash13(in), want) << in;
  // Bytes 0 to 63 make eight full words. The first byte is zero, so the length must come from the
  // string and not from a terminator.
  std::string all;
  for (int i = 0; i < 64; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash13(all), 0x75e05fd5bbc870c6u);
}

TEST(Uuid, Version4FormAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    // 36 characters are 32 lower-case hex digits and four dashes, in groups of 8, 4, 4, 4 and 12.
    for (std::size_t j = 0; j < u.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) EXPECT_EQ(u[j], '-');
      else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(u[j])) && !std::isupper(u[j])) << u;
    }
    EXPECT_EQ(u[14], '4') << u;
    // The digit at 19 holds the variant: its top two bits are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    // The set drops duplicates, so 100 entries at the end mean that no two were equal.
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto target = dir / "chat.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, std::string(100000, 'x')));
  auto back = read_file(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::string(100000, 'x'));
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(Files, AtomicWriteThroughANamedTemporaryReplacesWhatAnEarlierWriteLeftAndNeverFollowsALink) {
  test::TempDir dir;
  auto target = dir / "chat.json";
  auto temp = dir / "chat.json.tmp";
  // Longer than the new text, 5000 bytes against 3: if the old file were reused without being
  // emptied, its tail would end up in the target.
  dir.write("chat.json.tmp", std::string(5000, 's'));  // left by a write that was killed
  ASSERT_TRUE(write_file_atomic(target, "new", temp));
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));

  auto outside = dir.write("outside", "keep");
  // Opening the temporary name through this link would overwrite the other file. The write must
  // still succeed, with that file unchanged.
  std::filesystem::create_symlink(outside, temp);
  EXPECT_TRUE(write_file_atomic(target, "x", temp));
  EXPECT_EQ(test::read_file(outside), "keep");
  EXPECT_EQ(test::read_file(target), "x");
}

TEST(Files, FailuresNameThePathAndKeepTheOldContent) {
  test::TempDir dir;
  auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + (dir / "nope").string() + ": No such file or directory");

  auto no_folder = write_file_atomic(dir / "no" / "file", "x");
  ASSERT_FALSE(no_folder);
  // Searching from the end with position 0 matches only at the start, so the system's reason after
  // the path is left open.
  EXPECT_EQ(no_folder.error().rfind("cannot write " + (dir / "no" / "file").string() + ": ", 0), 0u);

  // A target that is a folder: the rename fails, the folder stays and no temporary file is left.
  std::filesystem::create_directory(dir / "taken");
  dir.write("taken/inside", "keep");
  EXPECT_FALSE(write_file_atomic(dir / "taken", "x"));
  EXPECT_EQ(test::read_file(dir / "taken" / "inside"), "keep");
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // Only the folder itself is counted, as the iterator does not descend into it.
  EXPECT_EQ(entries, 1u);
}

// The new file takes the name whatever stood there, except a folder; a link there is replaced,
// never followed; nothing is left under the old name.
TEST(Files, RenameReplacingTakesTheNameButNeverAFolder) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> there;
    int err;
  };
  const Case cases[] = {
      {"nothing there", [](const auto&) {}, 0},
      {"a file", [&](const auto& to) { dir.write(to.filename().string(), "old"); }, 0},
      {"a link", [&](const auto& to) { std::filesystem::create_symlink(dir.path() / "kept", to); }, 0},
      {"a folder", [](const auto& to) { std::filesystem::create_directory(to); }, EISDIR},
  };
  dir.write("kept", "kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto to = dir.path() / (std::string("to-") + c.name);
    c.there(to);
    // Made anew for each case, because a successful rename takes it away.
    dir.write("from", "new");
    // The result is the error number itself, or 0, not -1 with errno.
    EXPECT_EQ(rename_replacing(AT_FDCWD, (dir.path() / "from").c_str(), AT_FDCWD, to.c_str()), c.err);
    if (c.err) {
      EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(to)));
      EXPECT_EQ(test::read_file(dir.path() / "from"), "new");
      std::filesystem::remove(dir.path() / "from");
    } else {
      EXPECT_EQ(test::read_file(to), "new");
      // symlink_status looks at the name itself; plain status would follow a link that was still
      // there.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(to)));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "from")));
    }
    // The link case points here, so following the link would have changed this content.
    EXPECT_EQ(test::read_file(dir.path() / "kept"), "kept");
  }
}

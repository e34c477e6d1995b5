/*
 * Builds small dist folders, packs them with pack_dist and reads the resulting tar.gz back, once
 * through libarchive and once through the tar command. The fixture starts with the two files a
 * build must have, and each test adds, removes or links files before packing. Together the tests
 * pin down entry order, fixed metadata, repeatable bytes, which links may be followed and the
 * exact error texts.
 */
#include "deploy/pack_dist.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vornix::deploy {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  bool dir = false;
  std::int64_t size = 0;
  std::string contents;
  bool operator==(const Entry&) const = default;
};

// Unpacks the archive from memory and checks on the way that every entry has the fixed time, owner
// 0 and the mode for its kind, so each test that reads back gets those checks too.
std::vector<Entry> read_back(const std::string& archive) {
  std::vector<Entry> out;
  // The parameter named archive hides the libarchive type of the same name, so the struct keyword
  // is needed here.
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, archive.data(), archive.size()), ARCHIVE_OK);
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Entry entry{archive_entry_pathname(e), archive_entry_filetype(e) == AE_IFDIR, archive_entry_size(e), {}};
    EXPECT_EQ(archive_entry_mtime(e), kPackTime);
    EXPECT_EQ(archive_entry_uid(e), 0);
    EXPECT_EQ(archive_entry_perm(e), entry.dir ? 0755 : 0644);
    // The buffer must have its full size before the read, which writes straight into it; folders
    // and empty files have size 0 and skip the read.
    entry.contents.resize(static_cast<std::size_t>(entry.size));
    if (entry.size) archive_read_data(a, entry.contents.data(), entry.contents.size());
    out.push_back(std::move(entry));
  }
  archive_read_free(a);
  return out;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

struct PackDist : ::testing::Test {
  test::TempDir app;
  // Initialized from app, so it has to stay declared after it.
  fs::path dist = app / "dist";
  PackDist() {
    app.write("dist/public/index.html", "<h1>hi</h1>");
    app.write("dist/server.js", "listen()");
  }
};

TEST_F(PackDist, NeedsBothEntryPoints) {
  fs::remove(dist / "server.js");
  EXPECT_EQ(pack_dist(dist).error(), kNoBuild);
  // A folder called server.js must not pass for the file, so mere existence is not enough.
  fs::create_directory(dist / "server.js");
  EXPECT_EQ(pack_dist(dist).error(), kNoBuild);
  fs::remove(dist / "server.js");
  // server.js is put back first, so that the missing index.html is the sole reason for the last
  // refusal.
  app.write("dist/server.js", "x");
  fs::remove(dist / "public" / "index.html");
  EXPECT_EQ(pack_dist(dist).error(), kNoBuild);
}

TEST_F(PackDist, WalksPublicInReverseListingOrderThenTheServer) {
  app.write("dist/public/favicon.svg", "<svg/>");
  app.write("dist/public/assets/app.js", "js");
  app.write("dist/public/assets/fonts/a.woff", "ff");
  fs::create_directories(dist / "public" / "empty");
  app.write("dist/server.js.map", "map");
  app.write("dist/other/x.txt", "x");
  // Expected: each folder's entry, then its listing taken from the back.
  std::vector<std::string> expected;
  // A folder's entries go on the stack in listing order and come off in reverse.
  std::vector<std::pair<fs::path, std::string>> stack{{dist / "public", "public/"}};
  // The listing order of a folder is unspecified, so the expected names come from walking the same
  // unchanged folders instead of a fixed list. Only the root name ends in a slash: "public/" plus
  // "assets" gives "public/assets", and below that a slash is added, giving "public/assets/fonts".
  while (!stack.empty()) {
    auto [p, name] = stack.back();
    stack.pop_back();
    expected.push_back(name);
    if (fs::is_directory(p))
      for (const auto& e : fs::directory_iterator(p))
        stack.emplace_back(e.path(), (name == "public/" ? name : name + "/") + e.path().filename().string());
  }
  expected.push_back("server.js");

  auto archive = pack_dist(dist);
  ASSERT_TRUE(archive) << archive.error();
  auto entries = read_back(*archive);
  EXPECT_EQ(names(entries), expected);
  for (const auto& e : entries) {
    if (e.name == "public/assets/fonts/a.woff") { EXPECT_EQ(e.contents, "ff"); }
    if (e.name == "public/empty") { EXPECT_TRUE(e.dir); }
    if (e.name == "server.js") { EXPECT_EQ(e.contents, "listen()"); }
  }
  // The length is passed because the header holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(archive->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(*pack_dist(dist), *archive);  // same files, same bytes
}

TEST_F(PackDist, GnuTarListsIt) {
  // A tar header's name field holds 100 bytes, and splitting at the slash still leaves 143, so
  // this name needs a long-name extension that tar must understand.
  std::string long_name(150 - 7, 'n');  // "public/" + 143 bytes
  app.write("dist/public/" + long_name, "12345");
  auto archive = pack_dist(dist);
  ASSERT_TRUE(archive) << archive.error();
  fs::path file = app / "out.tar.gz";
  std::ofstream(file, std::ios::binary) << *archive;
  // UTC keeps the printed times the same on every machine, and stderr is merged in so that a
  // failure shows tar's own message.
  std::string command = "TZ=UTC tar -tvzf '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  // Blanks collapsed: tar pads its columns.
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::string collapsed;
    for (char c : line)
      if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
    lines.push_back(collapsed);
  }
  // public/, index.html, the long name and server.js; a warning from tar would add a line and fail
  // here.
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "drwxr-xr-x 0/0 0 2006-07-24 01:21 public/");
  EXPECT_EQ(lines[3], "-rw-r--r-- 0/0 8 2006-07-24 01:21 server.js");
  // These two come in listing order, which may vary, so they are sorted; "11" sorts before "5" as
  // text.
  std::vector<std::string> middle{lines[1], lines[2]};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle[0], "-rw-r--r-- 0/0 11 2006-07-24 01:21 public/index.html");
  EXPECT_EQ(middle[1], "-rw-r--r-- 0/0 5 2006-07-24 01:21 public/" + long_name);
}

TEST_F(PackDist, FollowsLinksInsideTheAppOnly) {
  app.write("src/shared.txt", "shared");
  app.write("src/lib/x.js", "x");
  fs::create_symlink(app / "src" / "shared.txt", dist / "public" / "shared.txt");
  // A relative target counts from the link's own folder: two levels up from dist/public is the app
  // folder.
  fs::create_symlink("../../src/lib", dist / "public" / "lib");
  auto archive = pack_dist(dist);
  ASSERT_TRUE(archive) << archive.error();
  auto entries = read_back(*archive);
  bool file = false, inner = false;
  for (const auto& e : entries) {
    if (e.name == "public/shared.txt") file = e.contents == "shared";
    if (e.name == "public/lib/x.js") inner = e.contents == "x";
  }
  EXPECT_TRUE(file);
  EXPECT_TRUE(inner);

  test::TempDir outside;
  outside.write("secret.txt", "private");
  struct Case {
    fs::path target;
    std::string link;
    // For the ".." link, public/up is dist itself, so the walk meets public again one level down
    // and the loop is reported at public/up/public. The "." link is public at once, so its own
    // name is reported.
    std::string error;
  } cases[] = {
      {outside / "secret.txt", "public/s.txt", "public/s.txt: link leads outside the app folder"},
      {outside.path(), "public/o", "public/o: link leads outside the app folder"},
      {"..", "public/up", "public/up/public: link loop"},
      {".", "public/self", "public/self: link loop"},
  };
  for (const auto& c : cases) {
    fs::path link = dist / "public" / fs::path(c.link).filename();
    fs::create_symlink(c.target, link);
    auto r = pack_dist(dist);
    ASSERT_FALSE(r) << c.link;
    EXPECT_EQ(r.error(), c.error);
    // Removes the link, not its target, so that the next case meets only its own link.
    fs::remove(link);
  }
  fs::remove(dist / "server.js");
  fs::create_symlink(outside / "secret.txt", dist / "server.js");
  EXPECT_EQ(pack_dist(dist).error(), "server.js: link leads outside the app folder");
}

TEST_F(PackDist, NamesMustBeUnicode) {
  // The byte 0xFF never occurs in valid UTF-8.
  app.write(std::string("dist/public/bad\xff.txt"), "x");
  auto r = pack_dist(dist);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a file name in the build is not valid Unicode");
}

}  // namespace
}  // namespace vornix::deploy

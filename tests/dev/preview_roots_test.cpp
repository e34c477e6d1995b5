// Looking through an activity folder for something to preview.
#include "dev/preview_roots.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Sets a folder's modification time to `seconds` since 1970 (plus `ms`).
void set_mtime(const fs::path& p, long seconds, long ms = 0) {
  timespec times[2] = {{seconds, ms * 1'000'000}, {seconds, ms * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::string rel(const fs::path& dir, const std::optional<fs::path>& p) {
  return p ? relative_slash_path(dir, *p) : "<none>";
}

TEST(PreviewRoots, Table) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string static_root, dev_root;
  };
  const std::string dev = R"({"scripts":{"dev":"vite"}})";
  // The two strings ending each case are the static root, then the dev root. A script counts when
  // its value is text, even empty text: dev as the number 1 is passed over and start is used
  // instead.
  const std::vector<Case> cases = {
      {"only index.html", [](const fs::path& d) { write(d / "index.html"); }, "", "<none>"},
      {"dev script, no dist",
       [&](const fs::path& d) {
         write(d / "package.json", dev);
         // With a dev script beside it, this page is not offered as a static root.
         write(d / "index.html");
       },
       "<none>", ""},
      {"dev script and dist",
       [&](const fs::path& d) {
         write(d / "package.json", dev);
         // Built output gives both answers: dist to serve as it is, and the folder itself for the
         // dev server.
         write(d / "dist/index.html");
       },
       "dist", ""},
      {"build when no dist",
       [&](const fs::path& d) {
         write(d / "package.json", dev);
         write(d / "build/index.html");
       },
       "build", ""},
      {"numeric dev, text start",
       [](const fs::path& d) { write(d / "package.json", R"({"scripts":{"dev":1,"start":"node a"}})"); }, "<none>", ""},
      {"empty dev script", [](const fs::path& d) { write(d / "package.json", R"({"scripts":{"dev":""}})"); }, "<none>",
       ""},
      {"broken package.json falls through",
       [](const fs::path& d) {
         write(d / "package.json", "{");
         write(d / "public/index.html");
       },
       "public", "<none>"},
      {"only public/index.html", [](const fs::path& d) { write(d / "public/index.html"); }, "public", "<none>"},
      {"index.html that is a folder", [](const fs::path& d) { fs::create_directories(d / "index.html"); }, "<none>",
       "<none>"},
      {"newest sub-folder wins",
       [&](const fs::path& d) {
         write(d / "app/package.json", dev);
         write(d / "web/index.html");
         // Adding a file changes its folder's time, so the times are set last. Only the newest
         // sub-folder answers: app's dev script is not combined with web's page.
         set_mtime(d / "app", 1'000);
         set_mtime(d / "web", 2'000);
       },
       "web", "<none>"},
      {"same time: path order",
       [&](const fs::path& d) {
         // b is made before a, so the order of creation cannot produce the expected answer.
         write(d / "b/package.json", dev);
         write(d / "a/index.html");
         set_mtime(d / "a", 1'000, 5);
         set_mtime(d / "b", 1'000, 5);
       },
       "a", "<none>"},
      {"milliseconds count",
       [&](const fs::path& d) {
         write(d / "b/package.json", dev);
         write(d / "a/index.html");
         // 1000.005 s against 1000.006 s: compared in whole seconds these would tie, and path
         // order would pick a.
         set_mtime(d / "a", 1'000, 5);
         set_mtime(d / "b", 1'000, 6);
       },
       "<none>", "b"},
      {"skipped folders and links",
       [&](const fs::path& d) {
         for (const char* n : {".git", "node_modules", "dist", "venv", "build", "__pycache__"})
           write(d / n / "index.html");
         // Lies beside the activity folder but still inside the case's temporary folder, so it is
         // removed with it. Its page can be reached only through the link made next.
         write(d / "../outside/index.html");
         fs::create_directory_symlink(d / "../outside", d / "linked");
       },
       "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path dir = tmp / "act";
    // Must exist before make runs: the last case goes through it with "..", and that fails on a
    // missing folder.
    fs::create_directories(dir);
    c.make(dir);
    auto roots = find_preview_roots(dir);
    EXPECT_EQ(rel(dir, roots.static_root), c.static_root) << c.name;
    EXPECT_EQ(rel(dir, roots.dev_root), c.dev_root) << c.name;
  }
}

TEST(PreviewRoots, MissingFolderHasNothing) {
  // A missing folder gives two empty answers rather than an exception.
  auto roots = find_preview_roots("/nonexistent/folder/x");
  EXPECT_FALSE(roots.static_root);
  EXPECT_FALSE(roots.dev_root);
}

TEST(PreviewRoots, RelativeSlashPath) {
  struct Case {
    std::string folder, path, out;
  };
  // The folder itself and a path outside it both give "", so the result alone cannot tell them
  // apart. Whole names are compared: /w/actor begins with the letters of /w/act but is not below
  // it. A byte that is not UTF-8 comes out as U+FFFD.
  const std::vector<Case> cases = {
      {"/w/act", "/w/act", ""},
      {"/w/act/", "/w/act", ""},
      {"/w/act", "/w/act/dist", "dist"},
      {"/w/act", "/w/act/a/b", "a/b"},
      {"/w/act", "/w/other", ""},
      {"/w/act", "/w/actor/x", ""},
      {"/w/act", "/w/act/a\\b", "a\\b"},  // a backslash is a name character
      {"/w/act", "/w/act/\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_slash_path(c.folder, c.path), c.out) << c.path;
}

}  // namespace
}  // namespace vornix::dev

// The links as listed for the page and the model: kinds and labels of real files, sizes, the
// lookup by the model's name, and the listing text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "links/bounded_read.hpp"
#include "links/link_kinds.hpp"
#include "links/link_listing.hpp"
#include "links/link_store.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

// Replaces the folder's whole store, so a test can call it again for a new set of links.
// ASSERT_TRUE returns only from this function: after a failed save the calling test goes on.
void link_all(const fs::path& dir, const std::vector<std::pair<std::string, fs::path>>& links) {
  std::vector<Link> stored;
  for (const auto& [name, path] : links) stored.push_back({name, path.string(), 1});
  ASSERT_TRUE(save_link_store(dir, stored));
}

TEST(LinkStore, KindsAndLabelsOfRealFiles) {
  test::TempDir files;
  // The zero byte sits just past the first kSniffBytes bytes, so it is not seen and late-zero
  // counts as text.
  std::string zero_late(kSniffBytes, 'a');
  zero_late += '\0';
  struct Case {
    std::string name;
    std::string content;
    std::string kind;
    std::string label;
  };
  // Many rows have empty content, so their kind comes from the extension alone; old.doc is binary
  // that way, while the empty file without an extension is text. Where the extension does not
  // decide, a zero byte makes a file binary, unless the file opens with the UTF-16 mark FF FE.
  const Case cases[] = {
      {"Budget.XLSX", "", "sheet", "spreadsheet (Excel)"},
      {"grades.ods", "", "sheet", "spreadsheet (Excel)"},
      {"scan.JPEG", "", "image", "JPEG image"},
      {"report.final.pdf", "", "document", "PDF document"},
      {"essay.odt", "", "document", "Word document"},
      {"slides.odp", "", "document", "slide deck"},
      {"report.hwpx", "", "document", "한글 (Hangul) document"},
      {"archive.tar.gz", std::string("x\0", 2), "binary", "GZ file (binary)"},
      {"old.doc", "", "binary", "DOC file (binary)"},
      {"data.csv", "a,b\n1,2\n", "text", "CSV text"},
      {"data.tsv", "a\tb\n", "text", "TSV text"},
      {"blob", std::string("ab\0c", 4), "binary", "binary file"},
      {"late-zero", zero_late, "text", "text"},
      {"utf16", std::string("\xFF\xFEh\0i\0", 6), "text", "text"},
      {"empty", "", "text", "text"},
      {"notes.md", "# hi\n", "text", "text"},
      {"image.svg", "<svg/>", "text", "text"},
  };
  for (const Case& c : cases) {
    fs::path p = files.write(c.name, c.content);
    LinkKind kind = classify_link(p.string());
    EXPECT_EQ(kind_name(kind), c.kind) << c.name;
    EXPECT_EQ(kind_label(kind, c.name), c.label) << c.name;
  }
  // An extension taken from a folder name matches no table; an unreadable file is text.
  fs::path odd = files.write("v1.zip/inner", std::string("\0", 1));
  EXPECT_EQ(classify_link(odd.string()), LinkKind::binary);
  EXPECT_EQ(classify_link((files / "gone").string()), LinkKind::text);
}

TEST(LinkStore, ExtensionsAndSizes) {
  // The extension is what follows the last dot, lower-cased beyond ASCII too. A name that starts
  // or ends with its only dot has none, and slashes mean nothing here: a/b.c/d gives c/d.
  const std::pair<const char*, const char*> extensions[] = {
      {"Report.Final.PDF", "pdf"}, {".bashrc", ""}, {"notes", ""}, {"end.", ""}, {"a/b.c/d", "c/d"}, {"사진.ÉTÉ", "été"}};
  for (auto [name, ext] : extensions) EXPECT_EQ(link_extension(name), ext) << name;
  // Ties round to even: 1536 bytes are 1.5 KB and print 2, 2560 are 2.5 and also print 2, 1310720
  // are 1.25 MB and print 1.2. The unit is chosen before rounding, so 1048575 gives 1024 KB, not
  // 1.0 MB.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1 KB"},         {1536, "2 KB"},
      {2560, "2 KB"},       {1048575, "1024 KB"},   {1048576, "1.0 MB"},    {1310720, "1.2 MB"},
      {8388608, "8.0 MB"},  {52428801, "50.0 MB"},
  };
  for (auto [n, text] : sizes) EXPECT_EQ(size_text(n), text) << n;
}

TEST(LinkStore, ListsEveryLinkWithItsState) {
  test::TempDir dir, files;
  // The time set next has 987,654,321 ns after the second; the listing gives milliseconds, cut and
  // not rounded, hence the final 987.
  fs::path present = files.write("a.csv", "x,y\n");
  ::utimensat(AT_FDCWD, present.c_str(), std::array<timespec, 2>{{{0, 0}, {1'700'000'000, 987'654'321}}}.data(), 0);
  // Five seconds before 1970: the file is listed as existing, but with no modified time.
  fs::path old = files.write("old.txt", "x");
  ::utimensat(AT_FDCWD, old.c_str(), std::array<timespec, 2>{{{0, 0}, {-5, 0}}}.data(), 0);
  fs::path folder = files / "folder";
  fs::create_directory(folder);
  // Opening a pipe for reading waits for a writer, and /dev/zero has no end, so a listing that
  // read either to its end would hang.
  fs::path fifo = files / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(nlohmann::json::parse(list_links(dir.path())), nlohmann::json::parse(R"({"files":[]})"));

  // The listing keeps the stored order, on which the indexes below rely.
  link_all(dir.path(), {{"a.csv", present}, {"old.txt", old}, {"gone", files / "gone"}, {"folder", folder},
                        {"pipe", fifo}, {"dev", "/dev/zero"}});
  auto listed = nlohmann::json::parse(list_links(dir.path()))["files"];
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0],
            nlohmann::json::parse(R"({"exists":true,"kind":"text","modified":1700000000987,"name":"a.csv","path":")" +
                                  present.string() + R"(","size":4})"));
  EXPECT_EQ(listed[1]["exists"], true);
  EXPECT_EQ(listed[1]["modified"], nullptr);
  // Entries 2 to 5 are the absent file, the folder, the pipe and the device: the last three are on
  // disk, but not being regular files they are listed as missing too.
  for (int i = 2; i < 6; ++i) {
    EXPECT_EQ(listed[i]["exists"], false) << listed[i];
    EXPECT_EQ(listed[i]["kind"], "missing");
    EXPECT_EQ(listed[i]["size"], nullptr);
    EXPECT_EQ(listed[i]["modified"], nullptr);
  }
}

TEST(LinkStore, FindsTheFileTheModelNames) {
  test::TempDir dir, files;
  fs::path xlsx = files.write("r.xlsx", "x"), pdf = files.write("r.pdf", "x"), hangul = files.write("h.txt", "x");
  // "성적" written as conjoining letters finds the composed name.
  const std::string decomposed = "\u1109\u1165\u11BC\u110C\u1165\u11A8";
  // moved.txt is linked but never created, so its name is found and the error comes from the check
  // for the file itself.
  link_all(dir.path(), {{"Report.xlsx", xlsx}, {"성적.txt", hangul}, {"moved.txt", files / "moved.txt"}});
  struct Case {
    std::string query, found, error;
  };
  // An empty error means the link must be found. Blanks around the query and letter case are
  // ignored, and the name may lack its extension: report finds Report.xlsx.
  const Case cases[] = {
      {" Report.XLSX ", "Report.xlsx", ""},
      {"report", "Report.xlsx", ""},
      {decomposed + ".txt", "성적.txt", ""},
      {decomposed, "성적.txt", ""},
      {"   ", "", "name is required"},
      {"nope", "", "No linked file is named 「nope」. Linked: Report.xlsx, 성적.txt, moved.txt"},
      {"moved.txt", "",
       "「moved.txt」 is no longer at " + (files / "moved.txt").string() +
           " (moved or deleted). Ask the student to link it again with 가져오기."},
  };
  for (const Case& c : cases) {
    auto found = find_linked_file(dir.path(), c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.query << ": " << found.error();
      EXPECT_EQ(found->link.name, c.found);
    } else {
      ASSERT_FALSE(found) << c.query;
      EXPECT_EQ(found.error(), c.error);
    }
  }
  // Two links of one stem: the stem alone chooses none.
  link_all(dir.path(), {{"report.xlsx", xlsx}, {"report.pdf", pdf}});
  EXPECT_EQ(find_linked_file(dir.path(), "report").error(),
            "No linked file is named 「report」. Linked: report.xlsx, report.pdf");
  link_all(dir.path(), {});
  // The message quotes the query as given, with its leading blank.
  EXPECT_EQ(find_linked_file(dir.path(), " x").error(),
            "No file named 「 x」 is linked — none is. The student links files with 가져오기 › 내 컴퓨터의 파일.");
}

TEST(LinkStore, ListingForTheModel) {
  test::TempDir dir, files;
  EXPECT_EQ(linked_files_listing(dir.path()),
            "The student hasn't linked any files from their computer. They can with 가져오기 › 내 컴퓨터의 파일 (or "
            "by dropping files on the chat).");
  // 1536 bytes are 1.5 KB, listed as 2 KB; b.zip is never created, so it gets the MISSING line.
  fs::path csv = files.write("a.csv", std::string(1536, 'x'));
  link_all(dir.path(), {{"a.csv", csv}, {"b.zip", files / "b.zip"}});
  EXPECT_EQ(linked_files_listing(dir.path()),
            "Files the student linked from their computer (outside this folder — read one with linked_files and its "
            "name; copy one in with copy_linked_file when the app needs it):\n"
            "- a.csv — CSV text, 2 KB\n"
            "- b.zip — MISSING: no longer at " +
                (files / "b.zip").string() + " (moved or deleted); the student can link it again\n");
}

}  // namespace
}  // namespace vornix::links

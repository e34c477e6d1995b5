// copy_linked_file on real files, called as the model calls it through the tool runner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/files.hpp"
#include "links/copy_linked_file.hpp"
#include "links/fixtures.hpp"
#include "links/link_kinds.hpp"
#include "links/link_store.hpp"
#include "links/link_tool_calls.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

// The common end of the messages for converted output that passes the limit; the tests put the
// link's name and the format in front.
const std::string kTooLargeForTheApp =
    "too large to put in the app (at most 50.0 MB: the folder is shared with the team and deployed with the app). "
    "Use a part of it: ask the student for a smaller file.";

fs::path link_fixtures() { return test::made_fixtures("linked", "tests/links/make_link_fixtures.py"); }

// Each test saves links for `dir`, calls the tool by name with JSON arguments, and checks both the
// text the model would read and the files that were written. Linked files live in `files`, away
// from the folder they are copied into.
class CopyLinkedFile : public ::testing::Test {
 protected:
  // data/ has to exist beforehand so that the target "data", without a slash, can be recognised as
  // a folder.
  CopyLinkedFile() { fs::create_directory(dir / "data"); }
  // Saves the store directly instead of going through add_links, so a test chooses the link names
  // itself, even one that contains "../".
  void link(std::vector<std::pair<std::string, fs::path>> links) {
    std::vector<Link> stored;
    for (auto& [name, path] : links) stored.push_back({name, path.string(), 1});
    ASSERT_TRUE(save_link_store(dir.path(), stored));
  }
  test::ToolOutcome copy(const std::string& name, const std::string& to, std::optional<std::string> sheet = {}) {
    nlohmann::json args = {{"name", name}, {"to", to}};
    // The key is left out when no sheet is asked for, which makes the tool take the first one.
    if (sheet) args["sheet"] = *sheet;
    return runner.run("copy_linked_file", args.dump());
  }
  // The placeholder keeps a missing file apart from an empty one in a failed comparison.
  std::string written(const std::string& rel) { return read_file(dir / rel).value_or("<none>"); }

  test::TempDir dir, files, outside;
  fs::path undo = dir / ".vornix/undo/1";
  // Initialised from `dir` and `undo`, so it has to stay below both: members are built in the
  // order of their declaration.
  test::LinkToolCalls runner{dir.path(), undo};
};

TEST_F(CopyLinkedFile, SheetsByTargetExtension) {
  const fs::path book = link_fixtures() / "scores.xlsx";
  link({{"scores.xlsx", book}});
  const std::string bytes = *read_file(book);

  // Both spellings mean the folder, so the link's own name is appended. The second round
  // overwrites the file from the first.
  for (const char* to : {"data/", "data"}) {
    auto out = copy("scores.xlsx", to);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, "Copied 「scores.xlsx」 → data/scores.xlsx (" + size_text(bytes.size()) + ").");
    EXPECT_EQ(written("data/scores.xlsx"), bytes);
  }
  // "notes" is neither an existing folder nor a name with an extension, so no format can be chosen
  // for it.
  auto other = copy("scores.xlsx", "notes");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text,
            "A spreadsheet goes in as .csv or .json (one sheet: `sheet`, else the first), or as it is under its own "
            "extension — e.g. to: data/scores.json");

  auto as_json = copy("scores.xlsx", "data/scores.json");
  ASSERT_TRUE(as_json.ok) << as_json.text;
  EXPECT_EQ(as_json.text,
            "Copied 「scores.xlsx」 → data/scores.json (sheet 「Sheet1」 as JSON: 2 rows keyed by its header (name, "
            "score, column_3, name_2)). Server code imports it as data: import rows from \"../data/scores.json\" (from "
            "server/), bundled into the server so the deployed app has it too.");
  // A column without a header is named after its position, column_3, and the second "name" becomes
  // name_2, because keys in an object must differ. An empty cell turns into null, and workbook
  // numbers keep a decimal point.
  EXPECT_EQ(written("data/scores.json"),
            "[\n  { \"name\": \"Kim\", \"score\": 90.0, \"column_3\": null, \"name_2\": \"a\" },\n"
            "  { \"name\": \"Lee\", \"score\": 85.5, \"column_3\": 3.0, \"name_2\": \"b\" }\n]\n");
  auto as_csv = copy("scores.xlsx", "data/grades.csv", "성적");
  ASSERT_TRUE(as_csv.ok) << as_csv.text;
  EXPECT_EQ(as_csv.text, "Copied 「scores.xlsx」 → data/grades.csv (sheet 「성적」 as CSV, 1 rows).");
  EXPECT_EQ(written("data/grades.csv"), "grades\n");
  // An unknown sheet is an error; the tool does not fall back to the first one.
  EXPECT_FALSE(copy("scores.xlsx", "data/x.csv", "nope").ok);
}

TEST_F(CopyLinkedFile, TextAndCsvFiles) {
  // The inputs differ in encoding, separator, quoting and line ends, and each is aimed at one
  // decision of the reader.
  link({{"scores.csv", files.write("scores.csv", "\xc0\xcc\xb8\xa7,\xc1\xa1\xbc\xf6\r\nKim,12\r\nLee,\r\n")},
        {"semi.csv", files.write("semi.csv", "a,b;c,d;e\n1;2;3\n")},
        {"zip.csv", files.write("zip.csv", "code,city\n01234,Seoul\n12,n/a\n")},
        // A TSV's prose has commas; a quoted header may hold a list.
        {"book.tsv", files.write("book.tsv", "da\tA writer, born 1972, who\nen\tShort, sweet\n")},
        {"form.csv", files.write("form.csv", "name,\"subjects (a; b; c)\"\nKim,a; b\n")},
        {"notes.txt", files.write("notes.txt", "one\r\ntwo\n")}});
  auto scores = copy("scores.csv", "data/scores.json");
  ASSERT_TRUE(scores.ok) << scores.text;
  EXPECT_EQ(scores.text.rfind("Copied 「scores.csv」 → data/scores.json (as JSON: 2 rows keyed by its header (이름, 점수); "
                              "columns of plain numbers as numbers, the rest as text, from CP949).",
                              0),
            0u)
      << scores.text;
  // An empty field does not stop 점수 from being a column of numbers: 12 is written as a number and
  // the gap as null.
  EXPECT_EQ(written("data/scores.json"),
            "[\n  { \"이름\": \"Kim\", \"점수\": 12 },\n  { \"이름\": \"Lee\", \"점수\": null }\n]\n");
  // The header has two commas and two semicolons, but the row below has only semicolons. Splitting
  // there gives three fields on both lines, so the commas stay inside the keys.
  ASSERT_TRUE(copy("semi.csv", "data/semi.json").ok);
  EXPECT_EQ(written("data/semi.json"), "[\n  { \"a,b\": 1, \"c,d\": 2, \"e\": 3 }\n]\n");
  // Read as a number, 01234 would lose its leading zero. One such value keeps the whole column as
  // text, which is why 12 is quoted too.
  ASSERT_TRUE(copy("zip.csv", "data/zip.json").ok);
  EXPECT_EQ(written("data/zip.json"),
            "[\n  { \"code\": \"01234\", \"city\": \"Seoul\" },\n  { \"code\": \"12\", \"city\": \"n/a\" }\n]\n");
  // The tab separates although the prose has more commas than tabs, and the first line becomes the
  // keys even though it looks like data.
  ASSERT_TRUE(copy("book.tsv", "data/book.json").ok);
  EXPECT_EQ(written("data/book.json"), "[\n  { \"da\": \"en\", \"A writer, born 1972, who\": \"Short, sweet\" }\n]\n");
  // The semicolons in the header are inside quotes and do not count as separators, so the comma
  // wins and "a; b" stays one value.
  ASSERT_TRUE(copy("form.csv", "data/form.json").ok);
  EXPECT_EQ(written("data/form.json"), "[\n  { \"name\": \"Kim\", \"subjects (a; b; c)\": \"a; b\" }\n]\n");

  // From CSV to CSV only the encoding changes: the carriage returns and the empty last field are
  // still there.
  EXPECT_EQ(copy("scores.csv", "data/copy.csv").text,
            "Copied 「scores.csv」 → data/copy.csv (3 lines, converted from CP949 to UTF-8).");
  EXPECT_EQ(written("data/copy.csv"), "이름,점수\r\nKim,12\r\nLee,\r\n");
  // One line ends in CR LF and the other in LF, and each counts once. src/ did not exist before,
  // so the copy also makes missing folders.
  EXPECT_EQ(copy("notes.txt", "src/notes.md").text, "Copied 「notes.txt」 → src/notes.md (2 lines).");
}

TEST_F(CopyLinkedFile, DocumentsPicturesAndBinaryFiles) {
  test::use_built_pdf_text_program();
  const fs::path pdf = test::doc_fixtures() / "three.pdf";
  link({{"report.pdf", pdf}, {"logo.png", files.write("logo.png", "PNG")}, {"a.zip", files.write("a.zip", "PK")}});
  // The target's extension decides what a document becomes: .txt gets its extracted text with page
  // headings, and .pdf gets the original bytes.
  auto text = copy("report.pdf", "data/report.txt");
  ASSERT_TRUE(text.ok) << text.text;
  EXPECT_EQ(text.text.rfind("Copied 「report.pdf」 → data/report.txt (its text, ", 0), 0u);
  EXPECT_NE(written("data/report.txt").find("## Page 1\n"), std::string::npos);
  ASSERT_TRUE(copy("report.pdf", "data/report.pdf").ok);
  EXPECT_EQ(written("data/report.pdf"), *read_file(pdf));
  // A document has no rows to turn into JSON, so the refusal tells the model how to get there with
  // other tools.
  EXPECT_EQ(copy("report.pdf", "data/q.json").text,
            "「report.pdf」 is a document: read it with linked_files, then write the data the app needs (e.g. "
            "data/questions.json) yourself with write_file.");
  EXPECT_EQ(copy("logo.png", "data/logo.json").text,
            "「logo.png」 is a PNG image: it can't become json. Copy it under its own extension, or ask the student for "
            "the data as CSV / Excel.");
  // The kind is taken from the extension, as these three bytes are not a real picture. The
  // trailing slash keeps the link's name in the new folder.
  EXPECT_EQ(copy("logo.png", "src/assets/").text, "Copied 「logo.png」 → src/assets/logo.png (3 B).");
  EXPECT_EQ(copy("a.zip", "data/a.csv").text.rfind("「a.zip」 is a ZIP file (binary): it can't become csv.", 0), 0u);
}

// JSON repeats the header's keys in every row: a 1 MiB header over 200 rows, from a sheet or a CSV
// text, is refused once the JSON passes the copy limit, and nothing is written. The sheet's CSV is small.
TEST_F(CopyLinkedFile, JsonOfALongHeaderOverManyRowsIsRefused) {
  const std::string header(std::size_t{1} << 20, 'k');
  std::string rows, lines = header + "\n";
  // Row 1 is the header, so the 200 data rows are numbered 2 to 201.
  for (int r = 2; r <= 201; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
    lines += "1\n";
  }
  // The header cell has type "s" and value 0, which points at the first shared string, the 1 MiB
  // header.
  test::write_xlsx(files / "header.xlsx", {header}, "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>" + rows);
  link({{"header.xlsx", files / "header.xlsx"}, {"header.csv", files.write("header.csv", lines)}});
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"header.xlsx", "「header.xlsx」 is more than 50.0 MB as JSON — " + kTooLargeForTheApp},
      {"header.csv", "「header.csv」 is more than 50.0 MB as JSON — " + kTooLargeForTheApp},
  };
  for (const auto& c : cases) {
    // The full JSON would repeat a 1 MiB key 200 times, about 200 MiB. Growth below 32 MiB
    // therefore shows that the text is not built up in memory before it is refused. The peak is
    // reset for each case, so one does not hide the other.
    test::reset_peak_resident();
    const std::size_t before = test::resident_bytes();
    auto out = copy(c.name, "data/header.json");
    EXPECT_LT(test::peak_resident_growth(before), std::size_t{32} << 20) << c.name;
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.text, c.text);
    EXPECT_FALSE(fs::exists(dir / "data/header.json"));
  }
  auto csv = copy("header.xlsx", "data/header.csv");
  EXPECT_TRUE(csv.ok) << csv.text;
  // The header once with its line feed is 1,048,577 bytes, and 200 lines of "1\n" add 400, for a
  // total of 1,048,977. The same workbook is thus accepted as CSV.
  EXPECT_EQ(fs::file_size(dir / "data/header.csv"), header.size() + 1 + 200 * 2);
}

// The limit holds on what would be written: a workbook of a few kilobytes whose hundred cells
// name one 1 MiB shared string makes 105 MB of CSV (and more JSON). Refused as it passes the limit;
// nothing is written.
TEST_F(CopyLinkedFile, SizeLimitOnWhatIsWritten) {
  std::string rows;
  // Ten rows of the columns A to J make the hundred cells, and each names shared string 0.
  for (int r = 1; r <= 10; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'J'; ++c)
      rows += std::string("<c r=\"") + c + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  test::write_xlsx(files / "rows.xlsx", {std::string(std::size_t{1} << 20, 'x')}, rows);
  // A guard for the test itself: with a linked file this small, only the size of the output can be
  // the reason for a refusal.
  ASSERT_LT(fs::file_size(files / "rows.xlsx"), 4096u);
  link({{"rows.xlsx", files / "rows.xlsx"}});
  for (const char* form : {"CSV", "JSON"}) {
    const std::string to = "data/rows." + ascii_lower(form);
    auto out = copy("rows.xlsx", to);
    EXPECT_FALSE(out.ok) << form;
    EXPECT_EQ(out.text, "「rows.xlsx」 is more than 50.0 MB as " + std::string(form) + " — " + kTooLargeForTheApp);
    EXPECT_FALSE(fs::exists(dir / to)) << form;
  }
}

TEST_F(CopyLinkedFile, SizeLimitOnlyOnMetadata) {
  // ftruncate sets the length without writing data, so files of 50 MB cost hardly any time or disk
  // space here.
  auto sparse = [&](const std::string& name, off_t size) {
    fs::path p = files / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p;
  };
  // The limit is inclusive: a file of exactly kCopyLimit bytes is copied, and one more byte is
  // refused.
  link({{"exact.bin", sparse("exact.bin", kCopyLimit)}, {"over.bin", sparse("over.bin", kCopyLimit + 1)}});
  EXPECT_EQ(copy("exact.bin", "data/").text, "Copied 「exact.bin」 → data/exact.bin (50.0 MB).");
  EXPECT_EQ(fs::file_size(dir / "data/exact.bin"), kCopyLimit);
  // The refused size also reads 50.0 MB, because a single extra byte disappears in rounding to one
  // decimal.
  EXPECT_EQ(copy("over.bin", "data/").text,
            "「over.bin」 is 50.0 MB — too large to put in the app (at most 50.0 MB: the folder is shared with the team "
            "and deployed with the app). Use a part of it: ask the student for a smaller file.");
  EXPECT_FALSE(fs::exists(dir / "data/over.bin"));
}

TEST_F(CopyLinkedFile, TargetsStayInTheFolderAndOutOfVornix) {
  // Appended to data/ as it stands, this link name would climb out of data/ again, so the name
  // needs its own check besides the one on `to`.
  const std::string escaping = "../" + files.path().filename().string() + "-escaped";
  link({{"a.txt", files.write("a.txt", "new\n")}, {escaping, files.write("x", "x")}});
  const std::string vornix =
      "Not into .vornix/ — that is Vornix's own; copy it where the app's code is (data/, src/assets/ …).";
  // The last form only reaches .vornix once ".." is resolved, so the rule has to look at the
  // resolved path and not at how the text begins.
  for (const char* to : {".vornix/notes.txt", ".vornix/", ".vornix", "data/../.vornix/a"})
    EXPECT_EQ(copy("a.txt", to).text, vornix) << to;
  // A target of spaces counts as missing and is not taken for a file name.
  EXPECT_EQ(copy("a.txt", " ").text, "to is required: a path in the folder, e.g. data/");
  EXPECT_EQ(copy("a.txt", "../out.txt").text, "../out.txt: outside the activity folder");
  EXPECT_EQ(copy("nope", "data/").text.rfind("No linked file is named 「nope」.", 0), 0u);

  auto escape = copy(escaping, "data/");
  EXPECT_FALSE(escape.ok);
  EXPECT_EQ(escape.text, "「" + escaping + "」 is not a plain file name");
  EXPECT_FALSE(fs::exists(dir / "data" / escaping));

  // A dangling link out at the target is followed to its target, which lies outside: refused,
  // and nothing is written through it.
  fs::create_symlink(outside / "planted.txt", dir / "data/link.txt");
  EXPECT_EQ(copy("a.txt", "data/link.txt").text, "data/link.txt: outside the activity folder");
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "data/link.txt"));
}

TEST_F(CopyLinkedFile, RecordsTheOldFileForUndo) {
  link({{"a.txt", files.write("a.txt", "new\n")}});
  std::ofstream(dir / "data/a.txt") << "old\n";
  // The first copy replaces an existing file and the second makes a new one. Both go through the
  // same runner, so they share one manifest.
  ASSERT_TRUE(copy("a.txt", "data/").ok);
  ASSERT_TRUE(copy("a.txt", "data/b.txt").ok);
  EXPECT_EQ(written("data/a.txt"), "new\n");
  // Backups are numbered in the order of the copies. The new file gets number 1 in the manifest as
  // well, but existed:false tells an undo to remove it and not to restore it.
  EXPECT_EQ(*read_file(undo / "0"), "old\n");
  EXPECT_EQ(
      *read_file(undo / "manifest.json"),
      R"({"files":[{"path":"data/a.txt","existed":true,"backup":"0"},{"path":"data/b.txt","existed":false,)"
      R"("backup":"1"}]})");

  // Without its undo record an existing file is left alone; a new one is still written.
  test::LinkToolCalls blocked{dir.path(), files.write("not-a-folder", "")};
  std::ofstream(dir / "data/c.txt") << "keep\n";
  // The undo path of `blocked` is a plain file, so no record can be made inside it. The old
  // content could then not be brought back, and the copy stops before touching the target.
  auto kept = blocked.run("copy_linked_file", R"({"name":"a.txt","to":"data/c.txt"})");
  EXPECT_FALSE(kept.ok);
  EXPECT_EQ(kept.text.rfind("data/c.txt: cannot record undo: ", 0), 0u) << kept.text;
  EXPECT_EQ(written("data/c.txt"), "keep\n");
  // Here no earlier content can be lost, so the failed record does not stop the copy.
  EXPECT_TRUE(blocked.run("copy_linked_file", R"({"name":"a.txt","to":"data/d.txt"})").ok);
}

}  // namespace
}  // namespace vornix::links

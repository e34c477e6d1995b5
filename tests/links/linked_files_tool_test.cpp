// The linked_files tool on real files, called as the model calls it through the tool runner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "links/doctext/numbered_window.hpp"
#include "links/fixtures.hpp"
#include "links/link_store.hpp"
#include "links/linked_files_tool.hpp"
#include "links/link_tool_calls.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

fs::path linked_fixtures() { return test::made_fixtures("linked", "tests/links/make_link_fixtures.py"); }

// A file of `size` bytes without writing them (a hole).
fs::path sparse(const fs::path& path, off_t size) {
  // O_TRUNC drops earlier contents, so ftruncate grows the file from nothing: it reports the full
  // size and reads as zeros.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

// Every line ends in a line feed, the last too, and the sizes in the tests count on it: lines(10)
// is 9 × 6 bytes plus 7 for "line10", 61 in all.
std::string lines(int n, const std::string& word = "line") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + std::to_string(i) + "\n";
  return out;
}

// Each test gets two temporary folders: dir is the activity folder, where link() saves the link
// store and the runner works, and files holds the linked files outside it. Link first, then call,
// since a call finds files by the names in that store.
class LinkedFilesTool : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper only: after a failed save the test is marked failed but
  // still runs on.
  void link(std::vector<std::pair<std::string, fs::path>> links) {
    std::vector<Link> stored;
    for (auto& [name, path] : links) stored.push_back({name, path.string(), 1});
    ASSERT_TRUE(save_link_store(dir.path(), stored));
  }
  test::ToolOutcome call(const nlohmann::json& args) const { return runner.run("linked_files", args.dump()); }

  // Members are built in the order declared, so dir has to stand before runner, whose initializer
  // uses its path.
  test::TempDir dir, files;
  test::LinkToolCalls runner{dir.path(), dir / ".vornix/undo/1"};
};

// Arguments that give no usable name (missing, blank, a number, or no JSON object at all) ask for
// the list and succeed; the offset and sheet beside a blank name change nothing.
TEST_F(LinkedFilesTool, ListsWithoutAName) {
  const std::string none =
      "The student hasn't linked any files from their computer. They can with 가져오기 › 내 컴퓨터의 파일 (or by "
      "dropping files on the chat).";
  for (const char* args : {"{}", R"({"name":"   ","offset":5,"sheet":"x"})", R"({"name":5})", "[1]", "null"}) {
    auto out = runner.run("linked_files", args);
    EXPECT_TRUE(out.ok) << args;
    EXPECT_EQ(out.text, none) << args;
  }
  link({{"a.txt", files.write("a.txt", "x")}});
  // Empty braces make a JSON null here, sent as "null". rfind with position 0 can match only at
  // the start, so a result of 0 means the text begins with the prefix.
  EXPECT_EQ(call({}).text.rfind("Files the student linked from their computer", 0), 0u);
}

TEST_F(LinkedFilesTool, TextWindows) {
  link({{"notes.txt", files.write("notes.txt", lines(2500))},
        {"data.csv", files.write("data.csv", lines(500, "a,"))},
        {"table", files.write("table", lines(500, "a,"))},
        {"ten.txt", files.write("ten.txt", lines(10))}});
  struct Case {
    nlohmann::json args;
    std::string first, last;  // the first and last numbered lines shown
  };
  const Case cases[] = {
      {{{"name", "notes.txt"}}, "    1| line1", "  400| line400"},
      {{{"name", "notes.txt"}, {"limit", 0}}, "    1| line1", "    1| line1"},
      {{{"name", "notes.txt"}, {"limit", 5000}}, "    1| line1", " 2000| line2000"},
      {{{"name", "notes.txt"}, {"offset", 0}, {"limit", 2}}, "    1| line1", "    2| line2"},
      {{{"name", "notes.txt"}, {"offset", -3}, {"limit", 2}}, "    1| line1", "    2| line2"},
      {{{"name", "notes.txt"}, {"offset", 2.5}, {"limit", 1.5}}, "    1| line1", "  400| line400"},
      {{{"name", "notes.txt"}, {"offset", 7}, {"limit", 2}}, "    7| line7", "    8| line8"},
      {{{"name", "data.csv"}}, "    1| a,1", "  100| a,100"},
      {{{"name", "table"}}, "    1| a,1", "  400| a,400"},
  };
  for (const Case& c : cases) {
    auto out = call(c.args);
    ASSERT_TRUE(out.ok) << c.args << out.text;
    std::vector<std::string> numbered;
    std::istringstream in(out.text);
    // Numbers are right-aligned in five columns, so a numbered line has its bar at index 5, as in
    // "  400| line400". This leaves out the heading and the closing "(lines" note; the size test
    // keeps the index in range.
    for (std::string line; std::getline(in, line);)
      if (line.size() > 6 && line[5] == '|') numbered.push_back(line);
    ASSERT_FALSE(numbered.empty()) << c.args;
    EXPECT_EQ(numbered.front(), c.first) << c.args;
    EXPECT_EQ(numbered.back(), c.last) << c.args;
  }
  auto ten = call({{"name", "ten.txt"}});
  // All ten lines fit in the window, so the answer is the heading and the numbered lines, with no
  // "(lines" note.
  EXPECT_EQ(ten.text, "「ten.txt」 — text, 61 B:\n" + numbered_window(lines(10), 1, 400, false));
  EXPECT_EQ(ten.text.find("(lines"), std::string::npos);
  // The 500 lines take 9 × 4 + 90 × 5 + 401 × 6 = 2892 bytes, shown rounded as 3 KB.
  EXPECT_EQ(call({{"name", "data.csv"}}).text.rfind("「data.csv」 — CSV text, 3 KB:\n", 0), 0u);
}

TEST_F(LinkedFilesTool, EncodingsAndTheReadLimit) {
  // "안녕" in code page 949.
  link({{"ko.txt", files.write("ko.txt", "\xbe\xc8\xb3\xe7\n")},
        {"exact.txt", files.write("exact.txt", std::string(kTextReadLimit, 'a'))},
        {"over.txt", files.write("over.txt", std::string(kTextReadLimit + 1, 'a'))},
        {"split.txt", files.write("split.txt", std::string(kTextReadLimit - 1, 'a') + "한")}});
  EXPECT_EQ(call({{"name", "ko.txt"}}).text,
            "「ko.txt」 — text, 5 B, in CP949 (copy_linked_file makes it UTF-8):\n    1| 안녕\n");
  // A file of exactly the limit is read whole, so the note about a partial read must not appear;
  // one byte more brings it.
  auto exact = call({{"name", "exact.txt"}});
  EXPECT_EQ(exact.text.find("only its first"), std::string::npos);
  auto over = call({{"name", "over.txt"}});
  EXPECT_EQ(over.text.rfind("「over.txt」 — text, 8.0 MB, only its first 8.0 MB read:\n", 0), 0u)
      << over.text.substr(0, 99);
  // The rest of the file was not read, so the line count is only a lower bound, written "1+".
  EXPECT_NE(over.text.find("(lines 1–1 of 1+;"), std::string::npos);
  // "한" takes three bytes in UTF-8 and the limit falls after its first. That cut must not make the
  // file pass for CP949: the broken end turns into one replacement character.
  auto split = call({{"name", "split.txt"}, {"offset", 1}, {"limit", 1}});
  EXPECT_EQ(split.text.find("CP949"), std::string::npos);
  EXPECT_NE(split.text.find("a\uFFFD\n"), std::string::npos);
}

TEST_F(LinkedFilesTool, SheetsAndDocuments) {
  // Has to come before the PDF calls below, which need the helper program from the build.
  test::use_built_pdf_text_program();
  link({{"scores.xlsx", linked_fixtures() / "scores.xlsx"},
        {"one.xlsx", linked_fixtures() / "one.xlsx"},
        {"blank.pdf", test::doc_fixtures() / "blank.pdf"},
        {"three.pdf", test::doc_fixtures() / "three.pdf"}});
  auto scores = call({{"name", "scores.xlsx"}});
  ASSERT_TRUE(scores.ok) << scores.text;
  EXPECT_NE(scores.text.find(". Its sheets: 「Sheet1」, 「성적」 (sheet: to read another). Sheet 「Sheet1」 as CSV (3 rows):\n"
                             "    1| name,score,,name\n"),
            std::string::npos)
      << scores.text;
  // The file is linked as "one.xlsx" and found without its extension. With a single sheet there is
  // no choice to offer, so the sheet list is left out.
  auto one = call({{"name", "one"}});
  EXPECT_NE(one.text.find("spreadsheet, "), std::string::npos);
  EXPECT_EQ(one.text.find("Its sheets"), std::string::npos);
  // A wrong sheet name fails, but the message names the real sheets so that the model can try
  // again.
  auto missing = call({{"name", "scores.xlsx"}, {"sheet", "nope"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("「성적」"), std::string::npos) << missing.text;

  for (int round = 0; round < 2; ++round) {  // failures are not cached
    auto blank = call({{"name", "blank.pdf"}});
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.text.rfind("「blank.pdf」: ", 0), 0u) << blank.text;
  }
  auto three = call({{"name", "three.pdf"}});
  EXPECT_EQ(three.text.rfind("「three.pdf」 — PDF document, ", 0), 0u);
  EXPECT_NE(three.text.find("; its text (layout and pictures left out):\n    1| ## Page 1\n"), std::string::npos)
      << three.text;
}

TEST_F(LinkedFilesTool, PicturesAndBinaryFiles) {
  link({{"photo.JPG", files.write("photo.jpg", "Man")},
        {"plain", files.write("plain.png", "Ma")},
        {"limit.png", sparse(files / "limit.png", kPictureLimit)},
        {"big.png", sparse(files / "big.png", kPictureLimit + 1)},
        {"a.zip", files.write("a.zip", "PK")},
        {"old.doc", files.write("old.doc", "x")}});
  // The text answer only announces the picture. The picture itself travels in the attachment, a
  // user message with a data URL; the three bytes "Man" are "TWFu" in base64.
  auto photo = call({{"name", "photo.JPG"}});
  EXPECT_TRUE(photo.ok);
  EXPECT_EQ(photo.text, "「photo.JPG」 (JPG, 3 B) follows as a picture.");
  EXPECT_EQ(
      nlohmann::json::parse(*photo.attachment),
      nlohmann::json::parse(
          R"({"role":"user","content":[{"type":"text","text":"[Vornix] 「photo.JPG」 (JPG, 3 B) follows as a picture."},)"
          R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,TWFu"}}]})"));
  auto plain = call({{"name", "plain"}});
  EXPECT_EQ(plain.text, "「plain」 (, 2 B) follows as a picture.");
  // The link's name has no extension and the bytes are no real PNG, so the media type can only
  // come from the path, plain.png.
  EXPECT_NE(plain.attachment->find("data:image/png;base64,TWE=\""), std::string::npos);
  auto limit = call({{"name", "limit.png"}});
  EXPECT_TRUE(limit.ok);
  auto url = nlohmann::json::parse(*limit.attachment)["content"][1]["image_url"]["url"].get<std::string>();
  // Base64 writes 4 characters for every 3 bytes begun: a file of exactly kPictureLimit bytes
  // makes 1,166,667 groups, hence 4,666,668 characters after the prefix.
  EXPECT_EQ(url.size(), std::string("data:image/png;base64,").size() + 4'666'668);
  // One byte over the limit is refused; rounding makes the size and the limit read the same, 3.3
  // MB.
  const std::string too_big =
      "「big.png」 is too large to look at (3.3 MB, at most 3.3 MB). It can still be copied in with copy_linked_file; "
      "for you to see it, the student can link a smaller version.";
  EXPECT_EQ(call({{"name", "big.png"}}).text, too_big);

  // Stays off for the rest of the test, so the picture calls that should succeed come before it.
  runner.images = false;
  auto blind = call({{"name", "photo.JPG"}});
  EXPECT_FALSE(blind.ok);
  EXPECT_EQ(blind.text,
            "「photo.JPG」 is an image, and this model reads no images. Copy it in with copy_linked_file if the app "
            "should show it.");
  for (auto [name, label] : {std::pair{"a.zip", "ZIP file (binary)"}, std::pair{"old.doc", "DOC file (binary)"}}) {
    auto out = call({{"name", name}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text.rfind("「" + std::string(name) + "」 is a " + label + " — it can't be read here.", 0), 0u);
  }
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("M"), "TQ==");
  // Bytes above 0x7F are negative where char is signed; they must be encoded as unsigned values,
  // or the wrong characters come out.
  EXPECT_EQ(base64_encode("\xff\xfe\xfd\xfc"), "//79/A==");
}

// Opening a pipe that has no writer blocks, and /dev/zero never runs out, so a plain read would
// hang on either. Both have to be turned down as not being regular files.
TEST_F(LinkedFilesTool, PipesAndDevicesAnswerAtOnce) {
  ASSERT_EQ(::mkfifo((files / "pipe.txt").c_str(), 0600), 0);
  link({{"pipe.txt", files / "pipe.txt"}, {"zero", "/dev/zero"}});
  auto start = std::chrono::steady_clock::now();
  for (const char* name : {"pipe.txt", "zero"}) {
    auto out = call({{"name", name}});
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.text.find("is no longer at"), std::string::npos) << out.text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a blocked read never ends
}

}  // namespace
}  // namespace vornix::links

#include "links/doctext/pdf_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "fixtures.hpp"
#include "links/doctext/document_text.hpp"
#include "links/doctext/pdf_frames.hpp"
#include "links/doctext/text_room.hpp"
#include "links/doctext/tidy_text.hpp"
#include "support/build_tree.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace frames = pdf_frames;
const std::string kUnusual = "can't read this PDF (damaged or unusual)";
const std::string kNoText = "the PDF has no text to read — probably scanned pages (pictures of text)";

std::string shown_text(const Result<std::string>& r) { return r ? *r : "ERROR " + r.error(); }

class PdfText : public ::testing::Test {
 protected:
  void SetUp() override { test::use_built_pdf_text_program(); }

  // A stand-in for the helper: a shell script.
  std::filesystem::path script(std::string_view name, std::string_view body) {
    const auto p = dir_.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A stand-in that writes the given bytes and exits with `code`.
  PdfTextRunner replay(std::string_view name, const std::string& bytes, int code = 0) {
    const auto data = dir_.write(std::string(name) + ".bin", bytes);
    return {script(name, "cat '" + data.string() + "'\nexit " + std::to_string(code)), std::chrono::seconds(20)};
  }

  test::TempDir dir_;
};

TEST_F(PdfText, PagesOfRealDocuments) {
  const auto fx = test::doc_fixtures();
  // An empty middle page keeps its heading and one blank line; tidying removes the first line feed.
  EXPECT_EQ(shown_text(extract_document_text(fx / "three.pdf")),
            "## Page 1\nFirst page\n\n## Page 2\n\n## Page 3\nThird page\n");
  EXPECT_EQ(shown_text(extract_document_text(fx / "last-empty.pdf")), "## Page 1\nOnly page\n\n## Page 2\n");
  EXPECT_EQ(shown_text(extract_document_text(fx / "korean.pdf")), "## Page 1\n안녕하세요 한글 문서\n");
  EXPECT_EQ(shown_text(read_pdf_text(fx / "three.pdf")).substr(0, 22), "\n## Page 1\nFirst page\n");
  EXPECT_EQ(shown_text(extract_document_text(fx / "blank.pdf")), "ERROR " + kNoText);
}

TEST_F(PdfText, DocumentsThatDoNotOpen) {
  const auto fx = test::doc_fixtures();
  EXPECT_EQ(shown_text(read_pdf_text(fx / "locked.pdf")), "ERROR can't open the PDF: password-protected");
  EXPECT_EQ(shown_text(read_pdf_text(dir_ / "missing.pdf")),
            "ERROR can't open the PDF: No such file or directory (os error 2)");
  EXPECT_EQ(shown_text(read_pdf_text(dir_.write("junk.pdf", "%PDF-1.4 not really"))),
            "ERROR can't open the PDF: not a PDF this program can read");
  // The content never chooses the reader.
  EXPECT_EQ(shown_text(extract_document_text(fx / "pdf-named.docx")),
            "ERROR not a valid document (the file is damaged, or password-protected)");
}

// Korean in a CID font that the PDF names without embedding reads word for word with poppler's CJK
// font data (poppler-data). Without it the reader says so instead of calling the pages scanned,
// and keeps what the other fonts hold under a note.
TEST_F(PdfText, KoreanFontsThatNeedCjkFontData) {
  const auto notice = dir_ / "notice.pdf", korean_only = dir_ / "korean-only.pdf";
  test::write_korean_cid_pdf(notice, {"공지 게시판 만들기", "latin:Notice board", "우리 반 알림판"});
  test::write_korean_cid_pdf(korean_only, {"가나다 한글 문서"});
  EXPECT_EQ(shown_text(extract_document_text(notice)), "## Page 1\n공지 게시판 만들기\nNotice board\n우리 반 알림판\n");
  EXPECT_EQ(shown_text(extract_document_text(korean_only)), "## Page 1\n가나다 한글 문서\n");
  EXPECT_TRUE(check_korean_pdf_text()) << check_korean_pdf_text().error();

  PdfTextRunner without = default_pdf_text_runner();
  without.poppler_data = dir_ / "no-poppler-data";
  std::filesystem::create_directories(without.poppler_data);
  const auto tidied = [](const Result<std::string>& r) { return r ? tidy_document_text(*r) : "ERROR " + r.error(); };
  EXPECT_EQ(tidied(read_pdf_text(notice, without)), std::string(kPartialPdfNote) + "\n\n## Page 1\nNotice board\n");
  EXPECT_EQ(shown_text(read_pdf_text(korean_only, without)), "ERROR " + std::string(kNoCjkFontData));
  const auto checked = check_korean_pdf_text(without);
  EXPECT_EQ(checked ? "" : checked.error(), kNoCjkFontData);
  // Fonts that need no such data are not taken for it.
  EXPECT_EQ(shown_text(read_pdf_text(test::doc_fixtures() / "blank.pdf", without)), "ERROR " + kNoText);
  EXPECT_EQ(tidied(read_pdf_text(test::doc_fixtures() / "korean.pdf", without)), "## Page 1\n안녕하세요 한글 문서\n");
}

// Started for a parent that is not (or no longer) its parent, the helper does nothing.
TEST_F(PdfText, HelperEndsWithoutItsParent) {
  const auto fx = test::doc_fixtures();
  const std::string helper = test::build_tree().string() + "/vornix-pdftext";
  const std::string out = dir_.path().string() + "/out";
  EXPECT_EQ(std::system((helper + " '" + (fx / "three.pdf").string() + "' 1 > '" + out + "'").c_str()), 1 << 8);
  EXPECT_EQ(test::read_file(out), "");
}

// Whatever the helper does, the caller gets the text or one message, and goes on.
TEST_F(PdfText, HelperThatMisbehaves) {
  const auto pdf = dir_.write("any.pdf", "");
  const std::string good = frames::encode(frames::kPage, "text") + frames::encode(frames::kEnd, "");
  struct Case {
    const char* name;
    PdfTextRunner runner;
  } cases[] = {
      {"crash", {script("crash", "printf 'P'; kill -SEGV $$"), std::chrono::seconds(20)}},
      {"hang", {script("hang", "exec sleep 600"), std::chrono::milliseconds(300)}},
      {"hang-after-output",
       {script("linger", "printf 'E\\0\\0\\0\\0\\0\\0\\0\\0'; exec sleep 600"), std::chrono::milliseconds(300)}},
      {"broken-length", replay("broken", frames::encode(frames::kPage, "text").substr(0, 6))},
      {"no-end", replay("noend", frames::encode(frames::kPage, "text"))},
      {"unknown-kind", replay("kind", frames::encode('X', "?") + frames::encode(frames::kEnd, ""))},
      {"page-after-missing-font-data", replay("late", frames::encode(frames::kMissingFontData, "Adobe-GB1") + good)},
      {"after-end", replay("after", good + "x")},
      {"not-utf8", replay("utf8", frames::encode(frames::kPage, "\xFF") + frames::encode(frames::kEnd, ""))},
      {"exit-code", replay("exit", good, 3)},
      {"too-much", {script("flood", "exec yes"), std::chrono::seconds(20), 1 << 20}},
      {"missing-program", {dir_ / "no-such-helper", std::chrono::seconds(20)}},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shown_text(read_pdf_text(pdf, c.runner)), "ERROR " + kUnusual) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15)) << c.name;
  }
  EXPECT_EQ(shown_text(read_pdf_text(pdf, replay("good", good))), "\n## Page 1\ntext");
}

TEST_F(PdfText, PagesFromTheHelper) {
  const auto pdf = dir_.write("any.pdf", "");
  auto pages = [](std::initializer_list<std::string> texts) {
    std::string out;
    for (const auto& t : texts) out += frames::encode(frames::kPage, t);
    return out + frames::encode(frames::kEnd, "");
  };
  // A first page past the limit is kept to the limit and a character more (the document's text
  // is then cut and says so); the pages after it are left out.
  const std::string big(4'000'001, 'x');
  const auto r = read_pdf_text(pdf, replay("big", pages({big, "second"})));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r == ("\n## Page 1\n" + big).substr(0, kKeptTextBytes)) << r->size();
  // Blank pages left out by the limit still count for the blank test, and vice versa.
  EXPECT_EQ(shown_text(read_pdf_text(pdf, replay("blank", pages({" ", "\n\f", "\u3000"})))), "ERROR " + kNoText);
  EXPECT_EQ(shown_text(read_pdf_text(pdf, replay("none", pages({})))), "ERROR " + kNoText);
  EXPECT_EQ(shown_text(read_pdf_text(
                pdf, replay("open", frames::encode(frames::kOpenFailed, "why") + frames::encode(frames::kEnd, "")))),
            "ERROR can't open the PDF: why");
  // Missing CJK font data: the text that was read comes after the note; with none, the message.
  const std::string missing = frames::encode(frames::kMissingFontData, "Adobe-Japan1");
  auto with_missing = [&](std::initializer_list<std::string> texts) {
    std::string out = pages(texts);
    return out.insert(out.size() - 9, missing);
  };
  EXPECT_EQ(shown_text(read_pdf_text(pdf, replay("partial", with_missing({"a", " "})))),
            "\n" + std::string(kPartialPdfNote) + "\n\n## Page 1\na\n## Page 2\n ");
  EXPECT_EQ(shown_text(read_pdf_text(pdf, replay("nothing", with_missing({" ", ""})))),
            "ERROR " + std::string(kNoCjkFontData));
  // The note counts first against the limit.
  const auto cut = read_pdf_text(pdf, replay("partial-big", with_missing({big})));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(*cut == ("\n" + std::string(kPartialPdfNote) + "\n\n## Page 1\n" + big).substr(0, kKeptTextBytes))
      << cut->size();
}

}  // namespace
}  // namespace vornix::links

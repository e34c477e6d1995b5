/*
 * Runs extract_document_text over small documents, mostly built on the spot in a temporary
 * directory, and usually compares the whole text or the exact error message. The path's extension
 * picks a reader, and that reader then finds its parts inside the package; the tests follow this
 * order, from document_extension through the choice of reader to part lookup and tracked changes.
 * A result holds either text or a message, so most tests write their files, extract, and then look
 * at one side or the other.
 */
#include "links/doctext/document_text.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "support/hwp_writer.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

TEST(DocumentText, Extension) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/a/Report.PDF", "pdf"},  {"report.pdf", "pdf"},   {"REPORT.PdF", "pdf"}, {"Slides.PPTX", "pptx"},
      {"data.bak", "bak"},       {".pdf", ""},            {"notes.", ""},        {"notes", ""},
      {"a.b.ODT", "odt"},        {"/dir.pdf/notes", ""},  {"x.ÄÖ", "äö"},       {"x.\xFF", "\uFFFD"},
      {"x.İ", "i\u0307"},  // full lower-casing
  };
  for (const auto& c : cases) EXPECT_EQ(document_extension(c.path), c.want) << c.path;
}

// Each file begins with %PDF-1.4, which shows that the content does not decide here: the name
// alone leads to the refusal. The message carries the lower-cased extension, so old.DOC is
// reported as .doc, and a name without an extension leaves a bare dot at the end.
TEST(DocumentText, NoReaderForOtherExtensions) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"data.bak", "no text reader for .bak"}, {".pdf", "no text reader for ."},
      {"notes.", "no text reader for ."},      {"notes", "no text reader for ."},
      {"old.DOC", "no text reader for .doc"},  {"a.txt", "no text reader for .txt"},
      {"deck.ppt", "no text reader for .ppt"}, {"x.rtf", "no text reader for .rtf"},
  };
  for (const auto& c : cases) {
    const auto r = extract_document_text(dir.write(c.name, "%PDF-1.4"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(DocumentText, ReadersByExtension) {
  const auto fx = test::doc_fixtures();
  test::TempDir dir;
  test::use_built_pdf_text_program();
  // Same documents under upper-case and sibling extensions.
  std::filesystem::copy_file(fx / "three.pdf", dir / "Report.PDF");
  std::filesystem::copy_file(fx / "sample.docx", dir / "Letter.DOCM");
  std::filesystem::copy_file(fx / "sample.odp", dir / "talk.odp");
  for (const char* name : {"Report.PDF", "Letter.DOCM", "talk.odp"}) {
    const auto r = extract_document_text(dir / name);
    ASSERT_TRUE(r) << name << ": " << r.error();
    // The shape of extracted text: it ends in exactly one line feed and does not open with one.
    EXPECT_TRUE(r->ends_with("\n") && !r->ends_with("\n\n") && !r->starts_with("\n")) << name;
  }
  // Messages come back as they are: no line feed added.
  test::write_zip(dir / "deck.ppsx", {{"ppt/presentation.xml", "<p/>"}});
  // The archive opens but has no slide part, which is an error for slides, unlike the Word
  // document without text below.
  EXPECT_EQ(extract_document_text(dir / "deck.ppsx").error(), "no text found in the document");
  // No empty.dotx is written in this test, so opening it fails and the system's reason is passed
  // on.
  EXPECT_EQ(extract_document_text(dir / "empty.dotx").error(), "No such file or directory (os error 2)");
  // A Word part without text gives the text of an empty document: one line feed.
  test::write_zip(dir / "blank.docx", {{"word/document.xml",
                                        "<w:document "
                                        "xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/"
                                        "main'><w:body><w:p/></w:body></w:document>"}});
  EXPECT_EQ(extract_document_text(dir / "blank.docx").value(), "\n");
}

// The name picks the Hangul reader; a file that plainly is the other form (downloads named .hwpx
// that are HWP 5 compound files) is read by that form's reader when the named one fails.
TEST(DocumentText, HangulFilesNamedForTheOtherForm) {
  test::TempDir dir;
  const test::HwpFile hwp5{test::hwp_file_header(1), {{0, test::deflate_raw(test::hwp_para(u"공고문"))}}};
  const test::HwpFile locked{test::hwp_file_header(3), {{0, test::deflate_raw(test::hwp_para(u"x"))}}};
  const std::string section = R"(<hs:sec xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph" )"
                              R"(xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p><hp:run><hp:t>)"
                              R"(안내</hp:t></hp:run></hp:p></hs:sec>)";
  test::write_hwp(dir / "notice.hwpx", hwp5);
  test::write_hwp(dir / "locked.hwpx", locked);
  test::write_zip(dir / "notice.hwp", {{"Contents/section0.xml", section}});
  test::write_zip(dir / "nosection.hwpx", {{"Contents/header.xml", section}});
  dir.write("junk.hwpx", "neither form");
  // A zip signature with no entry behind it is not enough to pass for the other form, so the
  // expected message is still the one about .hwp files.
  dir.write("junk.hwp", "PK\x05\x06 an empty zip's end record, no entry");
  struct Case {
    const char* name;
    std::string want;  // the text, or the message
  } cases[] = {
      {"notice.hwpx", "공고문\n"},
      {"notice.hwp", "안내\n"},
      {"locked.hwpx", "the document is password-protected"},
      {"nosection.hwpx", "no text found in the document"},
      {"junk.hwpx", "not a valid document (the file is damaged, or password-protected)"},
      {"junk.hwp", "not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF"},
  };
  for (const auto& c : cases) {
    const auto r = extract_document_text(dir / c.name);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.name;
  }
}

// Part names as other writers spell them (another case, "\" between folders), and a
// password-protected OpenDocument text (its manifest gives content.xml encryption data).
TEST(DocumentText, PackagesFromOtherWriters) {
  test::TempDir dir;
  const std::string word = "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main'>"
                           "<w:body><w:p><w:r><w:t>word</w:t></w:r></w:p></w:body></w:document>";
  test::write_zip(dir / "case.docx", {{"Word/Document.XML", word}});
  test::write_zip(dir / "slash.docx", {{"word\\document.xml", word}});
  // Slide 2 is stored first, with backslashes and capitals, and slide 1 second. The expected text
  // still has slide 1 on top, so the order comes from the number in the part name and not from the
  // archive, with a blank line between slides.
  test::write_zip(dir / "slides.pptx", {{"PPT\\Slides\\Slide2.xml",
                                         "<p:sld xmlns:a='http://schemas.openxmlformats.org/drawingml/2006/main' "
                                         "xmlns:p='http://schemas.openxmlformats.org/presentationml/2006/"
                                         "main'><a:p><a:r><a:t>two</a:t></a:r></a:p></p:sld>"},
                                        {"ppt/slides/slide1.xml",
                                         "<p:sld xmlns:a='http://schemas.openxmlformats.org/drawingml/2006/main' "
                                         "xmlns:p='http://schemas.openxmlformats.org/presentationml/2006/"
                                         "main'><a:p><a:r><a:t>one</a:t></a:r></a:p></p:sld>"}});
  EXPECT_EQ(extract_document_text(dir / "case.docx").value(), "word\n");
  EXPECT_EQ(extract_document_text(dir / "slash.docx").value(), "word\n");
  EXPECT_EQ(extract_document_text(dir / "slides.pptx").value(), "## Slide 1\none\n\n## Slide 2\ntwo\n");
  // The path is spelled Content.xml while the archive holds content.xml, and the prefix is m, so
  // the lookup has to ignore case and go by namespace.
  const std::string manifest =
      "<m:manifest xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<m:file-entry m:full-path=\"Content.xml\" m:media-type=\"text/xml\"><m:encryption-data m:checksum=\"AA\"/>"
      "</m:file-entry></m:manifest>";
  // The content has a zero byte inside, hence the explicit length of 6: without it the string
  // would stop after four bytes.
  test::write_zip(dir / "locked.odt", {{"mimetype", "application/vnd.oasis.opendocument.text", true},
                                       {"content.xml", std::string("\x8f\x01&\xfe\x00\x93", 6)},
                                       {"META-INF/manifest.xml", manifest}});
  EXPECT_EQ(extract_document_text(dir / "locked.odt").error(), "the document is password-protected");
}

// The main part is the one the package's relationships name (Word for the web writes
// word/document2.xml), in any case and relative to the package root; without a relationship, or
// with one to a part that is not there, word/document.xml is read.
TEST(DocumentText, MainPartNamedByThePackage) {
  test::TempDir dir;
  const auto word = [](std::string_view text) {
    return "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main'><w:body><w:p><w:r>"
           "<w:t>" + std::string(text) + "</w:t></w:r></w:p></w:body></w:document>";
  };
  // Builds the package's relationship part with the core properties listed ahead of the main part.
  // A reader that took the first relationship would end up at docProps/core.xml, so the type has
  // to be matched; it is a parameter because strict.docx uses another URI for the same role.
  const auto root_rels = [](std::string_view target, std::string_view type = "http://schemas.openxmlformats.org/"
                                                                              "officeDocument/2006/relationships/"
                                                                              "officeDocument") {
    return "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
           "<Relationship Id='rId2' Type='http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
           "core-properties' Target='docProps/core.xml'/><Relationship Id='rId1' Type='" + std::string(type) +
           "' Target='" + std::string(target) + "'/></Relationships>";
  };
  // strict.docx needs its target resolved: ./word/../word/main.xml becomes word/main.xml.
  // broken.docx has relationships that are not well-formed XML, which counts as having none
  // instead of failing the document. deck.pptx moves the main part to slides/deck.xml, so slides
  // are sought beside it, in slides/slides/, and slide3.xml is headed Slide 3 although it is the
  // only one.
  struct Case {
    const char* name;
    std::vector<test::ZipEntry> entries;
    const char* want;
  } cases[] = {
      {"web.docx", {{"_rels/.rels", root_rels("/word/document2.xml")}, {"word/document2.xml", word("web")}}, "web\n"},
      {"both.docx",
       {{"_rels/.RELS", root_rels("Word/Document2.xml")}, {"word/document.xml", word("old")},
        {"word/document2.xml", word("new")}},
       "new\n"},
      {"strict.docx",
       {{"_rels/.rels", root_rels("./word/../word/main.xml", "http://purl.oclc.org/ooxml/officeDocument/"
                                                             "relationships/officeDocument")},
        {"word/main.xml", word("strict")}},
       "strict\n"},
      {"norels.docx", {{"word/document.xml", word("plain")}, {"word/document2.xml", word("other")}}, "plain\n"},
      {"gone.docx", {{"_rels/.rels", root_rels("word/missing.xml")}, {"word/document.xml", word("kept")}}, "kept\n"},
      {"broken.docx", {{"_rels/.rels", "<Relationships"}, {"word/document.xml", word("kept")}}, "kept\n"},
      {"deck.pptx",
       {{"_rels/.rels", root_rels("slides/deck.xml")},
        {"slides/slides/slide3.xml", "<p:sld xmlns:a='http://schemas.openxmlformats.org/drawingml/2006/main' "
                                     "xmlns:p='http://schemas.openxmlformats.org/presentationml/2006/main'>"
                                     "<a:p><a:r><a:t>three</a:t></a:r></a:p></p:sld>"},
        {"slides/deck.xml", "<p:presentation xmlns:p='http://schemas.openxmlformats.org/presentationml/2006/main'/>"}},
       "## Slide 3\nthree\n"},
  };
  for (const auto& c : cases) {
    test::write_zip(dir / c.name, c.entries);
    const auto r = extract_document_text(dir / c.name);
    // Ends the test at the first failure, since the comparison below dereferences r and that needs
    // a value.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

// A text with recorded changes keeps the words of every deletion under text:tracked-changes: they
// are no longer in the document. Insertions stay, and the elements are known by namespace, not prefix.
TEST(DocumentText, TrackedDeletionsOfOpenDocumentAreLeftOut) {
  test::TempDir dir;
  // Region ct1 holds the deleted words and ct2 only the insertion's change info; the inserted
  // words stand in the paragraph itself. Reading that paragraph gives "Bonjour ", nothing for the
  // empty change marks, then "à tous" and ".", so neither "les amis," nor the creator "A" may show
  // up in the result.
  const std::string content =
      "<office:document-content xmlns:office='urn:oasis:names:tc:opendocument:xmlns:office:1.0' "
      "xmlns:t='urn:oasis:names:tc:opendocument:xmlns:text:1.0' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><office:body><office:text>"
      "<t:tracked-changes t:track-changes='true'>"
      "<t:changed-region t:id='ct1'><t:deletion><office:change-info><dc:creator>A</dc:creator>"
      "</office:change-info><t:p>les amis,</t:p></t:deletion></t:changed-region>"
      "<t:changed-region t:id='ct2'><t:insertion><office:change-info><dc:creator>A</dc:creator>"
      "</office:change-info></t:insertion></t:changed-region></t:tracked-changes>"
      "<t:p>Bonjour <t:change t:change-id='ct1'/><t:change-start t:change-id='ct2'/>à tous"
      "<t:change-end t:change-id='ct2'/>.</t:p></office:text></office:body></office:document-content>";
  test::write_zip(dir / "letter.odt", {{"mimetype", "application/vnd.oasis.opendocument.text", true},
                                       {"content.xml", content}});
  EXPECT_EQ(extract_document_text(dir / "letter.odt").value(), "Bonjour à tous.\n");
}

}  // namespace
}  // namespace vornix::links

/*
 * Builds small zip archives in a temporary directory and reads their XML parts back as text,
 * through zip_xml_text with a selector, through read_hwpx_text, or through extract_document_text.
 * A selector maps an entry name to a part number, or to nothing for an entry to be left out; the
 * chosen parts are read in number order and their text is joined. The tests also pin down what
 * makes a read fail as a whole: a missing or damaged archive, an encrypted, malformed, cut or
 * oversized part. The last test reads sample documents from the fixtures directory instead.
 */
#include "links/doctext/zip_xml_text.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "links/doctext/document_text.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

using test::ZipEntry;

// One slide with a single paragraph, so its text comes back as text plus a line feed. The text is
// spliced in unescaped and must already be valid XML content.
std::string slide(std::string_view text) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><p:sld )"
         R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
         R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)"
         R"(<a:p><a:r><a:t>)" +
         std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// The HWPX counterpart of slide: one section, one paragraph, the same rule about escaping.
std::string section(std::string_view text) {
  return R"(<hs:sec xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph" )"
         R"(xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p><hp:run><hp:t>)" +
         std::string(text) + "</hp:t></hp:run></hp:p></hs:sec>";
}

// The number may have a plus sign and leading zeros and must fit 32 bits: 4294967295 passes, and
// one more gives nullopt instead of wrapping round to 0. Case, a leading slash and backslashes
// make no difference. A name with no digits, a minus sign, a space or anything after ".xml" is not
// a part.
TEST(ZipXmlText, PartNumber) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"Contents/section0.xml", 0u},       {"Contents/section10.xml", 10u},
      {"Contents/section+2.xml", 2u},      {"Contents/section007.xml", 7u},
      {"Contents/section4294967295.xml", 4294967295u},
      {"Contents/section4294967296.xml", std::nullopt},
      {"Contents/section.xml", std::nullopt}, {"Contents/sectionA.xml", std::nullopt},
      {"Contents/section+.xml", std::nullopt}, {"Contents/section-1.xml", std::nullopt},
      {"Contents/section 1.xml", std::nullopt}, {"contents/section0.xml", 0u},
      {"Contents/section1.xml.bak", std::nullopt}, {"Contents/section1.XML", 1u},
      {"CONTENTS\\Section3.xml", 3u}, {"/Contents/section4.xml", 4u},
      {"Contents/section", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(part_number(c.name, "Contents/section"), c.want) << c.name;
  EXPECT_EQ(part_number("ppt/slides/slide7.xml", "ppt/slides/slide"), 7u);
  // The folder _rels stands where the prefix expects the slide name, so relationship files are
  // never taken for slides.
  EXPECT_EQ(part_number("ppt/slides/_rels/slide7.xml.rels", "ppt/slides/slide"), std::nullopt);
}

TEST(ZipXmlText, PowerPointSlidesInNumberOrder) {
  test::TempDir dir;
  const auto deck = dir / "Slides.PPTX";
  // Written out of order on purpose. Sorting by name would put slide10 ahead of slide2, and only
  // the parsed number gives the right order.
  test::write_zip(deck, {{"ppt/slides/slide10.xml", slide("ten")},
                         {"ppt/slides/slide2.xml", slide("two")},
                         {"ppt/slides/slide1.xml", slide("one")},
                         {"ppt/slides/slide5.xml", slide("five")},
                         {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
                         {"ppt/presentation.xml", slide("not a slide")}});
  // The label "Slide" asks for a heading before each part. It carries the part's own number, so
  // slide 5 stays "Slide 5" although it is the third one read.
  auto raw = zip_xml_text(
      deck, [](std::string_view n) { return part_number(n, "ppt/slides/slide"); }, "Slide", PPTX_TAGS);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(*raw, "\n## Slide 1\none\n\n## Slide 2\ntwo\n\n## Slide 5\nfive\n\n## Slide 10\nten\n");
  auto text = extract_document_text(deck);
  ASSERT_TRUE(text);
  // Each heading brings a blank line before it. The raw text therefore starts with a line feed,
  // which extract_document_text removes, while the final one stays.
  EXPECT_EQ(*text, "## Slide 1\none\n\n## Slide 2\ntwo\n\n## Slide 5\nfive\n\n## Slide 10\nten\n");
}

// The entries cover names that are sections (0, +2, 9, 10) and names that only look like one
// (sectionA, section, header). HWPX sections are joined without headings.
TEST(ZipXmlText, HwpxSections) {
  test::TempDir dir;
  const auto doc = dir / "doc.hwpx";
  test::write_zip(doc, {{"Contents/section10.xml", section("ten")},
                        {"Contents/section9.xml", section("nine")},
                        {"Contents/section+2.xml", section("plus two")},
                        {"Contents/sectionA.xml", section("A")},
                        {"Contents/section.xml", section("none")},
                        {"contents/section0.xml", section("lower")},
                        {"Contents/header.xml", section("header")}});
  auto raw = read_hwpx_text(doc);
  ASSERT_TRUE(raw) << raw.error();
  // Part names compare without case: "contents/section0.xml" is section 0.
  EXPECT_EQ(*raw, "lower\nplus two\nnine\nten\n");

  const auto empty = dir / "empty.hwpx";
  // A section with one empty paragraph still yields that paragraph's line feed, so the read
  // succeeds. Only an archive with no section at all reports that no text was found.
  test::write_zip(
      empty,
      {{"Contents/section0.xml",
        R"(<hs:sec xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p )"
        R"(xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph"/></hs:sec>)"}});
  auto blank = read_hwpx_text(empty);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "\n");

  const auto none = dir / "none.hwpx";
  test::write_zip(none, {{"Contents/header.xml", section("x")}});
  EXPECT_EQ(read_hwpx_text(none).error(), "no text found in the document");
}

// An encrypted HWPX section is named in the manifest by full-path, which HWPX writers leave without
// the namespace prefix the OpenDocument manifest gives it; both forms say the section is encrypted.
TEST(ZipXmlText, HwpxManifestNamesEncryptedSections) {
  test::TempDir dir;
  // The length is given because the fifth byte is zero, and a string built from the bare literal
  // would end before it. The first byte cannot start a UTF-8 character, which is why the entry
  // that is not reported as encrypted fails at byte 0.
  const std::string encrypted("\x8f\x01&\xfe\x00\x93\xc3", 7);
  struct Case {
    const char* name;
    const char* entry_attributes;
    std::string want;
  } cases[] = {
      {"bare.hwpx", "full-path=\"Contents/section0.xml\" media-type=\"application/xml\"",
       "the document is password-protected"},
      {"prefixed.hwpx", "odf:full-path=\"Contents/section0.xml\"", "the document is password-protected"},
      // Another entry's encryption says nothing of the section.
      {"other.hwpx", "full-path=\"BinData/image1.png\"", "invalid UTF-8 in text at byte 0"},
  };
  // The three archives hold the same section bytes and the same encryption data; only the entry
  // that the manifest attaches it to, or the way its path is written, changes.
  for (const auto& c : cases) {
    const std::string manifest =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                    "<odf:manifest xmlns:odf=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                    "<odf:file-entry full-path=\"/\" media-type=\"application/hwp+zip\"/><odf:file-entry ") +
        c.entry_attributes +
        "><odf:encryption-data checksum-type=\"SHA1/1K\" checksum=\"AA==\"><odf:algorithm "
        "algorithm-name=\"Blowfish CFB\" initialisation-vector=\"AA==\"/></odf:encryption-data></odf:file-entry>"
        "</odf:manifest>";
    // The third value stores the entry uncompressed.
    test::write_zip(dir / c.name, {{"mimetype", "application/hwp+zip", true},
                                   {"Contents/section0.xml", encrypted},
                                   {"META-INF/manifest.xml", manifest}});
    const auto r = read_hwpx_text(dir / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.want)) << c.name << ": " << r.error();
  }
}

TEST(ZipXmlText, Failures) {
  test::TempDir dir;
  // The selector alone decides which entries count as sections; std::nullopt in the calls below
  // means that no headings are written.
  const auto sel = [](std::string_view n) { return part_number(n, "Contents/section"); };
  // A file that cannot be opened reports the system's own message, and is kept apart from one that
  // opens but is no zip archive.
  EXPECT_EQ(zip_xml_text(dir / "missing.hwpx", sel, std::nullopt, HWPX_TAGS).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(zip_xml_text(dir.write("junk.hwpx", "not a zip at all"), sel, std::nullopt, HWPX_TAGS).error(),
            "not a valid document (the file is damaged, or password-protected)");

  // A malformed part fails the whole read, earlier parts' text with it.
  const auto bad = dir / "bad.hwpx";
  test::write_zip(bad, {{"Contents/section0.xml", section("fine")},
                        {"Contents/section1.xml", "<hs:sec><hp:p></hs:sec>"}});
  const auto r = zip_xml_text(bad, sel, std::nullopt, HWPX_TAGS);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("damaged document: end tag </hs:sec> does not match <hp:p>")) << r.error();

  // A stored part whose bytes were changed after zipping fails its integrity check.
  const auto crc = dir / "crc.hwpx";
  const std::string body = section("checksum me");
  // Stored uncompressed so that the text stands in the archive byte for byte and can be found and
  // changed below.
  test::write_zip(crc, {{"Contents/section0.xml", body, true}});
  std::string bytes = test::read_file(crc);
  const auto at = bytes.find("checksum me");
  ASSERT_NE(at, std::string::npos);
  // Same length and still well-formed XML, so nothing but the checksum can show the change.
  bytes[at] = 'C';
  dir.write("crc.hwpx", bytes);
  const auto c = zip_xml_text(crc, sel, std::nullopt, HWPX_TAGS);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "CRC error");
}

// A part cut short is damaged: one whose entry declares fewer bytes than it holds, or whose XML
// ends inside open elements (a document cut inside a run of text).
TEST(ZipXmlText, CutPartsAreDamaged) {
  test::TempDir dir;
  const std::string doc = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                          R"(<w:body><w:p><w:r><w:t>first</w:t></w:r></w:p><w:p><w:r><w:t>second paragraph)"
                          R"(</w:t></w:r></w:p></w:body></w:document>)";
  // Lands right behind "second", inside the w:t element, so the cut leaves five elements open and
  // the message names the innermost.
  const std::size_t cut = doc.find("second") + 6;
  const struct {
    const char* name;
    std::string part;
    bool declare_cut;  // the entry declares only the bytes before the cut
    std::string want_prefix;
  } cases[] = {
      {"declared.docx", doc, true, "the part word/document.xml is longer than its declared size"},
      {"cut.docx", doc.substr(0, cut), false, "damaged document: the XML ends inside <w:t> at byte "},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    test::write_zip(path, {{"word/document.xml", c.part}});
    // The XML in this case is complete; only the size in the archive's records is lowered. The
    // read has to fail and not return the shorter text as if it were the whole document.
    if (c.declare_cut) test::set_declared_size(path, "word/document.xml", static_cast<std::uint32_t>(cut));
    const auto r = extract_document_text(path);
    ASSERT_FALSE(r) << c.name << ": " << *r;
    EXPECT_TRUE(r.error().starts_with(c.want_prefix)) << c.name << ": " << r.error();
  }
}

TEST(ZipXmlText, DeclaredSizeOverLimitIsRefused) {
  test::TempDir dir;
  const auto big = dir / "big.hwpx";
  // Filled with spaces, one byte more than a part may have.
  const std::string zeros(kMaxPartBytes + 1, ' ');
  // The small section comes first and could be read, yet one oversized part refuses the whole
  // document.
  test::write_zip(big, {{"Contents/section0.xml", section("small")}, {"Contents/section1.xml", zeros}});
  EXPECT_EQ(read_hwpx_text(big).error(), "too large to read");
}

// The text is kept to the limit and a character more, inside a part; later parts are not read.
TEST(ZipXmlText, TextLimitHoldsInsideAPart) {
  test::TempDir dir;
  const auto doc = dir / "long.hwpx";
  // The parentheses matter: they ask for a count and a fill character.
  const std::string long_text(kTextLimit - 5, 'x');  // with its line feed, 4 bytes short of the limit
  test::write_zip(doc, {{"Contents/section0.xml", section(long_text)},
                        {"Contents/section1.xml", section("whole part")},
                        {"Contents/section2.xml", section("never read")}});
  auto raw = read_hwpx_text(doc);
  ASSERT_TRUE(raw);
  // Eight characters of the second section are kept: 4 fill the text up to kTextLimit, and 4 more
  // leave room for one UTF-8 character of the longest size. The result is thus kTextLimit + 4
  // bytes long. Comparing inside EXPECT_TRUE prints only the size on failure, not two very long
  // strings.
  EXPECT_TRUE(*raw == long_text + "\nwhole pa") << raw->size();
}

// The expected strings mirror the contents of the sample files, so replacing a sample means
// updating its string here. All three are read through extract_document_text, the entry point that
// is given nothing but a path.
TEST(ZipXmlText, OfficeDocumentsFromTheirMakers) {
  const auto fx = test::doc_fixtures();
  auto docx = extract_document_text(fx / "sample.docx");
  ASSERT_TRUE(docx) << docx.error();
  EXPECT_EQ(*docx, "Hello world\nleft\tright\nnext line\nfield result\n| a | b c |\n한국어 문서\n");
  auto odt = extract_document_text(fx / "sample.odt");
  ASSERT_TRUE(odt) << odt.error();
  EXPECT_EQ(*odt, "a b\n| x | y z |\n끝\n");
  auto odp = extract_document_text(fx / "sample.odp");
  ASSERT_TRUE(odp) << odp.error();
  EXPECT_EQ(*odp, "slide text\n");
}

}  // namespace
}  // namespace vornix::links

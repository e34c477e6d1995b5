/*
 * Feeds small XML strings to xml_to_text and compares the plain text or the error that comes back,
 * for the Word, OpenDocument, PowerPoint and HWPX vocabularies. An XmlTags table picks the
 * vocabulary, and its elements are matched by namespace, so a fragment yields text only if it
 * declares the right xmlns; word, kP and the strings local to the tests supply those. Table-driven
 * tests go through walk, which turns result and error into one string, while tests that need the
 * output buffer beside an error call xml_to_text themselves. In the expected strings a paragraph
 * ends in a line feed and a table row is one line of cells between bars. The last test drives
 * XmlPull alone.
 */
#include "links/doctext/xml_text.hpp"

#include <gtest/gtest.h>

#include "links/doctext/xml_pull.hpp"

namespace vornix::links {
namespace {

// Folds both outcomes into one string, so a table can expect text or a fault with the same
// EXPECT_EQ. On failure the text already appended to out is dropped here; Faults checks that part
// with its own buffer.
std::string walk(std::string_view xml, const XmlTags& tags) {
  std::string out;
  auto r = xml_to_text(xml, tags, out);
  return r ? out : "ERROR " + r.error();
}

// Shared by kP and by the declaration that Faults inserts, so both bind to the same namespace.
const char* kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
// The drawing namespace as the default one, for unprefixed slide markup.
const std::string kP = std::string("<p xmlns=\"") + kDrawing + "\">";

// Two raw literals joined into one attribute list; the space that ends the first keeps the two
// declarations apart. Only w and mc are bound here, so a case that uses another prefix, such as m
// or o, declares it on its own element.
const char* kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";

// Puts body where a document's paragraphs stand. The body is spliced in as it is, so it must be
// well-formed markup with its special characters already escaped.
std::string word(std::string_view body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document ") + kW +
         "><w:body>" + std::string(body) + "</w:body></w:document>";
}

// Each body is a fragment for word(), and want is the exact text, final line feed included. A
// reference that names no usable character yields nothing and is no fault: &nbsp; vanishes between
// "AB" and "c", and so do &#xD800;, &#0;, &#x110000; and &#;. Text directly in the body, outside
// any paragraph, comes out without a line feed, as in "kept", while a cell outside a row loses its
// text.
TEST(XmlToText, WordCases) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"<w:p><w:r><w:t>a &amp; b &#x41;&#66;&nbsp;c</w:t></w:r></w:p>", "a & b ABc\n"},
      {"<w:p><w:r><w:t>&lt;&gt;&apos;&quot;&#xD800;&#0;&#x110000;&#;</w:t></w:r></w:p>", "<>'\"\n"},
      {"<w:p>\n  <w:r>\n    <w:t xml:space=\"preserve\">  two  </w:t>\n  </w:r>\n</w:p>", "  two  \n"},
      {"<w:p><w:r><w:instrText> PAGE </w:instrText><w:t>x</w:t></w:r></w:p>", "x\n"},
      {"<w:p><w:pPr><w:t>no</w:t></w:pPr><w:r><w:rPr><w:t>no</w:t></w:rPr><w:t>yes</w:t></w:r></w:p>", "yes\n"},
      {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
       "a\tb\n"},
      // A break or tab with content counts as one; its content is not text.
      {"<w:p><w:r><w:t>a</w:t><w:tab></w:tab><w:t>b</w:t><w:br><w:t>no</w:t></w:br><w:t>c</w:t></w:r></w:p>",
       "a\tb\nc\n"},
      // Equation text stays; a "t" of another vocabulary is no text.
      {"<w:p><m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><m:r><m:t>x=2</m:t></m:r>"
       "</m:oMath><o:t xmlns:o=\"other\">no</o:t></w:p>",
       "x=2\n"},
      // A footnote reference is no text and joins nothing.
      {"<w:p><w:r><w:t>문장입니다.</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t> "
       "다음</w:t></w:r></w:p>",
       "문장입니다. 다음\n"},
      // A text box's paragraphs inside a paragraph are set apart from its text.
      {"<w:p><w:r><w:t>앞</w:t></w:r><w:r><w:txbxContent><w:p><w:r><w:t>상자</w:t></w:r></w:p></w:txbxContent></w:r>"
       "<w:r><w:t>뒤</w:t></w:r></w:p>",
       "앞\n상자\n뒤\n"},
      {"<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>", "a\nb\nc\n"},
      {"<mc:AlternateContent><mc:Choice><w:t>kept</w:t></mc:Choice><mc:Fallback><w:p><w:t>gone</w:t></w:p></"
       "mc:Fallback>"
       "</mc:AlternateContent>",
       "kept"},
      {"<w:p><w:r><w:t><![CDATA[<raw> & ]]></w:t></w:r></w:p>", "<raw> & \n"},
      // A table row: cells folded at white space, joined with bars.
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>  b  </w:t></w:r><w:r><w:t>\t c </w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "| a | b c |\n"},
      {"<w:tbl><w:tr></w:tr></w:tbl>", "|  |\n"},
      {"<w:tbl><w:tr><w:tc><w:p><w:t>x</w:t></w:p><w:p><w:t>y</w:t></w:p></w:tc></w:tr></w:tbl>", "| x y |\n"},
      // A table nested in a cell: its row lines end up folded inside the outer cell.
      {"<w:tbl><w:tr><w:tc><w:p><w:t>out</w:t></w:p><w:tbl><w:tr><w:tc><w:t>i1</w:t></w:tc><w:tc><w:t>i2</w:t></w:tc>"
       "</w:tr></w:tbl></w:tc><w:tc><w:t>z</w:t></w:tc></w:tr></w:tbl>",
       "| out | i1 | i2 | | z |\n"},
      {"<w:tc><w:p><w:t>lost</w:t></w:p></w:tc><w:p><w:t>kept</w:t></w:p>", "kept\n"},
      {"<w:p><w:t>한글</w:t></w:p><!-- <w:t>no</w:t> --><?pi <w:t>no</w:t>?>", "한글\n"},
      {"<w:p/><w:p><w:t>x</w:t></w:p>", "\nx\n"},
  };
  // The body is printed on a mismatch because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(walk(word(c.body), WORD_TAGS), c.want) << c.body;
  // A part cut inside a table cell is damaged: its open cells and rows are not what it held.
  EXPECT_TRUE(
      walk(std::string("<w:p ") + kW + "><w:t>before</w:t></w:p><w:tbl " + kW + "><w:tr><w:tc><w:t>open", WORD_TAGS)
          .starts_with("ERROR damaged document: the XML ends inside <w:t> at byte "));
}

// OpenDocument differs from Word in two ways seen here. A text:s gives one space whatever its
// text:c count says, so text:c="5" still yields "a b", and outside a paragraph it gives none. A
// note is held back until its paragraph ends and leaves a single space where it stood, which is
// not doubled when the text after it begins with one. Inside a cell the held note is folded into
// the row: x, note 2 and y become "| x 2 in cell y |".
TEST(XmlToText, OpenDocumentCases) {
  // Opens three elements that tail closes in reverse order. Leaving one out would turn every case
  // into a damaged-document error.
  const std::string head =
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:text>)";
  const std::string tail = "</office:text></office:body></office:document-content>";
  struct Case {
    std::string body, want;
  } cases[] = {
      {"<text:h>Title</text:h><text:p>a<text:s text:c=\"5\"/>b<text:tab/>c<text:line-break/>d</text:p>",
       "Title\na b\tc\nd\n"},
      {"<text:p>x<office:annotation><text:p>note</text:p></office:annotation>y</text:p>", "xy\n"},
      {"<text:p><text:span>in span</text:span></text:p>", "in span\n"},
      {"<text:s/><text:p>s outside text</text:p>", "s outside text\n"},
      {"<table:table><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell>"
       "<table:table-cell><text:p>two  words</text:p></table:table-cell></table:table-row></table:table>",
       "| 1 | two words |\n"},
      {"<text:p>a<text:tab><text:span>x</text:span></text:tab>b<text:line-break></text:line-break>c<text:s></text:s>d</"
       "text:p>",
       "a\tb\nc d\n"},
      // Notes leave their sentence whole and follow its paragraph, each on a line of its own.
      {"<text:p>문장입니다.<text:note text:id=\"ftn1\" "
       "text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
       "<text:note-body><text:p>각주 내용</text:p><text:p>둘째  줄</text:p></text:note-body></text:note>다음"
       "<text:note><text:note-citation>i</text:note-citation><text:note-body><text:p>미주</text:p></text:note-body>"
       "</text:note> 문장.</text:p><text:p>끝</text:p>",
       "문장입니다. 다음 문장.\n1 각주 내용 둘째 줄\ni 미주\n끝\n"},
      {"<table:table><table:table-row><table:table-cell><text:p>x<text:note><text:note-citation>2</text:note-citation>"
       "<text:note-body><text:p>in "
       "cell</text:p></text:note-body></text:note></text:p><text:p>y</text:p></table:table-cell>"
       "</table:table-row></table:table>",
       "| x 2 in cell y |\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(head + c.body + tail, ODF_TAGS), c.want) << c.body;
}

// Each case carries a whole document, since the root element and its namespaces differ from case
// to case. The HWPX cases also cover the 2011, 2016 and 2024 paragraph namespaces, all read with
// the one HWPX_TAGS table. An HWPX footnote behaves like an OpenDocument note: it leaves a space
// in its sentence, and its text follows the paragraph on its own line.
TEST(XmlToText, PowerPointAndHwpxCases) {
  struct Case {
    // A pointer to the shared table, so one array can mix vocabularies.
    const XmlTags* tags;
    std::string xml, want;
  } cases[] = {
      {&PPTX_TAGS,
       R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
       R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><a:p><a:r><a:t>Hi</a:t></a:r><a:br/>)"
       R"(<a:r><a:t>there</a:t></a:r></a:p></p:sld>)",
       "Hi\nthere\n"},
      // The line breaks PowerPoint writes carry run properties.
      {&PPTX_TAGS,
       R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
       R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><a:p><a:r><a:t>a</a:t></a:r><a:br>)"
       R"(<a:rPr lang="ko-KR" dirty="0"/></a:br>)"
       R"(<a:r><a:t>b</a:t></a:r><a:br><a:rPr lang="ko-KR"></a:rPr></a:br><a:r><a:t>c</a:t></a:r></a:p></p:sld>)",
       "a\nb\nc\n"},
      // Tab stops are no tabs; a tab element with content is one.
      {&PPTX_TAGS,
       R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
       R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><a:p><a:pPr><a:tabLst><a:tab )"
       R"(pos="914400" algn="l"/></a:tabLst></a:pPr>)"
       R"(<a:r><a:t>a</a:t></a:r><a:tab><a:rPr/></a:tab><a:r><a:t>b</a:t></a:r></a:p></p:sld>)",
       "a\tb\n"},
      {&HWPX_TAGS,
       R"(<hs:sec xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph" )"
       R"(xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p><hp:run><hp:t>가<hp:tab/>나</hp:t><hp:lineBreak/>)"
       R"(<hp:t>다</hp:t></hp:run></hp:p></hs:sec>)",
       "가\t나\n다\n"},
      {&HWPX_TAGS,
       R"(<hs:sec xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph" )"
       R"(xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p><hp:run><hp:t>10m<hp:fwSpace/>×<hp:nbSpace/>)"
       R"(8m</hp:t>)"
       R"(<hp:t> a<hp:nbSpace></hp:nbSpace>b</hp:t></hp:run></hp:p></hs:sec>)",
       "10m × 8m a b\n"},
      // A table anchored in a paragraph with text: the rows start on lines of their own.
      {&HWPX_TAGS,
       R"(<hs:sec xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph" )"
       R"(xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p><hp:run><hp:t>표</hp:t><hp:tbl><hp:tr>)"
       R"(<hp:tc><hp:subList><hp:p><hp:run><hp:t>A0</hp:t></hp:run></hp:p></hp:subList></hp:tc>)"
       R"(<hp:tc><hp:subList><hp:p><hp:run><hp:t>B0</hp:t></hp:run></hp:p></hp:subList></hp:tc></hp:tr>)"
       R"(<hp:tr><hp:tc><hp:subList><hp:p><hp:run><hp:t>A1</hp:t></hp:run></hp:p></hp:subList></hp:tc></hp:tr>)"
       R"(</hp:tbl>)"
       R"(<hp:t>표끝</hp:t></hp:run></hp:p></hs:sec>)",
       "표\n| A0 | B0 |\n| A1 |\n표끝\n"},
      {&HWPX_TAGS,
       R"(<hs:sec xmlns:hp="http://www.hancom.co.kr/hwpml/2011/paragraph" )"
       R"(xmlns:hs="http://www.hancom.co.kr/hwpml/2011/section"><hp:p><hp:run><hp:t>본문</hp:t><hp:ctrl><hp:footNote )"
       R"(number="1">)"
       R"(<hp:subList><hp:p><hp:run><hp:ctrl><hp:autoNum num="1"/></hp:ctrl><hp:t>각주</hp:t></hp:run></hp:p>)"
       R"(</hp:subList>)"
       R"(</hp:footNote></hp:ctrl><hp:t>이다.</hp:t></hp:run></hp:p></hs:sec>)",
       "본문 이다.\n각주\n"},
      // Elements by namespace, under any prefix; a name in another namespace is not the element.
      {&PPTX_TAGS,
       R"(<sld xmlns:d="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:a="other"><d:p><d:r><d:t>by )"
       R"(ns</d:t></d:r>)"
       R"(<a:t>not text</a:t></d:p></sld>)",
       "by ns\n"},
      {&HWPX_TAGS,
       R"(<s:sec xmlns:s="http://www.owpml.org/owpml/2024/section" )"
       R"(xmlns:q="http://www.owpml.org/owpml/2024/paragraph">)"
       R"(<q:p><q:run><q:t>2024</q:t></q:run></q:p><p xmlns="http://www.hancom.co.kr/hwpml/2016/paragraph"><t>2016</t>)"
       R"(</p></s:sec>)",
       "2024\n2016\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.xml, *c.tags), c.want) << c.xml;
}

// Offsets in want_prefix are counted in the short xml as written in the table, and the loop
// corrects them. For example, the stray </a:p> stands at 5 + 5 + 1 + 6 + 6 = byte 23. A message
// may go on after the prefix. Text ahead of a fault stays in the buffer, but a run with invalid
// UTF-8 is dropped whole: "bad " is not kept although it comes before the broken byte, at 27.
TEST(XmlToText, Faults) {
  struct Case {
    std::string xml, want_prefix;
    std::string keeps;  // what stays appended before the fault
  } cases[] = {
      {"<a:p><a:t>x</a:t></a:q>", "damaged document: end tag </a:q> does not match <a:p> at byte ", "x"},
      {"<a:p><a:t>x</a:t></a:p></a:p>", "damaged document: end tag </a:p> without a start tag at byte 23", "x\n"},
      {"<a:p><a:t>x &amp y</a:t></a:p>", "damaged document: malformed reference at byte 12", "x "},
      {"<a:p><a:t>x</a:t", "damaged document: malformed end tag at byte 11", "x"},
      {"<a:p><a:t>cut mid-word", "damaged document: the XML ends inside <a:t> at byte 22", "cut mid-word"},
      {"<a:p><a:t>x</a:t>", "damaged document: the XML ends inside <a:p> at byte 17", "x"},
      {"<a:p><!-- x", "damaged document: unclosed comment at byte 5", ""},
      {"<a:p><!ELEMENT x></a:p>", "damaged document: unknown markup declaration at byte 5", ""},
      {"<a:p><a:t>ok</a:t><a:t>bad \xFF</a:t></a:p>", "invalid UTF-8 in text at byte 27", "ok"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a:p/>",
       "unsupported encoding \"Shift_JIS\" (only UTF-8, UTF-16, Windows-1252 and EUC-KR are read)", ""},
  };
  // The leading space separates it from the tag name it is inserted behind. Without this namespace
  // the a: elements would not be recognised and no text would be kept.
  const std::string decl = std::string(" xmlns:a=\"") + kDrawing + "\"";
  for (auto& c : cases) {
    // The encoding case starts with an XML declaration and quotes no offset, so it is left as
    // written.
    if (c.xml.starts_with("<a:p>")) {
      // Position 4 is just behind "<a:p", before its closing bracket.
      c.xml.insert(4, decl);
      // The offsets in the messages move by the declaration.
      if (const auto at = c.want_prefix.rfind("at byte "); at != std::string::npos && at + 8 < c.want_prefix.size()) {
        // Eight is the length of "at byte ", so the number begins at at + 8. The declaration is 64
        // bytes long, which moves "at byte 23" to "at byte 87". A prefix that stops right after
        // "at byte " has no digits, and std::stoul would throw on the empty rest, hence the length
        // check above.
        c.want_prefix =
            c.want_prefix.substr(0, at + 8) + std::to_string(std::stoul(c.want_prefix.substr(at + 8)) + decl.size());
      }
    }
    // A fresh buffer for each case, so that keeps shows only what this input appended.
    std::string out;
    const auto r = xml_to_text(c.xml, PPTX_TAGS, out);
    // ASSERT leaves the test at once, so error() below is read only from a failed result.
    ASSERT_FALSE(r) << c.xml;
    EXPECT_TRUE(r.error().starts_with(c.want_prefix)) << r.error();
    EXPECT_EQ(out, c.keeps) << c.xml;
  }
}

TEST(XmlToText, AppendsToWhatIsThere) {
  // The callers' text must survive: xml_to_text adds to the buffer and does not clear it.
  std::string out = "kept:";
  ASSERT_TRUE(xml_to_text(kP + "<t>x</t></p>", PPTX_TAGS, out));
  EXPECT_EQ(out, "kept:x\n");
}

// Writes UTF-16 code units out as bytes in the chosen order, with or without a byte-order mark.
// Surrogates are not checked, which lets a test build broken input on purpose. The letter A,
// U+0041, becomes 41 00 in little-endian order and 00 41 in big-endian order.
std::string utf16(std::u16string_view s, bool le, bool bom) {
  std::string out;
  if (bom) out += le ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : s) {
    const char a = static_cast<char>(u & 0xFF), b = static_cast<char>(u >> 8);
    // The braces build a string of exactly two chars. Going through a C string would lose the zero
    // byte that each ASCII character has here.
    out += le ? std::string{a, b} : std::string{b, a};
  }
  return out;
}

// The encoding is settled before any markup is read, from a byte-order mark, the bytes themselves
// or the declaration. The ISO-8859-1 case expects byte 80 to become the euro sign, which is its
// meaning in Windows-1252, so that label is read as the wider code page.
TEST(XmlToText, Encodings) {
  const std::u16string doc =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><p "
      u"xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><t>한 &amp; A</t></p>";
  EXPECT_EQ(walk(utf16(doc, true, true), PPTX_TAGS), "한 & A\n");
  EXPECT_EQ(walk(utf16(doc, false, true), PPTX_TAGS), "한 & A\n");
  // With no mark, the byte order has to be told from the bytes: the declaration is itself in
  // UTF-16 and cannot be read before the order is known.
  EXPECT_EQ(walk(utf16(doc, true, false), PPTX_TAGS), "한 & A\n");
  // The mark must be swallowed, or it would stand as stray text ahead of the first tag.
  EXPECT_EQ(walk("\xEF\xBB\xBF" + kP + "<t>bom</t></p>", PPTX_TAGS), "bom\n");
  // Single quotes and a lower-case name are as good as the usual form of the declaration.
  EXPECT_EQ(walk("<?xml version='1.0' encoding='utf-8'?>" + kP + "<t>x</t></p>", PPTX_TAGS), "x\n");
  // Parts declared in a Western or Korean code page, as some generators write them; a byte-order mark
  // wins over the declaration.
  EXPECT_EQ(walk("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kP + "<t>caf\xE9 \x80 5</t></p>", PPTX_TAGS),
            "café € 5\n");
  // Two bytes make one Hangul syllable here, so four bytes give two characters.
  EXPECT_EQ(walk("<?xml version=\"1.0\" encoding=\"euc-kr\"?>" + kP + "<t>\xC7\xD1\xB1\xDB</t></p>", PPTX_TAGS),
            "한글\n");
  // Taken as Windows-1252, the three UTF-8 bytes of this syllable would come out as three Western
  // characters.
  EXPECT_EQ(walk("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + kP + "<t>한</t></p>", PPTX_TAGS),
            "한\n");
  std::string out;
  const auto bad = xml_to_text(utf16(u"<p><t>\xD800</t></p>", true, true), PPTX_TAGS, out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid UTF-16 at byte 14");
}

// No DTD, no entity expansion: a billion-laughs document costs nothing and yields nothing.
TEST(XmlToText, EntityBombAndDeepNesting) {
  // Expanded, &lol3; would be 4 times 4, or sixteen, copies of "lol". The declarations are
  // skipped, so the name is unknown and yields nothing, leaving only the x.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;\">]>" + kP + "<t>&lol3;x</t></p>";
  EXPECT_EQ(walk(bomb, PPTX_TAGS), "x\n");

  // Nesting as deep as the reader goes is read; deeper nesting (no document's) is refused whole.
  const auto nested = [](std::size_t depth) {
    std::string doc;
    for (std::size_t i = 0; i < depth; ++i) doc += "<d>";
    doc += kP + "<t>deep</t></p>";
    for (std::size_t i = 0; i < depth; ++i) doc += "</d>";
    return doc;
  };
  // The p and t elements add two levels to the d elements, so this document reaches the limit
  // exactly.
  EXPECT_EQ(walk(nested(kMaxXmlDepth - 2), PPTX_TAGS), "deep\n");
  // Each "<d>" takes 3 bytes, so the first element past the limit starts at 3 * kMaxXmlDepth,
  // which is 12288 for a depth of 4096. Reading stops there, long before the text.
  EXPECT_EQ(walk(nested(200000), PPTX_TAGS),
            "ERROR too deeply nested to read (elements more than 4096 levels deep) at byte " +
                std::to_string(3 * kMaxXmlDepth));
}

// Tables nested in cells, the inner cell's text long (its folded text spans several of the pieces
// it is held in) and a note in it: the text comes out once, folded, inside every row around it.
TEST(XmlToText, LongTextThroughNestedCells) {
  // raw and folded hold the same words: raw puts a space, a tab, a line feed and an ideographic
  // space (U+3000) behind each one, folded a single space between them.
  std::string raw, folded;
  for (int i = 0; i < 3000; ++i) {
    raw += "w" + std::to_string(i) + " \t\n\xE3\x80\x80";
    folded += (i ? " w" : "w") + std::to_string(i);
  }
  const int depth = 40;
  // want starts as the content of the innermost cell, where the two paragraphs are joined by one
  // space, and grows outwards.
  std::string body, want = folded + " note";
  // Each turn opens two tables, an outer one whose cell begins with "a" and an inner one in that
  // same cell, so 40 turns nest 80 tables.
  for (int i = 0; i < depth; ++i) body += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:tc>";
  body += "<w:p><w:r><w:t xml:space=\"preserve\">  " + raw + "</w:t></w:r></w:p>";
  body += "<w:p><w:r><w:t>note</w:t></w:r></w:p>";
  for (int i = 0; i < depth; ++i) {
    // Closes the levels from the inside out, in step with want. For content T the inner row is "|
    // T |", the outer cell folds to "a | T |", and the outer row becomes "| a | T | | b |".
    body += "</w:tc><w:tc/></w:tr></w:tbl></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    want = "| a | " + want + " | | b |";  // (an empty w:tc element is no cell)
  }
  EXPECT_EQ(walk(word(body), WORD_TAGS), want + "\n");
}

// The tag mixes spacing around "=", both kinds of quotes and a ">" inside a value, which must not
// end the tag. Neither prefix is declared: the pull reader returns names as written and does not
// ask for a namespace.
TEST(XmlToText, PullReadsAttributesOnDemand) {
  XmlPull pull(R"(<a:tag  x="1" b:y = 'two' z="a>b"/>)");
  // The name and attribute calls below describe the event that next() last returned, so it has to
  // come first.
  auto ev = pull.next();
  ASSERT_TRUE(ev);
  // A self-closed tag is one event of its own, not a start followed by an end; the next call is
  // already at the end of the input.
  EXPECT_EQ(*ev, XmlEvent::empty);
  EXPECT_EQ(pull.name(), "a:tag");
  EXPECT_EQ(pull.local_name(), "tag");
  EXPECT_EQ(pull.attribute("x"), "1");
  EXPECT_EQ(pull.attribute("b:y"), "two");
  EXPECT_EQ(pull.attribute("z"), "a>b");
  // A missing attribute is told apart from one with an empty value.
  EXPECT_EQ(pull.attribute("w"), std::nullopt);
  EXPECT_EQ(pull.next().value(), XmlEvent::eof);
}

}  // namespace
}  // namespace vornix::links

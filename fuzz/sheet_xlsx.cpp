// Office Open XML workbooks: the input's first byte chooses the part (workbook, its relationships,
// styles, shared strings or sheet) that the rest of the input replaces in a small valid package.
// fuzz-deps: vornix_links_readers
#include <cstdint>
#include <map>
#include <string>

#include "links/sheets/readers.hpp"
#include "sheet_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The trailing slash lets type names be appended directly; the r namespace below must not have
  // it, so substr cuts it off.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string main = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // Targets come in three forms: relative, from the package root, and SST.xml, which differs in
  // case from its key xl/sst.xml. Cell B2 holds index 1, the second shared string, where "c" is
  // phonetic text beside "b". The later cells carry no reference and follow on from B2. The style
  // s="2" picks the third xf, format 164, under which 1.5 days is 36:00.
  std::map<std::string, std::string> parts{
      {"xl/workbook.xml",
       "<workbook " + main + " xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
           "\"><workbookPr date1904=\"1\"/><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"" +
           rel +
           "worksheet\" Target=\"s.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel +
           "styles\" Target=\"/xl/styles.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rel + "sharedStrings\" Target=\"SST.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<styleSheet " + main +
           "><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/></numFmts>"
           "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
      {"xl/sst.xml", "<sst " + main + "><si><t>a</t></si><si><r><t>b</t></r><rPh><t>c</t></rPh></si></sst>"},
      {"xl/s.xml",
       "<worksheet " + main +
           "><sheetData><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c><c s=\"1\"><v>45292.5</v></c>"
           "<c s=\"2\" t=\"n\"><v>1.5</v></c><c t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData></worksheet>"},
  };
  if (size > 0) {
    static const char* const kTargets[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                           "xl/sst.xml", "xl/s.xml"};
    // A first byte of 7 gives 7 % 5 = 2, so the styles are replaced. The names must match the keys
    // above, or the input would be added as an extra part instead of replacing one.
    parts[kTargets[data[0] % 5]] = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  vornix::test::read_every_sheet(vornix::links::open_xlsx(vornix::links::ZipParts::from_parts(std::move(parts))),
                                 false);
  return 0;
}

#pragma once
// Office files whose markup nests `levels` elements that each declare a namespace, as hostile files
// do: a Word document and an Excel workbook, each small on disk whatever their depth.
#include <filesystem>
#include <string>

#include "fixtures.hpp"

namespace vornix::test {

inline std::string package_rels(const std::string& target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"" + target + "\"/></Relationships>";
}

// Text "깊은 곳" inside the nest and "끝" after it. Inside the nest "w" is bound anew at every
// third level, and a paragraph binds it to another vocabulary for itself ("숨김" is no Word text).
inline void write_nested_docx(const std::filesystem::path& path, std::size_t levels) {
  const std::string word = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document xmlns:w=\"" + word + "\"><w:body>";
  for (std::size_t i = 0; i < levels; ++i)
    doc += i % 3 ? "<w:sdt xmlns:q=\"urn:q\">" : "<w:sdt xmlns:w=\"" + word + "\" xmlns:q=\"urn:q\">";
  doc += "<w:p xmlns:w=\"urn:not-word\"><w:r><w:t>숨김</w:t></w:r></w:p><w:p><w:r><w:t>깊은 곳</w:t></w:r></w:p>";
  for (std::size_t i = 0; i < levels; ++i) doc += "</w:sdt>";
  doc += "<w:p><w:r><w:t>끝</w:t></w:r></w:p></w:body></w:document>";
  write_zip(path, {{"_rels/.rels", package_rels("word/document.xml")}, {"word/document.xml", doc}});
}

// One sheet: A1 "앞" before the nest, A2 42 inside it, and A3 7 in a row of another vocabulary
// (the default namespace bound anew for it: no cell).
inline void write_nested_xlsx(const std::filesystem::path& path, std::size_t levels) {
  const std::string main = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string workbook =
      "<workbook " + main +
      " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"깊이\" "
      "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string workbook_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/></Relationships>";
  std::string sheet =
      "<worksheet " + main + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>앞</t></is></c></row>";
  for (std::size_t i = 0; i < levels; ++i) sheet += "<x:g xmlns:x=\"urn:x\">";
  sheet += "<row r=\"2\"><c r=\"A2\"><v>42</v></c></row>";
  sheet += "<g xmlns=\"urn:other\"><row r=\"3\"><c r=\"A3\"><v>7</v></c></row></g>";
  for (std::size_t i = 0; i < levels; ++i) sheet += "</x:g>";
  sheet += "</sheetData></worksheet>";
  write_zip(path, {{"_rels/.rels", package_rels("xl/workbook.xml")},
                   {"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", workbook_rels},
                   {"xl/worksheets/sheet1.xml", sheet}});
}

}  // namespace vornix::test

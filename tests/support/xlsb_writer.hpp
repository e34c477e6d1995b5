/*
 * Builds a small Excel binary workbook in memory and writes it out as a zip. The byte helpers
 * produce the fixed-width fields, record() frames them, and the cell helpers return complete
 * records that a caller joins in row order into Sheet::records. write_book() then wraps those
 * records in sheet parts, adds the workbook, string and style parts, and links them through
 * relationship XML. Input is written as given: row order, string indices and style indices are the
 * caller's to get right.
 */
#pragma once
// Excel binary workbooks (xlsb) written from records, for the spreadsheet tests and fuzz seeds:
// the records of each part are built here and zipped with libzip.
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::test::xlsb {

// Low byte first; bits above the sixteenth are dropped, so 0x12345 gives the bytes 45 23.
inline std::string u16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
inline std::string f64(double v) {
  std::string s(8, '\0');
  // Copies the host's byte order, which agrees with u16 and u32 on a little-endian machine.
  std::memcpy(s.data(), &v, 8);
  return s;
}

// A record: type and length as 7-bit groups, then the data.
inline std::string record(std::uint32_t type, std::string_view data) {
  std::string out;
  // Writes the lowest seven bits first and sets the high bit while more follow: 0x009C becomes 9C
  // 01. The loop tests at its end, so zero still gives one byte, which row() needs for its type 0
  // and empty records for their length.
  auto varint = [&](std::uint32_t v) {
    do {
      const unsigned char b = v & 0x7F;
      v >>= 7;
      out += static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
  };
  varint(type);
  varint(static_cast<std::uint32_t>(data.size()));
  out += data;
  return out;
}

// A length-prefixed UTF-16LE string from UTF-8.
inline std::string wide(std::string_view utf8) {
  std::string units;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The bound on utf8.size() keeps a sequence cut off at the end from reading past the view.
    for (int k = 1; k < len && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    if (c >= 0x10000) {
      // Splits a code point beyond 16 bits into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
      // giving D83D and DE00, and adds two to the count.
      c -= 0x10000;
      units += u16(0xD800 + (c >> 10)) + u16(0xDC00 + (c & 0x3FF));
      count += 2;
    } else {
      units += u16(c);
      ++count;
    }
  }
  return u32(count) + units;
}

// Sheet records.
inline std::string row(std::uint32_t r) { return record(0x0000, u32(r) + std::string(13, '\0')); }
// The common start of the cell records: column, then style. The row is not repeated here, so a
// cell belongs to the row() record before it.
inline std::string cell(std::uint32_t col, std::uint32_t style) { return u32(col) + u32(style); }
// rk_value is written as it stands, so the caller passes a number already in RK encoding.
inline std::string rk(std::uint32_t col, std::uint32_t rk_value, std::uint32_t style = 0) {
  return record(0x0002, cell(col, style) + u32(rk_value));
}
inline std::string real(std::uint32_t col, double v, std::uint32_t style = 0) {
  return record(0x0005, cell(col, style) + f64(v));
}
// The index counts through Book::strings first and then through the items in Book::string_records.
inline std::string isst(std::uint32_t col, std::uint32_t index) { return record(0x0007, cell(col, 0) + u32(index)); }
inline std::string text(std::uint32_t col, std::string_view s) { return record(0x0006, cell(col, 0) + wide(s)); }
inline std::string boolean(std::uint32_t col, bool v) {
  return record(0x0004, cell(col, 0) + std::string(1, v ? '\1' : '\0'));
}
inline std::string error(std::uint32_t col) { return record(0x0003, cell(col, 0) + std::string(1, '\x07')); }
inline std::string blank(std::uint32_t col, std::uint32_t style) { return record(0x0001, cell(col, style)); }
// Formula results: the value, then flags and an empty formula.
// A shared string's record.
inline std::string string_item(std::string_view s) { return record(0x0013, std::string(1, '\0') + wide(s)); }
inline std::string formula_text(std::uint32_t col, std::string_view s) {
  return record(0x0008, cell(col, 0) + wide(s) + u16(0) + u32(0));
}
inline std::string formula_number(std::uint32_t col, double v) {
  return record(0x0009, cell(col, 0) + f64(v) + u16(0) + u32(0));
}

// The records are the sheet's rows and cells alone; write_book() adds the opening and closing
// records around them. The chart flag changes the part's folder and relationship type, not its
// records.
struct Sheet {
  std::string name, records;
  bool chart = false;
};

// A cell's style argument is a position in styles, and the value there is a format id, which for a
// custom format matches an id in formats.
struct Book {
  bool date1904 = false;
  std::vector<std::string> strings;
  std::string string_records;  // more shared strings, as records (millions of them, made at once)
  std::vector<std::pair<unsigned, std::string>> formats;  // id, code
  std::vector<unsigned> styles;                           // format id of each cell style
  std::vector<Sheet> sheets;
};

inline void write_book(const std::filesystem::path& path, const Book& book) {
  const std::string rel_types = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string workbook = record(0x0083, "") + record(0x0099, u32(book.date1904 ? 1 : 0)) + record(0x008F, "");
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const auto& s = book.sheets[i];
    // The same id goes into the workbook's sheet record and the relationship, which is how a
    // reader gets from a sheet's name to its part.
    const std::string id = "rId" + std::to_string(i + 1);
    const std::string target = (s.chart ? "chartsheets/sheet" : "worksheets/sheet") + std::to_string(i + 1) + ".bin";
    workbook += record(0x009C, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + wide(id) + wide(s.name));
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel_types + (s.chart ? "chartsheet" : "worksheet") +
            "\" Target=\"" + target + "\"/>";
    parts.emplace_back("xl/" + target, record(0x0081, "") + record(0x0091, "") + s.records + record(0x0092, "") +
                                           record(0x0082, ""));
  }
  workbook += record(0x0090, "") + record(0x0084, "");
  std::string sst = record(0x009F, u32(static_cast<std::uint32_t>(book.strings.size())) +
                                       u32(static_cast<std::uint32_t>(book.strings.size())));
  for (const auto& s : book.strings) sst += string_item(s);
  sst += book.string_records + record(0x00A0, "");
  std::string styles = record(0x0296, "") + record(0x02E7, u32(static_cast<std::uint32_t>(book.formats.size())));
  for (const auto& [id, code] : book.formats) styles += record(0x002C, u16(id) + wide(code));
  // The first list holds a single base entry, with 0xFFFF in its first field; the cell entries
  // that follow hold 0 there and their format id in the second.
  styles += record(0x02E8, "") + record(0x0272, u32(1)) + record(0x002F, u16(0xFFFF) + u16(0) + std::string(12, '\0')) +
            record(0x0273, "") + record(0x0269, u32(static_cast<std::uint32_t>(book.styles.size())));
  for (unsigned id : book.styles) styles += record(0x002F, u16(0) + u16(id) + std::string(12, '\0'));
  styles += record(0x026A, "") + record(0x0297, "");
  // The letters keep these two ids apart from the numbered sheet ids.
  rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_types + "sharedStrings\" Target=\"sharedStrings.bin\"/>";
  rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_types + "styles\" Target=\"styles.bin\"/></Relationships>";
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + rel_types + "officeDocument\" Target=\"xl/workbook.bin\"/>"
                     "</Relationships>");
  parts.emplace_back("[Content_Types].xml",
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  parts.emplace_back("xl/workbook.bin", workbook);
  parts.emplace_back("xl/_rels/workbook.bin.rels", rels);
  parts.emplace_back("xl/sharedStrings.bin", sst);
  parts.emplace_back("xl/styles.bin", styles);

  int err = 0;
  // Truncating drops the entries of a file already at this path, so parts of an earlier book
  // cannot remain.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : parts) {
    // The final 0 tells libzip not to take over the buffer. It reads the data when the archive is
    // closed, so parts must not be changed or destroyed before then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);  // parts outlive zip_close
    if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add failed");
  }
  // The archive is written to disk here, so a full disk or an unwritable path shows up at this
  // call rather than at the adds.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace vornix::test::xlsb

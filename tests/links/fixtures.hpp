#pragma once
// Shared fixtures of the document text tests: office documents and PDFs made by
// make_fixtures.py once per build tree (the first test process to need them makes them under a
// lock; the others wait), zip archives written here with libzip, and the helper program.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "links/doctext/pdf_text.hpp"
#include "support/build_tree.hpp"
#include "support/made_fixtures.hpp"

namespace vornix::test {

inline std::filesystem::path doc_fixtures() { return made_fixtures("doctext", "tests/links/make_fixtures.py"); }

// The helper program as the build places it beside the program.
inline void use_built_pdf_text_program() {
  links::set_pdf_text_program(build_tree() / "vornix-pdftext");
}

// A one-page PDF in reportlab's Korean CID font (HYSMyeongJo-Medium: Adobe-Korea1 through
// UniKS-UCS2-H), named and not embedded, as older office and school systems write them: its text
// maps to Unicode only through poppler's CJK font data. One text line per entry; an entry that
// starts with "latin:" is written in Helvetica instead.
inline void write_korean_cid_pdf(const std::filesystem::path& out, const std::vector<std::string>& lines) {
  std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from reportlab.pdfgen import canvas\n"
      "from reportlab.pdfbase import pdfmetrics\n"
      "from reportlab.pdfbase.cidfonts import UnicodeCIDFont\n"
      "pdfmetrics.registerFont(UnicodeCIDFont(\"HYSMyeongJo-Medium\"))\n"
      "c = canvas.Canvas(sys.argv[1])\n"
      "for i, line in enumerate(sys.argv[2:]):\n"
      "    latin = line.startswith(\"latin:\")\n"
      "    c.setFont(\"Helvetica\" if latin else \"HYSMyeongJo-Medium\", 14)\n"
      "    c.drawString(72, 760 - 24 * i, line[6:] if latin else line)\n"
      "c.save()' '" +
      out.string() + "'";
  for (const auto& line : lines) cmd += " '" + line + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("reportlab could not write " + out.string());
}

// A stand-in for the helper: the built one, with poppler's data taken from an empty folder, as
// on a system without poppler-data. The script and the folder go in `dir`.
inline std::filesystem::path pdf_text_program_without_font_data(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "no-poppler-data");
  const auto script = dir / "pdftext-without-font-data";
  std::ofstream(script) << "#!/bin/sh\nexec '" << (build_tree() / "vornix-pdftext").string() << "' --data '"
                        << (dir / "no-poppler-data").string() << "' \"$@\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

struct ZipEntry {
  std::string name, data;
  bool store = false;  // no compression (lets a test damage the bytes in place)
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    // The buffers must live until zip_close: they are the caller's strings.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip_file_add failed");
    if (e.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// An xlsx of one sheet named S: `items` the <si> elements of its shared strings, `rows` the <row>
// elements of its sheet data. `store`: its parts not compressed (quicker to make when they are large).
inline void write_xlsx_items(const std::filesystem::path& path, const std::string& items, const std::string& rows,
                             bool store = false) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string sst = "<sst " + ns + ">" + items;
  write_zip(path,
            {{"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel +
                                     "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"r1\" Type=\"" +
                  rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"r2\" Type=\"" + rel +
                  "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
             {"xl/sharedStrings.xml", sst + "</sst>", store},
             {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>",
              store}});
}

// The same with `strings` its shared strings as plain text.
inline void write_xlsx(const std::filesystem::path& path, const std::vector<std::string>& strings,
                       const std::string& rows) {
  std::string items;
  for (const auto& s : strings) items += "<si><t>" + s + "</t></si>";
  write_xlsx_items(path, items, rows);
}

// Sets the uncompressed size that an entry's local header and central directory record declare,
// as a writer that got it wrong (or a forger) would.
inline void set_declared_size(std::string& zip_bytes, std::string_view entry, std::uint32_t size) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip_bytes[at]) |
                                    static_cast<unsigned char>(zip_bytes[at + 1]) << 8);
  };
  int found = 0;
  // Local header: name length at 26, name at 30, size at 22; central record: 28, 46, 24.
  for (const auto& [sig, name_len_at, name_at, size_at] : {std::tuple{std::string_view("PK\x03\x04", 4), 26, 30, 22},
                                                           std::tuple{std::string_view("PK\x01\x02", 4), 28, 46, 24}}) {
    for (std::size_t at = zip_bytes.find(sig); at != std::string::npos; at = zip_bytes.find(sig, at + 1)) {
      if (at + name_at + entry.size() > zip_bytes.size() || u16(at + name_len_at) != entry.size() ||
          zip_bytes.compare(at + name_at, entry.size(), entry) != 0) {
        continue;
      }
      for (int i = 0; i < 4; ++i) zip_bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
      ++found;
    }
  }
  if (found != 2) throw std::runtime_error("set_declared_size: no single entry " + std::string(entry));
}

// The same in a zip file on disk.
inline void set_declared_size(const std::filesystem::path& zip, std::string_view entry, std::uint32_t size) {
  std::ifstream in(zip, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  in.close();
  set_declared_size(bytes, entry, size);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vornix::test

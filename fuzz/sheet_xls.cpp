// Legacy Excel workbooks from memory (an OLE compound file read by libgsf from a buffer).
// fuzz-deps: vornix_links_readers
#include <cstdint>
#include <string>

#include "sheet_fuzz.hpp"

// libgsf leaks a few bytes of its own on some damaged compound files (gsf_infile_msole_new alone
// shows it); those are not this reader's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libgsf-1.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  vornix::test::read_every_sheet(
      vornix::links::open_workbook_from_memory(std::move(bytes), vornix::links::WorkbookFormat::xls), true);
  return 0;
}

#pragma once
// Workbooks for the spreadsheet tests, made by make_sheets.py once per build tree (the first test
// process to need them makes them under a lock; the others wait).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/made_fixtures.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/xlsb_writer.hpp"

namespace vornix::test {

inline std::filesystem::path sheet_fixtures() { return made_fixtures("sheets", "tests/links/sheets/make_sheets.py"); }

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path for a workbook that a test writes, in a folder of this test process's own (test
// programs of other build trees may run at the same time), removed when the process ends.
inline std::filesystem::path scratch(const std::string& name) {
  static const PidTempDir dir("vornix-sheets", ::testing::TempDir());
  return dir / name;
}

// The table of make_sheets.py's COMMON as an xlsb workbook (no Debian tool writes xlsb).
inline std::filesystem::path common_xlsb() {
  namespace x = xlsb;
  const auto path = scratch("common.xlsb");
  const auto minus3 = static_cast<std::uint32_t>(-3 * 4) | 2;
  x::Book book;
  book.strings = {"name", "score", "when", "passed", "Kim, \"A\"", "Lee\nB"};
  book.styles = {0, 14};
  book.sheets = {{"Common", x::row(0) + x::isst(0, 0) + x::isst(1, 1) + x::isst(2, 2) + x::isst(3, 3) + x::row(1) +
                                x::isst(0, 4) + x::rk(1, (90 << 2) | 2) + x::real(2, 45292, 1) + x::boolean(3, true) +
                                x::row(2) + x::isst(0, 5) + x::real(1, 72.5) + x::real(2, 36525, 1) +
                                x::boolean(3, false) + x::row(3) + x::text(0, " space") + x::rk(1, minus3) +
                                x::rk(2, (61 << 2) | 2, 1) + x::boolean(3, true)}};
  x::write_book(path, book);
  return path;
}

}  // namespace vornix::test

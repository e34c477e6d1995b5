#pragma once
// One cell value of a workbook sheet, and the rows of one sheet.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vornix::links {

struct EmptyCell {
  bool operator==(const EmptyCell&) const = default;
};
struct ErrorCell {  // a formula error such as #DIV/0!
  bool operator==(const ErrorCell&) const = default;
};
// A date, time or duration as the workbook's serial number of days.
struct DateTimeCell {
  double serial = 0;
  bool duration = false;
  bool date1904 = false;
  bool operator==(const DateTimeCell&) const = default;
};
struct IsoDateTimeCell {  // "2024-01-01" or "2024-01-01T12:00:00", as stored
  std::string text;
  bool operator==(const IsoDateTimeCell&) const = default;
};
struct IsoDurationCell {  // "PT36H00M00S", as stored
  std::string text;
  bool operator==(const IsoDurationCell&) const = default;
};

using SheetCell =
    std::variant<EmptyCell, std::int64_t, double, std::string, bool, DateTimeCell, IsoDateTimeCell, IsoDurationCell, ErrorCell>;

inline bool is_empty(const SheetCell& cell) { return std::holds_alternative<EmptyCell>(cell); }

using SheetRow = std::vector<SheetCell>;

struct SheetData {
  std::vector<std::string> sheets;  // every sheet's name, in the workbook's order
  std::string name;                 // the chosen sheet, spelled as in the workbook
  std::vector<SheetRow> rows;       // its used range, top row first; all rows equally wide
};

}  // namespace vornix::links

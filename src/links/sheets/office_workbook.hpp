#pragma once
// What the xlsx and xlsb readers share: a workbook in an Office Open package, its sheets the parts
// its relationships name, with the shared strings and the cell styles in parts of their own that
// are read once, when the first sheet is read.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "links/sheets/readers.hpp"
#include "links/sheets/shared_strings.hpp"

namespace vornix::links {

class OfficeWorkbook : public Workbook {
 public:
  // `finish`: what a shared string's text becomes when a cell names it (SharedStrings).
  explicit OfficeWorkbook(ZipParts zip, std::string (*finish)(std::string_view) = nullptr)
      : zip_(std::move(zip)), strings_(budget_, finish) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }

 protected:
  // The package's workbook part (`default_part` when the package names none); the parts of the
  // strings and styles are kept for load_strings and load_styles.
  Result<PackageWorkbook> open_workbook(std::string default_part, std::string_view kind);
  // Before a sheet's cells are read: `index` names a sheet, and the styles and strings are loaded
  // (the styles first: their part is held whole, and the strings table may be large).
  Result<void> prepare_sheet(std::size_t index);
  // The strings part to walk, the first time it is asked for (none after that, or when the
  // workbook has none).
  Result<std::optional<PartStream>> strings_stream();
  // A sheet's name and part, charged to the read's budget; false once that is spent.
  bool add_sheet(std::string name, std::string part);

  virtual Result<void> load_strings() = 0;
  virtual Result<void> load_styles() = 0;

  ZipParts zip_;
  std::vector<std::string> names_, parts_;
  SharedStrings strings_;
  std::string strings_part_, styles_part_;
  bool strings_loaded_ = false, styles_loaded_ = false;
  StyleFormats styles_;
  bool date1904_ = false;
};

}  // namespace vornix::links

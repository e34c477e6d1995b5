/*
 * Holds the package state common to its derived readers. open_workbook records where the strings
 * and styles lie, add_sheet keeps names and parts at matching indexes, and prepare_sheet loads
 * both tables before cells are read. open_workbook has to come first: with no strings part
 * recorded, strings_stream gives nothing.
 */
#include "links/sheets/office_workbook.hpp"

namespace vornix::links {

Result<PackageWorkbook> OfficeWorkbook::open_workbook(std::string default_part, std::string_view kind) {
  auto package = open_package_workbook(zip_, std::move(default_part), kind);
  if (!package) return fail(package.error());
  strings_part_ = package->strings_part;
  styles_part_ = package->styles_part;
  return package;
}

Result<void> OfficeWorkbook::prepare_sheet(std::size_t index) {
  if (index >= parts_.size()) return fail("no such sheet");
  if (auto r = load_styles(); !r) return fail(r.error());
  if (auto r = load_strings(); !r) return fail(r.error());
  return {};
}

Result<std::optional<PartStream>> OfficeWorkbook::strings_stream() {
  if (strings_part_.empty() || strings_loaded_) return std::optional<PartStream>();
  // Set before opening, so a part that fails to open is not tried again.
  strings_loaded_ = true;
  return zip_.stream(strings_part_);
}

bool OfficeWorkbook::add_sheet(std::string name, std::string part) {
  // The two texts and their places in the lists, as malloc rounds them.
  if (!budget_.charge(name.size() + part.size() + 4 * sizeof(std::string))) return false;
  names_.push_back(std::move(name));
  parts_.push_back(std::move(part));
  return true;
}

}  // namespace vornix::links

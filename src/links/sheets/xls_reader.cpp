#include "links/sheets/readers.hpp"
namespace vornix::links {
Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path*, std::string*) { return fail("not supported"); }
}

#include "links/sheets/readers.hpp"
namespace vornix::links {
Result<std::unique_ptr<Workbook>> open_xlsb(ZipParts) { return fail("not supported"); }
}

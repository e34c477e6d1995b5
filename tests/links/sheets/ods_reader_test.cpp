#include <gtest/gtest.h>

#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/sheet_text.hpp"

namespace vornix::links {
namespace {

TEST(OdsReader, RepeatsDatesTimesAndCoveredCells) {
  auto data = read_sheet(test::sheet_fixtures() / "book.ods", std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"Sheet1", "성적"}));
  // Rows 1-2 are empty and not part of the range; the value repeated over three columns, the
  // repeated second row and the covered cell beside the merged one are counted, not dropped;
  // the million formatted rows below add nothing.
  EXPECT_EQ(sheet_to_csv(data->rows),
            ",,7,7,7\n"
            "2024-01-01T12:00:00,PT36H00M00S,0.25,\"merged\ntwo lines\",\n"
            "2024-01-01T12:00:00,PT36H00M00S,0.25,\"merged\ntwo lines\",\n");
  EXPECT_EQ(data->rows[1][0], SheetCell(IsoDateTimeCell{"2024-01-01T12:00:00"}));
  EXPECT_EQ(data->rows[1][1], SheetCell(IsoDurationCell{"PT36H00M00S"}));
  EXPECT_EQ(data->rows[0][2], SheetCell(7.0));
  auto second = read_sheet(test::sheet_fixtures() / "book.ods", "성적");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(sheet_to_csv(second->rows), "grades\n");
}

}  // namespace
}  // namespace vornix::links

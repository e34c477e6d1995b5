/*
 * Pins the text that spreadsheet cells and whole grids turn into. Single cells go through
 * cell_text and are held against literal strings or, for fractions, against std::to_chars. Grids
 * then go through sheet_to_csv, which adds quotes, commas and line ends, and csv_field_size must
 * foretell the length of that output. The random cases use fixed seeds, so a failing index comes
 * back on the next run.
 */
#include "links/sheets/sheet_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace vornix::links {
namespace {

// The middle member is the duration flag, so this makes dates and times of day; cases for
// durations spell out all three members.
DateTimeCell date(double v, bool date1904 = false) { return {v, false, date1904}; }

// Floats get neither a trailing ".0" nor an exponent, and negative zero keeps its sign. The string
// with a comma and quotes comes back unchanged, because quoting belongs to the CSV step.
TEST(CellText, EveryKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    SheetCell cell;
    const char* text;
  } cases[] = {
      {std::int64_t{-42}, "-42"},
      {3.0, "3"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {-12.0, "-12"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::string("a, \"b\""), "a, \"b\""},
      {true, "true"},
      {false, "false"},
      {ErrorCell{}, ""},
      {EmptyCell{}, ""},
      {IsoDateTimeCell{"2024-01-01T12:00:00"}, "2024-01-01T12:00:00"},
      {IsoDurationCell{"PT36H00M00S"}, "PT36H00M00S"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.cell), c.text) << c.text;
}

// Floats are written as std::to_chars writes them (shortest, fixed), whatever way the text is
// found: short decimals, their neighbours one step away, sums that need 17 digits, any bits.
TEST(CellText, FloatsAsToChars) {
  std::mt19937_64 rng(23);
  const auto want = [](double v) {
    // Fixed notation can run to over 300 characters (1e300 alone takes 301), and the error code of
    // to_chars is not looked at, so the buffer must hold the longest finite value.
    char buf[400];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  for (int i = 0; i < 200'000; ++i) {
    const int k = static_cast<int>(rng() % 17);
    const auto digits = static_cast<std::int64_t>(rng() % 10'000'000'000'000'000);
    double v =
        static_cast<double>(digits % static_cast<std::int64_t>(std::pow(10, 1 + rng() % 16))) / std::pow(10.0, k);
    // A remainder of 0 keeps the short decimal as it is. Case 3 can also yield NaN or infinity,
    // which the isfinite check below drops; whole numbers are dropped too and have fixed cases in
    // EveryKind.
    switch (i % 4) {
      case 1: v = std::nextafter(v, 1e300); break;
      case 2: v = v + 0.1 * static_cast<double>(rng() % 7); break;
      case 3: v = std::bit_cast<double>(rng()); break;
    }
    if (rng() % 2) v = -v;
    if (std::isfinite(v) && v != std::trunc(v)) ASSERT_EQ(cell_text(v), want(v)) << i;
  }
}

// Serial 60 is the 1900 system's extra day, 1900-02-29, which the calendar lacks. The 1904 system
// starts 1462 days later, so 45292 - 1462 there is again 2024-01-01. Below 1 only the time is
// written. Seconds are rounded within the day: 0.99999 of a day is 86399.136 s, giving 23:59:59,
// while 0.999999999 rounds to 86400 s and gives 24:00:00 on the same date.
TEST(CellText, DatesInBothSystems) {
  // Durations let hours run past 24, so 1.5 days is 36:00:00, and half a second rounds up to one.
  // The 1e300 case ends at the largest 64-bit count of seconds, 9223372036854775807.
  const struct {
    DateTimeCell cell;
    const char* text;
  } cases[] = {
      {date(45292), "2024-01-01"},
      {date(45292.5), "2024-01-01 12:00:00"},
      {date(45292.999999999), "2024-01-01 24:00:00"},
      {date(0.75), "18:00:00"},
      {date(0), "00:00:00"},
      {date(1), "1900-01-01"},
      {date(59), "1900-02-28"},
      {date(60), "1900-02-29"},
      {date(61), "1900-03-01"},
      {date(366), "1900-12-31"},
      {date(367), "1901-01-01"},
      {date(2958465), "9999-12-31"},
      {date(1.25, true), "1904-01-02 06:00:00"},
      {date(0, true), "00:00:00"},
      {date(45292 - 1462, true), "2024-01-01"},
      {date(45292.99999), "2024-01-01 23:59:59"},
      {{1.5, true, false}, "36:00:00"},
      {{0.5 / 86400, true, false}, "0:00:01"},
      {{std::numeric_limits<double>::quiet_NaN(), true, false}, "0:00:00"},
      {{1e300, true, false}, "2562047788015215:30:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.cell), c.text) << c.cell.serial;
}

// A negative serial is no date, time or duration: its number is written as a General cell shows it.
TEST(CellText, NegativeSerialsAsNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double serial;
    const char* text;
  } cases[] = {
      {-1.2, "-1.2"}, {-0.25, "-0.25"}, {-1.5, "-1.5"}, {-45292, "-45292"}, {-1e-9, "-0.000000001"}, {-inf, "-inf"},
  };
  // Neither flag may change the text of a negative serial, so each one runs through all four
  // combinations.
  for (const auto& c : cases) {
    for (const bool duration : {false, true}) {
      for (const bool date1904 : {false, true}) {
        EXPECT_EQ(cell_text(DateTimeCell{c.serial, duration, date1904}), c.text) << c.serial << " " << duration;
      }
    }
  }
  // Zero of either sign is still midnight, or no time at all.
  EXPECT_EQ(cell_text(date(-0.0)), "00:00:00");
  // -0.0 is not less than zero, so a test of the sign bit would wrongly send it down the path for
  // negatives.
  EXPECT_EQ(cell_text(DateTimeCell{-0.0, true, false}), "0:00:00");
}

// A cell's size as a field is measured before the CSV is written; it is the length of what the
// CSV then holds for it, at the edges (signs, powers of ten, 2^53, midnight, year 9999) and for
// random numbers and serials of both date systems.
TEST(CellText, FieldSizeIsTheWrittenLength) {
  std::vector<SheetCell> cells = {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9}, std::int64_t{10},
                                  std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                  0.0, -0.0, 1e15, -9007199254740991.0, 9007199254740992.0, 2.5, -0.075, 1e-15,
                                  999999999999999.9, 1e300,
                                  date(1), date(2958465), date(2958466), date(2900000.5), date(45292.999999999),
                                  date(45292.99999), date(0.5), date(-3), DateTimeCell{1.5, true, false},
                                  std::string("a, \"b\"")};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 100'000; ++i) {
    const auto n = static_cast<std::int64_t>(rng());
    // Steps of a thousandth of a day up to just under 3,000,000, so some serials fall past
    // 2958465, the last day of year 9999.
    const double serial = static_cast<double>(rng() % 3'000'000'000) / 1000.0;
    // The random shift spreads the magnitudes: 0 keeps all 64 bits, 63 leaves only 0 or -1.
    // Unshifted values would nearly all have 18 or 19 digits.
    cells.push_back(n >> (rng() % 64));
    cells.push_back(static_cast<double>(n >> (rng() % 64)));
    cells.push_back(static_cast<double>(n >> (rng() % 64)) / std::pow(10.0, static_cast<double>(rng() % 17)));
    cells.push_back(date(serial, i % 2 == 0));
    cells.push_back(date(std::trunc(serial), i % 2 == 0));
  }
  for (const SheetCell& cell : cells) {
    // A grid of one cell has no commas, so its CSV is the field and one newline, hence the + 1.
    // The string a, "b" has 6 characters but counts as 10: two outer quotes and two doubled ones.
    const SheetGrid grid(1, 1, {{0, 0, cell}});
    ASSERT_EQ(csv_field_size(cell) + 1, sheet_to_csv(grid).size()) << sheet_to_csv(grid);
  }
}

TEST(SheetToCsv, QuotingAndRows) {
  EXPECT_EQ(sheet_to_csv({}), "");
  EXPECT_EQ(sheet_to_csv(SheetGrid(3, 1, {})), ",,\n");
  // The grid takes its width before its height, but a cell gives its row before its column. A
  // leading space alone brings no quotes; a comma, quote, newline or carriage return does.
  EXPECT_EQ(sheet_to_csv(SheetGrid(3, 2,
                                   {{0, 0, std::string("say \"hi\", then")},
                                    {0, 1, std::string("a\nb")},
                                    {0, 2, std::string(" lead")},
                                    {1, 0, std::string("cr\r")},
                                    {1, 1, 1.5},
                                    {1, 2, true}})),
            "\"say \"\"hi\"\", then\",\"a\nb\", lead\n\"cr\r\",1.5,true\n");
}

// Cells not held are written as the empty fields between the others; rows without any as commas.
TEST(SheetToCsv, EmptyCellsBetweenHeldOnes) {
  const SheetGrid grid(
      4, 5, {{0, 1, std::int64_t{1}}, {0, 3, std::string("a,b")}, {2, 0, ErrorCell{}}, {2, 2, 2.5}, {4, 3, true}});
  EXPECT_EQ(sheet_to_csv(grid), ",1,,\"a,b\"\n,,,\n,,2.5,\n,,,\n,,,true\n");
  // With one column there are no separators, so an empty row is just a newline.
  EXPECT_EQ(sheet_to_csv(SheetGrid(1, 3, {{1, 0, std::string("x")}})), "\nx\n\n");
  EXPECT_EQ(grid.at(0, 3), SheetCell(std::string("a,b")));
  EXPECT_EQ(grid.at(1, 1), SheetCell());
  // The error cell stays an error cell here, though its CSV text is as empty as that of the gap
  // beside it.
  EXPECT_EQ(grid.row(2), (SheetRow{ErrorCell{}, EmptyCell{}, 2.5, EmptyCell{}}));
  EXPECT_EQ(grid.row(3), SheetRow(4));
}

TEST(SheetToCsv, PiecesOfWholeRowsMakeTheSameText) {
  SheetGrid::Cells cells;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    cells.push_back({i, 0, std::int64_t{i}});
    cells.push_back({i, 1, std::string("a \"quoted\", text")});
  }
  const SheetGrid rows(3, 5000, std::move(cells));
  std::vector<std::string> pieces;
  sheet_to_csv(rows, [&](std::string_view piece) { pieces.emplace_back(piece); });
  // With a single piece the checks below would say nothing about where the text is cut; these rows
  // come to 133,890 bytes.
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& piece : pieces) {
    // No cell here contains a newline, so a final newline proves that the piece ends with a whole
    // row.
    EXPECT_TRUE(piece.ends_with('\n'));
    joined += piece;
  }
  EXPECT_EQ(joined, sheet_to_csv(rows));
  sheet_to_csv({}, [](std::string_view) { ADD_FAILURE() << "no rows, no pieces"; });
}

// An empty list gives empty text, without brackets, and the comma stands only between names.
TEST(SheetToCsv, SheetListText) {
  EXPECT_EQ(sheet_list_text({}), "");
  EXPECT_EQ(sheet_list_text({"Sheet1", "성적"}), "「Sheet1」, 「성적」");
}

}  // namespace
}  // namespace vornix::links

/*
 * Pins how a spreadsheet number format decides whether a stored number reads as a date, a duration
 * or a plain number, first from the format's code text, then from a built-in format's id alone.
 */
#include "links/sheets/number_format.hpp"

#include <gtest/gtest.h>

namespace vornix::links {
namespace {

// A date letter counts only outside quotes, escapes, padding, fills and colour names: "m"0 is
// plain, yet [Blue]d/m is a date. Bracketed h, m or s, in either case, means elapsed time.
TEST(NumberFormat, CodesAsDateTimeDurationOrPlain) {
  const struct {
    const char* code;
    NumberKind kind;
  } cases[] = {
      {"yyyy-mm-dd", NumberKind::date_time},
      {"[$-412]yyyy\"년\" m\"월\"", NumberKind::date_time},
      {"mm:ss", NumberKind::date_time},
      {"h:mm AM/PM", NumberKind::date_time},
      {"[hh]:mm", NumberKind::duration},
      {"[h]:mm:ss", NumberKind::duration},
      {"[mm]:ss", NumberKind::duration},
      {"[SS]", NumberKind::duration},
      {"\"m\"0", NumberKind::plain},
      {"[Red]0.00", NumberKind::plain},
      {"General", NumberKind::plain},
      {"0.00", NumberKind::plain},
      {"#,##0", NumberKind::plain},
      {"@", NumberKind::plain},
      {"0\\d", NumberKind::plain},     // escaped
      {"0_h", NumberKind::plain},      // padding as wide as h
      {"*d0", NumberKind::plain},      // fill character
      {"0;yyyy", NumberKind::plain},   // only the first section counts
      {"[Blue]d/m", NumberKind::date_time},
      {"\"unclosed", NumberKind::plain},
      {"", NumberKind::plain},
  };
  for (const auto& c : cases) EXPECT_EQ(format_code_kind(c.code), c.kind) << c.code;
}

TEST(NumberFormat, BuiltInIds) {
  // Mostly the ends of id runs, so a bound off by one fails here or among the plain ids below: 36
  // is a date, 37 is not.
  for (std::uint32_t id : {14u, 18u, 22u, 27u, 36u, 45u, 47u, 50u, 58u}) {
    EXPECT_EQ(builtin_number_kind(id), NumberKind::date_time) << id;
  }
  // Sits between the date ids 45 and 47, so one range over all three would get it wrong.
  EXPECT_EQ(builtin_number_kind(46), NumberKind::duration);  // [h]:mm:ss
  for (std::uint32_t id : {0u, 1u, 2u, 13u, 23u, 26u, 37u, 44u, 48u, 49u, 59u, 164u}) {
    EXPECT_EQ(builtin_number_kind(id), NumberKind::plain) << id;
  }
}

}  // namespace
}  // namespace vornix::links

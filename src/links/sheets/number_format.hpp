#pragma once
// Whether a cell's number format shows a date, a time or a duration. Shared by the xlsx, xlsb and
// xls readers: they store dates as plain numbers and only the format tells them apart.
#include <cstdint>
#include <string_view>

namespace vornix::links {

enum class NumberKind { plain, date_time, duration };

// The built-in formats by id (the ones no workbook has to spell out).
NumberKind builtin_number_kind(std::uint32_t id);

// A format code as written in a workbook, e.g. "yyyy-mm-dd" or "[h]:mm:ss". Only the first section
// counts; quoted text, escapes, fill and padding characters and bracketed colour or locale blocks
// are ignored.
NumberKind format_code_kind(std::string_view code);

}  // namespace vornix::links

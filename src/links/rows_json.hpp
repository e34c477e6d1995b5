#pragma once
// Rows of CSV-like text or of a sheet turned into the JSON data files that an app imports: one
// object per row, keyed by the header, one line per row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "links/sheets/sheet_cell.hpp"

namespace vornix::links {

// null, true/false, an integer, a floating-point number or a string.
using RowValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
using ValueRow = std::vector<RowValue>;

// Comma, tab or semicolon: the most frequent in the first row outside its quoted fields, a tie going
// to the later one.
char detect_delimiter(std::string_view text);
// Quoted fields may hold the delimiter and line breaks; rows of blank fields only are dropped.
std::vector<std::vector<std::string>> parse_delimited(std::string_view text, char delimiter);
// The same rows handed to `row` one at a time, for a caller that keeps none of them. Fields past
// the first `max_fields` of a row are read but not kept (a row of them only still counts as blank).
void each_delimited_row(std::string_view text, char delimiter,
                        const std::function<void(std::vector<std::string>&)>& row, std::size_t max_fields = SIZE_MAX);
// A plain decimal number ("-12", "0.5", "2."), or none (no "+", exponent, separators or "007").
std::optional<RowValue> plain_number(std::string_view text);
// Columns whose non-blank values are all plain numbers become numbers (blank: null); others stay text.
std::vector<ValueRow> type_text_columns(const std::vector<std::vector<std::string>>& rows);
// The same in two passes, a row at a time: every row seen first, then each one's values.
class TextColumnTypes {
 public:
  void see(const std::vector<std::string>& row);
  ValueRow values(const std::vector<std::string>& row) const;

 private:
  std::vector<bool> any_, all_;  // per column: a non-blank value; every one a number
};

std::vector<std::string> header_texts(const SheetRow& row);
// The rows of a sheet from `first_row` on, each as wide as the sheet; rows of empty cells only are
// left out.
std::vector<ValueRow> sheet_rows_to_values(const SheetGrid& rows, std::size_t first_row);
// The same rows handed to `row` one at a time; false from it ends the walk.
void each_sheet_row_values(const SheetGrid& rows, std::size_t first_row,
                           const std::function<bool(const ValueRow&)>& row);
// Trimmed header texts; a blank one is "column_{n}", a repeated one gets "_2", "_3", ...
std::vector<std::string> json_keys(const std::vector<std::string>& header);
std::string rows_to_json(const std::vector<ValueRow>& rows, const std::vector<std::string>& header);
// The same, or none when it would be longer than `limit` bytes: every row repeats the header's
// keys, so a few rows under a long header make a long text. Refused before anything is written
// when the keys alone pass the limit, else once the text does.
std::optional<std::string> rows_to_json(const std::vector<ValueRow>& rows, const std::vector<std::string>& header,
                                        std::size_t limit);

// Rows JSON made a row at a time, held to `limit` bytes: once it would pass them, nothing more is
// kept, so rows need never be held all at once.
class RowsJsonWriter {
 public:
  RowsJsonWriter(const std::vector<std::string>& header, std::size_t limit);
  // Whether `rows` rows can fit at all: each repeats every key.
  bool keys_fit(std::size_t rows) const;
  // Takes room for the whole limit at once, so that a text near it is never copied as it grows.
  void reserve() { out_.reserve(limit_ + 1); }
  // False once the text is past the limit.
  bool add(const ValueRow& row);
  std::size_t rows() const { return rows_; }
  // The text; none when it passed the limit.
  std::optional<std::string> finish();

 private:
  std::vector<std::string> keys_;
  std::size_t limit_, rows_ = 0;
  std::string out_ = "[\n";
  bool over_ = false;
};

// Lines ended by "\n" (a final line without one counts; an empty text has none).
std::size_t count_lines(std::string_view text);

}  // namespace vornix::links

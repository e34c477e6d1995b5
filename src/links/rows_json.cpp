/*
 * Turns delimited text or a sheet's cells into typed rows, and those rows into a JSON array of
 * objects keyed by the header. Text goes through two stages: the parser splits it into string
 * fields, then TextColumnTypes decides per column whether they become numbers, which takes a full
 * pass over the rows before the first value is made. Sheet cells carry their own types and are
 * only mapped to row values. Both kinds of row can then go to RowsJsonWriter, which rows_to_json
 * drives in order: keys_fit, add per row, finish. The writer's byte limit holds for the whole
 * text, so passing it yields no text rather than a cut one.
 */
#include "links/rows_json.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "base/json_quote.hpp"
#include "base/utf8.hpp"
#include "links/sheets/sheet_text.hpp"

namespace vornix::links {

namespace {

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

void append_value(std::string& out, const RowValue& value) {
  if (std::holds_alternative<std::monostate>(value)) out += "null";
  else if (auto* b = std::get_if<bool>(&value)) out += *b ? "true" : "false";
  else if (auto* i = std::get_if<std::int64_t>(&value)) out += std::to_string(*i);
  else if (auto* d = std::get_if<double>(&value)) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(*d)) {
      out += "null";
      return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    // The shortest form of 5.0 is "5", which would read back as an integer; it is written "5.0". A
    // form with an exponent is left as it is.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  } else {
    append_json_string(out, std::get<std::string>(value));
  }
}

}  // namespace

char detect_delimiter(std::string_view text) {
  // The first row ends at the first line feed outside quotes. A quote opens a quoted part where a
  // field may start (the row's start, or after any of the three), as the parser reads it; what is
  // quoted is a field's text, so a comma in a quoted header names no delimiter.
  std::size_t commas = 0, tabs = 0, semicolons = 0;
  bool quoted = false, field_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') continue;
      // A doubled quote stands for one quote inside the text, so the quoted part goes on.
      if (i + 1 < text.size() && text[i + 1] == '"') ++i;
      else quoted = false;
      continue;
    }
    if (c == '\n') break;
    if (c == '"' && field_start) {
      quoted = true;
      continue;
    }
    commas += c == ',';
    tabs += c == '\t';
    semicolons += c == ';';
    field_start = c == ',' || c == '\t' || c == ';';
  }
  char best = ',';
  std::size_t most = commas;
  // The comparisons use >= so that a tie goes to the later candidate: "a,b;c" has one comma and
  // one semicolon and gives ';'. A first row with none of the three ties at zero and gives ';'
  // too.
  if (tabs >= most) best = '\t', most = tabs;
  if (semicolons >= most) best = ';';
  return best;
}

void each_delimited_row(std::string_view text, char delimiter,
                        const std::function<void(std::vector<std::string>&)>& take, std::size_t max_fields) {
  std::vector<std::string> row;
  std::string field;
  bool blank_row = true;
  auto end_field = [&] {
    // Judged before the width cut, so text in a field past max_fields still keeps its row from
    // being dropped.
    if (blank_row && !blank(field)) blank_row = false;
    if (row.size() < max_fields) row.push_back(std::move(field));
    field.clear();
  };
  auto end_row = [&] {
    end_field();
    // The callback gets the row by reference and may move it away, as parse_delimited does; the
    // clear that follows makes it usable again either way.
    if (!blank_row) take(row);
    row.clear();
    blank_row = true;
  };
  bool quoted = false, open = false;  // open: the row has a field already
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;  // the next character is read outside quotes
        }
      } else {
        field += c;
      }
      continue;
    }
    // A quote opens a quoted part only while the field is empty; in 5" it is an ordinary
    // character.
    if (c == '"' && field.empty()) quoted = true;
    else if (c == delimiter) {
      end_field();
      open = true;
    } else if (c == '\n') {
      end_row();
      open = false;
    } else if (c == '\r') {
      end_row();
      open = false;
      // "\r\n" is one line end; without the skip the "\n" would end a second, blank row.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else field += c;
  }
  // The last row may lack a line end. `open` keeps the empty last field of "a,", and a quote never
  // closed leaves its text here as the final field.
  if (!field.empty() || open) end_row();
}

std::vector<std::vector<std::string>> parse_delimited(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> rows;
  each_delimited_row(text, delimiter, [&](std::vector<std::string>& row) { rows.push_back(std::move(row)); });
  return rows;
}

std::optional<RowValue> plain_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string_view rest = t.starts_with('-') ? t.substr(1) : t;
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
  // A leading zero marks a code rather than a quantity: "007" and "-07" stay text, while "0" and
  // "0.5" pass.
  if (rest.size() >= 2 && rest[0] == '0' && rest[1] != '.') return std::nullopt;
  std::int64_t integer = 0;
  auto [iend, iec] = std::from_chars(t.data(), t.data() + t.size(), integer);
  // Both parses must use up the whole text. "2." stops the integer parse at the dot and becomes a
  // double, as does a whole number too large for 64 bits; "1.2.3" fails both.
  if (iec == std::errc() && iend == t.data() + t.size()) return RowValue(integer);
  double real = 0;
  auto [dend, dec] = std::from_chars(t.data(), t.data() + t.size(), real);
  if (dec == std::errc() && dend == t.data() + t.size() && std::isfinite(real)) return RowValue(real);
  return std::nullopt;
}

// A column starts as numeric and loses that for good at its first non-blank value that is no
// number. Blanks decide nothing, so a column of blanks only has any_ unset and stays text.
void TextColumnTypes::see(const std::vector<std::string>& row) {
  if (row.size() > any_.size()) {
    any_.resize(row.size(), false);
    all_.resize(row.size(), true);
  }
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (!all_[c] || blank(row[c])) continue;
    any_[c] = true;
    if (!plain_number(utf8::trim(row[c]))) all_[c] = false;
  }
}

ValueRow TextColumnTypes::values(const std::vector<std::string>& row) const {
  ValueRow values;
  values.reserve(row.size());
  for (std::size_t c = 0; c < row.size(); ++c) {
    const bool numeric = c < any_.size() && any_[c] && all_[c];
    // Text keeps its surrounding spaces; only numbers are read trimmed. The dereference below
    // relies on this row having been passed to see() before: an unseen row could hold text in a
    // column judged numeric.
    if (!numeric) values.emplace_back(row[c]);
    else if (blank(row[c])) values.emplace_back(std::monostate{});
    else values.push_back(*plain_number(utf8::trim(row[c])));
  }
  return values;
}

std::vector<ValueRow> type_text_columns(const std::vector<std::vector<std::string>>& rows) {
  TextColumnTypes types;
  for (const auto& r : rows) types.see(r);
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(types.values(r));
  return out;
}

std::vector<std::string> header_texts(const SheetRow& row) {
  std::vector<std::string> out;
  for (const SheetCell& cell : row) out.push_back(cell_text(cell));
  return out;
}

void each_sheet_row_values(const SheetGrid& rows, std::size_t first_row,
                           const std::function<bool(const ValueRow&)>& take) {
  const auto& cells = rows.cells();
  // Only rows that hold a cell: the others are empty.
  for (auto it = cells.begin(); it != cells.end();) {
    // Relies on the cells lying in row order, so that those of one row are neighbours and the
    // inner loop collects them all.
    const std::uint32_t row = it->row;
    if (row < first_row) {
      ++it;
      continue;
    }
    // Every column starts as null, which is what gaps and error cells remain.
    ValueRow values(rows.width());
    for (; it != cells.end() && it->row == row; ++it) {
      const SheetCell& cell = it->value;
      RowValue& value = values[it->col];
      if (auto* i = std::get_if<std::int64_t>(&cell)) value = *i;
      else if (auto* d = std::get_if<double>(&cell)) value = std::isfinite(*d) ? RowValue(*d) : RowValue();
      else if (auto* b = std::get_if<bool>(&cell)) value = *b;
      else if (!std::holds_alternative<ErrorCell>(cell)) value = cell_text(cell);
    }
    if (!take(values)) return;
  }
}

std::vector<ValueRow> sheet_rows_to_values(const SheetGrid& rows, std::size_t first_row) {
  std::vector<ValueRow> out;
  each_sheet_row_values(rows, first_row, [&](const ValueRow& row) {
    out.push_back(row);
    return true;
  });
  return out;
}

// Keys are unique within the result, even against headers that already look suffixed: "a", "a",
// "a_2", "a" become "a", "a_2", "a_2_2", "a_3".
std::vector<std::string> json_keys(const std::vector<std::string>& header) {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> taken;
  // Per repeated name, the suffix its next repeat starts looking from: every smaller one is taken
  // and stays taken, so a header of one name repeated is not searched from 2 each time.
  std::map<std::string, std::size_t, std::less<>> next_suffix;
  for (std::size_t n = 1; n <= header.size(); ++n) {
    std::string key(utf8::trim(header[n - 1]));
    if (key.empty()) key = "column_" + std::to_string(n);
    if (taken.contains(key)) {
      std::size_t& k = next_suffix.try_emplace(key, 2).first->second;
      for (;; ++k) {
        std::string candidate = key + "_" + std::to_string(k);
        if (!taken.contains(candidate)) {
          key = std::move(candidate);
          ++k;
          break;
        }
      }
    }
    taken.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string rows_to_json(const std::vector<ValueRow>& rows, const std::vector<std::string>& header) {
  // With SIZE_MAX as the limit the text is not refused, so the result is dereferenced unchecked.
  return *rows_to_json(rows, header, SIZE_MAX);
}

std::optional<std::string> rows_to_json(const std::vector<ValueRow>& rows, const std::vector<std::string>& header,
                                        std::size_t limit) {
  RowsJsonWriter json(header, limit);
  if (!json.keys_fit(rows.size())) return std::nullopt;
  for (const ValueRow& row : rows)
    if (!json.add(row)) return std::nullopt;
  return json.finish();
}

RowsJsonWriter::RowsJsonWriter(const std::vector<std::string>& header, std::size_t limit)
    : keys_(json_keys(header)), limit_(limit) {}

bool RowsJsonWriter::keys_fit(std::size_t rows) const {
  std::size_t key_bytes = 0;
  for (const std::string& key : keys_) key_bytes += key.size();
  // Divides instead of multiplying so that nothing overflows. With 10 key bytes and a limit of
  // 100, 11 rows are refused, as 100 / 11 is 9. Ten rows pass here although punctuation will take
  // them over; add() catches that.
  return rows == 0 || key_bytes <= limit_ / rows;
}

bool RowsJsonWriter::add(const ValueRow& row) {
  if (over_) return false;
  // Each row ends the one before it: the last one has no comma.
  out_ += rows_++ ? ",\n  { " : "  { ";
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    const RowValue& value = k < row.size() ? row[k] : RowValue();
    // The least the field takes: a field that cannot fit is not written at all.
    const auto* text = std::get_if<std::string>(&value);
    // Two bytes for the separator or closing brace, four for the key's quotes, colon and space,
    // then the value: a string with its quotes, or at least one character. For key "id" and value
    // 7 that is 2 + 2 + 4 + 1 = 9. Escapes can only lengthen it, hence the second check after the
    // row.
    const std::size_t least = 2 + keys_[k].size() + 4 + (text ? text->size() + 2 : 1);
    // The size is compared first because the subtraction would wrap around once the text is past
    // the limit.
    if (out_.size() > limit_ || least > limit_ - out_.size()) {
      over_ = true;
      break;
    }
    if (k) out_ += ", ";
    append_json_string(out_, keys_[k]);
    out_ += ": ";
    append_value(out_, value);
  }
  out_ += " }";
  if (over_ || out_.size() > limit_) {
    over_ = true;
    // The partial text is dropped; from here on add() refuses at once and finish() gives none.
    out_ = std::string();
  }
  return !over_;
}

std::optional<std::string> RowsJsonWriter::finish() {
  if (over_) return std::nullopt;
  // The opening "[\n" already ends its line, so without rows the text is "[\n]\n". The ending
  // counts towards the limit too, hence one more check.
  out_ += rows_ ? "\n]\n" : "]\n";
  if (out_.size() > limit_) return std::nullopt;
  // Moves the text out, so the writer is spent after this call.
  return std::move(out_);
}

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // "a\nb" has one line feed but two lines; "a\n" has one of each.
  if (!text.empty() && !text.ends_with('\n')) ++lines;
  return lines;
}

}  // namespace vornix::links

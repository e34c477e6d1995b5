#include "links/rows_json.hpp"

#include <charconv>
#include <cmath>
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
    if (!std::isfinite(*d)) {
      out += "null";
      return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  } else {
    append_json_string(out, std::get<std::string>(value));
  }
}

}  // namespace

char detect_delimiter(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r') && line.size() < text.size()) line.remove_suffix(1);
  std::size_t commas = 0, tabs = 0, semicolons = 0;
  for (char c : line) {
    commas += c == ',';
    tabs += c == '\t';
    semicolons += c == ';';
  }
  char best = ',';
  std::size_t most = commas;
  if (tabs >= most) best = '\t', most = tabs;
  if (semicolons >= most) best = ';';
  return best;
}

std::vector<std::vector<std::string>> parse_delimited(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  auto end_row = [&] {
    end_field();
    rows.push_back(std::move(row));
    row.clear();
  };
  bool quoted = false;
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
    if (c == '"' && field.empty()) quoted = true;
    else if (c == delimiter) end_field();
    else if (c == '\n') end_row();
    else if (c == '\r') {
      end_row();
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else field += c;
  }
  if (!field.empty() || !row.empty()) end_row();
  std::erase_if(rows, [](const std::vector<std::string>& r) {
    for (const auto& f : r)
      if (!blank(f)) return false;
    return true;
  });
  return rows;
}

std::optional<RowValue> plain_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string_view rest = t.starts_with('-') ? t.substr(1) : t;
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
  if (rest.size() >= 2 && rest[0] == '0' && rest[1] != '.') return std::nullopt;
  std::int64_t integer = 0;
  auto [iend, iec] = std::from_chars(t.data(), t.data() + t.size(), integer);
  if (iec == std::errc() && iend == t.data() + t.size()) return RowValue(integer);
  double real = 0;
  auto [dend, dec] = std::from_chars(t.data(), t.data() + t.size(), real);
  if (dec == std::errc() && dend == t.data() + t.size() && std::isfinite(real)) return RowValue(real);
  return std::nullopt;
}

std::vector<ValueRow> type_text_columns(const std::vector<std::vector<std::string>>& rows) {
  std::size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  std::vector<bool> numeric(columns, false);
  for (std::size_t c = 0; c < columns; ++c) {
    bool any = false, all = true;
    for (const auto& r : rows) {
      if (c >= r.size() || blank(r[c])) continue;
      any = true;
      if (!plain_number(utf8::trim(r[c]))) {
        all = false;
        break;
      }
    }
    numeric[c] = any && all;
  }
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ValueRow values;
    for (std::size_t c = 0; c < r.size(); ++c) {
      if (!numeric[c]) values.emplace_back(r[c]);
      else if (blank(r[c])) values.emplace_back(std::monostate{});
      else values.push_back(*plain_number(utf8::trim(r[c])));
    }
    out.push_back(std::move(values));
  }
  return out;
}

std::vector<std::string> header_texts(const SheetRow& row) {
  std::vector<std::string> out;
  for (const SheetCell& cell : row) out.push_back(cell_text(cell));
  return out;
}

std::vector<ValueRow> sheet_rows_to_values(const SheetGrid& rows, std::size_t first_row) {
  std::vector<ValueRow> out;
  const auto& cells = rows.cells();
  // Only rows that hold a cell: the others are empty.
  for (auto it = cells.begin(); it != cells.end();) {
    const std::uint32_t row = it->row;
    if (row < first_row) {
      ++it;
      continue;
    }
    ValueRow values(rows.width());
    for (; it != cells.end() && it->row == row; ++it) {
      const SheetCell& cell = it->value;
      RowValue& value = values[it->col];
      if (auto* i = std::get_if<std::int64_t>(&cell)) value = *i;
      else if (auto* d = std::get_if<double>(&cell)) value = std::isfinite(*d) ? RowValue(*d) : RowValue();
      else if (auto* b = std::get_if<bool>(&cell)) value = *b;
      else if (!std::holds_alternative<ErrorCell>(cell)) value = cell_text(cell);
    }
    out.push_back(std::move(values));
  }
  return out;
}

std::vector<std::string> json_keys(const std::vector<std::string>& header) {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> taken;
  for (std::size_t n = 1; n <= header.size(); ++n) {
    std::string key(utf8::trim(header[n - 1]));
    if (key.empty()) key = "column_" + std::to_string(n);
    if (taken.contains(key)) {
      for (std::size_t k = 2;; ++k) {
        std::string candidate = key + "_" + std::to_string(k);
        if (!taken.contains(candidate)) {
          key = std::move(candidate);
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
  return *rows_to_json(rows, header, SIZE_MAX);
}

std::optional<std::string> rows_to_json(const std::vector<ValueRow>& rows, const std::vector<std::string>& header,
                                        std::size_t limit) {
  const std::vector<std::string> keys = json_keys(header);
  std::size_t key_bytes = 0;
  for (const std::string& key : keys) key_bytes += key.size();
  if (!rows.empty() && key_bytes > limit / rows.size()) return std::nullopt;
  std::string out = "[\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "  { ";
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (out.size() > limit) return std::nullopt;
      if (k) out += ", ";
      append_json_string(out, keys[k]);
      out += ": ";
      append_value(out, k < rows[r].size() ? rows[r][k] : RowValue());
    }
    out += r + 1 < rows.size() ? " },\n" : " }\n";
  }
  out += "]\n";
  if (out.size() > limit) return std::nullopt;
  return out;
}

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && !text.ends_with('\n')) ++lines;
  return lines;
}

}  // namespace vornix::links

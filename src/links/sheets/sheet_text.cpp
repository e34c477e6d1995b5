#include "links/sheets/sheet_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <system_error>

#include "links/doctext/read_stop.hpp"

namespace vornix::links {

namespace {

// The shortest text of a non-integer `v` that a decimal of at most 15 significant digits gives
// back, as to_chars finds it (the usual cell value: 1.25, 0.075). Such decimals are all different
// doubles, so the first number of fraction digits at which one of them gives `v` back has exactly
// one: the shortest text there is. That decimal lies within half a unit in the last place of `v`,
// so the rounded product is its digits. No places: more digits are needed.
struct ShortDecimal {
  std::int64_t digits = 0, unit = 1;  // |v| = digits / unit
  int places = 0;                     // unit = 10^places
};
ShortDecimal short_decimal(double v) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr double kMax = 1e15;  // at most 15 digits below it
  const double a = std::fabs(v);
  if (!(a >= 1e-15 && a < kMax)) return {};
  for (int k = 1; k <= 15; ++k) {
    const double m = std::nearbyint(a * kPow10[k]);
    if (m >= kMax) return {};
    if (m / kPow10[k] == a) return {static_cast<std::int64_t>(m), static_cast<std::int64_t>(kPow10[k]), k};
  }
  return {};
}

bool append_short_decimal(std::string& out, double v) {
  const ShortDecimal d = short_decimal(v);
  if (d.places == 0) return false;
  char buf[48];
  char* p = buf;
  if (v < 0) *p++ = '-';
  p = std::to_chars(p, buf + sizeof buf, d.digits / d.unit).ptr;
  *p++ = '.';
  char* const frac = p;
  p += d.places;
  for (std::int64_t f = d.digits % d.unit; p > frac; f /= 10) *--p = static_cast<char>('0' + f % 10);
  out.append(buf, frac + d.places);
  return true;
}

// Every integer below 2^53 is a double of its own, so its shortest text is all its digits.
bool is_exact_integer(double v) {
  return v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v));
}

void append_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else if (is_exact_integer(v)) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    out.append(buf, r.ptr);
  } else if (!append_short_decimal(out, v)) {
    // Shortest round trip in fixed notation: at most 309 integer digits plus the fraction.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec == std::errc()) out.append(buf, r.ptr);
  }
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
struct Ymd {
  std::int64_t y;
  unsigned m, d;
};
Ymd civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

constexpr std::int64_t kDays1899_12_30 = -25569;  // days from 1970-01-01
constexpr std::int64_t kDays1904_01_01 = -24107;

std::string duration_text(double v) {
  std::int64_t s = 0;
  const double secs = std::round(v * 86400.0);  // half away from zero
  if (std::isnan(secs)) {
    s = 0;
  } else if (secs >= 9223372036854775808.0) {
    s = std::numeric_limits<std::int64_t>::max();
  } else if (secs < -9223372036854775808.0) {
    s = std::numeric_limits<std::int64_t>::min();
  } else {
    s = static_cast<std::int64_t>(secs);
  }
  const std::int64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                static_cast<long long>(sec));
  return buf;
}

char* put_2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// The time of day of a serial as whole seconds, rounded to the millisecond first (up to 86,400).
std::uint64_t seconds_of_day(double v) {
  const double f = (v - std::trunc(v)) * 86400.0;
  std::uint64_t t = f < 0 ? 0 : static_cast<std::uint64_t>(std::trunc(f));
  const double ms = f < 0 ? 0 : std::round((f - std::trunc(f)) * 1000.0);
  if (ms == 1000.0) ++t;
  return t;
}

// Serials below this are days of years 1900 to 9999 in both date systems: four digits each.
constexpr double kFourDigitYears = 2'900'000;

// Formatted into a small buffer and appended once: a sheet of dates makes this the CSV's inner loop.
void append_date_time(std::string& out, const DateTimeCell& c) {
  // A negative serial is neither a date nor a time: written as the number, as General shows it.
  if (c.serial < 0) {
    append_float(out, c.serial);
    return;
  }
  if (c.duration) {
    out += duration_text(c.serial);
    return;
  }
  const double v = c.serial;
  if (!std::isfinite(v)) {
    append_float(out, v);
    return;
  }
  const std::uint64_t t = seconds_of_day(v);
  const auto hh = static_cast<unsigned>(t / 3600), mi = static_cast<unsigned>((t % 3600) / 60),
             ss = static_cast<unsigned>(t % 60);
  char buf[64];
  char* p = buf;
  const auto put_time = [&] {
    p = put_2(p, hh);
    *p++ = ':';
    p = put_2(p, mi);
    *p++ = ':';
    p = put_2(p, ss);
  };
  if (v < 1) {
    put_time();
    out.append(buf, p);
    return;
  }
  // Serial numbers far beyond any calendar still give a date, not undefined behaviour.
  const double fl = std::floor(v);
  const std::int64_t n = fl > 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(fl);
  Ymd date{};
  if (c.date1904) {
    date = civil_from_days(kDays1904_01_01 + n);
  } else if (n < 60) {
    date = civil_from_days(kDays1899_12_30 + 1 + n);  // 1 is 1900-01-01
  } else if (n == 60) {
    date = {1900, 2, 29};  // the day that never was, counted by the 1900 date system
  } else {
    date = civil_from_days(kDays1899_12_30 + n);
  }
  char year[24];
  const auto r = std::to_chars(year, year + sizeof year, date.y);
  for (std::ptrdiff_t pad = 4 - (r.ptr - year); pad > 0; --pad) *p++ = '0';
  p = std::copy(year, r.ptr, p);
  *p++ = '-';
  p = put_2(p, date.m);
  *p++ = '-';
  p = put_2(p, date.d);
  if (hh != 0 || mi != 0 || ss != 0) {
    *p++ = ' ';
    put_time();
  }
  out.append(buf, p);
}

// Appends a cell's text without building it apart first (the CSV of a big sheet is written
// cell by cell).
struct AppendText {
  std::string& out;
  void operator()(const EmptyCell&) const {}
  void operator()(const ErrorCell&) const {}
  void operator()(std::int64_t v) const {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  void operator()(double v) const { append_float(out, v); }
  void operator()(const SheetText& v) const { out += v.str(); }
  void operator()(bool v) const { out += v ? "true" : "false"; }
  void operator()(const DateTimeCell& v) const { append_date_time(out, v); }
  void operator()(const IsoDateTimeCell& v) const { out += v.text.str(); }
  void operator()(const IsoDurationCell& v) const { out += v.text.str(); }
};

// The text a cell holds as such; none for numbers, dates and booleans, which are never quoted.
const SheetText* held_text(const SheetCell& cell) {
  if (const auto* text = std::get_if<SheetText>(&cell)) return text;
  if (const auto* date = std::get_if<IsoDateTimeCell>(&cell)) return &date->text;
  if (const auto* duration = std::get_if<IsoDurationCell>(&cell)) return &duration->text;
  return nullptr;
}

// A field, quoted where needed (the text knows whether it is).
void append_field(std::string& out, const SheetCell& cell) {
  const SheetText* text = held_text(cell);
  if (!text) {
    std::visit(AppendText{out}, cell);
    return;
  }
  if (text->csv_size() == text->size()) {
    out += text->str();
    return;
  }
  // Quoted, with the quotation marks inside doubled.
  out += '"';
  for (char c : text->str()) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Row `row` of the grid from its held cells at `it` on, the empty ones written as the commas
// between them; gives the first cell of a later row.
SheetGrid::Cells::const_iterator append_csv_row(std::string& out, const SheetGrid& grid, std::uint32_t row,
                                                SheetGrid::Cells::const_iterator it) {
  std::uint32_t commas = 0;  // one before every field but the first
  for (; it != grid.cells().end() && it->row == row; ++it) {
    out.append(it->col - commas, ',');
    commas = it->col;
    append_field(out, it->value);
  }
  if (grid.width() > commas + 1) out.append(grid.width() - 1 - commas, ',');
  out += '\n';
  return it;
}

// Asks whether the read is stopped every 4,096 rows or 1 MiB of text, whichever comes first: a row
// can be one cell or a long text.
class CsvStopCheck {
 public:
  bool operator()(std::size_t bytes) {
    if (stopped_) return true;
    if (++rows_ < 4096 && bytes < next_bytes_) return false;
    rows_ = 0;
    next_bytes_ = bytes + (std::size_t{1} << 20);
    return stopped_ = read_stopped();
  }

 private:
  std::size_t rows_ = 0, next_bytes_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::string cell_text(const SheetCell& cell) {
  std::string out;
  std::visit(AppendText{out}, cell);
  return out;
}

std::size_t csv_field_size(const SheetCell& cell) {
  if (const SheetText* text = held_text(cell)) return text->csv_size();
  // Every cell is measured as it is read, before the CSV is written: the usual numbers and dates
  // by their digits, without writing them twice.
  const auto integer_size = [](std::int64_t n) {
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::size_t size = n < 0 ? 2 : 1;
    while (magnitude >= 10) magnitude /= 10, ++size;
    return size;
  };
  if (const auto* n = std::get_if<std::int64_t>(&cell)) return integer_size(*n);
  if (const auto* v = std::get_if<double>(&cell)) {
    if (is_exact_integer(*v)) return integer_size(static_cast<std::int64_t>(*v));
    if (const ShortDecimal d = short_decimal(*v); d.places > 0)
      return (*v < 0) + integer_size(d.digits / d.unit) + 1 + static_cast<std::size_t>(d.places);
  }
  if (const auto* d = std::get_if<DateTimeCell>(&cell); d && !d->duration && d->serial >= 1 && d->serial < kFourDigitYears)
    return seconds_of_day(d->serial) == 0 ? 10 : 19;  // 2024-01-01, 2024-01-01 12:00:00
  thread_local std::string scratch;
  scratch.clear();
  std::visit(AppendText{scratch}, cell);
  return scratch.size();
}

std::string sheet_to_csv(const SheetGrid& rows) {
  std::string out;
  // Reserved generously: pages that are never written cost nothing, while growing by copying
  // touches every page again. An empty cell is at most its comma.
  const std::size_t range = rows.size() * rows.width();
  out.reserve(std::min<std::size_t>(rows.cells().size() * 32 + range, std::size_t{64} << 20));
  CsvStopCheck stop;
  auto it = rows.cells().begin();
  for (std::uint32_t r = 0; r < rows.size() && !stop(out.size()); ++r) it = append_csv_row(out, rows, r, it);
  return out;
}

void sheet_to_csv(const SheetGrid& rows, const std::function<void(std::string_view)>& write) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out;
  out.reserve(2 * kPiece);  // one buffer, its pages reused for every piece
  CsvStopCheck stop;
  std::size_t written = 0;
  auto it = rows.cells().begin();
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    it = append_csv_row(out, rows, r, it);
    if (out.size() >= kPiece) {
      if (stop(written += out.size())) return;
      write(out);
      out.clear();
    }
  }
  if (!out.empty() && !stop(written + out.size())) write(out);
}

std::string sheet_list_text(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "「" + names[i] + "」";
  }
  return out;
}

}  // namespace vornix::links

// Office Open XML workbooks (xlsx, xlsm, xlam): workbook.xml, its relationships, shared strings,
// styles and the chosen worksheet's XML.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "links/doctext/xml_namespaces.hpp"
#include "links/sheets/office_workbook.hpp"

namespace vornix::links {

namespace {

// A missing attribute counts as false, and so does any other spelling, such as "TRUE" or "on".
bool truthy(std::optional<std::string_view> v) { return v && (*v == "1" || *v == "true"); }

// The whole text must be digits: a sign, a space or an empty text gives none, not zero. Callers
// rely on that to tell a missing or bad number from a real 0.
std::optional<std::uint64_t> parse_uint(std::string_view s) {
  // Up to 19 digits cannot overflow; longer texts go the general way.
  if (!s.empty() && s.size() <= 19) {
    std::uint64_t v = 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }
  // Texts of 20 digits or more may still fit, as 18446744073709551615 does; one more than that is
  // out of range and gives none. An empty text also lands here and is refused.
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// "-123.25" with at most 15 digits in all: the digits as an integer and the powers of ten are both
// exact doubles, so one correctly rounded division gives the same value as from_chars.
std::optional<double> parse_short_decimal(std::string_view s) {
  // The index stays in range: each digit after the point is also counted among the 15, and a point
  // needs a digit before it, so at most 14 can follow.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  int count = 0, fraction = -1;  // fraction: digits after the point, -1 before it
  const std::size_t first = i;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // Leading zeros count too, so "0.123456789012345" has 16 digits and is left to from_chars.
      if (++count > 15) return std::nullopt;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0 && i > first) {
      fraction = 0;
    } else {
      return std::nullopt;
    }
  }
  // No digits at all ("", "-") or a point with nothing after it ("5.") is not judged here: none
  // means "use the general way", not "not a number".
  if (count == 0 || fraction == 0) return std::nullopt;
  // For "-123.25" digits is 12325 and fraction is 2, so 12325 / 100 gives 123.25, then the sign is
  // put back.
  double v = static_cast<double>(digits);
  if (fraction > 0) v /= kPow10[fraction];
  return negative ? -v : v;
}

// Leading spaces and plus signs are dropped first because from_chars takes neither. An exponent,
// as in "1.5E-3", stops the short way at the "E" and is read by from_chars, which must use up the
// whole text.
std::optional<double> parse_cell_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (const auto v = parse_short_decimal(s)) return v;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// "B3" → row 2, column 1 (zero-based); "$" signs allowed.
bool parse_ref(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  // Both outputs are written only on success, so a caller's values stand when the text is refused.
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  std::uint64_t c = 0;
  const std::size_t letters_start = i;
  // Letters are base-26 digits running from 1 to 26: "AB" is 1 * 26 + 2 = 28, so column 27 counted
  // from zero. The limit of seven letters keeps the sum far from overflow; an eighth is left for
  // parse_uint, which refuses it.
  while (i < ref.size() && i - letters_start < 7) {
    const char ch = ascii_upper(ref[i]);
    if (ch < 'A' || ch > 'Z') break;
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    ++i;
  }
  if (i == letters_start) return false;
  if (i < ref.size() && ref[i] == '$') ++i;
  // Everything after the letters must be the row number, so a range such as "B3:C4" is refused.
  // Row 0 is refused as well, or the subtraction below would wrap around.
  const auto r = parse_uint(ref.substr(i));
  if (!r || *r == 0 || *r > 100'000'000) return false;
  row = *r - 1;
  col = c - 1;
  return true;
}

std::string fault_text(std::string_view part, const XmlFault& f) { return std::string(part) + ": " + f.text; }

// Each walk here pulls events one at a time and keeps flags for where it stands, since an event
// tells its own element but not the ones around it. A cell's value depends on strings_, styles_
// and date1904_: load sets the last, load_strings and load_styles fill the others, and visit_cells
// calls prepare_sheet before it reads any cell.
class XlsxWorkbook final : public OfficeWorkbook {
 public:
  // load_strings stores the shared texts as written and make_cell does not unescape them, unlike
  // inline and formula texts, so the base is given the unescaping to use.
  explicit XlsxWorkbook(ZipParts zip) : OfficeWorkbook(std::move(zip), ooxml_unescape) {}

  Result<void> load() {
    auto package = open_workbook("xl/workbook.xml", "Office Open XML workbook");
    if (!package) return fail(package.error());
    const std::string& workbook_part = package->part;
    const auto* rels = &package->rels;
    XmlPull xml(package->bytes);
    for (;;) {
      auto ev = xml.next();
      if (!ev) return fail(fault_text(workbook_part, ev.error()));
      if (*ev == XmlEvent::eof) break;
      // An element written as <sheet/> comes as one empty event without an end, so both forms are
      // taken.
      if (*ev != XmlEvent::start && *ev != XmlEvent::empty) continue;
      // Extensions (x14:workbookPr, …) share local names with the main elements.
      if (!xml.in(ns::kSpreadsheet)) continue;
      const auto name = xml.local_name();
      if (name == "workbookPr") {
        date1904_ = truthy(xml.attribute("date1904"));
      } else if (name == "sheet") {
        const auto sheet_name = xml.attribute("name");
        // Looked up by namespace, as the prefix bound to the relationships namespace is the file's
        // own choice.
        const auto rid = xml.attribute(ns::kRelationships, "id");
        // A sheet without a name or a relationship id is passed over, and the rest of the workbook
        // still opens.
        if (!sheet_name || !rid) continue;
        const auto rel = rels->find(xml_unescape(*rid));
        // Chart, dialog and macro sheets have relationship types of their own.
        if (rel == rels->end() || rel->second.type != "worksheet") continue;
        if (!add_sheet(xml_unescape(*sheet_name), rel->second.target)) return fail(over_budget_text());
      }
    }
    return {};
  }

  Result<void> visit_cells(std::size_t index, const CellSink& sink) override {
    if (auto r = prepare_sheet(index); !r) return fail(r.error());
    // Walked as it is inflated: the sheet's XML is never held whole.
    auto stream = zip_.stream(parts_[index]);
    if (!stream) return fail(stream.error());
    // A sheet that the workbook lists but the package lacks is a failure; otherwise it would pass
    // for a sheet with no cells.
    if (!*stream) return fail("its part " + parts_[index] + " is missing");
    return read_sheet_xml(parts_[index], **stream, sink);
  }

 private:
  // Cells name a string by its position, so each <si> must end exactly one entry. Its text may
  // come in pieces, from several formatted runs or split by references:
  // <r><t>ab</t></r><r><t>cd</t></r> makes the one entry "abcd".
  Result<void> load_strings() override {
    // Walked as it is inflated, as a sheet is: what the table holds is charged as it grows.
    auto stream = strings_stream();
    if (!stream) return fail(stream.error());
    // A workbook may have no strings part at all; a shared cell whose index is past the table then
    // gets an empty text.
    if (!*stream) return {};
    PartStream& in = **stream;
    XmlPull xml([&in](char* p, std::size_t n) { return in.read(p, n); });
    std::string reference;
    bool in_si = false, in_t = false;
    // Open <rPh> elements. They hold a reading aid for the text beside them, with <t> elements of
    // their own that must not be mixed into the string.
    int phonetic = 0;
    for (;;) {
      auto ev = xml.next();
      if (!ev) return part_fault(strings_part_, in, ev.error());
      bool kept = true;
      switch (*ev) {
        case XmlEvent::eof:
          // The stream returns 0 bytes both at its end and on damage, so a cut part can look
          // finished to the tokenizer. Only the stream's error tells the two apart.
          if (in.error()) return fail(*in.error());
          return {};
        case XmlEvent::start: {
          if (!xml.in(ns::kSpreadsheet)) break;
          const auto n = xml.local_name();
          if (n == "si") {
            in_si = true;
          } else if (n == "rPh") {
            ++phonetic;
          } else if (n == "t" && in_si) {
            in_t = true;
          }
          break;
        }
        case XmlEvent::empty:
          // An empty <si/> has no end event, yet it takes a position; skipping it would shift each
          // later string by one.
          if (xml.is(ns::kSpreadsheet, "si")) kept = strings_.end_entry();
          break;
        case XmlEvent::end: {
          if (!xml.in(ns::kSpreadsheet)) break;
          const auto n = xml.local_name();
          if (n == "si") {
            kept = strings_.end_entry();
            in_si = false;
          } else if (n == "rPh") {
            --phonetic;
          } else if (n == "t") {
            in_t = false;
          }
          break;
        }
        case XmlEvent::text:
        case XmlEvent::cdata:
          if (in_t && phonetic == 0) kept = strings_.append(xml.text());
          break;
        case XmlEvent::reference:
          if (in_t && phonetic == 0) {
            reference.clear();
            append_reference(reference, xml.text());
            kept = strings_.append(reference);
          }
          break;
      }
      // One check serves the whole switch: any step that the table refused has left kept false.
      if (!kept) return fail(over_budget_text());
    }
  }

  // A walk's fault: the part's damage wherever it lies, else the XML's fault (past a bound or
  // stopped, the rest is not read).
  static Result<void> part_fault(const std::string& part, PartStream& in, const XmlFault& fault) {
    // The stream notes damage only when a read reaches it, so the rest is read before the error is
    // asked for. Broken XML is then reported as a damaged part when that is what it comes from.
    if (!fault.bound) in.drain();
    if (in.error()) return fail(*in.error());
    return fail(fault_text(part, fault));
  }

  // Cells name a style by its position among the <xf> elements of <cellXfs>, so the order of the
  // add_style calls is what gives each style its number.
  Result<void> load_styles() override {
    auto bytes = read_part_once(zip_, styles_part_, styles_loaded_);
    if (!bytes) return fail(bytes.error());
    if (!*bytes) return {};
    XmlPull xml(**bytes);
    // Formats count only where the cells' styles take them from: a table style's differential
    // formats (<dxfs>) hold numFmt elements too, with ids that the cells' formats use.
    bool in_cell_xfs = false, in_num_fmts = false;
    for (;;) {
      auto ev = xml.next();
      if (!ev) return fail(fault_text(styles_part_, ev.error()));
      if (*ev == XmlEvent::eof) return {};
      if (*ev != XmlEvent::start && *ev != XmlEvent::empty && *ev != XmlEvent::end) continue;
      if (!xml.in(ns::kSpreadsheet)) continue;
      const auto n = xml.local_name();
      if (*ev == XmlEvent::end) {
        if (n == "cellXfs") in_cell_xfs = false;
        if (n == "numFmts") in_num_fmts = false;
        continue;
      }
      if (n == "cellXfs") {
        // Set only on a start: a self-closed <cellXfs/> has no end event to clear the flag, and
        // <xf> elements elsewhere would then be counted as cell styles.
        in_cell_xfs = *ev == XmlEvent::start;
      } else if (n == "numFmts") {
        in_num_fmts = *ev == XmlEvent::start;
      } else if (n == "numFmt" && in_num_fmts) {
        const auto id = xml.attribute("numFmtId");
        const auto code = xml.attribute("formatCode");
        const auto idv = id ? parse_uint(*id) : std::nullopt;
        // Checked before the cast, which would otherwise cut a larger id down to that of some
        // other format.
        if (idv && code && *idv <= UINT32_MAX)
          styles_.add_format(static_cast<std::uint32_t>(*idv), xml_unescape(*code));
      } else if (n == "xf" && in_cell_xfs) {
        const auto id = xml.attribute("numFmtId");
        const auto idv = id ? parse_uint(*id) : std::nullopt;
        // An <xf> with no usable format id is still added, with id 0, so that the styles after it
        // keep their positions.
        styles_.add_style(idv && *idv <= UINT32_MAX ? static_cast<std::uint32_t>(*idv) : 0);
      }
    }
  }

  // A cell's "t": kept by kind, as the tokenizer's texts last only to its next event.
  enum class CellType { number, shared, str, inline_str, boolean, error, date };
  static CellType cell_type(std::string_view t) {
    if (t == "s") return CellType::shared;
    if (t == "str") return CellType::str;
    if (t == "inlineStr") return CellType::inline_str;
    if (t == "b") return CellType::boolean;
    if (t == "e") return CellType::error;
    if (t == "d") return CellType::date;
    return CellType::number;  // "n", and any type not known
  }

  // Positions come from the "r" attributes where these can be read and are counted on where they
  // cannot. Values gather in value or inline_text while a cell is open, and become a SheetCell at
  // its end tag.
  Result<void> read_sheet_xml(const std::string& part, PartStream& in, const CellSink& sink) {
    XmlPull xml([&in](char* p, std::size_t n) { return in.read(p, n); });
    std::uint64_t row = 0, next_row = 0, next_col = 0;
    bool in_cell = false, in_v = false, in_is = false, in_t = false, has_v = false;
    int phonetic = 0;
    CellType type = CellType::number;
    std::string value, inline_text;
    std::uint64_t style = 0, cell_row = 0, cell_col = 0;
    for (;;) {
      auto ev = xml.next();
      if (!ev) return part_fault(part, in, ev.error());
      switch (*ev) {
        case XmlEvent::eof:
          if (in.error()) return fail(*in.error());
          return {};
        case XmlEvent::start:
        case XmlEvent::empty: {
          const auto n = xml.local_name();
          if (!xml.in(ns::kSpreadsheet)) break;
          if (n == "row") {
            const auto r = xml.attribute("r");
            const auto rv = r ? parse_uint(*r) : std::nullopt;
            // With r="5" the row is 4 from zero, and a following row without a number becomes 5.
            // An unreadable number or 0 falls back to the count.
            row = rv && *rv > 0 ? *rv - 1 : next_row;
            next_row = row + 1;
            next_col = 0;
          } else if (n == "c") {
            std::optional<std::string_view> r, t, s;
            xml.each_attribute([&](std::string_view key, std::string_view value) {
              if (key.size() != 1) return;
              if (key[0] == 'r') r = value;
              else if (key[0] == 't') t = value;
              else if (key[0] == 's') s = value;
            });
            cell_row = row;
            cell_col = next_col;
            if (r) {
              std::uint64_t rr = 0, cc = 0;
              // A readable reference decides both row and column, even against the enclosing
              // <row>; an unreadable one leaves the counted position.
              if (parse_ref(*r, rr, cc)) {
                cell_row = rr;
                cell_col = cc;
              }
            }
            // Moved on before the empty cell is left, so that <c/> still takes up its column:
            // after B3, a cell without a reference is C3.
            next_col = cell_col + 1;
            if (*ev == XmlEvent::empty) break;  // formatted but empty
            type = t ? cell_type(*t) : CellType::number;
            const auto sv = s ? parse_uint(*s) : std::nullopt;
            style = sv ? *sv : 0;
            value.clear();
            inline_text.clear();
            in_cell = true;
            has_v = false;
          } else if (in_cell && *ev == XmlEvent::start) {
            // Only a start opens <v>: an empty <v/> would leave in_v set, with no end event to
            // clear it. It also leaves has_v false, so such a cell counts as having no value.
            if (n == "v") in_v = has_v = true;
            else if (n == "is") in_is = true;
            else if (n == "rPh") ++phonetic;
            else if (n == "t" && in_is) in_t = true;
          }
          break;
        }
        case XmlEvent::end: {
          if (!xml.in(ns::kSpreadsheet)) break;
          const auto n = xml.local_name();
          if (n == "v") in_v = false;
          else if (n == "is") in_is = false;
          else if (n == "rPh") --phonetic;
          else if (n == "t") in_t = false;
          else if (n == "c" && in_cell) {
            in_cell = false;
            // A cell without a value (only a style, or a type) is empty, whatever its type.
            SheetCell cell =
                has_v || type == CellType::inline_str ? make_cell(type, value, inline_text, style) : SheetCell{};
            if (!is_empty(cell)) sink({cell_row, cell_col, 1, 1, std::move(cell)});
            // Looked at after each cell, so the walk ends at the first one that takes the read
            // past its budget.
            if (budget_.over()) return fail(over_budget_text());
          }
          break;
        }
        case XmlEvent::text:
        case XmlEvent::cdata:
        case XmlEvent::reference: {
          // Text outside these elements, such as a formula's in <f>, goes nowhere.
          std::string* into = in_v ? &value : (in_t && phonetic == 0) ? &inline_text : nullptr;
          if (!into) break;
          // One cell's text, however long the part: held within the read's budget.
          if (!budget_.fits_growing(into->size() + xml.text().size())) {
            // Charging what does not fit marks the budget itself as spent, so later checks of it
            // agree with this failure.
            budget_.charge(2 * (into->size() + xml.text().size()));
            return fail(over_budget_text());
          }
          if (*ev == XmlEvent::reference) append_reference(*into, xml.text());
          else *into += xml.text();
          break;
        }
      }
    }
  }

  SheetCell make_cell(CellType type, const std::string& value, const std::string& inline_text,
                      std::uint64_t style) {
    switch (type) {
      case CellType::inline_str: return ooxml_unescape(inline_text);
      // The value is a position from zero: "12" is the thirteenth string. A bad or too large index
      // gives an empty text rather than failing the sheet.
      case CellType::shared: {
        const auto i = parse_uint(value);
        SheetText text;
        if (i && *i < strings_.size()) strings_.at(static_cast<std::size_t>(*i), text);
        return text;
      }
      case CellType::str: return ooxml_unescape(value);
      case CellType::boolean: return value == "1" || value == "true";
      case CellType::error: return ErrorCell{};
      // The ISO text is handed on unparsed; such a cell has no serial number for the style or
      // date1904_ to act on.
      case CellType::date: return value.empty() ? SheetCell{} : SheetCell{IsoDateTimeCell{value}};
      case CellType::number: break;
    }
    // Text that is no number makes the cell empty. Otherwise the style's kind and the workbook's
    // date system go with the number, as a date is stored as a plain serial number.
    const auto v = parse_cell_number(value);
    if (!v) return EmptyCell{};
    return number_cell(*v, styles_.kind(style), date1904_);
  }
};

}  // namespace

// The workbook is handed out only once load has succeeded; on failure it is dropped together with
// the package it owns.
Result<std::unique_ptr<Workbook>> open_xlsx(ZipParts zip) {
  auto book = std::make_unique<XlsxWorkbook>(std::move(zip));
  if (auto r = book->load(); !r) return fail(r.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace vornix::links

// OpenDocument spreadsheets: the tables of content.xml. Repeated rows and cells are kept as
// repeat counts, never expanded here.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "links/doctext/odf_manifest.hpp"
#include "links/doctext/xml_namespaces.hpp"
#include "links/sheets/readers.hpp"

namespace vornix::links {

namespace {

constexpr const char* kContent = "content.xml";
// Longest run of spaces one <text:s> gives.
constexpr std::uint64_t kMaxSpaces = 10'000;

// Absent, non-numeric, zero or beyond 64 bits all count as one, so a bad count never drops a cell.
// Larger values are cut to 32 bits (5,000,000,000 becomes 4,294,967,295), which keeps the running
// 64-bit row and column sums far from wrapping.
std::uint64_t repeat_count(std::optional<std::string_view> v) {
  if (!v) return 1;
  std::uint64_t n = 0;
  const auto r = std::from_chars(v->data(), v->data() + v->size(), n);
  if (r.ec != std::errc() || n == 0) return 1;
  return std::min<std::uint64_t>(n, UINT32_MAX);
}

// from_chars takes no leading plus, so one is removed first. The number must fill the whole text:
// "+1.5" gives 1.5, while "1.5x", an empty text or a value out of double's range gives nothing.
std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The element's name as "office:…", "table:…" or "text:…" by its namespace, so the walk below
// compares one text; "" for elements of any other namespace (and for non-element events).
std::string_view qualified(const XmlPull& xml) {
  // The returned view points into this buffer, so it holds only until the next call on the same
  // thread.
  static thread_local std::string name;
  const std::string_view uri = xml.element_namespace();
  const char* prefix = ns::kOdfTable.matches(uri) ? "table:" : ns::kOdfText.matches(uri) ? "text:"
                       : ns::kOdfOffice.matches(uri) ? "office:" : nullptr;
  if (!prefix) return {};
  name.assign(prefix).append(xml.local_name());
  return name;
}

// Walks the same held text more than once: load goes through it to list the sheet names, then each
// visit_cells parses it from the start. Both count only outermost tables met after the spreadsheet
// element starts, and that shared rule makes an index into names_ find the right table.
class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(ZipParts zip, std::string content) : zip_(std::move(zip)), content_(std::move(content)) {}

  Result<void> load() {
    // Held whole while the workbook is open.
    if (!budget_.charge(content_.size())) return fail(over_budget_text());
    XmlPull xml(content_);
    int depth = 0;  // open tables
    bool spreadsheet = false;
    for (;;) {
      auto ev = xml.next();
      if (!ev) return fail(std::string(kContent) + ": " + ev.error().text);
      if (*ev == XmlEvent::eof) break;
      if (*ev == XmlEvent::end && xml.is(ns::kOdfTable, "table")) --depth;
      if (*ev != XmlEvent::start && *ev != XmlEvent::empty) continue;
      if (xml.is(ns::kOdfOffice, "spreadsheet")) spreadsheet = true;
      if (!xml.is(ns::kOdfTable, "table")) continue;
      // A table nested in another table's cell is not a sheet, so it gets no name and no index.
      if (depth == 0 && spreadsheet) {
        const auto name = xml.attribute(ns::kOdfTable, "name");
        // A table without a name still takes a place in the list, or the indexes after it would
        // shift.
        names_.push_back(name ? xml_unescape(*name) : std::string());
        if (!budget_.charge(names_.back().size() + 2 * sizeof(std::string))) return fail(over_budget_text());
      }
      // An empty-element table has no end event to take the depth down again.
      if (*ev == XmlEvent::start) ++depth;
    }
    if (!spreadsheet) return fail("not an OpenDocument spreadsheet");
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // Keeps the position of the current run in row and col, moving them by the repeat counts. Typed
  // values go to the sink at the cell's start tag, strings at its end tag once their paragraphs
  // are gathered.
  Result<void> visit_cells(std::size_t index, const CellSink& sink) override {
    XmlPull xml(content_);
    int depth = 0;
    std::size_t table = 0;
    bool target = false, spreadsheet = false;
    std::uint64_t row = 0, col = 0, rows_rep = 1, cols_rep = 1;
    bool in_row = false, in_string = false;
    // cell_depth is 0 outside a cell, 1 in the cell itself and one more for each open element
    // within. paragraph holds the cell_depth of the open paragraph, or 0 for none; paragraphs
    // counts those begun in this cell.
    int cell_depth = 0, annotation = 0, paragraph = 0, paragraphs = 0;
    std::string text;
    for (;;) {
      auto ev = xml.next();
      if (!ev) return fail(std::string(kContent) + ": " + ev.error().text);
      if (*ev == XmlEvent::eof) return {};
      // Names as "prefix:local" spelled with the prefixes bound here, whatever the file binds.
      const std::string_view n = qualified(xml);
      if (*ev == XmlEvent::start || *ev == XmlEvent::empty) {
        const bool empty = *ev == XmlEvent::empty;
        if (n == "office:spreadsheet") spreadsheet = true;
        if (n == "table:table") {
          if (depth == 0 && spreadsheet) {
            target = table == index;
            ++table;
          }
          if (!empty) ++depth;
          continue;
        }
        // Skips the content of tables nested in a cell. Their start and end tags are both passed
        // over, so cell_depth stays balanced.
        if (!target || depth != 1) continue;
        if (cell_depth > 0) {
          // Inside a string cell: its paragraphs, not its comments.
          if (!empty) ++cell_depth;
          // Comes after the depth count, because end tags lower cell_depth whether or not the text
          // still grows.
          if (!budget_.fits_growing(text.size())) continue;  // a cell too large to hold already
          if (n == "office:annotation") {
            if (!empty) ++annotation;
          } else if (annotation == 0 && n == "text:p" && paragraph == 0) {
            // The break goes before every paragraph but the first: "a", an empty paragraph and "b"
            // give "a", a blank line, "b".
            if (paragraphs++ > 0) text += '\n';
            // A paragraph directly in the cell is at depth 2; a span inside it opens and closes at
            // 3, so only the paragraph's own end tag matches.
            if (!empty) paragraph = cell_depth;
          } else if (annotation == 0 && paragraph > 0) {
            if (n == "text:s") text.append(std::min(repeat_count(xml.attribute(ns::kOdfText, "c")), kMaxSpaces), ' ');
            else if (n == "text:tab") text += '\t';
            else if (n == "text:line-break") text += '\n';
          }
          continue;
        }
        if (n == "table:table-row") {
          rows_rep = repeat_count(xml.attribute(ns::kOdfTable, "number-rows-repeated"));
          col = 0;
          // A blank run of a million rows costs one addition.
          if (empty) row += rows_rep;
          else in_row = true;
        } else if (in_row && (n == "table:table-cell" || n == "table:covered-table-cell")) {
          cols_rep = repeat_count(xml.attribute(ns::kOdfTable, "number-columns-repeated"));
          SheetCell value;
          in_string = false;
          if (n == "table:table-cell") {
            const auto type = xml.attribute(ns::kOdfOffice, "value-type");
            if (type == "float" || type == "percentage" || type == "currency") {
              // Numbers come from the attribute, not the displayed paragraph; one that does not
              // parse leaves the cell empty, and it is not reported.
              const auto v = xml.attribute(ns::kOdfOffice, "value");
              if (const auto d = v ? parse_double(*v) : std::nullopt) value = *d;
            } else if (type == "boolean") {
              const auto v = xml.attribute(ns::kOdfOffice, "boolean-value");
              value = v && (*v == "true" || *v == "1");
            } else if (type == "date") {
              if (const auto v = xml.attribute(ns::kOdfOffice, "date-value")) value = IsoDateTimeCell{xml_unescape(*v)};
            } else if (type == "time") {
              if (const auto v = xml.attribute(ns::kOdfOffice, "time-value")) value = IsoDurationCell{xml_unescape(*v)};
            } else if (type == "string") {
              in_string = true;
              value = SheetText();
            }
          }
          if (empty) {
            if (!in_string && !is_empty(value)) sink({row, col, rows_rep, cols_rep, std::move(value)});
            if (in_string) sink({row, col, rows_rep, cols_rep, SheetText()});
            col += cols_rep;
            in_string = false;
          } else {
            // The column moves on at the cell's end tag; a string is complete only there.
            if (!in_string && !is_empty(value)) sink({row, col, rows_rep, cols_rep, std::move(value)});
            cell_depth = 1;
            annotation = paragraph = paragraphs = 0;
            text.clear();
          }
        }
        continue;
      }
      if (*ev == XmlEvent::end) {
        if (n == "table:table") {
          --depth;
          // Nothing after the wanted sheet is parsed again.
          if (target && depth == 0) return {};
          continue;
        }
        if (!target || depth != 1) continue;
        if (cell_depth > 0) {
          // Must be compared before cell_depth is lowered, as the paragraph was recorded at its
          // inner depth.
          if (cell_depth == paragraph) paragraph = 0;
          // The count may be zero here: an annotation begun after the text grew too large was not
          // counted.
          if (n == "office:annotation" && annotation > 0) --annotation;
          if (--cell_depth == 0) {
            if (in_string) {
              if (!budget_.fits_growing(text.size())) {
                // read_rows asks the budget before it looks at the walk's own error, so the
                // overrun is charged there too.
                budget_.charge(2 * text.size());
                return fail(over_budget_text());
              }
              sink({row, col, rows_rep, cols_rep, std::move(text)});
              text.clear();
              in_string = false;
              // The sink may draw on this same budget, as the grid builder in read_rows does, so
              // the walk ends once it is spent.
              if (budget_.over()) return fail(over_budget_text());
            }
            col += cols_rep;
          }
          continue;
        }
        if (n == "table:table-row" && in_row) {
          // A row at 4 repeated 3 times puts the next one at 7.
          row += rows_rep;
          in_row = false;
        }
        continue;
      }
      // A few bytes of <text:s> make thousands of spaces: a cell's text stops growing once it is
      // more than the read may hold, and the sheet is then refused for its size.
      if (target && paragraph > 0 && annotation == 0 && in_string && budget_.fits_growing(text.size())) {
        if (*ev == XmlEvent::reference) append_reference(text, xml.text());
        else if (*ev == XmlEvent::text || *ev == XmlEvent::cdata) text += xml.text();
      }
    }
  }

 private:
  ZipParts zip_;
  std::string content_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(ZipParts zip) {
  // A password-protected file keeps its manifest readable and says so there.
  auto manifest = zip.read(kOdfManifestPart);
  if (!manifest) return fail(manifest.error());
  // A package without a manifest is not refused here; only a failed read or an encrypted content
  // part is.
  if (*manifest && odf_part_encrypted(**manifest, kContent)) return fail("the workbook is password-protected");
  auto content = zip.read(kContent);
  if (!content) return fail(content.error());
  if (!*content) return fail("not an OpenDocument spreadsheet (no content.xml)");
  auto book = std::make_unique<OdsWorkbook>(std::move(zip), std::move(**content));
  // The names are filled in before the workbook is handed out, and malformed XML is refused here.
  if (auto r = book->load(); !r) return fail(r.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace vornix::links

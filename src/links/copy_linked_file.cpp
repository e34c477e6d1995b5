#include "links/copy_linked_file.hpp"

#include <algorithm>
#include <utility>

#include "agent/conversation/undo.hpp"
#include "agent/shared/activity_paths.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "links/bounded_read.hpp"
#include "links/doctext/decode_text.hpp"
#include "links/doctext/os_error.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/doctext/text_cache.hpp"
#include "links/link_kinds.hpp"
#include "links/link_listing.hpp"
#include "links/read_gate.hpp"
#include "links/rows_json.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {

namespace fs = std::filesystem;
using agent::tools::relative_display_path;
using agent::tools::resolve_in_activity;

namespace {

// `what`: the file's size, or how large what would be written grew.
std::string too_large(const std::string& name, const std::string& what) {
  return "「" + name + "」 is " + what + " — too large to put in the app (at most " + megabytes_text(kCopyLimit) +
         ": the folder is shared with the team and deployed with the app). Use a part of it: ask the student for a "
         "smaller file.";
}
std::string too_large(const std::string& name, std::uint64_t size) { return too_large(name, megabytes_text(size)); }
// A small file can still make more than the limit as CSV or JSON (a long shared string named by
// many cells, keys repeated in every row): what is written is held to the limit as it is made.
std::string too_large_as(const std::string& name, std::string_view form) {
  return too_large(name, "more than " + megabytes_text(kCopyLimit) + " as " + std::string(form));
}

// The rows of a sheet below its first that hold a cell: the rows of its JSON.
std::size_t data_rows(const SheetGrid& grid) {
  std::size_t rows = 0;
  std::optional<std::uint32_t> last;
  for (const auto& cell : grid.cells()) {
    if (cell.row == 0 || cell.row == last) continue;
    last = cell.row;
    ++rows;
  }
  return rows;
}

// The header's fields cost this much each as kept, besides their text; a header that costs more
// than the limit is refused before any row is read.
constexpr std::size_t kFieldCost = sizeof(std::string);

// CSV text as Rows JSON within the limit, the rows read twice from the text (once for the column
// types, once for the JSON) rather than held all at once. None when it would pass the limit. A .tsv
// file is split at tabs whatever its first row holds (prose in a TSV has commas); others are sniffed.
struct TextJson {
  std::string json;
  std::vector<std::string> header;
  std::size_t rows = 0;
};
std::optional<TextJson> text_rows_json(std::string_view text, std::string_view src) {
  const char delimiter = src == "tsv" ? '\t' : detect_delimiter(text);
  std::vector<std::string> header;
  bool first = true;
  std::size_t header_cost = 0;
  // Only the header is kept whole; a data row's fields past the header's keys are never written.
  each_delimited_row(
      text, delimiter,
      [&](std::vector<std::string>& row) {
        if (!first) return;
        first = false;
        header = std::move(row);
      },
      kCopyLimit / kFieldCost);
  for (const auto& f : header) header_cost += kFieldCost + f.size();
  if (header_cost > kCopyLimit) return std::nullopt;
  const std::size_t width = std::max<std::size_t>(header.size(), 1);
  TextColumnTypes types;
  std::size_t rows = 0;
  first = true;
  each_delimited_row(
      text, delimiter,
      [&](std::vector<std::string>& row) {
        if (std::exchange(first, false)) return;
        types.see(row);
        ++rows;
      },
      width);
  RowsJsonWriter json(header, kCopyLimit);
  if (!json.keys_fit(rows)) return std::nullopt;
  json.reserve();
  first = true;
  bool over = false;
  each_delimited_row(
      text, delimiter,
      [&](std::vector<std::string>& row) {
        if (std::exchange(first, false) || over) return;
        over = !json.add(types.values(row));
      },
      width);
  TextJson out{{}, std::move(header), json.rows()};
  auto made = json.finish();
  if (!made) return std::nullopt;
  out.json = std::move(*made);
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

struct Content {
  std::string bytes;
  std::string detail;
};

}  // namespace

Result<std::string> copy_linked_file(const fs::path& dir, const std::string& name, const std::string& to,
                                     const std::optional<std::string>& sheet, const agent::UndoSnapshot& undo_dir,
                                     const agent::tools::StopCheck& stopped, const FolderLog& log) {
  ReadStopScope stop(stopped);
  auto found = find_linked_file(dir, name, log);
  if (!found) return fail(found.error());
  const std::string& link_name = found->link.name;
  const std::string source = found->path.string();
  auto st = regular_file_stat(source);
  const std::uint64_t size = st ? static_cast<std::uint64_t>(st->st_size) : 0;
  if (size > kCopyLimit) return fail(too_large(link_name, size));

  std::string_view target_text = utf8::trim(to);
  if (target_text.empty()) return fail("to is required: a path in the folder, e.g. data/");
  auto resolved = resolve_in_activity(dir, target_text);
  if (!resolved) return fail(resolved.error());
  fs::path target = *resolved;
  std::error_code ec;
  if (target_text.ends_with('/') || target_text.ends_with('\\') || fs::is_directory(target, ec)) {
    // The name comes from links.json: it must not lead anywhere but into that folder.
    if (!plain_component(link_name)) return fail("「" + link_name + "」 is not a plain file name");
    auto again = resolve_in_activity(dir, (target / link_name).string());
    if (!again) return fail(again.error());
    target = *again;
  }
  const std::string rel = relative_display_path(dir, target);
  if (agent::tools::in_program_records(rel))
    return fail("Not into .vornix/ — that is Vornix's own; copy it where the app's code is (data/, src/assets/ …).");

  const std::string ext = link_extension(rel);
  const LinkKind kind = classify_link(source);
  const std::string src = link_extension(link_name);
  const std::string quoted = "「" + link_name + "」";

  // The content is held until it is written: the turn lasts the rest of the call.
  const auto turn = wait_read_turn(stopped);
  if (!turn) return fail(kReadStoppedText);

  auto read_whole = [&]() -> Result<std::string> {
    auto bytes = read_bounded(source, kCopyLimit + 1);
    if (bytes && bytes->size() > kCopyLimit) return fail(too_large(link_name, bytes->size()));
    return bytes;
  };
  auto as_is = [&]() -> Result<Content> {
    auto bytes = read_whole();
    if (!bytes) return fail(bytes.error());
    return Content{std::move(*bytes), size_text(size)};
  };

  Result<Content> content = fail("");
  switch (kind) {
    case LinkKind::text: {
      auto bytes = read_whole();
      if (!bytes) return fail(bytes.error());
      DecodedText decoded = decode_text_bytes(*bytes);
      if (ext == "json" && (src == "csv" || src == "tsv" || src == "txt")) {
        auto json = text_rows_json(decoded.text, src);
        if (!json) return fail(too_large_as(link_name, "JSON"));
        std::string detail = "as JSON: " + std::to_string(json->rows) + " rows keyed by its header (" +
                             joined(json_keys(json->header)) +
                             "); columns of plain numbers as numbers, the rest as text" +
                             (decoded.encoding ? ", from " + *decoded.encoding : "");
        content = Content{std::move(json->json), std::move(detail)};
      } else {
        // Text converted to UTF-8 can grow past the limit that its file kept to.
        if (decoded.text.size() > kCopyLimit)
          return fail(too_large(link_name, megabytes_text(decoded.text.size()) + " as UTF-8"));
        std::string detail = std::to_string(count_lines(decoded.text)) + " lines";
        if (decoded.encoding) detail += ", converted from " + *decoded.encoding + " to UTF-8";
        content = Content{std::move(decoded.text), std::move(detail)};
      }
      break;
    }
    case LinkKind::sheet: {
      if (ext == "csv" || ext == "json") {
        auto data = read_sheet(found->path, sheet ? std::optional<std::string_view>(*sheet) : std::nullopt);
        if (stop.stop_seen()) return fail(kReadStoppedText);
        if (!data) return fail(data.error());
        if (ext == "csv") {
          // Room for the limit taken at once (only what is written to is ever touched): growing by
          // doubling would copy it and hold it twice.
          std::string csv;
          csv.reserve(kCopyLimit);
          bool over = false;
          {
            // The CSV is made a piece at a time and ends once it passes the limit: the read's stop
            // check ends it there.
            ReadStopScope full([&] { return over; });
            sheet_to_csv(data->rows, [&](std::string_view piece) {
              if (over || csv.size() + piece.size() > kCopyLimit) over = true;
              else csv += piece;
            });
          }
          if (stop.stop_seen()) return fail(kReadStoppedText);
          if (over) return fail(too_large_as(link_name, "CSV"));
          content = Content{std::move(csv),
                            "sheet 「" + data->name + "」 as CSV, " + std::to_string(data->rows.size()) + " rows"};
        } else {
          std::vector<std::string> header;
          if (!data->rows.empty()) header = header_texts(data->rows.row(0));
          RowsJsonWriter json(header, kCopyLimit);
          if (!json.keys_fit(data_rows(data->rows))) return fail(too_large_as(link_name, "JSON"));
          json.reserve();
          each_sheet_row_values(data->rows, 1, [&](const ValueRow& row) { return json.add(row); });
          const std::size_t rows = json.rows();
          auto made = json.finish();
          if (!made) return fail(too_large_as(link_name, "JSON"));
          content = Content{std::move(*made), "sheet 「" + data->name + "」 as JSON: " + std::to_string(rows) +
                                                  " rows keyed by its header (" + joined(json_keys(header)) + ")"};
        }
      } else if (ext == src) {
        content = as_is();
      } else {
        return fail("A spreadsheet goes in as .csv or .json (one sheet: `sheet`, else the first), or as it is under "
                    "its own extension — e.g. to: data/" +
                    std::string(name_stem(link_name)) + ".json");
      }
      break;
    }
    case LinkKind::document: {
      if (ext == "md" || ext == "txt") {
        auto text = cached_document_text(dir, found->path, log);
        if (stop.stop_seen()) return fail(kReadStoppedText);
        if (!text) return fail(quoted + ": " + text.error());
        std::string detail = "its text, " + std::to_string(count_lines(*text)) + " lines";
        content = Content{std::move(*text), std::move(detail)};
      } else if (ext == "csv" || ext == "json") {
        return fail(quoted +
                    " is a document: read it with linked_files, then write the data the app needs (e.g. "
                    "data/questions.json) yourself with write_file.");
      } else {
        content = as_is();
      }
      break;
    }
    case LinkKind::image:
    case LinkKind::binary:
      if ((ext == "csv" || ext == "json") && src != "csv" && src != "json")
        return fail(quoted + " is a " + kind_label(kind, link_name) + ": it can't become " + ext +
                    ". Copy it under its own extension, or ask the student for the data as CSV / Excel.");
      content = as_is();
      break;
  }
  if (stop.stop_seen()) return fail(kReadStoppedText);  // a sheet's CSV may have been cut short
  if (!content) return fail(content.error());

  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(rel + ": " + os_error_text(ec.value()));
  struct stat existing {};
  const bool overwrites = ::lstat(target.c_str(), &existing) == 0;
  auto recorded = agent::snapshot_for_undo(undo_dir, dir, target, log);
  // Without its undo record, an existing file stays as it is.
  if (!recorded && overwrites) return fail(rel + ": cannot record undo: " + recorded.error());
  auto written = write_file_atomic(target, content->bytes);
  if (!written) return fail(rel + ": " + written.error());

  std::string answer = "Copied " + quoted + " → " + rel + " (" + content->detail + ").";
  if (ext == "json")
    answer += " Server code imports it as data: import rows from \"../" + rel +
              "\" (from server/), bundled into the server so the deployed app has it too.";
  return answer;
}

}  // namespace vornix::links

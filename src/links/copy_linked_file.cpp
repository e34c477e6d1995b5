#include "links/copy_linked_file.hpp"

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
#include "links/rows_json.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {

namespace fs = std::filesystem;
using agent::tools::relative_display_path;
using agent::tools::resolve_in_activity;

namespace {

// JSON repeats the header's keys in every row: a sheet or CSV text within its own bounds can still
// make far more JSON than that, so the JSON has a bound of its own, the same as a sheet's CSV.
constexpr const char* kTooLargeAsJson = "too large as JSON (more than 128 MB; at most 128 MB)";

std::string too_large(const std::string& name, std::uint64_t size) {
  return "「" + name + "」 is " + megabytes_text(size) + " — too large to put in the app (at most " +
         megabytes_text(kCopyLimit) +
         ": the folder is shared with the team and deployed with the app). Use a part of it: ask the student for a "
         "smaller file.";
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
        auto rows = parse_delimited(decoded.text, detect_delimiter(decoded.text));
        std::vector<std::string> header;
        if (!rows.empty()) {
          header = std::move(rows.front());
          rows.erase(rows.begin());
        }
        std::string detail = "as JSON: " + std::to_string(rows.size()) + " rows keyed by its header (" +
                             joined(json_keys(header)) + "); columns of plain numbers as numbers, the rest as text" +
                             (decoded.encoding ? ", from " + *decoded.encoding : "");
        auto json = rows_to_json(type_text_columns(rows), header, kMaxSheetBytes);
        if (!json) return fail(quoted + ": " + kTooLargeAsJson);
        content = Content{std::move(*json), std::move(detail)};
      } else {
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
          content = Content{sheet_to_csv(data->rows),
                            "sheet 「" + data->name + "」 as CSV, " + std::to_string(data->rows.size()) + " rows"};
        } else {
          std::vector<std::string> header;
          if (!data->rows.empty()) header = header_texts(data->rows.row(0));
          auto values = sheet_rows_to_values(data->rows, 1);
          auto json = rows_to_json(values, header, kMaxSheetBytes);
          if (!json) return fail("sheet 「" + data->name + "」: " + kTooLargeAsJson);
          content = Content{std::move(*json), "sheet 「" + data->name + "」 as JSON: " + std::to_string(values.size()) +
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

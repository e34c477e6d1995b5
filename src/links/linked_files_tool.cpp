/*
 * Answers a linked_files call: without a name it lists the links, and with one it returns a
 * numbered window of the file's text or a picture as a data URL. linked_files parses the JSON and
 * hands it to linked_files_call, which reads the arguments, finds the link, classifies the file
 * and branches on its kind. Sheets and documents wait for a read turn and check for a stop after
 * the slow steps; text and images are read directly under a byte limit. Expected failures come
 * back as replies with a text for the model.
 */
#include "links/linked_files_tool.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "links/bounded_read.hpp"
#include "links/doctext/decode_text.hpp"
#include "links/doctext/numbered_window.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/doctext/text_cache.hpp"
#include "links/link_kinds.hpp"
#include "links/link_listing.hpp"
#include "links/read_gate.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_text.hpp"

namespace vornix::links {

namespace {

using Form = LinkedFilesReply::Form;

// What arguments that are no JSON object count as.
const nlohmann::json kNoArguments = nlohmann::json::object();

LinkedFilesReply ok(std::string text) { return {Form::ok, std::move(text), {}}; }
LinkedFilesReply failed(std::string text) { return {Form::failed, std::move(text), {}}; }

// A value of the wrong type counts as absent, so an offset of -3, "10" or 2.5 falls back to the
// default instead of failing the call. The signed branch accepts a non-negative number that was
// stored as signed, which can happen when the JSON value was built in code and not parsed.
std::optional<std::uint64_t> count_argument(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::string> text_argument(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The extension comes from the link's name, while the kind was decided from its path. PNG
// therefore serves both for "png" and for a name whose extension is none of the others.
std::string_view media_type(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "image/png";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, full or partial, becomes four characters: 4 bytes give (4 + 2) / 3
  // * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte above 0x7F would otherwise be sign-extended
    // and overwrite the bits of its neighbours.
    auto n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
             static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left, and the missing ones count as zero bits with "=" as padding. "Hi"
  // is 0x48 0x69, so n is 0x486900, whose first three six-bit groups are 18, 6 and 36: "SGk=". A
  // single byte gives two characters and "==".
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

LinkedFilesReply linked_files(const std::filesystem::path& dir, std::string_view arguments_json, bool images,
                              const agent::tools::StopCheck& stopped) {
  // With exceptions turned off, invalid JSON parses to a discarded value. That is no object, so
  // the call goes on as if it had no arguments and answers with the list.
  return linked_files_call(dir, nlohmann::json::parse(arguments_json, nullptr, false), images, stopped);
}

LinkedFilesReply linked_files_call(const std::filesystem::path& dir, const nlohmann::json& arguments, bool images,
                                   const agent::tools::StopCheck& stopped, const FolderLog& log) {
  const nlohmann::json& args = arguments.is_object() ? arguments : kNoArguments;
  auto name = text_argument(args, "name");
  // A missing, non-text or blank name is a request for the list, not an error.
  if (!name || utf8::trim(*name).empty()) return ok(linked_files_listing(dir, log));
  const std::uint64_t offset = count_argument(args, "offset").value_or(1);
  const auto limit = count_argument(args, "limit");
  const auto sheet = text_argument(args, "sheet");

  auto found = find_linked_file(dir, *name, log);
  if (!found) return failed(found.error());
  const std::string& link_name = found->link.name;
  const std::string path = found->path.string();
  // find_linked_file has just seen the file, but it may vanish in between. The size is then 0 and
  // the read further down decides the answer.
  auto st = regular_file_stat(path);
  const std::uint64_t size = st ? static_cast<std::uint64_t>(st->st_size) : 0;
  const LinkKind kind = classify_link(path);
  const std::string ext = link_extension(link_name);
  std::uint64_t window;
  // A limit of 0 becomes 1 and one of 5,000 becomes 2,000. Without a limit, tabular files get 100
  // lines and others 400; csv and tsv are tested by extension because their kind is text.
  if (limit) window = *limit == 0 ? 1 : std::min<std::uint64_t>(*limit, 2000);
  else window = kind == LinkKind::sheet || ext == "csv" || ext == "tsv" ? 100 : 400;
  const std::string quoted = "「" + link_name + "」";

  switch (kind) {
    case LinkKind::text: {
      // One byte past the limit tells whether the file goes on.
      auto bytes = read_bounded(path, kTextReadLimit + 1);
      if (!bytes) return failed(bytes.error());
      // The flag must be taken before the resize, which removes the extra byte that proves the
      // file is longer. It then reaches both the heading and numbered_window, so the model learns
      // that the text is partial.
      const bool cut = bytes->size() > kTextReadLimit;
      if (cut) bytes->resize(kTextReadLimit);
      DecodedText decoded = decode_text_bytes(*bytes);
      std::string heading = quoted + " — " + kind_label(kind, link_name) + ", " + size_text(size);
      if (decoded.encoding) heading += ", in " + *decoded.encoding + " (copy_linked_file makes it UTF-8)";
      if (cut) heading += ", only its first " + size_text(kTextReadLimit) + " read";
      return ok(heading + ":\n" + numbered_window(decoded.text, offset, window, cut));
    }
    case LinkKind::sheet: {
      // The turn and the stop scope are named locals so that they last until the case returns,
      // covering the read and the conversion to CSV. Getting no turn is answered as a stop.
      const auto turn = wait_read_turn(stopped);
      if (!turn) return failed(kReadStoppedText);
      ReadStopScope stop(stopped);
      auto data = read_sheet(found->path, sheet ? std::optional<std::string_view>(*sheet) : std::nullopt);
      // Tested before the result, so that a stopped read is reported as stopped even if it also
      // came back with an error or with part of the sheet.
      if (stop.stop_seen()) return failed(kReadStoppedText);
      if (!data) return failed(data.error());
      // The sheet names are given just when there is another one to choose.
      std::string list = data->sheets.size() >= 2
                             ? " Its sheets: " + sheet_list_text(data->sheets) + " (sheet: to read another)."
                             : "";
      const std::string csv = sheet_to_csv(data->rows);
      if (stop.stop_seen()) return failed(kReadStoppedText);  // the CSV was cut short
      return ok(quoted + " — spreadsheet, " + size_text(size) + "." + list + " Sheet 「" + data->name + "」 as CSV (" +
                std::to_string(data->rows.size()) + " rows):\n" + numbered_window(csv, offset, window, false));
    }
    case LinkKind::document: {
      const auto turn = wait_read_turn(stopped);
      if (!turn) return failed(kReadStoppedText);
      ReadStopScope stop(stopped);
      // The text may come from the cache, and the window is cut from it afterwards, so a call with
      // another offset works on the same whole text.
      auto text = cached_document_text(dir, found->path, log);
      if (stop.stop_seen()) return failed(kReadStoppedText);
      if (!text) return failed(quoted + ": " + text.error());
      return ok(quoted + " — " + kind_label(kind, link_name) + ", " + size_text(size) +
                "; its text (layout and pictures left out):\n" + numbered_window(*text, offset, window, false));
    }
    case LinkKind::image: {
      // This comes before the size check and the read, so a model without image input costs no
      // file access here and is pointed to copying instead.
      if (!images)
        return failed(
            quoted +
            " is an image, and this model reads no images. Copy it in with copy_linked_file if the app should "
            "show it.");
      // Testing the known size first avoids reading a large file just to refuse it. The bounded
      // read below still asks for one byte past the limit, because the size may be out of date by
      // then.
      if (size > kPictureLimit)
        return failed(quoted + " is too large to look at (" + megabytes_text(size) + ", at most " +
                      megabytes_text(kPictureLimit) +
                      "). It can still be copied in with copy_linked_file; for you to see it, the student can link a "
                      "smaller version.");
      auto bytes = read_bounded(path, kPictureLimit + 1);
      if (!bytes) return failed(bytes.error());
      if (bytes->size() > kPictureLimit)  // grew since its size was read
        return failed(quoted + " is too large to look at (" + megabytes_text(bytes->size()) + ", at most " +
                      megabytes_text(kPictureLimit) +
                      "). It can still be copied in with copy_linked_file; for you to see it, the student can link a "
                      "smaller version.");
      std::string url = "data:" + std::string(media_type(ext)) + ";base64," + base64_encode(*bytes);
      return {Form::picture, quoted + " (" + ascii_upper(ext) + ", " + size_text(size) + ") follows as a picture.",
              std::move(url)};
    }
    case LinkKind::binary:
      return failed(
          quoted + " is a " + kind_label(kind, link_name) +
          " — it can't be read here. If the app should show or offer the file itself, copy it in with "
          "copy_linked_file (src/assets/ to import it in a page). If you need what it says, ask the student "
          "to save it as .docx, .hwpx, PDF or .csv (an old .doc / .ppt: save as .docx / .pptx) and link that.");
  }
  // Each case above returns, so this is reached just for a kind outside the enumerators.
  return failed("unknown kind");
}

}  // namespace vornix::links

/*
 * Keeps an activity's links in one JSON file and converts between its bytes and a Store. Reading
 * runs from load_checked through parse_link_store to StoreReader, which checks the shape as the
 * parser's events arrive. Changing runs through update_link_store, which holds the store's lock
 * while it loads, applies the change and saves. A damaged file loads as an empty store, so the
 * damaged flag is what tells update_link_store to put the old file aside before writing.
 */
#include "links/link_store.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json_quote.hpp"
#include "base/files.hpp"
#include "links/doctext/os_error.hpp"
#include "platform/own_folder.hpp"

namespace vornix::links {

namespace fs = std::filesystem;

namespace {

// Walks the parser's events so that a repeated key fails (a DOM keeps only the last one) and
// nothing but the store's own shape is accepted.
class StoreReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  Store store;
  // Set when the top object closes with its "files" key seen; parse_link_store requires it besides
  // the parser's own success.
  bool complete = false;

  bool null() override { return scalar(Scalar::other); }
  bool boolean(bool) override { return scalar(Scalar::other); }
  bool number_integer(number_integer_t v) override {
    // A negative number can't be an addedAt, so there it makes the store invalid. Under an unknown
    // key it is accepted like other values.
    if (v < 0) return scalar(Scalar::other);
    number_ = static_cast<std::uint64_t>(v);
    return scalar(Scalar::count);
  }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return scalar(Scalar::count);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::other); }
  bool string(string_t& s) override {
    // The text is parked here until scalar() knows from the pending key whether it is a name, a
    // path or something to ignore.
    text_ = std::move(s);
    return scalar(Scalar::text);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys inside a skipped value are ignored, so a "name" nested under an unknown key neither
    // sets the link's name nor counts as a repeat.
    if (skip_ > 0) return true;
    if (at_ == At::top_object) {
      if (k == "files") {
        if (files_seen_) return false;
        files_seen_ = true;
        pending_ = Field::files;
      } else {
        pending_ = Field::other;
      }
      return true;
    }
    // at_ == At::link (keys arrive only inside objects)
    if (k == "name") return claim(has_name_, Field::name);
    if (k == "path") return claim(has_path_, Field::path);
    if (k == "addedAt") return claim(has_added_, Field::added);
    pending_ = Field::other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The reader moves from top through top_object and files to link, and back by the same steps to
  // done. An event that doesn't fit the current state returns false, which stops the parse.
  enum class At { top, top_object, files, link, done };
  enum class Field { none, files, name, path, added, other };
  enum class Scalar { text, count, other };

  bool claim(bool& seen, Field field) {
    if (seen) return false;
    seen = true;
    pending_ = field;
    return true;
  }

  bool scalar(Scalar kind) {
    if (skip_ > 0) return true;
    // Plain values are fine under unknown keys, so {"version": 1, "files": []} is a valid store,
    // but "files" itself must be an array.
    if (at_ == At::top_object) return pending_ == Field::other;
    if (at_ != At::link) return false;
    switch (pending_) {
      case Field::name:
        if (kind != Scalar::text) return false;
        link_.name = std::move(text_);
        return true;
      case Field::path:
        if (kind != Scalar::text) return false;
        link_.path = std::move(text_);
        return true;
      case Field::added:
        if (kind != Scalar::count) return false;
        link_.added_at = number_;
        return true;
      case Field::other: return true;
      default: return false;
    }
  }

  // Unknown keys may hold nested values, which are passed over by counting depth. For "extra":
  // {"a": [1]} the object sets skip_ to 1 and the array raises it to 2; the two closes bring it
  // back to 0 with at_ unchanged.
  bool open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (at_) {
      case At::top:
        if (!object) return false;
        at_ = At::top_object;
        return true;
      case At::top_object:
        if (pending_ == Field::other) {
          skip_ = 1;
          return true;
        }
        if (object) return false;
        at_ = At::files;
        return true;
      case At::files:
        if (!object) return false;
        at_ = At::link;
        // Both the link and its seen flags start afresh for each array element. Otherwise the
        // second link's "name" would be taken for a repeated key, and a link without addedAt could
        // not count on 0.
        link_ = Link{};
        has_name_ = has_path_ = has_added_ = false;
        return true;
      case At::link:
        if (pending_ != Field::other) return false;
        skip_ = 1;
        return true;
      default: return false;
    }
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    switch (at_) {
      case At::link:
        // Name and path must be present, though they may be empty strings; addedAt may be absent.
        if (!has_name_ || !has_path_) return false;
        store.files.push_back(std::move(link_));
        at_ = At::files;
        return true;
      case At::files: at_ = At::top_object; return true;
      case At::top_object:
        // An object without "files", even a bare {}, is no store.
        if (!files_seen_) return false;
        at_ = At::done;
        complete = true;
        return true;
      default: return false;
    }
  }

  At at_ = At::top;
  Field pending_ = Field::none;
  int skip_ = 0;  // depth inside a value that is skipped
  bool files_seen_ = false, has_name_ = false, has_path_ = false, has_added_ = false;
  Link link_;
  std::string text_;
  std::uint64_t number_ = 0;
};

struct Loaded {
  Store store;
  bool damaged = false;  // the file exists but is no store
};

Loaded load_checked(const fs::path& dir, const FolderLog& log) {
  // Never through a link or from a FIFO; a store past the limit is damaged (kept aside on the next change).
  auto bytes = read_own_record(dir, ".vornix/links.json", kLinkStoreBytesMax, log);
  if (!bytes) return {Store{}, bytes.error() == RecordFault::damaged};
  auto store = parse_link_store(*bytes);
  if (!store) return {Store{}, true};
  return {std::move(*store), false};
}

// The table's mutex guards just the lookup, so work on one store doesn't block another. The
// returned reference stays valid after that guard ends, because entries are never erased and each
// mutex has its own allocation. Paths are normalised by spelling, so "a/./b" and "a/b" share a
// lock.
std::mutex& store_lock(const fs::path& dir) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard guard(table_mutex);
  auto& slot = table[link_store_path(dir).lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

fs::path link_store_path(const fs::path& dir) { return dir / ".vornix" / "links.json"; }

std::optional<Store> parse_link_store(std::string_view bytes) {
  StoreReader reader;
  bool ok = false;
  try {
    // The last argument turns on strict parsing, which rejects text after the closing brace.
    ok = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok || !reader.complete) return std::nullopt;
  return std::move(reader.store);
}

std::string link_store_text(const Store& store) {
  if (store.files.empty()) return "{\n  \"files\": []\n}";
  std::string out = "{\n  \"files\": [\n";
  for (std::size_t i = 0; i < store.files.size(); ++i) {
    const Link& link = store.files[i];
    out += "    {\n      \"addedAt\": ";
    out += std::to_string(link.added_at);
    out += ",\n      \"name\": ";
    append_json_string(out, link.name);
    out += ",\n      \"path\": ";
    append_json_string(out, link.path);
    // JSON allows no comma after the last element, so it is written just between records.
    out += i + 1 < store.files.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ]\n}";
  return out;
}

Store load_link_store(const fs::path& dir, const FolderLog& log) { return load_checked(dir, log).store; }

// Takes no lock: a caller that bases `links` on an earlier load must hold the lock over both
// steps, as update_link_store does. If the folder can't be had and errno is 0, EACCES is used so
// that the message still names an error.
Result<void> save_link_store(const fs::path& dir, const std::vector<Link>& links, const FolderLog& log) {
  // A link in place of ".vornix" is set aside and a real folder made: never written outside.
  if (!own_folder(dir, ".vornix", true, log)) return fail(os_error_text(errno != 0 ? errno : EACCES));
  return write_file_atomic(link_store_path(dir), link_store_text(Store{links}));
}

Result<void> update_link_store(const fs::path& dir, const std::function<void(Store&)>& change, const FolderLog& log) {
  // Held from load to save. If two adds could both load one link, each would save two and one add
  // would be lost. The mutex is not recursive, so `change` must not call update_link_store for the
  // same store.
  std::lock_guard guard(store_lock(dir));
  Loaded loaded = load_checked(dir, log);
  if (loaded.damaged) {
    // Keep what was there: a store we cannot read may still hold the student's links.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    (void)own_folder(dir, ".vornix", false, log);
    fs::path from = link_store_path(dir);
    fs::path to = from;
    // The milliseconds give kept copies separate names, so a later damaged file doesn't take the
    // place of an earlier one.
    to += ".damaged-" + std::to_string(ms);
    std::error_code ec;
    fs::rename(from, to, ec);
  }
  // After a damaged load the store is empty, so the change starts from an empty list and the old
  // links remain in the copy set aside.
  change(loaded.store);
  return save_link_store(dir, loaded.store.files, log);
}

}  // namespace vornix::links

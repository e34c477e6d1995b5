/*
 * Finds and reads the parts of an Office package, held as a zip file, as zip bytes in memory or as
 * a map of ready parts. ZipParts hides which of these it has: read gives a part whole, stream
 * gives a PartStream that inflates it piece by piece, and for both a part that is not there is an
 * empty optional while damage is a failure. A stream's read returns 0 at the end and on damage
 * alike, so its error must be asked for afterwards. On top of this, open_package_workbook follows
 * the relationships from the package to the workbook, and from there to its strings and styles.
 */
#include "links/sheets/zip_parts.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/utf8.hpp"
#include "links/doctext/read_budget.hpp"
#include "links/doctext/zip_entry.hpp"

namespace vornix::links {

namespace {

constexpr const char* kNotZip = "not a zip package (the file is damaged, or of another kind)";

std::string part_fault(const std::string& name, const ZipEntryFault& fault) {
  if (!fault.too_large) return "damaged part " + name;
  return "too large to read (" + name + " is " + std::to_string(megabytes_up(fault.size)) + " MB; at most " +
         std::to_string(megabytes_up(kMaxPartBytes)) + " MB)";
}

// The number must use up the whole text, so "00G1" is refused rather than read as 0.
bool parse_hex(std::string_view s, std::uint32_t& out, int base) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Result<ZipParts> ZipParts::open(const std::filesystem::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    // These three codes mean the file could not be opened or read; any other means it was read but
    // is no usable zip.
    if (err != ZIP_ER_OPEN && err != ZIP_ER_READ && err != ZIP_ER_NOENT) return fail(kNotZip);
    // A file that cannot be read at all: libzip's text names the system's reason.
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  ZipParts parts;
  parts.zip_.reset(za);
  parts.index_ = std::make_unique<ZipIndex>(za);
  return parts;
}

Result<ZipParts> ZipParts::from_memory(std::string bytes) {
  ZipParts parts;
  // Kept on the heap because libzip goes on reading from this address: a short string held
  // directly in ZipParts would change address when the object is moved.
  parts.memory_ = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which memory_ owns.
  zip_source_t* src = zip_source_buffer_create(parts.memory_->data(), parts.memory_->size(), 0, &error);
  zip_error_fini(&error);
  if (!src) return fail(kNotZip);
  zip_error_init(&error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!za) {
    // libzip takes over the source only when the open succeeds, so after a failure it is still
    // ours to free.
    zip_source_free(src);
    return fail(kNotZip);
  }
  parts.zip_.reset(za);
  parts.index_ = std::make_unique<ZipIndex>(za);
  return parts;
}

// zip_ stays null, which is how read and stream know to look in the map.
ZipParts ZipParts::from_parts(std::map<std::string, std::string> parts) {
  ZipParts out;
  out.parts_ = std::move(parts);
  return out;
}

// Goes through the map instead of looking the key up, as names match by same_part_name and not
// byte for byte. The pointer is into parts_.
const std::string* ZipParts::given_part(const std::string& name) const {
  for (const auto& [key, bytes] : parts_)
    if (same_part_name(key, name)) return &bytes;
  return nullptr;
}

// Needs index_, which exists only for an archive; read and stream deal with given parts before
// they come here.
std::optional<zip_uint64_t> ZipParts::entry(const std::string& name) const { return index_->find(name); }

Result<std::optional<std::string>> ZipParts::read(const std::string& name) {
  if (!zip_) {
    const std::string* given = given_part(name);
    if (!given) return std::optional<std::string>{};
    return std::optional<std::string>(*given);
  }
  const auto at = entry(name);
  if (!at) return std::optional<std::string>{};
  auto bytes = read_zip_entry(zip_.get(), *at, name);
  if (!bytes) return fail(part_fault(name, bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<PartStream>> ZipParts::stream(const std::string& name) {
  PartStream out;
  out.name_ = name;
  if (!zip_) {
    const std::string* given = given_part(name);
    if (!given) return std::optional<PartStream>{};
    // A copy, so the stream does not depend on the map.
    out.bytes_ = *given;
    out.size_ = given->size();
    return std::optional<PartStream>(std::move(out));
  }
  const auto at = entry(name);
  if (!at) return std::optional<PartStream>{};
  // The size is checked before the entry is opened, so a part over the limit fails before any of
  // it is inflated.
  const auto size = zip_entry_size(zip_.get(), *at);
  if (!size) return fail(part_fault(name, size.error()));
  // The open entry reads through this archive, so the stream must not outlive it.
  out.file_.reset(zip_fopen_index(zip_.get(), *at, 0));
  if (!out.file_) return fail("damaged part " + name);
  out.size_ = *size;
  return std::optional<PartStream>(std::move(out));
}

std::size_t PartStream::read(char* out, std::size_t n) {
  // As ZipParts::read: the declared size is read, then the entry's end is checked.
  if (error_) return 0;
  // The end is checked once, on the call after the last byte, and for an empty entry on the first
  // call. A caller that stops as soon as it has size_ bytes misses a fault found there; it must
  // read until 0.
  if (done_ == size_) {
    if (file_ && !ended_) {
      ended_ = true;
      if (zip_entry_end_fault(file_.get(), name_)) error_ = "damaged part " + name_;
    }
    return 0;
  }
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - done_));
  // Without this a request for 0 bytes would get 0 from zip_fread and be taken for damage below.
  if (n == 0) return 0;
  if (!file_) {
    std::memcpy(out, bytes_.data() + done_, n);
    done_ += n;
    return n;
  }
  const zip_int64_t r = zip_fread(file_.get(), out, n);
  // Bytes are still due here, so even a plain 0 means the entry is shorter than it declares.
  if (r <= 0) {
    error_ = "damaged part " + name_;
    return 0;
  }
  done_ += static_cast<std::uint64_t>(r);
  return static_cast<std::size_t>(r);
}

// Reading until 0 also runs the check of the entry's end, after which error() speaks for the whole
// part.
void PartStream::drain() {
  char scratch[16 * 1024];
  while (read(scratch, sizeof scratch) > 0) {
  }
}

Result<std::map<std::string, Relationship>> read_relationships(ZipParts& zip, const std::string& rels_name,
                                                             std::string_view base_dir) {
  std::map<std::string, Relationship> rels;
  auto bytes = zip.read(rels_name);
  if (!bytes) return fail(bytes.error());
  // A part need not have relationships, so a missing file gives an empty map.
  if (!*bytes) return rels;
  auto parsed = parse_relationships(**bytes, base_dir);
  if (!parsed) return fail(rels_name + ": " + parsed.error());
  for (auto& rel : *parsed) {
    std::string type = std::move(rel.type);
    // Only the last segment is kept, so a type ending in "/relationships/worksheet" becomes
    // "worksheet" whatever stands before it. When an id occurs twice, the later entry wins.
    if (const auto slash = type.rfind('/'); slash != std::string::npos) type.erase(0, slash + 1);
    rels[std::move(rel.id)] = {std::move(rel.target), std::move(type)};
  }
  return rels;
}

// Turns "_x0041_" into "A". An escaped underscore protects what follows: in "_x005F_x0041_" the
// first seven characters give "_", and the rest no longer starts with an underscore, so the result
// is the literal "_x0041_".
std::string ooxml_unescape(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t v = 0;
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
        parse_hex(text.substr(i + 2, 4), v, 16)) {
      utf8::append(out, static_cast<char32_t>(v));
      // Six here and one from the loop pass the seven characters of the escape.
      i += 6;
      continue;
    }
    out += text[i];
  }
  return out;
}

Result<PackageWorkbook> open_package_workbook(ZipParts& zip, std::string default_part, std::string_view kind) {
  PackageWorkbook out;
  out.part = default_part;
  // The package's own relationships name its main part; the usual name is the fallback, also for
  // a relationship to a part that is not there.
  auto root_bytes = zip.read(kPackageRelationshipsPart);
  if (!root_bytes) return fail(root_bytes.error());
  if (*root_bytes) {
    auto root_rels = parse_relationships(**root_bytes, "");
    if (!root_rels) return fail(std::string(kPackageRelationshipsPart) + ": " + root_rels.error());
    if (auto main = office_document_part(*root_rels)) out.part = std::move(*main);
  }
  auto bytes = zip.read(out.part);
  // Only a missing part leads to the usual name; a damaged one is reported as it is.
  if (bytes && !*bytes && !same_part_name(out.part, default_part)) {
    out.part = default_part;
    bytes = zip.read(out.part);
  }
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return fail("not an " + std::string(kind) + " (no " + out.part + ")");
  out.bytes = std::move(**bytes);
  auto rels = read_relationships(zip, rels_name_of(out.part), part_dir(out.part));
  if (!rels) return fail(rels.error());
  out.rels = std::move(*rels);
  for (const auto& [id, rel] : out.rels) {
    // Without such a relationship the name stays empty, which read_part_once takes as nothing to
    // read.
    if (rel.type == "sharedStrings") out.strings_part = rel.target;
    if (rel.type == "styles") out.styles_part = rel.target;
  }
  return out;
}

Result<std::optional<std::string>> read_part_once(ZipParts& zip, const std::string& name, bool& read_before) {
  if (name.empty() || read_before) return std::optional<std::string>();
  // Set before the read, so a part is tried once even if that fails; later calls get no bytes.
  read_before = true;
  return zip.read(name);
}

}  // namespace vornix::links

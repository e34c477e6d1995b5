#include "links/doctext/zip_xml_text.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "links/doctext/encrypted_package.hpp"
#include "links/doctext/odf_manifest.hpp"
#include "links/doctext/os_error.hpp"
#include "links/doctext/package_relationships.hpp"
#include "links/doctext/part_names.hpp"

namespace vornix::links {

namespace {

constexpr const char* kNotValid = "not a valid document (the file is damaged, or password-protected)";
constexpr const char* kLocked = "the document is password-protected";

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// A small part whole (a manifest, relationships); none when it is too large or cannot be read.
std::optional<std::string> read_small_part(zip_t* za, zip_uint64_t at) {
  auto bytes = read_zip_entry(za, at, "");
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The part the package's relationships name its office document when the package holds it, else
// `fallback`. Relationships that cannot be read leave the fallback.
std::string main_part(zip_t* za, const ZipIndex& index, std::string_view fallback) {
  const auto at = index.find(kPackageRelationshipsPart);
  if (!at) return std::string(fallback);
  const auto bytes = read_small_part(za, *at);
  if (!bytes) return std::string(fallback);
  const auto rels = parse_relationships(*bytes, "");
  if (!rels) return std::string(fallback);
  auto main = office_document_part(*rels);
  return main && index.find(*main) ? std::move(*main) : std::string(fallback);
}

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One part's XML walked as it is inflated, so that a large part is never held whole. The entry is
// checked as read_zip_entry checks it: its declared size, its length and its CRC.
Result<void> walk_part(zip_t* za, zip_uint64_t at, const std::string& name, const XmlTags& tags, std::string& out,
                       TextRoom& room) {
  const auto size = zip_entry_size(za, at);
  if (!size) return fail(std::move(size.error().text));
  // A document's parts keep their cap although they are walked in pieces.
  if (*size > kMaxPartBytes) return fail("too large to read");
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za, at, 0));
  if (!file) return fail(zip_error_strerror(zip_get_error(za)));
  std::uint64_t done = 0;
  std::optional<std::string> damage;
  XmlPull pull([&](char* p, std::size_t n) -> std::size_t {
    if (damage || done == *size) return 0;
    const zip_int64_t got =
        zip_fread(file.get(), p, static_cast<zip_uint64_t>(std::min<std::uint64_t>(n, *size - done)));
    if (got < 0) damage = zip_error_strerror(zip_file_get_error(file.get()));
    else if (got == 0) damage = "the part " + name + " ends before its declared size";
    else done += static_cast<std::uint64_t>(got);
    if (!damage && done == *size) damage = zip_entry_end_fault(file.get(), name);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  });
  pull.text_in_pieces();
  auto walked = xml_to_text(pull, tags, out, room);
  // A damaged entry fails as such, whatever its cut-short XML made of it.
  if (damage) return fail(std::move(*damage));
  return walked;
}

Result<std::string> read_parts(zip_t* za, const PackageSelector& select, std::optional<std::string_view> heading,
                               const XmlTags& tags) {
  // Selectors see names with "/" separators and compare them without case (part_number,
  // same_part_name); the first of entries that fold to one name is read.
  struct Part {
    std::uint32_t number;
    std::string name;
    zip_uint64_t index;
    bool operator<(const Part& o) const { return number < o.number || (number == o.number && index < o.index); }
  };
  std::vector<Part> parts;
  const ZipIndex index(za);
  const std::string main = select.fallback_main_part.empty() ? std::string()
                                                              : main_part(za, index, select.fallback_main_part);
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw || index.find(raw) != static_cast<zip_uint64_t>(i)) continue;
    std::string name = part_name_path(raw);
    if (auto n = select.select(name, main)) parts.push_back({*n, std::move(name), static_cast<zip_uint64_t>(i)});
  }
  if (parts.empty()) return fail("no text found in the document");
  std::sort(parts.begin(), parts.end());
  // A password-protected OpenDocument file keeps its manifest readable and says so there.
  if (const auto manifest = index.find(kOdfManifestPart)) {
    if (const auto bytes = read_small_part(za, *manifest)) {
      for (const auto& part : parts)
        if (odf_part_encrypted(*bytes, part.name)) return fail(kLocked);
    }
  }

  std::string out;
  TextRoom room;
  for (const auto& [number, name, at] : parts) {
    if (room.full()) break;
    if (heading) room.append(out, "\n## " + std::string(*heading) + " " + std::to_string(number) + "\n");
    if (auto r = walk_part(za, at, name, tags, out, room); !r) return fail(std::move(r.error()));
  }
  return out;
}

// A selector that needs no main part.
PackageSelector by_name(const PartSelector& select) {
  return {{}, [&select](std::string_view name, std::string_view) { return select(name); }};
}

}  // namespace

std::optional<std::uint32_t> part_number(std::string_view entry_name, std::string_view prefix) {
  const std::string name = part_name_path(entry_name);
  if (name.size() < prefix.size() || !same_part_name(std::string_view(name).substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(name).substr(prefix.size());
  if (!part_name_ends_with(rest, ".xml") || rest.size() <= 4) return std::nullopt;
  std::string_view digits = rest.substr(0, rest.size() - 4);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::string> zip_xml_text(const std::filesystem::path& path, const PackageSelector& select,
                                 std::optional<std::string_view> heading, const XmlTags& tags) {
  // The system's reason when the file itself can't be opened; libzip would only say "can't open".
  // (zip_fdopen is not used: whether it closes the descriptor on failure differs between versions.)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  int err = 0;
  ZipPtr za(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!za) return fail(is_encrypted_package(path) ? kLocked : kNotValid);
  return read_parts(za.get(), select, heading, tags);
}

Result<std::string> zip_xml_text(const std::filesystem::path& path, const PartSelector& select,
                                 std::optional<std::string_view> heading, const XmlTags& tags) {
  return zip_xml_text(path, by_name(select), heading, tags);
}

Result<std::string> zip_xml_text_from_memory(std::string_view archive, const PackageSelector& select,
                                             std::optional<std::string_view> heading, const XmlTags& tags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_error_fini(&error);
  if (!src) return fail(kNotValid);
  zip_error_init(&error);
  ZipPtr za(zip_open_from_source(src, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!za) {
    zip_source_free(src);
    return fail(is_encrypted_package_in_memory(archive) ? kLocked : kNotValid);
  }
  return read_parts(za.get(), select, heading, tags);
}

Result<std::string> zip_xml_text_from_memory(std::string_view archive, const PartSelector& select,
                                             std::optional<std::string_view> heading, const XmlTags& tags) {
  return zip_xml_text_from_memory(archive, by_name(select), heading, tags);
}

Result<std::string> read_hwpx_text(const std::filesystem::path& path) {
  return zip_xml_text(path, [](std::string_view n) { return part_number(n, "Contents/section"); }, std::nullopt,
                      HWPX_TAGS);
}

}  // namespace vornix::links

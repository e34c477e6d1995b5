#pragma once
// Parts of a zip package (xlsx, xlsb, ods) by name, and the package relationships of OOXML.
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "links/doctext/package_relationships.hpp"
#include "links/doctext/part_names.hpp"
#include "links/doctext/xml_pull.hpp"

namespace vornix::links {

// A part read in pieces, in order: a large worksheet is walked without holding it whole.
class PartStream {
 public:
  // Up to `n` bytes into `out`; 0 at the end of the part, or after a damage (then error() says so).
  std::size_t read(char* out, std::size_t n);
  // Reads the rest, so that a damage anywhere in the part shows in error().
  void drain();
  const std::optional<std::string>& error() const { return error_; }

 private:
  friend class ZipParts;
  struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
  };
  std::unique_ptr<zip_file_t, FileCloser> file_;
  std::string_view bytes_;  // a part given without an archive
  std::string name_;
  std::uint64_t size_ = 0, done_ = 0;
  bool ended_ = false;  // the entry's end was checked
  std::optional<std::string> error_;
};

class ZipParts {
 public:
  static Result<ZipParts> open(const std::filesystem::path& path);
  static Result<ZipParts> from_memory(std::string bytes);
  // Parts given by name, without an archive (the fuzzers feed parts directly).
  static ZipParts from_parts(std::map<std::string, std::string> parts);

  // The part's bytes; none when the archive has no such part. Names compare as part names do
  // (without case, "\" as "/"). Parts declared over kMaxPartBytes are refused before anything is
  // allocated.
  Result<std::optional<std::string>> read(const std::string& name);
  // Whether the package has the part.
  bool has(const std::string& name) const { return zip_ ? entry(name).has_value() : given_part(name) != nullptr; }
  // The same part in pieces, with the same checks and errors but of any size: a reader that walks
  // it holds none of it whole. The stream reads from this package: keep it alive meanwhile.
  Result<std::optional<PartStream>> stream(const std::string& name);

 private:
  struct Closer {
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  std::unique_ptr<std::string> memory_;  // the archive bytes a memory source reads (kept alive)
  // The entry of a part, or none.
  std::optional<zip_uint64_t> entry(const std::string& name) const;
  const std::string* given_part(const std::string& name) const;

  std::unique_ptr<zip_t, Closer> zip_;
  std::unique_ptr<ZipIndex> index_;
  std::map<std::string, std::string> parts_;  // without an archive
};

// A relationship part (".rels"): the targets by id, and by id the type's last path segment
// ("worksheet", "sharedStrings"). Targets are resolved against `base_dir` ("xl/") and kept inside
// the package; a target that would leave it is dropped.
struct Relationship {
  std::string target, type;
};
Result<std::map<std::string, Relationship>> read_relationships(ZipParts& zip, const std::string& rels_name,
                                                             std::string_view base_dir);

// The workbook part of an OOXML package (named by the package relationships, else
// `default_part`), its bytes and relationships, and the shared strings and styles parts it names
// (empty when none). `kind` names the format in the error of a package without it.
struct PackageWorkbook {
  std::string part;
  std::string bytes;
  std::map<std::string, Relationship> rels;
  std::string strings_part, styles_part;
};
Result<PackageWorkbook> open_package_workbook(ZipParts& zip, std::string default_part, std::string_view kind);

// A part read at most once per workbook (the styles): its bytes the first time,
// none after that or when `name` is empty or the package has no such part.
Result<std::optional<std::string>> read_part_once(ZipParts& zip, const std::string& name, bool& read_before);

// "_x000D_" escapes of OOXML strings replaced by the character.
std::string ooxml_unescape(std::string_view text);

}  // namespace vornix::links

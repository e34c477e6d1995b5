#include "links/doctext/zip_entry.hpp"

#include <memory>

namespace vornix::links {

namespace {

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::unexpected<ZipEntryFault> damaged(std::string text) {
  return std::unexpected(ZipEntryFault{false, std::move(text)});
}

}  // namespace

std::expected<std::uint64_t, ZipEntryFault> zip_entry_size(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0)
    return damaged(zip_error_strerror(zip_get_error(archive)));
  if (!(st.valid & ZIP_STAT_SIZE)) return damaged("its size is not known");
  return st.size;
}

std::optional<std::string> zip_entry_end_fault(zip_file_t* file, std::string_view name) {
  char extra;
  const zip_int64_t tail = zip_fread(file, &extra, 1);
  if (tail < 0) return zip_error_strerror(zip_file_get_error(file));
  if (tail > 0) return "the part " + std::string(name) + " is longer than its declared size";
  return std::nullopt;
}

std::expected<std::string, ZipEntryFault> read_zip_entry(zip_t* archive, zip_uint64_t index, std::string_view name) {
  const auto size = zip_entry_size(archive, index);
  if (!size) return std::unexpected(size.error());
  if (*size > kMaxPartBytes) return std::unexpected(ZipEntryFault{true, "too large to read", *size});
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return damaged(zip_error_strerror(zip_get_error(archive)));
  // Inflated straight into the string, without clearing it first. The callback's second argument
  // is the room given, which the library may round up (the grown capacity): read the size asked for.
  // The callback only counts (it must not throw); the faults are written after it.
  std::string bytes;
  const auto want = static_cast<std::size_t>(*size);
  zip_int64_t last = 1;  // the last read's result
  bytes.resize_and_overwrite(want, [&](char* p, std::size_t) {
    std::size_t got = 0;
    while (got < want && (last = zip_fread(file.get(), p + got, want - got)) > 0) got += static_cast<std::size_t>(last);
    return got;
  });
  if (last < 0) return damaged(zip_error_strerror(zip_file_get_error(file.get())));
  if (last == 0) return damaged("the part " + std::string(name) + " ends before its declared size");
  if (auto end = zip_entry_end_fault(file.get(), name)) return damaged(std::move(*end));
  return bytes;
}

}  // namespace vornix::links

#pragma once
// One entry of a zip archive read as the documents and the workbooks both read it: sized by its
// declared size, refused over kMaxPartBytes before anything is allocated, and read on to its end,
// where libzip checks the CRC. An entry that ends before or after its declared size is damaged.
#include <zip.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::links {

inline constexpr std::uint64_t kMaxPartBytes = 104'857'600;

// `too_large`: declared over kMaxPartBytes (`size`: as declared); otherwise the entry is damaged
// and `text` says how.
struct ZipEntryFault {
  bool too_large = false;
  std::string text;
  std::uint64_t size = 0;
};

// The entry at `index` whole; `name` names it in the faults.
std::expected<std::string, ZipEntryFault> read_zip_entry(zip_t* archive, zip_uint64_t index, std::string_view name);

// The entry's declared size, or the fault of an entry that cannot be read at all. A reader that
// walks the entry in pieces holds none of it whole: no bound on the size here.
std::expected<std::uint64_t, ZipEntryFault> zip_entry_size(zip_t* archive, zip_uint64_t index);

// Once an entry's declared size has been read from `file`: one read more reaches its end, so that a
// CRC mismatch shows, and finds any bytes past the declared size. The fault, or none.
std::optional<std::string> zip_entry_end_fault(zip_file_t* file, std::string_view name);

}  // namespace vornix::links

#pragma once
// Owned libarchive handles, the text of a handle's last error and the kind of an entry, for every
// place that reads or writes an archive with libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "runtimes/archive.hpp"

namespace vornix::runtimes {

struct ArchiveReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadDeleter>;
using ArchiveWriter = std::unique_ptr<struct archive, ArchiveWriteDeleter>;

// The handle's last error, or a general text when it has none.
std::string archive_text(struct archive* a);

// What an entry is, as check_entry takes it; devices, fifos and sockets are `other` (refused).
EntryKind entry_kind(struct archive_entry* entry);

}  // namespace vornix::runtimes

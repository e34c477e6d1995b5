/*
 * Translates what libarchive reports, its error text and entry fields, into the string and
 * EntryKind the archive code works with.
 */
#include "runtimes/archive_handles.hpp"

namespace vornix::runtimes {

std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

EntryKind entry_kind(struct archive_entry* entry) {
  // Asked before the file type, because a hard link is marked by its target name and not by a
  // type.
  if (archive_entry_hardlink(entry) != nullptr) return EntryKind::hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryKind::file;
    case AE_IFDIR: return EntryKind::directory;
    case AE_IFLNK: return EntryKind::symlink;
    default: return EntryKind::other;
  }
}

}  // namespace vornix::runtimes

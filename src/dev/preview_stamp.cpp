/*
 * Boils a folder tree down to one 64-bit number. preview_stamp feeds the root itself, then
 * StampWalk::folder recurses through the children, and each entry with readable metadata is
 * appended to one shared byte buffer. That buffer is hashed once, after the walk, so listing order
 * matters as well as content.
 */
#include "dev/preview_stamp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/siphash.hpp"

namespace vornix::dev {
namespace {

// Goes by the name alone, so a plain file called "build" is skipped just like a folder of that
// name.
bool left_out(std::string_view name) {
  return name.starts_with('.') || name == "venv" || name == "dist" || name == "build" || name == "__pycache__" ||
         name == "node_modules";
}

// Lowest byte first: 258 is written as 2, 1 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

class StampWalk {
 public:
  // Feeds one entry: path bytes, a 0 byte, size (u64 LE), whether the time is known, and the time
  // in nanoseconds since 1970 (i64 LE). Unreadable metadata feeds nothing but still counts.
  void entry(const std::string& path, const struct stat* st) {
    ++count_;
    if (!st) return;
    bytes_ += path;
    bytes_ += '\0';
    put_u64(bytes_, static_cast<std::uint64_t>(st->st_size));
    // A time before 1970 counts as unknown: the flag byte 0 ends the record, with no time bytes
    // after it.
    if (st->st_mtim.tv_sec < 0) {
      bytes_ += '\0';
    } else {
      bytes_ += '\1';
      const std::int64_t ns = static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
      put_u64(bytes_, static_cast<std::uint64_t>(ns));
    }
  }

  bool full() const { return count_ >= kStampEntries; }

  void folder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    // The limit is tested before each entry and the count is shared by the recursion, so once it
    // is reached every open level stops and closes its folder.
    while (!full()) {
      const dirent* e = ::readdir(dir);
      if (!e) break;
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || left_out(name)) continue;
      std::string child = path;
      if (!child.ends_with('/')) child += '/';
      child += name;
      struct stat st {};
      // Looks at a link itself, not its target, so a link to a folder is recorded but never
      // entered and cannot lead the walk in circles.
      const bool known = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      entry(child, known ? &st : nullptr);
      if (known && S_ISDIR(st.st_mode)) folder(child);
    }
    ::closedir(dir);
  }

  std::uint64_t hash() const { return siphash13(bytes_); }

 private:
  std::size_t count_ = 0;
  std::string bytes_;
};

}  // namespace

std::uint64_t preview_stamp(const std::filesystem::path& root) {
  StampWalk walk;
  const std::string path = root.native();
  struct stat st {};
  // Unlike the entries below it, the root is followed if it is a link. An empty path, as a
  // poisoned ServedRoot gives, feeds no bytes, so the stamp is then the hash of an empty buffer.
  const bool known = !path.empty() && ::stat(path.c_str(), &st) == 0;
  walk.entry(path, known ? &st : nullptr);
  if (known && S_ISDIR(st.st_mode)) walk.folder(path);
  return walk.hash();
}

}  // namespace vornix::dev

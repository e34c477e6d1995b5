#pragma once
// A small tmpfs for tests of a full disk. It is mounted in a mount namespace of the calling thread's
// own (unshare moves only that thread), so nothing outside the test sees it; code under test that
// touches it must run on that thread, or in a program started from it (a child starts in its
// parent thread's namespace).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "base/unique_fd.hpp"

namespace vornix::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` on the folder `at`, made when missing.
  SmallDisk(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes);
    mount_at(at, [&] { return ::mount("vornix-small-disk", at.c_str(), "tmpfs", 0, options.c_str()); });
  }
  // Shows the folder `from` at `at` too (a bind mount), e.g. big files a test reads on its small disk.
  static SmallDisk bound(const std::filesystem::path& from, const std::filesystem::path& at) {
    return SmallDisk(from, at);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(SmallDisk&& other) noexcept
      : at_(std::move(other.at_)), mounted_(std::exchange(other.mounted_, false)), why_(std::move(other.why_)) {}
  SmallDisk& operator=(SmallDisk&&) = delete;

  bool ready() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk with one file, then frees `room` bytes of it (whole pages): a later write of
  // more fails with ENOSPC.
  bool leave(std::size_t room) const {
    const auto filler = at_ / ".filler";
    UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return false;
    const std::string block(1 << 16, 'x');
    while (::write(fd.get(), block.data(), block.size()) > 0) {}
    if (errno != ENOSPC) return false;
    const auto size = static_cast<std::size_t>(::lseek(fd.get(), 0, SEEK_END));
    return room <= size && ::ftruncate(fd.get(), static_cast<off_t>(size - room)) == 0;
  }
  // Gives all the filler's room back.
  void free_all() const { std::filesystem::remove(at_ / ".filler"); }

 private:
  SmallDisk(const std::filesystem::path& from, const std::filesystem::path& at) : at_(at) {
    mount_at(at, [&] { return ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr); });
  }
  // Makes `at` and mounts there in the thread's own mount namespace, entered on the first mount.
  template <typename Mount>
  void mount_at(const std::filesystem::path& at, Mount mount) {
    std::filesystem::create_directories(at);
    thread_local bool own_namespace = false;
    if (!own_namespace && ::unshare(CLONE_NEWNS) != 0) {
      why_ = why("unshare");
    } else if (!own_namespace && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = why("private mounts");
    } else {
      own_namespace = true;
      mounted_ = mount() == 0;
      if (!mounted_) why_ = why("mount");
    }
  }
  static std::string why(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vornix::test

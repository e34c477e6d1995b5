#pragma once
// A folder "<prefix>-<pid>-XXXXXX" below the temporary folder, made at once and removed with
// everything in it when the holder ends; the random end keeps it from being one that an earlier
// process of the same number left behind. As a static it serves all the tests of one process and
// goes when the process exits. Only the process that made it removes it: a forked child that exits must not take
// its parent's folder away.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace vornix::test {

class PidTempDir {
 public:
  explicit PidTempDir(const std::string& prefix,
                      const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : owner_(::getpid()) {
    std::filesystem::create_directories(base);
    std::string name = (base / (prefix + "-" + std::to_string(owner_) + "-XXXXXX")).string();
    if (!::mkdtemp(name.data()))
      throw std::filesystem::filesystem_error("mkdtemp", name, {errno, std::generic_category()});
    path_ = name;
  }
  ~PidTempDir() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PidTempDir(const PidTempDir&) = delete;
  PidTempDir& operator=(const PidTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  pid_t owner_;
  std::filesystem::path path_;
};

}  // namespace vornix::test

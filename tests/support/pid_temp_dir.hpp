#pragma once
// A folder "<prefix>-<pid>" below the temporary folder, made at once and removed with everything in
// it when the holder ends. As a static it serves all the tests of one process and goes when the
// process exits. Only the process that made it removes it: a forked child that exits must not take
// its parent's folder away.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vornix::test {

class PidTempDir {
 public:
  explicit PidTempDir(const std::string& prefix,
                      const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : owner_(::getpid()), path_(base / (prefix + "-" + std::to_string(owner_))) {
    std::filesystem::create_directories(path_);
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

#pragma once
// Fixture folders made once per build tree by a script: the first test process that needs one
// makes it under a lock (into a temporary folder, then renamed), the others wait and reuse it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/build_tree.hpp"

namespace vornix::test {

// build/test-fixtures/<name>, made by `/usr/bin/python3 <script> <folder>` (script relative to
// the source tree) when it is not there yet.
inline std::filesystem::path made_fixtures(const std::string& name, const std::string& script) {
  const std::filesystem::path dir = build_tree() / "test-fixtures" / name;
  std::filesystem::create_directories(dir.parent_path());
  const std::string lock_path = dir.string() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock_path);
  if (!std::filesystem::exists(dir / "done")) {
    const auto tmp = dir.string() + ".tmp";
    std::filesystem::remove_all(tmp);
    const std::string cmd = "/usr/bin/python3 '" + (source_tree() / script).string() + "' '" + tmp + "'";
    if (std::system(cmd.c_str()) != 0) {
      ::close(lock);
      throw std::runtime_error(script + " failed");
    }
    std::filesystem::remove_all(dir);
    std::filesystem::rename(tmp, dir);
    ::close(::open((dir / "done").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ::close(lock);
  return dir;
}

}  // namespace vornix::test

/*
 * Replaces the running process with the program in the install folder, keeping its arguments. The
 * order matters: clean-up first, then the argument list, the flush and the descriptor marks, with
 * execv last because it returns only on failure.
 */
#include "update/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "update/update_install.hpp"

namespace vornix::update {
namespace {

void close_on_exec_from(int first) {
  if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Older kernels: mark each open descriptor.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (auto* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // Marking instead of closing leaves the descriptors usable should execv fail; the walk's own
    // one is closed by closedir.
    if (fd >= first && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::vector<std::string> original_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < all.size()) {
    auto end = all.find('\0', at);
    // Each argument ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", "" and "b"; empty
    // arguments survive.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

void restart_program(const app::AppHandle& app, const std::filesystem::path& install_folder,
                     const std::function<void(const app::AppHandle&)>& exit_cleanup) {
  if (exit_cleanup) {
    try {
      exit_cleanup(app);
    } catch (...) {
    }
  }
  auto args = original_arguments();
  const std::string program = (install_folder / kProgramName).string();
  if (args.empty()) args.push_back(program);
  // These pointers reach into args, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers.
  std::fflush(nullptr);
  close_on_exec_from(3);
  ::execv(program.c_str(), argv.data());
  app.write_log(std::string("restart failed: ") + std::strerror(errno));
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace vornix::update

#pragma once
// The process table read from /proc with raw system calls only, no allocation and no locale: the
// kill-on-exit watchdog runs this after a fork. For src/platform/ only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace vornix::platform {

struct StatRow {
  pid_t pid, ppid, pgid, sid;
  unsigned long long start;  // clock ticks after boot
  char state;
};

// Text building and parsing without the C library's allocating or locale-aware helpers.
char* put_text(char* at, const char* text);
char* put_number(char* at, long long v);
const char* take_number(const char* at, long long& v);
ssize_t read_small(const char* path, char* buf, std::size_t size);
bool read_stat_row(pid_t pid, StatRow& row);

// The start time of the process `pid`, 0 when there is none.
unsigned long long start_of(pid_t pid);

// Calls f(number) for every numeric entry of a /proc folder.
template <class F>
void each_numeric_entry(const char* folder, F&& f) {
  int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[16384];
  while (true) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      long long v = 0;
      const char* end = take_number(d->d_name, v);
      if (end && *end == '\0' && v > 0) f(static_cast<pid_t>(v));
    }
  }
  ::close(dir);
}

// Calls f(child) for every child of every thread of `pid`.
template <class F>
void each_child(pid_t pid, F&& f) {
  char folder[64];
  put_text(put_number(put_text(folder, "/proc/"), pid), "/task");
  each_numeric_entry(folder, [&](pid_t tid) {
    char path[96];
    put_text(put_number(put_text(put_text(path, folder), "/"), tid), "/children");
    char buf[8192];
    if (read_small(path, buf, sizeof buf) <= 0) return;
    const char* at = buf;
    long long v = 0;
    while ((at = take_number(at, v)) != nullptr) f(static_cast<pid_t>(v));
  });
}

}  // namespace vornix::platform

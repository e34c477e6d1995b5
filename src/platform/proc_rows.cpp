/*
 * Builds /proc paths and parses what they hold, using only caller or stack buffers. The put
 * functions return the position of the terminating zero, so nested calls append; read_stat_row
 * combines them with read_small and take_number to fill a row.
 */
#include "platform/proc_rows.hpp"

namespace vornix::platform {

char* put_text(char* at, const char* text) {
  while (*text) *at++ = *text++;
  *at = '\0';
  return at;
}

char* put_number(char* at, long long v) {
  char digits[24];
  int n = 0;
  if (v < 0) {
    *at++ = '-';
    v = -v;
  }
  // Digits come out lowest first, hence the reversed copy below; testing after the first digit
  // makes zero print as "0".
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) > 0);
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  return at;
}

const char* take_number(const char* at, long long& v) {
  while (*at == ' ') ++at;
  bool negative = *at == '-';
  if (negative) ++at;
  if (*at < '0' || *at > '9') return nullptr;
  v = 0;
  while (*at >= '0' && *at <= '9') v = v * 10 + (*at++ - '0');
  if (negative) v = -v;
  return at;
}

ssize_t read_small(const char* path, char* buf, std::size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, size - 1);
  ::close(fd);
  if (n >= 0) buf[n] = '\0';
  return n;
}

bool read_stat_row(pid_t pid, StatRow& row) {
  char path[64];
  put_text(put_number(put_text(path, "/proc/"), pid), "/stat");
  char buf[1024];
  if (read_small(path, buf, sizeof buf) <= 0) return false;
  // The command name may itself contain ')', so only the last one ends it: in "7 (a) b) S 1" the
  // state is S.
  const char* rp = nullptr;
  for (const char* c = buf; *c; ++c)
    if (*c == ')') rp = c;
  if (!rp || rp[1] != ' ' || !rp[2]) return false;
  row.pid = pid;
  row.state = rp[2];
  const char* at = rp + 3;
  // Index 0 is stat field 4, the parent pid, so index 18 is field 22, the start time.
  long long fields[19];
  for (long long& f : fields) {
    at = take_number(at, f);
    if (!at) return false;
  }
  row.ppid = static_cast<pid_t>(fields[0]);
  row.pgid = static_cast<pid_t>(fields[1]);
  row.sid = static_cast<pid_t>(fields[2]);
  row.start = static_cast<unsigned long long>(fields[18]);
  return true;
}

unsigned long long start_of(pid_t pid) {
  StatRow row{};
  return read_stat_row(pid, row) ? row.start : 0;
}

}  // namespace vornix::platform

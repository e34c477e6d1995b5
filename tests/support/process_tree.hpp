#pragma once
// A program's whole process tree as /proc shows it: which processes run below one, the CPU they
// use over a while, and the memory they hold (PSS, so that pages shared between them count once).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vornix::test {

struct ProcTimes {
  pid_t ppid = 0;
  std::string name;
  long long ticks = 0;  // user + system time
};

// A file of /proc read whole through the descriptor `fd`, which this closes; "" when it cannot be
// read. A process may end between the open and the read of its files: read(2) then fails with
// ESRCH, which a stream buffer throws as an exception (read through an iterator, nothing catches it).
inline std::string proc_text(int fd) {
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.clear();
    break;
  }
  ::close(fd);
  return out;
}
inline std::string proc_text(const std::filesystem::path& file) {
  return proc_text(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

inline std::map<pid_t, ProcTimes> all_processes() {
  namespace fs = std::filesystem;
  std::map<pid_t, ProcTimes> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_text(entry.path() / "stat");
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime;
    if (fields)
      out[std::stoi(pid)] = {static_cast<pid_t>(ppid), stat.substr(open + 1, close - open - 1), utime + stime};
  }
  return out;
}

// True while the process exists and is not a zombie (a process that ended but was not reaped; the
// process that inherits it need not reap it).
inline bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Whether the process is gone (or a zombie) within `limit`.
inline bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Processes below `root`, with their times; `root` itself too when asked.
inline std::map<pid_t, ProcTimes> tree_below(pid_t root, bool with_root = false) {
  const auto all = all_processes();
  std::set<pid_t> in{root};
  std::map<pid_t, ProcTimes> out;
  if (with_root && all.count(root)) out[root] = all.at(root);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, t] : all) {
      if (in.count(pid) || !in.count(t.ppid)) continue;
      in.insert(pid);
      out[pid] = t;
      grew = true;
    }
  }
  return out;
}

struct TreeCpu {
  double percent = 0;   // of one core, the whole tree
  std::string by_name;  // the busiest processes, for the output
};

// What the tree below `root` used over `window`; `leave_out` (a process in it) is not counted
// itself, though what is below it is.
inline TreeCpu tree_cpu(pid_t root, std::chrono::seconds window, bool with_root = false, pid_t leave_out = 0) {
  const auto before = tree_below(root, with_root);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto after = tree_below(root, with_root);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_tick = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::map<std::string, long long> names;
  long long ticks = 0;
  for (const auto& [pid, t] : after) {
    if (pid == leave_out) continue;
    const auto it = before.find(pid);
    const long long used = t.ticks - (it == before.end() ? 0 : it->second.ticks);
    ticks += used;
    names[t.name] += used;
  }
  std::vector<std::pair<long long, std::string>> busiest;
  for (const auto& [name, used] : names)
    if (used > 0) busiest.emplace_back(used, name);
  std::sort(busiest.rbegin(), busiest.rend());
  TreeCpu out{static_cast<double>(ticks) * per_tick, ""};
  char part[128];
  for (const auto& [used, name] : busiest) {
    std::snprintf(part, sizeof part, "%s%s %.1f", out.by_name.empty() ? "" : ", ", name.c_str(),
                  static_cast<double>(used) * per_tick);
    out.by_name += part;
  }
  return out;
}

// Fields of one process's smaps_rollup that start with one of `names`, summed, in KiB (0 once it
// has gone).
inline long smaps_kib(pid_t pid, std::initializer_list<const char*> names) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long total = 0;
  for (std::string line; std::getline(in, line);)
    for (const char* name : names)
      if (line.rfind(name, 0) == 0) total += std::atol(line.c_str() + std::string_view(name).size());
  return total;
}

// One process's proportional set size: its own pages, and its share of those it maps with others
// (any process on the machine).
inline long pss_kib(pid_t pid) { return smaps_kib(pid, {"Pss:"}); }

// The pages only this process maps, which no other process's libraries or web views shift.
inline long private_kib(pid_t pid) { return smaps_kib(pid, {"Private_Clean:", "Private_Dirty:"}); }

}  // namespace vornix::test

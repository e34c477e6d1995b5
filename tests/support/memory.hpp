#pragma once
// The process's resident memory as the kernel reports it, for generous bounds in tests.
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace vornix::test {

// A "kB" field of /proc/self/status ("VmRSS", "VmHWM", ...) in bytes; 0 when it is missing.
inline std::size_t proc_status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Resident now, and the most the process has had resident so far.
inline std::size_t resident_bytes() { return proc_status_bytes("VmRSS"); }
inline std::size_t peak_resident_bytes() { return proc_status_bytes("VmHWM"); }

// How far the peak rose above `before` (a resident figure read earlier). The kernel's counters are
// kept per CPU and summed lazily, so the peak may read a page or two below an earlier resident
// figure: that is no growth, not a wrapped difference.
inline std::size_t peak_resident_growth(std::size_t before) {
  const std::size_t peak = peak_resident_bytes();
  return peak > before ? peak - before : 0;
}

// Starts the peak over from what is resident now, so a test measures only its own peak.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vornix::test

#pragma once
// What the kernel counts of the calling thread's I/O (/proc/thread-self/io).
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace vornix::test {

// The bytes this thread has handed to write(2) so far; none when the kernel does not say.
inline std::optional<std::uint64_t> thread_bytes_written() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return std::nullopt;
}

}  // namespace vornix::test

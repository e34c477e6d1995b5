#pragma once
// What the kernel shows of this process's threads: how many there are (/proc/self/task) and what
// the calling thread has written (/proc/thread-self/io).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vornix::test {

// Threads of this process, as the kernel lists them.
inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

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

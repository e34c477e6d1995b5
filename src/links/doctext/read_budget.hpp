#pragma once
// What one read may hold in memory while it builds its result. A small file can unpack into a great
// deal (a table of millions of strings, millions of cells of one letter), so the readers charge what
// they hold as they build it, and the read ends once the total passes the limit, before memory runs
// short. What stays held until the read ends stays charged: the budget bounds the read's peak.
#include <algorithm>
#include <cstdint>
#include <string>

namespace vornix::links {

// What a workbook of five million number cells (the most a sheet may have) takes to hold, with room
// for its strings; with the pieces of a part a reader holds beside it (at most a 16 MB piece of a
// streamed part), a read stays under 256 MB.
inline constexpr std::uint64_t kReadBudgetBytes = std::uint64_t{192} << 20;

class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t limit = kReadBudgetBytes) : limit_(limit) {}

  // Adds `bytes` to what the read holds; false once the total is over the limit, and from then on.
  bool charge(std::uint64_t bytes) {
    used_ = bytes > UINT64_MAX - used_ ? UINT64_MAX : used_ + bytes;
    return !over();
  }
  // Gives back what a reader has freed.
  void release(std::uint64_t bytes) { used_ -= std::min(bytes, used_); }
  // Whether `bytes` more would still fit.
  bool fits(std::uint64_t bytes) const { return bytes <= limit_ - std::min(used_, limit_); }
  // Whether a buffer that grows by doubling its room may reach `bytes`: while it grows, it holds its
  // old and its new room, twice what it keeps.
  bool fits_growing(std::uint64_t bytes) const { return bytes <= UINT64_MAX / 2 && fits(2 * bytes); }
  bool over() const { return used_ > limit_; }
  std::uint64_t used() const { return used_; }
  std::uint64_t limit() const { return limit_; }

  // "too large to read (193 MB in memory; at most 192 MB)".
  std::string too_large_text() const;

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// Bytes as whole megabytes (of 2^20 bytes), rounded up, as the readers' limits name sizes.
std::uint64_t megabytes_up(std::uint64_t bytes);

}  // namespace vornix::links

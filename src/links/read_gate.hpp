#pragma once
// One read of a linked document or workbook at a time in the whole program. The tool step runs
// the read-only calls of one reply together, and agent runs of several activities may read at
// once: each read is bounded on its own, and taking turns bounds them together.
#include <optional>

#include "agent/tools/linked_file_tools.hpp"

namespace vornix::links {

// The turn, held while it lives.
class ReadTurn {
 public:
  ReadTurn(ReadTurn&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ReadTurn& operator=(ReadTurn&&) = delete;
  ~ReadTurn();

 private:
  friend std::optional<ReadTurn> wait_read_turn(const agent::tools::StopCheck& stopped);
  ReadTurn() = default;
  bool held_ = true;
};

// Waits for the turn; none once `stopped` says so while waiting (it is asked a few times a second).
std::optional<ReadTurn> wait_read_turn(const agent::tools::StopCheck& stopped);

}  // namespace vornix::links

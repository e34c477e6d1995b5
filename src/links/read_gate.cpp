#include "links/read_gate.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vornix::links {

namespace {

std::mutex gate_mutex;
std::condition_variable gate_free;
bool gate_busy = false;

}  // namespace

ReadTurn::~ReadTurn() {
  if (!held_) return;
  {
    std::lock_guard lock(gate_mutex);
    gate_busy = false;
  }
  gate_free.notify_one();
}

std::optional<ReadTurn> wait_read_turn(const agent::tools::StopCheck& stopped) {
  // The stop check has no signal of its own: it is asked between short waits, without the lock.
  while (!(stopped && stopped())) {
    std::unique_lock lock(gate_mutex);
    if (gate_busy) gate_free.wait_for(lock, std::chrono::milliseconds(100));
    if (!gate_busy) {
      gate_busy = true;
      return ReadTurn();
    }
  }
  return std::nullopt;
}

}  // namespace vornix::links

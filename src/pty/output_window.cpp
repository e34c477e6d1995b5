#include "pty/output_window.hpp"

#include <algorithm>

namespace vornix::pty {

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a character starts here
    if (byte >= 0xF0) ++units;           // outside the BMP: a surrogate pair
  }
  return units;
}

void OutputWindow::sent(std::size_t units) {
  std::lock_guard lock(mutex_);
  unwritten_ += units;
}

void OutputWindow::written(std::size_t units) {
  {
    std::lock_guard lock(mutex_);
    paced_ = true;
    // After the guard let the reader go, what the page tells of earlier output is no longer counted.
    unwritten_ -= std::min(unwritten_, units);
    ++told_;
  }
  changed_.notify_all();
}

void OutputWindow::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool OutputWindow::paced() const {
  std::lock_guard lock(mutex_);
  return paced_ && !released_;
}

void OutputWindow::wait_for_room() {
  std::unique_lock lock(mutex_);
  while (!room()) {
    const auto seen = told_;
    if (!changed_.wait_for(lock, guard_, [&] { return room() || told_ != seen; })) {
      paced_ = false;
      unwritten_ = 0;
      return;
    }
  }
}

OutputWindow::Typing::Typing(OutputWindow& window) : window_(window) {
  {
    std::lock_guard lock(window_.mutex_);
    ++window_.typing_;
  }
  window_.changed_.notify_all();
}

OutputWindow::Typing::~Typing() {
  std::lock_guard lock(window_.mutex_);
  --window_.typing_;
}

}  // namespace vornix::pty

#pragma once
// How far a terminal's output may run ahead of the page. The page tells what its widget has
// written; once more than a bound is sent and not yet written, the reader stops reading, so the
// rest waits in the pty and the shell's writes block, as on a terminal that draws slowly. Paced
// by time alone, a print loop on a busy machine queued output for the window faster than the
// page could write it, and the page's answers and the effect of Ctrl-C waited behind it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace vornix::pty {

// Counted in UTF-16 code units, the length of the text as the page sees it.
inline constexpr std::size_t kOutputAhead = 128 * 1024;
// A page that lets this pass without telling anything while the reader waits is taken to be gone
// (reloaded, or never listening): the reader goes on unpaced until the page tells again. An
// ended page must not leave a shell, or a dev server in it, blocked on its output.
inline constexpr std::chrono::milliseconds kWrittenGuard{15000};

// The length of valid UTF-8 `text` in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

class OutputWindow {
 public:
  explicit OutputWindow(std::size_t ahead = kOutputAhead, std::chrono::milliseconds guard = kWrittenGuard)
      : ahead_(ahead), guard_(guard) {}
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;

  // The reader sent `units` of output.
  void sent(std::size_t units);
  // The page wrote `units` of output. The first of these starts the pacing: a page that never
  // tells is not waited for.
  void written(std::size_t units);
  // The terminal left the table: nobody can tell any more.
  void release();
  // Whether the page paces the output (the reader need not pause by time).
  bool paced() const;

  // Blocks while the page paces and more than the bound is unwritten. Typed input being written
  // lets the reader go on: the shell may be blocked on its output and read no input until it can
  // write, and the page's next word waits behind that input on the command thread.
  void wait_for_room();

  // Held while input is written to the terminal.
  class Typing {
   public:
    explicit Typing(OutputWindow& window);
    ~Typing();
    Typing(const Typing&) = delete;
    Typing& operator=(const Typing&) = delete;

   private:
    OutputWindow& window_;
  };

 private:
  bool room() const { return !paced_ || released_ || typing_ > 0 || unwritten_ <= ahead_; }

  const std::size_t ahead_;
  const std::chrono::milliseconds guard_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t unwritten_ = 0;
  std::uint64_t told_ = 0;  // how often the page told; a wait ends early when it tells
  int typing_ = 0;
  bool paced_ = false;
  bool released_ = false;
};

}  // namespace vornix::pty

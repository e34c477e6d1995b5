#pragma once
// Giving up a read that nobody waits for any more: the linked-file tools read documents and sheets
// for an agent run, and a stopped run must not wait for a long read to finish. While a scope is
// alive on a thread, the readers on that thread ask read_stopped() as they go (the XML reader every
// few thousand events, the PDF helper's wait at every slice) and end with a failure once it says
// so. The readers take no argument for it, so that every format under the tools is covered alike.
#include <functional>

namespace vornix::links {

// What a reader stopped this way fails with (the tools answer a stopped run in their own words).
inline constexpr const char* kReadStoppedText = "the read was stopped";

class ReadStopScope {
 public:
  // `stopped`: asked from this thread during the scope; true once the read should end.
  explicit ReadStopScope(std::function<bool()> stopped);
  ~ReadStopScope();
  ReadStopScope(const ReadStopScope&) = delete;
  ReadStopScope& operator=(const ReadStopScope&) = delete;

  // Whether the read should end: once the check has said so, it stays so.
  bool stopped();
  // Whether the check said so when a reader asked: what was read may then be cut short.
  bool stop_seen() const { return stopped_; }

 private:
  std::function<bool()> check_;
  ReadStopScope* outer_;
  bool stopped_ = false;
};

// Whether a scope of this thread (the innermost, then those around it) says the read should end;
// false outside every scope.
bool read_stopped();

}  // namespace vornix::links

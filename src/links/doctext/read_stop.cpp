/*
 * Links a thread's live scopes into a stack, so they must end innermost first, on their own
 * thread.
 */
#include "links/doctext/read_stop.hpp"

namespace vornix::links {

namespace {
thread_local ReadStopScope* innermost = nullptr;
}  // namespace

ReadStopScope::ReadStopScope(std::function<bool()> stopped) : check_(std::move(stopped)), outer_(innermost) {
  innermost = this;
}

ReadStopScope::~ReadStopScope() { innermost = outer_; }

bool ReadStopScope::stopped() {
  // An empty check stops nothing itself; after a true answer it isn't called again.
  if (!stopped_ && check_ && check_()) stopped_ = true;
  return stopped_ || (outer_ && outer_->stopped());
}

bool read_stopped() { return innermost && innermost->stopped(); }

}  // namespace vornix::links

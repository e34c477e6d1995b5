/*
 * Aliases the system clock to an empty shared_ptr, so dropping the last copy deletes nothing.
 */
#include "agent/conversation/run_context.hpp"

namespace vornix::agent {

std::shared_ptr<Clock> shared_system_clock() {
  return std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &system_clock());
}

}  // namespace vornix::agent

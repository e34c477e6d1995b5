// Step 13 is built on its own branch; until it is merged the step reports that it is missing.
#include "selftest/starter_step.hpp"

namespace vornix::selftest {

StepOutcome selftest_starter_app(const std::filesystem::path&, const std::filesystem::path&) {
  return {false, "not built"};
}

}  // namespace vornix::selftest

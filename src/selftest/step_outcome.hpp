#pragma once

#include <string>

namespace vornix::selftest {

// What one self-test step gives the driver: whether it passed, and its detail text (possibly several
// lines, possibly empty). The driver times the step itself.
struct StepOutcome {
  bool passed = false;
  std::string detail;
};

}  // namespace vornix::selftest

#include "base/build_version.hpp"

#include "build_config.hpp"

namespace vornix::build {
// Weak: an executable's own definition wins.
[[gnu::weak]] const char* version() { return kVersion; }
}  // namespace vornix::build

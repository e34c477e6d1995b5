// The version of vornix-next: the program as a newer release, for the updater's window test.
#include "base/build_version.hpp"

namespace vornix::build {
const char* version() { return "0.2.16"; }
}  // namespace vornix::build

// The installed program looks for its resources only beside itself.
#include "base/source_dir.hpp"

namespace vornix::build {
const char* source_dir() { return ""; }
}  // namespace vornix::build

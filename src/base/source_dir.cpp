// Alone in its file, so an executable that defines source_dir() itself carries no source path.
#include "base/source_dir.hpp"

#include "build_source_dir.hpp"

namespace vornix::build {
const char* source_dir() { return kResourceSourceDir; }
}  // namespace vornix::build

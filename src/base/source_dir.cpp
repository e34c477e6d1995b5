// Alone in its file, so an executable that defines source_dir() itself carries no source path.
#include "base/source_dir.hpp"

#include "build_config.hpp"

namespace vornix::build {
const char* source_dir() { return kSourceDir; }
}  // namespace vornix::build

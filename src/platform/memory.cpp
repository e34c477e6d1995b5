#include "platform/memory.hpp"

#include <malloc.h>

namespace vornix::platform {

void release_free_memory() { malloc_trim(0); }

}  // namespace vornix::platform

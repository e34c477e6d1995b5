#pragma once
// Random (version 4) UUIDs from the kernel's random source.
#include <string>

namespace vornix {

// Lower-case hexadecimal in the 8-4-4-4-12 form.
std::string uuid_v4();

}  // namespace vornix

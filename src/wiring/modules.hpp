#pragma once
// The subsystems linked into this program, in order.
#include "command/module.hpp"

namespace vornix::wiring {

// The program's modules. Their order is the order their state objects are registered in.
command::ModuleList program_modules();

}  // namespace vornix::wiring

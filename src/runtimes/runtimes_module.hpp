#pragma once
// The runtimes' module: runtime_prepare. The runtimes keep no state object of their own.
#include <memory>

#include "command/module.hpp"

namespace vornix::runtimes {

std::shared_ptr<command::Module> runtimes_module();

}  // namespace vornix::runtimes

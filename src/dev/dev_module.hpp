#pragma once
// The dev server's module: PreviewState and DevState, the dev and preview commands.
#include <memory>

#include "command/module.hpp"

namespace vornix::dev {

std::shared_ptr<command::Module> dev_module();

}  // namespace vornix::dev

#pragma once
// The updater's module: UpdateState and the update commands; a waiting update is installed at quit.
#include <memory>

#include "command/module.hpp"

namespace vornix::update {

std::shared_ptr<command::Module> update_module();

}  // namespace vornix::update

#pragma once
// The texts the project_outputs tool makes of the platform's reply (tool in command_tools.hpp).
#include <string>

#include "base/json_fwd.hpp"

namespace vornix::agent::tools {

// The "outputs" member of a list reply (any JSON value; not an array or empty: nothing saved).
std::string format_outputs_list(const Json& outputs);
// The "output" member of a one-output reply (any JSON value; missing fields show empty).
std::string format_output_item(const Json& output);

}  // namespace vornix::agent::tools

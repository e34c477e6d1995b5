#pragma once
// Environment lists as they are handed to a child, changed before the start.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::platform {

// Environment as ordered pairs; names compare case-sensitively (Linux).
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Sets a variable: its first setting takes the value, later settings of the name are dropped (a
// shell would take the last, getenv the first), and a name not yet there is added at the end.
void set_env(EnvPairs& env, const std::string& name, const std::string& value);

// The first setting of `name`, as getenv sees it; null when there is none.
const std::string* env_value(const EnvPairs& env, std::string_view name);

}  // namespace vornix::platform

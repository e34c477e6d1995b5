/*
 * Edits and searches an ordered environment list by linear scan, keeping the order of the
 * remaining entries.
 */
#include "platform/env_pairs.hpp"

#include <algorithm>

namespace vornix::platform {

void set_env(EnvPairs& env, const std::string& name, const std::string& value) {
  auto it = std::find_if(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
  if (it == env.end()) {
    env.emplace_back(name, value);
    return;
  }
  it->second = value;
  // Setting A to 9 in A=1, B=2, A=3 leaves A=9, B=2.
  env.erase(std::remove_if(std::next(it), env.end(), [&](const auto& p) { return p.first == name; }), env.end());
}

const std::string* env_value(const EnvPairs& env, std::string_view name) {
  for (const auto& [n, v] : env)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace vornix::platform

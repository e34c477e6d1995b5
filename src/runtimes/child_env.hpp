#pragma once
// The environment every child started for the student's work gets, and the shell process that
// runs one command line in it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "platform/process.hpp"

namespace vornix::runtimes {

using platform::EnvPairs;

// Tool locations inside one unpacked runtimes root. Nothing here is tested for existence.
struct RuntimeToolPaths {
  std::filesystem::path python_exe;              // <root>/python/bin/python3
  std::vector<std::filesystem::path> path_dirs;  // python/bin, node/bin, uv, busybox
};
RuntimeToolPaths runtime_tool_paths(const std::filesystem::path& root);

// Inherited names that would send Python or Node.js elsewhere; removed from every child.
extern const std::vector<std::string> kRemovedEnvNames;

// The system's certificate bundle, found where OpenSSL's own default points (SSL_CERT_FILE
// aside), then in the places Linux distributions keep it; none when no such file exists.
std::optional<std::filesystem::path> system_ca_bundle();

// The pairs that make node, npm, npx, pip and uv trust the system's certificates (a school's
// inspecting proxy is added there), leaving out each name set in `own` (the user's choice):
// NODE_USE_SYSTEM_CA, SSL_CERT_FILE (for node on systems that keep the bundle elsewhere, and
// Python's ssl) and PIP_CERT (pip carries its own list; REQUESTS_CA_BUNDLE also sets it).
// `bundle`: the user's SSL_CERT_FILE, else the system's.
EnvPairs system_trust_env(const EnvPairs& own, const std::optional<std::filesystem::path>& bundle);

// The 16 (name, value) pairs of the child environment, in a fixed order, PATH first, followed by
// system_trust_env for the program's own environment; the caches lie in the settings' data folder. inherit_path: the
// tail of PATH is the program's own PATH (the settings' PATH); else a fixed system path.
EnvPairs runtime_env(const std::filesystem::path& root, const std::filesystem::path& project,
                     bool inherit_path, const Settings& settings);

// The PATH of the system alone, without the runtimes or the activity: the program's own (the
// settings' PATH), else a fixed system path.
std::string system_path(const Settings& settings);

// The program's own environment, in the order of its environment block: what every child
// inherits before the pairs above are set over it.
EnvPairs current_environment();

// Names of npm/pnpm variables in `env` (as spelled there, in its order).
std::vector<std::string> collect_npm_env_names(const EnvPairs& env);
std::vector<std::string> collect_npm_env_names();

// `base` without kRemovedEnvNames and its npm names, then `pairs` set over it.
EnvPairs apply_child_env(EnvPairs base, const EnvPairs& pairs);

// A shell process for one command line, not started: busybox sh from the runtimes when present,
// else /bin/sh. The caller picks the standard streams.
platform::SpawnOptions build_shell_command(const std::string& command_line,
                                           const std::filesystem::path& cwd,
                                           const std::filesystem::path& root, const Settings& settings);

// <root>/busybox/busybox when it is a regular file (links followed).
bool has_busybox(const std::filesystem::path& root);

}  // namespace vornix::runtimes

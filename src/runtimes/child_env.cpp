/*
 * Puts together the environment and the command line of child processes. runtime_env derives the
 * name and value pairs from the runtimes root, the project folder and the settings, and appends
 * the certificate pairs; apply_child_env strips the unwanted names from an inherited environment
 * and sets such pairs over it. build_shell_command joins both steps, starting from the program's
 * current environment. The functions work on copies, so the program's own environment stays as it
 * is.
 */
#include "runtimes/child_env.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include <openssl/x509.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/env_pairs.hpp"
#include "platform/folders.hpp"

extern char** environ;

namespace vornix::runtimes {

namespace fs = std::filesystem;

const std::vector<std::string> kRemovedEnvNames = {
    "PYTHONHOME", "PYTHONPATH",    "PYTHONSTARTUP",     "NODE_OPTIONS",
    "NODE_PATH",  "CONDA_PREFIX",  "CONDA_DEFAULT_ENV", "PIP_REQUIRE_VIRTUALENV",
};

namespace {

// Used when the inherited PATH is not wanted: where every Linux system keeps its tools.
constexpr std::string_view kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool is_npm_name(std::string_view name) {
  // Compared in lower case because npm accepts its settings in either case: NPM_CONFIG_CACHE and
  // npm_config_cache both match.
  const std::string lower = ascii_lower(name);
  for (std::string_view prefix : {"npm_config_", "npm_package_", "npm_lifecycle_", "pnpm_"}) {
    if (lower.starts_with(prefix)) return true;
  }
  return lower == "npm_execpath" || lower == "npm_node_execpath" || lower == "init_cwd";
}

}  // namespace

RuntimeToolPaths runtime_tool_paths(const fs::path& root) {
  RuntimeToolPaths paths;
  paths.python_exe = root / "python" / "bin" / "python3";
  // This is also the search order in PATH: a tool in python/bin wins over one of the same name in
  // busybox.
  paths.path_dirs = {root / "python" / "bin", root / "node" / "bin", root / "uv", root / "busybox"};
  return paths;
}

std::string system_path(const Settings& settings) {
  // A PATH that is unset, empty or not UTF-8 gives the fixed path, so the result is never empty.
  if (settings.path && !settings.path->empty() && utf8::is_valid(*settings.path)) return *settings.path;
  return std::string(kSystemPath);
}

EnvPairs runtime_env(const fs::path& root, const fs::path& project, bool inherit_path, const Settings& settings) {
  const fs::path data = platform::data_dir(settings);
  const fs::path venv = project / ".venv";

  // The project's own environment comes first, so that its python and pip win over those of the
  // runtimes; the system's folders come last.
  std::string path = (venv / "bin").string();
  for (const fs::path& dir : runtime_tool_paths(root).path_dirs) path += ":" + dir.string();
  path += ":" + (data / "npm-global" / "bin").string();
  std::string tail;
  if (inherit_path) {
    // Unlike system_path, this has no fallback: an unset or non-UTF-8 PATH leaves the tail empty,
    // and children then find only the folders above.
    if (settings.path && utf8::is_valid(*settings.path)) tail = *settings.path;
  } else {
    tail = kSystemPath;
  }
  // An empty tail must not add its colon, since an empty PATH element means the current folder.
  if (!tail.empty()) path += ":" + tail;

  EnvPairs env = {
      {"PATH", path},
      {"VIRTUAL_ENV", venv.string()},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONUTF8", "1"},
      {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
      {"PIP_CACHE_DIR", (data / "pip-cache").string()},
      {"UV_CACHE_DIR", (data / "uv-cache").string()},
      {"UV_PYTHON_DOWNLOADS", "never"},
      {"NPM_CONFIG_CACHE", (data / "npm-cache").string()},
      {"NPM_CONFIG_PREFIX", (data / "npm-global").string()},
      {"NPM_CONFIG_UPDATE_NOTIFIER", "false"},
      {"NPM_CONFIG_FUND", "false"},
      {"COREPACK_HOME", (data / "corepack").string()},
      {"TERM", "xterm-256color"},
      {"COLORTERM", "truecolor"},
      {"VORNIX_RUNTIMES", root.string()},
  };
  const EnvPairs own = current_environment();
  const std::string* user_bundle = platform::env_value(own, "SSL_CERT_FILE");
  // An empty or non-UTF-8 value is not used as a bundle; the system's bundle is looked up in its
  // place.
  const bool keep = user_bundle != nullptr && !user_bundle->empty() && utf8::is_valid(*user_bundle);
  for (auto& pair : system_trust_env(own, keep ? std::optional<fs::path>(*user_bundle) : system_ca_bundle())) {
    env.push_back(std::move(pair));
  }
  return env;
}

std::optional<fs::path> system_ca_bundle() {
  // Debian's OpenSSL default is /usr/lib/ssl/cert.pem, a link to the bundle that
  // update-ca-certificates writes; the rest are where other distributions keep it.
  const fs::path candidates[] = {
      X509_get_default_cert_file(),         "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",   "/etc/ssl/ca-bundle.pem",
      "/etc/ssl/cert.pem",
  };
  // Links are followed, so a link to a bundle counts. With the error code, a missing or
  // unreachable path is simply passed over instead of throwing.
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

EnvPairs system_trust_env(const EnvPairs& own, const std::optional<fs::path>& bundle) {
  // Being present is enough: a name set to an empty value still counts as the user's choice.
  const auto user_set = [&own](std::string_view name) { return platform::env_value(own, name) != nullptr; };
  EnvPairs env;
  // Node 24 reads the system store only when asked; npm's own requests go through it too.
  if (!user_set("NODE_USE_SYSTEM_CA")) env.emplace_back("NODE_USE_SYSTEM_CA", "1");
  if (bundle && !user_set("SSL_CERT_FILE")) env.emplace_back("SSL_CERT_FILE", bundle->string());
  // Either name already chooses pip's certificates, so one set by the user keeps PIP_CERT from
  // being added.
  if (bundle && !user_set("PIP_CERT") && !user_set("REQUESTS_CA_BUNDLE"))
    env.emplace_back("PIP_CERT", bundle->string());
  return env;
}

EnvPairs current_environment() {
  EnvPairs env;
  // The block ends with a null pointer, and environ itself may be null, as after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The first equals sign splits the entry, so A=b=c gives the name A and the value b=c. An
    // entry without one is left out.
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr) continue;
    env.emplace_back(std::string(*entry, static_cast<std::size_t>(eq - *entry)), std::string(eq + 1));
  }
  return env;
}

std::vector<std::string> collect_npm_env_names(const EnvPairs& env) {
  std::vector<std::string> names;
  for (const auto& [name, value] : env) {
    if (utf8::is_valid(name) && is_npm_name(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> collect_npm_env_names() { return collect_npm_env_names(current_environment()); }

EnvPairs apply_child_env(EnvPairs base, const EnvPairs& pairs) {
  // The npm names are added as spelled in the base, because the removal below compares exactly.
  std::vector<std::string> removed = kRemovedEnvNames;
  for (std::string& name : collect_npm_env_names(base)) removed.push_back(std::move(name));
  auto named = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Removing must come before setting: NPM_CONFIG_CACHE and its like in the new pairs match the
  // npm filter too and would be lost in the other order.
  std::erase_if(base, [&](const auto& entry) { return named(removed, entry.first); });
  for (const auto& [name, value] : pairs) platform::set_env(base, name, value);
  return base;
}

bool has_busybox(const fs::path& root) {
  std::error_code ec;
  return fs::is_regular_file(root / "busybox" / "busybox", ec);
}

platform::SpawnOptions build_shell_command(const std::string& command_line, const fs::path& cwd,
                                           const fs::path& root, const Settings& settings) {
  platform::SpawnOptions options;
  if (has_busybox(root)) {
    // The command line stays one argument, so quotes, pipes and variables in it are read by sh
    // alone.
    options.argv = {(root / "busybox" / "busybox").string(), "sh", "-c", command_line};
  } else {
    options.argv = {"/bin/sh", "-c", command_line};
  }
  options.cwd = cwd.string();
  // The working folder doubles as the project, so its .venv/bin leads PATH.
  options.env = apply_child_env(current_environment(), runtime_env(root, cwd, true, settings));
  return options;
}

}  // namespace vornix::runtimes

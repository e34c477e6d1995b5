/*
 * Checks how a child process gets its environment and its command line. runtime_env builds the
 * name and value pairs for a runtimes root and an activity folder, system_trust_env supplies the
 * certificate settings, and apply_child_env lays such pairs over a filtered copy of what was
 * inherited. build_shell_command is checked first by its argv and then by running a command. Tests
 * whose result depends on the process's own environment pin it with ScopedEnv first.
 */
#include "runtimes/child_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"

namespace vornix::runtimes {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// Returns the first match, or null when the name is absent, so a missing name can be told from an
// empty value. The pointer leads into env: with a temporary list it holds only until the end of
// the full expression.
const std::string* find(const EnvPairs& env, const std::string& name) {
  for (const auto& [n, v] : env) {
    if (n == name) return &v;
  }
  return nullptr;
}

TEST(RuntimeEnv, PairsInOrder) {
  ScopedEnv own;
  // Certificate names set on the host would change the last pairs of the list. With SSL_CERT_FILE
  // already set, that name is not added again, but PIP_CERT takes its path.
  own.set("SSL_CERT_FILE", "/etc/ca.pem").unset("NODE_USE_SYSTEM_CA").unset("PIP_CERT").unset("REQUESTS_CA_BUNDLE");
  EnvPairs env = runtime_env("/rt", "/w/act", true, {.data_dir = "/d", .path = "/usr/bin:/bin"});
  const EnvPairs want = {
      {"PATH", "/w/act/.venv/bin:/rt/python/bin:/rt/node/bin:/rt/uv:/rt/busybox:/d/npm-global/bin:/usr/bin:/bin"},
      {"VIRTUAL_ENV", "/w/act/.venv"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONUTF8", "1"},
      {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
      {"PIP_CACHE_DIR", "/d/pip-cache"},
      {"UV_CACHE_DIR", "/d/uv-cache"},
      {"UV_PYTHON_DOWNLOADS", "never"},
      {"NPM_CONFIG_CACHE", "/d/npm-cache"},
      {"NPM_CONFIG_PREFIX", "/d/npm-global"},
      {"NPM_CONFIG_UPDATE_NOTIFIER", "false"},
      {"NPM_CONFIG_FUND", "false"},
      {"COREPACK_HOME", "/d/corepack"},
      {"TERM", "xterm-256color"},
      {"COLORTERM", "truecolor"},
      {"VORNIX_RUNTIMES", "/rt"},
      {"NODE_USE_SYSTEM_CA", "1"},
      {"PIP_CERT", "/etc/ca.pem"},
  };
  EXPECT_EQ(env, want);
  EXPECT_EQ(runtime_tool_paths("/rt").python_exe, fs::path("/rt/python/bin/python3"));
}

TEST(RuntimeEnv, PathTail) {
  const std::string head = "/w/.venv/bin:/rt/python/bin:/rt/node/bin:/rt/uv:/rt/busybox:/d/npm-global/bin";
  // With no path in the settings, PATH ends after the npm folder, without a trailing colon, which
  // a shell would read as the current directory.
  EXPECT_EQ(*find(runtime_env("/rt", "/w", true, {.data_dir = "/d"}), "PATH"), head);
  // The false flag makes runtime_env pass over "/mine" and append the fixed list of system
  // folders.
  EXPECT_EQ(*find(runtime_env("/rt", "/w", false, {.data_dir = "/d", .path = "/mine"}), "PATH"),
            head + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  // The byte 0xff cannot occur in UTF-8, and the whole tail is dropped for it, not just the bad
  // byte.
  EXPECT_EQ(*find(runtime_env("/rt", "/w", true, {.data_dir = "/d", .path = "/bad\xff"}), "PATH"), head);
}

TEST(RuntimeEnv, SystemTrustKeepsWhatTheUserSet) {
  struct Case {
    EnvPairs own;
    std::optional<fs::path> bundle;
    EnvPairs want;
  };
  // A name the user has set is left out of the result, whatever its value: NODE_USE_SYSTEM_CA=0 in
  // the fourth row stays the user's choice. REQUESTS_CA_BUNDLE in the last row holds back PIP_CERT
  // as well, and without a bundle only the node switch remains.
  const Case cases[] = {
      {{}, "/b.crt", {{"NODE_USE_SYSTEM_CA", "1"}, {"SSL_CERT_FILE", "/b.crt"}, {"PIP_CERT", "/b.crt"}}},
      {{}, std::nullopt, {{"NODE_USE_SYSTEM_CA", "1"}}},
      {{{"SSL_CERT_FILE", "/mine.pem"}}, "/mine.pem", {{"NODE_USE_SYSTEM_CA", "1"}, {"PIP_CERT", "/mine.pem"}}},
      {{{"NODE_USE_SYSTEM_CA", "0"}, {"PIP_CERT", "/p.pem"}}, "/b.crt", {{"SSL_CERT_FILE", "/b.crt"}}},
      {{{"REQUESTS_CA_BUNDLE", "/r.pem"}}, "/b.crt", {{"NODE_USE_SYSTEM_CA", "1"}, {"SSL_CERT_FILE", "/b.crt"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(system_trust_env(c.own, c.bundle), c.want);
  // Debian keeps the bundle that update-ca-certificates writes here.
  if (fs::exists("/etc/ssl/certs/ca-certificates.crt")) {
    ASSERT_TRUE(system_ca_bundle());
    // Compares the files themselves, so a bundle found through a symlink or under another path
    // also passes.
    EXPECT_TRUE(fs::equivalent(*system_ca_bundle(), "/etc/ssl/certs/ca-certificates.crt"));
  }
}

TEST(ChildEnv, RemovedAndKeptNames) {
  const EnvPairs inherited = {
      {"HOME", "/h"},         {"PNPM_HOME", "x"},         {"INIT_CWD", "x"},          {"Npm_Config_Registry", "x"},
      {"npm_package_name", "x"}, {"NPM", "kept"},          {"npm_configx", "kept"},    {"PYTHONPATH", ""},
      {"NODE_OPTIONS", "x"},  {"NPM_CONFIG_PREFIX", "/old"}, {"npm_config_cache", "/old"}, {"npm_execpath", "x"},
      {"pythonpath", "kept"},  // names are case-sensitive here
  };
  // Names come back in input order and in their own spelling. The prefix match ignores case, so
  // Npm_Config_Registry is caught, while npm_configx lacks the second underscore and stays.
  // PYTHONPATH and NODE_OPTIONS are not in this list, yet apply_child_env removes them too.
  EXPECT_EQ(collect_npm_env_names(inherited),
            (std::vector<std::string>{"PNPM_HOME", "INIT_CWD", "Npm_Config_Registry", "npm_package_name",
                                      "NPM_CONFIG_PREFIX", "npm_config_cache", "npm_execpath"}));
  const EnvPairs pairs = runtime_env("/rt", "/w", true, {.data_dir = "/d"});
  EnvPairs env = apply_child_env(inherited, pairs);
  for (const char* gone : {"PNPM_HOME", "INIT_CWD", "Npm_Config_Registry", "npm_package_name", "PYTHONPATH",
                           "NODE_OPTIONS", "npm_config_cache", "npm_execpath"}) {
    EXPECT_EQ(find(env, gone), nullptr) << gone;
  }
  for (const char* kept : {"HOME", "NPM", "npm_configx", "pythonpath"}) EXPECT_NE(find(env, kept), nullptr) << kept;
  EXPECT_EQ(*find(env, "NPM_CONFIG_PREFIX"), "/d/npm-global");
  EXPECT_EQ(*find(env, "NPM_CONFIG_CACHE"), "/d/npm-cache");
  // Of the 13 inherited names 9 go and 4 stay. The count also catches a name that appears twice,
  // which find would miss because it stops at the first.
  EXPECT_EQ(env.size(), 4u + pairs.size());
}

TEST(ShellCommand, PicksBusyboxOnlyWhenItIsAFile) {
  TempDir tmp;
  fs::path root = tmp.path() / "rt";
  auto cmd = build_shell_command("echo hi", tmp.path(), root, {});
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
  EXPECT_EQ(cmd.cwd, tmp.path().string());

  // A folder with the shell's name exists but cannot be run, so a bare existence check would
  // choose wrongly here.
  fs::create_directories(root / "busybox" / "busybox");
  EXPECT_EQ(build_shell_command("x", tmp.path(), root, {}).argv[0], "/bin/sh");

  fs::remove(root / "busybox" / "busybox");
  // An empty file without an execute bit is enough: the choice rests on the file type alone.
  // Busybox then needs "sh" as its first argument to act as a shell.
  test::write_file(root / "busybox" / "busybox", "");
  cmd = build_shell_command("echo hi", tmp.path(), root, {});
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{(root / "busybox" / "busybox").string(), "sh", "-c", "echo hi"}));
}

TEST(ShellCommand, CommandLineArrivesUnchanged) {
  TempDir tmp;
  // What the program inherits is data, not a setting: the child gets it filtered.
  ScopedEnv inherited;
  inherited.set("npm_config_registry", "http://127.0.0.1:1/").set("PYTHONPATH", "/elsewhere");
  // The printf format puts a bar after each argument, so a changed space or quote would show in
  // the output. ${NAME-unset} prints "unset" only for a name that is absent, not for an empty one,
  // and pwd proves the working folder.
  auto cmd = build_shell_command(
      R"(printf '%s|' "a  b" 'c"d' "$VIRTUAL_ENV" "${npm_config_registry-unset}" "${PYTHONPATH-unset}"; pwd)",
      tmp.path(), tmp.path() / "rt", {.data_dir = (tmp.path() / "data").string()});
  auto run = platform::run_capture(cmd, std::chrono::seconds(20));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->out, "a  b|c\"d|" + (tmp.path() / ".venv").string() + "|unset|unset|" + tmp.path().string() + "\n");
}

}  // namespace
}  // namespace vornix::runtimes

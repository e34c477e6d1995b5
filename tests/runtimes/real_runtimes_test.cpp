// Component tests with the archive that scripts/make-runtimes builds into resources/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "fixture.hpp"
#include "runtimes/archive.hpp"
#include "runtimes/child_env.hpp"
#include "runtimes/venv.hpp"
#include "support/build_tree.hpp"

namespace vornix::runtimes {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

class RealRuntimes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is kept between runs (and shared by parallel test processes, which the
    // unpack lock serialises), so that only the first run after a new archive pays for the unpack.
    if (!fs::is_regular_file(resources / "runtimes.tar.gz") || !fs::is_regular_file(resources / "runtimes.json")) {
      GTEST_SKIP() << "no runtime archive: run scripts/make-runtimes";
    }
    auto unpacked = unpack_bundled_runtimes(std::nullopt, settings);
    ASSERT_TRUE(unpacked) << unpacked.error();
    root = unpacked->root;
    manifest = unpacked->manifest;
  }

  platform::RunOutput run(const std::string& command) {
    auto out = platform::run_capture(build_shell_command(command, act, root, settings), std::chrono::seconds(120));
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    EXPECT_EQ(out->exit_code, 0) << command << ": " << out->err;
    return *out;
  }

  fs::path resources = vornix::test::source_tree() / "resources";
  fs::path data = vornix::test::build_tree() / "runtimes-test-data";
  // The program's own PATH goes on after the runtimes' folders: the tools find the system's.
  const Settings settings = [this] {
    Settings s = settings_from_environment(environ);
    s.data_dir = data.string();
    s.resources_dir = resources.string();
    return s;
  }();
  ScopedEnv env;  // for what the children inherit
  TempDir tmp;
  fs::path act = tmp.path() / "activity";
  fs::path root;
  Manifest manifest;
};

TEST_F(RealRuntimes, ToolsRunThroughTheShellCommand) {
  fs::create_directories(act);
  EXPECT_EQ(run("node -v").out, "v" + manifest.node + "\n");
  EXPECT_TRUE(manifest.node.starts_with("24.")) << manifest.node;
  EXPECT_EQ(run("node -e \"require('node:sqlite'); console.log('ok')\"").out, "ok\n");
  EXPECT_FALSE(run("npm -v").out.empty());
  EXPECT_EQ(run("python3 -c 'print(6*7)'").out, "42\n");
  EXPECT_EQ(run("python3 -c 'import ssl, sqlite3, ctypes, lzma, bz2, venv'").err, "");
  EXPECT_EQ(run("uv --version").out, "uv " + manifest.uv + " (vornix)\n");
  EXPECT_EQ(run("busybox sh -c 'echo 한글'").out, "한글\n");
}

TEST_F(RealRuntimes, ChildSeesTheChildEnvironment) {
  fs::create_directories(act);
  env.set("PYTHONPATH", "/elsewhere")
      .set("NODE_OPTIONS", "--inspect")
      .set("npm_config_registry", "http://127.0.0.1:1/")
      .set("NPM_CONFIG_PREFIX", "/old")
      .set("VORNIX_TEST_KEPT", "yes");
  std::istringstream lines(run("env").out);
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::string head = (act / ".venv/bin").string() + ":" + (root / "python/bin").string() + ":" +
                     (root / "node/bin").string() + ":" + (root / "uv").string() + ":" + (root / "busybox").string() +
                     ":" + (data / "npm-global/bin").string() + ":";
  EXPECT_TRUE(env["PATH"].starts_with(head)) << env["PATH"];
  for (const char* gone : {"PYTHONPATH", "NODE_OPTIONS", "npm_config_registry"}) EXPECT_EQ(env.count(gone), 0u) << gone;
  EXPECT_EQ(env["VORNIX_TEST_KEPT"], "yes");
  EXPECT_EQ(env["NPM_CONFIG_PREFIX"], (data / "npm-global").string());
  EXPECT_EQ(env["VIRTUAL_ENV"], (act / ".venv").string());
  EXPECT_EQ(env["VORNIX_RUNTIMES"], root.string());
  EXPECT_EQ(env["PYTHONUTF8"], "1");
}

TEST_F(RealRuntimes, VenvIsMadeReusedAndUsedByUv) {
  ASSERT_TRUE(ensure_venv(root, act));
  EXPECT_EQ(fs::canonical(act / ".venv/bin/python"), fs::canonical(root / "python/bin/python3.11"));
  const auto made = fs::last_write_time(act / ".venv/pyvenv.cfg");
  ASSERT_TRUE(ensure_venv(root, act));
  EXPECT_EQ(fs::last_write_time(act / ".venv/pyvenv.cfg"), made);

  EXPECT_EQ(run("python -c 'import sys; print(sys.prefix)'").out, (act / ".venv").string() + "\n");
  // pip and setuptools are installed into the environment itself, compiled.
  const fs::path site = act / ".venv/lib/python3.11/site-packages";
  EXPECT_NE(run("pip --version").out.find((site / "pip").string()), std::string::npos);
  EXPECT_TRUE(fs::exists(site / "pip/__pycache__/__init__.cpython-311.pyc"));
  EXPECT_TRUE(fs::exists(site / "setuptools/__pycache__/__init__.cpython-311.pyc"));
  std::string listed = run("uv pip list").out;
  EXPECT_NE(listed.find("pip"), std::string::npos) << listed;
  run("uv venv second");
  EXPECT_TRUE(fs::exists(act / "second/bin/python"));
}

}  // namespace
}  // namespace vornix::runtimes

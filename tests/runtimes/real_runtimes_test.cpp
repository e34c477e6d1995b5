// Component tests with the archive that scripts/make-runtimes builds into resources/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <cstdlib>

#include "fixture.hpp"
#include "runtimes/archive.hpp"
#include "runtimes/child_env.hpp"
#include "runtimes/venv.hpp"
#include "support/build_tree.hpp"
#include "support/https_server.hpp"

namespace vornix::runtimes {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// Unpacks the real archive, or finds it already unpacked, and runs commands in an activity folder
// that is new for each test. The root and manifest come from the unpack result, so expected
// versions and paths follow the archive in use.
class RealRuntimes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is kept between runs (and shared by parallel test processes, which the
    // unpack lock serialises), so that only the first run after a new archive pays for the unpack.
    if (!fs::is_regular_file(resources / "runtimes.tar.gz") || !fs::is_regular_file(resources / "runtimes.json")) {
      // A skip here, like a failed assertion below, also keeps the test body from running.
      GTEST_SKIP() << "no runtime archive: run scripts/make-runtimes";
    }
    auto unpacked = unpack_bundled_runtimes(std::nullopt, settings);
    ASSERT_TRUE(unpacked) << unpacked.error();
    root = unpacked->root;
    manifest = unpacked->manifest;
  }

  // Runs one command line as a child of the program would run it, in act, which must exist by
  // then. A command that cannot start or exits with an error is recorded as a failure, but the
  // test goes on: ASSERT macros cannot be used in a function that returns a value. When there is
  // no result the caller gets an empty one.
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
    // Runs while the fixture is being constructed, so it sees the environment as it was before a
    // test changes env. It uses data and resources, which must therefore be declared above it.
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
  // These modules rest on compiled extensions and native libraries, so importing them shows that
  // the libraries load. Nothing may appear on stderr either.
  EXPECT_EQ(run("python3 -c 'import ssl, sqlite3, ctypes, lzma, bz2, venv'").err, "");
  EXPECT_EQ(run("uv --version").out, "uv " + manifest.uv + " (vornix)\n");
  // Text outside ASCII must survive the way through argv and back through the captured output.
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
  // From here on env means this map and hides the fixture's ScopedEnv. The command above has
  // already run with the overrides in place.
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(lines, line);) {
    // Only the first equals sign separates name from value, as a value may hold more of them. A
    // line without one, such as the rest of a multi-line value, is passed over.
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Only the start of PATH is fixed, since the program's own PATH follows it and differs between
  // machines. The closing colon makes sure that something does follow.
  std::string head = (act / ".venv/bin").string() + ":" + (root / "python/bin").string() + ":" +
                     (root / "node/bin").string() + ":" + (root / "uv").string() + ":" + (root / "busybox").string() +
                     ":" + (data / "npm-global/bin").string() + ":";
  EXPECT_TRUE(env["PATH"].starts_with(head)) << env["PATH"];
  // count leaves the map as it is, whereas the [] operator would add the missing name.
  for (const char* gone : {"PYTHONPATH", "NODE_OPTIONS", "npm_config_registry"}) EXPECT_EQ(env.count(gone), 0u) << gone;
  EXPECT_EQ(env["VORNIX_TEST_KEPT"], "yes");
  EXPECT_EQ(env["NPM_CONFIG_PREFIX"], (data / "npm-global").string());
  EXPECT_EQ(env["VIRTUAL_ENV"], (act / ".venv").string());
  EXPECT_EQ(env["VORNIX_RUNTIMES"], root.string());
  EXPECT_EQ(env["PYTHONUTF8"], "1");
}

TEST_F(RealRuntimes, VenvIsMadeReusedAndUsedByUv) {
  ASSERT_TRUE(ensure_venv(root, act));
  // Resolving both paths shows that the environment's python is the unpacked one and not one from
  // the system.
  EXPECT_EQ(fs::canonical(act / ".venv/bin/python"), fs::canonical(root / "python/bin/python3.11"));
  const auto made = fs::last_write_time(act / ".venv/pyvenv.cfg");
  ASSERT_TRUE(ensure_venv(root, act));
  // An unchanged time shows that the second call kept the environment and did not write it again.
  EXPECT_EQ(fs::last_write_time(act / ".venv/pyvenv.cfg"), made);

  // The bare name python is found in .venv/bin, the first folder of PATH, so sys.prefix is the
  // environment's folder.
  EXPECT_EQ(run("python -c 'import sys; print(sys.prefix)'").out, (act / ".venv").string() + "\n");
  // pip and setuptools are installed into the environment itself, compiled.
  const fs::path site = act / ".venv/lib/python3.11/site-packages";
  // pip prints the folder it was loaded from, which tells the environment's copy from the one in
  // the runtimes.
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

namespace vornix::runtimes {
namespace {

// The command as run in a mount namespace whose system bundle holds only `bundle`.
platform::SpawnOptions under_bundle(platform::SpawnOptions options, const fs::path& bundle) {
  // With sh -c the first argument after the script becomes $0, here the bundle's path, and the
  // rest become "$@", the original command with its quoting intact. The && keeps the command from
  // running if the mount fails, and exec makes its exit code the result. Private propagation keeps
  // the mount inside the new namespace, so the host's own bundle file stays as it was.
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                   "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"",
                                   bundle.string()};
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  options.argv = std::move(argv);
  return options;
}

// A school's inspecting proxy: its CA is in the system bundle only, and the user's environment
// names no certificate file. npm, node's fetch, pip and uv in the children all trust it.
TEST_F(RealRuntimes, ChildrenTrustTheSystemBundle) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace over the system bundle";
  // Some containers deny new mount namespaces even to root, so a trial run decides.
  if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unshare --mount is not available here";
  }
  // A value from the host would count as the user's own choice and take the place of the system
  // bundle, which is what this test is about.
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "NODE_USE_SYSTEM_CA", "PIP_CERT",
                           "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "npm_config_cafile", "NPM_CONFIG_CAFILE"}) {
    env.unset(name);
  }

  // A package for npm and a wheel for pip, made here.
  const fs::path made = tmp.path() / "made";
  fs::create_directories(made / "package");
  test::write_file(made / "package/package.json", R"({"name":"tiny-pkg","version":"1.0.0","main":"index.js"})");
  test::write_file(made / "package/index.js", "module.exports = 42;\n");
  // The archives are made with the host's tar and python3. A wheel is a zip file with a dist-info
  // folder, and npm expects the files of a tarball under one top folder. The shell keeps backslash
  // n inside double quotes, so Python is the one that turns it into a newline.
  ASSERT_EQ(
      std::system(
          ("cd '" + made.string() +
           "' && tar czf tiny-pkg.tgz package && /usr/bin/python3 -c \""
           "import zipfile; z = zipfile.ZipFile('tiny_pkg-1.0-py3-none-any.whl', 'w'); "
           "z.writestr('tiny_pkg/__init__.py', 'x = 42\\n'); "
           "z.writestr('tiny_pkg-1.0.dist-info/METADATA', 'Metadata-Version: 2.1\\nName: tiny-pkg\\nVersion: 1.0\\n'); "
           "z.writestr('tiny_pkg-1.0.dist-info/WHEEL', 'Wheel-Version: 1.0\\nRoot-Is-Purelib: true\\nTag: "
           "py3-none-any\\n'); "
           "z.writestr('tiny_pkg-1.0.dist-info/RECORD', ''); z.close()\"")
              .c_str()),
      0);
  vornix::test::HttpsServer server;
  server.on("/tiny-pkg.tgz", vornix::test::HttpsReply{200, {{"Content-Type", "application/octet-stream"}},
                                              read_file(made / "tiny-pkg.tgz")});
  server.on(
      "/tiny_pkg-1.0-py3-none-any.whl",
      vornix::test::HttpsReply{
          200, {{"Content-Type", "application/octet-stream"}}, read_file(made / "tiny_pkg-1.0-py3-none-any.whl")});
  // The registry's answer sends npm back to the same server for the tarball, so both the lookup
  // and the download depend on the test CA.
  server.on("/registry/tiny-pkg",
            vornix::test::HttpsReply{
                200,
                {{"Content-Type", "application/json"}},
                R"({"name":"tiny-pkg","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"name":"tiny-pkg",)"
                R"("version":"1.0.0","dist":{"tarball":")" +
                    server.url("/tiny-pkg.tgz") + R"("}}}})"});
  server.on("/hello.txt", vornix::test::HttpsReply{200, {{"Content-Type", "text/plain"}}, "hello through the proxy"});
  // The proxy's CA alone stands for the system bundle after update-ca-certificates added it.
  const fs::path bundle = tmp.path() / "ca-certificates.crt";
  test::write_file(bundle, read_file(vornix::test::HttpsServer::ca_file()));

  ASSERT_TRUE(ensure_venv(root, act));
  // Marks act as the project folder, so npm installs here and does not look for a project further
  // up.
  test::write_file(act / "package.json", R"({"name":"act","version":"1.0.0","private":true})");
  struct Case {
    std::string what, line, expect;
  };
  // The npm cache lies in the data folder kept between runs, so --prefer-online makes npm ask the
  // server again. With no retries a refused connection fails at once. The uv and npm lines go on
  // to load the package, and its 42 shows that the contents arrived.
  const Case cases[] = {
      {"npm install", "npm install tiny-pkg --registry=" + server.url("/registry/") +
                          " --no-audit --prefer-online --fetch-retries=0 && node -p \"require('tiny-pkg')\"",
       "42"},
      {"node fetch", "node -e \"fetch('" + server.url("/hello.txt") + "').then(r => r.text()).then(console.log)\"",
       "hello through the proxy"},
      {"pip download", "pip download --no-deps -d dl " + server.url("/tiny_pkg-1.0-py3-none-any.whl") + " && ls dl",
       "tiny_pkg-1.0-py3-none-any.whl"},
      {"uv pip install", "uv pip install " + server.url("/tiny_pkg-1.0-py3-none-any.whl") +
                             " && python -c 'import tiny_pkg; print(tiny_pkg.x)'",
       "42"},
  };
  // The agent's commands and the dev server run through build_shell_command; the terminal's shell
  // gets the same child environment over the program's own.
  for (const Case& c : cases) {
    auto agent = build_shell_command(c.line, act, root, settings);
    platform::SpawnOptions terminal = agent;
    // The same command line goes to the unpacked busybox by name, with an environment built from
    // its parts, so a difference between the two ways would show up as one of them failing.
    terminal.argv = {(root / "busybox/busybox").string(), "sh", "-c", c.line};
    terminal.env = apply_child_env(current_environment(), runtime_env(root, act, true, settings));
    for (const auto& [who, options] : {std::pair{"agent", agent}, std::pair{"terminal", terminal}}) {
      auto out = platform::run_capture(under_bundle(options, bundle), std::chrono::seconds(120));
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->exit_code, 0) << who << " " << c.what << ": " << out->out << out->err;
      // The tools print lines of their own, so the expected text is only looked for somewhere in
      // the output.
      EXPECT_NE(out->out.find(c.expect), std::string::npos) << who << " " << c.what << ": " << out->out << out->err;
      // Removed after each run so that the next one has to download again and cannot pass on files
      // left behind.
      fs::remove_all(act / "node_modules");
      fs::remove_all(act / "dl");
    }
  }
  // Without the system store node refuses the proxy: the check above is not vacuous.
  auto bare = build_shell_command(cases[1].line, act, root, settings);
  // cases[1] must stay the node fetch line. Both names go, so that neither the switch nor the file
  // leads node to the test CA.
  std::erase_if(*bare.env, [](const auto& e) { return e.first == "NODE_USE_SYSTEM_CA" || e.first == "SSL_CERT_FILE"; });
  auto refused = platform::run_capture(under_bundle(bare, bundle), std::chrono::seconds(120));
  ASSERT_TRUE(refused) << refused.error();
  // The failed fetch leaves a rejected promise that nothing handles, and node then exits with an
  // error code.
  EXPECT_NE(refused->exit_code, 0) << refused->out;
}

}  // namespace
}  // namespace vornix::runtimes

/*
 * Checks the step that makes the runtimes ready and reports on them. runtime_prepare returns the
 * JSON that runtime_info_json writes, with the workspace root as workspace, while prepare_runtimes
 * also makes the virtual environment of one activity and reports that folder instead. Both unpack
 * the small archive from the fixture into a data folder that belongs to the test.
 */
#include "runtimes/prepare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace vornix::runtimes {
namespace {

using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(PickShell, BusyboxOnlyAsARegularFile) {
  TempDir tmp;
  EXPECT_EQ(pick_shell(tmp.path()), "sh");
  fs::create_directories(tmp.path() / "busybox/busybox");
  EXPECT_EQ(pick_shell(tmp.path()), "sh");
  fs::remove(tmp.path() / "busybox/busybox");
  fs::create_symlink("/bin/busybox", tmp.path() / "busybox/busybox");
  // The link is followed, so the answer depends on whether the host has a busybox there.
  EXPECT_EQ(pick_shell(tmp.path()), fs::is_regular_file("/bin/busybox") ? "busybox sh" : "sh");
}

TEST(RuntimeInfoJson, MemberOrderAndNull) {
  RuntimeInfo info{{"rt", "t", "3.11", "0.1", "24"}, "linux", "sh", "/r", "/w", "/d", 1.5};
  // Compared as text because a parsed object would not show the member order.
  EXPECT_EQ(runtime_info_json(info),
            R"({"manifest":{"id":"rt","target":"t","python":"3.11","uv":"0.1","node":"24"},"os":"linux",)"
            R"("shell":"sh","root":"/r","workspace":"/w","data_dir":"/d","unpack_seconds":1.5})");
  // JSON has no NaN, so the number becomes null. The invalid byte in root is replaced by U+FFFD,
  // three bytes in UTF-8, without which the parse below would fail.
  info.unpack_seconds = std::nan("");
  info.root = "/bad\xff";
  auto j = nlohmann::json::parse(runtime_info_json(info));
  EXPECT_TRUE(j["unpack_seconds"].is_null());
  EXPECT_EQ(j["root"], "/bad\xEF\xBF\xBD");
}

class PrepareTest : public ::testing::Test {
 protected:
  // Members are initialised in this order: the paths need tmp, and settings needs the paths.
  TempDir tmp;
  fs::path res = tmp.path() / "res";
  fs::path data = tmp.path() / "data";
  fs::path ws = tmp.path() / "ws";
  const Settings settings{.data_dir = data.string(), .workspace = ws.string(), .resources_dir = res.string()};
};

TEST_F(PrepareTest, CommandDescribesTheRuntimesWithTheWorkspaceRoot) {
  test::make_resources(res, "rt-1");
  auto first = runtime_prepare(std::nullopt, settings);
  ASSERT_TRUE(first) << first.error();
  auto j = nlohmann::json::parse(*first);
  EXPECT_EQ(j["manifest"]["python"], "3.11.2");
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["shell"], "busybox sh");
  EXPECT_EQ(j["root"], (data / "runtimes/rt-1").string());
  EXPECT_EQ(j["workspace"], ws.string());
  EXPECT_EQ(j["data_dir"], data.string());
  EXPECT_GT(j["unpack_seconds"].get<double>(), 0.0);

  auto second = runtime_prepare(std::nullopt, settings);
  ASSERT_TRUE(second);
  // The second call finds the runtimes in place and reports exactly 0 seconds. Everything else
  // must match the first answer.
  j["unpack_seconds"] = 0.0;
  EXPECT_EQ(nlohmann::json::parse(*second), j);
  EXPECT_FALSE(fs::exists(ws));  // no activity is touched
}

TEST_F(PrepareTest, ActivityGetsItsVenvOrTheVenvError) {
  // The fake archive's python prints and succeeds without making anything: venv never valid.
  auto entries = test::small_runtimes();
  // What the script writes to stderr becomes the end of the error message, without its newline.
  entries[1].data = "#!/bin/sh\necho 'no venv module' >&2\nexit 1\n";
  test::make_resources(res, "rt-1", entries);
  fs::path act = ws / "p" / "a";
  auto failed = prepare_runtimes(std::nullopt, act, settings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "create venv failed: no venv module");
  ASSERT_TRUE(runtime_prepare(std::nullopt, settings));  // the command itself needs no activity

  // The third argument is the folder of the environment to make. The script puts only a python
  // link and a pyvenv.cfg there, which is enough to be accepted as valid.
  entries[1].data =
      "#!/bin/sh\nmkdir -p \"$3/bin\" && ln -s /bin/sh \"$3/bin/python\" && echo 'home = /' > \"$3/pyvenv.cfg\"\n";
  // The new id gives the changed archive its own folder, apart from the rt-1 already unpacked.
  test::make_resources(res, "rt-2", entries);
  auto ok = prepare_runtimes(std::nullopt, act, settings);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->workspace, act.string());
  EXPECT_EQ(ok->manifest.id, "rt-2");
  EXPECT_TRUE(fs::exists(act / ".venv/pyvenv.cfg"));

}

}  // namespace
}  // namespace vornix::runtimes

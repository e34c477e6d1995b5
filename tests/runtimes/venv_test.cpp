/*
 * Checks two things: how pyvenv_home picks the home value out of pyvenv.cfg text, and when
 * ensure_venv builds, keeps or rebuilds the .venv of a workspace. A shell script stands in for
 * python3 and appends its arguments to a log, so the log shows whether a call started it. The
 * tests must install that script with fake_python before they expect ensure_venv to succeed.
 */
#include "runtimes/venv.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace vornix::runtimes {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// The key must be exactly "home" in lower case. Blanks and the carriage return around key and
// value are dropped, and the first equals sign splits the line, so "home=/x=y" gives "/x=y".
TEST(PyvenvHome, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"home = /a/b\nversion = 3.11\n", "/a/b"},
      {"  home\t=   /a b  \r\n", "/a b"},
      {"Home = /a\n", std::nullopt},
      {"version = 3\nno equals here\nhome=/x=y\n", "/x=y"},
      {"home = /first\nhome = /second\n", "/first"},
      {"homes = /a\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pyvenv_home(c.text), c.home) << c.text;
}

// A runtimes root whose "python3" records its arguments and then does what `script` says.
class EnsureVenvTest : public ::testing::Test {
 protected:
  // The paths below and make_venv are built from tmp and root, so the declaration order matters.
  TempDir tmp;
  fs::path root = tmp.path() / "rt";
  fs::path act = tmp.path() / "ws" / "act";
  fs::path log = tmp.path() / "python.log";

  void fake_python(const std::string& script) {
    // ${PYTHONPATH-unset} prints "unset" for a removed variable but nothing for an empty one, so
    // the log tells the two apart.
    write_file(root / "python/bin/python3",
               "#!/bin/sh\necho \"$@ PYTHONPATH=${PYTHONPATH-unset}\" >> '" + log.string() + "'\n" + script);
    fs::permissions(root / "python/bin/python3", fs::perms::owner_all);
  }
  // What `python -m venv` leaves: the interpreter link and pyvenv.cfg naming its home.
  std::string make_venv = "mkdir -p \"$3/bin\" && ln -sf '" + (root / "python/bin/python3").string() +
                          "' \"$3/bin/python\" && echo \"home = " + (root / "python/bin").string() +
                          "\" > \"$3/pyvenv.cfg\"\n";
};

TEST_F(EnsureVenvTest, MakesOnceThenReuses) {
  fake_python(make_venv);
  ScopedEnv env;
  env.set("PYTHONPATH", "/elsewhere");
  ASSERT_TRUE(ensure_venv(root, act));
  EXPECT_EQ(read_file(log), "-m venv " + (act / ".venv").string() + " PYTHONPATH=unset\n");
  ASSERT_TRUE(ensure_venv(root, act));
  // The script appends, so a second start would have left a second line.
  EXPECT_EQ(read_file(log), "-m venv " + (act / ".venv").string() + " PYTHONPATH=unset\n");
}

TEST_F(EnsureVenvTest, RemakesAfterTheHomeIsGoneKeepingOtherFiles) {
  fake_python(make_venv);
  // This folder is not created, so both links dangle and the cfg names a missing home.
  fs::path old_home = tmp.path() / "old-rt/python/bin";
  fs::create_directories(act / ".venv/bin");
  fs::create_symlink(old_home / "python3", act / ".venv/bin/python");
  fs::create_symlink(old_home / "python3", act / ".venv/bin/python3");
  write_file(act / ".venv/bin/tool", "mine");
  write_file(act / ".venv/pyvenv.cfg", "home = " + old_home.string() + "\n");
  ASSERT_TRUE(ensure_venv(root, act));
  EXPECT_FALSE(fs::is_symlink(act / ".venv/bin/python3"));  // dangling link removed
  EXPECT_EQ(fs::read_symlink(act / ".venv/bin/python"), root / "python/bin/python3");
  EXPECT_EQ(read_file(act / ".venv/bin/tool"), "mine");
}

TEST_F(EnsureVenvTest, FirstHomeLineDecides) {
  fake_python(make_venv);
  fs::create_directories(act / ".venv/bin");
  // The link works and the second home exists, which leaves the first home line as the reason to
  // remake.
  fs::create_symlink("/bin/sh", act / ".venv/bin/python");
  write_file(act / ".venv/pyvenv.cfg", "home = /no/such/folder\nhome = /bin\n");
  ASSERT_TRUE(ensure_venv(root, act));
  EXPECT_TRUE(fs::exists(log));
}

TEST_F(EnsureVenvTest, Failures) {
  auto missing = ensure_venv(root, act);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "start python for venv: No such file or directory");

  fake_python("exit 1\n");
  auto silent = ensure_venv(root, act);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "create venv failed: ");

  // The message takes stderr without its outer blanks, leaves stdout out and turns the invalid
  // byte 377 into U+FFFD.
  fake_python("printf '  \\n no room \\377\\n' >&2; echo out; exit 3\n");
  auto loud = ensure_venv(root, act);
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error(), "create venv failed: no room \xEF\xBF\xBD");

  // A regular file in the parent path makes creating the folder fail.
  write_file(tmp.path() / "file", "");
  auto blocked = ensure_venv(root, tmp.path() / "file" / "act");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("create workspace: ")) << blocked.error();
}

}  // namespace
}  // namespace vornix::runtimes

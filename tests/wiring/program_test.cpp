// The built program, started with an open link, against the platform stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "local-platform/platform_standin.hpp"
#include "support/program_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;

TEST(Program, StartedWithAnOpenLinkOpensTheProject) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempDir temp;
  const fs::path& t = temp.path();
  for (const char* d : {"data", "resources"}) fs::create_directories(t / d);
  // Neither file is valid JSON or a gzip archive, so the page has to open without any runtime
  // being unpacked from them.
  std::ofstream(t / "resources" / "runtimes.json") << "broken";
  std::ofstream(t / "resources" / "runtimes.tar.gz") << "broken";
  PlatformStandIn standin;
  const std::string link = standin.open_link();
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = (t / "data").string();
  env["VORNIX_RESOURCES_DIR"] = (t / "resources").string();
  Proc proc = start({program_binary(), link}, env);
  ASSERT_GT(proc.pid, 0);
  const fs::path log = t / "data" / "deeplink.log";
  const std::string project = standin.origin() + "/desktop/explorer/project/p1";
  // The home view asked the stand-in for the project's page, and the page heard of the project.
  bool shown = wait_until(
      [&] {
        for (const auto& r : standin.server().requests())
          if (r.path == "/desktop/explorer/project/p1") return true;
        return false;
      });
  bool page_knew = wait_until(
      [&] { return read_file(log).find(" ui link-opened Stand-in view=home\n") != std::string::npos; });
  // The waits' results are kept in bools and checked only after this, so a failed wait still ends
  // the program.
  kill_and_reap(proc);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(page_knew) << read_file(log);
  const std::string text = read_file(log);
  const auto link_at = text.find(" " + link + "\n");
  const auto outcome_at = text.find(" navigated " + project + " view=home\n");
  // npos is the largest size_t: without these two checks, a missing outcome line would still
  // satisfy the order check below.
  EXPECT_NE(link_at, std::string::npos) << text;
  EXPECT_NE(outcome_at, std::string::npos) << text;
  EXPECT_LT(link_at, outcome_at) << text;
}

}  // namespace
}  // namespace vornix::test

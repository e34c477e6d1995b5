// The starter's contracts with real Node, npm, Vite and Chromium: slow (about a minute with a
// warm npm cache), so it is one test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/build_tree.hpp"
#include "workspace/starter.hpp"

namespace vornix::workspace {
namespace {
namespace fs = std::filesystem;

TEST(StarterApp, ContractsHoldWithTheRuntimeArchivesNode) {
  const fs::path source = test::source_tree();
  if (!fs::exists("/usr/bin/chromium") || !fs::exists(source / "web/node_modules/playwright-core"))
    GTEST_SKIP() << "chromium or playwright-core missing (run scripts/setup)";
  const fs::path work = test::build_tree() / "starter-app";
  const fs::path app = work / "app";
  std::error_code ec;
  fs::remove_all(app, ec);
  fs::create_directories(app);
  auto seeded = seed_starter_if_empty(app, "  Starter &   <Test> ");
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  ASSERT_TRUE(*seeded);

  const std::string command = "node '" + (source / "tests/workspace/starter_app_check.mjs").string() + "' '" +
                              app.string() + "' '" + work.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace vornix::workspace

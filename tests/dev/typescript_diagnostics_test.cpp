// Diagnostics from a real tsserver 5.9.3, installed into the build tree by the ts_project setup
// test and run with the runtime archive's node through its busybox shell.
#include <gtest/gtest.h>

#include <chrono>

#include "dev/typescript_diagnostics.hpp"
#include "support/build_tree.hpp"
#include "ts_fixture.hpp"

namespace vornix::dev {
namespace {

namespace fs = std::filesystem;
using test::test_settings;

// Each test gets its own activity folder and with it its own server. The members' initialisers use
// earlier members, so `installed` has to stay before `runtimes`, and `tmp` before `dir`.
class TsDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(installed / "project/node_modules/typescript/lib/tsserver.js") ||
        !fs::is_regular_file(runtimes / "busybox/busybox")) {
      GTEST_SKIP() << "typescript not installed: run the dev_ts_project_install test (needs the runtime archive)";
    }
    tmp.write("act/tsconfig.json", R"({"compilerOptions":{"strict":true,"noEmit":true},"include":["src"]})");
    // The installed packages are linked, not copied, so all the tests share one installation.
    fs::create_directory_symlink(installed / "project/node_modules", dir / "node_modules");
  }
  // Runs before the members are destroyed, so the server is stopped while its folder still exists.
  // GoogleTest also calls it after a skip in SetUp, when no server was started.
  void TearDown() override { test::stop_ts_server(dir); }

  fs::path write(const std::string& rel, const std::string& text) {
    fs::path p = tmp.write("act/" + rel, text);
    // Rewrites within one clock tick must still look changed.
    static int bump = 0;
    // The counter is shared by all tests and only grows: the first write is dated 1 second ahead,
    // the second 2, the third 3, so a quick rewrite still gets a later time.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(++bump));
    return p;
  }
  std::optional<std::string> run(const std::vector<fs::path>& files) {
    return typescript_diagnostics(dir, runtimes, files, test_settings());
  }

  fs::path installed = test::build_tree() / "ts-project";
  fs::path runtimes = installed / "runtimes";
  test::TempDir tmp;
  fs::path dir = tmp / "act";
};

TEST_F(TsDiagnostics, ErrorsOfAFileAndOfItsNextVersion) {
  const fs::path bad = write("src/bad.ts", "const x: number = \"a\";\nexport const y = z;\n");
  // Lines and columns count from 1: x is the 7th character of its line, z the 18th.
  EXPECT_EQ(run({bad}),
            "<diagnostics file=\"src/bad.ts\">\n"
            "ERROR [1:7] Type 'string' is not assignable to type 'number'. (TS2322)\n"
            "ERROR [2:18] Cannot find name 'z'. (TS2304)\n"
            "</diagnostics>\n");
  // Fixed on disk: the server re-reads it.
  write("src/bad.ts", "export const x: string = 1;\n");
  EXPECT_EQ(run({bad}),
            "<diagnostics file=\"src/bad.ts\">\n"
            "ERROR [1:14] Type 'number' is not assignable to type 'string'. (TS2322)\n"
            "</diagnostics>\n");
  write("src/bad.ts", "export const x: string = \"fine\";\n");
  // A file without errors gives no value at all, not an empty block.
  EXPECT_EQ(run({bad}), std::nullopt);
}

TEST_F(TsDiagnostics, TwentyLinesAndACount) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "export const v" + std::to_string(i) + ": number = \"a\";\n";
  const fs::path many = write("src/many.ts", text);
  auto out = run({many});
  // Each of the 25 lines has one error at column 14, since "export const " takes up 13 characters.
  // Twenty are printed and 25 - 20 = 5 are counted.
  ASSERT_TRUE(out);
  std::string expected = "<diagnostics file=\"src/many.ts\">\n";
  for (int i = 0; i < 20; ++i)
    expected += "ERROR [" + std::to_string(i + 1) + ":14] Type 'string' is not assignable to type 'number'. (TS2322)\n";
  expected += "... and 5 more\n</diagnostics>\n";
  EXPECT_EQ(*out, expected);
}

TEST_F(TsDiagnostics, AMissingImportClearsOnceTheFileExists) {
  const fs::path a = write("src/a.ts", "import { b } from \"./b\";\nexport const a = b;\n");
  EXPECT_EQ(run({a}),
            "<diagnostics file=\"src/a.ts\">\n"
            "ERROR [1:19] Cannot find module './b' or its corresponding type declarations. (TS2307)\n"
            "</diagnostics>\n");
  const fs::path b = write("src/b.ts", "export const b = 1;\n");
  // This run sees the new file and has the project reloaded. a.ts itself was not written again, so
  // its error can clear only because the import is resolved anew.
  EXPECT_EQ(run({b}), std::nullopt);
  EXPECT_EQ(run({a}), std::nullopt);
}

TEST_F(TsDiagnostics, NothingToCheckStartsNoServer) {
  // The file has a real type error, so an empty result below means that nothing was checked, not
  // that nothing was found.
  const fs::path bad = write("src/bad.ts", "const x: number = \"a\";\n");
  EXPECT_EQ(run({}), std::nullopt);
  fs::remove(dir / "tsconfig.json");
  EXPECT_EQ(run({bad}), std::nullopt);
  EXPECT_FALSE(test::ts_server_running(dir));
}

}  // namespace
}  // namespace vornix::dev

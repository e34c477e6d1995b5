// type_check_project with the pinned TypeScript installed once into the build tree.
#include <gtest/gtest.h>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/run_context.hpp"
#include "agent/tools/command_tools.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "tool_runtimes.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

// Each transcript starts with the command line. "--pretty false" keeps colour codes out of text
// that goes to the model.
constexpr const char* kTranscriptHead = "$ node node_modules/typescript/bin/tsc --noEmit --pretty false\n";

class TypeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compiler is checked as well as the runtimes, because the install can have unpacked node
    // and still lack TypeScript.
    if (!test::have_tool_runtimes() || !fs::exists(test::installed_ts_project() / "node_modules/typescript/bin/tsc"))
      GTEST_SKIP() << "no runtimes or TypeScript: run the dev_ts_project_install test";
    app.states->manage(agent);
    context.app = app.handle();
    // Ties the context to run 7, the id that the cancel test puts into the agent's cancelled set.
    context.run_id = 7;
  }
  // A project with the installed compiler (linked, not copied) and the given source.
  void make_project(const std::string& source) {
    tmp.write("tsconfig.json", R"({"compilerOptions":{"strict":true,"noEmit":true},"include":["src"]})");
    tmp.write("src/main.ts", source);
    // Throws if the link is already there, so a test can call this once; each test has its own
    // temp folder.
    fs::create_directory_symlink(test::installed_ts_project() / "node_modules", tmp / "node_modules");
  }
  // Empty when there is nothing to check with, which differs from a report that failed.
  std::optional<TypeCheckReport> check() { return type_check_project(context, tmp.path(), test::tool_runtimes_root()); }

  test::TestApp app;
  std::shared_ptr<AgentState> agent = std::make_shared<AgentState>();
  RunContext context;
  test::TempDir tmp;
};

// Takes away one requirement at a time: the config file, then its being a regular file, then the
// compiler. Each must give no report, not a failed one.
TEST_F(TypeCheckTest, NothingWithoutAProjectOrItsCompiler) {
  // A compiler but no tsconfig.json.
  fs::create_directory_symlink(test::installed_ts_project() / "node_modules", tmp / "node_modules");
  EXPECT_FALSE(check());
  // A tsconfig.json that is a folder.
  fs::create_directories(tmp / "tsconfig.json");
  EXPECT_FALSE(check());
  // A tsconfig.json but no compiler.
  fs::remove(tmp / "tsconfig.json");
  // Removes only the link; the shared install it points to stays for the other tests.
  fs::remove(tmp / "node_modules");
  tmp.write("tsconfig.json", "{}");
  EXPECT_FALSE(check());
}

TEST_F(TypeCheckTest, CleanProjectPasses) {
  make_project("export const n: number = 1;\n");
  auto report = check();
  ASSERT_TRUE(report);
  // The compiler prints nothing when it finds no errors, so the transcript has the "(no output)"
  // placeholder.
  EXPECT_EQ(report->text, std::string(kTranscriptHead) + "(no output)\n[exit code 0]");
  EXPECT_TRUE(report->ok);
}

TEST_F(TypeCheckTest, TypeErrorsComeBackUncoloured) {
  make_project("export const n: number = \"one\";\n");
  auto report = check();
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->ok);
  // Column 14 is the n: "export " takes seven columns and "const " six. The path is relative to
  // the project folder, where the compiler runs.
  EXPECT_TRUE(report->text.starts_with(std::string(kTranscriptHead) + "src/main.ts(1,14): error TS2322: "))
      << report->text;
  EXPECT_TRUE(report->text.ends_with("\n[exit code 2]")) << report->text;
  // No escape byte anywhere, so no colour codes.
  EXPECT_EQ(report->text.find('\x1b'), std::string::npos);
}

TEST_F(TypeCheckTest, CancelledRunStopsTheCompiler) {
  make_project("export const n: number = 1;\n");
  // Cancelled before the check begins, so the outcome does not depend on how fast the compiler is.
  ASSERT_TRUE(agent->cancelled.write([](auto& ids) { ids.insert(7); }));
  auto report = check();
  // A cancelled check still gives a report, with the student's stop as its ending, and not the
  // empty result that means "no project".
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, std::string(kTranscriptHead) + "(no output)\n[stopped by the student]");
  EXPECT_FALSE(report->ok);
}

}  // namespace
}  // namespace vornix::agent::tools

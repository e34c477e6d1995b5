// The self-test's steps on small fixtures: step 3's line test, the busybox step without busybox,
// the preview step on built and broken apps, the terminal step with both shells, the Korean PDF
// step with and without poppler's CJK font data.
#include "selftest/selftest_steps.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/build_tree.hpp"
#include "support/temp_dir.hpp"

namespace vornix::selftest {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every line that is not blank must name a path inside the runtimes root or the venv; one outside
// is enough to fail. Output without lines passes, so this check alone does not show that the tools
// were found.
TEST(SelfTestSteps, ToolsResolveInsideTheRuntimesOrTheVenv) {
  const std::string root = "/data/runtimes/rt-1";
  const std::string venv = "/ws/.venv";
  const std::pair<std::string, bool> cases[] = {
      {"/ws/.venv/bin/python\n/ws/.venv/bin/pip\n/data/runtimes/rt-1/node/bin/node\n"
       "/data/runtimes/rt-1/node/bin/npm\n/data/runtimes/rt-1/uv/uv\n",
       true},
      {"  /ws/.venv/bin/python  \r\n\n   \n/data/runtimes/rt-1/uv/uv", true},  // trimmed, blank lines skipped
      {"/ws/.venv/bin/python\n/usr/bin/node\n", false},                        // the machine's own node
      {"/DATA/runtimes/rt-1/uv/uv\n", false},                                  // the comparison is exact
      {"", true},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(tools_resolve_inside(output, root, venv), want) << output;
}

TEST(SelfTestSteps, BusyboxStepWithoutBusyboxRunsNothing) {
  TempDir tmp;
  fs::create_directories(tmp / "runtimes/busybox/busybox");  // a folder is no program
  Settings settings;
  // The busybox program is looked up below the runtimes folder given here, and the failure names
  // the full path where it was expected.
  const CommandContext context{tmp / "runtimes", tmp.path(), {}, &settings};
  auto outcome = step_busybox_shell(context);
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.detail, "missing " + (tmp / "runtimes/busybox/busybox").string());
}

// Without the data, the step's detail says what is missing and which package brings it.
TEST(SelfTestSteps, KoreanPdfTextNamesPopplerData) {
  TempDir tmp;
  links::PdfTextRunner runner;
  // The real helper from the build tree runs here, so it must be built before this test.
  runner.program = test::build_tree() / "vornix-pdftext";
  const auto with_data = step_korean_pdf_text(runner);
  EXPECT_TRUE(with_data.passed) << with_data.detail;
  // The first run left this setting as constructed. An existing but empty folder now takes the
  // place of the font data, which turns the same step into a failure with advice.
  runner.poppler_data = tmp / "no-poppler-data";
  fs::create_directories(runner.poppler_data);
  const auto without = step_korean_pdf_text(runner);
  EXPECT_FALSE(without.passed);
  EXPECT_EQ(without.detail,
            "this PDF needs Korean/CJK font data that is not installed (poppler-data)\n"
            "PDFs in Korean, Chinese or Japanese fonts that are not embedded read in part or not at all.\n"
            "Install it: sudo apt-get install poppler-data");
  // A helper that can't be started gives the general message for an unreadable PDF, not the advice
  // about font data.
  runner.program = tmp / "no-such-helper";
  EXPECT_EQ(step_korean_pdf_text(runner).detail, "can't read this PDF (damaged or unusual)");
}

// The result is the first src or href value that starts with /assets/ and has something after it.
// An alt text does not count, "/assets/" alone is passed over and the search goes on,
// "./assets/b.js" starts differently, and a value without its closing quote is no match.
TEST(SelfTestSteps, AssetPath) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(<link rel="stylesheet" href="/assets/a.css"><script src="/assets/b.js">)", "/assets/a.css"},
      {R"(<img alt="/assets/x.png"><img data-src="/assets/x.png">)", "/assets/x.png"},  // no word boundary
      {R"(<img alt="/assets/x.png"><script src="/assets/">)", std::nullopt},
      {R"(<script src="/assets/"></script><script src="/assets/b.js">)", "/assets/b.js"},
      {R"(<script src="./assets/b.js">)", std::nullopt},
      {R"(<script src="/assets/b.js)", std::nullopt},
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(find_asset_path(page), want) << page;
}

// The step must find a built app in the workspace, serve it, and fetch first the page and then one
// asset that the page names. It passes when that asset is answered with 200; a page that loads
// without one is still a failure.
TEST(SelfTestSteps, PreviewStepOnFixtures) {
  struct Case {
    const char* name;
    const char* index;  // dist/index.html, none when null
    bool passed;
    std::string tail;   // what the detail ends with
  };
  const Case cases[] = {
      {"no dist", nullptr, false, ""},
      {"no asset", "<html><body>hi</body></html>", false,
       "GET / → HTTP/1.1 200 OK · live script injected · (no asset) → FAILED"},
      {"missing asset", R"(<html><head><script type="module" src="/assets/gone.js"></script></head></html>)", false,
       "GET / → HTTP/1.1 200 OK · live script injected · /assets/gone.js → FAILED"},
      {"built", R"(<html><head><script type="module" src="/assets/index-1.js"></script></head></html>)", true,
       "GET / → HTTP/1.1 200 OK · live script injected · /assets/index-1.js → 200"},
  };
  for (const auto& c : cases) {
    TempDir ws;
    ws.write("demo/package.json", R"({"scripts":{"dev":"vite","build":"vite build"}})");
    ws.write("demo/index.html", "<script type=\"module\" src=\"/main.js\"></script>");
    fs::create_directories(ws / "demo/node_modules");
    // Without dist/index.html the folder is not taken for an app, even though package.json,
    // index.html and node_modules are there.
    if (c.index) {
      ws.write("demo/dist/index.html", c.index);
      // The same asset is written for each built case, so the "missing asset" row fails because
      // its page names gone.js, which is not there.
      ws.write("demo/dist/assets/index-1.js", "console.log(1)");
    }
    auto outcome = step_preview_server(ws.path());
    EXPECT_EQ(outcome.passed, c.passed) << c.name << ": " << outcome.detail;
    if (!c.index) {
      EXPECT_EQ(outcome.detail, "no app found in " + ws.path().string()) << c.name;
      continue;
    }
    // The first line holds a port that changes from run to run, so it is checked in parts. The
    // second line is fixed for each case and compared whole.
    const auto line_end = outcome.detail.find('\n');
    ASSERT_NE(line_end, std::string::npos) << outcome.detail;
    const std::string head = outcome.detail.substr(0, line_end);
    // The folder in the command is in single quotes, and the check below looks for the closing
    // one.
    EXPECT_TRUE(head.starts_with("app " + (ws / "demo").string() + " (npm run dev: cd '")) << head;
    EXPECT_NE(head.find("' && npm run dev), serving " + (ws / "demo/dist").string() + " at http://127.0.0.1:"),
              std::string::npos)
        << head;
    EXPECT_TRUE(head.ends_with("/")) << head;
    EXPECT_EQ(outcome.detail.substr(line_end + 1), c.tail) << c.name;
  }
}

// A workspace whose ".venv" python is a stand-in that prints 42.
class TerminalStep : public ::testing::TestWithParam<bool> {
 protected:
  // With the parameter true the runtimes folder gets a busybox link; with false it stays empty, so
  // the step has to use the system's shell. The workspace is the same in both cases.
  void SetUp() override {
    fs::create_directories(root);
    if (GetParam()) {
      fs::create_directories(root / "busybox");
      fs::create_symlink("/bin/busybox", root / "busybox/busybox");
    }
    // The space in the folder's name matters: a path passed to the shell without quotes would be
    // split in two there.
    auto python = tmp.write("work space/.venv/bin/python", "#!/bin/sh\necho 42\n");
    fs::permissions(python, fs::perms::owner_all);
    // Data and home folder both lie in the temporary folder, which keeps the user's own out of the
    // test.
    settings.data_dir = (tmp / "data").string();
    settings.home = tmp.path().string();
  }
  TempDir tmp;
  fs::path root = tmp / "runtimes";
  fs::path workspace = tmp / "work space";
  Settings settings;
};

TEST_P(TerminalStep, FindsTheVenvPythonAndItsAnswer) {
  auto outcome = step_terminal_shell(root, workspace, settings);
  EXPECT_TRUE(outcome.passed) << outcome.detail;
  EXPECT_NE(outcome.detail.find((workspace / ".venv/bin/python").string()), std::string::npos) << outcome.detail;
  // Counting starts at 1 because a text with 7 newlines has 8 lines, the most the detail may have.
  std::size_t lines = 1;
  for (char ch : outcome.detail) lines += ch == '\n';
  EXPECT_LE(lines, 8u);
}

// The parameter picks the branch in SetUp, and the names tell in a failure which shell was used.
INSTANTIATE_TEST_SUITE_P(SelfTestSteps, TerminalStep, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BusyboxSh" : "SystemSh"; });

}  // namespace
}  // namespace vornix::selftest

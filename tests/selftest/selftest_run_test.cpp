// The real program's self-test: a whole run with the runtime archive, and a run with a damaged one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "runtimes/child_env.hpp"
#include "selftest/selftest_steps.hpp"
#include "support/build_tree.hpp"
#include "support/process_tree.hpp"
#include "support/shared_cache.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::selftest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::proc_text;
using test::TempDir;

// The program's stdout and stderr and its exit code; `env` is set over the test's own environment.
platform::RunOutput run_program(const std::vector<std::string>& args, const platform::EnvPairs& env,
                                std::chrono::seconds limit) {
  platform::SpawnOptions o;
  o.argv = {(test::build_tree() / "vornix").string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = runtimes::apply_child_env(runtimes::current_environment(), env);
  auto out = platform::run_capture(o, limit);
  EXPECT_TRUE(out) << out.error();
  return out.value_or(platform::RunOutput{});
}

struct Block {
  std::string verdict, name, detail;
};

// The "[PASS] name (1.2s)" blocks of the output with their details (indent removed).
std::vector<Block> blocks_of(const std::string& out) {
  std::vector<Block> blocks;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("[PASS] ") || line.starts_with("[FAIL] ")) {
      blocks.push_back({line.substr(1, 4), line.substr(7, line.rfind(" (") - 7), ""});
    } else if (line.starts_with("    ") && !blocks.empty()) {
      auto& d = blocks.back().detail;
      if (!d.empty()) d += '\n';
      d += line.substr(4);
    }
  }
  return blocks;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Processes whose working folder lies in `folder` (what the steps start runs there).
std::vector<std::string> processes_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (ec) continue;
    if (cwd == folder || cwd.string().starts_with(folder.string() + "/")) {
      found.push_back(pid + ": " + proc_text(entry.path() / "cmdline"));
    }
  }
  return found;
}

TEST(SelfTestRun, DamagedArchiveEndsAfterTheFirstStep) {
  TempDir tmp;
  tmp.write("resources/runtimes.json", R"({"id":"rt-x","target":"t","python":"3","uv":"0","node":"24"})");
  tmp.write("resources/runtimes.tar.gz", "not a gzip stream");
  const fs::path data = tmp / "data";
  auto run = run_program({"--self-test", "--workspace", (tmp / "ws").string()},
                         {{"VORNIX_DATA_DIR", data.string()}, {"VORNIX_RESOURCES_DIR", (tmp / "resources").string()}},
                         60s);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  auto blocks = blocks_of(run.out);
  ASSERT_EQ(blocks.size(), 1u) << run.out;
  EXPECT_EQ(blocks[0].verdict, "FAIL");
  EXPECT_EQ(blocks[0].name, "unpack bundled runtimes");
  EXPECT_FALSE(blocks[0].detail.empty());
  EXPECT_TRUE(contains(run.out, "\n0 passed, 1 failed in ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("report: " + (data / "selftest-report.txt").string() + "\n")) << run.out;
  EXPECT_TRUE(test::read_file(data / "selftest-report.txt")
                  .starts_with("Vornix self-test\n\n[FAIL] unpack bundled runtimes ("));
}

// Installs packages and builds two apps with the real runtimes: minutes, not seconds. The data
// folder stays in the build tree, so the unpacked runtimes serve later runs; npm's and pip's caches
// are the machine's, so a fresh clone downloads nothing that an earlier one did.
TEST(SelfTestRun, EndToEnd) {
  const fs::path resources = test::source_tree() / "resources";
  if (!fs::is_regular_file(resources / "runtimes.tar.gz"))
    GTEST_SKIP() << "no runtime archive: run scripts/make-runtimes";
  const fs::path data = test::build_tree() / "selftest-run-data";
  // A home of its own: the user's npm and pip settings are not the installation's.
  const fs::path home = test::build_tree() / "selftest-run-home";
  fs::create_directories(home);
  fs::remove(data / "selftest-report.txt");
  test::link_shared_caches(data);
  TempDir tmp;
  const fs::path ws = tmp / "ws";

  const auto start = std::chrono::steady_clock::now();
  auto run = run_program({"--self-test", "--workspace", ws.string()},
                         {{"VORNIX_DATA_DIR", data.string()},
                          {"VORNIX_RESOURCES_DIR", resources.string()},
                          {"HOME", home.string()}},
                         1500s);
  std::cout << "self-test run: "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
            << " s\n" << run.out << run.err;

  auto blocks = blocks_of(run.out);
  ASSERT_EQ(blocks.size(), std::size(kStepNames)) << run.out;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].name, kStepNames[i]);
    failed += blocks[i].verdict == "FAIL";
    const bool package_index_step = i >= 4 && i <= 6;
    if (!package_index_step) {
      EXPECT_EQ(blocks[i].verdict, "PASS") << blocks[i].name << ":\n" << blocks[i].detail;
      continue;
    }
    // Steps 5-7 need the Python package index: they pass where it is reachable and otherwise fail
    // with pip's own words; a pass is never made up.
    if (blocks[i].verdict == "FAIL") {
      const char* package = i == 4 ? "requests" : i == 5 ? "numpy" : "rich";
      const std::string& d = blocks[i].detail;
      EXPECT_TRUE(contains(d, std::string("No matching distribution found for ") + package) ||
                  contains(d, "NewConnectionError") || contains(d, "Failed to establish a new connection"))
          << blocks[i].name << ":\n" << d;
    }
  }
  EXPECT_EQ(run.exit_code, failed > 0 ? 1 : 0);

  const std::string summary =
      std::to_string(blocks.size() - failed) + " passed, " + std::to_string(failed) + " failed in ";
  const std::string report_line = "report: " + (data / "selftest-report.txt").string() + "\n";
  const auto summary_at = run.out.rfind(summary);
  ASSERT_NE(summary_at, std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("s\n" + report_line)) << run.out;
  EXPECT_EQ(test::read_file(data / "selftest-report.txt"),
            "Vornix self-test\n\n" + run.out.substr(0, run.out.size() - report_line.size()));

  EXPECT_TRUE(blocks[0].detail.starts_with("python 3.11.2 · uv ")) << blocks[0].detail;
  EXPECT_TRUE(contains(blocks[0].detail, " · node 24.")) << blocks[0].detail;
  EXPECT_TRUE(contains(blocks[0].detail, " · id ")) << blocks[0].detail;
  EXPECT_TRUE(contains(blocks[11].detail, "\nGET / → HTTP/1.1 200 OK · live script injected · /assets/"))
      << blocks[11].detail;
  EXPECT_TRUE(blocks[11].detail.ends_with(" → 200")) << blocks[11].detail;
  for (const char* part : {"dev server Running after ", "s at http://127.0.0.1:", "/app/ · page ok · database ok (",
                           " 1 backup) · npm run build next to it ok · still serving yes · built server ok (",
                           " · deploy build ok (", " yes) · stopped (port closed) yes"}) {
    EXPECT_TRUE(contains(blocks[12].detail, part)) << part << "\n" << blocks[12].detail;
  }
  EXPECT_TRUE(contains(blocks[13].detail, (ws / ".venv/bin/python").string())) << blocks[13].detail;
  EXPECT_TRUE(contains(blocks[13].detail, "42")) << blocks[13].detail;

  // Nothing that a step started outlives the run.
  EXPECT_TRUE(test::wait_until([&] { return processes_in(ws).empty(); }))
      << ::testing::PrintToString(processes_in(ws));

  // The report is kept with the build's other artifacts.
  std::error_code ec;
  fs::create_directories(test::build_tree() / "artifacts", ec);
  fs::copy_file(data / "selftest-report.txt", test::build_tree() / "artifacts/selftest-report.txt",
                fs::copy_options::overwrite_existing, ec);
}

}  // namespace
}  // namespace vornix::selftest

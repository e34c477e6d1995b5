// The finish of orders with the real git jobs against a bare team repository served by git's
// smart HTTP on the platform stand-in, which insists on the sign-in cookie.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>

#include "gitsync/git_util.hpp"
#include "local-platform/git_http_backend.hpp"
#include "support/wait.hpp"
#include "team/git_jobs.hpp"
#include "team/order_finish.hpp"
#include "team/order_work.hpp"
#include "team_harness.hpp"

namespace vornix::team {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Pairs real git work with a scripted agent. Members are built in the order they are declared, and
// backend needs both h and repos, so it has to stay below them.
class TeamGitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    // Git settings of the machine must not leak into the results. The git command line and libgit2
    // look them up separately, so both are pointed at the same isolated home. libgit2 is
    // initialised before its search paths are changed, as those are state of the whole library.
    auto home = test::isolate_git_config();
    gitsync::ensure_libgit2();
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA})
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home.c_str());
  }

  test::TeamHarness h;
  test::TempDir repos;
  test::GitHttpBackend backend{h.platform.server(), repos.path()};
  // What the agent does for an order: writes a file, then ends as scripted.
  std::string file_name;
  // The agent callable reads file_name and outcome when the run happens, so a test sets both
  // before run_order.
  OrderRunOutcome outcome = OrderRunOutcome::done("다 했어요");

  TeamRunner leader() {
    // The repository asks for the same sid that the harness puts in the home view by default. With
    // another user the first sync could not reach it.
    backend.add_repo("act-1", {.required_cookie = "sid=s1"});
    h.platform.set_repo("/act-1.git", std::nullopt);
    auto work = std::make_shared<OrderWork>(
        program_git_jobs(h.clock),
        [this](const app::AppHandle&, const OrderRunRequest& request) {
          // The stream is a temporary that closes at the end of the statement, so the file is
          // complete before the outcome is returned.
          std::ofstream(request.folder / file_name) << "changed by the agent\n";
          return outcome;
        },
        [](TeamRunner&, const Order&, const std::string&) {});
    work->use_agent([](std::uint32_t) {}, [](const std::string&) { return false; });
    auto runner = h.runner();
    // The harness's runner comes with WorkDouble, so the real work has to replace it before the
    // first team_sync.
    runner.work = work;
    team_sync(runner);
    EXPECT_EQ(runner.view.sync.status, "synced") << runner.view.sync.message.value_or("");
    return runner;
  }

  // Takes one order through two passes. The first team_sync claims it and starts the agent, whose
  // end shows up in the session's finished_runs. The second picks that up, does the git work and
  // reports to the platform. It returns void because the ASSERT_ macros require it.
  void run_order(TeamRunner& runner, const std::string& id) {
    team_sync(runner);
    ASSERT_TRUE(runner.leader_run && runner.leader_run->order.id == id);
    ASSERT_TRUE(
        test::wait_until([&] { return runner.session->finished_runs.read([](const auto& l) { return !l.empty(); }); }));
    team_sync(runner);
  }

  // Gives the platform's own record of the order, or JSON null when the id is unknown.
  json platform_order(const std::string& id) {
    for (auto& o : json::parse(h.platform.orders()))
      if (o["id"] == id) return o;
    return nullptr;
  }
  std::string git_out(const std::vector<std::string>& args) {
    auto run = test::git_cli(args, h.dir);
    EXPECT_EQ(run.code, 0) << run.out;
    while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
  }
};

TEST_F(TeamGitTest, ADoneOrderHeadsTheTeamRepository) {
  auto runner = leader();
  file_name = "button.txt";
  auto id = h.platform.add_order(R"({"authorName":"Mina","text":"\n버튼을 파랗게\n해 주세요"})");
  run_order(runner, id);
  auto order = platform_order(id);
  EXPECT_EQ(order["status"], "done");
  EXPECT_EQ(order["result"], "다 했어요");
  ASSERT_TRUE(order["commitSha"].is_string());
  EXPECT_EQ(backend.main_head("act-1"), order["commitSha"]);
  // The subject is the first line that is not blank, so the leading line break is skipped and the
  // request's second line stays out of the message.
  auto message = test::git_cli({"--git-dir", backend.repo_path("act-1").string(), "log", "-1", "--format=%B"}, h.dir);
  EXPECT_EQ(message.out, "버튼을 파랗게\n\nRequested-by: Mina\n");
  EXPECT_EQ(runner.view.sync.status, "synced");
  // The view shows the first 7 characters of the commit id.
  EXPECT_EQ(runner.view.sync.head, order["commitSha"].get<std::string>().substr(0, 7));
}

TEST_F(TeamGitTest, AFailedOrderLeavesABackupAndACleanFolder) {
  auto runner = leader();
  // Noted before the order runs, to show at the end that nothing was pushed.
  const auto team_head = backend.main_head("act-1");
  file_name = "broken.txt";
  outcome = OrderRunOutcome::failed("AI 응답을 받지 못했어요");
  auto id = h.platform.add_order(R"({"authorName":"Mina","text":"망가뜨리기"})");
  run_order(runner, id);
  auto order = platform_order(id);
  EXPECT_EQ(order["status"], "failed");
  EXPECT_EQ(order["result"], "AI 응답을 받지 못했어요\n\n(하던 변경은 팀 코드에 넣지 않았어요 — 리더의 내 변경 백업에 있어요)");
  EXPECT_EQ(order["commitSha"], nullptr);
  EXPECT_FALSE(fs::exists(h.dir / "broken.txt"));
  EXPECT_EQ(git_out({"status", "--porcelain"}), "");
  auto backups = git_out({"for-each-ref", "--format=%(refname)", "refs/vornix/backup/"});
  ASSERT_FALSE(backups.empty());
  // The ref names come one per line and the last is used. With a single ref rfind finds no line
  // break, and npos + 1 wraps to 0, so substr takes the whole text.
  EXPECT_EQ(git_out({"log", "-1", "--format=%s", backups.substr(backups.rfind('\n') + 1)}), "실패한 요청의 변경: 망가뜨리기");
  EXPECT_EQ(git_out({"show", backups.substr(backups.rfind('\n') + 1) + ":broken.txt"}), "changed by the agent");
  EXPECT_EQ(backend.main_head("act-1"), team_head);
  // The cleanup went through in the same pass, so none is left over for a later one.
  EXPECT_FALSE(runner.pending_discard);
}

}  // namespace
}  // namespace vornix::team

/*
 * Runs app_deploy from end to end with a shell script in place of npm and a loopback server in
 * place of the platform. A deploy goes through team sync if there is a hook for it, prepare,
 * install unless the packages are current, build and upload; prepare has to precede the build
 * because its answer holds the base the build uses. Tests script replies or swap hooks in the
 * shared state first, then compare the shell's events, the npm log and the recorded requests. That
 * state also holds the set of folders being deployed, which is empty again after a deploy ends.
 */
#include "deploy/deploy_pipeline.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent/conversation/agent_state.hpp"
#include "archive_names.hpp"
#include "deploy/starter_adoption.hpp"
#include "deploy_fixture.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_registry.hpp"
#include "dev/dev_state.hpp"
#include "support/wait.hpp"

namespace vornix::deploy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DeployApi;

// npm as a script: "install" makes the marker, "run build" writes a dist with the base in it; a
// file "fail-build" in the folder makes the build fail. Every call is logged.
constexpr const char* kFakeNpm = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/../../npm-calls.log"
case "$1" in
  install) mkdir -p node_modules && touch node_modules/.package-lock.json ;;
  run)
    if [ -f fail-build ]; then echo "npm warn old"; echo "npm error missing script" >&2; exit 1; fi
    mkdir -p dist/public/assets && printf '<h1>%s</h1>' "$VORNIX_BASE" > dist/public/index.html
    echo 'a' > dist/public/assets/app.js && echo 'server' > dist/server.js ;;
esac
)";

const std::string kPng = "data:image/png;base64,iVBORw==";

// Starts with a build script and no node_modules, so a deploy installs unless a test puts the
// marker in place first. The team wait of 500 ms is the bound that the unanswered sync case
// checks.
struct DeployPipeline : ::testing::Test, test::DeployFixture {
  test::TempDir runtimes;
  DeployPipeline() {
    fs::create_directories(runtimes / "node/bin");
    runtimes.write("node/bin/npm", kFakeNpm);
    fs::permissions(runtimes / "node/bin/npm", fs::perms::owner_all);
    // The deploy runs node/bin/npm under this path. The script's log path climbs two folders from
    // there, so npm-calls.log lands in the root that calls() reads.
    state->prepare_runtimes = [this](const app::AppHandle&) -> Result<fs::path> { return runtimes.path(); };
    state->settings.team_wait = 500ms;
    write("package.json", R"({"scripts":{"build":"vite build"}})");
  }
  Result<std::string> deploy(std::optional<std::string> thumbnail = std::nullopt) {
    return app_deploy(app.handle(), activity.string(), "p1", "a1", thumbnail);
  }
  // Returns the payloads sent since the last call and clears them, so a test that deploys twice
  // must call this in between or the events add up. The shell's lock is held because a deploy may
  // run on another thread.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    std::lock_guard lock(app.shell->mutex);
    for (const auto& e : app.shell->events) {
      EXPECT_EQ(e.name, "deploy");
      out.push_back(e.payload);
    }
    app.shell->events.clear();
    return out;
  }
  std::string event(const std::string& step, const std::string& message) {
    return deploy_event_json(activity.string(), step, message);
  }
  // The install is skipped when the marker is newer than package.json. Setting package.json back
  // an hour keeps that order clear even where file times are coarse.
  void packages_up_to_date() {
    write("node_modules/.package-lock.json", "{}");
    fs::last_write_time(activity / "package.json", fs::file_time_type::clock::now() - 1h);
  }
  std::string calls() { return test::read_file(runtimes / "npm-calls.log"); }
};

std::vector<std::string> tar_names(const std::string& gz) {
  auto out = test::archive_names(gz);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DeployPipeline, InstallsBuildsUploadsAndAnswersTheUploadedApp) {
  auto answer = deploy(kPng);
  ASSERT_TRUE(answer) << answer.error();
  auto stored = api.app("app-a1");
  ASSERT_TRUE(stored);
  const std::string url = server.origin() + "/apps/app-a1/";
  EXPECT_EQ(*answer, R"({"id":"app-a1","title":"App a1","url":")" + url +
                         R"(","base":"/apps/app-a1/","live":true,"disabled":false,"deployedAt":")" +
                         stored->deployed_at.value_or("") + R"(","commitSha":null,"gallery":null})");
  const std::size_t size = stored->archive.size();
  EXPECT_EQ(steps(), (std::vector<std::string>{event("install", "npm install"), event("build", "npm run build"),
                                                event("upload", std::to_string(size >> 10) + " KB")}));
  EXPECT_EQ(api.requests_to(DeployApi::kPreparePath).at(0).body, R"({"activityId":"a1","projectId":"p1"})");
  auto upload = api.requests_to(DeployApi::versions_path("app-a1")).at(0);
  EXPECT_EQ(upload.query, "");
  EXPECT_EQ(upload.header("Cookie"), "session=s1");
  EXPECT_EQ(tar_names(stored->archive), (std::vector<std::string>{"public/", "public/assets", "public/assets/app.js",
                                                                  "public/index.html", "server.js"}));
  EXPECT_EQ(stored->thumb, std::string("\x89PNG", 4));
  EXPECT_EQ(stored->thumb_type, "image/png");
  EXPECT_EQ(calls(), "install --no-audit --no-fund\nrun build\n");
  // The script prints VORNIX_BASE into this page, which shows that the base from the prepare
  // answer reached the build.
  EXPECT_EQ(test::read_file(activity / "dist/public/index.html"), "<h1>/apps/app-a1/</h1>");
  EXPECT_TRUE(state->running.read([](const auto& s) { return s.empty(); }));
}

TEST_F(DeployPipeline, UpToDatePackagesSkipTheInstallAndABadPictureIsNoPicture) {
  packages_up_to_date();
  for (std::optional<std::string> thumb :
       {std::optional<std::string>(), std::optional<std::string>("data:image/gif;base64,AA==")}) {
    ASSERT_TRUE(deploy(thumb));
    auto s = steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], event("build", "npm run build"));
  }
  EXPECT_TRUE(api.requests_to(DeployApi::thumb_path("app-a1")).empty());
  // A refused picture does not fail the deploy.
  api.script(DeployApi::Endpoint::thumb, test::respond(500, {}, R"({"error":"no"})"));
  EXPECT_TRUE(deploy(kPng));
  EXPECT_EQ(api.requests_to(DeployApi::thumb_path("app-a1")).size(), 1u);
}

TEST_F(DeployPipeline, RefusalsBeforeAnyWork) {
  // The agent counts as busy because its running set holds a1, the activity id that deploy()
  // passes.
  auto agent = std::make_shared<agent::AgentState>();
  app.states->manage(agent);
  (void)agent->running.write([](agent::RunTable& t) { t.running.insert("a1"); });
  EXPECT_EQ(deploy().error(), kAgentBusy);
  (void)agent->running.write([](agent::RunTable& t) { t.running.clear(); });

  EXPECT_EQ(app_deploy(app.handle(), (root / "x").string(), "p1", "a1", std::nullopt).error(), "작업 폴더가 아니에요");
  write("package.json", R"({"scripts":{"dev":"vite"}})");
  EXPECT_EQ(deploy().error(), kNoApp);
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(server.request_count(), 0u);
  // A refusal must leave no entry behind, or the folder would stay locked for later deploys.
  EXPECT_TRUE(state->running.read([](const auto& s) { return s.empty(); }));
}

TEST_F(DeployPipeline, OneDeployPerFolder) {
  packages_up_to_date();
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler holds the first deploy inside prepare until release is set. It takes the locals by
  // reference, so that deploy has to finish before they go out of scope.
  api.script(DeployApi::Endpoint::prepare, [&](const test::RecordedRequest& r, test::ReplyWriter& w) {
    released.wait();
    // Back to the built-in answer before replying, so that the last deploy below does not meet
    // this handler again.
    api.reset(DeployApi::Endpoint::prepare);
    w.reply(200, {},
            R"({"app":{"id":"app-a1","title":"T","url":"/apps/app-a1/","base":"/b/","live":false,"disabled":false}})");
  });
  auto first = std::async(std::launch::async, [&] { return deploy(); });
  // Once prepare has arrived the first deploy already holds its entry, so the second call is sure
  // to meet it.
  ASSERT_TRUE(server.wait_for_requests(1, test::kHangGuard));
  // The same folder spelt with a trailing slash is the same entry.
  EXPECT_EQ(app_deploy(app.handle(), activity.string() + "/", "p1", "a1", std::nullopt).error(), kAlreadyDeploying);
  EXPECT_TRUE(steps().empty());
  release.set_value();
  auto r = first.get();
  EXPECT_FALSE(r) << "the scripted prepare has no versions route: " << *r;
  steps();
  EXPECT_TRUE(deploy()) << "free again";
}

TEST_F(DeployPipeline, TeamSync) {
  packages_up_to_date();
  // The hook reads this variable by reference, so each case below swaps the answer without
  // installing a new hook.
  std::function<std::optional<SyncAnswer>(std::chrono::milliseconds)> receive;
  state->team.request_sync = [&](const app::AppHandle&, const std::string& id) -> std::optional<SyncReceiver> {
    EXPECT_EQ(id, "a1");
    return SyncReceiver(receive);
  };
  // There are two levels of emptiness. An empty optional around SyncAnswer means no answer came
  // within the bound and ends the deploy with kTeamNoAnswer, while a SyncAnswer holding nothing
  // means there is no commit to name and the deploy goes on. With error unset, success is expected
  // and query is compared.
  struct Case {
    std::function<std::optional<SyncAnswer>(std::chrono::milliseconds)> answer;
    std::optional<std::string> error, query;
  } cases[] = {
      {[](auto) { return SyncAnswer(std::nullopt); }, std::nullopt, ""},
      {[](auto) { return SyncAnswer(std::string("c0ffee 1")); }, std::nullopt, "commit=c0ffee+1"},
      {[](auto) { return SyncAnswer(fail("AI가 계획을 세우고 있어요. 끝난 뒤에 배포해 주세요.")); },
       "AI가 계획을 세우고 있어요. 끝난 뒤에 배포해 주세요.", std::nullopt},
      {[](std::chrono::milliseconds bound) {
         EXPECT_EQ(bound, 500ms);
         return std::optional<SyncAnswer>();
       },
       std::string(kTeamNoAnswer), std::nullopt},
  };
  for (const auto& c : cases) {
    receive = c.answer;
    std::size_t before = server.request_count();
    auto r = deploy();
    auto s = steps();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], event("sync", ""));
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(s.size(), 1u);
      // An unchanged count shows that the sync comes before prepare.
      EXPECT_EQ(server.request_count(), before);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(api.requests_to(DeployApi::versions_path("app-a1")).back().query, *c.query);
    }
  }
}

TEST_F(DeployPipeline, FailuresStopWhereTheyStand) {
  packages_up_to_date();
  api.script(DeployApi::Endpoint::prepare, test::respond(403, {}, R"({"error":"수업이 끝났어요"})"));
  EXPECT_EQ(deploy().error(), "수업이 끝났어요");
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(calls(), "");
  api.reset(DeployApi::Endpoint::prepare);

  write("fail-build", "");
  // Of the two lines the script prints, the warning is dropped and the error line is kept.
  EXPECT_EQ(deploy().error(), "npm run build failed:\nnpm error missing script");
  EXPECT_EQ(steps(), (std::vector<std::string>{event("build", "npm run build")}));
  fs::remove(activity / "fail-build");

  api.require_cookie("session=other");
  EXPECT_EQ(deploy().error(), "sign in first");
  // Build and upload were both announced, so the cookie was refused at the upload and not at
  // prepare.
  EXPECT_EQ(steps().size(), 2u);
}

TEST_F(DeployPipeline, WaitsForTheDevServersInstall) {
  auto dev = std::make_shared<dev::DevState>();
  app.states->manage(dev);
  auto server = std::make_shared<dev::DevServer>();
  server->dir = activity;
  (void)server->fields.write([](dev::DevFields& f) { f.status = dev::DevStatus::installing; });
  (void)dev->servers.write([&](auto& map) { map[dev::dev_key(activity.string())] = server; });
  state->settings.install_poll = 20ms;
  // The marker is written before the status changes, because the deploy may go on as soon as the
  // status is no longer installing.
  std::thread installer([&] {
    std::this_thread::sleep_for(300ms);  // the dev server's own install, finishing
    write("node_modules/.package-lock.json", "{}");
    (void)server->fields.write([](dev::DevFields& f) { f.status = dev::DevStatus::running; });
  });
  auto r = deploy();
  // Joined before the assertion, which returns from the test on failure; destroying a thread that
  // is still joinable would end the process.
  installer.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(calls(), "run build\n");
  EXPECT_EQ(steps().at(0), event("build", "npm run build"));
}

TEST(DeploySizeText, RoundsDownToKilobytes) {
  EXPECT_EQ(size_text(1023), "0 KB");
  EXPECT_EQ(size_text(1024), "1 KB");
  EXPECT_EQ(size_text(2047), "1 KB");
  EXPECT_EQ(deploy_event_json("d\\\"", "upload", "3 KB"), R"({"dir":"d\\\"","message":"3 KB","step":"upload"})");
}

}  // namespace
}  // namespace vornix::deploy

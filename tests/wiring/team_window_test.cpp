// Two laptops of one team in real windows under one display: two program instances, each with its
// own data folder, workspace, HOME and runtime folder (so two device ids and no hand-over between
// them) and its own WebKitWebDriver, opened by the same link against the team platform stand-in
// with its git repository and scripted model. The first to start leads; orders sent from the other
// laptop run on the leader, reach the team repository and come back to the follower's folder; a
// leader killed mid-order hands the lease and the order to the other laptop without losing a commit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/team_window_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLeaderChip = "리더 · 내 노트북";
constexpr const char* kStoppedText = "리더가 이 요청을 멈췄어요.";

constexpr const char* kRoleChip =
    "const e = document.getElementById('team-role'); return e && !e.hidden ? e.textContent.trim() : '';";
constexpr const char* kSyncChip =
    "const e = document.getElementById('team-sync'); return e && !e.hidden ? e.textContent.trim() : '';";

// Script: the order row whose message is `text`, as {status, commit, live tools, text}, or null.
std::string order_row(const std::string& text) {
  return "const row = [...document.querySelectorAll('#chat-log .order')].find((r) => {"
         " const m = r.querySelector('.msg'); return m && m.textContent === " + json(text).dump() + "; });"
         "if (!row) return null;"
         "const s = row.querySelector('.order-status-text'), c = row.querySelector('.order-commit');"
         "const live = row.querySelector('.order-live');"
         "return {status: s ? s.textContent.trim() : '', commit: c ? c.textContent.trim() : '',"
         " live: live ? [...live.querySelectorAll('.tool')].map((t) => t.querySelector('.tool-label').textContent"
         " + (t.classList.contains('ok') ? ' ok' : '')) : [], text: row.textContent};";
}

std::string short_id(const std::string& sha) { return sha.substr(0, 7); }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string sse_write(const char* id, const std::string& path, const std::string& content) {
  return sse_tool_call(0, id, "write_file", json{{"path", path}, {"content", content}}.dump());
}

AiReply tool_reply(const char* id, const std::string& path, const std::string& content) {
  return AiReply::stream().send(sse_write(id, path, content)).send(sse_finish("tool_calls")).send(sse_done());
}

AiReply text_reply(const std::string& text) {
  return AiReply::stream().send(sse_text(text)).send(sse_finish("stop")).send(sse_done());
}

// One laptop: its own folders, and its window while the program runs.
struct Laptop {
  // Kept between runs (only the first unpacks the runtimes), and one per test: two team tests once
  // shared a laptop's folder, and two programs on one web data store lost the sign-in cookie.
  static std::string data_name(const std::string& laptop) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "window-test-data-team-" + std::string(test ? test->name() : "") + "-" + laptop;
  }

  Laptop(const fs::path& root, const std::string& name, const std::string& origin)
      : root(root / name), data(window_data_folder(data_name(name))) {
    fresh_data_folder(data);
    env = program_env(this->root, origin);
    env["VORNIX_DATA_DIR"] = data.string();
    env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
  }

  fs::path folder() const { return root / "workspace" / TeamPlatform::kProject / TeamPlatform::kActivity; }
  std::string device_id() const { return trimmed(read_file(data / "device-id")); }
  std::string git(const std::vector<std::string>& args) const {
    GitRun run = git_cli(args, folder());
    return run.code == 0 ? trimmed(run.out) : "(git failed: " + run.out + ")";
  }
  std::string role() {
    json text = win ? win->execute(kRoleChip) : json();
    return text.is_string() ? text.get<std::string>() : std::string();
  }

  fs::path root, data;
  std::map<std::string, std::string> env;
  std::unique_ptr<WebDriverWindow> win;
};

// The program's process: the driver's child running the program binary.
pid_t laptop_program_pid(pid_t driver) {
  const auto binary = fs::weakly_canonical(program_binary());
  for (const auto& p : platform::scan_processes()) {
    if (p.ppid != driver) continue;
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec) == binary) return p.pid;
  }
  return -1;
}

bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class TeamWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    isolate_git_config();
  }

  void SetUp() override {
    if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
    platform_.ai.queue_chat_for(
        "board", text_reply(R"({"goals":[{"title":"인사 파일","status":"done","by":"서연"}],"next":["꾸미기"]})"));
  }

  void TearDown() override {
    if (!HasFailure()) return;
    // What the platform saw, for the failure's story.
    const auto journal = platform_.team.journal();
    for (std::size_t i = journal.size() > 60 ? journal.size() - 60 : 0; i < journal.size(); ++i)
      std::printf("journal: %s\n", journal[i].c_str());
    for (Laptop* laptop : {&a_, &b_}) {
      std::printf("%s log:\n%s\n", laptop->root.filename().c_str(), read_file(laptop->data / "deeplink.log").c_str());
      if (!laptop->win) continue;
      // The end of what the program and its driver wrote: a web process that ended shows there.
      const std::string out = laptop->win->output();
      std::printf("%s output:\n%s\n", laptop->root.filename().c_str(),
                  out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str());
    }
  }

  // Starts the laptop's program on the team's link and waits for its workspace. A driver that
  // hands out no session (seen once on a loaded machine) gets one more try.
  void open(Laptop& laptop) {
    std::string failures;
    for (int attempt = 0; attempt < 2; ++attempt) {
      laptop.win = std::make_unique<WebDriverWindow>(program_binary(), std::vector<std::string>{platform_.open_link()},
                                                     laptop.env);
      if (laptop.win->ok()) break;
      // The program may run without a session: it must not outlive the attempt.
      const pid_t pid = laptop_program_pid(laptop.win->driver_pid());
      if (pid > 0) platform::kill_process_tree(static_cast<std::uint32_t>(pid));
      failures += laptop.win->error() + "\n";
      laptop.win.reset();
    }
    ASSERT_TRUE(laptop.win) << failures << read_file(laptop.data / "deeplink.log");
    ASSERT_EQ(laptop.win->wait_for("return !document.getElementById('workspace-open').hidden"), true)
        << read_file(laptop.data / "deeplink.log");
  }

  // Waits for a condition; while both windows are up, samples their role chips every 200 ms.
  template <class Condition>
  bool watch_until(Condition done, std::chrono::milliseconds bound = kHangGuard) {
    const auto end = Clock::now() + bound;
    for (;;) {
      if (sampling_ && Clock::now() - last_sample_ >= 200ms) sample_roles();
      if (done()) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  void sample_roles() {
    last_sample_ = Clock::now();
    ++samples_;
    const std::string a = a_.role(), b = b_.role();
    if (a == kLeaderChip && b == kLeaderChip) ++both_leading_;
  }

  // Waits for the laptop's role chip to read `text`.
  bool role_is(Laptop& laptop, const std::string& text, std::chrono::milliseconds bound = kHangGuard) {
    return watch_until([&] { return laptop.role() == text; }, bound);
  }

  json row(Laptop& laptop, const std::string& text) { return laptop.win->execute(order_row(text)); }

  bool row_status(Laptop& laptop, const std::string& text, const std::string& status,
                  std::chrono::milliseconds bound = kHangGuard) {
    return watch_until([&] {
      json r = row(laptop, text);
      return r.is_object() && r["status"] == status;
    }, bound);
  }

  void send(Laptop& laptop, const std::string& text) {
    ASSERT_TRUE(laptop.win->send_keys("#chat-text", text + "\ue007")) << laptop.win->last_failure();
  }

  // Both laptops up: A leads first, then B follows and is in step with the team's main.
  void start_team() {
    open(a_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(role_is(a_, kLeaderChip)) << a_.role() << "\n" << read_file(a_.data / "deeplink.log");
    open(b_);
    ASSERT_FALSE(HasFatalFailure());
    sampling_ = true;
    ASSERT_TRUE(role_is(b_, std::string("팔로워 · 리더: ") + TeamWindowPlatform::kLeaderName)) << b_.role();
    std::string sync;
    EXPECT_TRUE(watch_until([&] {
      const std::string head = platform_.main_head();
      json text = b_.win->execute(kSyncChip);
      sync = text.is_string() ? text.get<std::string>() : std::string();
      return !head.empty() && sync == "동기화됨 · " + short_id(head);
    })) << sync << " main " << platform_.main_head();
  }

  void screenshot(Laptop& laptop, const char* name) {
    laptop.win->execute_async(
        "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true)));");
    EXPECT_TRUE(laptop.win->screenshot(build_tree() / "artifacts" / name)) << laptop.win->last_failure();
  }

  // The laptop's folder holds exactly the team's main: same commit, nothing changed.
  bool at_team_main(const Laptop& laptop) {
    const std::string head = platform_.main_head();
    return !head.empty() && laptop.git({"rev-parse", "HEAD"}) == head && laptop.git({"status", "--porcelain"}).empty();
  }

  TempDir temp_;
  TeamWindowPlatform platform_{temp_.path() / "repos"};
  Laptop a_{temp_.path(), "a", platform_.origin()};
  Laptop b_{temp_.path(), "b", platform_.origin()};
  bool sampling_ = false;
  Clock::time_point last_sample_;
  int samples_ = 0, both_leading_ = 0;
};

TEST_F(TeamWindow, FollowerOrderRunsOnLeader) {
  const std::string hello = "안녕, 팀!\n모두 반가워요.\n";
  const std::string order = "hello.txt를 만들어 줘";
  const std::string held = "stop.txt를 만들고 기다려 줘";
  auto gate = std::make_shared<std::atomic<bool>>(false);
  platform_.ai.queue_chat_for("order", tool_reply("w1", "hello.txt", hello));
  platform_.ai.queue_chat_for("order", AiReply::stream()
                                           .wait(gate)
                                           .send(sse_text("hello.txt를 만들었어요."))
                                           .send(sse_finish("stop"))
                                           .send(sse_done()));
  platform_.ai.queue_chat_for("order", tool_reply("w2", "stop.txt", "멈출 거예요\n"));
  platform_.ai.queue_chat_for("order", AiReply::stream().send(sse_text("기다리는 중")).hold());

  start_team();
  ASSERT_FALSE(HasFatalFailure());

  // B's order runs on A: A's row shows the live write_file step while the model holds its answer.
  send(b_, order);
  json live;
  ASSERT_TRUE(watch_until([&] {
    live = row(a_, order);
    return live.is_object() && live["status"] == "진행 중" && live["live"] == json::array({"Write hello.txt ok"});
  })) << live.dump();
  gate->store(true);
  ASSERT_TRUE(row_status(a_, order, "완료")) << row(a_, order).dump();

  // The team's main holds the file under the order's commit message.
  const std::string head = platform_.main_head();
  EXPECT_EQ(platform_.git({"log", "-1", "--format=%B", "refs/heads/main"}).value_or(""),
            order + "\n\nRequested-by: " + TeamWindowPlatform::kFollowerName + "\n");
  EXPECT_EQ(platform_.git({"show", "refs/heads/main:hello.txt"}), hello);

  // B sees it done with that commit, and its folder gets the file byte for byte.
  json b_row;
  EXPECT_TRUE(watch_until([&] {
    b_row = row(b_, order);
    return b_row.is_object() && b_row["status"] == "완료" && b_row["commit"] == short_id(head);
  })) << b_row.dump() << " main " << head;
  EXPECT_TRUE(watch_until([&] { return read_file(b_.folder() / "hello.txt") == hello; }));

  // The leader's conversation keeps the order under its author's name; the board went up.
  EXPECT_NE(read_file(a_.folder() / ".vornix" / "chat.json").find("[서연] " + order), std::string::npos)
      << read_file(a_.folder() / ".vornix" / "chat.json");
  EXPECT_TRUE(watch_until([&] { return platform_.team.count("POST /api/desktop/build/board") > 0; }));
  EXPECT_NE(platform_.team.board().find("인사 파일"), std::string::npos) << platform_.team.board();

  // A held order, stopped with the leader's send button on its empty input.
  send(b_, held);
  json a_row;
  ASSERT_TRUE(watch_until([&] {
    a_row = row(a_, held);
    return a_row.is_object() && a_row["live"] == json::array({"Write stop.txt ok"}) &&
           platform_.ai.chat_requests_of("order").size() >= 4;
  })) << a_row.dump();
  ASSERT_TRUE(fs::exists(a_.folder() / "stop.txt"));
  ASSERT_EQ(a_.win->wait_for("return document.getElementById('chat-send').textContent.trim() === 'Stop'"), true)
      << a_.win->execute("return document.getElementById('chat-send').outerHTML").dump();
  ASSERT_TRUE(a_.win->click("#chat-send")) << a_.win->last_failure();
  for (Laptop* laptop : {&a_, &b_}) {
    json r;
    EXPECT_TRUE(watch_until([&] {
      r = row(*laptop, held);
      return r.is_object() && r["status"] == "실패" &&
             r["text"].get<std::string>().find(kStoppedText) != std::string::npos;
    })) << r.dump();
  }
  // A's folder is back at the team's main, its half-done change kept as a backup.
  EXPECT_TRUE(watch_until([&] { return at_team_main(a_); }))
      << a_.git({"status", "--porcelain"}) << " HEAD " << a_.git({"rev-parse", "HEAD"});
  EXPECT_EQ(platform_.main_head(), head);
  EXPECT_FALSE(fs::exists(a_.folder() / "stop.txt"));
  const std::string backups = a_.git({"for-each-ref", "--format=%(subject)", "refs/vornix/backup/"});
  EXPECT_NE(backups.find("멈춘 요청의 변경: " + held), std::string::npos) << backups;

  screenshot(a_, "team-leader.png");
  screenshot(b_, "team-follower.png");
}

TEST_F(TeamWindow, KilledLeaderLosesNoCommit) {
  const std::string order = "half.txt를 써 줘";
  const std::string half = "절반만 썼어요\n", whole = "끝까지 다 썼어요\n";
  // A writes half of it and holds; the laptop that takes over writes the whole file.
  platform_.ai.queue_chat_for("order", tool_reply("h1", "half.txt", half));
  platform_.ai.queue_chat_for("order", AiReply::stream().send(sse_text("쓰는 중")).hold());
  platform_.ai.queue_chat_for("order", tool_reply("h2", "half.txt", whole));
  platform_.ai.queue_chat_for("order", text_reply("half.txt를 다 썼어요."));

  start_team();
  ASSERT_FALSE(HasFatalFailure());
  const std::string a_device = a_.device_id(), b_device = b_.device_id();
  ASSERT_FALSE(a_device.empty());
  ASSERT_NE(a_device, b_device);

  send(b_, order);
  ASSERT_TRUE(watch_until([&] {
    return read_file(a_.folder() / "half.txt") == half && platform_.ai.chat_requests_of("order").size() >= 2;
  })) << row(a_, order).dump();

  // SIGKILL to A's program and everything it started.
  const pid_t pid = laptop_program_pid(a_.win->driver_pid());
  ASSERT_GT(pid, 0);
  sampling_ = false;
  std::vector<pid_t> tree;
  for (const auto& p : platform::scan_processes())
    if (p.pid == pid || p.pgid == pid) tree.push_back(p.pid);
  platform::kill_process_tree(static_cast<std::uint32_t>(pid));
  const auto killed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return std::all_of(tree.begin(), tree.end(), gone); }));

  // B leads once the lease has lapsed, runs the order again and pushes it.
  ASSERT_TRUE(wait_until([&] { return platform_.team.holder_device() == b_device; },
                         std::chrono::seconds(TeamWindowPlatform::kLeaseTtlSeconds) + kHangGuard));
  const auto took_over = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
  std::printf("lease on the other laptop %lld ms after the kill\n", static_cast<long long>(took_over.count()));
  RecordProperty("takeover_ms", std::to_string(took_over.count()));
  EXPECT_TRUE(role_is(b_, kLeaderChip)) << b_.role();
  json b_row;
  ASSERT_TRUE(watch_until([&] {
    b_row = row(b_, order);
    return b_row.is_object() && b_row["status"] == "완료";
  })) << b_row.dump();
  const std::string head = platform_.main_head();
  EXPECT_EQ(platform_.git({"show", "refs/heads/main:half.txt"}), whole);

  // A restarted with the same folders comes back as a follower in step with the team's main,
  // its half-done file kept in a backup.
  a_.win.reset();
  platform_.team.sign_in_next(TeamWindowPlatform::kLeaderSid);
  open(a_);
  ASSERT_FALSE(HasFatalFailure());
  sampling_ = true;
  EXPECT_TRUE(role_is(a_, std::string("팔로워 · 리더: ") + TeamWindowPlatform::kFollowerName)) << a_.role();
  EXPECT_EQ(a_.device_id(), a_device);
  EXPECT_TRUE(watch_until([&] { return at_team_main(a_); }))
      << a_.git({"status", "--porcelain"}) << " HEAD " << a_.git({"rev-parse", "HEAD"}) << " main " << head;
  EXPECT_EQ(read_file(a_.folder() / "half.txt"), whole);
  bool half_kept = false;
  std::istringstream refs(a_.git({"for-each-ref", "--format=%(refname)", "refs/vornix/backup/"}));
  for (std::string ref; std::getline(refs, ref);) {
    GitRun file = git_cli({"show", ref + ":half.txt"}, a_.folder());
    half_kept = half_kept || (file.code == 0 && file.out == half);
  }
  EXPECT_TRUE(half_kept) << a_.git({"for-each-ref", "refs/vornix/backup/"});
  // A few more samples with both windows up.
  watch_until([&] { return samples_ >= 10 && b_.role() == kLeaderChip; });

  // Main only ever moved forward.
  EXPECT_EQ(platform_.main_head(), head);
  const auto history = platform_.main_history();
  EXPECT_GE(history.size(), 2u);
  for (const auto& commit : history)
    EXPECT_TRUE(platform_.git({"merge-base", "--is-ancestor", commit, head}).has_value())
        << commit << " not in " << head;

  // Claims, finishes and pushes came only from the laptop holding the lease; the order finished
  // "done" once.
  int done_finishes = 0;
  for (const auto& e : platform_.team.entries()) {
    if (e.method != "POST") continue;
    const json body = json::parse(e.body, nullptr, false);
    if (e.path.ends_with("/orders/claim") || e.path.ends_with("/orders/finish")) {
      // On a loaded machine a late renewal can let the lease lapse for a moment; the platform
      // refuses a claim made then, so only a claim while another laptop holds it would be wrong.
      if (e.holder_device.empty() && e.path.ends_with("/claim")) continue;
      EXPECT_EQ(body.value("deviceId", ""), e.holder_device) << e.path << " " << e.body;
      if (e.path.ends_with("/finish") && body.value("status", "") == "done") ++done_finishes;
    } else if (e.path.ends_with("/git-receive-pack")) {
      EXPECT_EQ(e.user_id, e.holder_user) << "push by " << e.user_id;
    }
  }
  EXPECT_EQ(done_finishes, 1);
  const json orders = json::parse(platform_.team.orders());
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["status"], "done");
  EXPECT_EQ(orders[0]["commitSha"], head);

  EXPECT_GE(samples_, 10);
  EXPECT_EQ(both_leading_, 0) << "of " << samples_ << " samples";
  screenshot(a_, "team-after-kill.png");
}

}  // namespace
}  // namespace vornix::test

// Request preparation: the system prompt, the assignment, the undo bookkeeping and the loop runs.
#include "agent/run/run_request.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/conversation/system_prompt.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/shared/text_limits.hpp"
#include "agent/tools/apply_patch.hpp"
#include "agent_harness.hpp"
#include "app/home_state.hpp"
#include "local-platform/desktop_api.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/small_disk.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A loop that records what it was given and runs a scripted body.
struct RecordingLoop {
  std::mutex mutex;
  // Copies, so a test can look at the context and inputs after the request has returned.
  std::vector<std::pair<RunContext, LoopInputs>> calls;
  std::function<RunOutcome(const RunContext&, const LoopInputs&)> body = [](auto&, auto&) { return RunOutcome{}; };
};

class RunRequestTest : public ::testing::Test {
 protected:
  // The services are built while h is being initialized, and the clock is copied into them there,
  // so clock has to be declared before h. The two lambdas keep this and read runtime_error and
  // loop at call time, so a test can change either between requests.
  RunRequestTest()
      : h([this] {
          RunServices s;
          s.runtime_root = [this](const app::AppHandle&) -> Result<fs::path> {
            if (runtime_error) return fail(*runtime_error);
            return fs::path("/opt/rt");
          };
          s.loop = [this](const RunContext& c, const LoopInputs& in) {
            {
              // The call is recorded before the body runs, so a body sees itself counted:
              // calls.size() is 1 in the first run. The lock ends before the body, which may take
              // as long as it likes or call back into the fixture.
              std::lock_guard lock(loop.mutex);
              loop.calls.emplace_back(c, in);
            }
            return loop.body(c, in);
          };
          s.clock = clock;
          return s;
        }()) {
    // Done in the body because ai is declared after h and does not exist yet while h is
    // initialized.
    h.app.settings.server = ai.origin();
    h.app.states->manage(home);
  }

  RunOutcome request(const std::string& system = "BASE", bool plan = false,
                     std::shared_ptr<const EventObserver> observer = nullptr) {
    // Every request has run id 9 and conversation "act", which the expected events and the cancel
    // below rely on.
    return run_agent_request(h.handle(), std::move(observer), 9, "act", dir, system, plan, h.services);
  }
  // The prompt of the latest loop run; it needs at least one recorded call.
  std::string prompt() { return loop.calls.back().second.system_prompt; }
  void set_model(const std::string& name) {
    ai.set_models(200, json{{"data", json::array({{{"id", name}}})}}.dump());
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::optional<std::string> runtime_error;
  RecordingLoop loop;
  test::AgentHarness h;
  test::PlatformAiServer ai;
  test::DesktopApi desktop{ai.server()};
  std::shared_ptr<app::HomeState> home = std::make_shared<app::HomeState>();
  fs::path dir = h.activity("act");
};

TEST_F(RunRequestTest, ModelHints) {
  const std::string d = model_hint("openai/x"), c = model_hint("anthropic/x"), b = model_hint("google/x"),
                    a = model_hint("mistral/x");
  // Byte lengths that pin the wording: a text edited by accident changes its size even where the
  // comparisons below would still agree.
  EXPECT_EQ(a.size(), 166u);
  EXPECT_EQ(b.size(), 225u);
  EXPECT_EQ(c.size(), 260u);
  EXPECT_EQ(d.size(), 540u);
  EXPECT_EQ(mode_text(true).size(), 657u);
  EXPECT_EQ(mode_text(false).size(), 446u);
  // Matching ignores case. "gpt-4 claude" gets the first hint, so that family is tested before the
  // claude one. "o1-mini" without a vendor and slash gets the general hint, while "x/o3-mini" does
  // not. An empty name gives no hint at all.
  const std::pair<const char*, std::string> cases[] = {
      {"OPENAI/x", d},     {"x/o3-mini", d},      {"o1-mini", a},   {"gpt-4 claude", d}, {"vendor/GPT-5", d},
      {"google/palm-2", b}, {"x-claude-y", c},    {"Gemini-pro", b}, {"meta/llama", a},  {"", ""},
  };
  for (const auto& [name, hint] : cases) EXPECT_EQ(model_hint(name), hint) << name;
}

TEST_F(RunRequestTest, GoldenPromptsFromThePlatformAndTheFolder) {
  set_model("openai/gpt-5");
  // Exercises the filter on the fields: the title is trimmed, the number 7 and the empty guide are
  // dropped, and the unknown section "x" is ignored. The output follows a fixed order, not the
  // body's, so the description comes before the expected output.
  desktop.set_activity(test::respond(200, {},
                                     R"({"project":{"title":" 과학 탐구 ","objectives":7,"guide":""},)"
                                     R"("activity":{"outputTitle":"앱","description":"만들기"},"x":{"title":"no"}})"));
  h.temp.write("ws/act/AGENTS.md", "# Starter\nkeep it small\n\n");
  ASSERT_TRUE(request("BASE ", true));
  // The parts are joined by one blank line in a fixed order: base, assignment, AGENTS.md, model
  // hint, mode. The base keeps its trailing space, while the blank lines at the end of AGENTS.md
  // are trimmed so that they do not widen the gap.
  EXPECT_EQ(prompt(), "BASE \n\n"
                      "# The assignment (what the teacher set; the app should serve it)\n"
                      "## Project\n- title: 과학 탐구\n"
                      "## This activity\n- description: 만들기\n- expected output: 앱\n\n"
                      "# AGENTS.md (in the activity folder)\n# Starter\nkeep it small\n\n" +
                          model_hint("openai/gpt-5") + "\n\n" + mode_text(true));
  // Without a current project the query names the activity alone; with one, the project first.
  EXPECT_EQ(desktop.activity_requests().back().query, "activityId=act");
  (void)home->current.write([](auto& c) {
    c = app::CurrentProject{"p 1", "P", "", app::ActivityRef{"a", "A"}, "workspace"};
  });

  // No model name, an assignment with nothing usable, an AGENTS.md of blanks.
  ai.set_models(404, "");
  desktop.set_activity(test::respond(200, {}, R"({"project":{"title":"  "}})"));
  h.temp.write("ws/act/AGENTS.md", " \n\t\n");
  ASSERT_TRUE(request());
  // The blank title leaves the assignment heading alone, and the blank AGENTS.md and the missing
  // model name add neither a section nor an empty gap.
  EXPECT_EQ(prompt(),
            "BASE\n\n# The assignment (what the teacher set; the app should serve it)\n\n" + mode_text(false));
  EXPECT_EQ(desktop.activity_requests().back().query, "projectId=p+1&activityId=act");

  // Assignment variants: an array gives the heading alone; a 404 or a body that is not JSON none.
  const std::pair<test::Handler, std::string> variants[] = {
      {test::respond(200, {}, "[1]"), "# The assignment (what the teacher set; the app should serve it)\n\n"},
      {test::respond(404, {}, R"({"project":{"title":"x"}})"), ""},
      {test::respond(200, {}, "<html>"), ""},
  };
  // The model name is still missing and AGENTS.md still blank, so the assignment is the one part
  // that varies between these prompts.
  for (const auto& [reply, section] : variants) {
    desktop.set_activity(reply);
    ASSERT_TRUE(request());
    EXPECT_EQ(prompt(), "BASE\n\n" + section + mode_text(false));
  }
}

TEST_F(RunRequestTest, LongTextsAreCut) {
  const std::string exact(kAgentsMdChars, 'a');
  h.temp.write("ws/act/AGENTS.md", exact);
  EXPECT_EQ(agents_md_section(dir), "# AGENTS.md (in the activity folder)\n" + exact);
  h.temp.write("ws/act/AGENTS.md", "가" + exact);
  // The limit counts characters: the added three-byte one takes a single place, so one "a" is
  // dropped and not three.
  EXPECT_EQ(agents_md_section(dir), "# AGENTS.md (in the activity folder)\n가" + exact.substr(1) +
                                        "\n…(AGENTS.md continues; read_file it for the rest)");
  h.temp.write("ws/act/AGENTS.md", "\xff\xfe");
  // A file that is not UTF-8 text gives no section, rather than one full of replacement
  // characters.
  EXPECT_EQ(agents_md_section(dir), std::nullopt);

  const std::string field(kAssignmentFieldChars, 'f');
  // Exactly at the limit the field stays whole; one character more brings in truncate_chars.
  EXPECT_EQ(assignment_section(json{{"session", {{"guide", field}}}}.dump()),
            "# The assignment (what the teacher set; the app should serve it)\n## Session\n- guide: " + field);
  auto cut = assignment_section(json{{"session", {{"guide", field + "g"}}}}.dump());
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "# The assignment (what the teacher set; the app should serve it)\n## Session\n- guide: " +
                      truncate_chars(field + "g", kAssignmentFieldChars));
}

TEST_F(RunRequestTest, SixRequestsLeaveFiveSnapshotsAndEveryRunReportsItsChanges) {
  h.temp.write("ws/act/a.txt", "0");
  loop.body = [&](const RunContext&, const LoopInputs& in) {
    // The snapshot comes before the write, since it has to copy the old content.
    EXPECT_TRUE(snapshot_for_undo(in.snapshot_dir, in.activity_dir, in.activity_dir / "a.txt"));
    h.temp.write("ws/act/a.txt", std::to_string(loop.calls.size()));
    return RunOutcome{};
  };
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(request());
    // Snapshot folders are named by the clock's milliseconds, so without this step the six
    // requests would share one name.
    clock->advance(std::chrono::milliseconds(1000));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / ".vornix/undo")) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order. The names have the same number of digits, so
  // sorting them as text also sorts them by time.
  std::sort(left.begin(), left.end());
  // A fresh clock gives the starting time, as the fixture's own has moved on. The runs were named
  // first to first + 5000; the oldest is gone, so the list begins at first + 1000.
  const auto first =
      std::chrono::duration_cast<std::chrono::milliseconds>(FakeClock().now().time_since_epoch()).count();
  ASSERT_EQ(left.size(), 5u);
  EXPECT_EQ(left.front(), std::to_string(first + 1000));

  // A request that changes nothing leaves no snapshot and reports 0 files; a failing loop too.
  loop.body = [](auto&, auto&) { return RunOutcome(std::unexpected(RunFailure{502, "bad gateway"})); };
  // The loop's failure comes back unchanged, even though the undo bookkeeping still runs after it.
  EXPECT_EQ(request(), RunOutcome(std::unexpected(RunFailure{502, "bad gateway"})));
  // The loop took no snapshot, so the folder is removed; a left one would become the run the next
  // Undo works on.
  EXPECT_FALSE(fs::exists(loop.calls.back().second.snapshot_dir.dir));
  auto events = h.agent_events();
  // Six runs that changed a file and the failing one, with one event each.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0], (json{{"id", 9}, {"kind", "changes"}, {"files", 1}}));
  EXPECT_EQ(events[6], (json{{"id", 9}, {"kind", "changes"}, {"files", 0}}));
}

TEST_F(RunRequestTest, QueuedTextsRunTheLoopAgainUnlessCancelled) {
  // The chat store is addressed by conversation name alone, so the folder behind "act" is recorded
  // first.
  ASSERT_TRUE(record_conversation_folder(*h.agent, "act", dir));
  loop.body = [&](const RunContext& c, const LoopInputs& in) {
    // Texts that arrive during the first run are stored as user messages and the loop is started
    // once more, with both already in its history. The second run queues nothing, so the request
    // ends there.
    if (loop.calls.size() == 1) {
      (void)h.agent->queued.write([](RunTable& t) { t.queued["act"] = {" second ", "third"}; });
      EXPECT_TRUE(snapshot_for_undo(in.snapshot_dir, in.activity_dir, in.activity_dir / "x"));
    } else if (loop.calls.size() == 2) {
      EXPECT_EQ(read_chat_history(c.app, "act").size(), 2u);
      EXPECT_TRUE(snapshot_for_undo(in.snapshot_dir, in.activity_dir, in.activity_dir / "y"));
    }
    return RunOutcome{};
  };
  ASSERT_TRUE(request());
  ASSERT_EQ(loop.calls.size(), 2u);
  // Both loop runs belong to one request and share its snapshot folder, so a single Undo takes
  // back the changes of both.
  EXPECT_EQ(loop.calls[0].second.snapshot_dir.dir, loop.calls[1].second.snapshot_dir.dir);
  EXPECT_EQ(loop.calls[1].first.run_id, 9u);
  // A queued text is stored as typed, with its blanks.
  EXPECT_EQ(test::stored_chat(dir)["messages"], json::array({test::user(" second "), test::user("third")}));
  // One event for the whole request, counting x from the first run and y from the second.
  EXPECT_EQ(h.agent_events(), std::vector<json>{(json{{"id", 9}, {"kind", "changes"}, {"files", 2}})});

  // Cancelled: the queued texts stay for the run task.
  loop.calls.clear();
  loop.body = [&](const RunContext&, const LoopInputs&) {
    (void)h.agent->queued.write([](RunTable& t) { t.queued["act"] = {"later"}; });
    return RunOutcome{};
  };
  // The mark is set before the request starts, yet the loop is still called once: noticing a
  // cancel is left to the loop, and this scripted one does not look. What the mark prevents is the
  // second run.
  cancel_agent_run(*h.agent, 9);
  ASSERT_TRUE(request());
  EXPECT_EQ(loop.calls.size(), 1u);
  EXPECT_EQ(h.agent->queued.read([](const RunTable& t) { return t.queued.at("act").size(); }), 1u);
}

TEST_F(RunRequestTest, ContextAndFailuresBeforeTheLoop) {
  auto observer = std::make_shared<const EventObserver>([](const json&) {});
  ASSERT_TRUE(request("S", false, observer));
  const auto& [context, inputs] = loop.calls.back();
  // A request with an observer is of kind "order"; without one, as below, it is "chat".
  EXPECT_EQ(context.request_kind, "order");
  // The tag has the text form of a random UUID: 36 characters with the version digit 4 at index
  // 14.
  EXPECT_EQ(context.run_tag.size(), 36u);
  EXPECT_EQ(context.run_tag[14], '4');
  EXPECT_EQ(inputs.chat_url, ai.chat_url());
  EXPECT_EQ(inputs.runtime_root, fs::path("/opt/rt"));
  // The folder is named by the clock's Unix time in milliseconds, which the fake clock starts at
  // 1700000000000.
  EXPECT_EQ(inputs.snapshot_dir.dir, dir / ".vornix/undo/1700000000000");
  ASSERT_TRUE(request());
  EXPECT_EQ(loop.calls.back().first.request_kind, "chat");
  EXPECT_NE(loop.calls.back().first.run_tag, context.run_tag);

  // Counted before the failing request, so the checks below show that it added neither a loop call
  // nor an event.
  const auto calls = loop.calls.size();
  const auto events = h.agent_events().size();
  runtime_error = "unpack runtimes: disk full";
  // Status 0, as no server answered; the text of the failed unpacking is passed on as it is.
  EXPECT_EQ(request(), RunOutcome(std::unexpected(RunFailure{0, "unpack runtimes: disk full"})));
  EXPECT_EQ(loop.calls.size(), calls);
  EXPECT_EQ(h.agent_events().size(), events);  // no "changes" without a loop
}

// A disk that fills up during a run: the record a patch could not write is written at the run's
// end when there is room again; when there is none, the copies stay, the chat says the change cannot
// be undone, and Undo sets that run aside instead of undoing the one before it.
TEST_F(RunRequestTest, ARecordThatCannotBeWrittenKeepsItsCopiesAndTheStudentIsTold) {
  test::SmallDisk disk(dir, 1024 * 1024);
  // The small disk cannot be set up on every machine, so the test is skipped there rather than
  // failed.
  if (!disk.ready()) GTEST_SKIP() << "no small disk here: " << disk.why();
  const std::string big(256 * 1024, 'b');
  for (bool full_at_end : {false, true}) {
    SCOPED_TRACE(full_at_end ? "still full at the end" : "room again at the end");
    // Both passes use the same disk, so the room taken up by the first is given back before the
    // file is written again.
    disk.free_all();
    h.temp.write("ws/act/big.bin", big);
    // Room for the copy, none for the record.
    ASSERT_TRUE(disk.leave(big.size()));
    loop.body = [&](const RunContext&, const LoopInputs& in) {
      // The patch succeeds although its record could not be written: the copy exists, and the
      // missing record is dealt with at the end of the request.
      EXPECT_EQ(tools::apply_patch(in.activity_dir, in.snapshot_dir, "*** Delete File: big.bin"),
                "Applied patch: deleted big.bin");
      // Something else of the run (an install, say) takes the room the delete gave back.
      if (full_at_end) EXPECT_TRUE(disk.leave(0));
      return RunOutcome{};
    };
    ASSERT_TRUE(request());
    // Gives the second pass a snapshot name of its own.
    clock->advance(std::chrono::milliseconds(1000));
    const fs::path snapshot = loop.calls.back().second.snapshot_dir.dir;
    const std::string name = snapshot.filename().string();
    auto events = h.agent_events();
    ASSERT_FALSE(events.empty());
    // Room is made before Undo runs, so its result depends on the record and not on the full disk.
    disk.free_all();
    if (!full_at_end) {
      EXPECT_EQ(events, (std::vector<json>{{{"id", 9}, {"kind", "changes"}, {"files", 1}}}));
      // The record written at the end names the deleted file, and its copy brings back the same
      // bytes.
      EXPECT_EQ(agent_undo(*h.agent, "act", dir), 1u);
      EXPECT_EQ(test::read_file(dir / "big.bin"), big);
      continue;
    }
    // The list still holds the first pass's "changes" at index 0. This pass adds the notice at 1
    // and its own "changes" last.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], (json{{"id", 9},
                               {"kind", "notice"},
                               {"text",
                                "이번 변경은 되돌릴 수 없어요: 디스크가 가득 차서 되돌리기 기록을 저장하지 못했어요. "
                                "바뀌기 전 파일은 .vornix/undo/" +
                                    name + " 에 남겨 두었어요."}}));
    // Without a record nothing can be undone, so the count is 0 although big.bin was deleted.
    EXPECT_EQ(events.back(), (json{{"id", 9}, {"kind", "changes"}, {"files", 0}}));
    // The copy is the last trace of the deleted file, so it is kept even though no manifest points
    // to it.
    EXPECT_EQ(test::read_file(snapshot / "0"), big);
    EXPECT_FALSE(fs::exists(snapshot / "manifest.json"));
    // Undo fails without restoring big.bin and moves the whole snapshot to undo-damaged under the
    // same name, so the copy remains for the student to fetch by hand.
    EXPECT_EQ(agent_undo(*h.agent, "act", dir), fail(kUndoLastDamaged));
    EXPECT_FALSE(fs::exists(dir / "big.bin"));
    EXPECT_EQ(test::read_file(dir / ".vornix/undo-damaged" / name / "0"), big);
  }
}

// A run that only made new files and could write no record at all leaves no copy and no manifest:
// its Undo still says the record was damaged, and never undoes the run before in its place.
TEST_F(RunRequestTest, ARunWithNoRecordAndNoCopyIsNotTakenForAnEmptyOne) {
  // Empty means that records may be written. Once it holds any path, the loop body makes the
  // blocking folder and stores its real path here.
  std::optional<fs::path> blocked;  // a folder where the record's temporary file would go
  const auto run = [&](const std::string& patch, const std::string& answer) {
    // The patch and the answer are copied, because loop.body lives on after this lambda returns;
    // blocked stays a reference so that the body can fill it in.
    loop.body = [&, patch, answer](const RunContext&, const LoopInputs& in) {
      // A folder of that name stops the file from being opened even for a user whom permissions
      // would not stop.
      if (blocked) fs::create_directories(*blocked = in.snapshot_dir.dir / "manifest.json.tmp");
      const auto applied = tools::apply_patch(in.activity_dir, in.snapshot_dir, patch);
      // Compares the answer or the error text, so a refused patch shows its reason in the test's
      // output.
      EXPECT_EQ(applied ? *applied : applied.error(), answer);
      return RunOutcome{};
    };
    // An ASSERT inside a lambda leaves just the lambda, which is why the calls below are wrapped
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(request());
    clock->advance(std::chrono::milliseconds(1000));
  };
  ASSERT_NO_FATAL_FAILURE(run("*** Add File: a.txt\n+a", "Applied patch: added a.txt (1 lines)"));
  // The empty path is just the switch that turns the blocking on for the next run.
  blocked = fs::path();
  // n.txt is new, so there is no old content to copy, and with the record blocked the snapshot
  // holds nothing that tells of the change.
  ASSERT_NO_FATAL_FAILURE(run("*** Add File: n.txt\n+n", "Applied patch: added n.txt (1 lines)"));
  // What kept the record from being written is gone; the run left nothing of its own.
  fs::remove(*blocked);
  // The damaged run is reported instead of being passed over; otherwise this Undo would have
  // removed a.txt, which belongs to the run before.
  EXPECT_EQ(agent_undo(*h.agent, "act", dir), fail(kUndoLastDamaged));
  EXPECT_EQ(test::read_file(dir / "a.txt"), "a\n");
}

}  // namespace
}  // namespace vornix::agent

// agent_send, agent_cancel and the run task: starting, queueing, freeing and reporting runs.
#include "agent/run/agent_send.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent_harness.hpp"
#include "loop_harness.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds run services with a fixed runtime root and a fake clock, so a test chooses only the loop:
// a stub that returns at once, or the program's own loop taken from program_run_services().
RunServices services_with(AgentLoop loop) {
  RunServices s;
  s.runtime_root = [](const app::AppHandle&) -> Result<fs::path> { return fs::path("/opt/rt"); };
  s.loop = std::move(loop);
  s.clock = std::make_shared<FakeClock>();
  return s;
}

// Answers the run's first model request only once released; later ones at once.
struct HeldRelay {
  // The handler captures this, so the relay has to stay in place for as long as requests can
  // arrive.
  explicit HeldRelay(test::PlatformAiServer& ai) {
    ai.server().route("POST", "/api/v1/chat/completions", [this](const test::RecordedRequest&, test::ReplyWriter& w) {
      // Numbered on arrival: another conversation's request may come in while the first is held.
      const int n = requests++;
      // Only request 0 waits, looking at the flag every 5 ms. The wait also ends when pause
      // returns false, so a test that fails before releasing does not keep the handler spinning.
      if (n == 0)
        while (!released && w.pause(std::chrono::milliseconds(5))) {
        }
      test::model_reply(n == 0 ? "first answer" : "second answer").write(w);
    });
  }
  std::atomic<int> requests{0};
  std::atomic<bool> released{false};
};

class AgentSendTest : public ::testing::Test {
 protected:
  // Sends through the dispatcher and gives back one JSON value in both cases: the parsed answer,
  // or the error text as a JSON string. A test can so compare either with a plain string, and an
  // unexpected error shows its text in the failure.
  json send(test::AgentHarness& h, std::uint32_t id, const std::string& text, const fs::path& dir,
            const std::string& conversation = "act") {
    auto answer = h.run("agent_send", {{"id", id},
                                       {"conversation", conversation},
                                       {"dir", dir.string()},
                                       {"system", "SYS"},
                                       {"text", text},
                                       {"mode", nullptr}});
    return answer ? json::parse(*answer) : json(answer.error());
  }
  // Points the harness at a local platform that knows no model and no assignment.
  void local_platform(test::AgentHarness& h) {
    h.app.settings.server = platform.origin();
    h.make_dispatcher();
  }
  test::TestHttpServer platform;

  // Looks at the running and queued tables within one read, so both are seen at the same instant.
  // Checking only the running table would miss texts that still wait for a run.
  static bool idle(test::AgentHarness& h) {
    return h.agent->running.read([](const RunTable& t) { return t.running.empty() && t.queued.empty(); });
  }
};

TEST_F(AgentSendTest, ASecondSendIsQueuedAndReachesTheModelInTheSameRun) {
  test::PlatformAiServer ai;
  HeldRelay relay(ai);
  test::AgentHarness h(services_with(program_run_services().loop));
  h.app.settings.server = ai.origin();
  h.make_dispatcher();
  auto dir = h.activity("act");

  EXPECT_EQ(send(h, 1, " first ", dir), "started");
  // The first request must be in and held before the next send; otherwise the run might already be
  // over and the second send would answer "started" instead of "queued".
  ASSERT_TRUE(test::wait_until([&] { return relay.requests >= 1; }));
  // Taken while the run is held. The comparison below shows that neither a queued text nor another
  // conversation's send touches this file before the run goes on.
  const auto stored = test::read_file(dir / ".vornix/chat.json");
  EXPECT_EQ(send(h, 2, "second", dir), "queued");
  // Runs are exclusive per conversation only: this one starts while "act" is held. Its request is
  // numbered 1 or higher, so it is answered without waiting for the release.
  EXPECT_EQ(send(h, 3, "other conversation", h.activity("b"), "b"), "started");
  EXPECT_EQ(test::read_file(dir / ".vornix/chat.json"), stored);
  relay.released = true;
  ASSERT_TRUE(test::wait_until([&] { return idle(h); }));

  auto bodies = ai.chat_requests();
  std::size_t with_second = 0;
  // The JSON library writes object keys in sorted order, so content comes before role and the
  // literal can be searched for in the body. Each request adds 0 or 1.
  for (const auto& r : bodies) with_second += r.body.find(R"({"content":"second","role":"user"})") != std::string::npos;
  EXPECT_GE(with_second, 1u);
  // The queued text is stored behind the first answer, not behind the first question, so the
  // history keeps alternating between user and assistant.
  EXPECT_EQ(test::stored_chat(dir)["messages"],
            json::array({test::user(" first "), test::assistant("first answer"), test::user("second"),
                         test::assistant("second answer")}));
  std::set<std::uint32_t> ids;
  for (const auto& e : h.agent_events()) ids.insert(e["id"].get<std::uint32_t>());
  // The queued send starts no run of its own: what becomes of it is reported under id 1, the run
  // that took it up.
  EXPECT_FALSE(ids.contains(2));
  auto events = h.agent_events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) {
    return e == json{{"id", 1}, {"kind", "done"}};
  }));
}

// The stub loop does no work, because each of these sends has to fail before a run starts.
TEST_F(AgentSendTest, ChecksAndAFailedSendLeavesNoMark) {
  test::AgentHarness h(services_with([](auto&, auto&) { return RunOutcome{}; }));
  local_platform(h);
  auto dir = h.activity("act");
  // The text is blank here too, so this also fixes the order of the checks: the folder error is
  // the one reported.
  EXPECT_EQ(send(h, 1, " ", h.temp.path()), "작업 폴더가 아니에요");
  // Besides ASCII whitespace, the ideographic space U+3000 counts as blank.
  EXPECT_EQ(send(h, 1, " \t\n\u3000", dir), kBlankMessage);
  // Makes the send fail after its input checks have passed. The conversation must not stay marked
  // as busy, since later sends would then queue behind a run that does not exist, and no ".vornix"
  // may be left in the folder.
  h.agent->conversations.poison();
  EXPECT_EQ(send(h, 1, "hi", dir), "poisoned lock: another task failed inside");
  EXPECT_FALSE(agent_run_busy(h.handle(), "act"));
  EXPECT_FALSE(fs::exists(dir / ".vornix"));
}

TEST_F(AgentSendTest, ModesCancelBeforeStartAndBusyUntilTheFinalEvent) {
  std::vector<bool> plans;
  std::vector<bool> cancelled_at_start;
  std::mutex mutex;
  // Stands in for the model loop: it notes the plan flag and whether the run was already cancelled
  // when it began, then ends the run at once.
  auto loop = [&](const RunContext& c, const LoopInputs& in) {
    std::lock_guard lock(mutex);
    plans.push_back(in.plan);
    cancelled_at_start.push_back(agent_run_cancelled(c.app, c.run_id));
    return RunOutcome{};
  };
  // The page's shell records whether the conversation is still busy as each event goes out.
  struct BusyProbe : test::RecordingShell {
    app::AppHandle app;
    std::vector<bool> busy;
    void emit(std::string_view event, std::string payload) override {
      // Asked before the event is passed on, so the value belongs to the moment of sending. The
      // mutex is the base class's own, so it is taken only after the base's emit has returned.
      bool b = agent_run_busy(app, "act");
      test::RecordingShell::emit(event, std::move(payload));
      std::lock_guard lock(mutex);
      busy.push_back(b);
    }
  };
  test::AgentHarness h(services_with(loop));
  auto probe = std::make_shared<BusyProbe>();
  h.app.shell = probe;
  // The probe asks for the busy state through this handle, so it must be set before the first run
  // emits anything.
  probe->app = h.handle();
  local_platform(h);
  auto dir = h.activity("act");

  // No run has id 5 yet. The cancel is still accepted and its mark kept, and the second run below,
  // which gets that id, finds itself cancelled at its start.
  EXPECT_EQ(h.run("agent_cancel", {{"id", 5}}), "null");
  // Only the exact lower-case "plan" turns planning on; another spelling, another mode and null
  // all give an ordinary run.
  const std::pair<json, bool> modes[] = {{"plan", true}, {"Plan", false}, {"build", false}, {nullptr, false}};
  // The four sends get the ids 4, 5, 6 and 7, so the cancelled id 5 falls on the second entry.
  std::uint32_t id = 4;
  for (const auto& [mode, plan] : modes) {
    auto answer = h.run("agent_send", {{"id", id++}, {"conversation", "act"}, {"dir", dir.string()}, {"system", "S"},
                                       {"text", "go"}, {"mode", mode}});
    EXPECT_EQ(answer, R"("started")");
    // Each run has to end before the next send, or that send would be queued into the same run and
    // neither its mode nor its id would be seen separately.
    ASSERT_TRUE(test::wait_until([&] { return idle(h); }));
  }
  EXPECT_EQ(plans, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(cancelled_at_start, (std::vector<bool>{false, true, false, false}));
  EXPECT_FALSE(agent_run_cancelled(h.handle(), 5));  // the run's end removed its mark
  std::lock_guard lock(probe->mutex);
  ASSERT_EQ(probe->busy.size(), 8u);  // "changes" and "done" per run
  // The busy mark is cleared only after the last event has gone out, so "done" still reaches the
  // page while the conversation counts as busy.
  for (bool b : probe->busy) EXPECT_TRUE(b);
  EXPECT_FALSE(agent_run_busy(h.handle(), "act"));
}

TEST_F(AgentSendTest, AThousandSendsRacingRunEndsAreEachAnsweredOrStored) {
  // Send i uses i as its run id, "t" plus i as its text and i % 10 as its conversation. Send 237,
  // for example, carries "t237" to conversation c7, so each stored text can be traced back to its
  // send.
  constexpr int kConversations = 10, kPerConversation = 100, kSends = kConversations * kPerConversation;
  // Each send's place in time: a counter read as it begins and as it has answered.
  std::atomic<int> clock{0};
  // Each slot is written by the one thread that makes that send and read only after all threads
  // are joined, so plain ints are enough.
  std::vector<int> began(kSends), answered(kSends);
  // What each run found queued when its loop first ran.
  std::mutex mutex;
  std::map<std::uint32_t, std::vector<std::string>> queued_at_start;
  // Declared before the harness because the loop handed to the harness captures it, while the
  // state itself exists only once the harness is built. It is filled in before the first send.
  std::shared_ptr<AgentState> agent;
  test::AgentHarness h(services_with([&](const RunContext& c, const LoopInputs&) {
    auto waiting = agent->queued.read([&](const RunTable& t) {
      auto it = t.queued.find(c.conversation);
      return it == t.queued.end() ? std::vector<std::string>{} : it->second;
    });
    std::lock_guard lock(mutex);
    // A run calls its loop again for texts queued meanwhile. try_emplace keeps the first entry, so
    // those later calls do not overwrite what was waiting at the start.
    queued_at_start.try_emplace(c.run_id, std::move(waiting));
    return RunOutcome{};
  }));
  agent = h.agent;
  local_platform(h);
  std::vector<fs::path> dirs;
  for (int c = 0; c < kConversations; ++c) dirs.push_back(h.activity("c" + std::to_string(c)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread 3 sends 3, 11, 19 and so on, to conversations 3, 1, 9. Each conversation is fed by
      // four threads in this way, which makes sends to it race with each other and with the ends
      // of its runs.
      for (int i = t; i < kSends; i += 8) {
        began[i] = clock++;
        auto answer = agent_send(h.handle(),
                                 SendRequest{static_cast<std::uint32_t>(i), "c" + std::to_string(i % kConversations),
                                             dirs[i % kConversations].string(), "S", "t" + std::to_string(i), "build"},
                                 h.services);
        answered[i] = clock++;
        ASSERT_TRUE(answer == R"("started")" || answer == R"("queued")");
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(test::wait_until([&] { return idle(h); }));

  // None dropped, none twice: every text is in its conversation once (answered by a run, or stored).
  for (int c = 0; c < kConversations; ++c) {
    // A multiset, so that a text stored twice shows as a difference; a set would hide it. Order is
    // left out of the comparison because the threads race.
    std::multiset<std::string> stored;
    const auto file = test::stored_chat(dirs[c]);
    ASSERT_TRUE(file.is_object());
    for (const auto& m : file["messages"]) stored.insert(m["content"].get<std::string>());
    std::multiset<std::string> sent;
    for (int i = c; i < kSends; i += kConversations) sent.insert("t" + std::to_string(i));
    EXPECT_EQ(stored, sent) << "conversation " << c;
  }
  // None left for a later run: a text waiting when a run began was sent after that run's send began.
  std::lock_guard lock(mutex);
  // The digits after "t" give the send's index: "t57" is checked as answered[57] > began[run]. Had
  // send 57 been answered before the run's own send even began, an earlier run should have taken
  // its text, and finding it still queued would mean it was left behind.
  for (const auto& [run, texts] : queued_at_start)
    for (const auto& text : texts)
      EXPECT_GT(answered[std::stoi(text.substr(1))], began[run]) << text << " in run " << run;
}

TEST_F(AgentSendTest, AnObserverSeesEveryEventButChangesBeforeThePage) {
  test::AgentHarness h(services_with([](const RunContext& c, const LoopInputs&) {
    emit_run_event(c, {{"kind", "text"}, {"text", "hi"}});
    emit_run_event(c, {{"kind", "tool"}, {"callId", "1"}, {"name", "read_file"}, {"args", "{}"}});
    // Fails after two events, so the test covers events from the loop as well as the closing ones
    // that the task sends for a failed run.
    return RunOutcome(std::unexpected(RunFailure{0, "connection failed"}));
  }));
  local_platform(h);
  auto dir = h.activity("act");
  auto transcript = h.app.shell->transcript;
  // Writes into the same transcript as the shell, which puts both receivers' lines into one order
  // that can be compared.
  auto observer =
      std::make_shared<const EventObserver>([&](const json& e) { transcript->add("observer " + e.dump()); });
  // agent_run_task is called directly here, without agent_send, so the test sets the running mark
  // itself. The task has to clear it, which the last line checks.
  ASSERT_TRUE(h.agent->running.write([](RunTable& t) { t.running.insert("act"); }));
  (void)transcript->take();
  auto [outcome, cancelled] = agent_run_task(h.handle(), "act", dir, "S", observer, 11, false, h.services);
  EXPECT_EQ(outcome, RunOutcome(std::unexpected(RunFailure{0, "connection failed"})));
  EXPECT_FALSE(cancelled);
  std::vector<std::string> seen;
  // Other lines in the transcript are left out; only what the observer saw and what went to the
  // page as agent events is compared.
  for (auto& line : transcript->take())
    if (line.starts_with("observer ") || line.starts_with("emit agent ")) seen.push_back(line);
  const std::string text = R"({"id":11,"kind":"text","text":"hi"})";
  const std::string tool = R"({"args":"{}","callId":"1","id":11,"kind":"tool","name":"read_file"})";
  const std::string changes = R"({"files":0,"id":11,"kind":"changes"})";
  const std::string error = R"({"id":11,"kind":"error","status":0,"text":"connection failed"})";
  // Each event appears as a pair with the observer first. "changes" has no observer line, and it
  // goes out before the closing error.
  EXPECT_EQ(seen, (std::vector<std::string>{"observer " + text, "emit agent " + text, "observer " + tool,
                                            "emit agent " + tool, "emit agent " + changes, "observer " + error,
                                            "emit agent " + error}));
  EXPECT_FALSE(agent_run_busy(h.handle(), "act"));
}

// One tool call whose arguments nest four million levels (8 MB): refused as invalid arguments
// without being read, in seconds; none of it is kept in chat.json, sent to the page or sent to the
// model again, and the memory it took is given back after the run.
TEST_F(AgentSendTest, ADeeplyNestedArgumentIsRefusedAndNotKept) {
  constexpr std::size_t kLevels = 4'000'000;
  test::PlatformAiServer ai;
  test::AgentHarness h(services_with(program_run_services().loop));
  h.app.settings.server = ai.origin();
  h.make_dispatcher();
  auto dir = h.activity("act");
  {
    // Built in its own block so that this string is freed before the first memory reading. It
    // comes to 4,000,000 opening and as many closing brackets, 8 MB in all.
    std::string bomb = R"({"path":)" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}";
    ai.queue_chat(test::model_reply("", {{"b1", "read_file", bomb}}));
  }
  ai.queue_chat(test::model_reply("done"));

  const std::size_t before = test::resident_bytes();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(h, 1, "go", dir), "started");
  ASSERT_TRUE(test::wait_until([&] { return idle(h); }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::size_t after = test::resident_bytes();
  std::printf("nesting bomb: %.2f s; RSS %zu MB before, %zu MB after, peak %zu MB\n", seconds, before >> 20,
              after >> 20, test::peak_resident_bytes() >> 20);
  // 48 MiB leaves room for ordinary growth of the process, while a parsed tree of four million
  // nested arrays that stayed alive would go well beyond it.
  EXPECT_LT(after, before + (48u << 20));

  const json messages = test::stored_chat(dir)["messages"];
  // The four are the user's text, the assistant's call, the tool's refusal and the final answer.
  // On failure the dump is cut to 2000 characters, as it might hold the whole argument.
  ASSERT_EQ(messages.size(), 4u) << messages.dump().substr(0, 2000);
  // The call itself stays in the history, so that the refusal has a call to refer to, but with
  // just the beginning of its arguments, at most 256 bytes.
  const std::string kept = messages[1]["tool_calls"][0]["function"]["arguments"];
  EXPECT_TRUE(kept.starts_with(R"({"path":[[[)")) << kept;
  EXPECT_LE(kept.size(), 256u);
  EXPECT_EQ(messages[2], json({{"role", "tool"},
                               {"tool_call_id", "b1"},
                               {"content", "The arguments of this call are not valid JSON (nested deeper than 128 "
                                           "levels), so nothing was done. Call the tool again with valid JSON "
                                           "arguments."}}));
  EXPECT_EQ(messages[3], test::assistant("done"));
  EXPECT_LT(std::filesystem::file_size(dir / ".vornix/chat.json"), 4096u);
  auto requests = ai.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request carries the history with the refused call. Staying under 64 KiB shows that
  // the 8 MB argument was not sent back to the model.
  EXPECT_LT(requests[1].body.size(), 64u * 1024);
  for (const auto& e : h.agent_events()) EXPECT_LT(e.dump().size(), 1024u) << e.dump().substr(0, 200);
}

// One ordinary message with a link planted in the program's folder: the run's closing prune never
// lists the outside folder, and the chat is written into a real ".vornix".
TEST_F(AgentSendTest, AnOrdinaryMessageLeavesAFolderBehindALinkAlone) {
  test::PlatformAiServer ai;
  ai.server().route("POST", "/api/v1/chat/completions", [](const test::RecordedRequest&, test::ReplyWriter& w) {
    test::model_reply("hello").write(w);
  });
  test::AgentHarness h(services_with(program_run_services().loop));
  h.app.settings.server = ai.origin();
  h.make_dispatcher();
  test::TempDir outside;
  // Nine folders with 13-digit names, each holding one file. They lie where the entries of
  // ".vornix/undo" would be found if the link were followed.
  for (int i = 1; i <= 9; ++i) outside.write(std::to_string(1700000000000 + i) + "/keep", "x");
  // Counts the folders whose file still reads "x"; one deleted or altered by a run makes the count
  // 8 or less.
  auto untouched = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(outside.path()))
      n += test::read_file(e.path() / "keep") == "x";
    return n == 9;
  };
  std::uint32_t id = 1;
  // The link is placed at two depths: as "undo" inside a real ".vornix", and as ".vornix" itself.
  for (const char* linked : {".vornix/undo", ".vornix"}) {
    SCOPED_TRACE(linked);
    auto dir = h.activity(std::string("act") + std::to_string(id));
    // For ".vornix/undo" this creates the real ".vornix" that the link goes into; for ".vornix"
    // the parent is the activity folder itself.
    fs::create_directories((dir / linked).parent_path());
    fs::create_directory_symlink(outside.path(), dir / linked);
    EXPECT_EQ(send(h, id, "hi", dir, "act" + std::to_string(id)), "started");
    ASSERT_TRUE(test::wait_until([&] { return idle(h); }));
    ++id;
    EXPECT_TRUE(untouched());
    // symlink_status does not follow links, so this holds only for a real directory. In the second
    // case the planted link must therefore have been replaced.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".vornix")));
    EXPECT_EQ(test::stored_chat(dir)["messages"], json::array({test::user("hi"), test::assistant("hello")}));
  }
}

}  // namespace
}  // namespace vornix::agent

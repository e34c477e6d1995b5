/*
 * Feeds agent events as JSON into a step log and compares the steps that come out. Events change
 * the log one after another: text chunks join, a tool result completes its call's step, and a
 * waiting notice gives way to the next event. The log takes its time from a fake clock, so
 * thinking times are exact. One table covers the reading rules, a second takes events from the
 * sender's own builders so that both sides stay in agreement, and the last test covers size
 * limits, the change signal and closing.
 */
#include "team/order_step_log.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One table row: the events in the order they arrive and the whole list of steps expected after
// the last of them.
struct LogCase {
  const char* name;
  std::vector<json> events;
  json steps;
};

// Each event is fed in turn; "advance" pseudo-events move the clock by that many ms.
json feed(const std::vector<json>& events) {
  FakeClock clock;
  OrderStepLog log(clock);
  for (const auto& e : events) {
    // An event that is not an object has no "advance" member, so the bare array in the last case
    // goes on to the log like a real event.
    if (e.contains("advance")) clock.advance(std::chrono::milliseconds(e["advance"].get<int>()));
    else agent_event_to_step(log, e);
  }
  return json(log.steps);
}

// Steps are compared as JSON values: their order in the list counts, the order of members inside a
// step does not.
TEST(StepLogTest, EventsBecomeSteps) {
  // Thinking time is cut to whole seconds with a minimum of one: 2,700 ms gives 2 and 300 ms gives
  // 1. A tool step stays running through later text and through "done", until a result with its
  // callId arrives. If two steps share the id, the newer one gets the result, and a result with an
  // unknown id is ignored. An error does not close an open text. A wait leaves the text before it
  // open, which is why "t" and "u" end up in one step.
  const std::vector<LogCase> cases = {
      {"text only, closed at done",
       {{{"kind", "text"}, {"text", "he"}}, {{"kind", "text"}, {"text", "llo"}}, {{"kind", "done"}}},
       json::parse(R"([{"content":"hello","role":"assistant","running":false}])")},
      {"thinking 2.7 s then text",
       {{{"kind", "thinking"}, {"text", "hm"}}, {{"advance", 2700}}, {{"kind", "text"}, {"text", "a"}}},
       json::parse(R"([{"content":"hm","role":"thinking","running":false,"seconds":2},
                       {"content":"a","role":"assistant","running":true}])")},
      {"thinking 0.3 s counts 1",
       {{{"kind", "thinking"}, {"text", "x"}}, {{"advance", 300}}, {{"kind", "notice"}, {"text", "n"}}},
       json::parse(
           R"([{"content":"x","role":"thinking","running":false,"seconds":1},{"content":"n","role":"notice"}])")},
      {"text, tool, text",
       {{{"kind", "text"}, {"text", "a"}},
        {{"kind", "tool"}, {"callId", "c1"}, {"name", "read_file"}, {"args", "{\"p\":1}"}},
        {{"kind", "text"}, {"text", "b"}}},
       json::parse(R"([{"content":"a","role":"assistant","running":false},
                       {"args":"{\"p\":1}","callId":"c1","content":"","name":"read_file","role":"tool","running":true},
                       {"content":"b","role":"assistant","running":true}])")},
      {"tool defaults and the newer of two same ids completed",
       {{{"kind", "tool"}, {"callId", "c"}},
        {{"kind", "tool"}, {"callId", "c"}, {"name", ""}},
        {{"kind", "tool-result"}, {"callId", "c"}, {"ok", true}, {"output", "out"}},
        {{"kind", "tool-result"}, {"callId", "nobody"}, {"ok", true}}},
       json::parse(R"([{"args":"{}","callId":"c","content":"","name":"tool","role":"tool","running":true},
                       {"args":"{}","callId":"c","content":"","name":"","ok":true,"output":"out","role":"tool",)"
    R"("running":false}])")},
      {"waits replaced, then removed by the next event",
       {{{"kind", "text"}, {"text", "t"}},
        {{"kind", "wait"}, {"queued", 3}},
        {{"kind", "wait"}, {"queued", 2}},
        {{"kind", "text"}, {"text", "u"}}},
       json::parse(R"([{"content":"tu","role":"assistant","running":true}])")},
      {"wait without a positive count",
       {{{"kind", "wait"}, {"queued", 0}}},
       json::parse(R"([{"content":"AI 대기 중","role":"notice","running":true}])")},
      {"wait with a count",
       {{{"kind", "wait"}, {"queued", 4}}},
       json::parse(R"([{"content":"AI 대기 중 · 앞에 4건","role":"notice","running":true}])")},
      {"question with and without labels",
       {{{"kind", "question"}, {"question", "색?"}, {"options", {{{"label", "yes"}}, {{"label", "no"}}}}},
        {{"kind", "question"}, {"question", "q"}, {"options", {{{"x", 1}}, 5}}}},
       json::parse(R"([{"content":"AI가 묻습니다: 색? (yes / no) — 새 요청으로 답해 주세요.","role":"notice"},
                       {"content":"AI가 묻습니다: q — 새 요청으로 답해 주세요.","role":"notice"}])")},
      {"error keeps the text open",
       {{{"kind", "text"}, {"text", "a"}}, {{"kind", "error"}, {"text", "boom"}}},
       json::parse(R"([{"content":"a","role":"assistant","running":true},
                       {"content":"AI 응답을 받지 못했어요: boom","role":"error"}])")},
      {"done after a tool changes nothing; done removes an empty text step",
       {{{"kind", "tool"}, {"callId", "c"}}, {{"kind", "done"}}, {{"kind", "text"}}, {{"kind", "done"}}},
       json::parse(R"([{"args":"{}","callId":"c","content":"","name":"tool","role":"tool","running":true}])")},
      {"unknown kinds and events without one add nothing",
       {{{"kind", "preview-go"}, {"path", "/"}}, {{"kind", 5}}, json::array()},
       json::array()},
  };
  // The case name is printed on failure, as the rows share this one check.
  for (const auto& c : cases) EXPECT_EQ(feed(c.events), c.steps) << c.name;
}

// The events as the run sends them, each kind from its builder: a kind or a member renamed on the
// sending side loses its step here. A new kind fails until it has its row.
TEST(StepLogTest, EveryKindAsItsBuilderMakesItIsRead) {
  using namespace agent;
  const json options = json::array({{{"label", "예"}}, {{"label", "아니요"}}});
  // Pairs an event with the single step it should leave; null stands for no step. Numbers such as
  // the 500 in the wait and error events are expected nowhere in the step, so the log must leave
  // them out. The tool result's row also shows the name and arguments of its call, because a
  // result fills in an existing step and adds none of its own.
  const std::vector<std::pair<json, json>> cases = {
      {text_event("hi"), json{{"content", "hi"}, {"role", "assistant"}, {"running", true}}},
      {thinking_event("hm"), json{{"content", "hm"}, {"role", "thinking"}, {"running", true}}},
      {wait_event(2, 500), json{{"content", "AI 대기 중 · 앞에 2건"}, {"role", "notice"}, {"running", true}}},
      {tool_event("c1", "read_file", "{\"p\":1}"), json{{"args", "{\"p\":1}"},
                                                        {"callId", "c1"},
                                                        {"content", ""},
                                                        {"name", "read_file"},
                                                        {"role", "tool"},
                                                        {"running", true}}},
      {tool_result_event("c1", true, "out"), json{{"args", "{\"p\":1}"},
                                                  {"callId", "c1"},
                                                  {"content", ""},
                                                  {"name", "read_file"},
                                                  {"ok", true},
                                                  {"output", "out"},
                                                  {"role", "tool"},
                                                  {"running", false}}},
      {question_event("색?", options, false),
       json{{"content", "AI가 묻습니다: 색? (예 / 아니요) — 새 요청으로 답해 주세요."}, {"role", "notice"}}},
      {notice_event("n"), json{{"content", "n"}, {"role", "notice"}}},
      {error_event(7, 500, "boom"), json{{"content", "AI 응답을 받지 못했어요: boom"}, {"role", "error"}}},
      // The page's own kinds leave the log as it was; "done" closes the open text.
      {capture_event("t"), nullptr},
      {preview_go_event("/"), nullptr},
      {changes_event(7, 1), nullptr},
      {done_event(7), nullptr},
  };
  // Collects the kinds met in the table, to be held against the sender's list at the end.
  std::set<std::string> kinds;
  for (const auto& [event, step] : cases) {
    const std::string kind = event["kind"];
    kinds.insert(kind);
    // A new log for each row, so the expected list has one step or none and rows cannot affect one
    // another.
    FakeClock clock;
    OrderStepLog log(clock);
    // A tool's result finds the step of its call.
    if (kind == "tool-result") agent_event_to_step(log, tool_event("c1", "read_file", "{\"p\":1}"));
    agent_event_to_step(log, event);
    // Null has to be handled apart, or it would be compared as a list holding one null.
    if (step.is_null()) EXPECT_EQ(json(log.steps), json::array()) << kind;
    else EXPECT_EQ(json(log.steps), json::array({step})) << kind;
  }
  std::set<std::string> listed;
  for (const auto& k : agent_event_kinds()) listed.insert(k.kind);
  // Equal sets catch both directions: a listed kind without a row, and a row whose kind is no
  // longer listed.
  EXPECT_EQ(kinds, listed);
}

// Uses one log throughout, so the text stays at index 0 and the tool at index 1, and the later
// counts include them.
TEST(StepLogTest, TextIsCappedAndChangesSignalOnlyForKnownKinds) {
  FakeClock clock;
  OrderStepLog log(clock);
  agent_event_to_step(log, {{"kind", "text"}, {"text", std::string(11999, 'a')}});
  // The limit is 12,000 characters, not bytes: after 11,999 letters there is room for one more,
  // and the first Korean character is kept whole although it takes three bytes in UTF-8.
  agent_event_to_step(log, {{"kind", "text"}, {"text", "한글"}});
  EXPECT_EQ(log.steps[0]["content"], std::string(11999, 'a') + "한");
  // Taking the signal also clears it, which the check after the next event relies on.
  EXPECT_TRUE(log.changed_signal.take());

  // Reset by hand, so that a true value below could come only from the capture event.
  log.changed = false;
  agent_event_to_step(log, {{"kind", "capture"}, {"token", "t"}});
  EXPECT_FALSE(log.changed);
  EXPECT_FALSE(log.changed_signal.take());

  // A tool's arguments and output have their own caps.
  agent_event_to_step(log, {{"kind", "tool"}, {"callId", "c"}, {"args", std::string(5000, 'x')}});
  // "yes" is a string, so the step records the result as false. Of 7,000 output characters 6,000
  // are kept, and of the call's 5,000 argument characters 4,000.
  agent_event_to_step(log,
                      {{"kind", "tool-result"}, {"callId", "c"}, {"ok", "yes"}, {"output", std::string(7000, 'y')}});
  EXPECT_EQ(log.steps[1]["args"].get<std::string>().size(), 4000u);
  EXPECT_EQ(log.steps[1]["output"].get<std::string>().size(), 6000u);
  EXPECT_EQ(log.steps[1]["ok"], false) << "not a boolean";

  // The end closes whatever is still running; the last 120 steps are kept.
  for (int i = 0; i < 150; ++i) agent_event_to_step(log, {{"kind", "notice"}, {"text", std::to_string(i)}});
  // Leaves a running step at the very end, so closing has something to finish.
  agent_event_to_step(log, {{"kind", "wait"}});
  auto closed = close_step_log(log);
  // The text, the tool, 150 notices and the wait make 153 steps. Keeping the last 120 drops 33:
  // the text, the tool and notices 0 to 30, so the list begins with "31".
  ASSERT_EQ(closed.size(), 120u);
  EXPECT_EQ(closed[0]["content"], "31");
  EXPECT_EQ(closed.back()["running"], false);
  // Notices carry no "running" member, so this is still the text step: the returned list is
  // shortened, the log itself is not.
  EXPECT_EQ(log.steps[0]["running"], false);
}

}  // namespace
}  // namespace vornix::team

/*
 * Runs the whole agent loop with queued model replies and scripted tools, and checks what happens
 * when the model says it is done. The loop then type-checks the project if TypeScript was written,
 * and looks for new errors in the dev server and page logs. Findings go back to the model as one
 * more user message, and the loop goes on until a check finds nothing or three follow-ups have
 * been sent. Marks in the logs decide what counts as new: a write moves them forward and a read
 * leaves them, so the order of the scripted calls matters.
 */
#include <gtest/gtest.h>

#include "agent/engine/loop_parts.hpp"
#include "loop_harness.hpp"

using namespace vornix;
using namespace vornix::test;
using nlohmann::json;

namespace {

// Ends each follow-up once, also when it has both kinds of finding.
const std::string kClosing = "\nFix these, check again, then finish with your summary for the student.";
const std::string kLogHead = "The dev server and the preview page reported errors after your last change:\n";

// The user messages in order. Index 0 is the seeded message, so the follow-ups start at 1.
std::vector<std::string> user_texts(const std::vector<json>& history) {
  std::vector<std::string> out;
  for (const auto& m : history)
    if (m["role"] == "user" && m["content"].is_string()) out.push_back(m["content"]);
  return out;
}

}  // namespace

TEST(ChecksTest, TypeCheckFollowUpThenLogFollowUp) {
  LoopHarness h;
  h.seed({user_message("hi")});
  h.tools->set_type_check(agent::TypeCheckReport{false, "src/a.ts(1,1): error TS2304"});
  // An old error before the run, one logged while a read ran (reads leave the marks), one while a
  // write ran (the marks move past it).
  h.append_log("dev.log", "error: from before the run\n");
  // Not reported in the end: the first "done" moves the marks past it, and at that point no
  // dev-url has been logged.
  h.tools->script("r1", ScriptedCall{{"read", true, std::nullopt}, false, 0, "", [&] {
                                       h.append_log("dev.log", "error: logged during a read\n");
                                     }});
  h.tools->script("w2", ScriptedCall{{"ok", true, std::nullopt}, false, 0, "", [&] {
                                       h.append_log("dev.log", "error: logged during a write\n");
                                       // From here on a dev server is known, so the next "done"
                                       // looks at the logs.
                                       h.append_log("dev-url", "http://127.0.0.1:5173\n");
                                     }});
  h.tools->script("r2", ScriptedCall{{"read", true, std::nullopt}, false, 0, "", [&] {
                                       std::string lines;
                                       // Thirty equal lines must shrink to one. Together with the
                                       // twenty different ones they also go over what a follow-up
                                       // shows.
                                       for (int i = 0; i < 30; ++i) lines += "Uncaught exception: same\n";
                                       for (int i = 0; i < 20; ++i) lines += "failed step " + std::to_string(i) + "\n";
                                       h.append_log("dev.log", lines);
                                       h.append_log("browser.log", "Uncaught exception: same\n");
                                     }});
  h.ai.queue_chat(model_reply("", {{"w1", "write_file", R"({"path":"src/a.ts"})"}}));
  h.ai.queue_chat(model_reply("", {{"r1", "read_file", "{}"}}));
  h.ai.queue_chat(model_reply("first done"));   // type check finding; no dev server: the marks still move
  h.ai.queue_chat(model_reply("", {{"w2", "write_file", R"({"path":"b.css"})"}, {"r2", "read_file", "{}"}}));
  h.ai.queue_chat(model_reply("second done"));  // log finding only (the css write needs no type check)
  h.ai.queue_chat(model_reply("third done"));   // nothing new: the run ends
  ASSERT_TRUE(h.run());
  // Six requests for six queued replies: both follow-ups led to another request, and the last
  // "done" did not.
  EXPECT_EQ(h.bodies().size(), 6u);
  EXPECT_EQ(h.tools->type_checks(), 1);

  auto texts = user_texts(h.history());
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "[Vornix type check] `tsc --noEmit` found errors:\nsrc/a.ts(1,1): error TS2304" + kClosing);
  std::string lines = "[dev server] Uncaught exception: same";
  // One line for the repeats and steps 0 to 12 make fourteen; the later steps are left out. The
  // errors from before the run and from during the write are missing because the marks had passed
  // them.
  for (int i = 0; i < 13; ++i) lines += "\n[dev server] failed step " + std::to_string(i);
  EXPECT_EQ(texts[2], "[Vornix type check] " + kLogHead + lines + kClosing);
  // Measured on the harness's clock: the loop waits before it reads the logs, so that errors from
  // the last change have time to arrive.
  EXPECT_GE(h.clock->slept(), std::chrono::milliseconds(1500));

  std::vector<json> checks;
  for (auto& e : h.events())
    if (e["callId"].is_string() && e["callId"].get<std::string>().starts_with("check-")) checks.push_back(e);
  // Two checks with a start and an end event each. The check of the last "done" found nothing and
  // shows no event.
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0],
            (json{{"kind", "tool"}, {"callId", "check-1-types"}, {"name", "type_check"}, {"args", "{}"}, {"id", 7}}));
  EXPECT_EQ(checks[1]["ok"], false);
  // The event has a shortened copy, while the follow-up in the history has the full text.
  EXPECT_EQ(checks[1]["output"], agent::truncate_chars("src/a.ts(1,1): error TS2304", 20));  // the chat copy
  EXPECT_EQ(checks[2]["callId"], "check-2-runtime");
  EXPECT_EQ(checks[2]["name"], "runtime_check");
  EXPECT_EQ(checks[3]["output"], lines);
}

TEST(ChecksTest, BothFindingsInOneFollowUp) {
  LoopHarness h;
  h.seed({user_message("hi")});
  h.append_log("dev-url", "http://127.0.0.1:5173\n");
  h.tools->set_type_check(agent::TypeCheckReport{false, "T"});
  // Logged during a read after the write, so the marks have not passed these lines when the model
  // finishes.
  h.tools->script("r", ScriptedCall{{"read", true, std::nullopt}, false, 0, "", [&] {
                                      h.append_log("dev.log", "error X\n");
                                      h.append_log("browser.log", "error X\n");
                                    }});
  h.ai.queue_chat(model_reply("", {{"w", "write_file", R"({"path":"a.tsx"})"}}));
  h.ai.queue_chat(model_reply("", {{"r", "read_file", "{}"}}));
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());
  // The type errors come first, then a blank line and the log errors. The same text from both logs
  // appears twice because the labels differ.
  EXPECT_EQ(user_texts(h.history()).at(1), "[Vornix type check] `tsc --noEmit` found errors:\nT\n\n" + kLogHead +
                                               "[dev server] error X\n[page] error X" + kClosing);
}

TEST(ChecksTest, ThreeFollowUpsThenTheTurnEndsUnchecked) {
  LoopHarness h;
  h.seed({user_message("hi")});
  h.tools->set_type_check(agent::TypeCheckReport{false, "bad"});
  // Four rounds of a write and a "done". The type check fails each time, so each of the first
  // three is sent back.
  for (int i = 0; i < 4; ++i) {
    std::string args = R"({"path":"a.ts","n":)" + std::to_string(i) + "}";
    h.ai.queue_chat(model_reply("", {{"w" + std::to_string(i), "write_file", args}}));
    h.ai.queue_chat(model_reply("done " + std::to_string(i)));
  }
  ASSERT_TRUE(h.run());
  // Two requests per round. The fourth "done" is accepted without a fourth check, so a project
  // that stays broken cannot keep the turn going for ever.
  EXPECT_EQ(h.bodies().size(), 8u);
  EXPECT_EQ(h.tools->type_checks(), 3);
  EXPECT_EQ(h.history().back()["content"], "done 3");

  // No TypeScript project: nothing is shown for the check.
  LoopHarness none;
  none.seed({user_message("hi")});
  none.ai.queue_chat(model_reply("", {{"w", "write_file", R"({"path":"a.ts"})"}}));
  none.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(none.run());
  // The check was asked for but had no report to give, so the one tool event below is the write's
  // own.
  EXPECT_EQ(none.tools->type_checks(), 1);
  EXPECT_TRUE(none.events_of("tool").size() == 1u);
}

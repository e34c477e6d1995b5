/*
 * Checks the parts compaction is built from as plain functions, with no model or run. A split
 * index divides the messages, those before it become a transcript, and the transcript is wrapped
 * in the request for a summary. Checkpoint messages matter at both ends: they carry the finished
 * summary, and the split must not take them for something the student said. The expected prompts
 * are spelled out here, so a change of wording has to be made in this copy too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/engine/compaction.hpp"
#include "agent/shared/text_limits.hpp"

using namespace vornix::agent;
using nlohmann::json;

namespace {

// A message of the role with a text of n characters.
json msg(const char* role, std::size_t n) { return json{{"role", role}, {"content", std::string(n, 'x')}}; }
// The n characters come on top of the opening tag, so checkpoint(0) still has the tag as its text
// and is recognized.
json checkpoint(std::size_t n) {
  return json{{"role", "user"}, {"content", std::string(kCheckpointOpen) + std::string(n, 'c')}};
}

// The part of the user prompt that follows either preface, compared byte for byte. Line breaks
// inside a raw literal belong to the text, so a long prompt line can be wrapped here only by
// closing the literal and opening another.
const char* kSummaryUserTail =
    R"TXT(Summarize only what the student and the assistant said and did. Leave out the assistant's standing )TXT"
    R"TXT(instructions and the project's AGENTS.md: the next agent receives those separately.

You MUST use this format for your response (you may omit sections that aren't applicable). Do not include the )TXT"
    R"TXT(<template> tags in your response.
<template>
## Objective
- [one or two brief sentences describing what the student is trying to build]

## Requirements
- [constraints, preferences, requirements, and scope boundaries stated by the student, or "(none)"]

## Decisions
- [decisions already made and why, or "(none)"]

## Work State
### Completed
- [goals that have been completed; otherwise "(none)"]

### Active
- [goals currently being worked on; otherwise "(none)"]

### Blocked
- [anything blocking progress, and why; otherwise "(none)"]

## Next Move
1. [ordered list of next actions, or "(none)"]

## Relevant Files
The files another agent would need to open to continue (at most 15, most important first), not every file read or )TXT"
    R"TXT(changed. If none, write "(none)".
- `[path]`: [brief reason it matters]

## Important Context
- [facts the next agent cannot continue without and cannot easily find on its own; or "(none)"]
</template>

Rules:
- Keep each section concise: terse single-line bullets, no prose paragraphs.
- Prefer short references over restatement; leave out what the next agent can recover from the code.
- Preserve exact file paths, symbols, commands, error strings and identifiers.
- Carry forward only student requests that remain unanswered or need further action, in their exact wording.
- Write in the language the student uses.
- Do not mention the summary process or that the conversation was summarized.

Do not continue the task or call tools. Return only the structured summary, with no preamble or commentary.)TXT";

}  // namespace

TEST(CompactionTest, CheckpointMessages) {
  EXPECT_TRUE(is_checkpoint_message(checkpoint(0)));
  EXPECT_TRUE(is_checkpoint_message(checkpoint_message("s")));
  // The whole opening tag must stand at the very start of the text: a missing bracket or a leading
  // space is enough to make it an ordinary message.
  EXPECT_FALSE(is_checkpoint_message(json{{"role", "user"}, {"content", "<conversation-checkpoint"}}));
  EXPECT_FALSE(is_checkpoint_message(json{{"role", "user"}, {"content", " <conversation-checkpoint>"}}));
  EXPECT_FALSE(is_checkpoint_message(json{{"role", "assistant"}, {"content", kCheckpointOpen}}));
  // Content that is not a string, and a message that is not an object, must give false and not
  // throw.
  EXPECT_FALSE(is_checkpoint_message(json{{"role", "user"}, {"content", json::array({kCheckpointOpen})}}));
  EXPECT_FALSE(is_checkpoint_message(json(5)));
  // The JSON library sorts object keys, which is why content comes before role in the dumped text.
  EXPECT_EQ(
      checkpoint_message("S").dump(),
      R"J({"content":"<conversation-checkpoint>\nS\n</conversation-checkpoint>\n\n(The conversation before this )J"
      R"J(point was summarized above. Continue from here.)","role":"user"})J");
}

TEST(CompactionTest, SplitTable) {
  struct Case {
    const char* name;
    std::vector<json> messages;
    std::uint64_t budget;
    // Index of the first message kept; those before it get summarized. No value means there is
    // nothing to compact.
    std::optional<std::size_t> split;
  };
  // The kept part grows back from the newest message until it fills the budget and begins at a
  // user turn. By text length, a budget of 6 is filled by 5 + 5 at index 2. With two tool results
  // of 50 the budget of 10 is full at once, but the start still moves back to the user turn at
  // index 2, so results stay with their call. In the 120 case only the first turn gets there, 10 +
  // 10 + 10 + 100 = 130, and index 0 leaves nothing older to summarize.
  const Case cases[] = {
      {"empty", {}, 10, std::nullopt},
      {"one student message", {msg("user", 5)}, 1, std::nullopt},
      {"only user turn first", {msg("user", 5), msg("assistant", 5), msg("tool", 5)}, 1, std::nullopt},
      {"budget reached at a newer turn",
       {msg("user", 5), msg("assistant", 5), msg("user", 5), msg("assistant", 5)},
       6,
       2},
      {"kept part extends back to a turn",
       {msg("user", 5), msg("assistant", 5), msg("user", 1), msg("assistant", 1), msg("tool", 50), msg("tool", 50)},
       10,
       2},
      {"budget reached only at the first turn: no fallback",
       {msg("user", 100), msg("assistant", 10), msg("user", 10), msg("assistant", 10)},
       120,
       std::nullopt},
      {"below the budget: newest turn",
       {msg("user", 5), msg("assistant", 5), msg("user", 5), msg("assistant", 5)},
       1000,
       2},
      {"budget passed the oldest without a turn: newest turn",
       {msg("assistant", 100), msg("user", 1), msg("assistant", 1)},
       50,
       1},
      {"checkpoint is no turn", {checkpoint(100), msg("user", 1), msg("assistant", 1)}, 50, 1},
      {"checkpoint newest is no turn", {msg("user", 1), msg("assistant", 1), checkpoint(5)}, 1, std::nullopt},
      {"zero budget", {msg("assistant", 1), msg("user", 1)}, 0, 1},
  };
  // When no user turn fills the budget, the newest one is the fallback, provided something lies
  // before it. The 50 case shows this: 1 + 1 + 100 passes the budget at an assistant message with
  // no turn behind it, so the split is 1.
  for (const auto& c : cases) EXPECT_EQ(choose_compaction_split(c.messages, c.budget), c.split) << c.name;
}

TEST(CompactionTest, TranscriptLines) {
  // Both strings are longer than what the transcript keeps: 700 characters of arguments are cut to
  // 600, and 2000 of a result to 1250.
  std::string long_args(700, 'a');
  std::string long_result(2000, 'r');
  std::vector<json> older = {
      json{{"role", "system"}, {"content", "sys"}},
      json{{"role", "user"}, {"content", "hi"}},
      json{{"role", "assistant"},
           {"content", "ok"},
           {"tool_calls", json::array({json{{"function", {{"name", "read_file"}, {"arguments", "{\"p\":1}"}}}},
                                       json{{"function", {{"arguments", long_args}}}}})}},
      json{{"role", "tool"}, {"content", ""}},
      json{{"role", "tool"}, {"content", long_result}},
      json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array({json{{"function", 5}}})}},
      json{{"role", "user"}, {"content", json::array({json{{"type", "text"}, {"text", "t"}}})}},
      json{{"role", "user"}, {"content", "u"}, {"tool_calls", json::array({json{{"function", {{"name", "x"}}}}})}},
      json{{"content", "no role"}},
      json{{"role", "user"}, {"content", "not in the older part"}},
  };
  // System messages, messages without a role and array content give no line. An empty tool result
  // still gets one, and null content drops only the text line, not the calls. A call whose
  // function is no object prints as empty parentheses, and calls on a user message are still
  // labelled as the assistant's.
  std::string want = "user: hi\n"
                     "assistant: ok\n"
                     "assistant \u2192 tool read_file({\"p\":1})\n"
                     "assistant \u2192 tool (" + truncate_chars(long_args, 600) + ")\n"
                     "tool result: \n"
                     "tool result: " + truncate_chars(long_result, 1250) + "\n"
                     "assistant \u2192 tool ()\n"
                     "user: u\n"
                     "assistant \u2192 tool x()\n";
  // The second argument is the number of leading messages to use, so the last one stays out. With
  // 1, just the system message is read and the transcript is empty.
  EXPECT_EQ(compaction_transcript(older, older.size() - 1), want);
  EXPECT_EQ(compaction_transcript(older, 1), "");
}

TEST(CompactionTest, SummaryBodiesWithEachPreface) {
  const std::string system =
      "You summarize a coding conversation between a student and a coding agent, so that another agent can continue "
      "the work. Reply with the summary only.";
  const std::string fresh =
      "You MUST summarize the transcript above into a structured summary that will be given to another agent to "
      "resume the work.\n\n";
  const std::string update =
      "Update the existing checkpoint in the transcript above into one consolidated summary. Newer history takes "
      "precedence over it: keep its information unless newer history contradicts, supersedes or resolves it; move "
      "completed work out of Active, drop resolved blockers, keep pending work. Return only the updated Markdown "
      "sections, without the <conversation-checkpoint> wrapper.\n\n";
  for (bool is_update : {false, true}) {
    // The transcript ends with its own line break, which puts the closing tag on a line of its
    // own. An empty transcript therefore leaves no blank line between the tags, as the last check
    // shows.
    std::string user = "<transcript>\nuser: hi\n</transcript>\n\n" + (is_update ? update : fresh) + kSummaryUserTail;
    // Braced lists of string-led pairs become JSON objects, while the list holding the two
    // messages becomes an array because its elements are objects themselves.
    json want = {{"messages", {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}}},
                 {"model", "default"},
                 {"stream", true}};
    EXPECT_EQ(summary_request_body("user: hi\n", is_update), want.dump()) << is_update;
  }
  EXPECT_TRUE(summary_user_text("", false).starts_with("<transcript>\n</transcript>\n\nYou MUST"));
}

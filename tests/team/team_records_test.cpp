/*
 * Feeds small JSON bodies to the team record readers and checks three things: the exact refusal
 * text with its line and column, the defaults given to members that are absent or null, and the
 * text `order_json` writes back. A reader returns either a record or an error string, so a table
 * of bodies and messages covers the refusals, and field checks cover the accepted bodies. The
 * nesting limit is tried from both sides, with one helper building the refused and the accepted
 * body. Since whole strings are compared, a change of wording, member order or column counting
 * shows up here.
 */
#include "team/team_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"

namespace vornix::team {
namespace {

// Turns a successful read into the fixed text `(read)`, because `error()` may only be asked of a
// failed result. A body that is accepted by mistake then shows up as a plain string mismatch in
// the table.
std::string error_of(const auto& result) { return result ? std::string("(read)") : result.error(); }

// `levels` must be at least 2: the count `levels - 2` is cast to an unsigned size, so a smaller
// value would ask for an enormous string.
std::string nested_steps(int levels) {
  // An order at level 1, its steps array at level 2, then arrays down to `levels`.
  std::string inner(static_cast<std::size_t>(levels - 2), '[');
  inner += std::string(static_cast<std::size_t>(levels - 2), ']');
  // The text before `inner` is 43 bytes long. With 128 levels, 126 opening brackets follow, so the
  // bracket that opens level 128 stands at column 43 + 126 = 169, the column the "128 levels" case
  // expects.
  return R"({"id":"a","text":"t","status":"q","steps":[)" + inner + "]}";
}

// One row of the refusal table. `read` is a callable, so the reader runs inside the checking loop
// and rows for different record types fit in one vector.
struct FailCase {
  const char* what;
  std::function<std::string()> read;
  std::string message;
};

// The column is that of the byte at which reading stopped, counted from 1. For a scalar of the
// wrong type this is its last byte: in `{"leader":true,"ttlSeconds":-1}` the value takes columns
// 29 and 30, so 30 is reported. For an object or array of the wrong type it is the opening
// bracket, as its contents are not read. For a duplicate it is the closing quote of the second
// name, and for a missing member the end of the object.
TEST(TeamRecordsTest, RefusalsAreWordedAndPlacedExactly) {
  // Holds the members a build state can't do without and leaves the outer brace open, so that a
  // case can append one more member and close it. It is 59 bytes long: with `,"orders":null}`
  // after it, the `null` takes columns 70 to 73, and 73 is reported. Changing this text shifts the
  // expected columns of the cases that use it.
  const std::string state_head = R"({"me":{"userId":"u"},"team":{"id":"t"},"repo":{"path":"/r"})";
  // Some rows need a second look. 18446744073709551616 is 2^64, one more than a u64 holds, so it
  // is read and reported as a floating point number. The two-element order is refused with length
  // 3 because its third element, the author name, has a default, while the text at index 3 has
  // none. A first `null` still counts as an occurrence, so a second `result` is a duplicate.
  // Unknown members are skipped but still checked: their numbers, strings, literals and depth can
  // refuse the whole body.
  const std::vector<FailCase> cases = {
      {"negative ttl", [] { return error_of(read_lease_reply(R"({"leader":true,"ttlSeconds":-1})")); },
       "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {"float ttl", [] { return error_of(read_lease_reply(R"({"leader":true,"ttlSeconds":2.5})")); },
       "invalid type: floating point `2.5`, expected u64 at line 1 column 31"},
      {"ttl above u64",
       [] { return error_of(read_lease_reply(R"({"leader":true,"ttlSeconds":18446744073709551616})")); },
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 48"},
      {"duplicate status", [] { return error_of(read_order(R"({"id":"a","status":"q","status":"q"})")); },
       "duplicate field `status` at line 1 column 31"},
      {"duplicate after null", [] { return error_of(read_order(R"({"result":null,"result":"x"})")); },
       "duplicate field `result` at line 1 column 23"},
      {"short array", [] { return error_of(read_order(R"(["a","u"])")); },
       "invalid length 3, expected struct Order with 16 elements at line 1 column 9"},
      {"empty body", [] { return error_of(read_order("")); }, "EOF while parsing a value at line 1 column 0"},
      {"missing leader", [] { return error_of(read_lease_reply("{\n \"ttlSeconds\": 3\n}")); },
       "missing field `leader` at line 3 column 1"},
      {"null leader", [] { return error_of(read_lease_reply(R"({"leader":null})")); },
       "invalid type: null, expected a boolean at line 1 column 14"},
      {"null id", [] { return error_of(read_order(R"({"id":null})")); },
       "invalid type: null, expected a string at line 1 column 10"},
      {"string where bool", [] { return error_of(read_cancelled(R"({"deleted":"yes\n"})")); },
       "invalid type: string \"yes\\n\", expected a boolean at line 1 column 18"},
      {"object steps", [] { return error_of(read_order(R"({"steps":{"a":1}})")); },
       "invalid type: map, expected a sequence at line 1 column 10"},
      {"array where string", [] { return error_of(read_order(R"({"id":[1,2]})")); },
       "invalid type: sequence, expected a string at line 1 column 7"},
      {"null orders", [state_head] { return error_of(read_build_state(state_head + R"(,"orders":null})")); },
       "invalid type: null, expected a sequence at line 1 column 73"},
      {"empty lease", [state_head] { return error_of(read_build_state(state_head + R"(,"lease":{}})")); },
       "missing field `holder` at line 1 column 70"},
      {"null holder", [state_head] { return error_of(read_build_state(state_head + R"(,"lease":{"holder":null}})")); },
       "invalid type: null, expected struct Holder at line 1 column 82"},
      {"null team", [] { return error_of(read_build_state(R"({"me":{"userId":"u"},"team":null})")); },
       "invalid type: null, expected struct TeamInfo at line 1 column 32"},
      {"missing repo", [] { return error_of(read_build_state(R"({"me":{"userId":"u"},"team":{"id":"t"}})")); },
       "missing field `repo` at line 1 column 39"},
      {"null active", [state_head] { return error_of(read_build_state(state_head + R"(,"ai":{"active":null}})")); },
       "invalid type: null, expected u64 at line 1 column 79"},
      {"lease reply as number", [] { return error_of(read_lease_reply("7")); },
       "invalid type: integer `7`, expected struct LeaseReply at line 1 column 1"},
      {"claimed empty array", [] { return error_of(read_claimed("[]")); },
       "invalid length 0, expected struct Claimed with 1 element at line 1 column 2"},
      {"too long array", [] { return error_of(read_claimed("[null,1]")); }, "trailing characters at line 1 column 7"},
      {"second object", [] { return error_of(read_claimed("{} {}")); }, "trailing characters at line 1 column 4"},
      {"trailing comma", [] { return error_of(read_claimed(R"({"x":1,})")); }, "trailing comma at line 1 column 8"},
      {"missing comma", [] { return error_of(read_claimed(R"({"x":1 "y":2})")); },
       "expected `,` or `}` at line 1 column 8"},
      {"huge float", [] { return error_of(read_claimed(R"({"x":1e400})")); },
       "number out of range at line 1 column 10"},
      {"lone surrogate", [] { return error_of(read_claimed(R"({"x":"\ud800"})")); },
       "invalid unicode code point at line 1 column 12"},
      {"bad utf-8", [] { return error_of(read_claimed("{\"x\":\"\xff\"}")); },
       "invalid unicode code point at line 1 column 7"},
      {"bad literal", [] { return error_of(read_claimed(R"({"x":tru})")); }, "expected ident at line 1 column 9"},
      {"128 levels", [] { return error_of(read_order(nested_steps(128))); },
       "recursion limit exceeded at line 1 column 169"},
      {"deep unknown member", [] { return error_of(read_claimed("{\"x\":" + std::string(100000, '[') + "}")); },
       "recursion limit exceeded at line 1 column 132"},
      {"deleted as string", [] { return error_of(read_cancelled(R"({"deleted":"true"})")); },
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {"steps as number", [] { return error_of(read_steps(R"({"steps":5})")); },
       "invalid type: integer `5`, expected a sequence at line 1 column 10"},
      {"steps reply as string", [] { return error_of(read_steps(R"("x")")); },
       "invalid type: string \"x\", expected struct Steps at line 1 column 3"},
  };
  // `EXPECT_EQ` lets the loop go on after a mismatch, so one run lists each wrong row under its
  // `what`.
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.message) << c.what;
}

// The accepting side of the table above. Whether `null` may stand for an absent member depends on
// the field: an order takes a null `authorName` as empty text, but a null `id` is refused.
TEST(TeamRecordsTest, AbsentAndNullMembersTakeTheirDefaults) {
  auto lease = read_lease_reply(R"({"leader":false})");
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(lease->ttl_seconds, 30u);
  EXPECT_FALSE(lease->lease);
  // A zero time to live is kept as zero; the 30 seconds apply when the member is absent. The
  // blanks around the object check that white space at either end is accepted.
  auto zero = read_lease_reply(
      R"( {"leader":true,"ttlSeconds":0,"lease":{"holder":{"userId":"h"},"takeoverPending":{"userId":"p"}}} )");
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(zero->ttl_seconds, 0u);
  EXPECT_EQ(zero->lease->takeover_pending->user_id, "p");

  // Three ways to say that no order was claimed. The array form must still hold its one element:
  // `[null]` is read, while `[]` is refused in the table above.
  for (const char* body : {"{}", R"({"order":null})", "[null]"}) {
    auto claimed = read_claimed(body);
    ASSERT_TRUE(claimed) << body << ": " << claimed.error();
    EXPECT_FALSE(claimed->order) << body;
  }

  // Mixes the forms on purpose: `team` comes as an array of its fields in order, `lease` and
  // `board` as null, `ai` as an empty object, and `orders` is left out. A null `orders` would be
  // refused, so only its absence means an empty list.
  auto state = read_build_state(
      R"({"me":{"userId":"u","email":"e@x"},"team":["t"],"repo":{"path":"/r"},"lease":null,"ai":{},"board":null})");
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->orders.empty());
  EXPECT_FALSE(state->lease);
  EXPECT_FALSE(state->board);
  EXPECT_EQ(state->ai, (AiStats{0, 0, 0}));
  EXPECT_EQ(state->team.id, "t");

  auto order = read_order(R"({"id":"a","authorName":null,"cancelRequested":null,"result":null,"text":"t","status":"q",
      "extra":{"deep":[1,{"x":[]}]}})");
  ASSERT_TRUE(order) << order.error();
  // Writing the order back shows all 16 members at once, including the defaults of those the body
  // never named. The unknown `extra` member was skipped and does not return.
  EXPECT_EQ(
      order_json(*order),
      R"({"id":"a","authorId":"","authorName":"","text":"t","mode":"","status":"q","result":null,"commitSha":null,)"
      R"("steps":[],"revertOf":null,"revertSha":null,"runnerDeviceId":null,"cancelRequested":false,"createdAt":"",)"
      R"("startedAt":null,"finishedAt":null})");

  // A record may also come as an array in field order. Six elements are enough, because the sixth
  // is `status` and the fields after it have defaults.
  auto six = read_order(R"(["a","u","n","t","plan","queued"])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->mode, "plan");
  EXPECT_EQ(six->status, "queued");

  // One level below the refused depth: 127 is the deepest nesting that is read.
  EXPECT_TRUE(read_order(nested_steps(127))) << read_order(nested_steps(127)).error();

  auto cancelled = read_cancelled("{}");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->deleted);
  // Steps are kept as arbitrary JSON, so a number, a string and an object may share one list. The
  // object's keys come out sorted, whatever order they arrived in.
  auto steps = read_steps(R"({"steps":[3,"s",{"b":1,"a":2}]})");
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->steps.size(), 3u);
  EXPECT_EQ(steps->steps[2].dump(), R"({"a":2,"b":1})");
}

// The input members are shuffled, so the expected text can only come from the writer's fixed
// order.
TEST(TeamRecordsTest, OrderIsWrittenInTableOrderWithItsEscapes) {
  // Inside a step a repeated key is no error and the last value wins, so `"a":"x"` gives way to
  // `"a":"kept"`. This differs from the order's own members, where a second `status` is refused.
  auto order = read_order(
      R"({"finishedAt":"f","steps":[{"z":1,"a":"x","a":"kept"},null,2.5],"status":"done","text":"줄\n\"인용\" \\ )"
      R"(/\u0001\u001f\u007f",)"
      R"("id":"o1","cancelRequested":true,"commitSha":"abc"})");
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(
      order_json(*order),
      "{\"id\":\"o1\",\"authorId\":\"\",\"authorName\":\"\",\"text\":\"줄\\n\\\"인용\\\" \\\\ /\\u0001\\u001f\x7f\","
      "\"mode\":\"\",\"status\":\"done\",\"result\":null,\"commitSha\":\"abc\","
      "\"steps\":[{\"a\":\"kept\",\"z\":1},null,2.5],\"revertOf\":null,\"revertSha\":null,\"runnerDeviceId\":null,"
      "\"cancelRequested\":true,\"createdAt\":\"\",\"startedAt\":null,\"finishedAt\":\"f\"}");
  // What is written reads back as the same order.
  auto again = read_order(order_json(*order));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *order);
}

TEST(TeamRecordsTest, FloatsShowTheirShortestDecimal) {
  // Large and small values are spelled out with zeros, never with an exponent; a whole number
  // keeps `.0`, and negative zero keeps its sign. The last pair is the double nearest to 2^64, the
  // same text the refusal of a too large `ttlSeconds` shows.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.5, "2.5"}, {1.0, "1.0"}, {-0.0, "-0.0"}, {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"}, {0.1, "0.1"}, {123.456, "123.456"}, {1.8446744073709552e19, "18446744073709552000.0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(strict_json::float_text(value), text);
}

}  // namespace
}  // namespace vornix::team

/*
 * Checks how a failed AI reply is turned into a readable message, a wait time and a decision to
 * retry, by running tables of inputs against exact results. The message comes from the body, the
 * wait from the headers, and the decision from status and message together. The tests share no
 * state, so they can run in any order, and a failing row prints its input to show which one broke.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "agent/engine/ai_error.hpp"

using namespace vornix::agent;
using namespace std::chrono;

// The "raw" field is itself a string that may hold JSON, so it is read a second time and its
// message joined to the outer one with ": ". Equal messages are not repeated, blank or non-string
// raw text adds nothing, and a body without a usable message comes back as it is.
TEST(ReadAiError, Table) {
  struct Case {
    std::string body, want;
  };
  // This is 406 characters and not JSON, so the cut applies to the body itself: "<html>" and 294
  // x's remain.
  const std::string long_html = "<html>" + std::string(400, 'x');
  const Case cases[] = {
      {R"({"error":{"message":"Provider returned error"}})", "Provider returned error"},
      {R"({"error":{"message":"Provider returned error","metadata":{"raw":"{\"error\":{\"message\":\"model )"
       R"(overloaded\"}}"}}})",
       "Provider returned error: model overloaded"},
      {R"({"error":{"message":"Bad","metadata":{"raw":"{\"message\":\" inner text \"}"}}})", "Bad: inner text"},
      {R"({"error":{"message":"Same","metadata":{"raw":"{\"error\":{\"message\":\"Same\"}}"}}})", "Same"},
      {R"({"error":{"message":"Outer","metadata":{"raw":"upstream exploded"}}})", "Outer: upstream exploded"},
      {R"({"error":{"message":"Outer","metadata":{"raw":"   "}}})", "Outer"},
      {R"({"error":{"message":"Outer","metadata":{"raw":42}}})", "Outer"},
      {R"({"error":{"message":"Outer","metadata":{"raw":"{\"error\":\"flat\"}"}}})", "Outer: {\"error\":\"flat\"}"},
      {R"({"error":{"message":7}})", R"({"error":{"message":7}})"},
      {"  Service Unavailable  ", "  Service Unavailable  "},
      {long_html, long_html.substr(0, 300)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ai_error(c.body), c.want) << c.body;
  // The inner message is cut to 300 characters (not bytes).
  std::string inner(400, 'y');
  std::string body = R"({"error":{"message":"O","metadata":{"raw":")" + inner + R"("}}})";
  EXPECT_EQ(read_ai_error(body), "O: " + inner.substr(0, 300));
  std::string korean;
  // Each of these characters takes three bytes in UTF-8, so 300 kept characters make 900 bytes; a
  // cut by bytes would leave 300.
  for (int i = 0; i < 301; ++i) korean += "가";
  EXPECT_EQ(read_ai_error(korean).size(), 900u);
}

// The millisecond header wins over the one in seconds, whatever the case of its name. A value that
// is negative, NaN or no number falls through to the next header, and nullopt means no header was
// usable.
TEST(RetryAfterDelay, Table) {
  struct Case {
    vornix::net::HttpHeaders headers;
    std::optional<RetryDelay> want;
  };
  // Waits too large for the duration type, such as 1e30 or infinity, are held at this value
  // instead of overflowing.
  const auto max = RetryDelay::max();
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"Retry-After-Ms", "1500"}, {"Retry-After", "30"}}, milliseconds(1500)},
      {{{"retry-after-ms", "1500.9"}}, milliseconds(1500)},
      {{{"retry-after-ms", " 2e3 "}}, milliseconds(2000)},
      {{{"retry-after-ms", "soon"}, {"retry-after", "3"}}, seconds(3)},
      {{{"retry-after-ms", "-5"}, {"retry-after", "3"}}, seconds(3)},
      {{{"retry-after-ms", "nan"}, {"retry-after", "3"}}, seconds(3)},
      {{{"retry-after-ms", "1e30"}}, max},
      {{{"retry-after-ms", "inf"}}, max},
      {{{"retry-after-ms", "\xC3\xA9"}, {"retry-after", "4"}}, seconds(4)},
      {{{"retry-after", "120"}}, seconds(120)},
      {{{"retry-after", "0.25"}}, milliseconds(250)},
      {{{"retry-after", "+1."}}, seconds(1)},
      {{{"retry-after", ".5"}}, milliseconds(500)},
      {{{"retry-after", "0"}}, seconds(0)},
      {{{"retry-after", "Infinity"}}, max},
      {{{"retry-after", "-1"}}, std::nullopt},
      {{{"retry-after", "NaN"}}, std::nullopt},
      {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {{{"retry-after", "5\xC3\xA9"}}, std::nullopt},
      {{{"retry-after", "0x10"}}, std::nullopt},
      {{{"retry-after", "1e"}}, std::nullopt},
      {{{"retry-after", "."}}, std::nullopt},
      {{{"retry-after", "7"}, {"retry-after", "9"}}, seconds(7)},
  };
  for (const auto& c : cases) {
    // The first row has no headers, and front() must not be called on an empty list.
    std::string label = c.headers.empty() ? "none" : c.headers.front().first + ": " + c.headers.front().second;
    EXPECT_EQ(retry_after_delay(c.headers), c.want) << label;
  }
}

TEST(ClassifyAiError, Table) {
  struct Case {
    std::uint16_t status;
    std::string message;
    bool retry, context;
  };
  // Neither input decides alone: 429 is retried for "slow down" but not for a used-up quota, and
  // 403 is retried only when the text says the trouble is temporary. The last row spells "tokens"
  // with the Kelvin sign, which lowercases to a plain k, so matching must fold case beyond ASCII.
  const Case cases[] = {
      {400, "This model's maximum context length is 128000 tokens", false, true},
      {413, "Request too large", false, true},
      {422, "Input LENGTH exceeded", false, true},
      {500, "maximum", true, false},
      {429, "You exceeded your current quota", false, false},
      {429, "slow down", true, false},
      {403, "The model is temporarily unavailable", true, false},
      {403, "forbidden", false, false},
      {402, "Insufficient credits", false, false},
      {0, "the server ended the reply before it began", true, false},
      {503, "Billing hard limit reached", false, false},
      {408, "", true, false},
      {409, "", true, false},
      {425, "", true, false},
      {400, "bad request", false, false},
      {400, "Rate limit exceeded, TRY AGAIN", true, false},
      {404, "Model not found", false, false},
      {400, "max to\u212Aens too big", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_ai_error(c.status, c.message), c.retry) << c.status << " " << c.message;
    // No row expects both answers to be true: a request that is too long is not retried as it
    // stands.
    EXPECT_EQ(is_context_length_error(c.status, c.message), c.context) << c.status << " " << c.message;
  }
}

TEST(ParseDecimalNumber, Grammar) {
  EXPECT_EQ(parse_decimal_number("1.5"), 1.5);
  EXPECT_EQ(parse_decimal_number("-2E2"), -200.0);
  EXPECT_EQ(parse_decimal_number("1e400"), HUGE_VAL);
  EXPECT_EQ(parse_decimal_number("-inf"), -HUGE_VAL);
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(*parse_decimal_number("NaN")));
  // The whole text must be a number. A valid beginning is not enough, so "1e+" does not give 1 and
  // "infinit" does not give infinity.
  for (const char* bad : {"", "+", "-", "e5", "1e+", "1.2.3", " 1", "1 ", "0x1", "infinit", "1,5"}) {
    EXPECT_FALSE(parse_decimal_number(bad)) << bad;
  }
}

/*
 * Drives send_with_retries with scripted results on a fake clock, so waits of many seconds take no
 * real time and can be compared exactly. Scripted stands for the request and notes the fake time
 * of each attempt; the differences between those times are the waits. The events the retry code
 * emits are collected beside them and must be notices. Together the tests cover the growing waits,
 * the limit on retries, delays asked for by the server, failures that are final and cancelling
 * during a wait.
 */
#include <gtest/gtest.h>

#include "agent/engine/retry.hpp"

using namespace vornix;
using namespace vornix::agent;
using namespace std::chrono;

namespace {

// Passed by std::ref, so the counts and times stay readable in the test's own object after the
// call.
struct Scripted {
  std::vector<ChatResult> results;
  std::size_t next = 0;
  std::vector<milliseconds> attempt_times;  // fake time at each attempt
  FakeClock* clock;
  ChatResult operator()() {
    attempt_times.push_back(duration_cast<milliseconds>(clock->slept()));
    // Past the end the last result repeats, so one failure is enough to script an endless outage.
    // The counter still grows and gives the number of attempts. At least one result is needed.
    return results.at(std::min(next++, results.size() - 1));
  }
};

std::vector<std::string> notice_texts(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    EXPECT_EQ(e["kind"], "notice");
    out.push_back(e["text"]);
  }
  return out;
}

// A status of 0 stands for a connection that broke without an HTTP answer.
ChatResult failure(std::uint16_t status, std::string message, std::optional<RetryDelay> after = std::nullopt) {
  return std::unexpected(AiError{status, std::move(message), after});
}

}  // namespace

TEST(SendWithRetries, BackoffSequenceAndNotices) {
  // 1,700,000,000,123 ms: the spread is 123 ms on the first wait.
  FakeClock clock(system_clock::time_point(milliseconds(1'700'000'000'123)));
  std::vector<nlohmann::json> events;
  Scripted attempts{{failure(503, "down"), failure(503, "down"), failure(503, "down"), failure(503, "down"),
                     ChatCompletion{ChatReply{"ok"}, true}},
                    0, {}, &clock};
  RetryContext context{nullptr, [&](nlohmann::json e) { events.push_back(std::move(e)); }, &clock};
  ChatResult result = send_with_retries(std::ref(attempts), context);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->reply.content, "ok");
  // Each wait is its base plus the Unix milliseconds modulo 500 at that moment.
  std::vector<milliseconds> waits;
  for (std::size_t i = 1; i < attempts.attempt_times.size(); ++i) {
    waits.push_back(attempts.attempt_times[i] - attempts.attempt_times[i - 1]);
  }
  // The bases are 2, 4, 8 and 10 s. The spread moves with the clock: after 2123 ms the clock's
  // last digits are 2246, which leaves 246 modulo 500; after 4246 more they are 6492, leaving 492;
  // then 14984, leaving 484.
  EXPECT_EQ(waits, (std::vector<milliseconds>{2123ms, 4246ms, 8492ms, 10484ms}));
  EXPECT_EQ(notice_texts(events),
            (std::vector<std::string>{"AI 서버가 잠시 응답하지 못했어요 (503 응답). 2초 뒤에 다시 시도해요 (1/6)",
                                      "AI 서버가 잠시 응답하지 못했어요 (503 응답). 4초 뒤에 다시 시도해요 (2/6)",
                                      "AI 서버가 잠시 응답하지 못했어요 (503 응답). 8초 뒤에 다시 시도해요 (3/6)",
                                      "AI 서버가 잠시 응답하지 못했어요 (503 응답). 10초 뒤에 다시 시도해요 (4/6)"}));
}

TEST(SendWithRetries, GivesUpAfterSixRetries) {
  // 499 is the largest spread there can be, so the first wait is 2499 ms and still reads as 2
  // seconds in the notice.
  FakeClock clock(system_clock::time_point(milliseconds(1'700'000'000'499)));
  std::vector<nlohmann::json> events;
  Scripted attempts{{failure(0, "the server ended the reply before it began")}, 0, {}, &clock};
  RetryContext context{[] { return false; }, [&](nlohmann::json e) { events.push_back(std::move(e)); }, &clock};
  ChatResult result = send_with_retries(std::ref(attempts), context);
  ASSERT_FALSE(result);
  // The first attempt plus six retries. The last failure brings no notice, since no wait follows
  // it.
  EXPECT_EQ(attempts.next, 7u);
  auto texts = notice_texts(events);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "AI 서버가 잠시 응답하지 못했어요 (연결이 끊겼어요). 2초 뒤에 다시 시도해요 (1/6)");
  EXPECT_EQ(texts[5], "AI 서버가 잠시 응답하지 못했어요 (연결이 끊겼어요). 10초 뒤에 다시 시도해요 (6/6)");
  // No wait exceeds 10.499 s.
  for (std::size_t i = 1; i < attempts.attempt_times.size(); ++i) {
    EXPECT_LE(attempts.attempt_times[i] - attempts.attempt_times[i - 1], 10499ms);
  }
}

TEST(SendWithRetries, ServerDelaysAreCappedAndNoticed) {
  struct Case {
    std::optional<RetryDelay> after;
    milliseconds wait;
    std::string seconds_text;
  };
  // The wait is capped at 60 s, even for the largest duration the type can hold, which must not
  // overflow on conversion. A wish of 0 retries at once but is announced as 1 second. The last
  // wish is rounded up to 2000 ms for the wait and down to 1 second for the text.
  const Case cases[] = {
      {milliseconds(1500), 1500ms, "1초"}, {seconds(120), 60000ms, "60초"},  {milliseconds(60500), 60000ms, "60초"},
      {seconds(60), 60000ms, "60초"},      {seconds(0), 0ms, "1초"},          {RetryDelay::max(), 60000ms, "60초"},
      // Whole seconds of the wish itself: just under 2 s reads as 1 s.
      {nanoseconds(1'999'999'900), 2000ms, "1초"},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    std::vector<nlohmann::json> events;
    Scripted attempts{{failure(429, "slow down", c.after), ChatCompletion{}}, 0, {}, &clock};
    RetryContext context{nullptr, [&](nlohmann::json e) { events.push_back(std::move(e)); }, &clock};
    ASSERT_TRUE(send_with_retries(std::ref(attempts), context));
    // The clock has slept nothing before the first attempt, so the time of the second is the wait
    // itself.
    EXPECT_EQ(attempts.attempt_times[1], c.wait);
    EXPECT_EQ(notice_texts(events).at(0), "AI 서버가 잠시 응답하지 못했어요 (429 응답). " + c.seconds_text + " 뒤에 다시 시도해요 (1/6)");
  }
}

TEST(SendWithRetries, NoRetryForTheseFailures) {
  struct Case {
    std::uint16_t status;
    std::string message;
    bool cancelled;
  };
  // 429 and 503 are retried in the tests above; here their quota and billing texts make them
  // final, since waiting would not help. The 500 is given up because the run is already cancelled.
  const Case cases[] = {
      {429, "You exceeded your current quota", false}, {402, "payment required", false}, {503, "billing issue", false},
      {400, "maximum context length exceeded", false}, {401, "unauthorized", false},     {500, "down", true},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    int notices = 0;
    Scripted attempts{{failure(c.status, c.message)}, 0, {}, &clock};
    RetryContext context{[&] { return c.cancelled; }, [&](nlohmann::json) { ++notices; }, &clock};
    ChatResult result = send_with_retries(std::ref(attempts), context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(attempts.next, 1u);
    EXPECT_EQ(notices, 0);
  }
}

TEST(SendWithRetries, CancelDuringTheWaitEndsWithinASlice) {
  FakeClock clock;
  int notices = 0;
  Scripted attempts{{failure(503, "down")}, 0, {}, &clock};
  // Cancelled 3 s into the 10 s server wait.
  RetryContext context{[&] { return clock.slept() >= 3000ms; }, [&](nlohmann::json) { ++notices; }, &clock};
  attempts.results[0] = failure(503, "down", seconds(10));
  ChatResult result = send_with_retries(std::ref(attempts), context);
  // A cancel during the wait is not an error: the caller gets an empty reply marked complete. In
  // the table above, a run cancelled before any wait returns its failure.
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->complete);
  EXPECT_TRUE(result->reply.content.empty());
  EXPECT_EQ(attempts.next, 1u);
  EXPECT_EQ(notices, 1);
  // The 10 s are slept in slices with a look at the cancel flag between them, so the wait stops
  // right at 3 s.
  EXPECT_EQ(clock.slept(), 3000ms);
}

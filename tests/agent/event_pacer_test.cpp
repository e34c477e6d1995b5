// Pacing a run's stream pieces to the page: on a fake clock, pieces that come within the interval
// are joined per kind, other events send what is held first, and the interval's end sends the rest.
#include "agent/conversation/event_pacer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "support/recording_shell.hpp"
#include "support/wait.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A stream piece as the run sends it (its builder, with the id emit_run_event adds).
json piece(const char* kind, const char* text) {
  json event = std::string_view(kind) == "thinking" ? thinking_event(text) : text_event(text);
  event["id"] = 3;
  return event;
}

struct PacerTest : ::testing::Test {
  std::vector<std::string> sent() {
    std::lock_guard lock(app.shell->mutex);
    std::vector<std::string> out;
    for (const auto& e : app.shell->events) {
      json p = json::parse(e.payload);
      out.push_back(p["kind"].get<std::string>() + (p.contains("text") ? " " + p["text"].get<std::string>() : ""));
    }
    return out;
  }
  bool sent_count(std::size_t n) {
    return test::wait_until([&] { return sent().size() >= n; }) && sent().size() == n;
  }

  test::TestApp app;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  EventPacer pacer{app.handle(), clock, 40ms};
};

TEST_F(PacerTest, PiecesWithinTheIntervalAreJoinedInOrder) {
  pacer.send(piece("text", "a"));  // none went out lately: at once
  pacer.send(piece("text", "b"));
  pacer.send(piece("text", "c"));
  pacer.send(piece("thinking", "t1"));
  pacer.send(piece("thinking", "t2"));
  pacer.send(piece("text", "d"));
  EXPECT_EQ(sent(), std::vector<std::string>{"text a"});
  pacer.send(json{{"id", 3}, {"kind", "tool"}, {"callId", "c1"}});
  EXPECT_EQ(sent(), (std::vector<std::string>{"text a", "text bc", "thinking t1t2", "text d", "tool"}));

  // Held until the interval is over, then sent by the pacer's own thread.
  pacer.send(piece("text", "e"));
  pacer.send(piece("text", "f"));
  clock->advance(39ms);
  EXPECT_TRUE(sent_count(5));
  clock->advance(1ms);
  ASSERT_TRUE(sent_count(6));
  EXPECT_EQ(sent().back(), "text ef");

  // A piece after a quiet interval goes at once; closing sends what is held, and later events go
  // straight through.
  clock->advance(40ms);
  pacer.send(piece("text", "g"));
  pacer.send(piece("text", "h"));
  EXPECT_EQ(sent().back(), "text g");
  pacer.close();
  pacer.send(piece("text", "i"));
  EXPECT_EQ(sent(), (std::vector<std::string>{"text a", "text bc", "thinking t1t2", "text d", "tool", "text ef",
                                              "text g", "text h", "text i"}));
}

TEST_F(PacerTest, PiecesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4, kPieces = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPieces; ++i) {
        pacer.send(piece("text", (std::string(1, static_cast<char>('a' + t)) + std::to_string(i) + ";").c_str()));
        if (i % 100 == 0) clock->advance(40ms);
      }
    });
  for (auto& th : threads) th.join();
  pacer.close();
  const auto events = sent();
  EXPECT_LT(events.size(), static_cast<std::size_t>(kThreads * kPieces / 10));
  std::string all;
  for (const auto& s : events) all += s.substr(5);
  int next[kThreads] = {};
  std::istringstream tokens(all);
  for (std::string token; std::getline(tokens, token, ';');) {
    const int t = token[0] - 'a';
    ASSERT_EQ(std::stoi(token.substr(1)), next[t]++) << token;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPieces);
}

}  // namespace
}  // namespace vornix::agent

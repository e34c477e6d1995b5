// The model client against the local platform stand-in (the vornix_standin program that
// scripts/run starts): its scripted model, and its relay to an OpenAI-compatible endpoint.
#include <gtest/gtest.h>

#include "agent/engine/ai_client.hpp"
#include "agent/run/run_request.hpp"
#include "agent_harness.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/standin_program.hpp"
#include "support/wait.hpp"

using namespace vornix;
using namespace vornix::agent;
using namespace vornix::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// After its edit of the starter's page, the scripted model answers in text.
constexpr const char* kBody =
    R"({"messages":[{"content":"안녕","role":"user"},{"role":"assistant","content":"","tool_calls":[{"id":"home-1",)"
    R"("type":"function","function":{"name":"edit_file","arguments":"{}"}}]},)"
    R"j({"role":"tool","tool_call_id":"home-1","content":"Edited src/pages/Home.tsx (1 replacement)"}],)j"
    R"("model":"default","stream":true})";

struct StandinExchange {
  std::vector<json> events;
  ChatResult result;
};

StandinExchange standin_exchange(const std::string& origin) {
  StandinExchange ex;
  StreamSink sink = StreamSink::live([&](json e) { ex.events.push_back(std::move(e)); });
  ex.result = stream_chat_completion(make_ai_client(),
                                     make_ai_request(origin + "/api/v1/chat/completions", kBody, "chat", "t", "sid=1"),
                                     sink, nullptr);
  return ex;
}

CatalogueEntry catalogue(const std::string& origin) {
  return fetch_model_info("sid=1", make_ai_client(), origin + "/api/v1/chat/completions");
}

}  // namespace

TEST(LocalPlatform, ScriptedModelStreamsAWholeAnswer) {
  StandInProgram standin;
  ASSERT_FALSE(standin.origin().empty()) << standin.output();

  CatalogueEntry entry = catalogue(standin.origin());
  EXPECT_EQ(entry.model_name, "vornix-standin-scripted");
  EXPECT_EQ(entry.images, false);

  // Each time the same scripted answer: a thought, then the text in pieces.
  for (int round = 0; round < 2; ++round) {
    StandinExchange ex = standin_exchange(standin.origin());
    ASSERT_TRUE(ex.result) << ex.result.error().message;
    EXPECT_TRUE(ex.result->complete);
    EXPECT_EQ(ex.result->reply.finish_reason, "stop");
    EXPECT_NE(ex.result->reply.content.find("VORNIX_STANDIN_UPSTREAM"), std::string::npos) << ex.result->reply.content;
    ASSERT_GE(ex.events.size(), 3u);
    EXPECT_EQ(ex.events[0]["kind"], "thinking");
    std::string streamed;
    for (std::size_t i = 1; i < ex.events.size(); ++i) {
      EXPECT_EQ(ex.events[i]["kind"], "text");
      streamed += ex.events[i]["text"].get<std::string>();
    }
    EXPECT_EQ(streamed, ex.result->reply.content);
  }
}

TEST(LocalPlatform, RelaysChatAndCatalogueToTheUpstream) {
  PlatformAiServer upstream;
  upstream.set_models(200, R"({"object":"list","data":[{"id":"up-model"},{"id":"other"}]})");
  upstream.queue_chat(
      AiReply::stream().send(sse_text("from ")).send(sse_text("upstream")).send(sse_finish("stop")).send(sse_done()));
  upstream.queue_chat(AiReply::stream().send(sse_text("half")).cut());
  upstream.queue_chat(AiReply::status(429, R"({"error":{"message":"slow down"}})", {{"Retry-After", "2"}}));
  StandInProgram standin(
      {}, {{"VORNIX_STANDIN_UPSTREAM", upstream.origin() + "/api/v1/"}, {"VORNIX_STANDIN_UPSTREAM_KEY", "k1"}});
  ASSERT_FALSE(standin.origin().empty()) << standin.output();

  EXPECT_EQ(catalogue(standin.origin()).model_name, "up-model");

  StandinExchange whole = standin_exchange(standin.origin());
  ASSERT_TRUE(whole.result) << whole.result.error().message;
  EXPECT_TRUE(whole.result->complete);
  EXPECT_EQ(whole.result->reply.content, "from upstream");

  // A cut upstream stream stays cut: the answer is marked as cut short.
  StandinExchange cut = standin_exchange(standin.origin());
  ASSERT_TRUE(cut.result) << cut.result.error().message;
  EXPECT_FALSE(cut.result->complete);
  EXPECT_EQ(cut.result->reply.content, "half");

  // An error status comes back with its message and the wait it asks for.
  StandinExchange refused = standin_exchange(standin.origin());
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().status, 429);
  EXPECT_NE(refused.result.error().message.find("slow down"), std::string::npos) << refused.result.error().message;
  EXPECT_EQ(refused.result.error().retry_after, RetryDelay(2s));

  // What the upstream got: its own model in place of "default", the key, and nothing of the
  // platform's (no cookie, no run headers).
  auto requests = upstream.chat_requests();
  ASSERT_EQ(requests.size(), 3u);
  json sent = json::parse(requests[0].body);
  EXPECT_EQ(sent["model"], "up-model");
  EXPECT_EQ(sent["messages"], json::parse(kBody)["messages"]);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k1");
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[0].header("x-vornix-kind"), std::nullopt);
}

TEST(LocalPlatform, RelayFailuresReadAsErrors) {
  PlatformAiServer no_list;  // answers chat, but lists no model
  no_list.queue_chat(AiReply::stream().send(sse_text("named")).send(sse_finish("stop")).send(sse_done()));
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string error;  // empty: the exchange succeeds
  };
  const Case cases[] = {
      {"unreachable upstream",
       {{"VORNIX_STANDIN_UPSTREAM", "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/v1"}},
       "stand-in relay: cannot reach"},
      {"no model listed", {{"VORNIX_STANDIN_UPSTREAM", no_list.origin() + "/api/v1"}}, "VORNIX_STANDIN_UPSTREAM_MODEL"},
      {"model named",
       {{"VORNIX_STANDIN_UPSTREAM", no_list.origin() + "/api/v1"}, {"VORNIX_STANDIN_UPSTREAM_MODEL", "mine"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInProgram standin({}, c.env);
    ASSERT_FALSE(standin.origin().empty()) << standin.output();
    StandinExchange ex = standin_exchange(standin.origin());
    if (c.error.empty()) {
      ASSERT_TRUE(ex.result) << ex.result.error().message;
      EXPECT_EQ(ex.result->reply.content, "named");
      EXPECT_EQ(json::parse(no_list.chat_requests().back().body)["model"], "mine");
      EXPECT_EQ(catalogue(standin.origin()).model_name, "mine");
    } else {
      ASSERT_FALSE(ex.result);
      EXPECT_EQ(ex.result.error().status, 502);
      EXPECT_NE(ex.result.error().message.find(c.error), std::string::npos) << ex.result.error().message;
      EXPECT_EQ(catalogue(standin.origin()).model_name, "");
    }
  }
}

// The README's road with Undo: a message changes the starter's first page, Undo takes it back, and
// the next message changes the page again (the practice model edits what the page holds now).
TEST(LocalPlatform, ScriptedModelEditsAgainAfterAnUndo) {
  StandInProgram standin;
  ASSERT_FALSE(standin.origin().empty()) << standin.output();
  RunServices services;
  services.runtime_root = [](const app::AppHandle&) -> Result<std::filesystem::path> { return fs::path("/opt/rt"); };
  services.loop = program_run_services().loop;
  AgentHarness h(std::move(services));
  h.app.settings.server = standin.origin();
  h.make_dispatcher();
  const auto dir = h.activity("act");
  const std::string starter = "<Page\n  description=\"새 앱이 준비됐어요. 아래 순서대로 시작해 보세요.\"\n/>\n";
  h.temp.write("ws/act/src/pages/Home.tsx", starter);
  const auto page = [&] { return read_file(dir / "src/pages/Home.tsx"); };

  std::uint32_t id = 0;
  const auto send = [&](const std::string& text) {
    auto started = h.run("agent_send", {{"id", ++id},
                                        {"conversation", "act"},
                                        {"dir", dir.string()},
                                        {"system", "SYS"},
                                        {"text", text},
                                        {"mode", nullptr}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_until([&] {
      auto events = h.agent_events();
      return std::any_of(events.begin(), events.end(), [&](const json& e) {
        return e == json{{"id", id}, {"kind", "done"}};
      });
    }));
  };
  send("첫 번째");
  EXPECT_EQ(page(), "<Page\n  description={\"첫 번째\"}\n/>\n");
  auto undone = h.run("agent_undo", {{"conversation", "act"}, {"dir", dir.string()}});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(page(), starter);

  send("두 번째");
  EXPECT_EQ(page(), "<Page\n  description={\"두 번째\"}\n/>\n");
  const json messages = stored_chat(dir)["messages"];
  ASSERT_TRUE(messages.is_array() && !messages.empty());
  EXPECT_NE(messages.back().value("content", "").find("미리보기를 보세요"), std::string::npos) << messages.dump();
}

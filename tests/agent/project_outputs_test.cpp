// project_outputs against a stand-in platform.
#include "agent/conversation/project_outputs.hpp"

#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "local-platform/desktop_api.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;

class ProjectOutputsTest : public ::testing::Test {
 protected:
  // The settings point at the local server before the dispatcher is made, so a command run through
  // it calls this server instead of a real platform.
  ProjectOutputsTest() {
    h.app.settings.server = server.origin();
    h.make_dispatcher();
  }
  test::AgentHarness h;
  test::TestHttpServer server;
  // Takes the server by reference in its initializer, so it has to be declared after it.
  test::DesktopApi api{server};
};

TEST_F(ProjectOutputsTest, QueryCookiesAndRepliesAsThePlatformGivesThem) {
  const test::Headers json_type{{"Content-Type", "application/json"}};
  struct Case {
    const char* name;
    json args;
    test::Handler reply;
    bool cookies;
    std::string query;
    Result<std::string> answer;
  };
  // A null output id is left out of the query, as if it had not been given. Values are
  // form-encoded: "a b&c" becomes a+b%26c. A 2xx body that is not JSON, here the empty one of a
  // 204, reads as "null". On failure an "error" string is passed on even when empty, but a number
  // or an object falls back to the text with the status; 403 has its own text whatever the body
  // says.
  const Case cases[] = {
      {"list", {{"activityId", "a1"}}, test::respond(200, json_type, R"({"outputs":[{"chars":3}]})"), true,
       "activityId=a1", R"({"outputs":[{"chars":3}]})"},
      {"null output id", {{"activityId", "a1"}, {"outputActivityId", nullptr}}, test::respond(200, {}, "[]"), true,
       "activityId=a1", "[]"},
      {"one output, encoded", {{"activityId", "a b&c"}, {"outputActivityId", "o 2"}}, test::respond(200, {}, "{}"),
       true, "activityId=a+b%26c&outputActivityId=o+2", "{}"},
      {"2xx not JSON", {{"activityId", "a"}}, test::respond(204), true, "activityId=a", "null"},
      {"signed out, 401", {{"activityId", "a"}}, test::respond(401, {}, "nope"), false, "activityId=a",
       fail("플랫폼이 401로 답했어요")},
      {"403 wins over its error text", {{"activityId", "a"}}, test::respond(403, {}, R"({"error":"x"})"), true,
       "activityId=a", fail("이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요")},
      {"500 with an error text", {{"activityId", "a"}}, test::respond(500, {}, R"({"error":"망가졌어요"})"), true,
       "activityId=a", fail("망가졌어요")},
      {"500 with an empty error text", {{"activityId", "a"}}, test::respond(500, {}, R"({"error":""})"), true,
       "activityId=a", fail("")},
      {"500 with a number as error", {{"activityId", "a"}}, test::respond(500, {}, R"({"error":5})"), true,
       "activityId=a", fail("플랫폼이 500로 답했어요")},
      {"500 with an object as error", {{"activityId", "a"}}, test::respond(500, {}, R"({"error":{}})"), true,
       "activityId=a", fail("플랫폼이 500로 답했어요")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.set_outputs(c.reply);
    {
      std::lock_guard lock(h.app.shell->mutex);
      // With no view there is no cookie source, which stands for the signed-out case: the request
      // still goes out, without a Cookie header.
      h.app.shell->view = c.cookies ? std::make_shared<test::RecordingHomeView>() : nullptr;
      if (c.cookies) h.app.shell->view->cookies = {{"a", "1"}, {"b", "2"}};
    }
    EXPECT_EQ(h.run("project_outputs", c.args), c.answer);
    // The newest request belongs to this case, because the command has already returned.
    auto sent = api.outputs_requests().back();
    EXPECT_EQ(sent.query, c.query);
    EXPECT_EQ(sent.header("Cookie"), c.cookies ? std::optional<std::string>("a=1; b=2") : std::nullopt);
    EXPECT_EQ(sent.header("User-Agent"), std::nullopt);
  }
  // One request per case: the failing statuses are not tried again.
  EXPECT_EQ(api.outputs_requests().size(), std::size(cases));
}

TEST_F(ProjectOutputsTest, RedirectsStayOnThePlatformAndSilenceTimesOut) {
  test::TestHttpServer elsewhere;
  elsewhere.route("GET", "/grab", test::respond(200, {}, "{}"));
  server.route("GET", "/moved", test::respond(200, {}, R"({"moved":true})"));
  api.set_outputs(test::redirect(302, "/moved"));
  EXPECT_EQ(h.run("project_outputs", {{"activityId", "a"}}), R"({"moved":true})");
  // Another port is another origin, so this redirect is not followed and the 302 itself becomes
  // the failure. The request count below proves that the other server was never contacted.
  api.set_outputs(test::redirect(302, elsewhere.url("/grab")));
  EXPECT_EQ(h.run("project_outputs", {{"activityId", "a"}}), fail("플랫폼이 302로 답했어요"));
  EXPECT_EQ(elsewhere.request_count(), 0u);

  api.set_outputs(test::never_answer());
  // Called directly rather than through the dispatcher to pass a 300 ms limit, so the silent
  // server costs the test little time.
  auto answer = project_outputs(h.handle(), "a", std::nullopt, std::chrono::milliseconds(300));
  ASSERT_FALSE(answer);
  // The rest of the message comes from the transport, so the test fixes the prefix and looks for
  // "timed out" in it.
  EXPECT_TRUE(answer.error().starts_with("플랫폼에 연결하지 못했어요: ")) << answer.error();
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace vornix::agent

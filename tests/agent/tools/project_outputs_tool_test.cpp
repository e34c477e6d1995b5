// The project_outputs tool against the stand-in platform's desktop API, and its texts.
#include "agent/tools/project_outputs_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/conversation/run_context.hpp"
#include "agent/tools/command_tools.hpp"
#include "net/http_client.hpp"
#include "local-platform/desktop_api.hpp"

namespace vornix::agent::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The list text when there is nothing to show. Null, an empty array, a value that is not an array
// and a reply body that is not JSON all end here, so a broken reply reads like an empty project.
constexpr const char* kNothingSaved =
    "Nothing is saved yet in this project's brainstorm, document or design activities.";
// Ends with its own newline, so the entries follow it directly. It appears only when the array has
// at least one element.
constexpr const char* kListHead =
    "The team's saved work in this project (read one with project_outputs and its activity_id):\n";
// Stands between an item's text and its HTML. It opens the code fence that the item text has to
// close after the HTML, so a change to one end needs the other changed too.
constexpr const char* kDesignNote =
    "\n\nThe design itself (HTML and CSS) — the team's look. Build the app to look like this: carry its colors, fonts, "
    "corner radii, shadows, spacing and layout into the theme (the CSS variables in src/index.css: --primary, "
    "--background, --card, --radius, --font-sans…) and into Tailwind classes on the shadcn components. Don't leave "
    "the shadcn defaults (black buttons, plain white cards) where the design has its own style.\n```html\n";

TEST(ProjectOutputsFormat, ListTexts) {
  struct Case {
    const char* name;
    json outputs;
    std::string text;
  };
  // Dates keep their first ten bytes: "2025" is too short and gives an empty date, and so does
  // "2025-03-0é", where the tenth byte falls inside the two-byte é. A count that is negative or
  // fractional becomes 0. Known types get a Korean label, while "quiz" passes through as it is.
  // Each \n in a preview becomes " / " but a \r stays. An element that is not an object still gets
  // an entry, with blank fields, so the number of entries matches the array.
  const Case cases[] = {
      {"null", nullptr, kNothingSaved},
      {"empty", json::array(), kNothingSaved},
      {"not an array", {{"activityTitle", "x"}}, kNothingSaved},
      {"full summary",
       json::array({{{"activityTitle", "아이디어"},
                     {"activityType", "brainstorm"},
                     {"sessionTitle", "1차시"},
                     {"updatedAt", "2025-03-04T05:06:07Z"},
                     {"chars", 1234},
                     {"activityId", "act-1"},
                     {"preview", "첫 줄\n둘째 줄\r\n셋"}}}),
       std::string(kListHead) +
           "- 「아이디어」 (브레인스토밍, session 「1차시」, saved 2025-03-04, 1234 chars) activity_id: act-1\n"
           "  첫 줄 / 둘째 줄\r / 셋\n"},
      {"odd members, in order",
       json::array({{{"activityType", "document"}, {"chars", -5}, {"updatedAt", "2025"}},
                    {{"activityType", "design"}, {"chars", 2.5}, {"updatedAt", "2025-03-0é"}},
                    {{"activityType", "quiz"}, {"updatedAt", "2025-03-04"}},
                    {{"activityType", 3}, {"activityTitle", 7}, {"preview", nullptr}},
                    "not an object"}),
       std::string(kListHead) + "- 「」 (문서, session 「」, saved , 0 chars) activity_id: \n  \n" +
           "- 「」 (화면 설계, session 「」, saved , 0 chars) activity_id: \n  \n" +
           "- 「」 (quiz, session 「」, saved 2025-03-04, 0 chars) activity_id: \n  \n" +
           "- 「」 (, session 「」, saved , 0 chars) activity_id: \n  \n" +
           "- 「」 (, session 「」, saved , 0 chars) activity_id: \n  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison, since the model reads this text: the two-space preview line is there even
    // when the preview is empty.
    EXPECT_EQ(format_outputs_list(c.outputs), c.text);
  }
}

TEST(ProjectOutputsFormat, ItemTexts) {
  struct Case {
    const char* name;
    json output;
    std::string text;
  };
  // Text and HTML are trimmed at both ends while inner line breaks stay, so "\n  본문\n줄  \n"
  // becomes "본문\n줄". HTML that is only whitespace counts as none and adds no design part. A null
  // output still gives the heading, and the empty type leaves two spaces after the dash.
  const Case cases[] = {
      {"missing", nullptr, "「」 —  (session 「」, saved ):\n\n"},
      {"document",
       {{"activityTitle", "기획서"},
        {"activityType", "document"},
        {"sessionTitle", "2차시"},
        {"updatedAt", "2025-03-04T05:06:07Z"},
        {"text", "\n  본문\n줄  \n"},
        {"html", " \n\t "}},
       "「기획서」 — 문서 (session 「2차시」, saved 2025-03-04):\n\n본문\n줄"},
      {"design",
       {{"activityTitle", "화면"}, {"activityType", "design"}, {"text", "설명"}, {"html", "\n<div>x</div>\n"}},
       "「화면」 — 화면 설계 (session 「」, saved ):\n\n설명" + std::string(kDesignNote) + "<div>x</div>\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_output_item(c.output), c.text);
  }
}

class ProjectOutputsTool : public ::testing::Test {
 protected:
  ProjectOutputsTool() {
    // The client adds this user agent to each request; the raw requests compared further down
    // contain it byte for byte.
    net::HttpClient::Settings run_client;
    run_client.user_agent = "Vornix/0.2.15";
    settings.client = std::make_shared<const net::HttpClient>(run_client);
    // The tool has no address setting of its own: it takes the platform's origin from the chat
    // address and puts the outputs path on it.
    settings.chat_url = server.url("/api/v1/chat/completions");
    settings.cookie = "a=1; b=2";
    // The space and the ampersand need escaping in a query. Sent raw, the & would end the
    // activityId value and start another parameter.
    context.conversation = "act 7&x";
  }
  ToolOutcome run(std::optional<std::string> id) { return project_outputs_tool(id, context, settings); }

  // Declared before the API, which is built on it; members are destroyed in reverse order, so the
  // server outlives the API.
  test::TestHttpServer server;
  test::DesktopApi api{server};
  RunSettings settings;
  RunContext context;
};

// Four calls, then the requests the server received, in order: no id, a blank id, an id with
// awkward characters, and no id again with other settings.
TEST_F(ProjectOutputsTool, RequestsAsSent) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  api.set_outputs(test::respond(200, {}, R"({"outputs":[]})"));
  EXPECT_EQ(run(std::nullopt).text, kNothingSaved);
  EXPECT_EQ(run(" \t").text, kNothingSaved);  // blank counts as none
  // Has a leading space, a slash and a non-ASCII letter. Only an id that is blank throughout is
  // dropped; this one must go out untrimmed.
  EXPECT_TRUE(run(" o/1 é").ok);
  // With no cookie the Cookie header has to be missing altogether, not sent empty.
  settings.cookie.clear();
  // Path, query and fragment of the chat address must all be dropped: the fourth request still
  // goes to the plain outputs path.
  settings.chat_url = server.url("/deep/path?q=1#f");
  EXPECT_TRUE(run(std::nullopt).ok);

  const auto sent = api.outputs_requests();
  // Stops the test here if a call sent nothing, since the lines below index up to sent[3].
  ASSERT_EQ(sent.size(), 4u);
  const std::string list_target = "/api/desktop/build/outputs?activityId=act+7%26x";
  // The raw text fixes the order of the headers and shows that no others are sent.
  EXPECT_EQ(sent[0].raw, "GET " + list_target + " HTTP/1.1\r\n" + host +
                             "User-Agent: Vornix/0.2.15\r\nCookie: a=1; b=2\r\n\r\n");
  EXPECT_EQ(sent[1].raw, sent[0].raw);
  // Form encoding: space becomes +, / becomes %2F, and é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(sent[2].target, list_target + "&outputActivityId=+o%2F1+%C3%A9");
  EXPECT_EQ(sent[3].raw, "GET " + list_target + " HTTP/1.1\r\n" + host + "User-Agent: Vornix/0.2.15\r\n\r\n");
}

TEST_F(ProjectOutputsTool, RepliesByStatus) {
  struct Case {
    const char* name;
    test::Handler reply;
    std::optional<std::string> id;
    std::string text;
    bool ok;
  };
  const std::string list =
      R"({"outputs":[{"activityTitle":"t","activityType":"brainstorm","chars":3,"activityId":"a1"}]})";
  // Only a 200 is read as a result; 201 and 204 fail although they are success codes. A 404 means
  // "nothing saved there" only when a non-blank id was asked for; otherwise it is reported like
  // other statuses, with the reply's error if that is a string and "no details" if not. An item is
  // read from "output" and a list from "outputs", so a list sent in answer to an id gives an empty
  // item that still counts as ok.
  const Case cases[] = {
      {"list", test::respond(200, {}, list), std::nullopt,
       std::string(kListHead) + "- 「t」 (브레인스토밍, session 「」, saved , 3 chars) activity_id: a1\n  \n", true},
      {"item", test::respond(200, {}, R"({"output":{"activityTitle":"t","text":" x "}})"), "a1",
       "「t」 —  (session 「」, saved ):\n\nx", true},
      {"list, not JSON", test::respond(200, {}, "<html>"), std::nullopt, kNothingSaved, true},
      {"item, not JSON", test::respond(200, {}, "<html>"), "a1", "「」 —  (session 「」, saved ):\n\n", true},
      {"item asked, list given", test::respond(200, {}, list), "a1", "「」 —  (session 「」, saved ):\n\n", true},
      {"404 for an item", test::respond(404, {}, R"({"error":"none"})"), "a1",
       "Nothing is saved in that activity yet (or it isn't in this project). Call project_outputs without activity_id "
       "for the list.",
       false},
      {"404 for the list", test::respond(404, {}, R"({"error":"no activity"})"), std::nullopt,
       "The platform answered 404: no activity", false},
      {"404 for a blank id", test::respond(404), "  ", "The platform answered 404: no details", false},
      {"403", test::respond(403, {}, R"({"error":"x"})"), "a1",
       "The student is not in a team for this project, so there is no team work to read. Ask them to paste what you "
       "need.",
       false},
      {"500 with error", test::respond(500, {}, R"({"error":"망가졌어요"})"), std::nullopt,
       "The platform answered 500: 망가졌어요", false},
      {"500, error not a string", test::respond(500, {}, R"({"error":5})"), std::nullopt,
       "The platform answered 500: no details", false},
      {"201 is not 200", test::respond(201, {}, list), std::nullopt, "The platform answered 201: no details", false},
      {"204", test::respond(204), "a1", "The platform answered 204: no details", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply of the case before; the server and the settings stay the same throughout.
    api.set_outputs(c.reply);
    auto outcome = run(c.id);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.ok, c.ok);
  }
}

TEST_F(ProjectOutputsTool, RedirectsStayOnThePlatform) {
  test::TestHttpServer elsewhere;
  // Answers any path with a valid empty list, so a redirect wrongly followed would show up as a
  // successful call.
  elsewhere.fallback(test::respond(200, {}, R"({"outputs":[]})"));
  server.route("GET", "/moved", test::respond(200, {}, R"({"outputs":[{"activityId":"m"}]})"));
  // A relative target stays on the same origin, so it is followed, and the cookie goes along with
  // the second request.
  api.set_outputs(test::redirect(307, "/moved"));
  auto outcome = run(std::nullopt);
  EXPECT_EQ(outcome.text, std::string(kListHead) + "- 「」 (, session 「」, saved , 0 chars) activity_id: m\n  \n");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(server.requests().back().header("Cookie"), "a=1; b=2");

  // The other server has its own port and so is another origin. The redirect is not followed and
  // its status is reported like any other failure.
  api.set_outputs(test::redirect(302, elsewhere.url("/grab")));
  outcome = run(std::nullopt);
  EXPECT_EQ(outcome.text, "The platform answered 302: no details");
  EXPECT_FALSE(outcome.ok);
  // No request at all arrived there, so the student's cookie did not leave the platform either.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(ProjectOutputsTool, PlatformOutOfReach) {
  // An empty address and a mailto: address have no web origin to build on, so the call ends before
  // any connection is tried.
  settings.chat_url = "";
  EXPECT_EQ(run(std::nullopt).text, "bad platform address");
  settings.chat_url = "mailto:teacher@example.com";
  EXPECT_EQ(run(std::nullopt).text, "bad platform address");
  settings.chat_url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/api/v1/chat/completions";
  auto outcome = run(std::nullopt);
  // Only the start is compared, because the rest is the client's own description of the failed
  // connection.
  EXPECT_TRUE(outcome.text.starts_with("Couldn't reach the platform: ")) << outcome.text;
  EXPECT_FALSE(outcome.ok);
}

}  // namespace
}  // namespace vornix::agent::tools

/*
 * Drives app_status against a loopback server and checks the JSON text it returns, the error text
 * it gives, or the request the server recorded. A reply has to be scripted before the call, and
 * recorded requests are read after it. The last test replaces the client factory in the shared
 * state, so that the origin carries a path.
 */
#include "deploy/app_status.hpp"

#include <gtest/gtest.h>

#include "deploy_fixture.hpp"

namespace vornix::deploy {
namespace {

using test::DeployApi;
using test::respond;

struct AppStatus : ::testing::Test, test::DeployFixture {
  Result<std::string> status(const std::string& dir, const std::string& project = "p1",
                             const std::string& activity_id = "a1") {
    return app_status(app.handle(), dir, project, activity_id);
  }
};

TEST_F(AppStatus, AnswersThePlatformsAppAndTheFoldersOwnCheck) {
  api.script(
      DeployApi::Endpoint::status,
      respond(200, {},
              R"({"app":{"id":"x","title":"T","url":"/apps/x/","base":"/apps/x/","live":true,)"
              R"("disabled":false,"gallery":{"itemUrl":"/g/1","classTag":"/c"}},"canDeploy":false,"isApp":true})"));
  auto s = status(activity.string(), "프로젝트 1", "a*b-c._~");
  ASSERT_TRUE(s) << s.error();
  // Relative url and itemUrl gain the server's origin, while base and classTag stay as sent. Keys
  // the reply left out come back as null, and isApp turns false because the folder has no
  // package.json yet.
  EXPECT_EQ(*s, R"({"app":{"id":"x","title":"T","url":")" + server.origin() +
                    R"(/apps/x/","base":"/apps/x/","live":true,"disabled":false,"deployedAt":null,"commitSha":null,)"
                    R"("gallery":{"itemUrl":")" + server.origin() +
                    R"(/g/1","classUrl":null,"classTag":"/c"}},"canDeploy":false,"isApp":false})");
  auto req = api.requests_to(DeployApi::kStatusPath).at(0);
  // The query is form-encoded: the space becomes a plus sign and the tilde %7E, while the star,
  // hyphen, dot and underscore stay.
  EXPECT_EQ(req.target, "/api/desktop/apps/?projectId=%ED%94%84%EB%A1%9C%EC%A0%9D%ED%8A%B8+1&activityId=a*b-c._%7E");
  EXPECT_EQ(req.header("Cookie"), "session=s1");

  // A build script in package.json makes isApp true, though this reply has no isApp.
  write("package.json", R"({"scripts":{"build":""}})");
  api.script(DeployApi::Endpoint::status, respond(200, {}, R"({"canDeploy":true})"));
  EXPECT_EQ(*status(activity.string()), R"({"app":null,"canDeploy":true,"isApp":true})");
}

TEST_F(AppStatus, Failures) {
  EXPECT_EQ(status((root / "x").string()).error(), "작업 폴더가 아니에요");
  // The folder is checked before the network is used.
  EXPECT_EQ(server.request_count(), 0u);
  struct Case {
    int code;
    std::string body, error;
  } cases[] = {
      {200, R"({"app":null})", "missing field `canDeploy` at line 1 column 12"},
      {200, "", "EOF while parsing a value at line 1 column 0"},
      {403, R"({"error":"팀에 들어가야 해요"})", "팀에 들어가야 해요"},
      {500, "<html></html>", "the server answered 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    api.script(DeployApi::Endpoint::status, respond(c.code, {}, c.body));
    EXPECT_EQ(status(activity.string()).error(), c.error);
  }
}

TEST_F(AppStatus, AnOriginWithAPathStillAsksUnderTheHost) {
  // The request path replaces this origin's path and query instead of being joined to them.
  state->make_client = [this](const app::AppHandle&) -> Result<app::PlatformClient> {
    return app::PlatformClient{*net::parse_url(server.origin() + "/school/?x=1"), "", net::HttpClient()};
  };
  ASSERT_TRUE(status(activity.string()));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/desktop/apps/?projectId=p1&activityId=a1");
  EXPECT_FALSE(req.header("Cookie"));
}

}  // namespace
}  // namespace vornix::deploy

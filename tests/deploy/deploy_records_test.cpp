/*
 * Checks the JSON text that deploy records are read from and written to, and how their links are
 * made absolute. Reading is strict about types, required keys and repeated keys, and its errors
 * give line and column; writing uses a fixed key order and null for what is absent. Expected texts
 * are compared whole, so a change of wording, key order or position fails here.
 */
#include "deploy/deploy_records.hpp"

#include <gtest/gtest.h>

namespace vornix::deploy {
namespace {

const char* kApp =
    R"({"id":"a","title":"T","url":"/apps/a/","base":"/apps/a/","live":true,"disabled":false})";

TEST(DeployRecords, WritesEveryKeyInOrderWithNulls) {
  AppInfo app{"a", "T", "https://x/apps/a/", "/apps/a/", true, false, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(app_info_json(app),
            R"({"id":"a","title":"T","url":"https://x/apps/a/","base":"/apps/a/","live":true,"disabled":false,)"
            R"("deployedAt":null,"commitSha":null,"gallery":null})");
  app.gallery = GalleryLinks{"https://x/g/1", std::nullopt, std::nullopt};
  app.deployed_at = "2026-01-01T00:00:00Z";
  EXPECT_EQ(
      deploy_status_json({app, true, false}),
      R"({"app":{"id":"a","title":"T","url":"https://x/apps/a/","base":"/apps/a/","live":true,)"
      R"("disabled":false,"deployedAt":"2026-01-01T00:00:00Z","commitSha":null,)"
      R"("gallery":{"itemUrl":"https://x/g/1","classUrl":null,"classTag":null}},"canDeploy":true,"isApp":false})");
  EXPECT_EQ(deploy_status_json({std::nullopt, false, true}), R"({"app":null,"canDeploy":false,"isApp":true})");
}

TEST(DeployRecords, ReadsAppReplies) {
  // The unknown key extra is skipped with everything nested in it, and white space after the value
  // is accepted, unlike the second value refused in the table further down.
  auto reply = read_app_reply(
      std::string(R"({"app":)") +
      R"({"id":"a","title":"T","url":"u","base":"b","live":true,"disabled":false,"deployedAt":null,"extra":{"x":[1,)"
      R"({}]},"gallery":{"itemUrl":"/g"}}}  )"
      "\n");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->app.id, "a");
  EXPECT_FALSE(reply->app.deployed_at);
  EXPECT_FALSE(reply->app.commit_sha);
  ASSERT_TRUE(reply->app.gallery);
  EXPECT_EQ(reply->app.gallery->item_url, "/g");
  EXPECT_FALSE(reply->app.gallery->class_url);
  // The array form: eight members, the gallery left out.
  auto list = read_app_reply(R"([["a","T","u","b",false,true,null,"c1"]])");
  ASSERT_TRUE(list) << list.error();
  // Position decides the field in this form: the fifth value is live, the sixth disabled, the
  // seventh deployedAt and the eighth commitSha. Seven values are too few and are refused further
  // down.
  EXPECT_TRUE(list->app.disabled);
  EXPECT_EQ(list->app.commit_sha, "c1");
}

TEST(DeployRecords, ReadsDeployStatuses) {
  // A status needs canDeploy only; without the other keys app is absent and isApp is false.
  auto only = read_deploy_status(R"({"canDeploy":true})");
  ASSERT_TRUE(only) << only.error();
  EXPECT_FALSE(only->app);
  EXPECT_TRUE(only->can_deploy);
  EXPECT_FALSE(only->is_app);
  auto full = read_deploy_status(std::string(R"({"isApp":true,"app":)") + kApp + R"(,"canDeploy":false})");
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(full->app);
  EXPECT_EQ(full->app->url, "/apps/a/");
  EXPECT_TRUE(full->is_app);
}

// The column tells how far the reader had come. In {"canDeploy":1} thirteen characters precede the
// 1, so the error is at column 14, while a missing key shows only at the closing brace, as in
// {"app":null} at column 12. Unknown keys may repeat, so the doubled id at the top level is
// reported as a missing app.
TEST(DeployRecords, RefusesWithTheReadersMessage) {
  struct Case {
    const char* body;
    bool status;  // read as DeployStatus, else as AppReply
    const char* error;
  } cases[] = {
      {R"({"app":null})", false, "invalid type: null, expected struct AppInfo at line 1 column 11"},
      {R"({"app":null})", true, "missing field `canDeploy` at line 1 column 12"},
      {R"({"canDeploy":"true"})", true, "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"({"canDeploy":1})", true, "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {R"({"id":"a","id":"a"})", false, "missing field `app` at line 1 column 19"},
      {R"({"app":{"id":"a","id":"a"}})", false, "duplicate field `id` at line 1 column 21"},
      {R"({"app":{"id":"a","title":"T","url":"u","base":"b","live":true,"disabled":false,)"
       R"("gallery":{"classUrl":"/c"}}})",
       false, "missing field `itemUrl` at line 1 column 106"},
      {R"([["a","T","u","b",true,false,null]])", false,
       "invalid length 7, expected struct AppInfo with 9 elements at line 1 column 34"},
      {R"({"canDeploy":true} {})", true, "trailing characters at line 1 column 20"},
      {"", true, "EOF while parsing a value at line 1 column 0"},
      {"  \n", false, "EOF while parsing a value at line 2 column 0"},
      {"[]", false, "invalid length 0, expected struct AppReply with 1 element at line 1 column 2"},
      {"42", true, "invalid type: integer `42`, expected struct DeployStatus at line 1 column 2"},
  };
  for (const auto& c : cases) {
    std::string error = c.status ? read_deploy_status(c.body).error() : read_app_reply(c.body).error();
    EXPECT_EQ(error, c.error) << c.body;
  }
}

TEST(DeployRecords, ResolvesOnlyTheLinks) {
  // The path /sub/ tells the two relative forms apart: g/1 lands beneath it, while /apps/x/ starts
  // again at the host. An absolute link keeps its own host, put in lower case and given a closing
  // slash. The values of base and class_tag stay as given.
  auto origin = net::parse_url("http://127.0.0.1:9000/sub/");
  ASSERT_TRUE(origin);
  AppInfo app{"id", "t", "/apps/x/", "/apps/x/", true, false, "d", "c",
              GalleryLinks{"g/1", "HTTPS://Example.COM", "/tag"}};
  auto r = resolve_app_links(*origin, app);
  EXPECT_EQ(r.url, "http://127.0.0.1:9000/apps/x/");
  EXPECT_EQ(r.gallery->item_url, "http://127.0.0.1:9000/sub/g/1");
  EXPECT_EQ(r.gallery->class_url, "https://example.com/");
  EXPECT_EQ(r.gallery->class_tag, "/tag");
  EXPECT_EQ(r.base, "/apps/x/");
  app.url = "";
  // An absent link has to stay absent instead of turning into the origin.
  app.gallery->class_url.reset();
  r = resolve_app_links(*origin, app);
  EXPECT_EQ(r.url, "http://127.0.0.1:9000/sub/");
  EXPECT_FALSE(r.gallery->class_url);
  app.url = "http://[bad";  // does not resolve: kept
  EXPECT_EQ(resolve_app_links(*origin, app).url, "http://[bad");
}

}  // namespace
}  // namespace vornix::deploy

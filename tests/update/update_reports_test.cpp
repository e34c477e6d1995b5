/*
 * Checks the parts shared by checks and installs: choosing the endpoint from the settings,
 * reporting a state, and taking the pending update. One report becomes a log line and an
 * "update-state" event, and both are compared as literal text here. The pending slot lives in a
 * registered UpdateState and is emptied by the first take.
 */
#include "update/update_reports.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"

namespace vornix::update {
namespace {

TEST(UpdateEndpoint, VariableOrDefaultOrigin) {
  struct Case {
    // An empty variable turns the endpoint off even when a server is set, and text that is not a
    // URL gives none instead of the default. Bytes that are not UTF-8 count as unset, so the last
    // case uses the server, of which only scheme, host and port are kept.
    std::optional<std::string> variable, server;
    std::optional<std::string> endpoint;
  } cases[] = {
      {std::nullopt, std::nullopt, "https://vornix.example/downloads/latest.json"},
      {std::nullopt, "http://127.0.0.1:8123/some/path?q", "http://127.0.0.1:8123/downloads/latest.json"},
      {"", std::nullopt, std::nullopt},
      {"", "https://other.example", std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
      {" https://u.example/x", std::nullopt, "https://u.example/x"},  // the URL parser drops outer blanks
      {"https://u.example/feed/v2.json?channel=beta", std::nullopt, "https://u.example/feed/v2.json?channel=beta"},
      {"http://u.example/latest.json", std::nullopt, "http://u.example/latest.json"},  // refused later, by the check
      {std::string("\xff\xfe"), "https://s.example:8443", "https://s.example:8443/downloads/latest.json"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.update_endpoint = c.variable;
    s.server = c.server;
    EXPECT_EQ(update_endpoint(s), c.endpoint)
        << c.variable.value_or("(unset)") << " / " << c.server.value_or("(unset)");
  }
}

TEST(UpdateEndpoint, ReportsLogOneLineAndSendOneEvent) {
  test::TestApp app;
  auto h = app.handle();
  emit_update_state(h, "checking", std::nullopt, std::nullopt, true);
  emit_update_state(h, "failed", std::nullopt, "update manifest: boom", false);
  emit_update_state(h, "failed", "0.2.16", "update install: \"no\"\n", true);
  emit_update_state(h, "uptodate", "0.2.15", std::nullopt, true);
  // The second line has two blanks where the missing version would be. The line break ending the
  // third message is gone from the log but kept, escaped, in the event. The manual flag shows only
  // in the event.
  EXPECT_EQ(app.log,
            (std::vector<std::string>{"update checking", "update failed  update manifest: boom",
                                      "update failed 0.2.16 update install: \"no\"", "update uptodate 0.2.15"}));
  std::vector<std::string> payloads;
  for (const auto& e : app.shell->events) {
    EXPECT_EQ(e.name, "update-state");
    payloads.push_back(e.payload);
  }
  EXPECT_EQ(payloads,
            (std::vector<std::string>{
                R"({"status":"checking","version":null,"message":null,"manual":true})",
                R"({"status":"failed","version":null,"message":"update manifest: boom","manual":false})",
                R"({"status":"failed","version":"0.2.16","message":"update install: \"no\"\n","manual":true})",
                R"({"status":"uptodate","version":"0.2.15","message":null,"manual":true})"}));
}

TEST(UpdateEndpoint, APendingUpdateIsTakenOnce) {
  test::TestApp app;
  auto h = app.handle();
  // Taking before the state is registered must give an empty result and not fail.
  EXPECT_FALSE(take_pending_update(h));  // not registered
  app.states->manage(std::make_shared<UpdateState>());
  app.states->get<UpdateState>()->pending.write([](auto& p) { p = PendingUpdate{{.version = "0.2.16"}, {7}}; });
  auto first = take_pending_update(h);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->update.version, "0.2.16");
  EXPECT_FALSE(take_pending_update(h));
}

}  // namespace
}  // namespace vornix::update

/*
 * Runs update checks against a local HTTPS server that serves a manifest and a signed package,
 * then compares the events sent, the log lines and the pending slot with what the situation should
 * give. Manual checks go through update_check, scheduled ones through a schedule thread held back
 * by a gate clock. A good check ends with the package in the pending slot, from where
 * install_at_quit or take_pending_update gets it. The loops call the fixture's SetUp again for
 * each case, so every case starts from the same replies and an empty slot.
 */
#include "update/update_check.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "support/recording_shell.hpp"
#include "support/wait.hpp"
#include "https_server.hpp"
#include "update/minisign.hpp"
#include "update/update_module.hpp"
#include "update/update_reports.hpp"
#include "update_test_util.hpp"

namespace vornix::update {
namespace {

using test::HttpsReply;

constexpr const char* kManifestPath = "/downloads/latest.json";
constexpr const char* kPackagePath = "/pkg/vornix-0.2.16.tar.gz";

// Expected payloads come from the production function, so these tests check which states are sent
// and in what order. The JSON text itself is spelled out in update_reports_test.cpp.
std::string payload(const char* status, std::optional<std::string> version, std::optional<std::string> message,
                    bool manual) {
  return update_state_payload(status, version, message, manual);
}

// package_ and signature_ survive a repeated SetUp within one test, while the registry, replies,
// endpoint and recorded output are set anew. The server stays too, so its hit counts add up over
// the cases of a loop.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (package_.empty()) {  // once: the cases below sign variants of this very package
      package_ = test::make_tar_gz({{"vornix", "#!/bin/sh\necho new\n", AE_IFREG, 0755}, {".vornix-install", ""}});
      dir_.write("vornix-0.2.16.tar.gz", package_);
      signature_ = test::minisign_sign(test::build_update_keys().secret, dir_ / "vornix-0.2.16.tar.gz");
    }
    serve_manifest("0.2.16", server_.url(kPackagePath), signature_);
    server_.on(kPackagePath, HttpsReply{200, {}, package_});
    app_.settings.update_endpoint = server_.url(kManifestPath);
    // A new registry drops the pending update of the previous case. If it stayed, the next check
    // would report "ready" for it without asking the server.
    app_.states = std::make_shared<shell::StateRegistry>();
    app_.states->manage(std::make_shared<UpdateState>());
    clear();
  }

  void serve_manifest(const std::string& version, const std::string& url, const std::string& sig) {
    // The macro's length counts the terminating NUL that sodium_bin2base64 writes. It has to be
    // cut off below, or a NUL byte would end up inside the JSON string.
    std::string sig64(sodium_base64_ENCODED_LEN(sig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(sig64.data(), sig64.size(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    sig64.resize(std::strlen(sig64.c_str()));
    server_.on(kManifestPath, HttpsReply{200,
                                         {{"Content-Type", "application/json"}},
                                         R"({"version":")" + version +
                                             R"(","notes":"","pub_date":"2026-12-01T00:00:00Z",)"
                                             R"("platforms":{"linux-x86_64":{"url":")" +
                                             url + R"(","signature":")" + sig64 + "\"}}}"});
  }

  std::vector<std::string> events() {
    std::lock_guard lock(app_.shell->mutex);
    std::vector<std::string> out;
    for (const auto& e : app_.shell->events)
      if (e.name == "update-state") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(app_.mutex);
    return app_.log;
  }
  void clear() {
    // The shell's lock is taken first and held while the app's is taken. Code that needs both
    // should keep this order, since the opposite one could deadlock.
    std::lock_guard l1(app_.shell->mutex);
    app_.shell->events.clear();
    std::lock_guard l2(app_.mutex);
    app_.log.clear();
  }
  bool pending() {
    return app_.states->get<UpdateState>()->pending.read([](const auto& p) { return p.has_value(); });
  }

  // A check as the schedule runs it: the check, "failed" on error.
  void scheduled_check() {
    // The gate is opened once, so exactly one check runs. The schedule asks for its second wait
    // only after that check, which makes the request a signal that events and log can be compared.
    auto clock = std::make_shared<test::GateClock>();
    UpdateServices services;
    services.clock = clock;
    ASSERT_TRUE(start_update_schedule(app_.handle(), services));
    clock->pass_one();
    ASSERT_EQ(clock->wait_asked(2).size(), 2u);  // the check has ended
  }

  test::TempDir dir_;
  test::HttpsServer server_;
  test::TestApp app_;
  std::string package_, signature_;
};

TEST_F(UpdateCheck, ReportsEachOutcomeForBothFlags) {
  // Must equal the version the program under test reports, since "uptodate" carries the running
  // version and not the manifest's. In the "older" case the manifest offers 0.2.14 and the report
  // still says 0.2.15.
  const std::string running = "0.2.15";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> statuses;  // after "checking" for the manual check
    std::vector<std::string> lines;     // the same, as log lines
    bool pending_after;
  };
  const std::string not_found = "update package: the server answered 404 for " + server_.url("/nowhere");
  // The "failed" lines have two blanks after the word because the version between them is empty. A
  // failed download sends "downloading" with 0.2.16 first, and the "failed" after it carries no
  // version.
  std::vector<Case> cases = {
      {"up to date",
       [&] { serve_manifest(running, server_.url(kPackagePath), signature_); },
       {payload("uptodate", running, std::nullopt, true)},
       {"update uptodate 0.2.15"},
       false},
      {"older",
       [&] { serve_manifest("0.2.14", server_.url(kPackagePath), signature_); },
       {payload("uptodate", running, std::nullopt, true)},
       {"update uptodate 0.2.15"},
       false},
      {"new version",
       [] {},
       {payload("downloading", "0.2.16", std::nullopt, true), payload("ready", "0.2.16", std::nullopt, true)},
       {"update downloading 0.2.16", "update ready 0.2.16"},
       true},
      {"check fails",
       [&] {
         server_.on(kManifestPath, HttpsReply{500, {}, "oops"});
       },
       {payload("failed", std::nullopt, "update manifest: the server answered 500 for " + server_.url(kManifestPath),
                true)},
       {"update failed  update manifest: the server answered 500 for " + server_.url(kManifestPath)},
       false},
      {"download fails",
       [&] { serve_manifest("0.2.16", server_.url("/nowhere"), signature_); },
       {payload("downloading", "0.2.16", std::nullopt, true), payload("failed", std::nullopt, not_found, true)},
       {"update downloading 0.2.16", "update failed  " + not_found},
       false},
  };
  for (bool manual : {true, false}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (manual ? " (manual)" : " (scheduled)"));
      SetUp();  // a fresh state, log and replies
      c.arrange();
      // Copies, because both lists are changed below and the same cases are used again in the
      // scheduled pass.
      auto expected = c.statuses;
      auto lines = c.lines;
      if (manual) {
        auto answer = update_check(app_.handle());
        const bool fails = c.statuses.back().find("\"failed\"") != std::string::npos;
        EXPECT_EQ(answer.has_value(), !fails);
        expected.insert(expected.begin(), payload("checking", std::nullopt, std::nullopt, true));
        lines.insert(lines.begin(), "update checking");
      } else {
        scheduled_check();
        // The cases are written for the manual flag, and 13 is the length of "manual":true with
        // its quotes. A scheduled check sends no "checking", so nothing is put in front here.
        for (auto& e : expected) e.replace(e.find("\"manual\":true"), 13, "\"manual\":false");
      }
      EXPECT_EQ(events(), expected);
      EXPECT_EQ(log(), lines);
      EXPECT_EQ(pending(), c.pending_after);
    }
  }
  // The updater's own user agent, no cookies.
  EXPECT_EQ(server_.last_header(kManifestPath, "User-Agent"), "Vornix-Updater/0.2.15");
  EXPECT_EQ(server_.last_header(kManifestPath, "Cookie"), "");
}

TEST_F(UpdateCheck, RefusalsLeaveNothingPending) {
  std::string flipped = package_;
  flipped[flipped.size() / 2] ^= 0x20;
  auto other = test::make_minisign_keys(dir_.path(), "other");
  const std::string foreign = test::minisign_sign(other.secret, dir_ / "vornix-0.2.16.tar.gz");
  std::string edited = signature_;
  // The search includes the line break because "untrusted comment: " on the first line also
  // contains "trusted comment: ". Skipping the 18 characters found puts the replacement on the
  // comment's text and leaves the signatures as they were.
  edited.replace(edited.find("\ntrusted comment: ") + 18, 9, "timestamp:0");
  auto ours_key = parse_minisign_public_key(test::read_file(test::build_update_keys().pub));
  auto their_key = parse_minisign_public_key(test::read_file(other.pub));
  ASSERT_TRUE(ours_key && their_key);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // the whole text, or its start when it ends in '*'
    // Shows whether the refusal comes before the download. A foreign key id can be seen in the
    // manifest's signature, so the package is not fetched; a flipped byte needs the package itself
    // and costs one hit.
    int package_hits;
  };
  // The oversized manifest is 1048577 bytes, one more than the 1 MiB limit. The redirect counts
  // one hit because the server has already answered when the http target is refused.
  std::vector<Case> cases = {
      {"http endpoint", [&] { app_.settings.update_endpoint = "http://127.0.0.1:1/downloads/latest.json"; },
       "update endpoint is not https: http://127.0.0.1:1/downloads/latest.json", 0},
      {"other key", [&] { serve_manifest("0.2.16", server_.url(kPackagePath), foreign); },
       "update signature: key id " + key_id_text(their_key->key_id) + " is not this installation's key " +
           key_id_text(ours_key->key_id),
       0},
      {"flipped byte", [&] { server_.on(kPackagePath, HttpsReply{200, {}, flipped}); },
       "update signature: the package does not match its signature", 1},
      {"edited trusted comment", [&] { serve_manifest("0.2.16", server_.url(kPackagePath), edited); },
       "update signature: the trusted comment does not match its signature", 1},
      {"cut transfer", [&] { server_.on(kPackagePath, HttpsReply{200, {}, package_, package_.size() / 2}); },
       "update package: *", 1},
      {"package redirected to http",
       [&] { server_.on(kPackagePath, HttpsReply{302, {{"Location", "http://127.0.0.1:1/p.tar.gz"}}, ""}); },
       "update package: not https: http://127.0.0.1:1/p.tar.gz", 1},
      {"manifest too large", [&] { server_.on(kManifestPath, HttpsReply{200, {}, std::string((1 << 20) + 1, ' ')}); },
       "update manifest: larger than 1 MiB", 0},
      {"version not SemVer", [&] { serve_manifest("0.2.16.1", server_.url(kPackagePath), signature_); },
       "update manifest: version is not SemVer: 0.2.16.1", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Only the difference to this count belongs to the current case.
    const int hits_before = server_.hits(kPackagePath);
    c.arrange();
    auto answer = update_check(app_.handle());
    ASSERT_FALSE(answer);
    if (c.error.back() == '*')
      EXPECT_TRUE(answer.error().starts_with(c.error.substr(0, c.error.size() - 1))) << answer.error();
    else EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(events().back(), payload("failed", std::nullopt, answer.error(), true));
    EXPECT_EQ(server_.hits(kPackagePath) - hits_before, c.package_hits);
    EXPECT_FALSE(pending());
    // Nothing for the window's close to install.
    int installs = 0;
    UpdateServices services;
    services.install = [&](const PendingUpdate&) -> Result<void> { return ++installs, Result<void>(); };
    // Taken after the check has logged its failure, so an equal size later means that quitting
    // added no line.
    auto before = log().size();
    install_at_quit(app_.handle(), services);
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(log().size(), before);
  }
}

TEST_F(UpdateCheck, APendingUpdateIsReportedWithoutARequest) {
  app_.states->get<UpdateState>()->pending.write([](auto& p) { p = PendingUpdate{{.version = "0.3.0-rc.1"}, {1}}; });
  ASSERT_TRUE(update_check(app_.handle()));
  EXPECT_EQ(events(), (std::vector<std::string>{payload("checking", std::nullopt, std::nullopt, true),
                                                payload("ready", "0.3.0-rc.1", std::nullopt, true)}));
  EXPECT_EQ(server_.hits(kManifestPath), 0);
  EXPECT_TRUE(pending());
}

TEST_F(UpdateCheck, TwoChecksAtOnceKeepOneUpdate) {
  // The package is answered only once both checks are downloading it.
  server_.on(kPackagePath, [&] {
    // Holds the first answer until the second request has arrived. Without this, one check could
    // finish early, and the other would find its update pending and not download at all.
    test::wait_until([&] { return server_.hits(kPackagePath) >= 2; });
    return HttpsReply{200, {}, package_};
  });
  auto app = app_.handle();
  const std::string endpoint = *app_.settings.update_endpoint;
  Result<void> a, b;
  std::thread first([&] { a = check_and_download_update(app, endpoint, true); });
  std::thread second([&] { b = check_and_download_update(app, endpoint, false); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(server_.hits(kPackagePath), 2);
  auto evs = events();
  // Both checks report "ready" although the slot holds one update. The takes below show this: the
  // first gets the package, the second finds nothing.
  EXPECT_EQ(
      std::count_if(evs.begin(), evs.end(), [](const auto& e) { return e.find("\"ready\"") != std::string::npos; }), 2);
  auto taken = take_pending_update(app);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->update.version, "0.2.16");
  EXPECT_EQ(std::string(taken->bytes.begin(), taken->bytes.end()), package_);
  EXPECT_FALSE(take_pending_update(app));
}

}  // namespace
}  // namespace vornix::update

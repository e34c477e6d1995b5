// preview_target through the dispatcher: the static preview server per folder, re-pointed as the
// folder changes, and the managed dev server's snapshot.
#include "dev/preview_target.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json_quote.hpp"
#include "command/call.hpp"
#include "command/dispatcher.hpp"
#include "dev/dev_module.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_registry.hpp"
#include "dev/preview_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;

// The body of GET / on the port (the reply head cut off).
std::string get_root(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started while the request is open.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect comes back as text, so the caller's EXPECT_EQ on the body fails and prints
  // it.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "<no connection>";
  // No "Connection: close" is sent, yet the loop below reads until recv returns 0 or an error, so
  // this helper relies on the server closing the connection after its reply.
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  auto at = out.find("\r\n\r\n");
  // The body ends where the injected script tag starts. With the blank line at 100 and the tag at
  // 114, substr(104, 10) gives "plain page". If the tag is absent, the subtraction from npos
  // leaves a huge count, which substr clamps to the rest of the reply.
  return at == std::string::npos ? out : out.substr(at + 4, out.find("<script data-vornix-preview>") - at - 4);
}

std::uint16_t port_of(const nlohmann::json& target) {
  // A null url makes this conversion throw, so a target without a server fails the test instead of
  // yielding a port.
  const std::string url = target.at("url");
  return static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
}

// Runs the command against a fresh temporary workspace for each test. previews and devs are
// fetched from the app's own states, so a test can swap the starter, poison a lock or insert a
// server and see the effect in the next answer.
class PreviewTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(workspace);
    app.settings.workspace = workspace.string();
    // Registration comes first, because the two get calls below look up what it adds.
    module->register_states(*app.states);
    previews = app.states->get<PreviewState>();
    devs = app.states->get<DevState>();
    dispatcher = std::make_unique<command::Dispatcher>(app.handle());
    module->provide_commands(*dispatcher);
  }

  Result<std::string> target(const std::string& dir) {
    return *test::call(*dispatcher, "preview_target", R"({"dir":)" + json_quote(dir) + "}");
  }
  // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a function with
  // a result. After a refusal the caller gets a null value, but the test is already marked as
  // failed.
  nlohmann::json target_json(const std::string& dir) {
    auto answer = target(dir);
    if (!answer) ADD_FAILURE() << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }
  std::size_t servers() {
    return previews->servers.read([](const auto& s) { return s.size(); });
  }

  // Declared first because workspace is built from it. Members are destroyed in reverse order, so
  // the folder outlasts the dispatcher and the states.
  test::TempDir tmp;
  fs::path workspace = tmp / "workspace";
  test::TestApp app;
  std::shared_ptr<command::Module> module = dev_module();
  std::shared_ptr<PreviewState> previews;
  std::shared_ptr<DevState> devs;
  std::unique_ptr<command::Dispatcher> dispatcher;
};

TEST_F(PreviewTarget, PlainPageIsServedAtOnce) {
  const fs::path dir = workspace / "plain";
  tmp.write("workspace/plain/index.html", "plain page");
  auto answer = target(dir.string());
  ASSERT_TRUE(answer) << answer.error();
  const auto json = nlohmann::json::parse(*answer);
  const std::uint16_t port = port_of(json);
  // The whole text is compared, which also pins the key order. An empty root means the folder
  // itself is served, while null means there is nothing static.
  EXPECT_EQ(*answer,
            R"({"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/","root":"","dev":null,"managed":null})");
  // Answered right after the start, without waiting for anything.
  EXPECT_EQ(get_root(port), "plain page");
  // The same folder with a trailing "/" is the same entry.
  EXPECT_EQ(target_json(dir.string() + "/")["url"], json["url"]);
  EXPECT_EQ(servers(), 1u);
}

TEST_F(PreviewTarget, BuildOutputAppearsOnTheSamePort) {
  const fs::path dir = workspace / "app";
  tmp.write("workspace/app/package.json", R"({"scripts":{"dev":"vite"}})");
  tmp.write("workspace/app/index.html", "source page");  // a build's input, not served
  fs::create_directories(dir / "node_modules");
  EXPECT_EQ(target(dir.string()).value_or(""), R"({"url":null,"root":null,"dev":{"dir":"","command":)" +
                                                   json_quote(preview_command(dir)) + R"(},"managed":null})");
  EXPECT_EQ(servers(), 0u);

  tmp.write("workspace/app/dist/index.html", "built v1");
  auto first = target_json(dir.string());
  EXPECT_EQ(first["root"], "dist");
  const std::uint16_t port = port_of(first);
  EXPECT_EQ(get_root(port), "built v1");

  // Without a static root the answer has no url, but the server stays and keeps its port.
  fs::remove_all(dir / "dist");
  EXPECT_TRUE(target_json(dir.string())["url"].is_null());
  tmp.write("workspace/app/build/index.html", "built v2");
  auto second = target_json(dir.string());
  EXPECT_EQ(second["root"], "build");
  // The root moved from dist to build, but the port is unchanged: the registered server was
  // re-pointed, not replaced.
  EXPECT_EQ(port_of(second), port);
  EXPECT_EQ(get_root(port), "built v2");
  EXPECT_EQ(servers(), 1u);
}

TEST_F(PreviewTarget, ConcurrentCallsStartOneServer) {
  const fs::path dir = workspace / "race";
  tmp.write("workspace/race/index.html", "x");
  int starts = 0;
  previews->start_server = [&](fs::path folder) {
    ++starts;  // under PreviewState's lock
    return start_preview_server(std::move(folder));
  };
  // Futures from std::async wait in their destructors. As calls is declared after starts and dir,
  // an early ASSERT return still joins the remaining threads before those locals go away.
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return target(dir.string()); }));
  // The url contains the port, so eight equal answers collapse to one element only if all the
  // calls got the same server.
  std::set<std::string> answers;
  for (auto& c : calls) {
    auto a = c.get();
    ASSERT_TRUE(a) << a.error();
    answers.insert(*a);
  }
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(starts, 1);
}

TEST_F(PreviewTarget, Refusals) {
  tmp.write("outside/index.html", "x");
  // One folder exists but lies outside the workspace, the other would lie inside but does not
  // exist; both get the same refusal.
  for (const fs::path& dir : {tmp / "outside", workspace / "missing"})
    EXPECT_EQ(target(dir.string()), Result<std::string>(fail("작업 폴더가 아니에요"))) << dir;

  // A failed start registers nothing, so the next call tries again.
  tmp.write("workspace/a/index.html", "x");
  previews->start_server = [](fs::path) -> Result<StartedPreview> {
    return fail("Address already in use (os error 98)");
  };
  EXPECT_EQ(target((workspace / "a").string()),
            Result<std::string>(fail("preview server: Address already in use (os error 98)")));
  EXPECT_EQ(servers(), 0u);
  previews->start_server = [](fs::path folder) { return start_preview_server(std::move(folder)); };
  // Besides proving the retry, this leaves one entry in the registry, which the begin() below
  // dereferences.
  ASSERT_TRUE(target((workspace / "a").string()));

  // A poisoned served root refuses the re-pointing; a poisoned registry refuses everything static.
  previews->servers.read([](const auto& s) { s.begin()->second.root->poison(); });
  EXPECT_EQ(target((workspace / "a").string()), Result<std::string>(fail(kPoisonedLock)));
  // The registry is poisoned last, since no static folder can be answered after it.
  previews->servers.poison();
  EXPECT_EQ(target((workspace / "a").string()), Result<std::string>(fail(kPoisonedLock)));
  // Nothing static to serve: the registry is not touched.
  fs::create_directories(workspace / "empty");
  EXPECT_EQ(target((workspace / "empty").string()).value_or(""),
            R"({"url":null,"root":null,"dev":null,"managed":null})");
}

TEST_F(PreviewTarget, ManagedSnapshotWhateverTheRoots) {
  const fs::path dir = workspace / "managed";
  fs::create_directories(dir);
  // The record is filled in by hand and no dev process is started; only the snapshot matters here.
  auto server = std::make_shared<DevServer>();
  server->dir = dir;
  ASSERT_TRUE(server->fields.write([](DevFields& f) {
    f.status = DevStatus::running;
    f.url = "http://localhost:5173/";
  }));
  // The key is made from the path without a trailing slash while the call below adds one, so both
  // spellings must lead to the same record.
  ASSERT_TRUE(devs->servers.write([&](auto& s) { s.emplace(dev_key(dir.string()), server); }));
  EXPECT_EQ(
      target(dir.string() + "/").value_or(""),
      R"({"url":null,"root":null,"dev":null,"managed":{"status":"running","url":"http://localhost:5173/",)"
      R"("message":null,"log":[]}})");
}

}  // namespace
}  // namespace vornix::dev

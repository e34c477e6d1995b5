// The local platform program as scripts/run starts it: the team's students signed in in turn, a
// deployed version served by its own server, and a restart that keeps the team's orders, its
// repository and the deployed app.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "local-platform/git_http_backend.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/local_platform.hpp"
#include "net/http_client.hpp"
#include "runtimes/archive.hpp"
#include "support/build_tree.hpp"
#include "support/loopback_connect.hpp"
#include "support/small_disk.hpp"
#include "support/standin_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A deployed version as the program uploads it: "server.js" and "public/", as a gzip tar. The
// server answers under its base path like the starter's, and echoes what it was sent.
std::string app_archive(const fs::path& work) {
  fs::create_directories(work / "public");
  std::ofstream(work / "public" / "index.html") << "<h1>app</h1>\n";
  std::ofstream(work / "server.js") << R"JS(
const http = require("http");
http.createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    res.setHeader("Content-Type", "application/json");
    if (req.url === "/apps/app-first-app/api/hello") return res.end(JSON.stringify({ message: "안녕하세요!" }));
    res.end(JSON.stringify({ method: req.method, url: req.url, body, cookie: req.headers.cookie || null }));
  });
}).listen(Number(process.env.PORT), process.env.HOST);
)JS";
  const fs::path archive = work / "version.tar.gz";
  std::string command = "tar -czf '" + archive.string() + "' -C '" + work.string() + "' server.js public";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(archive, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Client {
  std::string origin;
  net::HttpClient http;

  net::HttpReply send(const std::string& method, const std::string& target, const std::string& body = {},
                      net::HttpHeaders headers = {}) {
    net::HttpRequest r;
    r.method = method;
    r.url = origin + target;
    r.body = body;
    r.headers = std::move(headers);
    r.total_timeout = kHangGuard;
    return http.send(r);
  }
  json get_json(const std::string& target, const std::string& sid = "student-1") {
    auto reply = send("GET", target, {}, {{"Cookie", "sid=" + sid}});
    return json::parse(reply.body, nullptr, false);
  }
};

// Processes whose working folder lies below `dir` (the app servers the platform started).
std::vector<int> processes_in(const fs::path& dir) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec && cwd.string().starts_with(dir.string())) out.push_back(std::stoi(name));
  }
  return out;
}

constexpr const char* kTeamQuery = "?projectId=sample-class&activityId=team-app";

// Lines of a /proc file of the process, or its entries when it is a folder.
std::size_t proc_count(int pid, const char* name) {
  const fs::path p = fs::path("/proc") / std::to_string(pid) / name;
  std::size_t n = 0;
  if (fs::is_directory(p)) {
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p)) ++n;
    return n;
  }
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::size_t resident_bytes_of(int pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// One request on a connection of its own, read to the end.
std::string one_request(std::uint16_t port, const std::string& request) {
  UniqueFd fd = connect_loopback(port);
  if (!fd) return {};
  timeval tv{kHangGuard.count(), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Thousands of connections one after another leave no thread (nor its stack) behind: the process
// stays small however long it serves.
TEST(LocalPlatformProgram, ManyConnectionsStayBounded) {
  StandInProgram platform;
  ASSERT_FALSE(platform.origin().empty()) << platform.output();
  const int pid = platform.proc().pid;
  const auto port = static_cast<std::uint16_t>(std::stoi(platform.origin().substr(platform.origin().rfind(':') + 1)));
  const std::string request = "GET /desktop/explorer/signed-in HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(one_request(port, request).starts_with("HTTP/1.1 200"));
  const std::size_t tasks = proc_count(pid, "task"), maps = proc_count(pid, "maps");
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(one_request(port, request).starts_with("HTTP/1.1 200")) << i;
  // A thread that ended leaves its stack mapped until it is joined.
  EXPECT_LE(proc_count(pid, "task"), tasks + 8);
  EXPECT_LE(proc_count(pid, "maps"), maps + 64) << "maps before: " << maps;
  std::printf("after 3000 connections: %zu threads, %zu maps\n", proc_count(pid, "task"), proc_count(pid, "maps"));
}

// Large posts are not all kept. The posts come to 200 MiB, sent as they are (the server's reading
// is under test, and the HTTP client's own work would only slow a crowded machine further); what
// the process keeps of them is measured against what it held before them, as the allocator keeps
// some freed memory and a busy machine spreads the posts over more of its arenas.
TEST(LocalPlatformProgram, LargePostsStayBounded) {
  StandInProgram platform;
  ASSERT_FALSE(platform.origin().empty()) << platform.output();
  const int pid = platform.proc().pid;
  const auto port = static_cast<std::uint16_t>(std::stoi(platform.origin().substr(platform.origin().rfind(':') + 1)));
  ASSERT_TRUE(one_request(port, "GET /desktop/explorer/signed-in HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 200"));
  const std::size_t before = resident_bytes_of(pid);
  const std::string post = "POST /api/desktop/nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(1 << 20) + "\r\n\r\n" + std::string(std::size_t{1} << 20, 'm');
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(one_request(port, post).starts_with("HTTP/1.1 ")) << i;
  const std::size_t resident = resident_bytes_of(pid);
  EXPECT_LT(resident, before + (std::size_t{100} << 20)) << "before the posts: " << (before >> 20) << " MiB";
  std::printf("after 200 posts of 1 MiB: %zu MiB resident (%zu before the posts)\n", resident >> 20, before >> 20);
}

TEST(LocalPlatformProgram, ExplorerSignsBrowsersInAsTheTeamsStudentsInTurn) {
  TempDir temp;
  StandInProgram platform({"--data", (temp.path() / "data").string()});
  ASSERT_FALSE(platform.origin().empty()) << platform.output();
  Client c{platform.origin()};

  // The program's reachability probe asks without HTML and signs nobody in.
  auto probe = c.send("GET", "/desktop/explorer");
  EXPECT_EQ(probe.status, 200);
  EXPECT_FALSE(probe.header("Set-Cookie"));

  struct Case {
    net::HttpHeaders headers;
    std::optional<std::string> cookie;
    std::string shown;
  };
  const std::string html = "text/html";
  const Case cases[] = {
      {{{"Accept", html}}, "sid=student-1; Path=/; Max-Age=86400", "민준"},
      // A browser already signed in keeps its student.
      {{{"Accept", html}, {"Cookie", "sid=student-1"}}, std::nullopt, "민준"},
      {{{"Accept", html}}, "sid=student-2; Path=/; Max-Age=86400", "서연"},
      {{{"Accept", html}, {"Cookie", "sid=student-2"}}, std::nullopt, "서연"},
      // Every student is signed in: a third browser is nobody.
      {{{"Accept", html}}, std::nullopt, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.shown);
    auto reply = c.send("GET", "/desktop/explorer", {}, k.headers);
    EXPECT_EQ(reply.status, 200);
    auto cookie = reply.header("Set-Cookie");
    EXPECT_EQ(cookie ? std::optional<std::string>(std::string(*cookie)) : std::nullopt, k.cookie);
    if (k.shown.empty()) EXPECT_EQ(reply.body.find("id=me"), std::string::npos);
    else EXPECT_NE(reply.body.find("<b id=me>" + k.shown + "</b>"), std::string::npos) << reply.body;
    // Both activities' open links.
    EXPECT_NE(reply.body.find("activity=first-app"), std::string::npos);
    EXPECT_NE(reply.body.find("activity=team-app"), std::string::npos);
  }
  EXPECT_EQ(c.get_json("/desktop/explorer/signed-in"), json({{"students", 2}}));
  EXPECT_EQ(c.get_json(std::string("/api/desktop/build/state") + kTeamQuery, "student-2")["me"]["name"], "서연");
  // The solo activity has no team.
  EXPECT_EQ(c.send("GET", "/api/desktop/build/state?projectId=sample-class&activityId=first-app", {},
                   {{"Cookie", "sid=student-1"}})
                .status,
            404);
  auto outputs = c.get_json("/api/desktop/build/outputs?activityId=first-app");
  ASSERT_TRUE(outputs["outputs"].is_array());
  EXPECT_EQ(outputs["outputs"].size(), 2u);

  // A laptop signed in on an earlier run comes with its cookie first: the next browser without
  // one is the other student.
  StandInProgram restarted({"--data", (temp.path() / "data2").string()});
  ASSERT_FALSE(restarted.origin().empty()) << restarted.output();
  Client r{restarted.origin()};
  EXPECT_FALSE(
      r.send("GET", "/desktop/explorer", {}, {{"Accept", html}, {"Cookie", "sid=student-1"}}).header("Set-Cookie"));
  EXPECT_EQ(r.send("GET", "/desktop/explorer", {}, {{"Accept", html}}).header("Set-Cookie"),
            "sid=student-2; Path=/; Max-Age=86400");
}

TEST(LocalPlatformProgram, RestartKeepsTheTeamAndTheDeployedApp) {
  // The app servers run on the runtime archive's Node.js.
  if (!fs::is_regular_file(source_tree() / "resources" / "runtimes.tar.gz"))
    GTEST_SKIP() << "no runtime archive: run scripts/make-runtimes";
  isolate_git_config();
  TempDir temp;
  const fs::path data = temp.path() / "data";
  const std::string archive = app_archive(temp.path() / "app");
  ASSERT_FALSE(archive.empty());
  std::string head;
  {
    StandInProgram platform({"--data", data.string()});
    ASSERT_FALSE(platform.origin().empty()) << platform.output();
    Client c{platform.origin()};

    // Deploy: prepare, upload a version; the address the status gives serves it.
    auto prepared =
        c.send("POST", "/api/desktop/apps/prepare", R"({"activityId":"first-app","projectId":"sample-class"})");
    ASSERT_EQ(prepared.status, 200) << prepared.body;
    auto uploaded = c.send("POST", "/api/desktop/apps/app-first-app/versions?commit=c0ffee", archive,
                           {{"Content-Type", "application/gzip"}});
    ASSERT_EQ(uploaded.status, 201) << uploaded.body;
    auto status = c.get_json("/api/desktop/apps/?activityId=first-app");
    ASSERT_EQ(status["app"]["url"], "/apps/app-first-app/");
    EXPECT_EQ(status["app"]["live"], true);
    // Titled after the activity (the program's request names no title).
    EXPECT_EQ(status["app"]["title"], LocalPlatform::kSampleActivityName);
    auto hello = c.send("GET", "/apps/app-first-app/api/hello");
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(json::parse(hello.body, nullptr, false), json({{"message", "안녕하세요!"}}));
    // Other requests reach the app as sent: method, target, body, cookies.
    auto echoed = json::parse(
        c.send("POST", "/apps/app-first-app/api/notes?x=1", "{\"a\":1}", {{"Cookie", "k=v"}}).body, nullptr, false);
    EXPECT_EQ(echoed, json({{"method", "POST"}, {"url", "/apps/app-first-app/api/notes?x=1"}, {"body", "{\"a\":1}"},
                            {"cookie", "k=v"}}));
    EXPECT_EQ(c.send("GET", "/apps/no-such-app/").status, 502);

    // The team: an order and a commit pushed to the team's repository by a signed-in student.
    auto order = c.send("POST", "/api/desktop/build/orders",
                        R"({"projectId":"sample-class","activityId":"team-app","text":"제목을 바꿔 줘","mode":"build"})",
                        {{"Cookie", "sid=student-2"}});
    ASSERT_EQ(order.status, 200) << order.body;
    const fs::path work = temp.path() / "clone";
    ASSERT_EQ(git_cli({"init", "-q", "-b", "main", work.string()}, temp.path()).code, 0);
    std::ofstream(work / "README.md") << "team\n";
    ASSERT_EQ(git_cli({"add", "-A"}, work).code, 0);
    ASSERT_EQ(git_cli({"commit", "-qm", "first"}, work).code, 0);
    GitRun push = git_cli({"-c", "http.extraHeader=Cookie: sid=student-1", "push", "-q",
                           c.origin + "/git/sample-class/team-app.git", "main"},
                          work);
    ASSERT_EQ(push.code, 0) << push.out;
    head = c.get_json(std::string("/api/desktop/build/state") + kTeamQuery)["repo"]["head"].get<std::string>();
    ASSERT_EQ(head.size(), 40u);
    ASSERT_FALSE(processes_in(data).empty());
    // Killed outright: its app servers end with it.
  }
  EXPECT_TRUE(wait_until([&] { return processes_in(data).empty(); }));

  StandInProgram again({"--data", data.string()});
  ASSERT_FALSE(again.origin().empty()) << again.output();
  Client c{again.origin()};
  auto state = c.get_json(std::string("/api/desktop/build/state") + kTeamQuery);
  ASSERT_EQ(state["orders"].size(), 1u) << state.dump();
  EXPECT_EQ(state["orders"][0]["text"], "제목을 바꿔 줘");
  EXPECT_EQ(state["orders"][0]["authorName"], "서연");
  EXPECT_EQ(state["repo"]["head"], head);
  auto status = c.get_json("/api/desktop/apps/?activityId=first-app");
  EXPECT_EQ(status["app"]["live"], true);
  EXPECT_EQ(status["app"]["commitSha"], "c0ffee");
  EXPECT_EQ(status["app"]["title"], LocalPlatform::kSampleActivityName);
  auto hello = c.send("GET", "/apps/app-first-app/api/hello");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(json::parse(hello.body, nullptr, false), json({{"message", "안녕하세요!"}}));
  // A new order numbers on from the kept ones.
  auto order = json::parse(c.send("POST", "/api/desktop/build/orders",
                                  R"({"projectId":"sample-class","activityId":"team-app","text":"또","mode":"build"})",
                                  {{"Cookie", "sid=student-1"}})
                               .body,
                           nullptr, false);
  EXPECT_EQ(order["id"], "o2");
}

// The port is kept in the data folder from run to run (a deployed app keeps its address); when
// another program holds it, the platform takes another one, says so and keeps that one next. The
// kept port is one no other program on a busy machine takes between two runs by chance.
TEST(LocalPlatformProgram, KeepsItsPortAndMovesOnlyWhenItIsTaken) {
  TempDir temp;
  const std::vector<std::string> args = {"--data", (temp.path() / "data").string()};
  fs::create_directories(temp.path() / "data");
  const std::uint16_t kept = free_loopback_port();
  std::ofstream(temp.path() / "data" / "port") << kept << "\n";
  std::string first;
  {
    StandInProgram platform(args);
    first = platform.origin();
    ASSERT_EQ(first, "http://127.0.0.1:" + std::to_string(kept)) << platform.output();
  }
  std::string second;
  {
    StandInProgram again(args);
    EXPECT_EQ(again.origin(), first) << again.output();
    ASSERT_TRUE(wait_until([&] { return Client{again.origin()}.send("GET", "/desktop/explorer").status == 200; }));
  }
  {
    // Another program on the kept port.
    const auto port = static_cast<std::uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)));
    TestHttpServer holder(TestHttpServer::Family::ipv4, port);
    ASSERT_EQ(holder.port(), port);
    StandInProgram moved(args);
    ASSERT_FALSE(moved.origin().empty()) << moved.output();
    EXPECT_NE(moved.origin(), first);
    second = moved.origin();
    EXPECT_TRUE(wait_until(
        [&] { return moved.read_more().find("is in use by another program; now on " + second) != std::string::npos; }))
        << moved.output();
  }
  StandInProgram last(args);
  EXPECT_EQ(last.origin(), second) << last.output();
}

// A port file that is no file: the platform starts all the same, on a port it picks, and keeps
// that one in a regular file. A huge one: only its start is read, the port it names.
TEST(LocalPlatformProgram, PortFileIsReadOnlyWhenAFileAndOnlyItsStart) {
  TempDir temp;
  {
    const fs::path data = temp.path() / "fifo";
    fs::create_directories(data);
    // No writer ever comes: a blocking open would wait for good.
    ASSERT_EQ(::mkfifo((data / "port").c_str(), 0600), 0);
    StandInProgram platform({"--data", data.string()});
    ASSERT_FALSE(platform.origin().empty()) << platform.output();
    const std::string port = platform.origin().substr(platform.origin().rfind(':') + 1);
    EXPECT_TRUE(fs::is_regular_file(data / "port"));
    EXPECT_EQ(read_file(data / "port"), port + "\n");
  }
  {
    const fs::path data = temp.path() / "huge";
    fs::create_directories(data);
    const std::uint16_t port = free_loopback_port();
    // 64 GiB, sparse: read whole it would take the machine's memory and minutes.
    UniqueFd fd(::open((data / "port").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::string text = std::to_string(port) + "\n";
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::ftruncate(fd.get(), off_t{64} << 30), 0);
    StandInProgram platform({"--data", data.string()});
    EXPECT_EQ(platform.origin(), "http://127.0.0.1:" + std::to_string(port)) << platform.output();
  }
}

// A full disk: a version that cannot be stored is answered with why, names the full disk and
// leaves the app and its record as they were; a record that cannot be written keeps the file before
// and is written once there is room. A bad archive is refused as such. A restart finds the app.
TEST(LocalPlatformProgram, AFullDiskKeepsTheStateFilesAndSaysSo) {
  if (!fs::is_regular_file(source_tree() / "resources" / "runtimes.tar.gz"))
    GTEST_SKIP() << "no runtime archive: run scripts/make-runtimes";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir temp;
  const fs::path runtimes = temp.path() / "runtimes-data";
  ASSERT_TRUE(runtimes::unpack_runtimes_from(source_tree() / "resources", runtimes));
  const fs::path disk = temp.path() / "disk", data = disk / "data";
  // The state's disk (8 MiB), the sites' (16 MiB) and the unpacked runtimes, in this thread's own
  // mount namespace, which the programs it starts share.
  SmallDisk state_disk(disk, 8 << 20);
  if (!state_disk.ready()) GTEST_SKIP() << "no mount namespace with a small file system here: " << state_disk.why();
  const SmallDisk runtimes_folder = SmallDisk::bound(runtimes / "runtimes", data / "runtimes");
  const SmallDisk apps_disk(data / "apps", 16 << 20);
  ASSERT_TRUE(runtimes_folder.ready() && apps_disk.ready()) << runtimes_folder.why() << apps_disk.why();
  const std::string archive = app_archive(temp.path() / "app");
  ASSERT_FALSE(archive.empty());
  const fs::path apps_file = data / "apps.json";
  auto upload = [](Client& c, const std::string& commit, const std::string& body) {
    return c.send("POST", "/api/desktop/apps/app-first-app/versions?commit=" + commit, body,
                  {{"Content-Type", "application/gzip"}});
  };
  auto commit_of = [](Client& c) { return c.get_json("/api/desktop/apps/?activityId=first-app")["app"]["commitSha"]; };
  auto error_of = [](const net::HttpReply& r) { return json::parse(r.body, nullptr, false).value("error", ""); };
  const std::string no_space = std::strerror(ENOSPC);
  {
    StandInProgram platform({"--data", data.string()});
    ASSERT_FALSE(platform.origin().empty()) << platform.output();
    Client c{platform.origin()};
    const std::string prepare = R"({"activityId":"first-app","projectId":"sample-class"})";
    ASSERT_EQ(c.send("POST", "/api/desktop/apps/prepare", prepare).status, 200);
    auto first = upload(c, "c0ffee", archive);
    ASSERT_EQ(first.status, 201) << first.body;
    const std::string saved = read_file(apps_file);
    ASSERT_NE(saved.find("c0ffee"), std::string::npos) << saved;

    // A short upload is no archive: refused as such, with the reason, and nothing changes.
    auto bad = upload(c, "bad", archive.substr(0, archive.size() / 3));
    EXPECT_EQ(bad.status, 422) << bad.body;
    EXPECT_NE(error_of(bad).find("unpack the version"), std::string::npos) << bad.body;
    EXPECT_EQ(commit_of(c), "c0ffee");

    // The state's disk full: the version is served but its record cannot be written.
    ASSERT_TRUE(state_disk.leave(0));
    auto unsaved = upload(c, "beef", archive);
    EXPECT_EQ(unsaved.status, 507) << unsaved.body;
    EXPECT_NE(error_of(unsaved).find(no_space), std::string::npos) << unsaved.body;
    EXPECT_EQ(read_file(apps_file), saved);
    EXPECT_EQ(c.send("GET", "/apps/app-first-app/api/hello").status, 200);
    // So is a team order.
    auto order = c.send("POST", "/api/desktop/build/orders",
                        R"({"projectId":"sample-class","activityId":"team-app","text":"꽉 찬 디스크","mode":"build"})",
                        {{"Cookie", "sid=student-2"}});
    EXPECT_EQ(order.status, 507) << order.body;
    EXPECT_NE(error_of(order).find(no_space), std::string::npos) << order.body;
    // Room again: the records are written by a later save.
    state_disk.free_all();
    EXPECT_TRUE(wait_until([&] { return read_file(apps_file).find("beef") != std::string::npos; }))
        << read_file(apps_file);
    const fs::path team_file = data / "team.json";
    EXPECT_TRUE(wait_until([&] { return read_file(team_file).find("꽉 찬 디스크") != std::string::npos; }));

    // The sites' disk full: the version cannot even be stored; the app and its record stay.
    ASSERT_TRUE(apps_disk.leave(0));
    const std::string before = read_file(apps_file);
    auto refused = upload(c, "cafe", archive);
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_NE(error_of(refused).find(no_space), std::string::npos) << refused.body;
    EXPECT_EQ(commit_of(c), "beef");
    EXPECT_EQ(c.send("GET", "/apps/app-first-app/api/hello").status, 200);
    apps_disk.free_all();
    EXPECT_EQ(read_file(apps_file), before);
  }
  EXPECT_TRUE(wait_until([&] { return processes_in(data).empty(); }));

  StandInProgram again({"--data", data.string()});
  ASSERT_FALSE(again.origin().empty()) << again.output();
  Client c{again.origin()};
  auto status = c.get_json("/api/desktop/apps/?activityId=first-app");
  EXPECT_EQ(status["app"]["live"], true);
  EXPECT_EQ(status["app"]["commitSha"], "beef");
  EXPECT_EQ(c.send("GET", "/apps/app-first-app/api/hello").status, 200);
  EXPECT_EQ(c.get_json(std::string("/api/desktop/build/state") + kTeamQuery)["orders"][0]["text"], "꽉 찬 디스크");
}

// The tool call's arguments gathered from a streamed reply (null when it has none).
json streamed_call_arguments(const std::string& body) {
  std::string args;
  bool call = false;
  std::size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    at += 6;
    json event = json::parse(body.substr(at, body.find('\n', at) - at), nullptr, false);
    if (!event.is_object() || !event.contains("choices")) continue;
    const json& delta = event["choices"][0]["delta"];
    if (!delta.contains("tool_calls")) continue;
    call = true;
    args += delta["tool_calls"][0]["function"].value("arguments", "");
  }
  return call ? json::parse(args, nullptr, false) : json();
}

// A streamed reply's text, gathered.
std::string streamed_text(const std::string& body) {
  std::string text;
  std::size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    at += 6;
    json event = json::parse(body.substr(at, body.find('\n', at) - at), nullptr, false);
    if (event.is_object() && event.contains("choices") && event["choices"][0]["delta"]["content"].is_string())
      text += event["choices"][0]["delta"]["content"].get<std::string>();
  }
  return text;
}

// The conversation with one more call of the model and its result.
json with_call(json messages, const std::string& id, const std::string& name, const json& args,
               const std::string& result) {
  messages.push_back(
      {{"role", "assistant"},
       {"content", ""},
       {"tool_calls",
        {{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}}}}});
  messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", result}});
  return messages;
}

// Lines numbered as read_file shows them.
std::string numbered(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) out += std::to_string(++n) + "| " + line + "\n";
  return out;
}

// A chat message: the model reads the starter's first page, then replaces the description it found
// there with the message as a JavaScript string (quotes and braces stay text), then answers. What
// it replaces is always what the page holds now, never what it wrote last.
TEST(LocalPlatformProgram, ScriptedChatReadsThenEditsTheStartersPageThenAnswers) {
  TempDir temp;
  StandInProgram platform({"--data", (temp.path() / "data").string()});
  ASSERT_FALSE(platform.origin().empty()) << platform.output();
  Client c{platform.origin()};
  auto ask = [&](const json& messages) {
    return c
        .send("POST", "/api/v1/chat/completions",
              json{{"model", "default"}, {"stream", true}, {"messages", messages}}.dump())
        .body;
  };
  const json message = {{{"role", "user"}, {"content", "우리 반 \"알림판\" {v2}\n둘째 줄"}}};
  const json read = streamed_call_arguments(ask(message));
  EXPECT_EQ(read, json({{"path", "src/pages/Home.tsx"}}));

  const std::string starter = read_file(source_tree() / "starter/src/pages/Home.tsx");
  const std::string wrote = R"(description={"우리 반 \"알림판\" {v2}"})";
  struct Case {
    const char* name;
    std::string page;        // what read_file gave
    std::string old_string;  // empty: no edit, the model says it could not change the page
  };
  const Case cases[] = {
      {"the starter", numbered(starter), "description=\"새 앱이 준비됐어요. 아래 순서대로 시작해 보세요.\""},
      {"its own earlier text", "   38|       " + wrote + "\n", wrote},
      {"quoted braces and quotes", "1| <Page description={'}' + \"{\" + `}`} />\n", "description={'}' + \"{\" + `}`}"},
      {"no description", "1| export default function Home() {}\n", ""},
      {"an unclosed expression", "1| description={\"open\"\n2| }\n", ""},
      {"the read failed", "src/pages/Home.tsx: no such file", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const json after_read = with_call(message, "home-read", "read_file", read, k.page);
    const std::string reply = ask(after_read);
    const json edit = streamed_call_arguments(reply);
    if (k.old_string.empty()) {
      EXPECT_TRUE(edit.is_null()) << reply;
      EXPECT_NE(streamed_text(reply).find("고치지 못했어요"), std::string::npos) << reply;
      continue;
    }
    EXPECT_EQ(edit, json({{"path", "src/pages/Home.tsx"}, {"old_string", k.old_string}, {"new_string", wrote}}));
    // The edit's result decides the answer.
    for (const auto& [result, said] : {std::pair{"Edited src/pages/Home.tsx (1 replacement)", "미리보기를 보세요"},
                                       std::pair{"src/pages/Home.tsx: old_string not found", "고치지 못했어요"}}) {
      const std::string answer = ask(with_call(after_read, "home-1", "edit_file", edit, result));
      EXPECT_TRUE(streamed_call_arguments(answer).is_null()) << answer;
      EXPECT_NE(streamed_text(answer).find(said), std::string::npos) << answer;
      EXPECT_NE(answer.find("\"finish_reason\":\"stop\""), std::string::npos) << answer;
    }
  }
}

TEST(LocalPlatformProgram, ScriptedOrderWritesANoteThenEnds) {
  TempDir temp;
  StandInProgram platform({"--data", (temp.path() / "data").string()});
  ASSERT_FALSE(platform.origin().empty()) << platform.output();
  Client c{platform.origin()};
  const net::HttpHeaders order = {{"x-vornix-kind", "order"}, {"x-vornix-run", "0123456789abcdef"}};
  auto first = c.send("POST", "/api/v1/chat/completions",
                      R"({"model":"default","stream":true,"messages":[{"role":"user","content":"알림판 제목"}]})", order);
  EXPECT_NE(first.body.find("write_file"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("notes/order-01234567.md"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("알림판 제목"), std::string::npos) << first.body;
  auto after = c.send("POST", "/api/v1/chat/completions",
                      R"({"model":"default","stream":true,"messages":[{"role":"user","content":"x"},)"
                      R"({"role":"assistant","content":""},{"role":"tool","content":"ok"}]})",
                      order);
  EXPECT_EQ(after.body.find("write_file"), std::string::npos) << after.body;
  EXPECT_NE(after.body.find("\"finish_reason\":\"stop\""), std::string::npos) << after.body;
}

}  // namespace
}  // namespace vornix::test

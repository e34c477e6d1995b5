// The real program with its real page, driven through WebKitWebDriver (started with --automation).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "loopback_server.hpp"
#include "support/subprocess.hpp"

namespace vornix::test {
namespace {

using nlohmann::json;

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One HTTP/1.1 request to 127.0.0.1:port; the body of the answer parsed as JSON (null on failure).
json webdriver(int port, const std::string& method, const std::string& path, const json& body = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return nullptr;
  }
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string payload = body.is_null() ? "" : body.dump();
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) resp.append(buf, static_cast<std::size_t>(n));
  close(fd);
  auto start = resp.find("\r\n\r\n");
  if (start == std::string::npos) return nullptr;
  std::string body_text = resp.substr(start + 4);
  if (resp.find("Transfer-Encoding: chunked") != std::string::npos) {
    std::string joined;
    std::size_t pos = 0;
    for (;;) {
      auto eol = body_text.find("\r\n", pos);
      if (eol == std::string::npos) break;
      std::size_t size = std::stoul(body_text.substr(pos, eol - pos), nullptr, 16);
      if (size == 0) break;
      joined += body_text.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
    body_text = joined;
  }
  return json::parse(body_text, nullptr, false);
}

std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    auto p = chars.find(c);
    if (p == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

TEST(Automation, DrivesTheRealWindowAndPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "no WebKitWebDriver";
  auto t = std::filesystem::temp_directory_path() / ("vornix-automation-" + std::to_string(getpid()));
  std::filesystem::create_directories(t / "run");
  LoopbackServer platform({{"/desktop/explorer", Page{"<!doctype html><title>home</title>"}}});
  const int port = free_port();
  // The driver hands its environment to the program it starts.
  Proc driver = start({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
                      {{"XDG_RUNTIME_DIR", (t / "run").string()}, {"XDG_DATA_HOME", (t / "data").string()},
                       {"XDG_CONFIG_HOME", (t / "config").string()}, {"VORNIX_DATA_DIR", (t / "vornix").string()},
                       {"VORNIX_SERVER", platform.origin()}});
  ASSERT_GT(driver.pid, 0);
  json status;
  for (int i = 0; i < 500 && status.is_null(); ++i) {
    status = webdriver(port, "GET", "/status");
    if (status.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(status.is_null()) << "WebKitWebDriver did not start";

  json session = webdriver(port, "POST", "/session",
                           {{"capabilities",
                             {{"alwaysMatch",
                               {{"webkitgtk:browserOptions", {{"binary", program_binary()}, {"args", {"--automation"}}}}}}}}});
  ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session.dump();
  const std::string s = "/session/" + session["value"]["sessionId"].get<std::string>();
  EXPECT_EQ(session["value"]["capabilities"]["browserName"], "Vornix");

  json rect = webdriver(port, "GET", s + "/window/rect")["value"];
  EXPECT_EQ(rect["width"], 1100);
  EXPECT_EQ(rect["height"], 720);
  EXPECT_EQ(webdriver(port, "GET", s + "/url")["value"], "vxpage://main/index.html");
  EXPECT_EQ(webdriver(port, "GET", s + "/title")["value"], "Vornix");

  // The real page's bridge; this build's command table is the dispatcher's (or none).
  json answer = webdriver(port, "POST", s + "/execute/async",
                          {{"script", "const done = arguments[0]; __VORNIX__.invoke('no_such_command', {})"
                                      ".then(r => done('resolved'), e => done('rejected:' + e));"},
                           {"args", json::array()}});
  EXPECT_EQ(answer["value"], "rejected:Command no_such_command not found");

  json shot = webdriver(port, "GET", s + "/screenshot");
  ASSERT_TRUE(shot["value"].is_string());
  auto dir = std::filesystem::path(VORNIX_BINARY_DIR) / "artifacts";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "vornix-page.png", std::ios::binary) << base64_decode(shot["value"].get<std::string>());
  EXPECT_GT(std::filesystem::file_size(dir / "vornix-page.png"), 1000u);

  webdriver(port, "DELETE", s);
  kill_and_reap(driver);
  std::filesystem::remove_all(t);
}

}  // namespace
}  // namespace vornix::test

#include "support/webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "support/proc_net.hpp"
#include "support/process_tree.hpp"

namespace vornix::test {

using nlohmann::json;

namespace {

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return true;
}

// A WebDriver error answer has an object value with "error".
bool is_error(const json& answer) {
  return answer.is_null() || !answer.contains("value") ||
         (answer["value"].is_object() && answer["value"].contains("error"));
}

// The TCP port a process listens on, read from /proc: its socket inodes matched against the
// kernel's table of listening sockets. None while it listens on nothing.
std::optional<int> listening_port(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/net/tcp", "/net/tcp6"})
    for (const auto& row : tcp_rows(proc + table))
      if (row.state == "0A" && inodes.contains(row.inode)) return row.local_port;
  return std::nullopt;
}

bool exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// Why the last webdriver_request of this thread gave no answer, for failure messages.
thread_local std::string g_transport;

}  // namespace

json webdriver_request(int port, const std::string& method, const std::string& path, const json& body) {
  g_transport.clear();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    g_transport = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // Longer than a script may run (its limit is set with the session).
  timeval tv{std::chrono::duration_cast<std::chrono::seconds>(2 * kHangGuard).count(), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string payload = body.is_null() ? "" : body.dump();
  std::string req = method + " " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  // A signal that reaches this thread (a child of the test ending, on a busy machine mid-wait)
  // interrupts the call; the answer is still coming.
  for (std::size_t sent = 0; sent < req.size();) {
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_transport = std::string("send: ") + std::strerror(errno);
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string resp;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      g_transport = std::string("recv: ") + std::strerror(errno) + " after " + std::to_string(resp.size()) + " bytes";
    if (n <= 0) break;
    resp.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  auto start = resp.find("\r\n\r\n");
  if (start == std::string::npos) {
    if (g_transport.empty()) g_transport = "no answer: [" + resp.substr(0, 300) + "]";
    return nullptr;
  }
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
  json parsed = json::parse(body_text, nullptr, false);
  if (parsed.is_discarded()) g_transport = "not JSON: [" + resp.substr(0, 300) + "]";
  return parsed;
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

WebDriverWindow::WebDriverWindow(const std::string& binary, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> all_args = {"--automation"};
  all_args.insert(all_args.end(), args.begin(), args.end());
  open({}, {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", all_args}}}}, env);
}

WebDriverWindow::WebDriverWindow(const Running& program) {
  open({"--target=" + program.address}, json::object(), {});
}

void WebDriverWindow::open(const std::vector<std::string>& args, const json& capabilities,
                           const std::map<std::string, std::string>& env) {
  // Port 0: the driver takes a free port itself (no window between choosing a port and binding
  // it); which one is read from /proc.
  std::vector<std::string> argv = {kWebDriverBinary, "--port=0", "--host=127.0.0.1"};
  argv.insert(argv.end(), args.begin(), args.end());
  driver_ = start(argv, env);
  if (driver_.pid <= 0) {
    error_ = "WebKitWebDriver did not start";
    return;
  }
  reader_ = std::thread([this] {
    while (!stop_) {
      pollfd pf{driver_.out, POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(driver_.out, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(output_mutex_);
      output_.append(buf, static_cast<std::size_t>(n));
    }
  });

  // The driver needs a moment to listen.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  json status;
  while (status.is_null() && std::chrono::steady_clock::now() < deadline) {
    if (port_ == 0) {
      if (exited(driver_.pid)) {
        driver_.pid = -1;
        break;
      }
      port_ = listening_port(driver_.pid).value_or(0);
    }
    if (port_ != 0) status = webdriver_request(port_, "GET", "/status");
    if (status.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status.is_null()) {
    error_ = "WebKitWebDriver does not answer: " + output();
    return;
  }
  // A script that waits for frames (a scroll step by step) or for the page to do something may take
  // long on a busy machine: the driver's own limit of 30 s is raised to the guard of a wait.
  json wanted = capabilities;
  wanted["timeouts"] = {{"script", std::chrono::milliseconds(kHangGuard).count()}};
  json answer = webdriver_request(port_, "POST", "/session", {{"capabilities", {{"alwaysMatch", wanted}}}});
  if (is_error(answer) || !answer["value"].contains("sessionId")) {
    error_ = "no session: " + answer.dump() + " " + g_transport + "\n" + output();
    return;
  }
  session_value_ = answer["value"];
  session_ = "/session/" + session_value_["sessionId"].get<std::string>();
}

WebDriverWindow::~WebDriverWindow() {
  // The programs the driver started: a session whose page crashed is gone, and deleting it no
  // longer ends them.
  std::vector<pid_t> programs;
  if (driver_.pid > 0)
    for (const auto& [pid, p] : all_processes())
      if (p.ppid == driver_.pid) programs.push_back(pid);
  if (ok()) webdriver_request(port_, "DELETE", session_);
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (driver_.pid > 0) kill_and_reap(driver_);
  else if (driver_.out >= 0) close(driver_.out);
  // Still running: asked to end as a user would, so that they end what they started.
  for (pid_t pid : programs)
    if (alive(pid)) ::kill(pid, SIGTERM);
  for (pid_t pid : programs)
    if (!gone_within(pid, std::chrono::seconds(20))) ::kill(pid, SIGKILL);
}

std::string WebDriverWindow::output() const {
  std::lock_guard lock(output_mutex_);
  return output_;
}

json WebDriverWindow::call(const std::string& method, const std::string& path, const json& body) {
  if (!ok()) return nullptr;
  json answer = webdriver_request(port_, method, session_ + path, body);
  return answer.is_object() && answer.contains("value") ? answer["value"] : json();
}

json WebDriverWindow::execute(const std::string& script) {
  return call("POST", "/execute/sync", {{"script", script}, {"args", json::array()}});
}

json WebDriverWindow::execute_async(const std::string& script) {
  return call("POST", "/execute/async", {{"script", script}, {"args", json::array()}});
}

json WebDriverWindow::wait_for(const std::string& script, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    json v = execute(script);
    // A script error answers an object with "error": not an answer yet.
    if (truthy(v) && !(v.is_object() && v.contains("error"))) return v;
    if (!ok() || std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string WebDriverWindow::find(const std::string& css) {
  json el = call("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (el.is_object() && el.contains(kElementKey)) return el[kElementKey].get<std::string>();
  last_failure_ = "find " + css + ": " + el.dump() + " " + g_transport;
  return "";
}

bool WebDriverWindow::act_on(const std::string& css, const std::string& action, const json& body,
                             const std::string& what) {
  // An element the page has made but not yet shown where a click lands (a view still coming to the
  // front, a panel still being laid out on a busy machine), or one the page replaced between
  // finding it and acting on it (a panel drawn again), is refused without being acted on: find it
  // again until it can be, within the guard against a hang.
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    std::string id = find(css);
    if (id.empty()) return false;
    json answer = webdriver_request(port_, "POST", session_ + "/element/" + id + "/" + action, body);
    if (!is_error(answer)) return true;
    last_failure_ = what + " " + css + ": " + answer.dump() + " " + g_transport;
    const json& value = answer.is_object() ? answer.value("value", json()) : json();
    const std::string error = value.is_object() ? value.value("error", "") : "";
    const bool not_yet = error == "element not interactable" || error == "element click intercepted" ||
                         error == "stale element reference";
    if (!not_yet || !ok() || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool WebDriverWindow::click(const std::string& css) { return act_on(css, "click", json::object(), "click"); }

bool WebDriverWindow::send_keys(const std::string& css, const std::string& text) {
  return act_on(css, "value", {{"text", text}}, "send keys to");
}

// Counts the clearly yellow, green or red pixels of an element's box in a screenshot (PNG, base64)
// of the page.
constexpr const char* kColouredPixels = R"JS(
const [png, css, done] = arguments;
const node = document.querySelector(css);
if (!node) return done(-1);
const box = node.getBoundingClientRect(), scale = devicePixelRatio;
const img = new Image();
img.src = 'data:image/png;base64,' + png;
img.decode().then(() => {
  const w = Math.max(1, Math.ceil(box.width * scale)), h = Math.max(1, Math.ceil(box.height * scale));
  const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  ctx.canvas.width = w;
  ctx.canvas.height = h;
  ctx.drawImage(img, box.left * scale, box.top * scale, w, h, 0, 0, w, h);
  const d = ctx.getImageData(0, 0, w, h).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4)
    if (Math.max(d[i], d[i + 1]) - d[i + 2] > 60) ++n;
  done(n);
}, () => done(-1));
)JS";

int WebDriverWindow::emoji_coloured_pixels(const std::string& css) {
  // Two frames first, so that the screenshot shows what was just changed.
  execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(1)))");
  std::optional<std::string> png = screenshot_png();
  if (!png) return -1;
  json n = call("POST", "/execute/async", {{"script", kColouredPixels}, {"args", {*png, css}}});
  return n.is_number_integer() ? n.get<int>() : -1;
}

std::optional<std::string> WebDriverWindow::screenshot_png() {
  json png = call("GET", "/screenshot");
  if (!png.is_string()) {
    last_failure_ = "screenshot: " + png.dump() + " " + g_transport;
    return std::nullopt;
  }
  return png.get<std::string>();
}

bool WebDriverWindow::screenshot(const std::filesystem::path& file) {
  std::optional<std::string> png = screenshot_png();
  if (!png) return false;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << base64_decode(*png);
  return std::filesystem::file_size(file) > 0;
}

}  // namespace vornix::test

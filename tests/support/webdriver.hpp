#pragma once
// Driving the real program window through WebKitWebDriver: the driver is started with the
// program's environment (it hands it on) and a session starts the program with --automation.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"
#include "support/wait.hpp"

namespace vornix::test {

inline constexpr const char* kWebDriverBinary = "/usr/bin/WebKitWebDriver";

// One HTTP/1.1 request to 127.0.0.1:port; the answer's body parsed as JSON (null when there is
// no answer or it is not JSON).
nlohmann::json webdriver_request(int port, const std::string& method, const std::string& path,
                                 const nlohmann::json& body = nullptr);

std::string base64_decode(const std::string& in);

class WebDriverWindow {
 public:
  // A program already running with "--automation" and WEBKIT_INSPECTOR_SERVER set to `address`
  // ("127.0.0.1:PORT"): started by a script rather than by the driver.
  struct Running {
    std::string address;
  };

  // Starts the driver and a session on `binary` with "--automation" and `args`. On failure
  // error() says why and the other calls answer null.
  WebDriverWindow(const std::string& binary, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env);
  // Starts the driver and a session on that running program (which stays running after the
  // session).
  explicit WebDriverWindow(const Running& program);
  ~WebDriverWindow();
  WebDriverWindow(const WebDriverWindow&) = delete;
  WebDriverWindow& operator=(const WebDriverWindow&) = delete;

  bool ok() const { return !session_.empty(); }
  // The driver's process id (the program runs as its child).
  pid_t driver_pid() const { return driver_.pid; }
  const std::string& error() const { return error_; }
  // The "value" of the new-session answer (sessionId, capabilities).
  const nlohmann::json& session_value() const { return session_value_; }
  // What the driver and the program wrote so far (stdout and stderr), for failure messages.
  std::string output() const;

  // The "value" of a command on this session; path is relative to the session ("/url").
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  nlohmann::json execute(const std::string& script);
  // The script ends by calling arguments[arguments.length - 1] with its answer.
  nlohmann::json execute_async(const std::string& script);
  // Polls a script until its answer is truthy (not null, false, 0 or ""); null when the guard
  // against a hang is up.
  nlohmann::json wait_for(const std::string& script, std::chrono::milliseconds limit = kHangGuard);

  // The element id of the first match of a CSS selector, or "" when there is none.
  std::string find(const std::string& css);
  bool click(const std::string& css);
  // Types text into an element as keystrokes ("\ue007" is Enter).
  bool send_keys(const std::string& css, const std::string& text);
  // Saves the window's page as PNG.
  bool screenshot(const std::filesystem::path& file);
  // How many pixels of the first element `css` matches are clearly yellow, green or red (red or
  // green well above blue) in a screenshot of the page, taken once two frames have passed: the
  // colour emoji have many; an empty box, the page's text, blues and greys none. -1 when there is
  // no such element or no screenshot.
  int emoji_coloured_pixels(const std::string& css);
  // The driver's answer to the last find, click, send_keys or screenshot that failed, for failure messages.
  const std::string& last_failure() const { return last_failure_; }

 private:
  // Starts the driver with `args` and opens a session with `capabilities`; error_ says why not.
  void open(const std::vector<std::string>& args, const nlohmann::json& capabilities,
            const std::map<std::string, std::string>& env);
  // Posts `body` to the element `css` finds, at its `action` ("click", "value"), again while the
  // driver answers that the element is not yet interactable; a failure is noted as `what`.
  bool act_on(const std::string& css, const std::string& action, const nlohmann::json& body, const std::string& what);
  // The page as the window shows it, a PNG in base64; last_failure_ says why not.
  std::optional<std::string> screenshot_png();

  Proc driver_;
  // Drains the driver's output so that a chatty program never blocks on a full pipe.
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex output_mutex_;
  std::string output_;
  int port_ = 0;
  std::string session_;
  nlohmann::json session_value_;
  std::string error_;
  std::string last_failure_;
};

}  // namespace vornix::test

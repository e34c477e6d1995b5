#pragma once
// What the app's handlers and commands reach through the application handle: the shared state
// objects (looked up by type), the shell's home view and main window, the event log and the
// settings read at start-up. The handle is a small value; copies share everything, so tasks take
// their own copy.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#include "shell/state_registry.hpp"

namespace vornix::app {

// Appends one line to the event log (append_log_line in the program).
using LogFn = std::function<void(std::string_view)>;

struct Cookie {
  std::string name;
  std::string value;
};

// The home view "web" as the app's logic needs it. Each call may fail with the web view's error text.
class HomeViewPort {
 public:
  virtual ~HomeViewPort() = default;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> set_visible(bool visible) = 0;
  // Asks the main loop for the cookies that apply to url and waits at most `bound` for the answer.
  // Must not be called on the main loop's thread.
  virtual Result<std::vector<Cookie>> cookies_for(const std::string& url, std::chrono::milliseconds bound) = 0;
};

// The rest of the shell that the app's logic uses. emit() sends to the window "main" only.
class ShellPort : public shell::EventSink {
 public:
  // The home view, or null while there is none.
  virtual std::shared_ptr<HomeViewPort> home_view() = 0;
  // Opens an address with the system's default application (the browser for web addresses).
  virtual Result<void> open_url(const std::string& url) = 0;
  // Shows a folder in the file manager, selected; by default through its file URI.
  virtual Result<void> show_folder(const std::filesystem::path& folder) { return open_url(shell::folder_uri(folder)); }
  // Un-minimises the main window and gives it the focus; failures are ignored.
  virtual void bring_main_to_front() = 0;
};

struct AppHandle {
  std::shared_ptr<const shell::StateRegistry> states;
  std::shared_ptr<ShellPort> shell;
  LogFn log;
  // Starts the home-server probe for a server; empty means the real probe (tests record instead).
  std::function<void(const std::string& server)> probe_starter;
  // The program's settings, read once at start-up; never null (nothing set unless given).
  std::shared_ptr<const Settings> settings = unset_settings();

  template <class T>
  std::shared_ptr<T> state() const {
    return states ? states->get<T>() : nullptr;
  }
  std::shared_ptr<HomeViewPort> home_view() const { return shell ? shell->home_view() : nullptr; }
  void emit(std::string_view event, std::string payload_json) const {
    if (shell) shell->emit(event, std::move(payload_json));
  }
  void write_log(std::string_view line) const {
    if (log) log(line);
  }
};

}  // namespace vornix::app

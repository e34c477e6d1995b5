#pragma once
// An accessibility bus of the test's own, with the registry that lists the programs on it: a
// program started with program_env() shows its GTK widgets there, and wait() waits until they are
// in a named state (support/a11y-wait.py), for widgets that tell the page nothing, such as the emoji
// chooser of a web view. The desktop's accessibility bus is never used, and nothing is activated.
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/build_tree.hpp"
#include "support/private_bus.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::test {

inline constexpr const char* kAccessibilityRegistry = "/usr/libexec/at-spi2-registryd";

// Why the accessibility bus cannot run here, if it cannot.
inline std::optional<std::string> accessibility_unavailable() {
  for (const char* file : {"/usr/bin/dbus-daemon", kAccessibilityRegistry, "/usr/bin/python3"})
    if (!std::filesystem::exists(file)) return std::string("not installed: ") + file;
  Proc probe = start({"/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0')"}, {});
  std::string out;
  if (wait_exit(probe, kHangGuard, &out) != 0) return "no Atspi for Python (gir1.2-atspi-2.0): " + out;
  return std::nullopt;
}

class AccessibilityBus {
 public:
  AccessibilityBus() {
    auto bus = start_private_bus(dir_.path());
    bus_ = bus.daemon;
    address_ = bus.address;
    if (!wait_until([&] { return std::filesystem::exists(dir_.path() / "bus"); })) {
      error_ = "the accessibility bus did not start";
      return;
    }
    // The registry is on the bus once it owns its name; a program that comes earlier is not listed.
    registry_ = start({kAccessibilityRegistry}, helper_env());
    Proc ask;
    std::string out;
    const bool listed = wait_until([&] {
      ask = start({"/usr/bin/dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.atspi.Registry"},
                  {});
      return wait_exit(ask, kHangGuard, &out) == 0 && out.find("boolean true") != std::string::npos;
    });
    if (!listed) error_ = "the accessibility registry did not start: " + out;
  }
  ~AccessibilityBus() {
    end_gently(registry_);
    kill_and_reap(bus_);
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  const std::string& error() const { return error_; }

  // What a program needs in its environment to show its widgets on this bus.
  std::map<std::string, std::string> program_env() const { return {{"AT_SPI_BUS_ADDRESS", address_}}; }

  // Waits until the widgets are in the state `what` names (see a11y-wait.py); what the helper
  // printed, and whether the state came.
  bool wait(const std::string& what, std::string* said = nullptr) {
    Proc helper = start({"/usr/bin/python3", (source_tree() / "tests" / "support" / "a11y-wait.py").string(),
                         std::to_string(kHangGuard.count()), what},
                        helper_env());
    std::string out;
    // The helper ends at the guard; a little more for it to say what it saw last.
    const auto code = wait_exit(helper, kHangGuard + std::chrono::seconds(30), &out);
    if (!code) kill_and_reap(helper);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (said) *said = out;
    return code == 0;
  }

 private:
  // The registry and the helper find the bus by its address; the session bus they would otherwise
  // ask for it is this one too, so that nothing reaches the desktop's.
  std::map<std::string, std::string> helper_env() const {
    return {{"AT_SPI_BUS_ADDRESS", address_}, {"DBUS_SESSION_BUS_ADDRESS", address_}};
  }

  TempDir dir_;
  Proc bus_, registry_;
  std::string address_, error_;
};

}  // namespace vornix::test

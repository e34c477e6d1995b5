#pragma once
// A Korean input method for one program under test: a private session bus, an ibus daemon on it
// with the Hangul engine (2-beolsik) and its own settings, and the environment that gives it to
// that program alone. Nothing of the machine's or the other tests' input method settings changes.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/private_bus.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::test {

// GTK's ibus module, where Debian puts it.
inline std::optional<std::filesystem::path> gtk_ibus_module() {
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const auto module = dir.path() / "gtk-3.0" / "3.0.0" / "immodules" / "im-ibus.so";
    if (std::filesystem::is_regular_file(module, ec)) return module;
  }
  return std::nullopt;
}

// Why the Hangul input method cannot run here (ibus, its GTK module or its Hangul engine missing).
inline std::optional<std::string> hangul_input_unavailable() {
  for (const char* file : {"/usr/bin/ibus-daemon", "/usr/bin/ibus", "/usr/libexec/ibus-engine-hangul",
                           "/usr/libexec/ibus-memconf", "/usr/bin/dbus-daemon"})
    if (!std::filesystem::exists(file)) return std::string("not installed: ") + file;
  if (!gtk_ibus_module()) return "not installed: GTK's ibus module (ibus-gtk3)";
  return std::nullopt;
}

class HangulInputMethod {
 public:
  // Starts the bus, the daemon and the engine; error() is empty when all of them run.
  HangulInputMethod() {
    namespace fs = std::filesystem;
    const fs::path& t = dir_.path();
    for (const char* d : {"config/glib-2.0/settings", "cache", "home"}) fs::create_directories(t / d);
    fs::create_directories(t / "runtime");
    fs::permissions(t / "runtime", fs::perms::owner_all);
    // The engine reads its settings through GSettings: a key file of the daemon's own. It starts in
    // Latin mode; the 한/영 key (Hangul) or Shift+Space switches.
    std::ofstream(t / "config/glib-2.0/settings/keyfile") << "[org/freedesktop/ibus/engine/hangul]\n"
                                                             "hangul-keyboard='2'\n"
                                                             "initial-input-mode='latin'\n"
                                                             "switch-keys='Hangul,Shift+space'\n"
                                                             "preedit-mode='syllable'\n";
    auto bus = start_private_bus(t);
    bus_ = bus.daemon;
    bus_address_ = bus.address;
    if (!wait_until([&] { return fs::exists(t / "bus"); })) {
      error_ = "the session bus did not start";
      return;
    }
    address_ = "unix:path=" + (t / "ibus").string();
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address},
                                                    {"IBUS_ADDRESS", address_},
                                                    {"GSETTINGS_BACKEND", "keyfile"},
                                                    {"HOME", (t / "home").string()},
                                                    {"XDG_CONFIG_HOME", (t / "config").string()},
                                                    {"XDG_CACHE_HOME", (t / "cache").string()},
                                                    {"XDG_RUNTIME_DIR", (t / "runtime").string()}};
    // The in-memory configuration service: without one the Hangul engine does not start.
    daemon_ = start({"/usr/bin/ibus-daemon", "--address=" + address_, "--panel=disable", "--emoji-extension=disable",
                     "--config=/usr/libexec/ibus-memconf", "--cache=none"},
                    env);
    if (!wait_until([&] { return fs::exists(t / "ibus"); })) {
      error_ = "ibus-daemon did not start: " + drain(daemon_);
      return;
    }
    // Choosing the engine starts it; the command answers once it runs, or gives up at its own D-Bus
    // time limit while a crowded machine is still starting the engine: then it is asked again
    // until the engine is the one in use.
    std::string out;
    const bool taken = wait_until([&] {
      Proc choose = start({"/usr/bin/ibus", "engine", "hangul"}, env);
      if (wait_exit(choose, kHangGuard, &out) == 0) return true;
      Proc ask = start({"/usr/bin/ibus", "engine"}, env);
      std::string now;
      return wait_exit(ask, kHangGuard, &now) == 0 && now.starts_with("hangul");
    });
    if (!taken) {
      error_ = "ibus did not take the Hangul engine: " + out + drain(daemon_);
      return;
    }
    const auto cache = t / "immodules.cache";
    Proc query = start({gtk_query_immodules(), gtk_ibus_module()->string()}, {});
    if (wait_exit(query, kHangGuard, &out) != 0) {
      error_ = "gtk-query-immodules-3.0 failed: " + out;
      return;
    }
    std::ofstream(cache) << out;
    cache_ = cache.string();
  }
  ~HangulInputMethod() {
    end_gently(daemon_);  // the daemon ends its engine and configuration service as it goes
    kill_and_reap(bus_);
  }
  HangulInputMethod(const HangulInputMethod&) = delete;
  HangulInputMethod& operator=(const HangulInputMethod&) = delete;

  const std::string& error() const { return error_; }

  // What the program under test needs in its environment to type through this input method.
  std::map<std::string, std::string> program_env() const {
    return {{"GTK_IM_MODULE", "ibus"}, {"GTK_IM_MODULE_FILE", cache_}, {"IBUS_ADDRESS", address_}};
  }
  // A desktop session's environment with this input method, as a login gives it: no IBUS_ADDRESS;
  // the daemon is found through the address file it wrote in the session's config folder, and the
  // session bus is set.
  std::map<std::string, std::string> desktop_env() const {
    return {{"GTK_IM_MODULE", "ibus"},
            {"GTK_IM_MODULE_FILE", cache_},
            {"IBUS_ADDRESS", ""},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
  }

 private:
  static std::string gtk_query_immodules() {
    // Beside the module's folder tree: <libdir>/libgtk-3-0/gtk-query-immodules-3.0.
    return (gtk_ibus_module()->parent_path().parent_path().parent_path().parent_path() / "libgtk-3-0" /
            "gtk-query-immodules-3.0")
        .string();
  }
  static std::string drain(Proc& p) {
    std::string out;
    read_available(p.out, out);
    return out;
  }

  TempDir dir_;
  Proc bus_, daemon_;
  std::string address_, bus_address_, cache_, error_;
};

}  // namespace vornix::test

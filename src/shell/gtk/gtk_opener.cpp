#include <gio/gio.h>

#include "platform/process.hpp"
#include "shell/opener.hpp"

namespace vornix::shell {
namespace {

// The session's default application for the link, through the desktop's own opener command
// started apart from the program: the application outlives the program whatever session it
// moves to, and leaves no zombie behind.
Result<void> launch_uri(const std::string& uri) {
  auto code = platform::start_detached({"gio", "open", uri}, std::chrono::seconds(30));
  if (!code) return fail(code.error());
  if (*code != 0) return fail("cannot open " + uri);
  return {};
}

// Asks the session's file manager to show the folder selected; false when none answers.
bool show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  const gchar* items[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Opener system_opener() {
  return Opener(launch_uri, [](const std::filesystem::path& folder) -> Result<void> {
    std::string uri = folder_uri(folder);
    if (show_items(uri)) return {};
    return launch_uri(uri);
  });
}

}  // namespace vornix::shell

#include <gio/gio.h>

#include "shell/opener.hpp"

namespace vornix::shell {

Opener system_opener() {
  return [](const std::string& uri) -> Result<void> {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = error && error->message ? error->message : "cannot open " + uri;
    if (error) g_error_free(error);
    return fail(text);
  };
}

}  // namespace vornix::shell

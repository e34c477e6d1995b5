#include "app/app_hooks.hpp"

#include <cstdio>
#include <cstdlib>

#include "build_config.hpp"
#include "shell/deep_links.hpp"

namespace vornix::app {

std::string simple_origin(std::string_view url) {
  auto scheme = shell::address_scheme(url);
  auto sep = url.find("://");
  if (!scheme || sep == std::string_view::npos) return "null";
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return "null";
  std::string host(rest);
  for (auto& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if ((*scheme == "https" && host.ends_with(":443")) || (*scheme == "http" && host.ends_with(":80")))
    host.resize(host.rfind(':'));
  return *scheme + "://" + host;
}

std::string builtin_server_url() {
  if (const char* v = std::getenv("VORNIX_SERVER")) {
    std::string s = v;
    if (s.find_first_not_of(" \t\r\n") != std::string::npos) return simple_origin(s.substr(s.find_first_not_of(" \t\r\n")));
  }
  return build::kPlatformOrigin;
}

AppHooks default_app_hooks() {
  AppHooks h;
  h.dispatch_command = [](shell::Application&, const std::string& name, const std::string&, shell::Reply reply) {
    reply(fail("Command " + name + " not found"));
  };
  h.run_self_test = [](const std::vector<std::string>&) {
    std::fprintf(stderr, "Vornix self-test: this build has no self-test.\n");
    return 1;
  };
  h.default_server_url = builtin_server_url;
  h.home_permission_allowed = [](shell::Application&, const std::string& url) {
    return simple_origin(url) == simple_origin(builtin_server_url());
  };
  return h;
}

}  // namespace vornix::app

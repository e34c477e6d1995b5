// fuzz-deps: vornix_shell
// Page messages and asset request paths: no crash, and no decoded asset path climbs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/bridge_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto call = vornix::shell::parse_bridge_message(in, "0123456789abcdef")) {
    if (call->args_json.find('\n') != std::string::npos) std::abort();
  }
  if (auto path = vornix::shell::asset_path_from_uri_path(in)) {
    std::string_view p = *path;
    if (p.empty() || p.front() == '/' || p == ".." || p.starts_with("../") ||
        p.find("/../") != std::string_view::npos || p.ends_with("/.."))
      std::abort();
  }
  (void)vornix::shell::js_string_literal(in);
  return 0;
}

// Fuzzes what the preview server makes of a request: the head scan and parse, and the mapping of
// the target to a file. A mapped path never leaves the served folder, has no hidden, empty or
// node_modules segment and nothing a name may not hold; the not-found page shows the path only
// escaped; the live-reload script is added exactly once.
// fuzz-deps: vornix_dev
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dev/preview_http.hpp"

using namespace vornix::dev;

namespace {

void check_target(std::string_view target) {
  const auto mapped = map_preview_target(target);
  if (mapped) {
    if (!mapped->path.starts_with('/') || !target.starts_with(mapped->path)) std::abort();
    if (mapped->relative.is_absolute() || mapped->relative.has_root_name()) std::abort();
    for (const auto& part : mapped->relative) {
      const std::string& s = part.native();
      if (s.empty() || s.starts_with('.') || s == "node_modules") std::abort();
      if (s.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos) std::abort();
    }
    const std::filesystem::path root = "/served/root";
    const auto joined = (root / mapped->relative).lexically_normal();
    if (joined.native().rfind("/served/root", 0) != 0) std::abort();
    (void)mime_for_path(root / mapped->relative);
  }
  const std::string page = not_found_page(target);
  const auto open = page.find("<code>"), close = page.find("</code>");
  if (open == std::string::npos || close == std::string::npos || close < open) std::abort();
  if (page.substr(open + 6, close - open - 6).find_first_of("<>\"") != std::string::npos) std::abort();
  if (page.size() != close + 7 + kLiveReloadScript.size() || !page.ends_with(kLiveReloadScript)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const HeadScan scan = scan_preview_head(input);
  if ((scan == HeadScan::too_large) != (size >= kPreviewHeadLimit)) std::abort();
  const PreviewHead head = parse_preview_head(input);
  if (head.method.find(' ') != std::string::npos || head.target.find(' ') != std::string::npos) std::abort();
  if (head.host && head.host->find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) std::abort();
  check_target(head.target);
  check_target(input);
  const std::string html = inject_live_reload(input);
  if (html.size() != size + kLiveReloadScript.size()) std::abort();
  return 0;
}

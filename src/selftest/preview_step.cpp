// Step 12: the program's preview server shows the app that step 10 built.
#include "dev/preview_roots.hpp"
#include "dev/preview_server.hpp"
#include "net/port_probe.hpp"
#include "selftest/command_runner.hpp"
#include "selftest/selftest_steps.hpp"

namespace vornix::selftest {

namespace fs = std::filesystem;

namespace {

// Compared with the start of the raw reply, so it holds whatever reason phrase follows the code.
constexpr std::string_view kOk = "HTTP/1.1 200";
constexpr std::string_view kLiveScriptMark = "data-vornix-preview";

// Cuts the reply at its first line feed and drops a carriage return before it: "HTTP/1.1 200
// OK\r\n..." gives "HTTP/1.1 200 OK". A reply without a line feed comes back whole.
std::string status_line(std::string_view response) {
  if (response.empty()) return "(nothing)";
  std::size_t end = response.find('\n');
  if (end == std::string_view::npos) return std::string(response);
  std::string_view line = response.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

// Without a static root there is nothing to serve. A missing dev root still gives a target, with
// `app` empty, which the preview step then refuses.
std::optional<PreviewFolders> resolve_preview_target(const fs::path& folder) {
  auto roots = dev::find_preview_roots(folder);
  if (!roots.static_root) return std::nullopt;
  return PreviewFolders{*roots.static_root, roots.dev_root};
}

std::optional<std::string> find_asset_path(std::string_view page) {
  // (?:src|href)="(/assets/[^"]+)": the earliest attribute whose value is a non-empty path under
  // /assets/ that closes with a quote.
  constexpr std::string_view kValueStart = "=\"/assets/";
  for (std::size_t at = page.find(kValueStart); at != std::string_view::npos; at = page.find(kValueStart, at + 1)) {
    const std::string_view before = page.substr(0, at);
    // The match begins at the equals sign, so the attribute's name is whatever the text before it
    // ends with.
    if (!before.ends_with("src") && !before.ends_with("href")) continue;
    const std::size_t path_start = at + 2;
    const std::size_t close = page.find('"', path_start);
    if (close == std::string_view::npos) return std::nullopt;  // no later value can close either
    // For src="/assets/" at offset 0 the match is at 3 and the closing quote at 13 = 3 + 10: no
    // file name, so the search goes on.
    if (close == at + kValueStart.size()) continue;             // "/assets/" alone
    return std::string(page.substr(path_start, close - path_start));
  }
  return std::nullopt;
}

StepOutcome step_preview_server(const fs::path& workspace) {
  auto target = resolve_preview_target(workspace);
  // A folder that can be served is not enough: the app's own folder is dereferenced for the detail
  // below.
  if (!target || !target->app) return {false, "no app found in " + workspace.string()};
  auto server = dev::start_preview_server(target->serve);
  if (!server) return {false, "start server: " + server.error()};
  const std::uint16_t port = server->port;
  auto page = http_get_local(port, "/");
  if (!page) return {false, "GET /: " + page.error()};

  const auto asset = find_asset_path(*page);
  // Stays false when the page names no asset, so such a page fails the step.
  bool asset_answered = false;
  if (asset) {
    auto reply = http_get_local(port, *asset);
    asset_answered = reply && reply->starts_with(kOk);
  }
  const bool page_answered = page->starts_with(kOk);
  const bool injected = page->find(kLiveScriptMark) != std::string::npos;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The port probe stands last and runs only when the three reply checks hold; it goes by the name
  // localhost, where the requests used 127.0.0.1.
  const bool passed = page_answered && injected && asset_answered &&
                      net::port_open("http://localhost:" + std::to_string(port) + "/");
  std::string detail = "app " + target->app->string() + " (npm run dev: " + dev::preview_command(*target->app) +
                       "), serving " + target->serve.string() + " at " + url + "\nGET / → " + status_line(*page) +
                       " · live script " + (injected ? "injected" : "MISSING") + " · " +
                       (asset ? *asset : std::string("(no asset)")) + " → " + (asset_answered ? "200" : "FAILED");
  // The server keeps serving on its own thread until the process ends.
  return {passed, std::move(detail)};
}

}  // namespace vornix::selftest

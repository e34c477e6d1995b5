/*
 * Answers what the web views report: page loads, navigations, new windows and downloads. Load
 * results go to emit_home_server, so a finished platform page clears the notice that a failed one
 * raised. A "vornix" address is cancelled in the view and posted to the task pool, where
 * follow_app_link opens it outside or hands it to handle_open_link. Downloads share one guarded
 * map: the request stores its destination under the address, and the finish takes it out again.
 */
#include "app/home_view.hpp"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/event_log.hpp"
#include "app/open_link.hpp"
#include "app/origin.hpp"
#include "base/html_escape.hpp"
#include "base/guarded.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "net/url.hpp"

namespace vornix::app {
namespace {

// Download address (as the web view reports it) -> destination announced at its request.
Guarded<std::map<std::string, std::filesystem::path>>& download_destinations() {
  static Guarded<std::map<std::string, std::filesystem::path>> map;
  return map;
}

std::string path_text(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

std::string last_component(const std::optional<std::filesystem::path>& destination) {
  if (!destination) return {};
  // "/a/dir/" has an empty filename, so one step to the parent gives "/a/dir" and the name "dir".
  // The root is its own parent; has_relative_path is false there and keeps the loop from running
  // forever.
  std::filesystem::path p = *destination;
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // "dir/" names "dir"
  std::filesystem::path name = p.filename();
  if (name == "." || name == "..") return {};
  return path_text(name);
}

std::string cut_before_query(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace

void home_page_loaded(const AppHandle& app, const LogFn& log, PageLoad kind, std::string_view address) {
  const char* word = kind == PageLoad::started    ? "web-started "
                     : kind == PageLoad::finished ? "web-finished "
                                                  : "web-failed ";
  if (log) log(word + loggable_url(address));
  if (kind != PageLoad::finished) return;
  // Only the platform's own page answering clears an "unreachable" notice.
  const std::string server = server_origin(app);
  // An address with an opaque origin, such as "about:blank", normalizes to none, and an empty
  // optional never equals a string.
  if (normalize_origin(address) == server) emit_home_server(app, server, true);
}

std::string home_error_page(const AppHandle& app, std::string_view address) {
  // An address without a usable origin still needs a title, so its text before the query or
  // fragment stands in.
  const std::string origin = normalize_origin(address).value_or(cut_before_query(address));
  const bool platform = origin == server_origin(app);
  if (platform) emit_home_server(app, origin, false);
  // The same words as the status line's notice.
  const std::string title = html_escape(cut_for_log(origin)) + "에 연결할 수 없어요";
  const std::string hint = platform ? "홈 서버가 응답하지 않아요. 네트워크를 확인한 뒤 홈을 다시 눌러 주세요."
                                    : "네트워크를 확인한 뒤 홈을 다시 눌러 주세요.";
  // The title is already escaped and the hint is fixed text, so both go into the markup as they
  // are.
  return "<!doctype html><html lang=ko><head><meta charset=utf-8><title>" + title +
         "</title><style>body{margin:0;display:flex;align-items:center;justify-content:center;height:100vh;"
         "font:15px/1.6 system-ui,sans-serif;color:#0f172a;background:#f8fafc}main{max-width:560px;padding:24px}"
         "h1{font-size:18px;margin:0 0 8px;word-break:break-all}p{margin:0;color:#475569}</style></head><body><main>"
         "<h1 id=unreachable>" + title + "</h1><p>" + hint + "</p></main></body></html>";
}

Navigation home_navigation(const AppHandle& app, const LogFn& log, std::string_view address) {
  auto url = net::parse_url(address);
  if (!url || url->scheme() != "vornix") return Navigation::allow;
  // The task gets its own copy of the address, because the string_view may point to memory that is
  // gone once this callback has returned.
  task_pool().post([app, link = std::string(address), log] { follow_app_link(app, link, log); });
  return Navigation::cancel;
}

void follow_app_link(const AppHandle& app, const std::string& address, const LogFn& log) {
  auto url = net::parse_url(address);
  if (url && url->has_host() && url->host() == "external") {
    Result<std::string> opened = fail("no url");
    for (const auto& [key, value] : url->query_pairs()) {
      // The first "url" pair decides and later ones are ignored; with none, opened keeps its
      // initial "no url" error.
      if (key == "url") {
        opened = check_open_link_url(app, value);
        break;
      }
    }
    if (log) log(cut_for_log(opened ? "external " + *opened : "rejected external: " + opened.error()));
    return;
  }
  // The true marks a link met inside the home view: handle_open_link then neither navigates that
  // view, nor starts a probe, nor brings the main window to the front.
  handle_open_link(app, address, true, log);
}

void home_new_window(const AppHandle& app, const LogFn& log, std::string_view address) {
  auto opened = check_open_link_url(app, address);
  if (log) log(cut_for_log(opened ? "external " + *opened : "rejected new window: " + opened.error()));
}

void open_new_window_outside(const AppHandle& app, std::string_view address) {
  auto url = net::parse_url(address);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return;
  Result<void> opened = app.shell ? app.shell->open_url(std::string(address)) : Result<void>(fail("no opener"));
  app.write_log(cut_for_log(opened ? "external " + short_url(address) : "rejected new window: " + opened.error()));
}

void download_requested(const AppHandle& app, const std::string& address, const std::filesystem::path& destination) {
  app.write_log("download " + short_url(address) + " → " + path_text(destination));
  emit_download(app, "started", destination);
  (void)download_destinations().write([&](auto& map) { map[address] = destination; });
}

void download_finished(const AppHandle& app, const std::string& address,
                       const std::optional<std::filesystem::path>& destination, bool success) {
  std::optional<std::filesystem::path> remembered;
  (void)download_destinations().write([&](auto& map) {
    // Reading and erasing happen under one lock, so an entry serves a single finish and a later
    // download from the same address cannot pick up an old path.
    if (auto it = map.find(address); it != map.end()) {
      remembered = std::move(it->second);
      map.erase(it);
    }
  });
  // A destination reported at the finish wins over the one remembered from the request. When both
  // are missing, the event still goes out, with an empty name.
  const auto& used = destination ? destination : remembered;
  const char* state = success ? "done" : "failed";
  app.write_log(std::string("download ") + state + " " + short_url(address));
  emit_download(app, state, used);
}

void emit_download(const AppHandle& app, std::string_view state,
                   const std::optional<std::filesystem::path>& destination) {
  nlohmann::ordered_json payload;
  payload["state"] = state;
  payload["name"] = last_component(destination);
  app.emit("download", payload.dump());
}

std::string short_url(std::string_view address) {
  auto url = net::parse_url(address);
  if (!url) return cut_for_log(cut_before_query(address));
  if (url->has_host()) return cut_for_log(url->scheme() + "://" + url->host());
  return cut_for_log(url->scheme() + ":");
}

std::string loggable_url(std::string_view address) {
  auto url = net::parse_url(address);
  if (!url) return cut_for_log(cut_before_query(address));
  std::string origin = url->origin();
  // Without a real origin only the scheme is logged: "data:text/html,hello" becomes "data:", which
  // keeps the content out of the log.
  if (origin == "null") return cut_for_log(url->scheme() + ":");
  return cut_for_log(origin + url->path());
}

}  // namespace vornix::app

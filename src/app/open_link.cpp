/*
 * Decides what an open link may do and carries it out. handle_open_link parses the link, picks its
 * server and checks that against the allowed ones; only then does it store the server and call
 * open_link_target, which opens a project or, when none is named, the start page. A step that
 * refuses returns a LinkRejection, so the end of handle_open_link records, reports and logs every
 * outcome in one place. Deep links enter through on_deep_link_event with from_home_view false;
 * links met in the home view come with true and leave its address alone.
 */
#include "app/open_link.hpp"

#include <nlohmann/json.hpp>

#include "app/event_log.hpp"
#include "app/home_view.hpp"
#include "app/origin.hpp"
#include "base/ids.hpp"
#include "base/utf8.hpp"
#include "net/url.hpp"

namespace vornix::app {
namespace {

bool is_local_http(const std::string& server) {
  auto url = net::parse_url(server);
  if (!url || url->scheme() != "http") return false;
  std::string host = url->host();
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_allowed(const Settings& settings, const std::string& server) {
  for (const auto& entry : allowed_servers(settings))
    if (entry == server) return true;
  return is_local_http(server);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

template <class T, class V>
void store(Guarded<T>& field, V value) {
  // A broken lock skips the store; the link goes on.
  (void)field.write([&](T& v) { v = std::move(value); });
}

// Steps after the allowed-server check; the outcome is either an opened project (nullopt = start
// page) or a rejection.
std::expected<std::optional<CurrentProject>, LinkRejection> open_link_target(
    const AppHandle& app, const std::map<std::string, std::string>& query, const std::string& server,
    bool from_home_view) {
  auto project_it = query.find("project");
  if (project_it == query.end()) {
    if (auto opened = open_home_for_link(app, server, from_home_view); !opened)
      return std::unexpected(opened.error());
    return std::nullopt;
  }
  const std::string& project_id = project_it->second;
  // The id becomes part of the page's path below, so it has to pass this check before it is joined
  // to the URL.
  if (!is_valid_id(project_id)) return std::unexpected(reject_link("invalid project id"));
  std::string name = link_text_param(query, "name");

  std::optional<ActivityRef> activity;
  // The view stays "home" unless the link has both a valid activity and view=workspace;
  // view=workspace without an activity still shows the home view.
  std::string view = "home";
  if (auto it = query.find("activity"); it != query.end()) {
    if (!is_valid_id(it->second)) return std::unexpected(reject_link("invalid activity id"));
    activity = ActivityRef{it->second, link_text_param(query, "activityName")};
    if (auto v = query.find("view"); v != query.end() && v->second == "workspace") view = "workspace";
  }

  auto page = net::parse_url(server + std::string(kExplorerPath) + "/project/" + project_id);
  if (!page) return std::unexpected(reject_link(page.error()));

  auto home = app.home_view();
  if (!home) return std::unexpected(reject_link("home view not ready"));
  if (!from_home_view) {
    // A refused navigation returns here, before the visibility, the stored project or the page's
    // events are touched.
    if (auto nav = home->navigate(page->href()); !nav) return std::unexpected(reject_link(nav.error()));
    start_home_probe(app, server);
  }
  (void)home->set_visible(view == "home");

  CurrentProject current{project_id, std::move(name), server, std::move(activity), view};
  // The project is stored before the event goes out, so a page that calls current_project on
  // receiving it finds the new record.
  if (auto state = app.state<HomeState>()) store(state->current, std::optional<CurrentProject>(current));
  emit_project_opened(app, current);
  if (!from_home_view && app.shell) app.shell->bring_main_to_front();
  return current;
}

}  // namespace

Result<std::string> check_open_link_url(const AppHandle& app, std::string_view address) {
  auto url = net::parse_url(address);
  if (!url) return fail("bad url: " + url.error());
  std::string scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return fail("not a web page (" + scheme + ")");
  if (!app.shell) return fail("no opener");
  if (auto opened = app.shell->open_url(url->href()); !opened) return fail(opened.error());
  // The browser got the full address; only the answer, which callers log, loses its query and
  // fragment.
  return url->origin() + url->path();
}

std::vector<std::string> allowed_servers(const Settings& settings) {
  std::vector<std::string> servers{default_server_url(settings)};
  if (!settings.allowed_servers || !utf8::is_valid(*settings.allowed_servers)) return servers;
  std::string_view rest(*settings.allowed_servers);
  // For "A, ,B", with A and B as origins, the pieces are "A", " " and "B". The blank one yields no
  // origin and is skipped. After "B" no comma is left, so substr has taken the whole rest and the
  // loop ends.
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (auto origin = normalize_origin(utf8::trim(piece))) servers.push_back(*origin);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return servers;
}

std::string link_text_param(const std::map<std::string, std::string>& query, const std::string& key) {
  auto it = query.find(key);
  if (it == query.end()) return {};
  // Trimming comes before cutting, so leading white space does not use up the 200 characters.
  return std::string(utf8::first_chars(utf8::trim(it->second), 200));
}

std::expected<void, LinkRejection> open_home_for_link(const AppHandle& app, const std::string& server,
                                                      bool from_home_view) {
  auto home = app.home_view();
  if (!home) return std::unexpected(reject_link("home view not ready"));
  if (!from_home_view) {
    auto url = net::parse_url(server + std::string(kExplorerPath));
    if (!url) return std::unexpected(reject_link(url.error()));
    if (auto nav = home->navigate(url->href()); !nav) return std::unexpected(reject_link(nav.error()));
    start_home_probe(app, server);
  }
  (void)home->set_visible(true);
  // The empty record makes current_project answer "null", the same text that the event below
  // carries.
  if (auto state = app.state<HomeState>()) store(state->current, std::optional<CurrentProject>());
  emit_project_opened(app, std::nullopt);
  if (!from_home_view && app.shell) app.shell->bring_main_to_front();
  return {};
}

void emit_project_opened(const AppHandle& app, const std::optional<CurrentProject>& project) {
  app.emit("project-opened", to_json_text(project));
}

void handle_open_link(const AppHandle& app, const std::string& link, bool from_home_view, const LogFn& log) {
  auto write = [&](std::string_view line) {
    if (log) log(cut_for_log(line));
  };
  // The link is logged before it is parsed, so one that is refused leaves its own line ahead of
  // the reason.
  write(link);

  auto outcome = [&]() -> std::expected<std::optional<CurrentProject>, LinkRejection> {
    auto url = net::parse_url(link);
    if (!url) return std::unexpected(reject_link("bad link: " + url.error()));
    if (url->scheme() != "vornix" || !url->has_host() || url->host() != "open")
      return std::unexpected(reject_link("not an open link"));

    std::map<std::string, std::string> query;
    // Assignment lets the last of several equal keys win: "project=a&project=b" opens b.
    for (auto& [key, value] : url->query_pairs()) query[key] = value;

    std::string server;
    if (auto it = query.find("server"); it != query.end()) {
      if (auto origin = normalize_origin(it->second)) server = *origin;
    }
    // A link without a server, or with one that has no usable origin, means the default server.
    // The result still goes through the allowed check.
    if (server.empty()) server = default_server_url(*app.settings);

    if (!is_allowed(*app.settings, server)) {
      std::string allowed = join(allowed_servers(*app.settings), ", ");
      return std::unexpected(LinkRejection{
          "server not allowed: " + server + " (this build follows " + allowed + ")",
          "이 Vornix는 " + allowed + " 전용이에요 · " + server + " 링크는 열 수 없어요"});
    }
    auto state = app.state<HomeState>();
    // The server is stored before the target opens, because probe_home_server reports only while
    // server_origin still gives the server it probed.
    if (state) store(state->server, std::optional<std::string>(server));
    return open_link_target(app, query, server, from_home_view);
  }();

  if (auto state = app.state<HomeState>()) {
    std::optional<LinkRejection> rejection;
    // A link that opened stores an empty record, which clears the refusal left by an earlier link.
    if (!outcome) rejection = outcome.error();
    store(state->rejection, std::move(rejection));
  }

  if (!outcome) {
    write("rejected " + outcome.error().error);
    app.emit("link-rejected", to_json_text(std::optional<LinkRejection>(outcome.error())));
  } else if (!*outcome) {
    write("opened home");
  } else {
    // The outer * unwraps the optional inside the expected; the branch above has already dealt
    // with an empty one, which means the start page.
    const CurrentProject& p = **outcome;
    std::string line = "navigated " + p.server + std::string(kExplorerPath) + "/project/" + p.id + " view=" + p.view;
    if (p.activity) line += " activity=" + p.activity->id;
    write(line);
  }
}

void on_deep_link_event(const AppHandle& app, std::string_view payload) {
  auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return;
  // The links are collected before the first is handled, so one bad item drops the whole
  // notification instead of leaving it half done.
  std::vector<std::string> links;
  for (const auto& item : parsed) {
    if (!item.is_string()) return;
    auto url = net::parse_url(item.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(url->href());
  }
  for (const auto& link : links) handle_open_link(app, link, false, app.log);
}

}  // namespace vornix::app

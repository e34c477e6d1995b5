/*
 * Answers a deploy client's requests from an in-memory table of apps. Each route leads to serve,
 * which runs the endpoint's scripted handler if there is one and otherwise acts on apps_.
 * Preparing or restoring an app adds the upload and picture routes for its id, so one of these
 * must come before an upload. mutex_ guards the shared state, and is released before replies,
 * scripted handlers and the version hook, which may therefore call back into this object.
 */
#include "local-platform/deploy_api.hpp"

#include <chrono>
#include <ctime>
#include <string_view>

#include "base/json_quote.hpp"

namespace vornix::test {
namespace {

// The text of a string member in a small flat JSON object (enough for the prepare body).
std::string member(std::string_view json, std::string_view key) {
  // The needle includes the colon and the opening quote, so a member matches only without spaces
  // around the colon. In {"activityId":"42"} the needle is 14 characters found at 1, so the value
  // starts at 15 and ends before the quote at 17.
  std::string needle = "\"" + std::string(key) + "\":\"";
  auto at = json.find(needle);
  if (at == std::string_view::npos) return {};
  at += needle.size();
  auto end = json.find('"', at);
  return std::string(json.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// Escapes only quotes and backslashes, so the text must hold no control characters.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string opt(const std::optional<std::string>& text) { return text ? quoted(*text) : "null"; }

// Gives the first matching pair's value as sent, without percent-decoding. For "a=1&commit=ab12"
// the second pass starts at 4 and returns "ab12". A missing key and an empty value both give an
// empty string.
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  // After a trailing '&' start equals the size; substr still accepts that and gives an empty pair.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    std::string pair = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

const Headers kJson{{"Content-Type", "application/json"}};

std::string now_iso() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

}  // namespace

DeployApi::DeployApi(TestHttpServer& server) : server_(server) {
  // The routes keep `this`, so this object must stay alive as long as the server can call them.
  server_.route("POST", kPreparePath,
                [this](const RecordedRequest& r, ReplyWriter& w) { serve(Endpoint::prepare, r, w); });
  server_.route("GET", kStatusPath, [this](const RecordedRequest& r, ReplyWriter& w) { serve(Endpoint::status, r, w); });
}

std::string DeployApi::app_json(const App& app) {
  std::string base = "/apps/" + app.id + "/";
  return "{\"id\":" + quoted(app.id) + ",\"title\":" + quoted(app.title) + ",\"url\":" + quoted(base) +
         ",\"base\":" + quoted(base) + ",\"live\":" + (app.live ? "true" : "false") +
         ",\"disabled\":false,\"deployedAt\":" + opt(app.deployed_at) + ",\"commitSha\":" + opt(app.commit) +
         ",\"gallery\":null}";
}

void DeployApi::script(Endpoint endpoint, Handler handler) {
  std::lock_guard lock(mutex_);
  scripted_[endpoint] = std::move(handler);
}

void DeployApi::reset(Endpoint endpoint) {
  std::lock_guard lock(mutex_);
  scripted_.erase(endpoint);
}

void DeployApi::require_cookie(std::optional<std::string> cookie) {
  std::lock_guard lock(mutex_);
  cookie_ = std::move(cookie);
}

void DeployApi::keep_uploads(bool keep) {
  std::lock_guard lock(mutex_);
  keep_uploads_ = keep;
}

void DeployApi::set_can_deploy(bool can) {
  std::lock_guard lock(mutex_);
  can_deploy_ = can;
}

std::optional<DeployApi::App> DeployApi::app(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(id);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

std::vector<DeployApi::App> DeployApi::apps() const {
  std::lock_guard lock(mutex_);
  std::vector<App> out;
  // The map's order makes the list sorted by id.
  for (const auto& [id, app] : apps_) out.push_back(app);
  return out;
}

void DeployApi::set_title(std::function<std::string(const std::string&)> title) {
  std::lock_guard lock(mutex_);
  title_ = std::move(title);
}

void DeployApi::on_version(std::function<std::optional<Refusal>(const App&)> handler) {
  std::lock_guard lock(mutex_);
  on_version_ = std::move(handler);
}

void DeployApi::restore(const App& app) {
  bool fresh;
  {
    std::lock_guard lock(mutex_);
    // Routes are added once per id; restoring a known app only replaces its record.
    fresh = !apps_.contains(app.id);
    apps_[app.id] = app;
  }
  if (fresh) add_app_routes(app.id);
}

std::vector<RecordedRequest> DeployApi::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

// Reads cookie_, so the caller must hold mutex_. With a cookie required, a request without the
// header fails too.
bool DeployApi::cookie_ok(const RecordedRequest& request) const {
  return !cookie_ || request.header("Cookie") == *cookie_;
}

void DeployApi::add_app_routes(const std::string& id) {
  server_.route("POST", versions_path(id),
                [this](const RecordedRequest& r, ReplyWriter& w) { serve(Endpoint::versions, r, w); });
  server_.route("PUT", thumb_path(id), [this](const RecordedRequest& r, ReplyWriter& w) { serve(Endpoint::thumb, r, w); });
}

void DeployApi::serve(Endpoint endpoint, const RecordedRequest& request, ReplyWriter& writer) {
  Handler scripted;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied so that it can run unlocked; script() or reset() meanwhile affects
    // only later requests.
    if (auto it = scripted_.find(endpoint); it != scripted_.end()) scripted = it->second;
  }
  if (scripted) return scripted(request, writer);

  std::unique_lock lock(mutex_);
  switch (endpoint) {
    case Endpoint::prepare: {
      std::string activity = member(request.body, "activityId");
      std::string id = "app-" + activity;
      // Must be asked before apps_[id], which inserts the record.
      bool fresh = !apps_.contains(id);
      App& app = apps_[id];
      app.id = id;
      app.activity_id = activity;
      app.project_id = member(request.body, "projectId");
      // A title once set survives later prepares. title_ runs with mutex_ held, so it must not
      // call this object's locking methods.
      if (app.title.empty()) app.title = title_ ? title_(activity) : "";
      if (app.title.empty()) app.title = "App " + activity;
      std::string body = "{\"app\":" + app_json(app) + "}";
      // The new routes are in place before the reply, so the client can upload as soon as it reads
      // the answer.
      lock.unlock();
      if (fresh) add_app_routes(id);
      writer.reply(200, kJson, body);
      return;
    }
    case Endpoint::versions: {
      // 18 is the length of "/api/desktop/apps/" and 9 that of "/versions": a path of 32
      // characters ending in "app-7/versions" leaves the 5 of "app-7".
      std::string id = request.path.substr(18, request.path.size() - 18 - 9);
      auto type = request.header("Content-Type");
      if (!cookie_ok(request)) {
        lock.unlock();
        writer.reply(401, kJson, "{\"error\":\"sign in first\"}");
        return;
      }
      if (type != "application/gzip") {
        lock.unlock();
        writer.reply(415, kJson, "{\"error\":\"expected application/gzip\"}");
        return;
      }
      App& app = apps_[id];
      // Kept whole for the hook's refusal, which may have to undo every change made below.
      App before = app;
      app.archive = request.body;
      app.live = true;
      app.deployed_at = now_iso();
      std::string commit = query_value(request.query, "commit");
      // An upload that names no commit clears the one of the version before.
      if (commit.empty()) app.commit.reset();
      else app.commit = commit;
      std::string body = "{\"app\":" + app_json(app) + "}";
      // The hook gets its own copy, still with the archive, because `app` may change once the lock
      // is released.
      const App stored = app;
      // Swapping with an empty string gives the memory back, which clear() need not do.
      if (!keep_uploads_) std::string().swap(app.archive);
      auto hook = on_version_;
      lock.unlock();
      if (auto refusal = hook ? hook(stored) : std::nullopt) {
        // A refusal with `taken` set still answers with the error, but the new version stays on
        // record.
        if (!refusal->taken) {
          lock.lock();
          apps_[id] = std::move(before);
          lock.unlock();
        }
        writer.reply(refusal->status, kJson, "{\"error\":" + json_quote(refusal->reason) + "}");
        return;
      }
      writer.reply(201, kJson, body);
      return;
    }
    case Endpoint::thumb: {
      // As for versions, with 6 for the length of "/thumb".
      std::string id = request.path.substr(18, request.path.size() - 18 - 6);
      if (!cookie_ok(request)) {
        lock.unlock();
        writer.reply(401, kJson, "{\"error\":\"sign in first\"}");
        return;
      }
      App& app = apps_[id];
      if (keep_uploads_) app.thumb = request.body;
      app.thumb_type = request.header("Content-Type").value_or("");
      lock.unlock();
      writer.reply(204, {}, "");
      return;
    }
    case Endpoint::status: {
      std::string id = "app-" + query_value(request.query, "activityId");
      // Looks up with find so that asking about an unknown activity answers null and creates no
      // record.
      auto it = apps_.find(id);
      std::string app = it == apps_.end() ? "null" : app_json(it->second);
      std::string body = "{\"app\":" + app + ",\"canDeploy\":" + (can_deploy_ ? "true" : "false") + "}";
      lock.unlock();
      writer.reply(200, kJson, body);
      return;
    }
  }
}

}  // namespace vornix::test

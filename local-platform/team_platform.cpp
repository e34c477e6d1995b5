/*
 * Plays the server side of the team endpoints in memory: State holds the users, lease, orders,
 * board, journals and faults under one mutex, and the setters and getters lock it around their
 * work. A request enters through handle, which journals it, applies the first matching fault,
 * checks sign-in, team and activity, and leaves the rest to State::answer. State's own methods
 * take no lock, so their caller must hold the mutex. The callbacks for the repository head and for
 * storing run with it released. No timer ends a lease: expire runs before the lease is looked at.
 */
#include "local-platform/team_platform.hpp"

#include <set>

#include <nlohmann/json.hpp>

namespace vornix::test {

using nlohmann::json;

namespace {

// Splits the header at ';', strips leading spaces and gives the value of the first pair with
// exactly this name: "a=1; sid=x7" yields the parts "a=1" and "sid=x7", so "sid" gives "x7". Parts
// without '=' are passed over. nullopt means no such cookie, while "sid=" gives an empty string.
std::optional<std::string> cookie_value(const RecordedRequest& request, std::string_view name) {
  auto header = request.header("Cookie");
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The value is given as sent, without percent-decoding, and a missing name reads the same as an
// empty value. In "projectId=proj-1&activityId=act-1" the first part ends at 16, so the search for
// activityId goes on at 17.
std::string query_param(const std::string& query, const std::string& name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    auto part = query.substr(pos, end - pos);
    auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// A missing key and a value that is not a string both give "". On JSON that is not an object find
// gives end(), so a body that failed to parse reads as one without keys.
std::string text_of(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A lasting sign-in, as the platform's: a laptop restarted after a crash is still signed in.
std::pair<std::string, std::string> sign_in_cookie(const std::string& sid) {
  return {"Set-Cookie", "sid=" + sid + "; Path=/; Max-Age=86400"};
}

}  // namespace

// Held through a pointer, so const methods of TeamPlatform can still change it, as holder_device
// does when it expires the lease.
struct TeamPlatform::State {
  // A lease belongs to a device: leader, renewal and release compare device_id, so a second laptop
  // of the same user counts as another holder. takeover_user is the last user who asked without
  // force.
  struct Lease {
    std::string user_id, device_id;
    std::chrono::steady_clock::time_point expires;
    std::optional<std::string> takeover_user;
  };
  // Without user the entry matches every sender. user is compared with the journalled id, so "-"
  // matches requests whose sid names nobody.
  struct FaultEntry {
    std::string path;
    std::optional<std::string> user;
    Fault fault;
  };

  // Called with the mutex held, so it must not call back into TeamPlatform, which would lock the
  // same mutex again.
  std::function<std::chrono::steady_clock::time_point()> now;
  mutable std::mutex mutex;
  std::map<std::string, User> users;  // by sid
  // The map sorts by sid, so the order in which users were added, which decides who is signed in
  // next, is kept here.
  std::vector<std::string> sid_order;
  // Users signed in here: their sid came back after it was handed out, or came with a home page
  // request. A browser without sid gets one of the others.
  std::set<std::string> present;
  // In seconds, read when a lease is taken or renewed.
  std::uint64_t ttl = 30;
  std::optional<Lease> lease;
  std::vector<json> orders;
  // Saved and restored with the orders, so that a restarted platform does not give out an id a
  // second time.
  int next_order = 1;
  json board;
  // While null, the state has no "ai" member at all.
  json ai;
  std::string repo_path = "/git/proj-1/act-1.git";
  std::string project = kProject, activity = kActivity;
  std::optional<std::string> repo_head;
  // Searched from the front, so an earlier entry wins. A used-up entry stays with times 0 and is
  // passed over.
  std::vector<FaultEntry> faults;
  std::vector<std::string> journal;
  std::vector<Entry> entries;
  std::size_t max_journal = SIZE_MAX;

  // Drops the oldest lines and entries beyond the limit, in halves so that a long run costs little.
  void trim() {
    // With a limit of 100, the 101st line leaves the newest 50. Only note and limit_journal call
    // this, so lease lines added elsewhere may stand above the limit until the next request.
    if (journal.size() > max_journal) journal.erase(journal.begin(), journal.end() - static_cast<std::ptrdiff_t>(max_journal / 2));
    if (entries.size() > max_journal) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(max_journal / 2));
  }
  std::function<std::optional<std::string>()> head_source;
  // Gives the reason when storing failed, nullopt when it worked.
  std::function<std::optional<std::string>()> store;
  // The sid handed to browsers until a request carries it: a browser may load several pages
  // before its cookie is stored (or drop it with a page it left), and each gets the same user.
  std::optional<std::string> handing;

  // Ends the handing out once its sid comes back, so the next browser without a cookie gets
  // another user. Any other sid changes nothing here.
  void seen(const std::optional<std::string>& sid) {
    if (sid && handing == sid) {
      present.insert(*sid);
      handing.reset();
    }
  }

  // Journals a request of a user ("-" for none) with the lease as it stands.
  void note(const RecordedRequest& request, const std::string& user_id) {
    journal.push_back(request.method + " " + request.path + " " + user_id);
    // Must come before the entry is built, or a lapsed lease would be recorded as held. In the
    // journal "lease expired" thus follows the request that revealed it.
    expire();
    trim();
    entries.push_back({request.method, request.path, user_id, request.body, lease ? lease->user_id : std::string(),
                       lease ? lease->device_id : std::string()});
  }

  // Walks all users because the map is keyed by sid, not id. Gives null for an id that no added
  // user has.
  const User* user_by_id(const std::string& id) const {
    for (const auto& [sid, u] : users)
      if (u.id == id) return &u;
    return nullptr;
  }

  json holder_json(const std::string& id) const {
    const User* u = user_by_id(id);
    return {{"userId", id}, {"name", u ? u->name : ""}};
  }

  // The comparison is strict: a lease taken at second 0 with a ttl of 30 still holds at second 30
  // and lapses after it.
  void expire() {
    if (lease && now() > lease->expires) {
      journal.push_back("lease expired");
      lease.reset();
    }
  }

  // A new holder sends the old holder's running orders back to the queue.
  void take(const User& user, const std::string& device) {
    std::string old_device = lease ? lease->device_id : std::string();
    // Looks at the orders, not at the old lease, so orders left running by a device whose lease
    // expired or was released are requeued too. Plan orders stay with their runner, since claiming
    // them needs no lease.
    for (auto& o : orders)
      if (o["status"] == "running" && o["runnerDeviceId"].is_string() && o["runnerDeviceId"] != device &&
          o["mode"] != "plan") {
        o["status"] = "queued";
        o["runnerDeviceId"] = nullptr;
        o["startedAt"] = nullptr;
      }
    // Building a new Lease also clears a pending takeover.
    lease = Lease{user.id, device, now() + std::chrono::seconds(ttl), std::nullopt};
    journal.push_back("lease " + user.id + "/" + device);
  }

  // A browser without sid is signed in as the next user. A browser asks for HTML; the program's
  // reachability probe of the same page does not, and signs nobody in.
  std::optional<std::string> sign_in_browser(const RecordedRequest& request) {
    const bool browser = request.header("Accept").value_or("").find("text/html") != std::string::npos;
    const auto sid = cookie_value(request, "sid");
    // Comes before the browser check, so even a probe that carries the sid being handed out
    // confirms it.
    seen(sid);
    if (!browser) return std::nullopt;
    auto known = sid ? users.find(*sid) : users.end();
    if (known != users.end()) present.insert(*sid);
    journal.push_back(request.method + " " + request.path + " " + (known == users.end() ? "-" : known->second.id));
    // Any sid, even one that names no user, keeps the browser from being signed in anew.
    if (sid) return std::nullopt;
    // A user already being handed out is kept. With users a and b, two requests without a cookie
    // both get a; once a request carries a, the next one without a cookie gets b. When all are
    // present the result is nullopt.
    for (std::size_t i = 0; !handing && i < sid_order.size(); ++i)
      if (!present.contains(sid_order[i])) handing = sid_order[i];
    return handing;
  }

  // Does not expire the lease itself; callers do so first.
  json lease_json() const {
    if (!lease) return nullptr;
    json l = {{"holder", holder_json(lease->user_id)}};
    l["takeoverPending"] = lease->takeover_user ? json{{"userId", *lease->takeover_user}} : json(nullptr);
    return l;
  }

  // The pointer goes into the vector, so it must not be used after an order is added or erased.
  json* find_order(const std::string& id) {
    for (auto& o : orders)
      if (o["id"] == id) return &o;
    return nullptr;
  }

  // Builds the order and uses up an id, but leaves adding it to the caller. Mode "off" starts as
  // "done", so no claim picks it up; every other mode, even an empty one, is queued.
  json new_order(const User& user, std::string text, std::string mode) {
    json o = {{"id", "o" + std::to_string(next_order++)},
              {"authorId", user.id},
              {"authorName", user.name},
              {"text", std::move(text)},
              {"mode", mode},
              {"status", mode == "off" ? "done" : "queued"},
              {"result", nullptr},
              {"commitSha", nullptr},
              {"steps", json::array()},
              {"revertOf", nullptr},
              {"revertSha", nullptr},
              {"runnerDeviceId", nullptr},
              {"cancelRequested", false},
              {"createdAt", "2026-03-05T07:08:09.000Z"},
              {"startedAt", nullptr},
              {"finishedAt", nullptr}};
    return o;
  }

  // Expires first so that the lease shown is current.
  json state(const User& user) {
    expire();
    json s = {{"me", {{"userId", user.id}, {"email", user.id + "@school.example"}, {"name", user.name}}},
              {"team", {{"id", "team-1"}, {"name", "1모둠"}}},
              {"repo", {{"path", repo_path}, {"head", repo_head ? json(*repo_head) : json(nullptr)}}},
              {"lease", lease_json()},
              {"orders", orders},
              {"board", board}};
    if (!ai.is_null()) s["ai"] = ai;
    return s;
  }

  // The platform's answer to one authorised request; status 200 unless set.
  json answer(const std::string& method, const std::string& path, const std::string& query, const json& body,
              const User& user, int& status) {
    // Sets the status and builds the body in one step, so a branch can refuse with a single
    // return.
    auto refuse = [&](int s, std::string message) {
      status = s;
      return json{{"error", std::move(message)}};
    };
    const std::string device = text_of(body, "deviceId");
    if (method == "GET" && path == "/api/desktop/build/state") return state(user);
    if (path == "/api/desktop/build/lease") {
      // note has expired the lease already, but a delay fault may have let time pass since then.
      expire();
      const bool release = body.value("release", false), takeover = body.value("takeover", false),
                 force = body.value("force", false);
      // A release from a device that does not hold the lease changes nothing and is answered like
      // any other request.
      if (release) {
        if (lease && lease->device_id == device) {
          lease.reset();
          journal.push_back("lease released");
        }
      } else if (!lease || lease->device_id == device) {
        // Renewal counts from now: with a ttl of 30, a request at second 20 moves the end to
        // second 50. It leaves a pending takeover in place, so the holder still sees it in the
        // reply.
        if (!lease) take(user, device);
        else lease->expires = now() + std::chrono::seconds(ttl);
      } else if (takeover && force) {
        take(user, device);
      } else if (takeover) {
        // Only records the wish. The asking device gets the lease with a later request, once the
        // holder has released it or let it lapse, or by force.
        lease->takeover_user = user.id;
      }
      const bool leader = lease && lease->device_id == device;
      return json{{"lease", lease_json()}, {"leader", leader}, {"ttlSeconds", ttl}};
    }
    if (path == "/api/desktop/build/orders") {
      if (body.contains("revertOf")) {
        json* target = find_order(text_of(body, "revertOf"));
        if (!target) return refuse(404, "no such order");
        json o = new_order(user, "되돌리기: " + (*target)["text"].get<std::string>(), "build");
        o["revertOf"] = (*target)["id"];
        o["revertSha"] = (*target)["commitSha"];
        // push_back may move the orders, so everything needed from target is copied before it.
        orders.push_back(o);
        return o;
      }
      json o = new_order(user, text_of(body, "text"), text_of(body, "mode"));
      orders.push_back(o);
      return o;
    }
    if (path == "/api/desktop/build/orders/claim" || path == "/api/desktop/build/orders/claim-plan") {
      expire();
      const bool plan = path.ends_with("plan");
      // Claiming a build order needs the lease; a plan claim does not, but is limited below to the
      // user's own orders.
      if (!plan && (!lease || lease->device_id != device)) return refuse(409, "not the leader");
      // New orders go to the end, so the first match is the one that has waited longest. Finding
      // none is no error: the order is null with status 200.
      for (auto& o : orders) {
        if (o["status"] != "queued") continue;
        if (plan != (o["mode"] == "plan")) continue;
        if (plan && o["authorId"] != user.id) continue;
        o["status"] = "running";
        o["runnerDeviceId"] = device;
        o["startedAt"] = "2026-03-05T07:09:00.000Z";
        return json{{"order", o}};
      }
      return json{{"order", nullptr}};
    }
    if (path == "/api/desktop/build/orders/cancel") {
      const std::string id = text_of(body, "orderId");
      json* o = find_order(id);
      if (!o) return refuse(404, "no such order");
      // A running order is only flagged, since its runner still reports on it. An order in any
      // other status, finished ones included, is removed at once.
      if ((*o)["status"] == "running") {
        (*o)["cancelRequested"] = true;
        return json{{"deleted", false}};
      }
      std::erase_if(orders, [&](const json& x) { return x["id"] == id; });
      return json{{"deleted", true}};
    }
    if (path == "/api/desktop/build/orders/withdraw") {
      const std::string id = text_of(body, "orderId");
      json* o = find_order(id);
      // An unknown order falls through to ok, so a withdrawal sent twice succeeds both times.
      if (o && ((*o)["authorId"] != user.id || (*o)["status"] != "queued")) return refuse(409, "not yours to withdraw");
      std::erase_if(orders, [&](const json& x) { return x["id"] == id; });
      return json{{"ok", true}};
    }
    if (method == "GET" && path == "/api/desktop/build/orders/steps") {
      json* o = find_order(query_param(query, "orderId"));
      if (!o) return refuse(404, "no such order");
      return json{{"steps", (*o)["steps"]}};
    }
    if (path == "/api/desktop/build/orders/progress" || path == "/api/desktop/build/orders/finish") {
      json* o = find_order(text_of(body, "orderId"));
      if (!o) return refuse(404, "no such order");
      // After take has requeued an order its runnerDeviceId is null, so a late report from the old
      // runner ends here with 409.
      if ((*o)["runnerDeviceId"] != device) return refuse(409, "not the runner");
      if (path.ends_with("progress")) {
        // Replaces the whole step log rather than adding to it.
        if (body.contains("steps")) (*o)["steps"] = body["steps"];
        return json{{"ok", true}};
      }
      // A repeated identical finish is answered again.
      const std::string status_text = text_of(body, "status");
      // Only the status is compared: a second "done" gets the stored order unchanged, even with
      // another result, while "failed" after "done" is refused.
      if ((*o)["status"] == "done" || (*o)["status"] == "failed") {
        if ((*o)["status"] == status_text) return *o;
        return refuse(409, "already finished");
      }
      (*o)["status"] = status_text;
      // Members left out of the request keep their earlier values.
      if (body.contains("result")) (*o)["result"] = body["result"];
      if (body.contains("commitSha")) (*o)["commitSha"] = body["commitSha"];
      if (body.contains("steps")) (*o)["steps"] = body["steps"];
      (*o)["finishedAt"] = "2026-03-05T07:10:00.000Z";
      return *o;
    }
    if (path == "/api/desktop/build/board") {
      // A request without "board" clears it.
      board = body.contains("board") ? body["board"] : json(nullptr);
      return json{{"ok", true}};
    }
    status = 404;
    return json{{"message", "not found"}};
  }
};

TeamPlatform::TeamPlatform(std::function<std::chrono::steady_clock::time_point()> now, std::uint16_t preferred_port)
    : state_(std::make_unique<State>()), server_(TestHttpServer::Family::ipv4, preferred_port) {
  state_->now = now ? std::move(now) : [] { return std::chrono::steady_clock::now(); };
  // Set last, since handle needs the clock set above.
  server_.fallback([this](const RecordedRequest& request, ReplyWriter& writer) { handle(request, writer); });
}

// Defined here because unique_ptr needs the complete State to destroy it.
TeamPlatform::~TeamPlatform() = default;

void TeamPlatform::add_user(const std::string& sid, User user) {
  std::lock_guard lock(state_->mutex);
  state_->users[sid] = std::move(user);
  state_->sid_order.push_back(sid);
}

// A lease already running keeps its end until it is renewed.
void TeamPlatform::set_lease_ttl(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->ttl = seconds;
}

// The head given here lasts until a state request reads one from the head source, if that is set.
void TeamPlatform::set_repo(std::string path, std::optional<std::string> head) {
  std::lock_guard lock(state_->mutex);
  state_->repo_path = std::move(path);
  state_->repo_head = std::move(head);
}

// Throws on text that is not JSON. Passing "null" takes the member out of the state again.
void TeamPlatform::set_ai(const std::string& ai_json) {
  std::lock_guard lock(state_->mutex);
  state_->ai = json::parse(ai_json);
}

void TeamPlatform::set_activity(std::string project, std::string activity) {
  std::lock_guard lock(state_->mutex);
  state_->project = std::move(project);
  state_->activity = std::move(activity);
}

std::optional<std::string> TeamPlatform::sign_in_browser(const RecordedRequest& request) {
  std::lock_guard lock(state_->mutex);
  return state_->sign_in_browser(request);
}

// A user who is still being handed out does not count until the sid comes back.
std::size_t TeamPlatform::signed_in() const {
  std::lock_guard lock(state_->mutex);
  return state_->present.size();
}

// The lease, users, journal and faults are left out. With orders o1 to o4 created, nextOrder is 5.
std::string TeamPlatform::saved_state() const {
  std::lock_guard lock(state_->mutex);
  return json{{"orders", state_->orders}, {"board", state_->board}, {"nextOrder", state_->next_order}}.dump();
}

void TeamPlatform::restore_state(const std::string& saved) {
  // With exceptions off, bad text gives a discarded value, which is no object, so the current
  // state stays. Below, each member is checked by itself and a missing one keeps its present
  // value.
  json j = json::parse(saved, nullptr, false);
  if (!j.is_object()) return;
  std::lock_guard lock(state_->mutex);
  if (j.contains("orders") && j["orders"].is_array()) state_->orders = j["orders"].get<std::vector<json>>();
  if (j.contains("board")) state_->board = j["board"];
  if (j.contains("nextOrder") && j["nextOrder"].is_number_integer()) state_->next_order = j["nextOrder"].get<int>();
}

void TeamPlatform::fault(const std::string& path, Fault fault, const std::optional<std::string>& user_id) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({path, user_id, std::move(fault)});
}

void TeamPlatform::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

std::string TeamPlatform::add_order(const std::string& fields_json) {
  std::lock_guard lock(state_->mutex);
  json fields = json::parse(fields_json);
  User author{fields.value("authorId", std::string("u1")), fields.value("authorName", std::string()), true};
  json o = state_->new_order(author, fields.value("text", std::string("요청")), fields.value("mode", std::string("build")));
  // The given members overwrite the defaults, so a test can start from any state, for example
  // {"status":"running","runnerDeviceId":"d1"}. A given "id" must be a string, or reading it back
  // below throws.
  for (auto& [k, v] : fields.items()) o[k] = v;
  state_->orders.push_back(o);
  return o["id"].get<std::string>();
}

std::string TeamPlatform::orders() const {
  std::lock_guard lock(state_->mutex);
  return json(state_->orders).dump();
}

std::string TeamPlatform::board() const {
  std::lock_guard lock(state_->mutex);
  return state_->board.dump();
}

std::optional<std::string> TeamPlatform::holder_device() const {
  std::lock_guard lock(state_->mutex);
  // May add "lease expired" to the journal, although the method is const.
  state_->expire();
  if (!state_->lease) return std::nullopt;
  return state_->lease->device_id;
}

void TeamPlatform::limit_journal(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->max_journal = count;
  state_->trim();
}

std::vector<TeamPlatform::Entry> TeamPlatform::entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

void TeamPlatform::store_changes_with(std::function<std::optional<std::string>()> store) {
  std::lock_guard lock(state_->mutex);
  state_->store = std::move(store);
}

void TeamPlatform::set_repo_head_source(std::function<std::optional<std::string>()> head) {
  std::lock_guard lock(state_->mutex);
  state_->head_source = std::move(head);
}

// Works for a user who is already present as well, because sign_in_browser looks at handing before
// it searches the others.
void TeamPlatform::sign_in_next(const std::string& sid) {
  std::lock_guard lock(state_->mutex);
  state_->handing = sid;
}

// Faults and team membership play no part here; handle alone looks at them.
bool TeamPlatform::admit(const RecordedRequest& request) {
  std::lock_guard lock(state_->mutex);
  auto sid = cookie_value(request, "sid");
  state_->seen(sid);
  auto user_it = sid ? state_->users.find(*sid) : state_->users.end();
  const bool known = user_it != state_->users.end();
  state_->note(request, known ? user_it->second.id : "-");
  return known;
}

std::vector<std::string> TeamPlatform::journal() const {
  std::lock_guard lock(state_->mutex);
  return state_->journal;
}

std::size_t TeamPlatform::count(const std::string& method_and_path) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& line : state_->journal)
    if (line.starts_with(method_and_path + " ")) ++n;
  return n;
}

void TeamPlatform::handle(const RecordedRequest& request, ReplyWriter& writer) {
  auto& s = *state_;
  const Headers json_type = {{"Content-Type", "application/json"}};
  // A live head is read before the lock: reading it may run git.
  std::optional<std::optional<std::string>> live_head;
  // live_head has two levels: the outer one tells whether a source was asked, the inner one
  // whether the repository has a head. A source that finds none therefore clears repo_head, while
  // having no source leaves it as it was.
  if (request.path == "/api/desktop/build/state") {
    std::function<std::optional<std::string>()> source;
    {
      std::lock_guard lock(s.mutex);
      source = s.head_source;
    }
    if (source) live_head = source();
  }
  std::unique_lock lock(s.mutex);
  if (live_head) s.repo_head = *live_head;
  // The home pages (the explorer and its project pages) sign browsers in.
  if (request.path == "/desktop/explorer" || request.path.starts_with("/desktop/explorer/")) {
    // Home pages are answered before the fault search and without note, so they get a journal line
    // from browsers but no entry.
    auto handed = s.sign_in_browser(request);
    lock.unlock();
    Headers headers = {{"Content-Type", "text/html"}};
    if (handed) headers.push_back(sign_in_cookie(*handed));
    writer.reply(200, headers, "<p>home</p>");
    return;
  }
  auto sid = cookie_value(request, "sid");
  s.seen(sid);
  // Stays valid while a delay releases the lock: adding to a map moves no elements, and no user is
  // ever erased.
  auto user_it = sid ? s.users.find(*sid) : s.users.end();
  const std::string user_id = user_it == s.users.end() ? "-" : user_it->second.id;
  s.note(request, user_id);

  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    // times counts down to 0, after which the entry no longer matches; -1 is not counted down and
    // lasts until clear_faults.
    if (it->path != request.path || (it->user && *it->user != user_id) || it->fault.times == 0) continue;
    // Copied because the list may change once the lock is released.
    Fault f = it->fault;
    if (it->fault.times > 0) --it->fault.times;
    lock.unlock();
    // When a fault sets several kinds, the first in this order decides.
    if (f.cut) return writer.close();
    if (f.no_answer) return writer.hold();
    if (!f.redirect_to.empty()) {
      writer.reply(302, {{"Location", f.redirect_to}}, "");
      return;
    }
    if (f.junk) {
      writer.reply(200, {{"Content-Type", "text/html"}}, "<html>not json</html>");
      return;
    }
    if (f.status) {
      writer.reply(f.status, json_type, f.body);
      return;
    }
    // A fault with just a delay goes on to the normal answer; if pause reports false, no reply is
    // written.
    if (f.delay.count() && !writer.pause(f.delay)) return;
    lock.lock();
    // Leaving the loop is required: the list may have changed during the pause, so it must not be
    // used again.
    break;
  }

  int status = 200;
  json reply;
  // Bad JSON becomes a discarded value instead of an exception. text_of finds no projectId in it,
  // so a POST with such a body gets the 404 below unless the project is set to "".
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  const std::string project =
      request.method == "GET" ? query_param(request.query, "projectId") : text_of(body, "projectId");
  const std::string activity =
      request.method == "GET" ? query_param(request.query, "activityId") : text_of(body, "activityId");
  // Checked from sign-in to team to activity, so a stranger gets 401 whatever the activity. The
  // request is journalled by now, refused or not.
  if (user_it == s.users.end()) {
    status = 401;
    reply = {{"error", "login required"}};
  } else if (!user_it->second.in_team) {
    status = 403;
    reply = {{"error", {{"message", "not in this team"}}}};
  } else if (project != s.project || activity != s.activity) {
    status = 404;
    reply = {{"message", "no such activity"}};
  } else {
    reply = s.answer(request.method, request.path, request.query, body, user_it->second, status);
  }
  // Only successful requests other than GET are stored. The function is copied under the lock but
  // called after the unlock, so it can call saved_state, which locks the mutex itself.
  auto store = request.method != "GET" && status / 100 == 2 ? s.store : nullptr;
  lock.unlock();
  // A change that could not be stored is answered so; it stays to be stored by a later try.
  if (auto why = store ? store() : std::nullopt) {
    status = 507;
    reply = {{"error", *why}};
  }
  writer.reply(status, json_type, reply.dump());
}

}  // namespace vornix::test

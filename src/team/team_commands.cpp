/*
 * Carries out the page's team commands and registers them with the dispatcher. Starting a session
 * enters it in the registry and gives it a runner on its own thread; stop and takeover only set
 * flags on the session and wake that runner. The order commands talk to the platform directly:
 * prepare builds a client and refreshes its cookies, the request is sent, and after a successful
 * change after_change edits the local order list and wakes the runner. Results go back as JSON
 * text, failures as a message for the user.
 */
#include "team/team_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"
#include "team/order_work.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {
namespace {

// A hook set in the registry takes precedence; without a registry or a hook the client is built
// for the handle's own origin.
Result<std::shared_ptr<TeamClient>> client_for(const app::AppHandle& app, TeamRegistry* registry) {
  if (registry && registry->make_client) return registry->make_client(app);
  return build_team_client(app);
}

Result<std::string> device_for(const app::AppHandle& app, TeamRegistry* registry) {
  if (registry && registry->device_id) return registry->device_id(app);
  return device_id(*app.settings);
}

// The payload is completed before anything is emitted, so a view that fails to serialise sends no
// event rather than a partial one.
void emit_team_state(const app::AppHandle& app, const TeamRunner& runner) {
  std::string payload;
  try {
    write_view(payload, runner.view);
  } catch (...) {
    return;
  }
  app.emit("team-state", std::move(payload));
}

// Body of a runner's thread. Exceptions stop here because one that leaves a thread function ends
// the whole process. The thread's reference to the runner is dropped before done is set, so
// whoever sees done knows this thread no longer holds it. The flag changes under the mutex, which
// keeps a waiter on cv from missing the change.
void run_thread(std::shared_ptr<RunnerThread> handle, std::shared_ptr<TeamRunner> runner, TeamRegistry* registry) {
  try {
    team_runner(*runner, registry);
  } catch (...) {
  }
  runner.reset();
  {
    std::lock_guard lock(handle->mutex);
    handle->done = true;
  }
  handle->cv.notify_all();
}

}  // namespace

// Starts a session for an activity, or updates the one already registered for it. Calling it again
// for the same activity is therefore harmless to the running thread: it replaces the system text,
// replaces the title if a non-blank one is given, clears a stop request and wakes the runner.
Result<void> start_team_session(const app::AppHandle& app, TeamRegistry& registry, const StartArgs& args) {
  if (!is_valid_id(args.project_id) || !is_valid_id(args.activity_id)) return fail("invalid id");
  const bool inside = registry.in_workspace
                          ? registry.in_workspace(app, args.dir)
                          : platform::dir_in_workspace(args.dir, platform::workspace_root(*app.settings));
  if (!inside) return fail("작업 폴더가 아니에요");
  std::optional<std::string> title;
  if (args.title) {
    // A title of blanks only counts as none, so it cannot wipe the title of an existing session.
    auto trimmed = utf8::trim(*args.title);
    if (!trimmed.empty()) title = std::string(trimmed);
  }

  std::shared_ptr<TeamSession> created;
  std::shared_ptr<TeamClient> client;
  // Lookup and insertion happen in one write access, so two simultaneous starts for one activity
  // cannot both create a session. The client is built before the insertion; if that fails, the map
  // stays as it was.
  auto registered = registry.sessions.write([&](auto& map) -> Result<void> {
    if (auto it = map.find(args.activity_id); it != map.end()) {
      auto& session = *it->second;
      try {
        (void)session.system.write([&](std::string& s) { s = args.system; });
        if (title) (void)session.title.write([&](std::string& t) { t = *title; });
      } catch (...) {
      }
      session.stop_requested = false;
      session.wake.wake();
      return {};
    }
    auto built = client_for(app, &registry);
    if (!built) return fail(built.error());
    client = *built;
    created = new_team_session(args.activity_id, args.dir, args.system);
    if (title) (void)created->title.write([&](std::string& t) { t = *title; });
    map.emplace(args.activity_id, created);
    return {};
  });
  // There are two layers of failure: the outer result belongs to the registry access, the inner
  // one is what the lambda returned.
  if (!registered) return fail(registered.error());
  if (!*registered) return fail(registered->error());
  // Nothing was created, so the activity already had a session, which the lambda has updated; a
  // second runner must not be started for it.
  if (!created) return {};

  // Outside the registry lock: the runner and its thread.
  auto device = device_for(app, &registry);
  auto publish = registry.publish ? registry.publish
                                  : std::function<void(const TeamRunner&)>(
                                        [app](const TeamRunner& r) { emit_team_state(app, r); });
  auto work = registry.make_work ? registry.make_work(app) : program_order_work(app, *registry.clock);
  auto runner = std::make_shared<TeamRunner>(new_team_runner(
      client, app, {args.project_id, args.activity_id, device ? *device : std::string()}, created, std::move(publish),
      std::move(work), *registry.clock));
  auto handle = std::make_shared<RunnerThread>();
  handle->session = created;
  handle->client = client;
  {
    std::lock_guard lock(registry.threads_mutex);
    // Threads of runners that have ended are joined here, so the list stays short.
    std::erase_if(registry.threads, [](const std::shared_ptr<RunnerThread>& t) {
      std::lock_guard l(t->mutex);
      // The thread sets done inside its own locked block, so seeing it here means that block is
      // over. The join then waits only for the thread's last steps and cannot deadlock on the
      // mutex held here.
      if (!t->done) return false;
      if (t->thread.joinable()) t->thread.join();
      return true;
    });
    // The thread starts and joins the list under the same lock, so whoever walks the list under it
    // never meets a handle without its thread. The thread gets a plain pointer to the registry,
    // which must therefore outlive it.
    handle->thread = std::thread(run_thread, handle, runner, &registry);
    registry.threads.push_back(handle);
  }
  return {};
}

void team_stop(TeamRegistry& registry, const std::string& activity_id) {
  if (auto session = find_team_session(registry, activity_id)) {
    // The flag is set before the wake-up, so the woken runner can already see it. An activity
    // without a session is ignored.
    session->stop_requested = true;
    session->wake.wake();
  }
}

std::string team_state(TeamRegistry& registry, const std::string& activity_id) {
  auto session = find_team_session(registry, activity_id);
  if (!session) return "null";
  return view_json(snapshot_team_session(*session));
}

Result<void> team_takeover(TeamRegistry& registry, const std::string& activity_id, bool force) {
  auto session = find_team_session(registry, activity_id);
  if (!session) return fail("팀 연결이 아직 준비되지 않았어요");
  session->takeover_requested = true;
  // Force is only ever switched on here: a later call without it leaves an earlier forced request
  // in place.
  if (force) session->takeover_force = true;
  session->wake.wake();
  return {};
}

// ---- order commands ----

namespace {

constexpr std::string_view kOrdersPath = "/api/desktop/build/orders";

// What an order command needs to send; device stays empty unless prepare was asked for it.
struct Call {
  std::shared_ptr<TeamClient> client;
  std::string device;
};

Result<Call> prepare(const app::AppHandle& app, TeamRegistry* registry, bool with_device) {
  auto client = client_for(app, registry);
  if (!client) return fail(client.error());
  // Sending does not refresh cookies by itself, and a newly built client starts with none, so
  // without this step its request would go out without a Cookie header.
  refresh_team_cookies(**client);
  std::string device;
  if (with_device) {
    auto id = device_for(app, registry);
    if (!id) return fail(id.error());
    device = *id;
  }
  return Call{*client, std::move(device)};
}

// Plain dump throws on text that is not valid UTF-8; this mode puts a replacement character there
// instead, so user text cannot make the command throw.
std::string body_of(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

// After a change on the platform: the local list edit (when any) and a wake-up of the runner.
template <class Edit>
void after_change(TeamRegistry* registry, const std::string& activity_id, Edit&& edit) {
  // The platform has already accepted the change at this point. A missing registry or session, or
  // a failed local edit, is therefore passed over and the command still reports success.
  if (!registry) return;
  auto session = find_team_session(*registry, activity_id);
  if (!session) return;
  try {
    (void)session->snapshot.write([&](TeamStateView& view) { edit(view.orders); });
  } catch (...) {
  }
  session->wake.wake();
}

void remove_orders(std::vector<Order>& orders, const std::string& id) {
  std::erase_if(orders, [&](const Order& o) { return o.id == id; });
}

}  // namespace

// Sends a new order, whose text arrives in order_id. Text that is blank after trimming is refused
// before a client is built.
Result<std::string> team_order(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args) {
  auto text = utf8::trim(args.order_id);
  if (text.empty()) return fail("빈 메시지예요");
  auto call = prepare(app, registry, false);
  if (!call) return fail(call.error());
  // Only "off" and "plan" pass through; a missing mode or any other text, such as "Plan", becomes
  // "build".
  std::string mode = args.mode && (*args.mode == "off" || *args.mode == "plan") ? *args.mode : "build";
  Json body = {{"activityId", args.activity_id}, {"mode", mode}, {"projectId", args.project_id},
               {"text", std::string(text)}};
  auto order = team_request<Order>(*call->client, {std::string(kOrdersPath), {}, body_of(body)}, &read_order);
  if (!order) return fail(team_http_error_text(order.error()));
  // The edit is empty: the new order is not added to the local list, the runner is only woken.
  after_change(registry, args.activity_id, [](std::vector<Order>&) {});
  return order_json(*order);
}

Result<std::string> team_revert(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args) {
  auto call = prepare(app, registry, false);
  if (!call) return fail(call.error());
  Json body = {{"activityId", args.activity_id}, {"projectId", args.project_id}, {"revertOf", args.order_id}};
  auto order = team_request<Order>(*call->client, {std::string(kOrdersPath), {}, body_of(body)}, &read_order);
  if (!order) return fail(team_http_error_text(order.error()));
  after_change(registry, args.activity_id, [](std::vector<Order>&) {});
  return order_json(*order);
}

// Asks the platform to cancel an order in the name of this device, so unlike the other order
// commands it fails when no device id can be had. The result "true" means that the order was
// deleted, "false" that it still exists with a cancellation requested.
Result<std::string> team_cancel(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args) {
  auto call = prepare(app, registry, true);
  if (!call) return fail(call.error());
  Json body = {{"activityId", args.activity_id}, {"deviceId", call->device}, {"orderId", args.order_id},
               {"projectId", args.project_id}};
  auto reply = team_request<Cancelled>(*call->client, {std::string(kOrdersPath) + "/cancel", {}, body_of(body)},
                                       &read_cancelled);
  if (!reply) return fail(team_http_error_text(reply.error()));
  const bool deleted = reply->deleted;
  // The local list follows the platform's answer: a deleted order disappears at once, otherwise
  // the order stays and is marked. An id that is not in the list changes nothing.
  after_change(registry, args.activity_id, [&](std::vector<Order>& orders) {
    if (deleted) {
      remove_orders(orders, args.order_id);
      return;
    }
    for (auto& o : orders)
      if (o.id == args.order_id) {
        o.cancel_requested = true;
        break;
      }
  });
  return std::string(deleted ? "true" : "false");
}

Result<std::string> team_withdraw(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args) {
  auto call = prepare(app, registry, false);
  if (!call) return fail(call.error());
  Json body = {{"activityId", args.activity_id}, {"orderId", args.order_id}, {"projectId", args.project_id}};
  // The reply's content is not used, but it must be valid JSON; a 2xx reply that is not counts as
  // a failure, and the local list is left alone.
  auto reply = send_team_json(*call->client, {std::string(kOrdersPath) + "/withdraw", {}, body_of(body)});
  if (!reply) return fail(team_http_error_text(reply.error()));
  after_change(registry, args.activity_id, [&](std::vector<Order>& orders) { remove_orders(orders, args.order_id); });
  return std::string("null");
}

// Reads an order's steps. With no body the request is a GET and the ids travel in the query; since
// nothing changes, no local edit or wake-up follows.
Result<std::string> team_order_steps(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args) {
  auto call = prepare(app, registry, false);
  if (!call) return fail(call.error());
  auto reply = team_request<Steps>(
      *call->client,
      {std::string(kOrdersPath) + "/steps",
       {{"projectId", args.project_id}, {"activityId", args.activity_id}, {"orderId", args.order_id}},
       std::nullopt},
      &read_steps);
  if (!reply) return fail(team_http_error_text(reply.error()));
  std::string out = "[";
  // A comma goes before each element but the first: two steps give "[a,b]", none gives "[]".
  for (std::size_t i = 0; i < reply->steps.size(); ++i) {
    if (i) out += ',';
    write_json_value(out, reply->steps[i]);
  }
  return out + "]";
}

void provide_team_commands(command::Dispatcher& d) {
  using command::CommandArgs;
  d.provide("team_start", [](const app::AppHandle& app, const CommandArgs& a) -> Result<std::string> {
    auto done = start_team_session(app, a.state<TeamRegistry>("registry"),
                                   {a.text("projectId"), a.text("activityId"), a.text("dir"), a.text("system"),
                                    a.optional_text("title")});
    if (!done) return fail(done.error());
    return std::string("null");
  });
  d.provide("team_stop", [](const app::AppHandle&, const CommandArgs& a) -> Result<std::string> {
    team_stop(a.state<TeamRegistry>("registry"), a.text("activityId"));
    return std::string("null");
  });
  d.provide("team_state", [](const app::AppHandle&, const CommandArgs& a) -> Result<std::string> {
    return team_state(a.state<TeamRegistry>("registry"), a.text("activityId"));
  });
  d.provide("team_takeover", [](const app::AppHandle&, const CommandArgs& a) -> Result<std::string> {
    auto done = team_takeover(a.state<TeamRegistry>("registry"), a.text("activityId"),
                              a.optional_bool("force").value_or(false));
    if (!done) return fail(done.error());
    return std::string("null");
  });
  // Wraps an order command for the dispatcher. The wrapper fills in the project and activity ids
  // common to these commands, and fn adds its own arguments to its copy before calling the
  // command.
  auto order_command = [&d](std::string_view name, auto fn, bool with_registry) {
    d.provide(name, [fn, with_registry](const app::AppHandle& app, const CommandArgs& a) -> Result<std::string> {
      OrderArgs args{a.text("projectId"), a.text("activityId"), "", std::nullopt};
      TeamRegistry* registry = with_registry ? &a.state<TeamRegistry>("registry") : app.state<TeamRegistry>().get();
      if (with_registry && a.state_ptr<TeamRegistry>("registry") == nullptr) registry = nullptr;
      return fn(app, registry, args, a);
    });
  };
  order_command(
      "team_order",
      [](const app::AppHandle& app, TeamRegistry* r, OrderArgs args, const CommandArgs& a) {
        // The order's text travels in order_id, where team_order expects it.
        args.order_id = a.text("text");
        args.mode = a.optional_text("mode");
        return team_order(app, r, args);
      },
      true);
  order_command(
      "team_revert",
      [](const app::AppHandle& app, TeamRegistry* r, OrderArgs args, const CommandArgs& a) {
        args.order_id = a.text("orderId");
        return team_revert(app, r, args);
      },
      true);
  order_command(
      "team_cancel",
      [](const app::AppHandle& app, TeamRegistry* r, OrderArgs args, const CommandArgs& a) {
        args.order_id = a.text("orderId");
        return team_cancel(app, r, args);
      },
      true);
  order_command(
      "team_withdraw",
      [](const app::AppHandle& app, TeamRegistry* r, OrderArgs args, const CommandArgs& a) {
        args.order_id = a.text("orderId");
        return team_withdraw(app, r, args);
      },
      true);
  // With false the registry is taken from the app's state instead of the call's arguments.
  order_command(
      "team_order_steps",
      [](const app::AppHandle& app, TeamRegistry* r, OrderArgs args, const CommandArgs& a) {
        args.order_id = a.text("orderId");
        return team_order_steps(app, r, args);
      },
      false);
}

}  // namespace vornix::team

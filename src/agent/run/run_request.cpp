#include "agent/run/run_request.hpp"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/event_pacer.hpp"
#include "agent/conversation/platform_cookies.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/conversation/system_prompt.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/engine/ai_client.hpp"
#include "agent/engine/chat_request.hpp"
#include "app/home_state.hpp"
#include "app/origin.hpp"
#include "base/pool.hpp"
#include "base/uuid.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/memory.hpp"
#include "runtimes/archive.hpp"
#include "workspace/workspace_command.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;

net::HttpClient preparation_client() {
  net::HttpClient::Settings settings;
  settings.total_timeout = kPreparationTimeLimit;
  // The requests carry the sign-in cookies: they never leave the platform's origin.
  settings.redirects = net::RedirectPolicy::same_origin;
  return net::HttpClient(settings);
}

std::optional<std::string> fetch_assignment(const app::AppHandle& app, const net::Url& origin,
                                            const std::string& conversation, const std::string& cookie) {
  auto endpoint = net::parse_url(kActivityPath, &origin);
  if (!endpoint) return std::nullopt;
  net::QueryPairs query;
  if (auto home = app.state<app::HomeState>())
    if (auto project = workspace::read_current_project(*home)) query.emplace_back("projectId", project->project_id);
  query.emplace_back("activityId", conversation);
  net::HttpRequest request;
  request.url = endpoint->href() + "?" + net::serialize_form_urlencoded(query);
  if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
  auto reply = preparation_client().send(request);
  if (!reply.ok() || reply.status < 200 || reply.status > 299) return std::nullopt;
  return assignment_section(reply.body);
}

// The snapshot's record is finished and its entries counted, an empty snapshot removed, the undo
// folder pruned and the page told how many files the request changed. A record that cannot be
// written keeps its copies, and the student is told that this change cannot be undone.
void close_undo(const RunContext& context, const std::filesystem::path& folder, const UndoSnapshot& snapshot) {
  const app::AppHandle& app = context.app;
  auto finished = finish_undo_record(folder, snapshot, app.log);
  std::size_t files = finished.value_or(0);
  if (!finished) {
    app.write_log("undo: the record of " + snapshot.dir.string() +
                  " could not be written: " + undo_failure_text(finished.error()));
    auto kept = snapshot.dir.lexically_relative(folder).generic_string();
    emit_run_event(context, notice_event(undo_unsaved_notice(finished.error(), kept)));
  } else if (files == 0) {
    remove_undo_snapshot(folder, snapshot.dir, app.log);
  }
  prune_undo_snapshots(folder, ".vornix/undo", kUndoSnapshotsKept, app.log);
  emit_agent_event(app, changes_event(context.run_id, files));
}

}  // namespace

RunOutcome run_agent_request(const app::AppHandle& app, std::shared_ptr<const EventObserver> observer,
                             std::uint32_t run_id, const std::string& conversation,
                             const std::filesystem::path& folder, const std::string& system, bool plan,
                             const RunServices& services) {
  auto fail_early = [](std::string text) { return std::unexpected(RunFailure{0, std::move(text)}); };
  auto origin = net::parse_url(app::server_origin(app));
  if (!origin) return fail_early(origin.error());
  auto chat_url = net::parse_url(kChatCompletionsPath, &*origin);
  if (!chat_url) return fail_early(chat_url.error());
  const std::string cookie = platform_cookies(app, origin->href());

  Result<std::filesystem::path> runtime_root = fail("runtimes unavailable");
  try {
    runtime_root = blocking_pool().submit([&services, app] { return services.runtime_root(app); }).get();
  } catch (const std::exception& e) {
    runtime_root = fail(std::string("runtimes: ") + e.what());
  }
  if (!runtime_root) return fail_early(runtime_root.error());

  RunContext context;
  context.app = app;
  context.conversation = conversation;
  context.run_tag = uuid_v4();
  context.request_kind = observer ? kRequestKindOrder : kRequestKindChat;
  context.observer = std::move(observer);
  context.run_id = run_id;
  context.clock = services.clock ? services.clock : shared_system_clock();
  context.pacer = std::make_shared<EventPacer>(app, context.clock);

  const std::string model_name = fetch_model_info(cookie, preparation_client(), chat_url->href()).model_name;
  auto assignment = fetch_assignment(app, *origin, conversation, cookie);

  LoopInputs inputs;
  inputs.chat_url = chat_url->href();
  inputs.cookie = cookie;
  inputs.activity_dir = folder;
  inputs.runtime_root = *runtime_root;
  inputs.system_prompt = build_system_prompt(system, assignment, agents_md_section(folder), model_name, plan);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock->now().time_since_epoch()).count();
  inputs.snapshot_dir = folder / ".vornix" / "undo" / std::to_string(ms < 0 ? 0 : ms);
  inputs.plan = plan;

  RunOutcome outcome = services.loop ? services.loop(context, inputs)
                                     : RunOutcome(std::unexpected(RunFailure{0, "the agent loop is missing"}));
  // Texts sent while the loop ran make it run again, as long as it succeeds and is not cancelled.
  while (outcome && !agent_run_cancelled(app, run_id)) {
    auto texts = take_queued_messages(context);
    if (texts.empty()) break;
    for (auto& text : texts) append_chat_message(context, json{{"role", "user"}, {"content", std::move(text)}});
    outcome = services.loop(RunContext(context), inputs);
  }
  // What the pacer holds goes out before the run's closing events.
  context.pacer->close();
  close_undo(context, folder, inputs.snapshot_dir);
  return outcome;
}

std::pair<RunOutcome, bool> agent_run_task(const app::AppHandle& app, const std::string& conversation,
                                           const std::filesystem::path& folder, const std::string& system,
                                           std::shared_ptr<const EventObserver> observer, std::uint32_t run_id,
                                           bool plan, const RunServices& services) {
  RunOutcome outcome = std::unexpected(RunFailure{0, "the run failed"});
  try {
    outcome = run_agent_request(app, observer, run_id, conversation, folder, system, plan, services);
  } catch (const std::exception& e) {
    outcome = std::unexpected(RunFailure{0, e.what()});
  } catch (...) {
  }
  // A run may have held a huge reply or tool output: what it freed goes back to the system.
  platform::release_free_memory();
  json last = outcome ? done_event(run_id) : error_event(run_id, outcome.error().status, outcome.error().text);
  if (observer && *observer) {
    try {
      (*observer)(last);
    } catch (...) {
    }
  }
  emit_agent_event(app, last);
  const bool cancelled = agent_run_cancelled(app, run_id);

  std::vector<std::string> unrun;
  if (auto agent = app.state<AgentState>()) {
    // One step with the queue: a text is either taken by this run or handed back here, never
    // left for a later run.
    auto left = agent->running.write([&](RunTable& table) {
      table.running.erase(conversation);
      std::vector<std::string> texts;
      if (auto it = table.queued.find(conversation); it != table.queued.end()) {
        texts = std::move(it->second);
        table.queued.erase(it);
      }
      return texts;
    });
    if (left) unrun = std::move(*left);
    (void)agent->cancelled.write([&](auto& set) { set.erase(run_id); });
  }
  // Texts that no loop took are kept in the conversation, as the page already shows them sent.
  for (auto& text : unrun) append_chat_message(app, conversation, json{{"role", "user"}, {"content", std::move(text)}});
  return {std::move(outcome), cancelled};
}

RunServices program_run_services() {
  RunServices services;
  services.runtime_root = [](const app::AppHandle& app) -> Result<std::filesystem::path> {
    // The shell names no resource folder of its own: the runtimes are looked up beside the program.
    auto unpacked = runtimes::unpack_bundled_runtimes(std::nullopt, *app.settings);
    if (!unpacked) return fail(unpacked.error());
    return unpacked->root;
  };
  services.loop = [](const RunContext& context, const LoopInputs& in) {
    return run_agent_loop(context, in.chat_url, in.cookie, in.activity_dir, in.runtime_root, in.system_prompt,
                          in.snapshot_dir, in.plan);
  };
  return services;
}

}  // namespace vornix::agent

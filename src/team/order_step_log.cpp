/*
 * Turns the agent's event stream into a list of step records, and gives out the newest of them for
 * reports. agent_event_to_step is a small state machine: three optional indices name the open
 * waiting, thinking and text steps, and each event first closes what it ends, then adds or extends
 * a step. The indices point into the steps vector, so whatever erases a step must keep them right.
 * The log's mutex guards the state, and the signal is woken after the mutex is released.
 */
#include "team/order_step_log.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace vornix::team {
namespace {

// A missing member and one of another type are treated alike: both give the fallback, so a number
// under "text" reads as empty.
std::string string_member(const Json& event, const char* key, std::string_view fallback = {}) {
  auto it = event.find(key);
  if (it != event.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

bool within(const OrderStepLog& log, const std::optional<std::size_t>& index) {
  return index && *index < log.steps.size();
}

// The cap applies to the whole content, not to the piece. Once a step holds kStepTextLimit
// characters, later pieces leave it unchanged.
void append_capped(Json& step, std::string_view piece) {
  std::string content = step["content"].is_string() ? step["content"].get<std::string>() : std::string();
  content += piece;
  step["content"] = std::string(utf8::first_chars(content, kStepTextLimit));
}

std::string wait_text(const Json& event) {
  auto it = event.find("queued");
  if (it != event.end() && it->is_number_integer()) {
    // An unsigned value is read as unsigned, since one of 2^63 or more would not fit the signed
    // type. With queued = 3 the text says 3 are ahead; 0, a negative number or 2.0 gives the plain
    // waiting text.
    bool positive = it->is_number_unsigned() ? it->get<std::uint64_t>() > 0 : it->get<std::int64_t>() > 0;
    if (positive) return "AI 대기 중 · 앞에 " + it->dump() + "건";
  }
  return "AI 대기 중";
}

std::string question_text(const Json& event) {
  std::string options;
  auto it = event.find("options");
  if (it != event.end() && it->is_array()) {
    bool first = true;
    // Entries without a string label are skipped and leave no separator behind: labels A and B
    // with a broken entry between them give " (A / B)".
    for (const auto& option : *it) {
      if (!option.is_object()) continue;
      auto label = option.find("label");
      if (label == option.end() || !label->is_string()) continue;
      if (!first) options += " / ";
      options += label->get<std::string>();
      first = false;
    }
    // Labels that are all empty still count as a list once one was found.
    if (!first) options = " (" + options + ")";
  }
  // A single empty label would leave bare brackets, so they are dropped.
  if (options == " ()") options.clear();
  return "AI가 묻습니다: " + string_member(event, "question") + options + " — 새 요청으로 답해 주세요.";
}

}  // namespace

OrderStepLog::OrderStepLog(const Clock& c) : clock(c) {}
OrderStepLog::~OrderStepLog() = default;

void agent_event_to_step(OrderStepLog& log, const Json& event) {
  bool signal = true;
  {
    std::lock_guard lock(log.mutex);
    std::string kind = event.is_object() ? string_member(event, "kind") : std::string();
    const bool has_kind = event.is_object() && event.contains("kind") && event["kind"].is_string();
    if (!has_kind) kind.clear();
    // An event that is not an object is read as an empty one, so it has no kind and matches no
    // branch below.
    const Json& ev = event.is_object() ? event : Json::object();

    if (kind == "wait") {
      std::string text = wait_text(ev);
      // Repeated wait events rewrite one notice, so a queue that moves from 3 to 2 shows one
      // changing line and not two.
      if (log.wait_step) {
        if (within(log, log.wait_step)) log.steps[*log.wait_step]["content"] = text;
      } else {
        log.steps.push_back(Json{{"role", "notice"}, {"content", text}, {"running", true}});
        log.wait_step = log.steps.size() - 1;
      }
      log.changed = true;
    } else {
      // Any event other than a wait means the waiting is over, so its notice is removed and not
      // merely closed.
      if (log.wait_step) {
        const std::size_t removed = *log.wait_step;
        log.wait_step.reset();
        if (removed < log.steps.size()) {
          log.steps.erase(log.steps.begin() + static_cast<std::ptrdiff_t>(removed));
          // Erasing moves later steps down by one, and an open index above the gap must follow:
          // with step 2 removed, index 3 becomes 2.
          if (log.thinking_step && *log.thinking_step > removed) --*log.thinking_step;
          if (log.text_step && *log.text_step > removed) --*log.text_step;
        }
        log.changed = true;
      }
      if (kind == "thinking") {
        if (!log.thinking_step) {
          // Thinking ends the open text step, so text that comes after it starts a new step and
          // the order of the two is kept.
          if (within(log, log.text_step)) log.steps[*log.text_step]["running"] = false;
          log.text_step.reset();
          log.steps.push_back(Json{{"role", "thinking"}, {"content", ""}, {"running", true}});
          log.thinking_step = log.steps.size() - 1;
          log.thinking_started = log.clock.steady_now();
        }
        if (within(log, log.thinking_step)) append_capped(log.steps[*log.thinking_step], string_member(ev, "text"));
        log.changed = true;
      } else {
        // The first event that is neither a wait nor thinking closes the thinking step and fixes
        // its duration.
        if (log.thinking_step) {
          const std::size_t index = *log.thinking_step;
          log.thinking_step.reset();
          log.changed = true;
          std::int64_t seconds = 1;
          if (log.thinking_started) {
            auto elapsed = log.clock.steady_now() - *log.thinking_started;
            // Whole seconds, rounded down but at least 1: 400 ms gives 1 and 2.9 s gives 2.
            seconds = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
          }
          log.thinking_started.reset();
          if (index < log.steps.size()) {
            log.steps[index]["running"] = false;
            log.steps[index]["seconds"] = seconds;
          }
        }
        if (kind == "text") {
          if (log.text_step && !within(log, log.text_step)) {
            log.changed = true;
          } else {
            if (!log.text_step) {
              log.steps.push_back(Json{{"role", "assistant"}, {"content", ""}, {"running", true}});
              log.text_step = log.steps.size() - 1;
            }
            append_capped(log.steps[*log.text_step], string_member(ev, "text"));
            log.changed = true;
          }
        } else if (kind == "tool") {
          // A tool call closes the open text, so the assistant's words before and after the call
          // become separate steps.
          if (log.text_step) {
            if (within(log, log.text_step)) log.steps[*log.text_step]["running"] = false;
            log.text_step.reset();
          }
          log.steps.push_back(
              Json{{"role", "tool"},
                   {"content", ""},
                   {"callId", string_member(ev, "callId")},
                   {"name", string_member(ev, "name", "tool")},
                   {"args", std::string(utf8::first_chars(string_member(ev, "args", "{}"), kStepArgsLimit))},
                   {"running", true}});
          log.changed = true;
        } else if (kind == "tool-result") {
          const std::string call_id = string_member(ev, "callId");
          // Searched from the newest step back, so if a call id occurs twice the result goes to
          // the later call. A result that matches no call changes no step.
          for (auto it = log.steps.rbegin(); it != log.steps.rend(); ++it) {
            auto role = it->find("role");
            auto id = it->find("callId");
            if (role == it->end() || *role != "tool" || id == it->end() || !id->is_string() || *id != call_id)
              continue;
            // A missing or non-boolean ok counts as a failed call.
            auto ok = ev.find("ok");
            (*it)["running"] = false;
            (*it)["ok"] = ok != ev.end() && ok->is_boolean() ? ok->get<bool>() : false;
            (*it)["output"] = std::string(utf8::first_chars(string_member(ev, "output"), kStepOutputLimit));
            log.changed = true;
            break;
          }
        } else if (kind == "question") {
          log.steps.push_back(Json{{"role", "notice"}, {"content", question_text(ev)}});
          log.changed = true;
        } else if (kind == "error") {
          log.steps.push_back(
              Json{{"role", "error"}, {"content", "AI 응답을 받지 못했어요: " + string_member(ev, "text")}});
          log.changed = true;
        } else if (kind == "notice") {
          log.steps.push_back(Json{{"role", "notice"}, {"content", string_member(ev, "text")}});
          log.changed = true;
        } else if (kind == "done") {
          if (log.text_step) {
            const std::size_t index = *log.text_step;
            log.text_step.reset();
            if (index < log.steps.size()) {
              // A text step that never received text is removed, so no blank message remains. No
              // other index needs shifting here, because the waiting and thinking indices were
              // cleared above.
              const auto& content = log.steps[index]["content"];
              if (content.is_string() && !content.get_ref<const std::string&>().empty())
                log.steps[index]["running"] = false;
              else
                log.steps.erase(log.steps.begin() + static_cast<std::ptrdiff_t>(index));
            }
          }
          log.changed = true;
        } else {
          signal = false;
        }
      }
    }
  }
  // Woken outside the lock, so the reporter does not wake only to wait for the mutex.
  if (signal) log.changed_signal.wake();
}

Json last_steps(const OrderStepLog& log) {
  // With 150 steps and a limit of 120 this starts at index 30; with 120 or fewer it starts at 0.
  const std::size_t from = log.steps.size() > kReportedSteps ? log.steps.size() - kReportedSteps : 0;
  Json out = Json::array();
  for (std::size_t i = from; i < log.steps.size(); ++i) out.push_back(log.steps[i]);
  return out;
}

Json close_step_log(OrderStepLog& log) {
  // Takes the mutex itself, so the caller must not hold it: std::mutex is not recursive.
  // last_steps below relies on this lock.
  std::lock_guard lock(log.mutex);
  for (auto& step : log.steps) {
    if (!step.is_object()) continue;
    auto it = step.find("running");
    if (it != step.end() && it->is_boolean() && it->get<bool>()) *it = false;
  }
  return last_steps(log);
}

}  // namespace vornix::team

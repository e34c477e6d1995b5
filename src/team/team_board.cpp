/*
 * Asks the platform's chat endpoint to rewrite the team's board after an order has finished, and
 * reduces the reply to a bounded, well-formed board. spawn_board_update does this on its own
 * thread: update_team_board builds the prompt, reads the streamed reply line by line and hands the
 * collected text to parse_board_reply. A new board reaches the runner through the session's
 * pending list, followed by a wake. A failure on the way yields no board, so nothing is added to
 * that list.
 */
#include "team/team_board.hpp"

#include <nlohmann/json.hpp>

#include "agent/engine/ai_error.hpp"
#include "agent/engine/chat_request.hpp"
#include "agent/engine/chat_stream.hpp"
#include "agent/shared/text_limits.hpp"
#include "app/origin.hpp"
#include "base/ascii.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;

// The deepest nesting of arrays and objects in JSON-like text, strings skipped.
std::size_t nesting(std::string_view text) {
  // Brackets inside strings do not count, and a closing bracket without an opening one is ignored
  // so that depth cannot fall below zero. The text {"a":[1,"["]} gives 2.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
    else if ((c == '}' || c == ']') && depth > 0) --depth;
  }
  return deepest;
}

// Blank text counts as absent. Trimming comes before the cut, so leading spaces do not use up the
// limit.
std::optional<std::string> trimmed_string(const Json& object, const char* key, std::size_t limit) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto trimmed = utf8::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(utf8::first_chars(trimmed, limit));
}

std::string board_status(const Json& goal) {
  // The model's wording is folded into three states. " Finished " becomes done and "stuck" becomes
  // blocked, while a missing, mistyped or unknown status becomes active.
  std::string status = "active";
  if (auto it = goal.find("status"); it != goal.end() && it->is_string()) {
    status = ascii_lower(utf8::trim(it->get_ref<const std::string&>()));
  }
  if (status == "done" || status == "finished" || status == "completed") return "done";
  if (status == "blocked" || status == "stuck" || status == "failed") return "blocked";
  return "active";
}

}  // namespace

std::string board_user_prompt(const Json* board, const std::string& requester, const std::string& request,
                              const std::string& outcome) {
  // A null pointer and a JSON null both stand for no board yet, and the model then gets an empty
  // board of the shape it must return.
  const std::string current = board && !board->is_null() ? board->dump(-1, ' ', false, Json::error_handler_t::replace)
                                                         : std::string(R"({"goals":[],"next":[]})");
  std::string text;
  text += "Current board (JSON):\n";
  text += current + "\n";
  text += "\n";
  text += "A request just finished.\n";
  text += "Requested by: " + requester + "\n";
  // The request and the outcome are cut, so that one long order cannot swell the prompt without
  // limit.
  text += "Request: " + agent::truncate_chars(request, 2000) + "\n";
  text += "Outcome: " + agent::truncate_chars(outcome, 3000) + "\n";
  text += "\n";
  text += "Update the board:\n";
  text += "- goals are short (at most 12 words) features or tasks as the team would say them, not file names;\n";
  text +=
      "- set the request's goal to \"done\" (or \"blocked\", with why in note, when it failed); add it if it is new;\n";
  text +=
      "- keep the other goals unless this outcome changes them; at most 25 goals, dropping the oldest done ones "
      "first;\n";
  text += "- \"by\" is who asked for it; \"next\" is 1-5 sensible next steps;\n";
  text += "- write in the language the team uses.\n";
  text +=
      R"(Return exactly this JSON shape: {"goals":[{"title":"…","status":"done"|"active"|"blocked","note":"…",)"
      R"("by":"…"}],"next":["…"]})";
  return text;
}

std::optional<Json> parse_board_reply(std::string_view reply) {
  // Takes the text from the first opening brace to the last closing one, which drops prose or a
  // code fence around the JSON. A reply such as "} {" has them the wrong way round and is refused.
  const auto open = reply.find('{');
  const auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const std::string_view inner = reply.substr(open, close - open + 1);
  // Measured on the raw text, so a reply nested too deeply never reaches the parser.
  if (nesting(inner) > kMaxBoardNesting) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // refuses.
  Json value = Json::parse(inner, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  // The goals array is required, though it may be empty; a missing "next" merely gives an empty
  // list.
  auto goals_in = value.find("goals");
  if (goals_in == value.end() || !goals_in->is_array()) return std::nullopt;

  Json goals = Json::array();
  for (const auto& goal : *goals_in) {
    // Counts the goals kept so far, so entries skipped for a missing title do not use up places.
    if (goals.size() >= kMaxBoardGoals) break;
    if (!goal.is_object()) continue;
    auto title = trimmed_string(goal, "title", 120);
    if (!title) continue;
    // Each goal is built anew from the known members, so anything else the model added is left out
    // of the board.
    Json kept = {{"title", *title}, {"status", board_status(goal)}};
    if (auto note = trimmed_string(goal, "note", 300)) kept["note"] = *note;
    if (auto by = trimmed_string(goal, "by", 60)) kept["by"] = *by;
    goals.push_back(std::move(kept));
  }
  Json next = Json::array();
  if (auto it = value.find("next"); it != value.end())
    for (auto& item : agent::board_next_items(*it, kMaxBoardNext)) next.push_back(std::move(item));
  return Json{{"goals", std::move(goals)}, {"next", std::move(next)}};
}

std::optional<Json> update_team_board(const app::AppHandle& app, const Json* board, const std::string& requester,
                                      const std::string& request, const std::string& outcome) {
  auto origin = net::parse_url(app::server_origin(app));
  if (!origin) return std::nullopt;
  // The endpoint path is resolved against the origin, the same one the cookies are fetched for.
  auto url = net::parse_url(agent::kChatCompletionsPath, &*origin);
  if (!url) return std::nullopt;
  const std::string cookie = app::web_view_cookies(app, origin->href());

  net::HttpClient::Settings settings;
  settings.connect_timeout = 10s;
  settings.total_timeout = 180s;
  // The request carries the sign-in cookies: it never leaves the platform's origin.
  settings.redirects = net::RedirectPolicy::same_origin;
  net::HttpClient client(settings);

  const std::vector<Json> messages = {
      Json{{"content", kBoardSystemText}, {"role", "system"}},
      Json{{"content", board_user_prompt(board, requester, request, outcome)}, {"role", "user"}}};
  auto ai = agent::make_ai_request(url->href(), agent::plain_request_body(messages), "board", uuid_v4(), cookie);

  const auto sink = agent::StreamSink::quiet();
  agent::StreamAttempt attempt;
  std::string buffer, error_body;
  bool done = false;
  int status = 0;
  net::HttpRequest http;
  http.method = "POST";
  http.url = ai.url;
  http.headers = ai.headers;
  http.body = ai.body;
  // The status is noted before the body arrives, because on_body uses it to tell a reply stream
  // from an error text.
  http.on_head = [&](const net::HttpReply& head) {
    status = head.status;
    return true;
  };
  http.on_body = [&](std::string_view chunk) {
    if (status < 200 || status > 299) {
      // The size is tested before appending, so the text can pass 1 MiB by part of one chunk,
      // after which further chunks are ignored.
      if (error_body.size() < (1u << 20)) error_body.append(chunk);
      return true;
    }
    // Chunks need not end at a line break, so an unfinished line waits here for the next one. The
    // chunks "ab\ncd" and "e\n" give the lines "ab" and "cde", each with its newline.
    buffer.append(chunk);
    std::size_t start = 0;
    for (auto nl = buffer.find('\n', start); nl != std::string::npos; nl = buffer.find('\n', start)) {
      const std::string_view line(buffer.data() + start, nl + 1 - start);
      start = nl + 1;
      if (agent::handle_stream_line(sink, attempt, line)) {
        done = true;
        return false;
      }
      if (attempt.fatal) return false;
    }
    // Erased once per chunk and not per line; start then marks the beginning of the unfinished
    // line.
    buffer.erase(0, start);
    return true;
  };
  const auto reply = client.send(http);

  auto log_failure = [&](int code, const std::string& message) {
    app.write_log("team-board failed (" + std::to_string(code) + "): " + message);
  };
  // Status is still 0 only if no response head arrived, so this is a connection failure and not an
  // answer from the server.
  if (status == 0) {
    log_failure(0, "서버에 연결하지 못했어요: " + reply.error_text);
    return std::nullopt;
  }
  if (status < 200 || status > 299) {
    log_failure(status, agent::read_ai_error(error_body));
    return std::nullopt;
  }
  // A stream may end without a final newline, which leaves its last line in the buffer.
  if (!done && !buffer.empty()) agent::handle_stream_line(sink, attempt, buffer);
  const auto calls = agent::finish_tool_calls(attempt.reply.tool_calls);
  const bool has_output = !attempt.reply.content.empty() || !calls.empty();
  // An error after some output is not fatal here: the text received so far goes on to the parser,
  // which decides whether it is a whole board.
  if (attempt.error && !has_output) {
    log_failure(attempt.error->status, attempt.error->message);
    return std::nullopt;
  }
  const auto& finish = attempt.reply.finish_reason;
  // A finish reason is enough without the end marker, unless that reason is "error". A proper end
  // with no output passes this check and is then logged as not a board.
  const bool ended_properly = !attempt.error && (done || finish) && finish != std::optional<std::string>("error");
  if (!has_output && !ended_properly) {
    log_failure(0, !reply.ok() && !reply.error_text.empty() ? reply.error_text
                                                             : "the server ended the reply before it began");
    return std::nullopt;
  }
  auto parsed = parse_board_reply(attempt.reply.content);
  if (!parsed) app.write_log("team-board: not a board: " + agent::truncate_chars(attempt.reply.content, 200));
  return parsed;
}

void spawn_board_update(TeamRunner& runner, const Order& order, const std::string& outcome) {
  // The thread captures its own copies and not the runner, so it does not depend on the runner or
  // the order outliving the request.
  spawn_thread([app = runner.app, session = runner.session, board = runner.view.board, order_id = order.id,
                requester = order.author_name, request = order.text, outcome] {
    try {
      auto next = update_team_board(app, board.get(), requester, request, outcome);
      if (!next) return;
      // The board is stored with its order's id before the wake, so the woken runner can tell
      // which order it came from.
      auto shared = std::make_shared<const Json>(std::move(*next));
      (void)session->pending_boards.write([&](auto& list) { list.emplace_back(order_id, shared); });
      session->wake.wake();
    } catch (...) {
    }
  });
}

}  // namespace vornix::team

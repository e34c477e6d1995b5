#pragma once
// The wire format between the injected page script and the shell. JSON stays text here.
//
// A call is the body of a POST to the asset origin's bridge path, one string: token "\n" args-json
// "\n" name. JSON.stringify never puts a raw line feed in its output, so the first two line feeds
// split the fields and the name is the rest. The answer is the response's text: "1" followed by the
// JSON result, or "0" followed by the error text.
//
// A request rather than a script message: WebKit makes a fresh script engine in both processes for
// every script message that comes after ten quiet seconds (to convert the message and its reply),
// which a page at rest, calling once a minute, paid for on every call.
#include <optional>
#include <string>
#include <string_view>

namespace vornix::shell {

inline constexpr const char* kBridgePath = "/.bridge";

struct BridgeCall {
  std::string name;
  std::string args_json;
};

// None when the message is malformed or its token is not `token` (a frame that is not our page).
std::optional<BridgeCall> parse_bridge_message(std::string_view message, std::string_view token);

std::string bridge_answer_ok(std::string_view json);
std::string bridge_answer_error(std::string_view text);

// The script injected at document start into the page's top frame: defines
// globalThis.__VORNIX__ = { invoke(name, args) -> Promise, listen(event, handler) -> unlisten,
// version }. Handlers receive the event's payload.
std::string bridge_user_script(std::string_view token, std::string_view version);

// JavaScript that delivers one event to the page's listeners.
std::string bridge_event_script(std::string_view event, std::string_view payload_json);

// A JavaScript/JSON string literal (double quotes) for any UTF-8 text.
std::string js_string_literal(std::string_view text);

// A random token for one run (hex, 32 characters).
std::string make_bridge_token();

}  // namespace vornix::shell

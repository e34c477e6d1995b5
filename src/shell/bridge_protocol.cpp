/*
 * Defines the text that passes between the page and the program: calls coming in, answers and
 * events going back, and the script that gives the page its side of it. make_bridge_token supplies
 * the token, bridge_user_script places it in the page's script, and parse_bridge_message accepts
 * only messages that begin with it. The script and the C++ functions spell out the same formats,
 * so a change on one side needs the same change on the other.
 */
#include "shell/bridge_protocol.hpp"

#include "base/json_quote.hpp"
#include "shell/shell.hpp"

#include <sys/random.h>

#include <cstdio>
#include <random>

namespace vornix::shell {

// A message is the token, the arguments and the name, separated by line feeds: "ab12\n{}\nsave"
// gives the arguments {} and the name save. JSON.stringify escapes line feeds inside strings, so
// the second one does end the arguments; everything after it belongs to the name.
std::optional<BridgeCall> parse_bridge_message(std::string_view message, std::string_view token) {
  auto first = message.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = message.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view got = message.substr(0, first);
  // Constant-time compare: the token is the only thing that tells our page from a frame inside it.
  if (token.empty() || got.size() != token.size()) return std::nullopt;
  unsigned char diff = 0;
  // Differences are gathered over the full length instead of stopping at the first, so the time
  // taken does not tell how much of the token matched.
  for (std::size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ token[i]);
  if (diff != 0) return std::nullopt;
  BridgeCall call;
  call.args_json = std::string(message.substr(first + 1, second - first - 1));
  call.name = std::string(message.substr(second + 1));
  return call;
}

// The first character tells the page's invoke whether to parse the rest as JSON ('1') or to throw
// it as text ('0').
std::string bridge_answer_ok(std::string_view json) { return "1" + std::string(json); }
std::string bridge_answer_error(std::string_view text) { return "0" + std::string(text); }

std::string js_string_literal(std::string_view text) { return json_quote(text); }

std::string bridge_user_script(std::string_view token, std::string_view version) {
  // The script does nothing inside a frame, so the token stays with the top window. Values are
  // inserted as quoted literals, which keeps quotes and backslashes in them from ending the string
  // early.
  std::string s = R"JS((() => {
  if (window.top !== window) return;
  const endpoint = )JS";
  s += js_string_literal(std::string(kAssetOrigin) + kBridgePath);
  s += R"JS(;
  const token = )JS";
  s += js_string_literal(token);
  s += R"JS(;
  const version = )JS";
  s += js_string_literal(version);
  // listen wraps the handler in an object of its own, so the same function can be registered twice
  // and removed separately. deliver walks over a copy of the set, which lets handlers add or
  // remove listeners, and one that throws does not stop the others.
  s += R"JS(;
  const listeners = new Map();
  const invoke = (name, args) => {
    let body;
    try {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (body === undefined) body = "{}";
    const message = token + "\n" + body + "\n" + String(name);
    return fetch(endpoint, { method: "POST", body: message }).then((r) => r.text()).then((s) => {
      if (s[0] === "1") return JSON.parse(s.slice(1));
      throw s.slice(1);
    }, (e) => { throw String(e && e.message ? e.message : e); });
  };
  const listen = (event, handler) => {
    const key = String(event);
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(globalThis, "__VORNIX__", { value: Object.freeze({ invoke, listen, version }), enumerable: )JS"
    R"JS(false });
  Object.defineProperty(globalThis, "__VORNIX_EVENT__", { value: deliver, enumerable: false });
})();
)JS";
  return s;
}

// The payload is inserted as an expression, not as a string, so it must be valid JSON text; an
// empty one becomes null. The test in front makes the call do nothing where the user script has
// not run.
std::string bridge_event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "globalThis.__VORNIX_EVENT__ && globalThis.__VORNIX_EVENT__(";
  s += js_string_literal(event);
  s += ", (";
  s += payload_json.empty() ? std::string_view("null") : payload_json;
  s += "));";
  return s;
}

std::string make_bridge_token() {
  unsigned char bytes[16];
  // A short or failed read falls back to random_device, which then fills all 16 bytes anew.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, so 0xaf gives "af" and the token has 32 characters. None is a line feed,
    // which parse_bridge_message relies on.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace vornix::shell

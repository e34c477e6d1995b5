/*
 * Turns a command name and a JSON text into a call of a registered body and passes the result to
 * the reply. make_command_handler() wraps a Dispatcher, whose dispatch_command() finds the table
 * row and the body, then has run_call() do the work at once or on the task pool. run_call()
 * decodes the arguments in row order, calls the body and replies, turning exceptions into error
 * answers. Bodies are registered with provide(), which changes the map without taking a lock, so
 * registration must not overlap with dispatching.
 */
#include "command/dispatcher.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/pool.hpp"
#include "command/command_table.hpp"

namespace vornix::command {
namespace {

using json = nlohmann::json;

// The mismatch as a JSON reader would describe it.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The parser stores whole numbers without a minus sign as unsigned and those with one as signed.
// For u16, 65535 passes, 65536 and -1 give "invalid value", and 1.5 gives "invalid type", as does
// 1.0, which parses as a float.
Result<std::uint64_t> whole_number(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  } else {
    return fail(invalid_type(v, expected));
  }
  return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
}

// Decodes one argument that comes from the page; the error is the mismatch text.
Result<CommandArgs::Value> decode_value(ArgKind kind, const json& v) {
  switch (kind) {
    case ArgKind::text:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      return v.get<std::string>();
    case ArgKind::optional_text:
      if (v.is_null()) return std::optional<std::string>();
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      return std::optional<std::string>(v.get<std::string>());
    case ArgKind::u32: {
      auto n = whole_number(v, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!n) return fail(n.error());
      return static_cast<std::uint32_t>(*n);
    }
    case ArgKind::u16: {
      auto n = whole_number(v, std::numeric_limits<std::uint16_t>::max(), "u16");
      if (!n) return fail(n.error());
      return static_cast<std::uint16_t>(*n);
    }
    case ArgKind::optional_bool:
      if (v.is_null()) return std::optional<bool>();
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      return std::optional<bool>(v.get<bool>());
    case ArgKind::text_list: {
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      std::vector<std::string> items;
      for (const auto& item : v) {
        // One item of the wrong kind rejects the whole list, and the message describes that item,
        // not the array.
        if (!item.is_string()) return fail(invalid_type(item, "a string"));
        items.push_back(item.get<std::string>());
      }
      return items;
    }
    case ArgKind::state: break;
  }
  return fail("not an argument from the page");
}

bool optional_kind(ArgKind kind) { return kind == ArgKind::optional_text || kind == ArgKind::optional_bool; }

Result<CommandArgs> decode_args(const app::AppHandle& app, const CommandSpec& spec, const std::string& args_json) {
  // A call whose arguments are not an object has no keys.
  json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is not an object
  // either, so such a call fails only if the command requires a key.
  if (!args.is_object()) args = json::object();

  CommandArgs out;
  const std::string name(spec.name);
  for (const auto& arg : spec.args) {
    const std::string key(arg.key);
    if (arg.kind == ArgKind::state) {
      // An app handle without a state registry is treated like a name nobody registered.
      auto state = app.states ? app.states->find(arg.state_name) : std::nullopt;
      if (!state)
        return fail("state not managed for field `" + key + "` on command `" + name +
                    "`. You must call `.manage()` before using this command");
      out.add(arg.key, StateRef{std::move(state->object), state->type});
      continue;
    }
    auto it = args.find(key);
    if (it == args.end()) {
      if (optional_kind(arg.kind)) {
        // Decoding null yields the empty optional of the right type, so value() cannot fail here,
        // and a body sees no difference between an absent key and null.
        out.add(arg.key, decode_value(arg.kind, nullptr).value());
        continue;
      }
      return fail("invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " +
                  key);
    }
    auto value = decode_value(arg.kind, *it);
    if (!value) return fail("invalid args `" + key + "` for command `" + name + "`: " + value.error());
    out.add(arg.key, std::move(*value));
  }
  return out;
}

// Decodes, runs and answers one call on the current thread.
void run_call(const app::AppHandle& app, const CommandSpec& spec, const CommandBody* body, const std::string& args_json,
              const shell::Reply& reply) {
  Result<std::string> answer;
  // The try ends before the reply is made, so an exception from the reply itself is not turned
  // into a second answer.
  try {
    auto args = decode_args(app, spec, args_json);
    if (!args)
      answer = fail(args.error());
    else if (!body || !*body)
      answer = fail(std::string(spec.name) + " is not available in this build");
    else
      answer = (*body)(app, *args);
  } catch (const std::exception& e) {
    answer = fail(std::string(spec.name) + " failed: " + e.what());
  } catch (...) {
    answer = fail(std::string(spec.name) + " failed");
  }
  reply(std::move(answer));
}

}  // namespace

Dispatcher::Dispatcher(app::AppHandle app) : app_(std::move(app)) {}

void Dispatcher::provide(std::string_view name, CommandBody body) {
  // A misspelt name fails at registration; its body could never be reached, since dispatch goes
  // through the table. A second body for the same name replaces the first.
  if (!find_command(name)) throw std::logic_error("no command named " + std::string(name));
  bodies_.insert_or_assign(std::string(name), std::move(body));
}

bool Dispatcher::dispatch_command(const std::string& name, const std::string& args_json, shell::Reply reply) const {
  const CommandSpec* spec = find_command(name);
  // False means an unknown name, with the reply not yet called. True says only that the name is
  // known: a failed call also returns true and reports through the reply.
  if (!spec) return false;
  auto it = bodies_.find(name);
  // A known command without a body still goes to run_call(), which checks the arguments first and
  // then answers with an error.
  const CommandBody* body = it == bodies_.end() ? nullptr : &it->second;
  if (spec->runs == Runs::immediate) {
    run_call(app_, *spec, body, args_json, reply);
    return true;
  }
  // The task owns copies of everything it needs; the dispatcher keeps no handle to it.
  task_pool().post([app = app_, spec, body = body ? *body : CommandBody{}, args_json, reply = std::move(reply)] {
    // spec is a plain pointer into the static table, so it is still valid when the task runs.
    run_call(app, *spec, &body, args_json, reply);
  });
  return true;
}

shell::CommandHandler make_command_handler(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher](const std::string& name, const std::string& args_json, shell::Reply reply) {
    // reply is passed as a copy, because it is needed again here when the name is unknown.
    if (!dispatcher->dispatch_command(name, args_json, reply)) reply(fail("Command " + name + " not found"));
  };
}

}  // namespace vornix::command

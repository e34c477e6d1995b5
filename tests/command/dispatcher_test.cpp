// The command table through the dispatcher: names, argument keys and kinds, decoding order and
// rejection texts, and where each command runs.
#include "command/dispatcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "command/call.hpp"
#include "command/command_table.hpp"
#include "support/build_tree.hpp"
#include "support/recording_shell.hpp"

namespace vornix::command {
namespace {

using nlohmann::json;
using test::call;

// One command of the page contract that the build writes from the table: name, runs, arguments
// in decoding order with their kinds (text, optional_text, u32, u16, optional_bool, text_list,
// state) and, for state arguments, the name of the state object.
struct Arg {
  // The state field stays empty unless kind is state.
  std::string key, kind, state;
};

struct Expected {
  std::string name;
  Runs runs;
  std::vector<Arg> args;
  // GoogleTest finds this function by argument-dependent lookup and prints the command name for a
  // parameter; without it, it would fall back to dumping the object's bytes.
  friend void PrintTo(const Expected& e, std::ostream* out) { *out << e.name; }
};

// Reads the contract in file order, which later checks rely on. A missing file or a missing key
// throws, except for state, which defaults to empty. A runs value other than immediate is taken as
// task.
std::vector<Expected> contract_commands() {
  std::ifstream in(test::build_tree() / "page-contract.json");
  if (!in) throw std::runtime_error("no page contract in the build folder");
  const json doc = json::parse(in);
  std::vector<Expected> out;
  for (const auto& c : doc.at("commands")) {
    Expected e{c.at("name"), c.at("runs") == "immediate" ? Runs::immediate : Runs::task, {}};
    for (const auto& a : c.at("args")) e.args.push_back({a.at("key"), a.at("kind"), a.value("state", "")});
    out.push_back(std::move(e));
  }
  return out;
}

// Parses the file on first use and keeps the list until the program ends, so the returned
// reference stays valid and the parameterized tests and the size test see the same data.
const std::vector<Expected>& contract() {
  static const std::vector<Expected> commands = contract_commands();
  return commands;
}

const std::vector<Arg>& args_of(const Expected& e) { return e.args; }
bool is_state(const Arg& a) { return a.kind == "state"; }
bool is_optional(const Arg& a) { return a.kind == "optional_text" || a.kind == "optional_bool"; }

// Every state object the table names, registered under its name (as a char: the tests only compare
// addresses).
struct States {
  std::map<std::string, std::shared_ptr<char>> objects;
  // Several arguments may name the same state. emplace keeps the object stored first, so each name
  // has exactly one address to compare with.
  States() {
    for (const auto& e : contract())
      for (const auto& a : e.args)
        if (is_state(a)) objects.emplace(a.state, std::make_shared<char>());
  }
  // Registers under the name text, because the objects all have the same type and could not be
  // told apart by it.
  void manage_all(shell::StateRegistry& r) {
    for (const auto& [name, object] : objects) r.manage(object, name);
  }
  const void* of(const std::string& name) const { return objects.at(name).get(); }
};

// A full argument object for the command, with one extra key that nothing asks for.
json full_args(const Expected& e) {
  // State arguments get no entry here, since they come from the registry and not from the page.
  json args = {{"unusedExtraKey", {1, 2}}};
  for (const auto& a : args_of(e)) {
    // Each text value contains its own key, so mixed-up arguments show in the result: the key dir
    // gives t-dir. The numeric kinds use their largest values, 4294967295 and 65535, to prove that
    // the full range is accepted.
    if (a.kind == "text") args[a.key] = "t-" + a.key;
    else if (a.kind == "optional_text") args[a.key] = "o-" + a.key;
    else if (a.kind == "u32") args[a.key] = 4294967295u;
    else if (a.kind == "u16") args[a.key] = 65535;
    else if (a.kind == "optional_bool") args[a.key] = true;
    else if (a.kind == "text_list") args[a.key] = {"a", "b"};
  }
  return args;
}

// Reads back every argument with the accessor of its expected kind, so a key or kind that differs
// from the table makes the body throw; also notes the thread it ran on.
CommandBody echo_body(const Expected& e, const States& states, std::thread::id* ran_on) {
  // The command description is copied into the body, but states and ran_on are only referred to,
  // so both must outlive every call.
  return [e, &states, ran_on](const app::AppHandle&, const CommandArgs& args) -> Result<std::string> {
    *ran_on = std::this_thread::get_id();
    json out = json::object();
    // The last branch takes whatever kind is left as a state and compares addresses, so an object
    // registered under the wrong name comes back as other and fails the comparison.
    for (const auto& a : args_of(e)) {
      if (a.kind == "text") out[a.key] = args.text(a.key);
      else if (a.kind == "optional_text")
        out[a.key] = args.optional_text(a.key) ? json(*args.optional_text(a.key)) : json();
      else if (a.kind == "u32") out[a.key] = args.u32(a.key);
      else if (a.kind == "u16") out[a.key] = args.u16(a.key);
      else if (a.kind == "optional_bool")
        out[a.key] = args.optional_bool(a.key) ? json(*args.optional_bool(a.key)) : json();
      else if (a.kind == "text_list") out[a.key] = args.text_list(a.key);
      else out[a.key] = &args.state<char>(a.key) == states.of(a.state) ? "registered" : "other";
    }
    return out.dump();
  };
}

// Derives the expected answer from the same full arguments that were sent: the extra key is
// dropped, states turn into the word registered, and optional values become null when
// optionals_none is set.
json expected_echo(const Expected& e, bool optionals_none) {
  json out = full_args(e);
  out.erase("unusedExtraKey");
  for (const auto& a : args_of(e)) {
    if (is_state(a)) out[a.key] = "registered";
    if (optionals_none && is_optional(a)) out[a.key] = nullptr;
  }
  return out;
}

// Runs once for every command in the contract, with all states registered and an echoing body in
// place of the real one, so only the lookup, decoding and scheduling are under test.
class CommandTable : public ::testing::TestWithParam<Expected> {
 protected:
  void SetUp() override {
    states.manage_all(*registry);
    app::AppHandle handle;
    handle.states = registry;
    dispatcher = std::make_unique<Dispatcher>(handle);
    dispatcher->provide(GetParam().name, echo_body(GetParam(), states, &ran_on));
  }
  States states;
  std::shared_ptr<shell::StateRegistry> registry = std::make_shared<shell::StateRegistry>();
  std::unique_ptr<Dispatcher> dispatcher;
  // Written by the body, perhaps on a pool thread, and read only after call() has returned the
  // answer. Waiting on that future orders the write before the read, so no lock is needed.
  std::thread::id ran_on;
};

TEST_P(CommandTable, DecodesEveryArgumentOfItsKindAndIgnoresExtraKeys) {
  const Expected& e = GetParam();
  auto answer = call(*dispatcher, e.name, full_args(e).dump());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(json::parse(**answer), expected_echo(e, false));
  // Immediate commands have to run on the caller's own thread, and task commands on a different
  // one.
  if (e.runs == Runs::immediate) EXPECT_EQ(ran_on, std::this_thread::get_id());
  else EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_P(CommandTable, OptionalArgumentsMayBeMissingOrNull) {
  const Expected& e = GetParam();
  // One copy loses the optional keys and the other sets them to null; both must decode to the same
  // empty values. For a command without optional arguments both copies equal the full set, and the
  // test still holds.
  json missing = full_args(e), nulls = full_args(e);
  for (const auto& a : args_of(e))
    if (is_optional(a)) missing.erase(a.key), nulls[a.key] = nullptr;
  for (const json& args : {missing, nulls}) {
    auto answer = call(*dispatcher, e.name, args.dump());
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(json::parse(**answer), expected_echo(e, true));
  }
}

TEST_P(CommandTable, EachMissingRequiredKeyIsRejectedByName) {
  const Expected& e = GetParam();
  for (const auto& a : args_of(e)) {
    if (is_state(a) || is_optional(a)) continue;
    // Starts from a full set each round, so exactly one key is missing and the error can only be
    // about that one.
    json args = full_args(e);
    args.erase(a.key);
    auto answer = call(*dispatcher, e.name, args.dump());
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer) << a.key;
    EXPECT_EQ(answer->error(), "invalid args `" + a.key + "` for command `" + e.name + "`: command " + e.name +
                                   " missing required key " + a.key);
  }
}

TEST_P(CommandTable, WithNoStateRegisteredOnlyStatefulCommandsAreRejected) {
  const Expected& e = GetParam();
  auto args = args_of(e);
  // This dispatcher has an empty registry, in contrast to the fixture's, which holds every state.
  Dispatcher bare(app::AppHandle{std::make_shared<shell::StateRegistry>(), nullptr, nullptr, nullptr});
  bare.provide(e.name, [](const app::AppHandle&, const CommandArgs&) -> Result<std::string> { return "1"; });
  // State comes before every other argument, so even an empty argument object names the state.
  auto answer = call(bare, e.name, args.empty() || !is_state(args[0]) ? full_args(e).dump() : "{}");
  ASSERT_TRUE(answer);
  if (args.empty() || !is_state(args[0])) {
    EXPECT_EQ(answer->value_or(answer->error()), "1");
  } else {
    ASSERT_FALSE(*answer);
    // The text gives the argument key and not the name of the state object.
    EXPECT_EQ(answer->error(), "state not managed for field `" + args[0].key + "` on command `" + e.name +
                                   "`. You must call `.manage()` before using this command");
  }
}

TEST_P(CommandTable, OnlyTheExactNameMatches) {
  std::string name = GetParam().name;
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Covers upper case, a trailing space, a leading space and a lost last letter: pty_kill is tried
  // as PTY_KILL, with a space on either side, and as pty_kil.
  for (const std::string& other : {upper, name + " ", " " + name, name.substr(0, name.size() - 1)}) {
    // call() gives an empty optional when the dispatcher does not handle a name, which is
    // different from a handled call that failed.
    EXPECT_FALSE(call(*dispatcher, other)) << other;
    std::string rejected;
    // The handler wants a shared pointer, but the fixture's unique_ptr owns the dispatcher. The
    // empty deleter lends it out without a second delete, so the handler must not outlive the
    // fixture. The rejection has to arrive before the handler returns, because rejected is read
    // right after it.
    make_command_handler(std::shared_ptr<const Dispatcher>(dispatcher.get(), [](auto*) {}))(
        other, "{}", [&](Result<std::string> r) { rejected = r ? *r : r.error(); });
    EXPECT_EQ(rejected, "Command " + other + " not found");
  }
}

// The command name becomes the test's suffix, so names must be unique and use only characters that
// GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(All, CommandTable, ::testing::ValuesIn(contract()),
                         [](const auto& info) { return info.param.name; });

TEST(CommandTableSize, TheContractHoldsExactlyTheFortyFiveCommandsOfTheTable) {
  ASSERT_EQ(contract().size(), 45u);
  ASSERT_EQ(command_table().size(), 45u);
  // Both sizes were asserted above, so the index is valid in both lists. The order has to agree
  // too, not just the set of names.
  for (std::size_t i = 0; i < contract().size(); ++i) EXPECT_EQ(command_table()[i].name, contract()[i].name);
}

// Values of the wrong JSON type or out of range: the "invalid args" frame with the reader's text.
TEST(ArgumentKinds, WrongTypesAndRangesAreRejected) {
  // The key names the argument that the rejection must mention. The loop below treats a row with
  // an empty key as a call that has to run.
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* detail;  // empty: accepted
  };
  // The limits are tried one step outside: -1 and 4294967296 for u32, 65536 for u16. A number sent
  // as text is a type error and is not converted, and a list is checked element by element.
  const Case cases[] = {
      {"pty_write", R"({"id": -1, "data": "x"})", "id", "invalid value: integer `-1`, expected u32"},
      {"pty_write", R"({"id": 4294967296, "data": "x"})", "id", "invalid value: integer `4294967296`, expected u32"},
      {"pty_write", R"({"id": 1.5, "data": "x"})", "id", "invalid type: floating point `1.5`, expected u32"},
      {"pty_write", R"({"id": "7", "data": "x"})", "id", "invalid type: string \"7\", expected u32"},
      {"pty_write", R"({"id": 0, "data": "x"})", "", ""},
      {"pty_write", R"({"id": 7, "data": null})", "data", "invalid type: null, expected a string"},
      {"pty_write", R"({"id": 7, "data": 5})", "data", "invalid type: integer `5`, expected a string"},
      {"pty_resize", R"({"id": 1, "cols": 65536, "rows": 1})", "cols", "invalid value: integer `65536`, expected u16"},
      {"pty_resize", R"({"id": 1, "cols": 80, "rows": true})", "rows", "invalid type: boolean `true`, expected u16"},
      // The first failing argument decides the text.
      {"pty_resize", R"({"id": -2, "cols": -3})", "id", "invalid value: integer `-2`, expected u32"},
      {"agent_send", R"({"id": 1, "conversation": "c", "dir": "d", "system": "s", "text": "t", "mode": 3})", "mode",
       "invalid type: integer `3`, expected a string"},
      {"team_takeover", R"({"activityId": "a", "force": "yes"})", "force",
       "invalid type: string \"yes\", expected a boolean"},
      {"team_takeover", R"({"activityId": "a", "force": false})", "", ""},
      {"links_add", R"({"dir": "d", "paths": ["a", 1]})", "paths", "invalid type: integer `1`, expected a string"},
      {"links_add", R"({"dir": "d", "paths": "a"})", "paths", "invalid type: string \"a\", expected a sequence"},
      {"links_add", R"({"dir": "d", "paths": {}})", "paths", "invalid type: map, expected a sequence"},
      {"links_add", R"({"dir": "d", "paths": []})", "", ""},
  };
  States states;
  auto registry = std::make_shared<shell::StateRegistry>();
  // With every state present, a command that needs one gets past it and fails on the argument
  // under test.
  states.manage_all(*registry);
  Dispatcher d(app::AppHandle{registry, nullptr, nullptr, nullptr});
  for (const auto& c : cases) {
    // Several rows use the same command, so providing a body again for a name must be accepted.
    d.provide(c.command, [](const app::AppHandle&, const CommandArgs&) -> Result<std::string> { return "\"ran\""; });
    auto answer = call(d, c.command, c.args);
    ASSERT_TRUE(answer);
    if (!*c.key) {
      EXPECT_EQ(answer->value_or("error: " + answer->error()), "\"ran\"") << c.args;
    } else {
      ASSERT_FALSE(*answer) << c.args;
      EXPECT_EQ(answer->error(),
                std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.detail);
    }
  }
}

TEST(Dispatcher, CommandsWithoutABodyAreNotAvailableAndArgumentsNotAnObjectHaveNoKeys) {
  // All states are registered so that the calls below fail for the lack of a body and not for a
  // missing state.
  States states;
  auto registry = std::make_shared<shell::StateRegistry>();
  states.manage_all(*registry);
  Dispatcher d(app::AppHandle{registry, nullptr, nullptr, nullptr});
  EXPECT_EQ(call(d, "workspace_open")->error(), "workspace_open is not available in this build");
  EXPECT_EQ(call(d, "pty_kill", R"({"id": 3})")->error(), "pty_kill is not available in this build");
  // Decoding comes first: a bad call of a missing command still names its argument.
  EXPECT_EQ(call(d, "pty_kill", "[1]")->error(),
            "invalid args `id` for command `pty_kill`: command pty_kill missing required key id");
  // A name outside the command table is refused as soon as a body is provided for it, before any
  // call is made.
  EXPECT_THROW(d.provide("no_such_command", {}), std::logic_error);
}

TEST(Dispatcher, AStateOfAnotherTypeIsAProgrammingErrorNotACrash) {
  auto registry = std::make_shared<shell::StateRegistry>();
  // The name matches, so decoding succeeds; only the body's request for a double finds an int.
  // That mismatch has to come back as an error answer.
  registry->manage(std::make_shared<int>(), "UpdateState");
  Dispatcher d(app::AppHandle{registry, nullptr, nullptr, nullptr});
  d.provide("update_install", [](const app::AppHandle&, const CommandArgs& args) -> Result<std::string> {
    return std::to_string(args.state<double>());
  });
  auto answer = call(d, "update_install");
  ASSERT_TRUE(answer && !*answer);
  // rfind with position 0 is a prefix test, which leaves the rest of the message, after the fixed
  // words, open.
  EXPECT_EQ(answer->error().rfind("update_install failed: command state `state` is not a", 0), 0u) << answer->error();
}

TEST(Dispatcher, PreviewTargetNamesItsDevStateKey) {
  auto registry = std::make_shared<shell::StateRegistry>();
  // Registering this one state is not enough for the command: the rejection must point to the
  // other argument by its key, dev.
  registry->manage(std::make_shared<int>(), "PreviewState");
  Dispatcher d(app::AppHandle{registry, nullptr, nullptr, nullptr});
  EXPECT_EQ(call(d, "preview_target", R"({"dir":"x"})")->error(),
            "state not managed for field `dev` on command `preview_target`. You must call `.manage()` before using "
            "this command");
}

TEST(Dispatcher, ABodyThatThrowsStillAnswersOnce) {
  Dispatcher d(app::AppHandle{std::make_shared<shell::StateRegistry>(), nullptr, nullptr, nullptr});
  d.provide("update_check", [](const app::AppHandle&, const CommandArgs&) -> Result<std::string> {
    throw std::runtime_error("boom");
  });
  // The exception must not escape from the dispatcher: its text follows the command name in a
  // normal error answer, so the caller does not wait in vain.
  auto answer = call(d, "update_check");
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "update_check failed: boom");
}

}  // namespace
}  // namespace vornix::command

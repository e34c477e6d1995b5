// The command table through the dispatcher: names, argument keys and kinds, decoding order and
// rejection texts, and where each command runs.
#include "command/dispatcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/state.hpp"
#include "command/call.hpp"
#include "command/command_table.hpp"
#include "support/recording_shell.hpp"

namespace vornix::command {
namespace {

using nlohmann::json;
using test::call;

// name, runs, arguments "key:kind" in decoding order. Kinds: text, opt, u32, u16, bool (optional),
// list, and the state types by key: state=<Type>, registry, dev.
struct Expected {
  const char* name;
  Runs runs;
  const char* args;
  friend void PrintTo(const Expected& e, std::ostream* out) { *out << e.name; }
};

constexpr Runs I = Runs::immediate;
constexpr Runs T = Runs::task;

const Expected kTable[] = {
    {"set_view", I, "view:text"},
    {"go_home", I, ""},
    {"current_project", I, "state:Home"},
    {"link_rejection", I, "state:Home"},
    {"open_link", I, "url:text"},
    {"log_ui_event", I, "message:text"},
    {"workspace_open", T, ""},
    {"runtime_prepare", T, ""},
    {"pty_spawn", T, "state:Pty cols:u16 rows:u16 workspace:text"},
    {"pty_write", I, "state:Pty id:u32 data:text"},
    {"pty_resize", I, "state:Pty id:u32 cols:u16 rows:u16"},
    {"pty_kill", I, "state:Pty id:u32"},
    {"agent_send", T, "state:Agent id:u32 conversation:text dir:text system:text text:text mode:opt"},
    {"agent_cancel", I, "state:Agent id:u32"},
    {"agent_undo", I, "state:Agent conversation:text dir:text"},
    {"agent_reset", I, "state:Agent conversation:text"},
    {"agent_history", I, "state:Agent conversation:text dir:text"},
    {"agent_capture_done", I, "state:Agent token:text image:opt error:opt"},
    {"project_outputs", T, "activityId:text outputActivityId:opt"},
    {"dev_ensure", T, "state:Dev dir:text"},
    {"dev_restart", T, "state:Dev dir:text"},
    {"dev_deps", I, "state:Dev dir:text"},
    {"preview_target", T, "state:Preview dev:Dev dir:text"},
    {"preview_probe", T, "url:text"},
    {"links_list", I, "dir:text"},
    {"links_add", I, "dir:text paths:list"},
    {"links_remove", I, "dir:text name:text"},
    {"links_pick", T, "dir:text"},
    {"team_start", I, "registry:Team projectId:text activityId:text dir:text system:text title:opt"},
    {"team_stop", I, "registry:Team activityId:text"},
    {"team_state", I, "registry:Team activityId:text"},
    {"team_takeover", I, "registry:Team activityId:text force:bool"},
    {"team_order", T, "registry:Team projectId:text activityId:text text:text mode:opt"},
    {"team_cancel", T, "registry:Team projectId:text activityId:text orderId:text"},
    {"team_revert", T, "registry:Team projectId:text activityId:text orderId:text"},
    {"team_withdraw", T, "registry:Team projectId:text activityId:text orderId:text"},
    {"team_order_steps", T, "projectId:text activityId:text orderId:text"},
    {"team_backups", I, "dir:text"},
    {"team_backup_export", I, "dir:text activityId:text name:text"},
    {"app_status", T, "dir:text projectId:text activityId:text"},
    {"app_deploy", T, "state:Deploy dir:text projectId:text activityId:text thumbnail:opt"},
    {"app_adopt_starter", T, "dir:text activityId:text title:text"},
    {"update_check", T, ""},
    {"update_install", T, "state:Update"},
};

struct Arg {
  std::string key, kind;
};

std::vector<Arg> args_of(const Expected& e) {
  std::vector<Arg> out;
  std::istringstream in(e.args);
  std::string item;
  while (in >> item) {
    auto colon = item.find(':');
    out.push_back({item.substr(0, colon), item.substr(colon + 1)});
  }
  return out;
}

bool is_state(const Arg& a) {
  return a.kind != "text" && a.kind != "opt" && a.kind != "u32" && a.kind != "u16" && a.kind != "bool" && a.kind != "list";
}

// Every state object, registered.
struct States {
  std::shared_ptr<app::HomeState> home = std::make_shared<app::HomeState>();
  std::shared_ptr<app::PtyState> pty = std::make_shared<app::PtyState>();
  std::shared_ptr<app::AgentState> agent = std::make_shared<app::AgentState>();
  std::shared_ptr<app::DevState> dev = std::make_shared<app::DevState>();
  std::shared_ptr<app::PreviewState> preview = std::make_shared<app::PreviewState>();
  std::shared_ptr<app::TeamRegistry> team = std::make_shared<app::TeamRegistry>();
  std::shared_ptr<app::DeployState> deploy = std::make_shared<app::DeployState>();
  std::shared_ptr<app::UpdateState> update = std::make_shared<app::UpdateState>();

  void manage_all(shell::StateRegistry& r) {
    r.manage(home), r.manage(pty), r.manage(agent), r.manage(dev), r.manage(preview), r.manage(team),
        r.manage(deploy), r.manage(update);
  }
  const void* of(const std::string& type) const {
    if (type == "Home") return home.get();
    if (type == "Pty") return pty.get();
    if (type == "Agent") return agent.get();
    if (type == "Dev") return dev.get();
    if (type == "Preview") return preview.get();
    if (type == "Team") return team.get();
    if (type == "Deploy") return deploy.get();
    return update.get();
  }
};

// A full argument object for the command, with one extra key that nothing asks for.
json full_args(const Expected& e) {
  json args = {{"unusedExtraKey", {1, 2}}};
  for (const auto& a : args_of(e)) {
    if (a.kind == "text") args[a.key] = "t-" + a.key;
    else if (a.kind == "opt") args[a.key] = "o-" + a.key;
    else if (a.kind == "u32") args[a.key] = 4294967295u;
    else if (a.kind == "u16") args[a.key] = 65535;
    else if (a.kind == "bool") args[a.key] = true;
    else if (a.kind == "list") args[a.key] = {"a", "b"};
  }
  return args;
}

// Reads back every argument with the accessor of its expected kind, so a key or kind that differs
// from the table makes the body throw; also notes the thread it ran on.
CommandBody echo_body(const Expected& e, const States& states, std::thread::id* ran_on) {
  return [e, &states, ran_on](const app::AppHandle&, const CommandArgs& args) -> Result<std::string> {
    *ran_on = std::this_thread::get_id();
    json out = json::object();
    for (const auto& a : args_of(e)) {
      if (a.kind == "text") out[a.key] = args.text(a.key);
      else if (a.kind == "opt") out[a.key] = args.optional_text(a.key) ? json(*args.optional_text(a.key)) : json();
      else if (a.kind == "u32") out[a.key] = args.u32(a.key);
      else if (a.kind == "u16") out[a.key] = args.u16(a.key);
      else if (a.kind == "bool") out[a.key] = args.optional_bool(a.key) ? json(*args.optional_bool(a.key)) : json();
      else if (a.kind == "list") out[a.key] = args.text_list(a.key);
      else out[a.key] = &args.state<char>(a.key) == states.of(a.kind) ? "registered" : "other";
    }
    return out.dump();
  };
}

json expected_echo(const Expected& e, bool optionals_none) {
  json out = full_args(e);
  out.erase("unusedExtraKey");
  for (const auto& a : args_of(e)) {
    if (is_state(a)) out[a.key] = "registered";
    if (optionals_none && (a.kind == "opt" || a.kind == "bool")) out[a.key] = nullptr;
  }
  return out;
}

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
  std::thread::id ran_on;
};

TEST_P(CommandTable, DecodesEveryArgumentOfItsKindAndIgnoresExtraKeys) {
  const Expected& e = GetParam();
  auto answer = call(*dispatcher, e.name, full_args(e).dump());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(json::parse(**answer), expected_echo(e, false));
  if (e.runs == Runs::immediate) EXPECT_EQ(ran_on, std::this_thread::get_id());
  else EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_P(CommandTable, OptionalArgumentsMayBeMissingOrNull) {
  const Expected& e = GetParam();
  json missing = full_args(e), nulls = full_args(e);
  for (const auto& a : args_of(e))
    if (a.kind == "opt" || a.kind == "bool") missing.erase(a.key), nulls[a.key] = nullptr;
  for (const json& args : {missing, nulls}) {
    auto answer = call(*dispatcher, e.name, args.dump());
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(json::parse(**answer), expected_echo(e, true));
  }
}

TEST_P(CommandTable, EachMissingRequiredKeyIsRejectedByName) {
  const Expected& e = GetParam();
  for (const auto& a : args_of(e)) {
    if (is_state(a) || a.kind == "opt" || a.kind == "bool") continue;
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
  Dispatcher bare(app::AppHandle{std::make_shared<shell::StateRegistry>(), nullptr, nullptr, nullptr});
  bare.provide(e.name, [](const app::AppHandle&, const CommandArgs&) -> Result<std::string> { return "1"; });
  // State comes before every other argument, so even an empty argument object names the state.
  auto answer = call(bare, e.name, args.empty() || !is_state(args[0]) ? full_args(e).dump() : "{}");
  ASSERT_TRUE(answer);
  if (args.empty() || !is_state(args[0])) {
    EXPECT_EQ(answer->value_or(answer->error()), "1");
  } else {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "state not managed for field `" + args[0].key + "` on command `" + e.name +
                                   "`. You must call `.manage()` before using this command");
  }
}

TEST_P(CommandTable, OnlyTheExactNameMatches) {
  std::string name = GetParam().name;
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& other : {upper, name + " ", " " + name, name.substr(0, name.size() - 1)}) {
    EXPECT_FALSE(call(*dispatcher, other)) << other;
    std::string rejected;
    make_command_handler(std::shared_ptr<const Dispatcher>(dispatcher.get(), [](auto*) {}))(
        other, "{}", [&](Result<std::string> r) { rejected = r ? *r : r.error(); });
    EXPECT_EQ(rejected, "Command " + other + " not found");
  }
}

INSTANTIATE_TEST_SUITE_P(All, CommandTable, ::testing::ValuesIn(kTable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandTableSize, HoldsExactlyTheFortyFourCommands) {
  EXPECT_EQ(std::size(kTable), 44u);
  ASSERT_EQ(command_table().size(), 44u);
  for (const auto& e : kTable) EXPECT_TRUE(find_command(e.name)) << e.name;
}

// Values of the wrong JSON type or out of range: the "invalid args" frame with the reader's text.
TEST(ArgumentKinds, WrongTypesAndRangesAreRejected) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* detail;  // empty: accepted
  };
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
      {"team_takeover", R"({"activityId": "a", "force": "yes"})", "force", "invalid type: string \"yes\", expected a boolean"},
      {"team_takeover", R"({"activityId": "a", "force": false})", "", ""},
      {"links_add", R"({"dir": "d", "paths": ["a", 1]})", "paths", "invalid type: integer `1`, expected a string"},
      {"links_add", R"({"dir": "d", "paths": "a"})", "paths", "invalid type: string \"a\", expected a sequence"},
      {"links_add", R"({"dir": "d", "paths": {}})", "paths", "invalid type: map, expected a sequence"},
      {"links_add", R"({"dir": "d", "paths": []})", "", ""},
  };
  States states;
  auto registry = std::make_shared<shell::StateRegistry>();
  states.manage_all(*registry);
  Dispatcher d(app::AppHandle{registry, nullptr, nullptr, nullptr});
  for (const auto& c : cases) {
    d.provide(c.command, [](const app::AppHandle&, const CommandArgs&) -> Result<std::string> { return "\"ran\""; });
    auto answer = call(d, c.command, c.args);
    ASSERT_TRUE(answer);
    if (!*c.key) {
      EXPECT_EQ(answer->value_or("error: " + answer->error()), "\"ran\"") << c.args;
    } else {
      ASSERT_FALSE(*answer) << c.args;
      EXPECT_EQ(answer->error(), std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.detail);
    }
  }
}

TEST(Dispatcher, CommandsWithoutABodyAreNotAvailableAndArgumentsNotAnObjectHaveNoKeys) {
  States states;
  auto registry = std::make_shared<shell::StateRegistry>();
  states.manage_all(*registry);
  Dispatcher d(app::AppHandle{registry, nullptr, nullptr, nullptr});
  EXPECT_EQ(call(d, "workspace_open")->error(), "workspace_open is not available in this build");
  EXPECT_EQ(call(d, "pty_kill", R"({"id": 3})")->error(), "pty_kill is not available in this build");
  // Decoding comes first: a bad call of a missing command still names its argument.
  EXPECT_EQ(call(d, "pty_kill", "[1]")->error(),
            "invalid args `id` for command `pty_kill`: command pty_kill missing required key id");
  EXPECT_THROW(d.provide("no_such_command", {}), std::logic_error);
}

TEST(Dispatcher, PreviewTargetNamesItsDevStateKey) {
  auto registry = std::make_shared<shell::StateRegistry>();
  registry->manage(std::make_shared<app::PreviewState>());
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
  auto answer = call(d, "update_check");
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "update_check failed: boom");
}

}  // namespace
}  // namespace vornix::command

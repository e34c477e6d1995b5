// The builders of the "agent" events against their list, which the page contract carries: each
// kind is built with exactly the members the list names, in their types.
#include "agent/conversation/agent_events.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace vornix::agent {
namespace {

using nlohmann::json;

bool has_type(const json& value, std::string_view type) {
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "unsigned") return value.is_number_unsigned();
  if (type == "array") return value.is_array();
  return false;
}

TEST(AgentEvents, EachBuilderMakesTheMembersItsKindLists) {
  const std::vector<json> built = {
      text_event("a"),
      thinking_event("b"),
      wait_event(1, 2),
      tool_event("c", "read_file", "{}"),
      tool_result_event("c", true, "out"),
      question_event("q", json::array(), false),
      notice_event("n"),
      capture_event("t"),
      preview_go_event("/"),
      changes_event(9, 0),
      done_event(9),
      error_event(9, 0, "e"),
  };
  std::map<std::string, json> by_kind;
  for (const auto& event : built) by_kind[event.at("kind").get<std::string>()] = event;
  ASSERT_EQ(by_kind.size(), built.size()) << "a kind built twice";
  std::set<std::string> listed;
  for (const auto& kind : agent_event_kinds()) {
    SCOPED_TRACE(kind.kind);
    ASSERT_TRUE(listed.insert(kind.kind).second) << "listed twice";
    ASSERT_TRUE(by_kind.contains(kind.kind)) << "no builder";
    json rest = by_kind[kind.kind];
    rest.erase("kind");
    // The three the run sends to the page itself carry its id already; emit_run_event adds it to the rest.
    if (rest.contains("id")) EXPECT_EQ(rest["id"], 9);
    rest.erase("id");
    for (const auto& field : kind.fields) {
      ASSERT_TRUE(rest.contains(field.name)) << field.name;
      EXPECT_TRUE(has_type(rest[field.name], field.type)) << field.name << " is not " << field.type;
      rest.erase(field.name);
    }
    EXPECT_EQ(rest, json::object()) << "members the list does not name";
  }
  EXPECT_EQ(listed.size(), by_kind.size()) << "a builder whose kind is not listed";
}

}  // namespace
}  // namespace vornix::agent

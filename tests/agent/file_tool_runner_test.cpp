// The file tool runner: lenient argument reading, the question to the student, unknown names.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/conversation/agent_state.hpp"
#include "agent/tools/file_tool_runner.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs tools in a temporary project whose f.txt has lines l1 to l20, so a line's text shows its
// number. Events are recorded by the test app and carry run id 7.
struct RunnerFixture {
  RunnerFixture() {
    app.states->manage(std::make_shared<AgentState>());
    context.app = app.handle();
    context.run_id = 7;
    for (int i = 1; i <= 20; ++i) lines += "l" + std::to_string(i) + "\n";
    dir.write("f.txt", lines);
  }
  FileToolResult run(const std::string& name, const std::string& arguments) {
    return run_file_tool(context, name, arguments, dir.path(), dir / "runtimes", dir / ".vornix/undo/1");
  }
  std::vector<json> agent_events() {
    std::vector<json> out;
    // The lock keeps the recorded list from changing while it is read.
    std::lock_guard lock(app.shell->mutex);
    for (const auto& e : app.shell->events)
      if (e.name == "agent") out.push_back(json::parse(e.payload));
    return out;
  }
  test::TempDir dir;
  test::TestApp app;
  RunContext context;
  std::string lines;
};

TEST(FileToolRunner, ArgumentsAreReadLeniently) {
  RunnerFixture f;
  struct Case {
    const char* name;
    std::string arguments;
    bool ok;
    std::string text_start;
  };
  const Case cases[] = {
      {"read_file", "not json", false, ": is a folder (use list_files)"},
      {"read_file", R"({"path":"f.txt","offset":"12","limit":" +1 "})", true, "   12| l12\n"},
      {"read_file", R"({"path":"f.txt","offset":-3,"limit":1})", true, "    1| l1\n"},
      {"read_file", R"({"path":"f.txt","offset":2.5,"limit":"x"})", true, "    1| l1\n"},
      {"write_file", R"({"path":5,"content":"x"})", false, "path is required"},
      {"list_files", "{}", true, "f.txt"},
      {"list_files", R"({"path":""})", true, "f.txt"},
      {"search_files", R"({"pattern":"l20","glob":3})", true, "f.txt:20: l20"},
      {"Read_File", "{}", false, "Unknown tool: Read_File"},
      {"run_command", R"({"command":"true"})", true, "$ true\n(no output)\n[exit code 0]"},
      {"copy_linked_file", R"({"name":"a","to":"b"})", false, "copy_linked_file is not available in this build"},
  };
  for (const auto& c : cases) {
    auto got = f.run(c.name, c.arguments);
    EXPECT_EQ(got.ok, c.ok) << c.name << " " << c.arguments << ": " << got.text;
    // Only the start is compared, since a listing or a file read without a limit goes on after it.
    EXPECT_EQ(got.text.substr(0, c.text_start.size()), c.text_start) << c.name << " " << c.arguments;
  }
}

TEST(FileToolRunner, NumbersAndTimeouts) {
  // The value of i is the largest 64-bit unsigned number and g is one more, so g must come back as
  // absent, not wrapped to 0.
  const json args = json::parse(
      R"({"a":12,"b":"  +7 ","c":-1,"d":1.5,"e":"","f":"1e3","g":"18446744073709551616","h":true,)"
      R"("i":"18446744073709551615"})");
  EXPECT_EQ(number_argument(args, "a"), 12u);
  EXPECT_EQ(number_argument(args, "b"), 7u);
  EXPECT_EQ(number_argument(args, "i"), 18446744073709551615u);
  // A negative, a fraction, an empty string, an exponent, an overflow and a boolean all read like
  // a missing key.
  for (const char* absent : {"c", "d", "e", "f", "g", "h", "missing"})
    EXPECT_EQ(number_argument(args, absent), std::nullopt) << absent;
  EXPECT_EQ(number_argument(json::array({1}), "a"), std::nullopt);
  // No value gives the default of 120 seconds; given values are held between 1 and 600, so 0
  // becomes 1 and 5000 becomes 600.
  EXPECT_EQ(command_timeout_seconds(std::nullopt), 120u);
  EXPECT_EQ(command_timeout_seconds(0), 1u);
  EXPECT_EQ(command_timeout_seconds(45), 45u);
  EXPECT_EQ(command_timeout_seconds(5000), 600u);
}

TEST(FileToolRunner, AskStudentSendsTheQuestion) {
  RunnerFixture f;
  // A question of blanks alone is refused before any event goes out.
  auto blank = f.run("ask_student", R"({"question":" \n ","options":[]})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.text, "question is required");
  EXPECT_TRUE(f.agent_events().empty());

  // The question keeps its outer blanks. Options that are no array are sent as an empty list, and
  // the string "true" does not count as true.
  auto asked = f.run("ask_student", R"({"question":" 어느 색? ","options":{"label":"x"},"multiple":"true"})");
  EXPECT_TRUE(asked.ok);
  EXPECT_EQ(asked.text,
            "The question is shown to the student. Their answer comes as their next message \xE2\x80\x94 end your "
            "turn now, without more tool calls.");
  // An options array passes through as it is, even with an element that is only a number.
  f.run("ask_student", R"j({"question":"q","options":[{"label":"A (추천)"},7],"multiple":true})j");
  auto events = f.agent_events();
  // The fixture is shared by all three calls, so two events also confirm that the refused one
  // added none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json::parse(R"({"kind":"question","question":" 어느 색? ","options":[],"multiple":false,"id":7})"));
  EXPECT_EQ(
      events[1],
      json::parse(R"j({"kind":"question","question":"q","options":[{"label":"A (추천)"},7],"multiple":true,"id":7})j"));
}

}  // namespace
}  // namespace vornix::agent::tools

// A link planted where the program keeps its own folders is set aside with a note; the note must
// reach the application's log through whichever part of the program met it (the agent's tools,
// the stored conversation, the linked files), never only standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "agent/conversation/chat_store.hpp"
#include "links/link_store.hpp"
#include "links/link_tool_calls.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

TEST(FolderNotes, WhatIsSetAsideReachesTheApplicationsLog) {
  struct Case {
    const char* name;
    const char* planted;  // the own folder replaced by a link to a folder outside
    std::function<void(test::LinkToolCalls&)> act;
  };
  const Case cases[] = {
      {"a file the agent writes", ".vornix/undo",
       [](test::LinkToolCalls& t) { EXPECT_TRUE(t.run("write_file", R"({"path":"a.txt","content":"x"})").ok); }},
      {"the linked files listed", ".vornix",
       [](test::LinkToolCalls& t) { EXPECT_TRUE(t.run("linked_files", "{}").ok); }},
      {"a linked file copied", ".vornix/undo",
       [](test::LinkToolCalls& t) {
         EXPECT_TRUE(t.run("copy_linked_file", R"({"name":"notes.txt","to":"notes.txt"})").ok);
       }},
      {"a long tool result kept", ".vornix/tool-output",
       [](test::LinkToolCalls& t) {
         agent::RunContext context;
         context.app = t.app.handle();
         auto tools = agent::tools::file_tool_registry(t.services);
         (void)tools->store_long_tool_output(t.dir, "run_command", std::string(20000, 'o'), context);
       }},
      {"the conversation saved", ".vornix",
       [](test::LinkToolCalls& t) {
         auto app = t.app.handle();
         auto state = app.state<agent::AgentState>();
         ASSERT_TRUE(agent::record_conversation_folder(*state, "act", t.dir));
         agent::append_chat_message(app, "act", nlohmann::json{{"role", "user"}, {"content", "hi"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir act, files, outside;
    const fs::path notes = files.write("notes.txt", "my notes\n");
    ASSERT_TRUE(save_link_store(act.path(), {Link{"notes.txt", notes.string(), 1}}));
    fs::create_directories((act.path() / c.planted).parent_path());
    fs::remove_all(act.path() / c.planted);
    fs::create_directory_symlink(outside.path(), act.path() / c.planted);

    test::LinkToolCalls tools{act.path(), act.path() / ".vornix/undo/1"};
    c.act(tools);

    bool noted = false;
    for (const auto& line : tools.app.log)
      noted = noted || line.starts_with("set aside " + (act.path() / c.planted).string());
    EXPECT_TRUE(noted) << testing::PrintToString(tools.app.log);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

}  // namespace
}  // namespace vornix::links

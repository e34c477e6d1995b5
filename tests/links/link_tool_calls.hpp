#pragma once
// The two linked-file tools as the agent runs them: a tool call as the model sends it (name and
// argument text) through the program's tool-call dispatcher, with the functions the program hands
// the tools at start-up. The outcome's picture message comes back as its JSON text.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_state.hpp"
#include "agent/tools/dispatcher.hpp"
#include "agent/tools/tool_services.hpp"
#include "links/copy_linked_file.hpp"
#include "links/linked_files_tool.hpp"
#include "support/recording_shell.hpp"

namespace vornix::test {

struct ToolOutcome {
  std::string text;
  bool ok = false;
  std::optional<std::string> attachment;  // the user message as compact JSON
};

struct LinkToolCalls {
  std::filesystem::path dir;
  std::filesystem::path undo_dir;
  bool images = true;

  LinkToolCalls(std::filesystem::path activity, std::filesystem::path undo)
      : dir(std::move(activity)), undo_dir(std::move(undo)) {
    app.states->manage(std::make_shared<agent::AgentState>());
  }

  ToolOutcome run(const std::string& name, const std::string& arguments) const {
    agent::RunContext context;
    context.app = app.handle();
    context.run_id = 1;
    agent::RunSettings settings;
    settings.activity_dir = dir;
    settings.runtime_root = dir / ".no-runtimes";
    settings.snapshot_dir = undo_dir;
    settings.send_images = images;
    auto out = agent::tools::run_tool_call(context, agent::ToolCall{"call-1", name, arguments}, 1, settings, services);
    std::optional<std::string> attachment;
    if (out.attachment) attachment = out.attachment->dump();
    return {std::move(out.text), out.ok, std::move(attachment)};
  }

  mutable TestApp app;
  agent::tools::ToolServices services{{}, links::linked_files_call, links::copy_linked_file};
};

}  // namespace vornix::test

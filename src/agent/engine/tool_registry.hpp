#pragma once
// What the agent loop needs of the agent's tools: their catalogue, running one call, which calls
// may run together, which TypeScript files a call changes, the long-output store and the
// project's type check. The tools
// fill it in; until they are there the program's registry knows no tool.
//
// Threading: run_tool_call and type_check_project block (files, processes, network) and are called
// on the blocking pool, several calls of one batch at once; the other members are called from the
// loop's thread. Implementations must therefore be safe to call concurrently.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/conversation/undo_snapshot.hpp"
#include "agent/engine/chat_stream.hpp"
#include "net/http_client.hpp"

namespace vornix::shell {
class StateRegistry;
}

namespace vornix::agent {

struct RunContext;  // the run's context (conversation key, run id, events); owned by the conversation

// One tool call as the model made it.
using ToolCall = PendingToolCall;

// The result of one call. The attachment, when present, is a complete "user" message carrying a
// picture, added to the conversation after the step's tool results.
struct ToolOutcome {
  std::string text;
  bool ok = false;
  std::optional<nlohmann::json> attachment;
  bool changed_typescript = false;  // the call succeeded and changed TypeScript source files
};

// What every call of one tool step is handed (a copy each; the client is shared).
struct RunSettings {
  std::shared_ptr<const net::HttpClient> client;
  std::string chat_url;
  std::string cookie;
  std::filesystem::path activity_dir;
  std::filesystem::path runtime_root;
  UndoSnapshot snapshot_dir;  // the run's, shared by its calls
  bool plan = false;
  bool send_images = true;
  bool cut_by_length = false;  // the reply that made the calls ended at the output limit
};

struct TypeCheckReport {
  bool ok = false;
  std::string text;
};

// The two copies of a tool's result text: what the model reads and what the chat shows.
struct StoredToolOutput {
  std::string model_copy;
  std::string chat_copy;
};

class ToolRegistry {
 public:
  static constexpr std::string_view kStateName = "ToolRegistry";
  virtual ~ToolRegistry() = default;

  // The "tools" array of a chat request, in its fixed order.
  virtual nlohmann::json build_tool_list(bool pictures, bool plan) const = 0;
  // Runs one call; `repeat` is 1 + the identical calls right before it in the loop run.
  virtual ToolOutcome run_tool_call(const ToolCall& call, const RunContext& context, std::uint64_t repeat,
                                    const RunSettings& settings) const = 0;
  // Whether the tool only reads, so that consecutive calls of such tools run together.
  virtual bool parallel_safe(std::string_view name) const = 0;
  // The model's and the chat's copies of a result; a long one may be kept in the activity folder
  // (notes about its folder go to the run's application log).
  virtual StoredToolOutput store_long_tool_output(const std::filesystem::path& activity_dir, std::string_view tool,
                                                  std::string_view text, const RunContext& context) const = 0;
  // Nothing when the folder holds no TypeScript project to check.
  virtual std::optional<TypeCheckReport> type_check_project(const std::filesystem::path& activity_dir,
                                                            const std::filesystem::path& runtime_root,
                                                            const RunContext& context) const = 0;
};

// The registry of this build: no tools. The catalogue is empty, every call answers
// "Unknown tool: {name}" (not ok) and runs alone, outputs are kept whole for the model and cut for the chat, and
// there is no type check.
std::shared_ptr<ToolRegistry> program_tool_registry();

// Registers the registry the agent's runs use (once, at start-up).
void register_tool_registry(shell::StateRegistry& states, std::shared_ptr<ToolRegistry> registry);

// The registered registry, or the program's when none is registered.
std::shared_ptr<const ToolRegistry> find_tool_registry(const shell::StateRegistry* states);

}  // namespace vornix::agent

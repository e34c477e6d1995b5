/*
 * Supplies a registry without tools and the lookup that falls back to it, so a caller of
 * find_tool_registry gets a usable object even when nothing was registered.
 */
#include "agent/engine/tool_registry.hpp"

#include <nlohmann/json.hpp>

#include "agent/shared/text_limits.hpp"
#include "shell/state_registry.hpp"

namespace vornix::agent {

namespace {

class EmptyToolRegistry : public ToolRegistry {
 public:
  nlohmann::json build_tool_list(bool, bool) const override { return nlohmann::json::array(); }

  ToolOutcome run_tool_call(const ToolCall& call, const RunContext&, std::uint64_t, const RunSettings&) const override {
    // An unknown name is reported as a failed result with a text, not as an exception, so the
    // caller handles it like any other outcome.
    return ToolOutcome{"Unknown tool: " + call.name, false, std::nullopt};
  }

  bool parallel_safe(std::string_view) const override { return false; }

  StoredToolOutput store_long_tool_output(const std::filesystem::path&, std::string_view, std::string_view text,
                                          const RunContext&) const override {
    // Both copies are cut, at 16000 characters for the model and 6000 for the chat, and nothing is
    // written to the folder.
    return StoredToolOutput{truncate_chars(text, 16000), truncate_chars(text, 6000)};
  }

  std::optional<TypeCheckReport> type_check_project(const std::filesystem::path&, const std::filesystem::path&,
                                                    const RunContext&) const override {
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<ToolRegistry> program_tool_registry() { return std::make_shared<EmptyToolRegistry>(); }

void register_tool_registry(shell::StateRegistry& states, std::shared_ptr<ToolRegistry> registry) {
  states.manage<ToolRegistry>(std::move(registry));
}

std::shared_ptr<const ToolRegistry> find_tool_registry(const shell::StateRegistry* states) {
  if (states) {
    if (auto registry = states->get<ToolRegistry>()) return registry;
  }
  // Built once, on first need, and shared by later lookups; it serves both a null `states` and one
  // without a registered registry.
  static const std::shared_ptr<ToolRegistry> fallback = program_tool_registry();
  return fallback;
}

}  // namespace vornix::agent

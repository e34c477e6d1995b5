// The project's type check: the activity's own TypeScript compiler over the whole folder.
#include <filesystem>
#include <optional>

#include "agent/conversation/run_context.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/shell_command.hpp"

namespace vornix::agent::tools {

namespace {

constexpr const char* kTypeCheckCommand = "node node_modules/typescript/bin/tsc --noEmit --pretty false";
constexpr std::uint64_t kTypeCheckSeconds = 180;

}  // namespace

std::optional<TypeCheckReport> type_check_project(const RunContext& context, const std::filesystem::path& dir,
                                                  const std::filesystem::path& runtime_root) {
  std::error_code ec;
  // Only a project that has its compiler installed is checked; no compiler is looked for elsewhere.
  if (!std::filesystem::is_regular_file(dir / "tsconfig.json", ec)) return std::nullopt;
  if (!std::filesystem::is_regular_file(dir / "node_modules" / "typescript" / "bin" / "tsc", ec)) return std::nullopt;
  const app::AppHandle app = context.app;
  const std::uint32_t run_id = context.run_id;
  // The compiler's pid is not registered: the cancel check stops it instead.
  auto result = run_shell_command(*app.settings, kTypeCheckCommand, kTypeCheckSeconds, dir, runtime_root,
                                  [app, run_id] { return agent_run_cancelled(app, run_id); },
                                  [](std::optional<pid_t>) {});
  return TypeCheckReport{result.ok, std::move(result.text)};
}

}  // namespace vornix::agent::tools

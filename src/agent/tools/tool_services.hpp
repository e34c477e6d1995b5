#pragma once
// What the tools reach above the agent, handed in by the program when it builds the tool registry
// (agent_module): the dev server's language service and the linked files' two tools. A member left
// empty makes its tools answer without it (no type errors; "… is not available in this build").
#include "agent/tools/linked_file_tools.hpp"
#include "agent/tools/tsserver_diagnostics.hpp"

namespace vornix::agent::tools {

struct ToolServices {
  TsserverDiagnostics tsserver_diagnostics;
  LinkedFilesTool linked_files;
  CopyLinkedFileTool copy_linked_file;
};

}  // namespace vornix::agent::tools

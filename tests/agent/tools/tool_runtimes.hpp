#pragma once
// The runtime archive's runtimes (busybox, Node 24), unpacked into the build tree once by the
// dev_ts_project_install setup test, beside a project with the pinned TypeScript installed.
#include <filesystem>

#include "support/build_tree.hpp"

namespace vornix::test {

inline std::filesystem::path tool_runtimes_root() { return build_tree() / "ts-project/runtimes"; }
inline std::filesystem::path installed_ts_project() { return build_tree() / "ts-project/project"; }
inline bool have_tool_runtimes() {
  return std::filesystem::exists(tool_runtimes_root() / "node/bin/node") &&
         std::filesystem::exists(tool_runtimes_root() / "busybox/busybox");
}

}  // namespace vornix::test

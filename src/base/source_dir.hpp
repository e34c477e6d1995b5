#pragma once
// Where a developer's build looks for resources last: its source tree. Empty in an installed
// program (it links its own definition) and in builds made without source-tree resources.
namespace vornix::build {
const char* source_dir();
}  // namespace vornix::build

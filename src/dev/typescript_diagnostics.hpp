#pragma once
// The TypeScript errors of files that a tool call has just changed, from the activity's own
// tsserver, as one block of text per file for the model.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/settings.hpp"
#include "base/json_fwd.hpp"

namespace vornix::dev {

// Blocks while the server answers (up to 30 s for its first response, 10 s later). Nothing when
// there are no errors, or the folder has no tsconfig.json or no installed typescript, or the
// server cannot be used. When the server fails partway, the blocks of the files finished before
// are still returned.
std::optional<std::string> typescript_diagnostics(const std::filesystem::path& dir,
                                                  const std::filesystem::path& runtimes_root,
                                                  const std::vector<std::filesystem::path>& files,
                                                  const Settings& settings);
std::optional<std::string> typescript_diagnostics(const std::filesystem::path& dir,
                                                  const std::filesystem::path& runtimes_root,
                                                  const std::vector<std::filesystem::path>& files,
                                                  const Settings& settings, Clock& clock);

// The project's TypeScript files below `dir` (links not followed; dependency, build, version
// control and environment folders skipped).
std::set<std::filesystem::path> scan_typescript_files(const std::filesystem::path& dir);

// "ERROR [line:offset] text (TScode)" for one diagnostic of a response body.
std::string diagnostic_line(const Json& diagnostic);

// The path shown in a block's header: relative to the folder, with forward slashes.
std::string diagnostics_display_path(const std::filesystem::path& file, const std::filesystem::path& dir,
                                     const std::filesystem::path& canonical_dir);

}  // namespace vornix::dev

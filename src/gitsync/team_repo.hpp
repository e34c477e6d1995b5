#pragma once
// Making an activity folder a repository wired to the team's: HEAD on "refs/heads/main", the
// remote "origin", a starter ".gitignore" and the program's block in the private exclude file.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

inline constexpr std::string_view kExcludeMarker = "# vornix";
inline constexpr std::string_view kNoTeamAddress = "remote: no team repository address";

// The twelve ignore patterns, one a line, each ending in a line feed.
const std::string& ignore_block_text();

// The exclude file's new content, or none when it already holds the marker. The old text is kept
// whole; when it does not end in a line feed one is added so the marker starts its own line.
std::optional<std::string> merged_exclude(std::string_view old_text);

// Opens or creates the repository at `dir` and wires it to `remote_url`. An empty address is
// refused before anything is touched.
Result<Repo> ensure_team_repo(const std::string& dir, const std::string& remote_url);

}  // namespace vornix::gitsync

#pragma once
// The platform two laptops of one team meet in, for window tests: the team stand-in with two
// users in one team (the explorer signs the first browser in as 민준, the next as 서연), a lease
// of 15 s, the team's bare repository served by git's smart HTTP at the path the state names (the
// "sid" cookie required, fast-forward only, every update of main kept in its reflog; the state's
// head read from it), and the scripted model on the same origin.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local-platform/git_http_backend.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "local-platform/team_platform.hpp"

namespace vornix::test {

class TeamWindowPlatform {
 public:
  static constexpr const char* kLeaderSid = "s1";
  static constexpr const char* kLeaderId = "u1";
  static constexpr const char* kLeaderName = "민준";
  static constexpr const char* kFollowerSid = "s2";
  static constexpr const char* kFollowerId = "u2";
  static constexpr const char* kFollowerName = "서연";
  // A leader renews at each pass, but only every 5 s while it waits for a git job: the lease must
  // outlast that period and a busy machine's slow requests with room to spare (4 s once let a
  // leader on a loaded two-core machine lose its lease in the middle of an order).
  static constexpr std::uint64_t kLeaseTtlSeconds = 15;
  static constexpr const char* kProjectName = "팀 프로젝트";
  static constexpr const char* kActivityName = "팀 활동";

  // The bare repository is made below `repos`.
  explicit TeamWindowPlatform(const std::filesystem::path& repos);

  std::string origin() const { return team.origin(); }
  // The activity's open link: both laptops open the same one.
  std::string open_link() const;
  // The bare repository, and the commit its main names ("" for none).
  std::filesystem::path repo() const;
  std::string main_head() const;
  // Every commit main ever named, newest first (its reflog).
  std::vector<std::string> main_history() const;
  // Runs git on the bare repository; its output, or nullopt on failure.
  std::optional<std::string> git(const std::vector<std::string>& args) const;

  TeamPlatform team;
  PlatformAiServer ai{team.server()};
  GitHttpBackend repos;

 private:
  static constexpr const char* kRepoName = "git/proj-1/act-1";
};

}  // namespace vornix::test

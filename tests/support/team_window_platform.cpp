/*
 * Wires one team server, a git repository and a scripted model together, so that two users share a
 * single origin. The constructor registers users and repository, then ties the state's head to the
 * repository through a callback; the remaining methods read that repository through git.
 */
#include "support/team_window_platform.hpp"

#include "local-platform/platform_standin.hpp"

#include <sstream>

namespace vornix::test {

TeamWindowPlatform::TeamWindowPlatform(const std::filesystem::path& root) : repos(team.server(), root) {
  team.add_user(kLeaderSid, {kLeaderId, kLeaderName});
  team.add_user(kFollowerSid, {kFollowerId, kFollowerName});
  team.set_lease_ttl(kLeaseTtlSeconds);
  // Both callbacks hold `this`, so the object must stay at its address while they can run. A bare
  // repository keeps no reflog by default, and main_history() reads one.
  repos.add_repo(kRepoName, {.admit = [this](const RecordedRequest& r) { return team.admit(r); },
                             .fast_forward_only = true,
                             .log_all_ref_updates = true});
  team.set_repo(std::string("/") + kRepoName + ".git", std::nullopt);
  // An empty head becomes nullopt, so a repository without commits reports no head.
  team.set_repo_head_source([this]() -> std::optional<std::string> {
    auto head = main_head();
    if (head.empty()) return std::nullopt;
    return head;
  });
  ai.set_models(200, R"({"data":[{"id":"standin-model"}]})");
}

std::string TeamWindowPlatform::open_link() const {
  return workspace_open_link(origin(), TeamPlatform::kProject, kProjectName, TeamPlatform::kActivity, kActivityName);
}

std::filesystem::path TeamWindowPlatform::repo() const { return repos.repo_path(kRepoName); }

std::string TeamWindowPlatform::main_head() const { return repos.main_head(kRepoName); }

std::optional<std::string> TeamWindowPlatform::git(const std::vector<std::string>& args) const {
  // --git-dir is a global option and must precede the subcommand.
  std::vector<std::string> all = {"--git-dir", repo().string()};
  all.insert(all.end(), args.begin(), args.end());
  GitRun run = git_cli(all, repo());
  if (run.code != 0) return std::nullopt;
  return run.out;
}

std::vector<std::string> TeamWindowPlatform::main_history() const {
  std::vector<std::string> out;
  // A failed git gives an empty list, just like an empty reflog.
  auto log = git({"reflog", "show", "--format=%H", "refs/heads/main"});
  if (!log) return out;
  std::istringstream in(*log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace vornix::test

#include "support/team_window_platform.hpp"

#include <cstdio>
#include <sstream>

namespace vornix::test {
namespace {

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

TeamWindowPlatform::TeamWindowPlatform(const std::filesystem::path& root) : repos(team.server(), root) {
  team.add_user(kLeaderSid, {kLeaderId, kLeaderName});
  team.add_user(kFollowerSid, {kFollowerId, kFollowerName});
  team.set_lease_ttl(kLeaseTtlSeconds);
  repos.add_repo(kRepoName, {.admit = [this](const RecordedRequest& r) { return team.admit(r); },
                             .fast_forward_only = true,
                             .log_all_ref_updates = true});
  team.set_repo(std::string("/") + kRepoName + ".git", std::nullopt);
  team.set_repo_head_source([this]() -> std::optional<std::string> {
    auto head = main_head();
    if (head.empty()) return std::nullopt;
    return head;
  });
  ai.set_models(200, R"({"data":[{"id":"standin-model"}]})");
}

std::string TeamWindowPlatform::open_link() const {
  return "vornix://open?server=" + percent_encode(origin()) + "&project=" + TeamPlatform::kProject +
         "&name=" + percent_encode(kProjectName) + "&activity=" + TeamPlatform::kActivity +
         "&activityName=" + percent_encode(kActivityName) + "&view=workspace";
}

std::filesystem::path TeamWindowPlatform::repo() const { return repos.repo_path(kRepoName); }

std::string TeamWindowPlatform::main_head() const { return repos.main_head(kRepoName); }

std::optional<std::string> TeamWindowPlatform::git(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--git-dir", repo().string()};
  all.insert(all.end(), args.begin(), args.end());
  GitRun run = git_cli(all, repo());
  if (run.code != 0) return std::nullopt;
  return run.out;
}

std::vector<std::string> TeamWindowPlatform::main_history() const {
  std::vector<std::string> out;
  auto log = git({"reflog", "show", "--format=%H", "refs/heads/main"});
  if (!log) return out;
  std::istringstream in(*log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace vornix::test

#pragma once
// Shared by the git sync tests: an isolated git configuration for the whole program, team
// repositories served over loopback smart HTTP, and small readers of repository state.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gitsync/git_util.hpp"
#include "local-platform/git_http_backend.hpp"
#include "local-platform/http_server.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

// libgit2 and the git program read no configuration of the machine or the user.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A CGI child that stops reading, or a client that leaves, must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    auto home = isolate_git_config();
    gitsync::ensure_libgit2();
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA})
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home.c_str());
  }
};

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// git in `cwd`; fails the test when git fails.
inline std::string git(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  GitRun run = git_cli(args, cwd);
  EXPECT_EQ(run.code, 0) << "git failed in " << cwd << ": " << run.out;
  return trimmed(run.out);
}

inline std::string rev(const std::filesystem::path& dir, const std::string& ref) {
  GitRun run = git_cli({"rev-parse", "--verify", "-q", ref}, dir);
  return run.code == 0 ? trimmed(run.out) : std::string();
}

inline void sparse_file(const std::filesystem::path& p, off_t size) {
  std::filesystem::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A folder that is not a repository yet, a team server and its repositories.
class GitFixture : public ::testing::Test {
 protected:
  GitFixture() : backend(server, tmp / "server") {}

  std::filesystem::path folder(const std::string& name) {
    auto p = tmp / "ws" / name;
    std::filesystem::create_directories(p);
    return p;
  }
  gitsync::GitJobInput job(const std::filesystem::path& dir, const std::string& team = "team") {
    gitsync::GitJobInput j;
    j.dir = dir.string();
    j.remote_url = backend.url(team);
    j.author = {"Kim", "kim@example.com"};
    return j;
  }
  std::vector<std::string> tracked(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::string all = git(dir, {"ls-files"});
    std::size_t start = 0;
    while (start < all.size()) {
      auto end = all.find('\n', start);
      out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  TempDir tmp;
  TestHttpServer server;
  GitHttpBackend backend;
};

}  // namespace vornix::test

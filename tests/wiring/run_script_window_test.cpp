// "bash scripts/run --team" as a newcomer types it: the local platform once and two program
// windows, each with its own HOME, data folder and workspace, signed in as the team's two
// students; ending one window ends the other and the local platform.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "net/http_client.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A process's environment variable, or "" (gone, or not set).
std::string env_of(pid_t pid, const std::string& name) {
  std::string block = read_all("/proc/" + std::to_string(pid) + "/environ");
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    std::string_view kv(block.data() + at, end - at);
    if (kv.starts_with(name + "=")) return std::string(kv.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

bool alive(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return !stat.empty() && !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Running processes of `binary` whose `name` variable starts with `prefix`.
std::vector<pid_t> processes_of(const fs::path& binary, const std::string& name, const std::string& prefix) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != binary) continue;
    const pid_t pid = std::stoi(id);
    if (alive(pid) && env_of(pid, name).starts_with(prefix)) out.push_back(pid);
  }
  // A program's watchdog is a fork of it (same binary, same environment): count the program only.
  std::erase_if(out, [&](pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return std::find(out.begin(), out.end(), parent) != out.end();
  });
  return out;
}

int students(const std::string& origin) {
  net::HttpRequest r;
  r.url = origin + "/desktop/explorer/signed-in";
  r.total_timeout = 10s;
  auto reply = net::HttpClient().send(r);
  std::smatch m;
  static const std::regex number(R"re("students":(\d+))re");
  return std::regex_search(reply.body, m, number) ? std::stoi(m[1]) : -1;
}

TEST(RunScriptWindow, TeamStartsTwoLaptopsAsTwoStudentsAndEndsWithEither) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  TempDir temp;
  const fs::path team = temp.path() / "team", log = temp.path() / "run.log";
  const fs::path program = build_tree() / "vornix";
  const fs::path platform = build_tree() / "vornix_standin";
  auto env = program_env(temp.path() / "outer", "");
  env["VORNIX_TEAM_DIR"] = team.string();
  env["VORNIX_STANDIN_DATA"] = (temp.path() / "platform").string();
  env["VORNIX_BUILD_DIR"] = build_tree().string();
  const std::string command = "exec bash '" + source_tree().string() + "/scripts/run' --team >'" +
                              log.string() + "' 2>&1";
  Proc run = start({"/bin/bash", "-c", command}, env);
  ASSERT_GT(run.pid, 0);
  struct Reap {
    Proc& p;
    ~Reap() { kill_and_reap(p); }
  } reap{run};

  // The script prints the platform's address and each laptop's folders.
  std::string origin;
  ASSERT_TRUE(wait_until(
      [&] {
        std::smatch m;
        const std::string text = read_all(log);
        static const std::regex at(R"(using the local platform at (http://127\.0\.0\.1:\d+))");
        if (std::regex_search(text, m, at)) origin = m[1];
        return !origin.empty() && text.find("run: laptop 2") != std::string::npos;
      },
      300s))
      << read_all(log);
  const std::string text = read_all(log);
  for (const char* n : {"1", "2"})
    EXPECT_NE(text.find("HOME " + (team / ("laptop-" + std::string(n)) / "home").string()), std::string::npos) << text;

  // Both laptops' home views sign in: two students.
  EXPECT_TRUE(wait_until([&] { return students(origin) == 2; }, 180s)) << read_all(log);
  std::vector<pid_t> laptops = processes_of(program, "HOME", team.string());
  ASSERT_EQ(laptops.size(), 2u) << read_all(log);
  std::set<std::string> homes, data;
  for (pid_t pid : laptops) {
    homes.insert(env_of(pid, "HOME"));
    data.insert(env_of(pid, "VORNIX_DATA_DIR"));
  }
  EXPECT_EQ(homes.size(), 2u);
  EXPECT_EQ(data.size(), 2u);
  std::vector<pid_t> platforms = processes_of(platform, "VORNIX_STANDIN_DATA", (temp.path() / "platform").string());
  ASSERT_EQ(platforms.size(), 1u);

  // Ending one window ends the script, the other window and the platform.
  ::kill(laptops[0], SIGTERM);
  auto code = wait_exit(run, 60s);
  EXPECT_TRUE(code) << read_all(log);
  if (code) run = Proc{};
  EXPECT_TRUE(wait_until([&] { return !alive(laptops[1]) && !alive(platforms[0]); }, 30s));
}

}  // namespace
}  // namespace vornix::test

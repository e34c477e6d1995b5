// "bash scripts/run" and "bash scripts/run --team" as a newcomer types them, with HOME and the data
// folders in scratch folders; the windows are driven by attaching WebKitWebDriver to the programs
// the script started. Alone: the sample activity from the home view to a live deployed app. As a
// team: the local platform once and two windows signed in as the team's two students; an order
// sent from the follower runs on the leader and its note reaches the follower's folder; Korean
// typed on the display through the desktop's input method reaches the leader as typed; ending one
// window ends the other and the local platform. Both write the README's screenshots.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "local-platform/http_server.hpp"
#include "local-platform/local_platform.hpp"
#include "local-platform/platform_standin.hpp"
#include "net/http_client.hpp"
#include "net/port_probe.hpp"
#include "support/build_tree.hpp"
#include "support/hangul_input.hpp"
#include "support/made_fixtures.hpp"
#include "support/process_tree.hpp"
#include "support/program_env.hpp"
#include "support/spare_keys.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kScreenshots = build_tree() / "artifacts" / "screenshots";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A process's whole environment.
std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> env;
  std::string block = read_all("/proc/" + std::to_string(pid) + "/environ");
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    std::string kv = block.substr(at, end - at);
    if (auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    at = end + 1;
  }
  return env;
}

// A process's environment variable, or "" (gone, or not set).
std::string env_of(pid_t pid, const std::string& name) {
  auto env = environment_of(pid);
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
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

// Hands an open link to a running program, as the browser does: a second start of the program
// in its environment, which passes the link on and ends.
std::optional<int> hand_link(pid_t program, const std::string& link) {
  auto env = environment_of(program);
  env["WEBKIT_INSPECTOR_SERVER"] = "";  // only the running one listens for the driver
  Proc second = start({program_binary(), link}, env);
  if (second.pid <= 0) return std::nullopt;
  auto code = wait_exit(second, kHangGuard);
  if (!code) kill_and_reap(second);
  return code;
}

bool port_free(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// The first of two free loopback ports in a row, for the programs' inspector servers (the
// script gives the second laptop the next port). They are taken below the kernel's range for
// ephemeral ports: the second laptop binds its port a minute later, and in that range any
// program's connection or port-0 listener could have taken it meanwhile. Window tests on other
// displays run at the same time: each display slot picks from a share of its own.
std::uint16_t free_port_pair() {
  std::mt19937 pick(std::random_device{}());
  const char* slot = std::getenv("VORNIX_DISPLAY_SLOT");
  const unsigned share = slot ? static_cast<unsigned>(std::atoi(slot)) % 8 : 0;
  for (;;) {
    const auto port = static_cast<std::uint16_t>(20000 + share * 1500 + pick() % 1500);
    if (port_free(port) && port_free(static_cast<std::uint16_t>(port + 1))) return port;
  }
}

// A driver session on the program listening at `address`, once it listens (it starts after the
// script has set up and built); null when none came within the bound.
std::unique_ptr<WebDriverWindow> attach(const std::string& address, const fs::path& log) {
  std::string failures;
  const auto end = std::chrono::steady_clock::now() + 300s;
  while (std::chrono::steady_clock::now() < end) {
    if (net::port_open("http://" + address)) {
      auto win = std::make_unique<WebDriverWindow>(WebDriverWindow::Running{address});
      if (win->ok()) return win;
      failures = win->error();
    }
    std::this_thread::sleep_for(500ms);
  }
  ADD_FAILURE() << "no driver session on " << address << ": " << failures << "\n" << read_all(log);
  return nullptr;
}

// Saves the window's page once what was just drawn is on screen.
void screenshot(WebDriverWindow& win, const std::string& name) {
  win.execute_async(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true)));");
  EXPECT_TRUE(win.screenshot(kScreenshots / name));
}

// Saves the whole window, the home view included (the driver sees the program's page only): the
// window is the display's only one, at its corner, the size of its page. The page's bar may be
// drawn a moment after the page answers: grabbed again until its strip is no longer blank.
void screenshot_window(WebDriverWindow& win, const std::string& name) {
  json size = win.execute("return [window.innerWidth, window.innerHeight]");
  ASSERT_TRUE(size.is_array()) << size.dump();
  fs::create_directories(kScreenshots);
  const std::string script =
      "import sys, time, gi\n"
      "gi.require_version('Gdk', '3.0')\n"
      "from gi.repository import Gdk\n"
      "end = time.monotonic() + float(sys.argv[4])\n"
      "while True:\n"
      "    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), 0, 0, int(sys.argv[2]), int(sys.argv[3]))\n"
      "    bar = shot.new_subpixbuf(0, 0, shot.get_width(), 32).get_pixels()\n"
      "    if len(set(bar[i:i + 3] for i in range(0, len(bar), 3))) > 1 or time.monotonic() > end:\n"
      "        break\n"
      "    time.sleep(0.5)\n"
      "shot.savev(sys.argv[1], 'png', [], [])\n"
      "sys.exit(0 if len(set(bar[i:i + 3] for i in range(0, len(bar), 3))) > 1 else 'the bar stayed blank')\n";
  Proc grab = start({"/usr/bin/python3", "-c", script, (kScreenshots / name).string(),
                     std::to_string(size[0].get<int>()), std::to_string(size[1].get<int>()),
                     std::to_string(std::chrono::seconds(kHangGuard).count())},
                    {});
  std::string out;
  // The grab gives up at the guard; a little more for it to save what it saw.
  EXPECT_EQ(wait_exit(grab, kHangGuard + 30s, &out), 0) << out;
}

// A started "bash scripts/run ...": its output in a log file. At the end of the test its programs
// (those with HOME below `homes`) are ended, and with them the script and what it started.
struct RunScript {
  RunScript(const std::string& args, const std::map<std::string, std::string>& env, const fs::path& log,
            const fs::path& homes)
      : log(log), homes(homes) {
    const std::string command =
        "exec bash '" + source_tree().string() + "/scripts/run' " + args + " >'" + log.string() + "' 2>&1";
    proc = start({"/bin/bash", "-c", command}, env);
  }
  ~RunScript() {
    if (proc.pid <= 0) return;
    for (pid_t pid : processes_of(program_binary(), "HOME", homes.string())) ::kill(pid, SIGTERM);
    if (!wait_exit(proc, kHangGuard)) kill_and_reap(proc);
  }
  // The local platform's origin, once the script printed it ("" when it did not within the bound).
  std::string origin() {
    std::string found;
    wait_until(
        [&] {
          std::smatch m;
          const std::string text = read_all(log);
          static const std::regex at(R"(using the local platform at (http://127\.0\.0\.1:\d+))");
          if (std::regex_search(text, m, at)) found = m[1];
          return !found.empty();
        });
    return found;
  }

  fs::path log, homes;
  Proc proc;
};

// Deletes a data folder kept between runs but for what is slow to make again (see fresh_data_folder).
fs::path kept_folder(const std::string& name) {
  const fs::path data = build_tree() / name;
  fresh_data_folder(data);
  return data;
}

constexpr const char* kShownFrame = ".preview-frame:not([hidden])";
constexpr const char* kFrameKey = "element-6066-11e4-a52e-4f735466cecf";

TEST(RunScriptWindow, AloneTheSampleActivityGoesFromHomeToALiveApp) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const fs::path built = made_fixtures("starter-dist", "bench/make_starter_dist.py") / "app";
  TempDir temp;
  const fs::path outer = temp.path() / "outer";
  auto env = program_env(outer, "");
  const std::uint16_t inspector = free_port_pair();
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  env["VORNIX_DATA_DIR"] = kept_folder("run-script-data").string();
  env["VORNIX_STANDIN_DATA"] = kept_folder("run-script-platform").string();
  env["VORNIX_BUILD_DIR"] = build_tree().string();
  // The starter's packages in place before the activity opens (npm install then finds them).
  const fs::path activity = outer / "workspace" / LocalPlatform::kSampleProject / LocalPlatform::kSampleActivity;
  fs::create_directories(activity);
  ASSERT_EQ(std::system(("cp -al '" + (built / "node_modules").string() + "' '" + activity.string() + "/'").c_str()),
            0);

  RunScript run("--automation", env, temp.path() / "run.log", outer);
  ASSERT_GT(run.proc.pid, 0);
  const std::string origin = run.origin();
  ASSERT_FALSE(origin.empty()) << read_all(run.log);
  auto win = attach("127.0.0.1:" + std::to_string(inspector), run.log);
  ASSERT_TRUE(win);

  // The home view shows the local platform's explorer, signed in as the first student.
  ASSERT_TRUE(wait_until([&] { return students(origin) == 1 || (std::this_thread::sleep_for(100ms), false); }))
      << read_all(run.log);
  const fs::path log_file = fs::path(env["VORNIX_DATA_DIR"]) / "deeplink.log";
  ASSERT_TRUE(wait_until(
      [&] { return read_all(log_file).find(" web-finished " + origin + "/desktop/explorer\n") != std::string::npos; }))
      << read_all(log_file);
  std::vector<pid_t> programs = processes_of(program_binary(), "HOME", outer.string());
  ASSERT_EQ(programs.size(), 1u);
  screenshot_window(*win, "home.png");

  // Its open link opens the sample activity, whose preview shows the starter.
  const std::string link = workspace_open_link(origin, LocalPlatform::kSampleProject, LocalPlatform::kSampleProjectName,
                                               LocalPlatform::kSampleActivity, LocalPlatform::kSampleActivityName);
  ASSERT_EQ(hand_link(programs[0], link), 0);
  json title = win->wait_for(
      "return !document.getElementById('workspace-open').hidden && "
      "document.getElementById('workspace-title').textContent");
  ASSERT_EQ(title, std::string(LocalPlatform::kSampleProjectName) + " › " + LocalPlatform::kSampleActivityName)
      << read_all(log_file);
  json running = win->wait_for("return document.getElementById('preview-dev-text').textContent === 'Running'");
  ASSERT_EQ(running, true) << read_all(activity / ".vornix" / "dev.log");
  const std::string frame = win->find(kShownFrame);
  ASSERT_FALSE(frame.empty());
  const auto in_frame = [&](const std::string& script) {
    win->call("POST", "/frame", {{"id", {{kFrameKey, win->find(kShownFrame)}}}});
    json answer = win->wait_for(script);
    win->call("POST", "/frame/parent", json::object());
    return answer;
  };
  EXPECT_EQ(in_frame("return !!document.body && document.body.innerText.includes('서버: 안녕하세요!')"), true);

  // A chat message: the scripted model writes it into src/pages/Home.tsx, and the preview shows it.
  const fs::path home = activity / "src" / "pages" / "Home.tsx";
  const std::string starter_home = read_all(home);
  const auto chat = [&](const std::string& text, int answers) {
    EXPECT_TRUE(win->send_keys("#chat-text", text + "\ue007"));
    json answered = win->wait_for(
        "return !document.querySelector('#chat-log .chat-block > .assistant.pending') &&"
        " [...document.querySelectorAll('#chat-log .chat-block > .assistant .bubble')].filter((b) => "
        "b.textContent.includes('미리보기를 보세요')).length === " +
            std::to_string(answers) + " && document.getElementById('chat-send').textContent === 'Send'");
    EXPECT_EQ(answered, true) << win->execute("return document.getElementById('chat-log').textContent").dump();
    EXPECT_NE(read_all(home).find("description={\"" + text + "\"}"), std::string::npos) << read_all(home);
    EXPECT_EQ(in_frame("return document.body.innerText.includes(" + json(text).dump() + ")"), true);
  };
  chat("우리 반 알림판을 만들고 싶어요", 1);
  screenshot(*win, "workspace.png");

  // Undo takes the page back, and the next message changes it again.
  ASSERT_EQ(win->wait_for("const u = document.getElementById('chat-undo'); return !u.hidden && !u.disabled"),
            true);
  win->execute("document.getElementById('chat-undo').click(); return true;");
  json undone = win->wait_for(
      "return document.getElementById('chat-undo').hidden && [...document.querySelectorAll("
      "'#chat-log .chat-block > .notice .bubble')].some((b) => b.textContent.startsWith('AI의 마지막 변경을 "
      "되돌렸어요'))");
  EXPECT_EQ(undone, true) << win->execute("return document.getElementById('chat-log').textContent").dump();
  EXPECT_EQ(read_all(home), starter_home);
  chat("알림판에 오늘의 급식도 보여 줘", 2);

  // The outputs section of the import panel lists the class's sample outputs.
  ASSERT_TRUE(win->click(".chat-import"));
  json outputs = win->wait_for(
      "const names = [...document.querySelectorAll('#import-panel .import-name')].map((n) => n.textContent);"
      "return names.includes('앱 아이디어 모으기') && names.includes('첫 화면 설계') && names");
  EXPECT_TRUE(outputs.is_array()) << win->execute("return document.getElementById('import-panel').textContent").dump();
  EXPECT_EQ(win->execute("return document.querySelectorAll('#import-panel .import-error').length"), 0)
      << win->execute("return document.getElementById('import-panel').textContent").dump();
  ASSERT_TRUE(win->click(".chat-import"));

  // Deploy: the bar turns Live, and its address serves the app's page and its server.
  ASSERT_EQ(win->wait_for(
                "return !document.getElementById('deploy').hidden && !document.getElementById('deploy').disabled"),
            true);
  ASSERT_TRUE(win->click("#deploy"));
  json live = win->wait_for("return document.getElementById('deploy-state').textContent === 'Live' && "
                            "!document.getElementById('deploy-bar').hidden && "
                            "document.getElementById('deploy-link-text').textContent");
  ASSERT_TRUE(live.is_string()) << win->execute("return document.getElementById('deploy-bar').textContent").dump();
  const std::string address = "http://" + live.get<std::string>();
  EXPECT_EQ(address, origin + "/apps/app-" + LocalPlatform::kSampleActivity + "/");
  screenshot(*win, "deploy-live.png");
  net::HttpReply page = net::HttpClient().send({.url = address});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<div id=\"root\">"), std::string::npos) << page.body;
  net::HttpReply hello = net::HttpClient().send({.url = address + "api/hello"});
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(json::parse(hello.body, nullptr, false), json({{"message", "안녕하세요!"}})) << hello.body;
}

// Script: the status text of the order row whose message is `text`, or null.
std::string order_status(const std::string& text) {
  return "const row = [...document.querySelectorAll('#chat-log .order')].find((r) => {"
         " const m = r.querySelector('.msg'); return m && m.textContent === " + json(text).dump() + "; });"
         "const s = row && row.querySelector('.order-status-text'); return s ? s.textContent.trim() : null;";
}

// Script: what the page shows, for a failure's message: the view, the workspace's empty panel or
// its title, the status line and the role chip.
constexpr const char* kPageState =
    "const $ = (id) => document.getElementById(id), shown = (id) => !!$(id) && !$(id).hidden;"
    "const text = (id) => ($(id) ? $(id).textContent.trim() : null);"
    "return { view: shown('home-view') ? 'home' : shown('workspace-view') ? 'workspace' : 'none',"
    " panel: shown('workspace-empty') ? text('workspace-empty-title') + ' / ' + text('workspace-empty-body') : null,"
    " open: shown('workspace-open') ? text('workspace-title') : null,"
    " status: shown('status') ? text('status') : null, role: shown('team-role') ? text('team-role') : null };";

// The processes below `pid` (a laptop's program): a step that hangs shows here.
std::string process_tree(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(id));
  }
  std::string list = std::to_string(pid);
  for (std::vector<pid_t> todo{pid}; !todo.empty();) {
    const pid_t at = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(at); it != end; ++it) {
      list += "," + std::to_string(it->second);
      todo.push_back(it->second);
    }
  }
  Proc ps = start({"/usr/bin/ps", "-o", "pid,ppid,stat,etime,args", "-p", list}, {});
  std::string out;
  if (!wait_exit(ps, 10s, &out)) kill_and_reap(ps);
  return out;
}

constexpr const char* kShownRoleChip =
    "const e = document.getElementById('team-role'); return e && !e.hidden ? e.textContent.trim() : '';";

TEST(RunScriptWindow, TeamRunsAFollowersOrderOnTheLeaderAndEndsWithEitherWindow) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  TempDir temp;
  const fs::path team = temp.path() / "team", log = temp.path() / "run.log";
  const fs::path program = build_tree() / "vornix";
  const fs::path platform = build_tree() / "vornix_standin";
  auto env = program_env(temp.path() / "outer", "");
  const std::uint16_t inspector = free_port_pair();
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  env["VORNIX_TEAM_DIR"] = team.string();
  env["VORNIX_STANDIN_DATA"] = (temp.path() / "platform").string();
  env["VORNIX_BUILD_DIR"] = build_tree().string();
  // The desktop's input method, ibus with its Hangul engine, as a login session gives it: the
  // laptops' own config folders must not hide it from them.
  std::optional<HangulInputMethod> ime;
  const auto ime_unavailable = hangul_input_unavailable();
  if (!ime_unavailable && std::system("command -v xdotool >/dev/null 2>&1") == 0) {
    ime.emplace();
    ASSERT_EQ(ime->error(), "");
    for (const auto& [name, value] : ime->desktop_env()) env[name] = value;
  }
  // Each laptop's data folder is one kept between runs, so that its runtimes are unpacked once.
  for (const char* n : {"1", "2"}) {
    fs::create_directories(team / ("laptop-" + std::string(n)));
    fs::create_directory_symlink(kept_folder("run-script-team-data-" + std::string(n)),
                                 team / ("laptop-" + std::string(n)) / "data");
  }
  RunScript run("--team --automation", env, log, team);
  ASSERT_GT(run.proc.pid, 0);

  // The script prints the platform's address and each laptop's folders.
  const std::string origin = run.origin();
  ASSERT_FALSE(origin.empty()) << read_all(log);
  ASSERT_TRUE(wait_until([&] { return read_all(log).find("run: laptop 2") != std::string::npos; }))
      << read_all(log);
  const std::string text = read_all(log);
  for (const char* n : {"1", "2"})
    EXPECT_NE(text.find("HOME " + (team / ("laptop-" + std::string(n)) / "home").string()), std::string::npos) << text;

  // Both laptops' home views sign in: two students.
  EXPECT_TRUE(wait_until([&] { return students(origin) == 2; })) << read_all(log);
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
  if (env_of(laptops[0], "HOME").find("laptop-1") == std::string::npos) std::swap(laptops[0], laptops[1]);

  // The team activity, opened on the first laptop and then on the second: the first leads.
  auto leader = attach("127.0.0.1:" + std::to_string(inspector), log);
  auto follower = attach("127.0.0.1:" + std::to_string(inspector + 1), log);
  ASSERT_TRUE(leader && follower);
  const std::string link = workspace_open_link(origin, LocalPlatform::kSampleProject, LocalPlatform::kSampleProjectName,
                                               LocalPlatform::kTeamActivity, LocalPlatform::kTeamActivityName);
  ASSERT_EQ(hand_link(laptops[0], link), 0);
  const auto role_is = [](WebDriverWindow& win, const std::string& role) {
    json shown;
    const bool same = wait_until(
        [&] {
          shown = win.execute(kShownRoleChip);
          if (shown == role) return true;
          std::this_thread::sleep_for(100ms);
          return false;
        });
    return same ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "role chip: " << shown.dump();
  };
  EXPECT_TRUE(role_is(*leader, "리더 · 내 노트북"))
      << read_all(team / "laptop-1" / "data" / "deeplink.log") << "\n"
      << leader->execute(kPageState).dump() << "\n"
      << process_tree(laptops[0]) << "\n"
      << read_all(log);
  ASSERT_EQ(hand_link(laptops[1], link), 0);
  EXPECT_TRUE(role_is(*follower, std::string("팔로워 · 리더: ") + LocalPlatform::kFirstName))
      << read_all(team / "laptop-2" / "data" / "deeplink.log") << "\n"
      << follower->execute(kPageState).dump() << "\n"
      << process_tree(laptops[1]);

  // An order from the follower runs on the leader; its note reaches the follower's folder.
  const std::string order = "알림판 제목을 정해 줘";
  ASSERT_EQ(follower->wait_for("return !document.getElementById('chat-text').disabled"), true);
  ASSERT_TRUE(follower->send_keys("#chat-text", order + "\ue007"));
  // Whether the order row of `text` in `win` came to "완료"; `status` is what it showed last.
  const auto order_done = [](WebDriverWindow& win, const std::string& text, json& status) {
    return wait_until(
        [&] {
          status = win.execute(order_status(text));
          if (status == "완료") return true;
          std::this_thread::sleep_for(100ms);
          return false;
        });
  };
  json status;
  EXPECT_TRUE(order_done(*follower, order, status)) << status.dump() << "\n"
                                                    << leader->execute(order_status(order)).dump();
  EXPECT_EQ(leader->execute(order_status(order)), "완료");
  const fs::path notes =
      team / "laptop-2" / "workspace" / LocalPlatform::kSampleProject / LocalPlatform::kTeamActivity / "notes";
  std::string note;
  EXPECT_TRUE(wait_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(notes, ec)) note = read_all(e.path());
    if (note.find(order) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
    return false;
  })) << note;
  screenshot(*leader, "team-leader.png");
  screenshot(*follower, "team-follower.png");

  // Korean typed on the display into the follower's chat box (2-beolsik keys through ibus-hangul)
  // is an order on the leader as typed, not the Latin letters of its keys.
  if (ime) {
    const std::string korean = "공지 게시판";
    SpareKeys keys({}, {"Hangul"});
    ASSERT_EQ(keys.error(), "");
    ASSERT_TRUE(follower->click("#chat-text"));
    const std::string focus = "xdotool search --all --onlyvisible --pid " + std::to_string(laptops[1]) +
                              " --name '^Vornix$' windowfocus --sync >/dev/null";
    ASSERT_EQ(std::system(focus.c_str()), 0);
    ASSERT_EQ(press_keys({"{Hangul}", "rhdwl rptlvks", "{Hangul}"}, kHangGuard), "");
    const std::string chat_text = "return document.getElementById('chat-text').value";
    EXPECT_EQ(follower->wait_for(chat_text + " === " + json(korean).dump()), true)
        << follower->execute(chat_text).dump();
    ASSERT_EQ(press_keys({"{Return}"}, kHangGuard), "");
    EXPECT_TRUE(order_done(*leader, korean, status))
        << status.dump() << "\n"
        << leader->execute("return [...document.querySelectorAll('#chat-log .order .msg')].map((m) => m.textContent)")
               .dump();
  } else {
    std::cout << "Korean typing through ibus-hangul left out: " << ime_unavailable.value_or("no xdotool") << "\n";
  }

  // Ending one window ends the script, the other window and the platform.
  ::kill(laptops[0], SIGTERM);
  auto code = wait_exit(run.proc, kHangGuard);
  EXPECT_TRUE(code) << read_all(log);
  if (code) run.proc = Proc{};
  EXPECT_TRUE(wait_until([&] { return !alive(laptops[1]) && !alive(platforms[0]); }));
}

}  // namespace
}  // namespace vornix::test

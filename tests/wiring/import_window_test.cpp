// Picking files to link in the real program: the page calls links_pick, the window shows the
// desktop's file chooser through the portal (a stand-in on a private session bus, which records
// what it was asked), and the chosen files land in the activity's links.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/platform_standin.hpp"
#include "support/program_env.hpp"
#include "support/private_bus.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<json> recorded(const fs::path& record) {
  std::vector<json> calls;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  return calls;
}

// One dialog per program run: a second portal dialog in one process crashes inside the toolkit
// with this stand-in portal.
void pick_once(bool cancel) {
  TempDir temp;
  const fs::path& t = temp.path();
  const fs::path data = fs::path(VORNIX_BINARY_DIR) / "window-test-data";
  fresh_data_folder(data);

  auto private_bus = start_private_bus(t);
  Proc bus = private_bus.daemon;
  const std::string bus_address = private_bus.address;
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "bus"); }));
  Proc portal = start({"/usr/bin/python3", std::string(VORNIX_SOURCE_DIR) + "/tests/support/fake_portal.py",
                       (t / "record").string(), (t / "answer").string()},
                      {{"DBUS_SESSION_BUS_ADDRESS", bus_address}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "record"); }));

  PlatformStandIn standin;
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
  env["GTK_USE_PORTAL"] = "1";
  const fs::path activity = t / "workspace" / "p1" / "a1";
  fs::create_directories(activity);
  const fs::path korean = temp.write("files/성적표.xlsx", "x"), csv = temp.write("files/names.csv", "a,b\n");

  WebDriverWindow win(program_binary(), {}, env);
  ASSERT_TRUE(win.ok()) << win.error();
  ASSERT_EQ(win.wait_for("return !!window.__VORNIX__", 30s), true);
  const std::string pick = "const done = arguments[arguments.length - 1]; __VORNIX__.invoke('links_pick', {dir: " +
                           json(activity.string()).dump() +
                           "}).then((r) => done({reply: r}), (e) => done({error: String(e)}));";

  if (cancel) {
    std::ofstream(t / "answer") << json{{"cancel", true}}.dump();
    json cancelled = win.execute_async(pick);
    ASSERT_TRUE(cancelled.contains("reply")) << cancelled.dump() << win.output();
    EXPECT_EQ(cancelled["reply"]["added"], json::array());
    EXPECT_EQ(cancelled["reply"]["skipped"], json::array());
    EXPECT_EQ(recorded(t / "record").size(), 1u);
  } else {
    std::ofstream(t / "answer") << json{{"uris", {file_uri(korean), file_uri(csv)}}}.dump();
    json picked = win.execute_async(pick);
    ASSERT_TRUE(picked.contains("reply")) << picked.dump() << win.output();
    std::vector<std::string> added = picked["reply"]["added"];
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"names.csv", "성적표.xlsx"}));
    EXPECT_EQ(picked["reply"]["skipped"], json::array());
    EXPECT_EQ(picked["reply"]["files"].size(), 2u);

    auto calls = recorded(t / "record");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["title"], "가져올 파일 선택");
    EXPECT_EQ(calls[0]["options"]["multiple"], true);
    EXPECT_EQ(calls[0]["parent"].get<std::string>().rfind("x11:", 0), 0u) << calls[0]["parent"];
    auto store = json::parse(read_file(activity / ".vornix" / "links.json"));
    ASSERT_EQ(store["files"].size(), 2u);
  }

  kill_and_reap(portal);
  kill_and_reap(bus);
}

TEST(ImportWindow, PickedFilesAreLinked) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  pick_once(false);
}

TEST(ImportWindow, ACancelLinksNothing) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  pick_once(true);
}

}  // namespace
}  // namespace vornix::test

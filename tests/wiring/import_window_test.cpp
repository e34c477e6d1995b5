// Linking files in the real program, as a student does it: the chat card's 가져오기 opens the import
// panel, "파일 연결…" shows the desktop's file chooser through the portal (a stand-in on a private
// session bus, which records what it was asked), the chosen files are ticked, and confirming puts
// them on the message as chips while links.json keeps them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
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
  // Unsigned matters: a negative char would be undefined for isalnum and would make c >> 4 a
  // negative index into kHex.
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

// Reads one JSON value per line. A file that can't be opened gives an empty list, while a line
// that isn't valid JSON throws.
std::vector<json> recorded(const fs::path& record) {
  std::vector<json> calls;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  return calls;
}

class ImportWindow : public ::testing::Test {
 protected:
  // Ended however the test ends: a failed assertion leaves pick_once early.
  void TearDown() override {
    // The portal is a client of the bus, so it ends first. This also runs after a skipped test,
    // when both members are still as default-constructed.
    kill_and_reap(portal_);
    kill_and_reap(bus_);
  }
  void pick_once(bool cancel);

  Proc bus_, portal_;
};

// Runs the whole scenario once, with the chooser answering either two files or a cancel. It
// returns void because the ASSERT macros leave the function with a plain return.
void ImportWindow::pick_once(bool cancel) {
  TempDir temp;
  const fs::path& t = temp.path();
  const fs::path data = window_data_folder("window-test-data");
  fresh_data_folder(data);

  auto private_bus = start_private_bus(t);
  // Stored in the fixture at once, so that TearDown ends the daemon even if the next assertion
  // fails.
  bus_ = private_bus.daemon;
  const std::string bus_address = private_bus.address;
  // The portal connects as it starts, so the bus socket has to exist first.
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "bus"); }));
  portal_ = start({"/usr/bin/python3", source_tree().string() + "/tests/support/fake_portal.py",
                   (t / "record").string(), (t / "answer").string()},
                  {{"DBUS_SESSION_BUS_ADDRESS", bus_address}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(t / "record"); }));

  PlatformStandIn standin;
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
  // The program must share the portal's bus; GTK_USE_PORTAL then makes GTK ask the portal for the
  // file chooser instead of showing its own.
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
  env["GTK_USE_PORTAL"] = "1";
  const fs::path activity = t / "workspace" / "p1" / "a1";
  // The Korean name takes the path through the escaping in file_uri, the plain one does not.
  const fs::path korean = temp.write("files/성적표.xlsx", "x"), csv = temp.write("files/names.csv", "a,b\n");
  const std::string link = standin.open_link() + "&activity=a1&view=workspace";

  WebDriverWindow win(program_binary(), {link}, env);
  ASSERT_TRUE(win.ok()) << win.error();
  ASSERT_EQ(win.wait_for("return !document.getElementById('workspace-open').hidden"), true)
      << read_file(data / "deeplink.log");

  // Written before the click that leads to the question. The temporary stream closes at the end of
  // this statement, so the answer is complete on disk by then.
  std::ofstream(t / "answer")
      << (cancel ? json{{"cancel", true}} : json{{"uris", {file_uri(korean), file_uri(csv)}}}).dump();
  ASSERT_TRUE(win.click(".chat-import")) << win.output();
  ASSERT_EQ(
      win.wait_for("const b = document.querySelector('#import-panel .import-pick'); return !!b && !b.disabled"),
      true);
  ASSERT_TRUE(win.click("#import-panel .import-pick")) << win.last_failure() << win.output();
  ASSERT_TRUE(wait_until([&] { return recorded(t / "record").size() == 1; }));
  auto calls = recorded(t / "record");
  EXPECT_EQ(calls[0]["title"], "가져올 파일 선택");
  EXPECT_EQ(calls[0]["options"]["multiple"], true);
  // rfind with position 0 tests for a prefix: the chooser is given an X11 window as its parent.
  EXPECT_EQ(calls[0]["parent"].get<std::string>().rfind("x11:", 0), 0u) << calls[0]["parent"];

  const std::string confirm = "document.querySelector('#import-panel .import-confirm').textContent";
  // Sorted by UTF-16 code units, so names.csv comes before 성적표.xlsx whatever order the chips are
  // in.
  const std::string chips =
      "[...document.querySelectorAll('.chat-chips .chat-chip')].map((c) => c.textContent.trim()).sort()";
  if (cancel) {
    // Nothing chosen: the list stays empty, nothing is ticked and nothing is stored.
    ASSERT_EQ(win.wait_for("return !document.querySelector('#import-panel .import-pick').disabled"), true);
    EXPECT_EQ(win.execute("return " + confirm), "가져오기");
    EXPECT_EQ(win.execute("return document.querySelectorAll('#import-panel .import-name').length"), 0);
    // Holds both when links.json was never written and when it lists no files; the && keeps a
    // missing file from being parsed.
    EXPECT_FALSE(fs::exists(activity / ".vornix" / "links.json") &&
                 !json::parse(read_file(activity / ".vornix" / "links.json"))["files"].empty());
  } else {
    ASSERT_EQ(win.wait_for("return " + confirm + " === '가져오기 (2)'"), true)
        << win.execute("return " + confirm).dump() << win.output();
    EXPECT_TRUE(win.screenshot(build_tree() / "artifacts" / "import-panel.png"));
    ASSERT_TRUE(win.click("#import-panel .import-confirm"));
    // Yields false until both chips are there, so the store is read only after the confirmation
    // has reached the message.
    json shown = win.wait_for("const c = " + chips + "; return c.length === 2 ? c : false");
    EXPECT_EQ(shown, json({"names.csv", "성적표.xlsx"})) << win.output();
    auto store = json::parse(read_file(activity / ".vornix" / "links.json"));
    ASSERT_EQ(store["files"].size(), 2u);
  }
}

TEST_F(ImportWindow, PickedFilesAreLinked) {
  // The skip stays in the test body because GTEST_SKIP returns only from the function it is in;
  // inside pick_once it would come too late to guard the call.
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  pick_once(false);
}

TEST_F(ImportWindow, ACancelLinksNothing) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  pick_once(true);
}

}  // namespace
}  // namespace vornix::test

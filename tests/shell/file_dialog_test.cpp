// The desktop file dialog through the file chooser portal: a private session bus, a stand-in
// portal that records what it was asked and answers with files or a cancel, and the real window.
#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "gui_harness.hpp"
#include "shell/file_dialog.hpp"
#include "support/build_tree.hpp"
#include "support/private_bus.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;

class FileDialogPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto private_bus = start_private_bus(tmp.path());
    bus = private_bus.daemon;
    const std::string address = private_bus.address;
    ASSERT_TRUE(wait_until([&] { return fs::exists(tmp / "bus"); }));
    // GTK reads both when it first shows a native dialog, which happens in this process only.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("GTK_USE_PORTAL", "1", 1);
    portal = start({"/usr/bin/python3", source_tree().string() + "/tests/support/fake_portal.py",
                    (tmp / "record").string(), (tmp / "answer").string()},
                   {});
    ASSERT_TRUE(wait_until([&] { return fs::exists(tmp / "record"); }));
    h = &GuiHarness::get();
    ASSERT_TRUE(h->ok());
  }
  void TearDown() override {
    // The toolkit's session bus connection ends the process (SIGTERM) when its bus goes away,
    // unless told otherwise; the bus goes away here while the process lives on.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    if (portal.pid > 0) kill_and_reap(portal);
    if (bus.pid > 0) kill_and_reap(bus);
  }

  Result<std::optional<std::vector<std::string>>> pick(const nlohmann::json& answer) {
    std::ofstream(tmp / "answer") << answer.dump();
    auto dialog = shell::gtk_file_dialog();
    auto result = std::async(std::launch::async, [dialog] {
      return dialog->open_files(shell::FileDialogRequest{"가져올 파일 선택", true, "main"});
    });
    EXPECT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }
  std::vector<nlohmann::json> recorded() {
    std::vector<nlohmann::json> calls;
    std::ifstream in(tmp / "record");
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }

  TempDir tmp;
  Proc bus, portal;
  GuiHarness* h = nullptr;
};

std::string file_uri(const fs::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

TEST_F(FileDialogPortal, AsksForSeveralFilesOwnedByTheMainWindowAndAnswersPaths) {
  const fs::path a = tmp.write("files/보고서.txt", "a"), b = tmp.write("files/b.csv", "b");
  auto chosen = pick({{"uris", {file_uri(a), file_uri(b), "https://example.com/remote.txt"}}});
  ASSERT_TRUE(chosen) << chosen.error();
  ASSERT_TRUE(chosen->has_value());
  // The toolkit does not keep the portal's order.
  std::vector<std::string> paths = **chosen;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{b.string(), a.string()}));

  auto calls = recorded();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["title"], "가져올 파일 선택");
  EXPECT_EQ(calls[0]["options"]["multiple"], true);
  EXPECT_EQ(calls[0]["options"]["directory"], false);
  EXPECT_EQ(calls[0]["options"]["filters"], nlohmann::json::array());
  EXPECT_FALSE(calls[0]["options"].contains("current_folder"));
  EXPECT_EQ(calls[0]["parent"].get<std::string>().rfind("x11:", 0), 0u) << calls[0]["parent"];

}

TEST_F(FileDialogPortal, CancelAnswersNoFiles) {
  auto cancelled = pick({{"cancel", true}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(recorded().size(), 1u);
}

}  // namespace
}  // namespace vornix::test

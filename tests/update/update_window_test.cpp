// The updater in the real program: an install folder holding a copy of the program, an HTTPS
// endpoint offering vornix-next (0.2.16) packed by scripts/make-update-package, driven through
// WebKitWebDriver. The install happens at quit, or on the button with a restart.
// With VORNIX_PACKAGE_TARBALL naming the per-user folder's package (scripts/package), the install
// folder is that package unpacked under the test's HOME, and the newer release is the same package
// with vornix-next in place of the program; the runtimes then come from the folder itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include <filesystem>

#include "https_server.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"
#include "update_test_util.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kBuild = build_tree();
const std::string kPackage = "vornix-0.2.16-linux-x86_64.tar.gz";

// The per-user folder's package under test, or empty for a folder holding only the program.
std::string packaged_folder() {
  const char* tarball = std::getenv("VORNIX_PACKAGE_TARBALL");
  return tarball ? tarball : "";
}

// Processes whose program lies under `root` (also when it was replaced there since).
std::vector<pid_t> programs_under(const fs::path& root) {
  std::vector<pid_t> out;
  if (root.empty() || root == "/") return out;  // a skipped test has no folder of its own
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto exe = fs::read_symlink(e.path() / "exe", ec).string();
    if (!ec && exe.starts_with(root.string() + "/")) out.push_back(std::stoi(name));
  }
  return out;
}

class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
    root_ = temp_.path();
    install_ = packaged_folder().empty() ? root_ / "install" : root_ / "home" / ".local" / "share" / "vornix" / "app";
    make_install_folder(install_, kBuild / "vornix");
    make_install_folder(root_ / "next", kBuild / "vornix-next");
    ASSERT_EQ(run_command({source_tree().string() + "/scripts/make-update-package", (root_ / "next").string(),
                           "0.2.16", build_update_keys().secret.string(), (root_ / "out").string(),
                           server_.url("/downloads")}),
              0);
    server_.on("/downloads/latest.json", HttpsReply{200, {}, read_file(root_ / "out" / "latest.json")});
    server_.on("/downloads/" + kPackage, HttpsReply{200, {}, read_file(root_ / "out" / kPackage)});

    data_ = window_data_folder("window-test-data");
    fresh_data_folder(data_);
    env_ = program_env(root_, server_.url(""));
    env_["VORNIX_DATA_DIR"] = data_.string();
    if (packaged_folder().empty()) env_["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
    env_["VORNIX_UPDATE_ENDPOINT"] = server_.url("/downloads/latest.json");
  }
  void TearDown() override {
    for (pid_t pid : programs_under(root_)) kill(pid, SIGKILL);
  }

  // The packaged folder keeps its own program for the running version; the newer one gets `program`.
  static void make_install_folder(const fs::path& dir, const fs::path& program) {
    fs::create_directories(dir);
    if (!packaged_folder().empty()) {
      ASSERT_EQ(run_command({"/bin/tar", "-xzf", packaged_folder(), "-C", dir.string()}), 0);
      ASSERT_TRUE(fs::is_regular_file(dir / ".vornix-install"));
      if (program.filename() == "vornix") return;
    }
    fs::copy_file(program, dir / "vornix", fs::copy_options::overwrite_existing);
    std::ofstream(dir / ".vornix-install").flush();
  }
  std::string log() { return read_file(data_ / "deeplink.log"); }
  bool logged(const std::string& line) {
    return wait_until([&] { return log().find(" " + line + "\n") != std::string::npos; });
  }
  bool installed_next() { return read_file(install_ / "vornix") == read_file(kBuild / "vornix-next"); }

  // Clicks the version label and waits for the update button; the notice texts seen on the way.
  std::vector<std::string> check_until_ready(WebDriverWindow& win) {
    EXPECT_EQ(win.wait_for("return document.getElementById('version').textContent"), "Vornix desktop v0.2.15");
    win.execute(
        "window.__seen = []; new MutationObserver(() => "
        "window.__seen.push(document.getElementById('status').textContent))"
        ".observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true}); return 1");
    EXPECT_TRUE(win.click("#version"));
    EXPECT_EQ(win.wait_for("const b = document.getElementById('update'); return !b.hidden && b.textContent"),
              "v0.2.16 업데이트 · 다시 시작")
        << log();
    return win.execute("return window.__seen").get<std::vector<std::string>>();
  }

  TempDir temp_;
  fs::path root_, install_, data_;
  HttpsServer server_;
  std::map<std::string, std::string> env_;
};

TEST_F(UpdateWindow, ReadyUpdateIsInstalledWhenTheWindowCloses) {
  {
    WebDriverWindow win((install_ / "vornix").string(), {}, env_);
    ASSERT_TRUE(win.ok()) << win.error();
    auto seen = check_until_ready(win);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "업데이트 확인 중…"), seen.end());
    // Two frames, so that the snapshot shows the button rather than an earlier paint.
    win.execute_async("const done = arguments[arguments.length - 1];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => done(1)))");
    EXPECT_TRUE(win.screenshot(kBuild / "artifacts" / "update-ready.png"));
    win.call("DELETE", "/window");
    ASSERT_TRUE(logged("update installed 0.2.16 at quit")) << log() << win.output();
    ASSERT_TRUE(wait_until([&] { return programs_under(root_).empty(); }));
  }
  EXPECT_TRUE(installed_next());
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".install")) << e.path();

  // Started again it is the new version, and up to date.
  WebDriverWindow win((install_ / "vornix").string(), {}, env_);
  ASSERT_TRUE(win.ok()) << win.error();
  EXPECT_EQ(win.wait_for("return document.getElementById('version').textContent"), "Vornix desktop v0.2.16");
  EXPECT_TRUE(win.click("#version"));
  EXPECT_EQ(win.wait_for("const s = document.getElementById('status'); return s.dataset.kind === 'update' && "
                         "s.textContent.startsWith('최신') && s.textContent"),
            "최신 버전이에요 (v0.2.16)")
      << log();
}

TEST_F(UpdateWindow, TheButtonInstallsAndRestarts) {
  WebDriverWindow win((install_ / "vornix").string(), {}, env_);
  ASSERT_TRUE(win.ok()) << win.error();
  check_until_ready(win);
  EXPECT_TRUE(win.click("#update"));
  ASSERT_TRUE(logged("update installed 0.2.16, restarting")) << log() << win.output();
  EXPECT_TRUE(installed_next());
  // The program that runs now is the new one: its schedule's first check finds itself up to date.
  ASSERT_TRUE(logged("update uptodate 0.2.16")) << log() << win.output();
  EXPECT_EQ(log().find("restart failed"), std::string::npos);
}

TEST_F(UpdateWindow, PackageWithABadSignatureLeavesTheFolderAsItWas) {
  // The package is signed, but by a key the program does not trust.
  const auto stranger = make_minisign_keys(root_, "stranger");
  ASSERT_EQ(run_command({source_tree().string() + "/scripts/make-update-package", (root_ / "next").string(),
                         "0.2.16", stranger.secret.string(), (root_ / "bad").string(), server_.url("/downloads")}),
            0);
  server_.on("/downloads/latest.json", HttpsReply{200, {}, read_file(root_ / "bad" / "latest.json")});
  server_.on("/downloads/" + kPackage, HttpsReply{200, {}, read_file(root_ / "bad" / kPackage)});
  const auto before = snapshot(install_);

  WebDriverWindow win((install_ / "vornix").string(), {}, env_);
  ASSERT_TRUE(win.ok()) << win.error();
  EXPECT_EQ(win.wait_for("return document.getElementById('version').textContent"), "Vornix desktop v0.2.15");
  EXPECT_TRUE(win.click("#version"));
  ASSERT_TRUE(wait_until([&] { return log().find("update signature: ") != std::string::npos; })) << log();
  EXPECT_TRUE(win.execute("return document.getElementById('update').hidden").get<bool>());
  win.call("DELETE", "/window");
  ASSERT_TRUE(wait_until([&] { return programs_under(root_).empty(); }));
  EXPECT_EQ(snapshot(install_), before);
  EXPECT_EQ(log().find("update installed"), std::string::npos) << log();
}

}  // namespace
}  // namespace vornix::test

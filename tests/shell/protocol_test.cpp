// Pure parts of the shell: bridge wire format, asset paths, link schemes, hand-over, registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/assets.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/deep_links.hpp"
#include "shell/scheme_registration.hpp"
#include "shell/single_instance.hpp"
#include "shell/state_registry.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::shell {
// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function, local to this file.
const AssetTable& test_page_assets();
namespace {

TEST(BridgeProtocol, SplitsCallsAndRefusesWrongTokens) {
  const std::string token = "abc123";
  // The message is token, arguments and name, split at the first two newlines only. The name comes
  // last and may therefore hold newlines itself: "name\nwith\nfeeds" stays whole. An empty name is
  // accepted, but a message without the second newline is refused even when its token is right.
  struct Case {
    std::string message;
    bool ok;
    std::string name, args;
  } cases[] = {
      {"abc123\n{\"a\":1}\necho", true, "echo", "{\"a\":1}"},
      {"abc123\n{}\nname\nwith\nfeeds", true, "name\nwith\nfeeds", "{}"},
      {"abc123\n{}\n", true, "", "{}"},
      {"abc124\n{}\necho", false, "", ""},
      {"abc12\n{}\necho", false, "", ""},
      {"\n{}\necho", false, "", ""},
      {"abc123\n{}", false, "", ""},
      {"abc123", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto call = parse_bridge_message(c.message, token);
    // This has to be an assertion that stops the test, since the lines below read the call.
    ASSERT_EQ(call.has_value(), c.ok) << c.message;
    if (c.ok) {
      EXPECT_EQ(call->name, c.name);
      EXPECT_EQ(call->args_json, c.args);
    }
  }
  // An empty expected token matches nothing, not even a message whose own token is empty.
  EXPECT_FALSE(parse_bridge_message("\n{}\necho", ""));
  EXPECT_EQ(make_bridge_token().size(), 32u);
  EXPECT_NE(make_bridge_token(), make_bridge_token());
}

TEST(BridgeProtocol, StringLiteralsAndEventScripts) {
  // The quote, the backslash and the control characters are escaped, and so is U+2028 (E2 80 A8),
  // which older JavaScript treats as the end of a line inside a string. "</script>" passes through
  // unchanged.
  EXPECT_EQ(js_string_literal("a\"b\\c\nd\x01</script>\xE2\x80\xA8"), "\"a\\\"b\\\\c\\nd\\u0001</script>\\u2028\"");
  // The payload is inserted as an expression, not as a string, so it has to be JSON already. The
  // && makes the script do nothing on a page that has not set up the receiver.
  EXPECT_EQ(bridge_event_script("pty-output", R"({"id":1})"),
            R"(globalThis.__VORNIX_EVENT__ && globalThis.__VORNIX_EVENT__("pty-output", ({"id":1}));)");
  EXPECT_NE(bridge_user_script("tok", "1.2.3").find("\"tok\""), std::string::npos);
}

TEST(Assets, RequestPathsMapToAssetsAndNeverClimb) {
  // The query and fragment are cut off and percent escapes decoded before the segments are
  // checked, which is why "/a/%2e%2e/b" is refused just like "/../secret". A malformed escape such
  // as %zz is kept as text. Leading slashes are dropped after decoding and a trailing one adds
  // index.html, so "/%2F%2Fg/" ends as "g/index.html".
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html?x=1#top", "index.html"},
      {"/assets/a%20b.woff2", "assets/a b.woff2"},
      {"/dir/", "dir/index.html"},
      {"/../secret", std::nullopt},
      {"/a/%2e%2e/b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/bad%zz", "bad%zz"},
      {"%2Fg", "g"},  // found by fuzzing: a decoded leading slash
      {"/%2F%2Fg/", "g/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_from_uri_path(c.in), c.out) << c.in;
}

TEST(Assets, EmbeddedFilesInflateToTheirContent) {
  const auto& table = test_page_assets();
  auto js = table.load("lib/value.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(*js, "export const value = \"module-ok\";\n");
  // The text is compared here; a plain comparison of C strings would compare their addresses.
  EXPECT_STREQ(table.find("main.js")->mime, "text/javascript; charset=utf-8");
  EXPECT_STREQ(table.find("index.html")->mime, "text/html; charset=utf-8");
  EXPECT_FALSE(table.load("nope.js"));
}

TEST(DeepLinks, StartLinkIsExactlyOneExtraArgumentOfOurScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  } cases[] = {
      {{"vornix", "vornix://open?project=1"}, "vornix://open?project=1"},
      {{"vornix", "VORNIX://open"}, "vornix://open"},
      {{"vornix", "  vornix:open"}, "vornix:open"},
      {{"vornix", "vornix://open?name=a b"}, "vornix://open?name=a%20b"},
      {{"vornix", "vornix://open", "x"}, std::nullopt},
      {{"vornix"}, std::nullopt},
      {{"vornix", "https://vornix.example"}, std::nullopt},
      {{"vornix", "vornixx://open"}, std::nullopt},
      {{"vornix", "/home/me/vornix:file"}, std::nullopt},
      {{"vornix", "--automation"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_from_args(c.args, {"vornix"}), c.link) << c.args.back();
}

TEST(DeepLinks, HandOverReplacesCurrentLinksAndNotifies) {
  DeepLinks links({"vornix"});
  // The start link is stored before anybody listens and is not repeated to a later listener: seen
  // ends up with the handed-over link alone.
  links.take_start_args({"p", "vornix://open?a=1"});
  EXPECT_EQ(links.current(), std::vector<std::string>{"vornix://open?a=1"});
  std::vector<std::string> seen;
  links.listen([&](const std::string& payload) { seen.push_back(payload); });
  // Arguments without a link of ours return false, notify nobody and leave the current link in
  // place.
  EXPECT_FALSE(links.hand_over({"p", "other://x"}));
  EXPECT_FALSE(links.hand_over({"p"}));
  EXPECT_TRUE(links.hand_over({"p", "vornix://open?name=\"q\""}));
  // The payload is a JSON array of links. The quotes in the link were already turned into %22, so
  // they need no escaping in the JSON.
  EXPECT_EQ(seen, std::vector<std::string>{R"(["vornix://open?name=%22q%22"])"});
  EXPECT_EQ(links.current(), std::vector<std::string>{"vornix://open?name=%22q%22"});
}

TEST(SingleInstance, HandoverRoundTripsAndRejectsDamagedBytes) {
  // The empty argument and the Korean text show that a field may be empty and may hold bytes
  // outside ASCII.
  Handover h{{"/usr/bin/vornix", "", "vornix://open?x=1", "한글"}, "/home/me"};
  auto back = decode_handover(encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  std::string good = encode_handover(h);
  EXPECT_FALSE(decode_handover(good.substr(0, good.size() - 1)));  // last field unterminated
  // The first four bytes mark the format; any other mark is refused even if the rest is intact.
  EXPECT_FALSE(decode_handover("VXH2" + good.substr(4)));
  // The explicit length keeps the closing zero byte, which a conversion from a plain C string
  // would lose.
  EXPECT_FALSE(decode_handover(std::string("VXH1\0", 5)));
  EXPECT_FALSE(decode_handover(""));
}

TEST(SingleInstance, SocketPathFromTheSettings) {
  const std::string uid = std::to_string(getuid());
  // 121 characters with the slash, more than the 108 bytes Linux allows for the path in a Unix
  // socket address.
  const std::string long_dir = "/" + std::string(120, 'r');
  EXPECT_EQ(single_instance_socket_path("id", {.xdg_runtime_dir = "/run/user/7", .tmpdir = "/t"}),
            "/run/user/7/id.sock");
  // An empty runtime folder counts as unset. In the temporary folders the user id is part of the
  // file name, since several users may share such a folder; below the runtime folder it is not.
  EXPECT_EQ(single_instance_socket_path("id", {.xdg_runtime_dir = "", .tmpdir = "/t"}), "/t/id-" + uid + ".sock");
  EXPECT_EQ(single_instance_socket_path("id", {}), "/tmp/id-" + uid + ".sock");
  // A path too long for a socket address falls back to the next folder.
  EXPECT_EQ(single_instance_socket_path("id", {.xdg_runtime_dir = long_dir, .tmpdir = "/t"}), "/t/id-" + uid + ".sock");
  // The same fallback one step further: a temporary folder that is too long gives way to /tmp.
  EXPECT_EQ(single_instance_socket_path("id", {.tmpdir = long_dir}), "/tmp/id-" + uid + ".sock");
}

// Binds a Unix socket at `path` and closes it: the file stays, nothing listens.
bool leave_dead_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path has to fit into sun_path together with its closing zero.
  std::strcpy(a.sun_path, path.c_str());
  // bind() fails if the file already exists, so callers remove it first.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

TEST(SingleInstance, SecondAcquireHandsOverAndStaleSocketsAreReplaced) {
  const test::PidTempDir dir("vornix-si");
  const std::string path = (dir / "app.sock").string();
  std::filesystem::remove(path);
  // A socket file left by an instance that ended.
  ASSERT_TRUE(leave_dead_socket(path));
  // These come before the first instance, so they are destroyed after it and its callback cannot
  // outlive them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Handover> got;
  // The callback may run on another thread than the test's, hence the lock around the list.
  auto first = SingleInstance::acquire(path, {{"first"}, "/"}, [&](Handover h) {
    std::lock_guard lock(m);
    got.push_back(std::move(h));
    cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->first, SingleInstance::Outcome::Primary);
  // The first instance is still held, so this call finds it listening and passes its arguments on.
  // It does not become the primary and so needs no callback.
  auto second = SingleInstance::acquire(path, {{"second", "vornix://open"}, "/work"}, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->first, SingleInstance::Outcome::HandedOver);
  std::unique_lock lock(m);
  // acquire() may return to the second start before the first one's callback has run, so the test
  // waits for the entry.
  ASSERT_TRUE(cv.wait_for(lock, test::kHangGuard, [&] { return !got.empty(); }));
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"second", "vornix://open"}));
  EXPECT_EQ(got[0].cwd, "/work");
  // Only the owner may read or write the socket, and so connect to it.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
}

// Starts racing each other after a crash: exactly one replaces the dead socket, every other one
// hands over to it.
TEST(SingleInstance, RacingStartsOverADeadSocketLeaveOneRunningInstance) {
  const test::PidTempDir dir("vornix-si-race");
  const std::string path = (dir / "app.sock").string();
  // A race may happen to go well once, so it is run five times, each on a new dead socket.
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove(path);
    ASSERT_TRUE(leave_dead_socket(path));
    constexpr int kStarts = 8;
    std::mutex m;
    std::condition_variable cv;
    int handed = 0;
    std::vector<Result<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>>> results;
    // Every thread gets a slot of its own in advance, so the vector does not grow while they write
    // and needs no lock. A start that did not run would show up as "not run".
    for (int i = 0; i < kStarts; ++i) results.emplace_back(fail("not run"));
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        results[i] = SingleInstance::acquire(path, {{"start" + std::to_string(i)}, "/"}, [&](Handover) {
          std::lock_guard lock(m);
          ++handed;
          cv.notify_all();
        });
      });
    }
    for (auto& t : starts) t.join();
    int primary = 0, handed_over = 0;
    // The results keep the primary alive while the hand-overs are counted. An error in any start
    // ends the test with its message.
    for (auto& r : results) {
      ASSERT_TRUE(r) << r.error();
      if (r->first == SingleInstance::Outcome::Primary) ++primary;
      if (r->first == SingleInstance::Outcome::HandedOver) ++handed_over;
    }
    EXPECT_EQ(primary, 1);
    EXPECT_EQ(handed_over, kStarts - 1);
    std::unique_lock lock(m);
    // handed_over counts what the seven senders were told, handed what the primary really
    // received. The second may lag behind, so it is waited for.
    EXPECT_TRUE(cv.wait_for(lock, test::kHangGuard, [&] { return handed == kStarts - 1; }));
  }
}

TEST(SchemeRegistration, ExecQuotingAndMimeDefaults) {
  // The path is quoted as a whole, and %u marks where the desktop puts the link when it starts the
  // program.
  EXPECT_EQ(desktop_exec_value("/opt/vornix/vornix"), "\"/opt/vornix/vornix\" %u");
  // Two layers of escaping meet here, that of the quoted argument and that of the value in the
  // file. A quote, dollar or backtick therefore gets two backslashes in front, and one backslash
  // becomes four. The percent sign is doubled, because a single one starts a field code.
  EXPECT_EQ(desktop_exec_value("/my apps/100%/a\"b$c`d\\e"), "\"/my apps/100%%/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\" %u");

  // An existing key is changed where it stands, and repeated ones shrink to a single line: " k =
  // old" and "k=again" together become "k=v". A new key goes to the end of its own section, and a
  // missing section is added at the end after a blank line. The same key in another section is
  // left alone, and a missing last newline is filled in.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "[Default Applications]\nk=v\n"},
      {"[Default Applications]\nk=old\nx=1\n", "[Default Applications]\nk=v\nx=1\n"},
      {"[Default Applications]\nx=1\n[Added Associations]\nk=keep\n",
       "[Default Applications]\nx=1\nk=v\n[Added Associations]\nk=keep\n"},
      {"[Added Associations]\na=b\n", "[Added Associations]\na=b\n\n[Default Applications]\nk=v\n"},
      {"# comment\n[Default Applications]\n k = old\nk=again\n", "# comment\n[Default Applications]\nk=v\n"},
      {"[Default Applications]\nx=1", "[Default Applications]\nx=1\nk=v\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_ini_value(c.in, "Default Applications", "k", "v"), c.out) << c.in;
}

TEST(SchemeRegistration, WritesDesktopFileAndDefaultHandler) {
  const test::PidTempDir held("vornix-reg");
  const std::filesystem::path dir = held.path();
  const Settings settings{.xdg_data_home = (dir / "data").string(), .xdg_config_home = (dir / "config").string()};
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
  // Registering twice from different places shows that the second run replaces the program path
  // and does not add a second line to the list of defaults.
  for (const char* program : {"/old/place/vornix", "/new place/vornix"}) {
    ASSERT_TRUE(register_link_schemes("com.vornix.build", "Vornix", program, {"vornix"}, settings));
  }
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string desktop = read(dir / "data" / "applications" / "com.vornix.build.desktop");
  EXPECT_NE(desktop.find("Exec=\"/new place/vornix\" %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=x-scheme-handler/vornix;\n"), std::string::npos);
  EXPECT_EQ(read(dir / "config" / "mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/vornix=com.vornix.build.desktop\n");
  // A folder that cannot be made is reported (start-up ignores it).
  std::ofstream(dir / "file") << "x";
  // A regular file stands where the data folder should be, so nothing can be created below it.
  EXPECT_FALSE(
      register_link_schemes("com.vornix.build", "Vornix", "/x", {"vornix"},
                            {.xdg_data_home = (dir / "file").string(), .xdg_config_home = (dir / "config").string()}));
  // Without XDG folders both files go below the home folder.
  ASSERT_TRUE(register_link_schemes("com.vornix.build", "Vornix", "/x", {"vornix"}, {.home = (dir / "home").string()}));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "home/.local/share/applications/com.vornix.build.desktop"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "home/.config/mimeapps.list"));
  std::filesystem::remove_all(dir);
}

TEST(SchemeRegistration, RemovingOurDefaultLeavesNoEmptySection) {
  // The line goes only if both key and value match, so a default that belongs to another program
  // stays. Spaces around them do not count. The heading goes too once its section is empty, along
  // with the blank line that set it apart, but a comment is enough to keep it: "# mine" stays
  // under its heading.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[Default Applications]\nk=v\n", ""},
      {"[Default Applications]\nk=v\nx=1\n", "[Default Applications]\nx=1\n"},
      {"[Added Associations]\na=b\n\n[Default Applications]\nk=v\n", "[Added Associations]\na=b\n"},
      {"[Default Applications]\nk=v\n\n[Added Associations]\nk=v\n", "[Added Associations]\nk=v\n"},
      {"[Default Applications]\nk=other.desktop\n", "[Default Applications]\nk=other.desktop\n"},
      {"[Default Applications]\n k = v \n# mine\n", "[Default Applications]\n# mine\n"},
      {"[Default Applications]\nk=v", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_ini_value(c.in, "Default Applications", "k", "v"), c.out) << c.in;
}

// A program whose launcher the system holds (the package's) removes its per-user registration and
// writes none; the per-user folder's entry is in the menu with its icon.
TEST(SchemeRegistration, TheSystemLauncherTakesOverAndTheUserOneGoes) {
  const test::PidTempDir held("vornix-unreg");
  const std::filesystem::path dir = held.path();
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "usr" / "applications");
  const Settings settings{.xdg_data_home = (dir / "data").string(), .xdg_config_home = (dir / "config").string()};
  // A list in the form of XDG_DATA_DIRS. Its first folder does not exist, so the search has to
  // carry on to the second.
  const std::string data_dirs = (dir / "none").string() + ":" + (dir / "usr").string();
  const std::string program = "/opt/vornix/vornix";
  std::ofstream(dir / "config" / "mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
  ASSERT_TRUE(
      register_link_schemes("com.vornix.build", "Vornix", program, {"vornix"}, settings, "/opt/vornix/icon.png"));
  const auto desktop = dir / "data" / "applications" / "com.vornix.build.desktop";
  std::string text;
  {
    std::ifstream in(desktop);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("Icon=/opt/vornix/icon.png\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NoDisplay"), std::string::npos) << text;

  // Three steps: no launcher file at all, one that starts a program elsewhere, and one that starts
  // this program. Only the last counts as the system handling the links.
  EXPECT_FALSE(system_handles_links("vornix.desktop", program, data_dirs));
  std::ofstream(dir / "usr" / "applications" / "vornix.desktop") << "[Desktop Entry]\nExec=\"/elsewhere/vornix\" %u\n";
  EXPECT_FALSE(system_handles_links("vornix.desktop", program, data_dirs));
  std::ofstream(dir / "usr" / "applications" / "vornix.desktop") << "[Desktop Entry]\nExec=\"/opt/vornix/vornix\" %u\n";
  EXPECT_TRUE(system_handles_links("vornix.desktop", program, data_dirs));

  // Another program's registration stays, with its default.
  ASSERT_TRUE(unregister_link_schemes("com.vornix.build", "/home/u/vornix/app/vornix", {"vornix"}, settings));
  EXPECT_TRUE(std::filesystem::exists(desktop));
  // Now the program is the one named in the launcher, so the launcher goes and so does its line in
  // the defaults; the entry for text/html stays.
  ASSERT_TRUE(unregister_link_schemes("com.vornix.build", program, {"vornix"}, settings));
  EXPECT_FALSE(std::filesystem::exists(desktop));
  std::ifstream in(dir / "config" / "mimeapps.list");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Default Applications]\ntext/html=firefox.desktop\n");
  // Nothing else in the list: the list goes too.
  std::ofstream(dir / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/vornix=com.vornix.build.desktop\n";
  // The launcher is already gone at this point, yet the call succeeds and still clears the
  // default.
  ASSERT_TRUE(unregister_link_schemes("com.vornix.build", program, {"vornix"}, settings));
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "mimeapps.list"));
  std::filesystem::remove_all(dir);
}

// kStateName is the name the registry uses when manage() and get() are given none.
struct A {
  static constexpr std::string_view kStateName = "A";
  int v = 1;
};
struct B {
  static constexpr std::string_view kStateName = "B";
};

TEST(StateRegistry, LooksUpByNameAndTypeInRegistrationOrder) {
  StateRegistry r;
  r.manage(std::make_shared<A>());
  r.manage(std::make_shared<B>());
  // An int has no kStateName, so the name has to be passed, both here and when it is looked up.
  r.manage(std::make_shared<int>(7), "Seven");
  EXPECT_EQ(r.get<A>()->v, 1);
  EXPECT_EQ(*r.get<int>("Seven"), 7);
  EXPECT_EQ(r.order(), (std::vector<std::string>{"A", "B", "Seven"}));
  // A name holds one type: asking under it for another type gives nothing.
  EXPECT_EQ(r.get<int>("A"), nullptr);
  EXPECT_EQ(r.get<int>("None"), nullptr);
  ASSERT_TRUE(r.find("B"));
  // A lookup by name alone still tells which type was registered.
  EXPECT_EQ(r.find("B")->type, std::type_index(typeid(B)));
  // Using a name twice ends the program, even for a different type. EXPECT_DEATH runs the call in
  // a child process, so the registry in this one is not touched.
  EXPECT_DEATH(r.manage(std::make_shared<B>(), "A"), "registered twice");
}

}  // namespace
}  // namespace vornix::shell

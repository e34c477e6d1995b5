/*
 * Runs the opening of an activity's folder against a real file system below a temporary folder,
 * with runtime preparation and logging replaced by callbacks that record what they are given. Ids
 * and the folder's place are expected to be checked before preparation, and preparation to come
 * before the starter files are seeded or refreshed. Several tests open once to seed, then damage
 * or plant something, open again and compare the files, the log lines and the answer. The last one
 * goes through the command function and a thread pool instead of the job itself.
 */
#include "workspace/workspace_open.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "temp_dir.hpp"
#include "workspace/starter_templates.hpp"
#include "support/wait.hpp"

namespace vornix::workspace {
namespace {
using testing::TempDir;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Each test gets a new fixture, so the folder, the log and the recorded preparations start empty.
// The callbacks capture this and read the members when they are called, so a test steers an open
// by changing target or prepare_error beforehand.
class WorkspaceOpen : public ::testing::Test {
 protected:
  TempDir tmp;
  std::vector<std::string> log;
  // Folders given to a preparation that succeeded, in call order. It stays empty when an open is
  // refused before that step, which is how the tests tell the order of the checks.
  std::vector<fs::path> prepared;
  // Empty lets the preparation succeed. Other text becomes its error, before the folder is
  // recorded or made.
  std::string prepare_error;
  OpenServices services{
      .workspace_root = [this] { return tmp.path() / "root"; },
      .prepare_runtimes =
          [this](const std::optional<fs::path>& hint, const fs::path& dir) -> Result<std::string> {
        if (!prepare_error.empty()) return fail(prepare_error);
        prepared.push_back(dir);
        // Made before the starter, as the real preparation makes ".venv".
        fs::create_directories(dir / ".venv");
        // The hint "/res" gives {"os":"linux","hint":"/res"}; without a hint the value is a bare
        // null, so the text parses as JSON either way.
        return std::string(R"({"os":"linux","hint":)") + (hint ? "\"" + hint->string() + "\"" : "null") + "}";
      },
      .log = [this](std::string_view line) { log.emplace_back(line); },
  };
  CurrentActivity target{"proj-1", "Project", "act_1", "My Activity"};

  // Fixed to the ids target starts with; a test that changes target has to spell out its own path.
  fs::path dir() const { return tmp.path() / "root" / "proj-1" / "act_1"; }
  Result<WorkspaceInfo> open() { return workspace_open_job(target, std::nullopt, services); }

  // The open on a thread of its own with a time limit: an open that hangs on a FIFO fails the
  // test, and the FIFOs are then opened from this side so that the thread can end.
  Result<WorkspaceInfo> bounded_open(const std::vector<fs::path>& fifos = {}) {
    // The task carries the result, or an exception, over to the future, so get() below hands
    // either one to the test's own thread.
    std::packaged_task<Result<WorkspaceInfo>()> task([this] { return open(); });
    auto answer = task.get_future();
    std::thread job(std::move(task));
    std::vector<int> held;  // kept open until the job ends, so that its writes find a reader
    if (answer.wait_for(test::kHangGuard) != std::future_status::ready) {
      ADD_FAILURE() << "the open hangs";
      // On Linux a FIFO opened for both reading and writing needs no peer, so this call returns at
      // once and supplies the end that a blocked open in the job is waiting for. Without it the
      // join below would hang as well.
      for (const auto& fifo : fifos) held.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    }
    job.join();
    for (int fd : held) ::close(fd);
    return answer.get();
  }
  // Opens once so that the starter folder exists, then clears the log so that later checks see
  // only the lines of the next open. The list of prepared folders is not cleared.
  fs::path seeded_dir() {
    auto info = open();
    EXPECT_TRUE(info.has_value());
    log.clear();
    return dir();
  }
};

TEST_F(WorkspaceOpen, IdentifierRule) {
  // Both sides of the length limit are here: 64 characters pass and 65 do not. The refused ones
  // include an empty id, a separator, a dot, a space and a letter outside ASCII.
  const std::pair<std::string, bool> ids[] = {
      {std::string(64, 'a'), true}, {"Az09-_", true},      {std::string(65, 'a'), false},
      {"", false},                  {"a.b", false},        {"a/b", false},
      {"a b", false},               {"가", false},          {"..", false},
  };
  for (const auto& [id, valid] : ids) {
    EXPECT_EQ(is_valid_id(id), valid) << id;
    // The id is tried once as the project and once as the activity while the other id stays valid,
    // so a missing check on either one shows.
    for (bool project : {true, false}) {
      CurrentActivity t = target;
      (project ? t.project_id : t.activity_id) = id;
      auto info = workspace_open_job(t, std::nullopt, services);
      EXPECT_EQ(info.has_value(), valid) << id;
      if (!valid) {
        EXPECT_EQ(info.error(), "invalid id");
      }
    }
  }
  // Nothing was made for the refused ids.
  for (auto& e : fs::directory_iterator(tmp.path() / "root")) {
    // "proj-1" comes from the rounds that vary the activity id, the other two names from the valid
    // ids used as a project.
    EXPECT_TRUE(e.path().filename() == "proj-1" || e.path().filename() == std::string(64, 'a') ||
                e.path().filename() == "Az09-_")
        << e.path();
  }
}

TEST_F(WorkspaceOpen, FirstOpenSeedsAndAnswersTheRecord) {
  auto info = workspace_open_job(target, fs::path("/res"), services);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_TRUE(log.empty());
  // Comparing the whole list also proves that the preparation ran exactly once.
  EXPECT_EQ(prepared, std::vector<fs::path>{dir()});
  EXPECT_TRUE(read_text(dir() / "AGENTS.md").starts_with("# My Activity\n"));
  // The ordered variant keeps the keys as they stand in the text, so the comparison below checks
  // their order too; the plain json type would sort them.
  auto json = nlohmann::ordered_json::parse(to_json_text(*info));
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "projectId", "dir", "projectName", "activityName", "runtime"}));
  EXPECT_EQ(json["key"], "act_1");
  EXPECT_EQ(json["projectId"], "proj-1");
  EXPECT_EQ(json["dir"], dir().string());
  EXPECT_EQ(json["projectName"], "Project");
  EXPECT_EQ(json["activityName"], "My Activity");
  // The preparation's text has to be embedded as an object. As a quoted string it would have no
  // "hint" to look up.
  EXPECT_EQ(json["runtime"]["hint"], "/res");

  auto again = open();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->dir, info->dir);
  EXPECT_TRUE(log.empty());  // an up-to-date starter folder is left alone
}

TEST_F(WorkspaceOpen, FoldersOfTheStudentsOwnAreNeitherSeededNorRefreshed) {
  write_text(dir() / "main.py", "print(1)");
  // A "vornix" folder without the plug-in file is not enough to make this a starter folder, so the
  // refresh must leave it alone as well.
  write_text(dir() / "vornix" / "notes.txt", "");
  ASSERT_TRUE(open().has_value());
  EXPECT_FALSE(fs::exists(dir() / "package.json"));
  EXPECT_FALSE(fs::exists(dir() / "vornix" / "capture.ts"));
  EXPECT_TRUE(log.empty());

  // A folder named like the plug-in does not make a starter folder either.
  fs::create_directories(dir() / "vornix" / "vite-plugin.ts");
  ASSERT_TRUE(open().has_value());
  EXPECT_FALSE(fs::exists(dir() / "vornix" / "capture.ts"));
}

TEST_F(WorkspaceOpen, ChangedOrUnreadableHelpersAreRewritten) {
  fs::path d = seeded_dir();
  write_text(d / "vornix" / "capture.ts", "// changed\n");
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(log, std::vector<std::string>{"starter helpers refreshed: vornix/capture.ts"});
  EXPECT_EQ(read_text(d / "vornix" / "capture.ts"), find_starter_template("vornix/capture.ts")->contents);

  log.clear();
  // These six bytes are not valid UTF-8, since 0xff cannot occur in it. A helper that cannot be
  // read as text must count as changed, not stop the refresh.
  write_text(d / "server" / "ai.ts", std::string("\xff\xfe bad", 6));
  fs::remove(d / "vornix" / "capture.ts");
  fs::remove(d / "src" / "components" / "Page.tsx");
  ASSERT_TRUE(open().has_value());
  // The names come in the refresh's own order, not the order of the damage above, where
  // server/ai.ts was first.
  EXPECT_EQ(log, std::vector<std::string>{
                     "starter helpers refreshed: vornix/capture.ts, server/ai.ts, src/components/Page.tsx"});
}

TEST_F(WorkspaceOpen, ARefreshThatFailsIsLoggedAndTheOpenSucceeds) {
  fs::path d = seeded_dir();
  // The whole folder goes, not just the file in it as in the test before. The refresh does not
  // make the folder again, so its write fails.
  fs::remove_all(d / "src" / "components");
  auto info = open();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(log, std::vector<std::string>{"starter helpers not refreshed: No such file or directory"});
  EXPECT_FALSE(fs::exists(d / "src" / "components"));
}

TEST_F(WorkspaceOpen, PatchesApplyOnceAndOnlyWhereTheirEarlierTextStands) {
  fs::path d = seeded_dir();
  // Two earlier wordings lead to the same current one. Only the second entry matches the text
  // below, and the third names a file that is not there, which must be passed over without an
  // error.
  const StarterPatch patches[] = {
      {"AGENTS.md", "## Camera\nsecond wording\n", "## Camera\ncurrent wording\n"},
      {"AGENTS.md", "## Camera\nfirst wording\n", "## Camera\ncurrent wording\n"},
      {"missing.txt", "a", "b"},
  };
  write_text(d / "AGENTS.md", "# T\n## Camera\nfirst wording\n## Rules\n## Camera\nfirst wording\n");
  auto written = refresh_starter_helpers(d, services.log, patches);
  ASSERT_TRUE(written.has_value());
  // The file is named once although the earlier wording is replaced in two places.
  EXPECT_EQ(*written, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(read_text(d / "AGENTS.md"), "# T\n## Camera\ncurrent wording\n## Rules\n## Camera\ncurrent wording\n");
  EXPECT_EQ(log, std::vector<std::string>{"starter helpers refreshed: AGENTS.md"});

  log.clear();
  // The first wording still stands here, but beside the current one. That marks the patch as
  // applied, so the leftover must stay.
  write_text(d / "AGENTS.md", "## Camera\ncurrent wording\n## Camera\nfirst wording\n");
  written = refresh_starter_helpers(d, services.log, patches);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->empty());  // the current text is there already
  EXPECT_TRUE(log.empty());
}

// An older starter folder's ignore list gains the line for what is set aside in place of
// ".vornix", once; the student's own lines stay.
TEST_F(WorkspaceOpen, AnOlderIgnoreListGainsTheSetAsideLine) {
  fs::path d = seeded_dir();
  const std::string current(find_starter_template(".gitignore")->contents);
  // The leading newline and the single match across both lines check that they are whole lines and
  // stand next to each other.
  EXPECT_NE(current.find("\n/.vornix/\n/.vornix.set-aside-*\n"), std::string::npos);
  write_text(d / ".gitignore", "/node_modules\n/.data/\n/.vornix/\n# mine\n*.bak\n");
  ASSERT_TRUE(open().has_value());
  // The new line goes directly after "/.vornix/", not at the end, so what follows "# mine" keeps
  // its place.
  EXPECT_EQ(read_text(d / ".gitignore"), "/node_modules\n/.data/\n/.vornix/\n/.vornix.set-aside-*\n# mine\n*.bak\n");
  EXPECT_EQ(log, std::vector<std::string>{"starter helpers refreshed: .gitignore"});
  log.clear();
  ASSERT_TRUE(open().has_value());
  EXPECT_TRUE(log.empty());
}

// What was set aside in place of ".vornix" (and inside it) goes at an open once it is a week old
// or beyond the newest three; links are removed, never followed; other names stay.
TEST_F(WorkspaceOpen, OldSetAsideEntriesAreCleanedAtOpen) {
  fs::path d = seeded_dir();
  const fs::path outside = tmp.path() / "outside";
  write_text(outside / "file", "outside\n");
  using namespace std::chrono;
  // The time is read once, so stamp() gives the same name for the same age when the files are made
  // and when they are looked for.
  const auto now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  auto stamp = [&](hours ago) { return std::to_string(now_ms - duration_cast<milliseconds>(ago).count()); };
  // Eight days is 192 hours, past the week's 168, so this one goes for its age alone.
  const std::string week_old = ".vornix.set-aside-" + stamp(hours(24 * 8));
  write_text(d / week_old, "old");
  // Four recent entries follow, aged one hour, two hours with "-2", two hours and three hours. The
  // newest three stay, links among them, and the three-hour one goes although it is far from a
  // week old.
  fs::create_symlink(outside / "file", d / (".vornix.set-aside-" + stamp(hours(1))));
  fs::create_symlink(outside, d / (".vornix.set-aside-" + stamp(hours(2)) + "-2"));
  write_text(d / (".vornix.set-aside-" + stamp(hours(2))), "");
  write_text(d / (".vornix.set-aside-" + stamp(hours(3))), "");
  // A different start, or an end that is not a number, means the name is not a set-aside entry.
  for (const char* other : {"notes.set-aside-1", ".vornix.set-aside-x", ".vornix.set-aside-"})
    write_text(d / other, "");
  // This one is a folder with content, so its removal has to take the whole tree.
  write_text(d / ".vornix" / ("undo.set-aside-" + stamp(hours(24 * 30))) / "1" / "0", "old copy");
  // Five hours is older than the entry dropped outside, yet this one must stay: the entries inside
  // ".vornix" are not counted together with those beside it.
  write_text(d / ".vornix" / ("tool-output.set-aside-" + stamp(hours(5))), "");

  ASSERT_TRUE(open().has_value());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d))
    if (e.path().filename().string().find("set-aside") != std::string::npos) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".vornix.set-aside-" + stamp(hours(1)),
                                         ".vornix.set-aside-" + stamp(hours(2)) + "-2",
                                         ".vornix.set-aside-" + stamp(hours(2)), "notes.set-aside-1",
                                         ".vornix.set-aside-x", ".vornix.set-aside-"}));
  // Exactly one entry is left, so the old undo folder is gone and the open added nothing of its
  // own here.
  EXPECT_EQ(std::distance(fs::directory_iterator(d / ".vornix"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(d / ".vornix" / ("tool-output.set-aside-" + stamp(hours(5)))));
  EXPECT_EQ(read_text(outside / "file"), "outside\n");
}

TEST_F(WorkspaceOpen, ErrorsOfTheSteps) {
  prepare_error = "bundled runtimes not found";
  auto info = open();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), "bundled runtimes not found");
  prepare_error.clear();

  target.project_id = "proj-2";
  // A plain file holds the project folder's name, so making act_1 below it fails. The expected
  // error names the step, the full path and the system's reason.
  write_text(tmp.path() / "root" / "proj-2", "a file where the project folder goes");
  info = open();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), "create " + (tmp.path() / "root/proj-2/act_1").string() + ": Not a directory");
}

TEST_F(WorkspaceOpen, LinksAndFifosInTheWayAreReplacedNeverWrittenThroughOrOpened) {
  const fs::path outside = tmp.path() / "outside";
  write_text(outside / "file", "outside\n");
  fs::create_directories(outside / "folder");
  // The plant callback puts the obstacle in the empty activity folder, and entry is the name it
  // takes, which is also handed to bounded_open for release if the open hangs.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* entry;
  };
  const Case cases[] = {
      {"link to a file outside", [&](const fs::path& d) { fs::create_symlink(outside / "file", d / ".gitignore"); },
       ".gitignore"},
      {"dangling link", [&](const fs::path& d) { fs::create_symlink(outside / "missing", d / ".gitignore"); },
       ".gitignore"},
      {"FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / ".gitignore").c_str(), 0644), 0); }, ".gitignore"},
      {"link to a folder outside",
       [&](const fs::path& d) { fs::create_directory_symlink(outside / "folder", d / ".vornix"); }, ".vornix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting over leaves the planted entry as the only thing in the folder, and the open is
    // still expected to seed it.
    fs::remove_all(tmp.path() / "root");
    fs::create_directories(dir());
    c.plant(dir());
    auto info = bounded_open({dir() / c.entry});
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_FALSE(fs::is_symlink(dir() / c.entry));
    // symlink_status looks at the entry itself, where status would follow a link. The check must
    // stop the test here, because reading a FIFO in the next line would block.
    ASSERT_EQ(fs::symlink_status(dir() / ".gitignore").type(), fs::file_type::regular);
    EXPECT_EQ(read_text(dir() / ".gitignore"), find_starter_template(".gitignore")->contents);
    EXPECT_EQ(read_text(outside / "file"), "outside\n");
    EXPECT_TRUE(fs::is_empty(outside / "folder"));
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(outside / "missing"));
  }

  // The same in a seeded folder whose helpers are refreshed: the link or FIFO gives way to the
  // starter's file; a linked folder is not followed, and the refresh fails into the log.
  fs::remove_all(tmp.path() / "root");
  fs::path d = seeded_dir();
  // The regular file has to go first, since mkfifo fails on a name that is taken.
  fs::remove(d / "vornix" / "capture.ts");
  ASSERT_EQ(::mkfifo((d / "vornix" / "capture.ts").c_str(), 0644), 0);
  fs::remove(d / "server" / "ai.ts");
  fs::create_symlink(outside / "file", d / "server" / "ai.ts");
  ASSERT_TRUE(bounded_open({d / "vornix" / "capture.ts"}).has_value());
  ASSERT_EQ(fs::symlink_status(d / "vornix" / "capture.ts").type(), fs::file_type::regular);
  EXPECT_EQ(log, std::vector<std::string>{"starter helpers refreshed: vornix/capture.ts, server/ai.ts"});
  EXPECT_EQ(read_text(d / "server" / "ai.ts"), find_starter_template("server/ai.ts")->contents);
  EXPECT_EQ(read_text(outside / "file"), "outside\n");

  log.clear();
  // The real folder moves outside and a link takes its place, so the other helpers still look
  // intact through it. Page.tsx is removed to give the refresh something to write.
  fs::rename(d / "src" / "components", outside / "folder" / "components");
  fs::remove(outside / "folder" / "components" / "Page.tsx");
  fs::create_directory_symlink(outside / "folder" / "components", d / "src" / "components");
  ASSERT_TRUE(bounded_open().has_value());
  EXPECT_EQ(log, std::vector<std::string>{"starter helpers not refreshed: Not a directory"});
  // The file would be back if the refresh had written through the link.
  EXPECT_FALSE(fs::exists(outside / "folder" / "components" / "Page.tsx"));
}

TEST_F(WorkspaceOpen, AFolderLeadingOutOfTheWorkspaceIsRefusedBeforeAnythingIsWritten) {
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  struct Case {
    const char* name;
    fs::path link, target;
    bool opens;
  };
  // What counts is where the link ends up, not that it is a link: the last case stays inside the
  // root and must open.
  const Case cases[] = {
      {"project folder leading out", root / "proj-1", outside, false},
      {"activity folder leading out", root / "proj-1" / "act_1", outside, false},
      {"dangling project folder", root / "proj-1", outside / "missing", false},
      {"project folder leading elsewhere inside", root / "proj-1", root / "other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::create_directories(root / "other");
    fs::create_directories(outside);
    // The activity case needs root/proj-1 as a real folder to hold its link; for the others the
    // parent is the root, which exists by now.
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(c.target, c.link);
    // The fixture is shared by all the cases, so an earlier preparation would otherwise be taken
    // for one of this round.
    prepared.clear();
    auto info = bounded_open();
    EXPECT_TRUE(fs::is_empty(outside));
    if (c.opens) {
      ASSERT_TRUE(info.has_value()) << info.error();
      // The open goes through the link, so act_1 appears in the folder it leads to.
      EXPECT_TRUE(fs::exists(root / "other" / "act_1" / "package.json"));
    } else {
      ASSERT_FALSE(info.has_value());
      EXPECT_EQ(info.error(), "작업 폴더가 아니에요");
      // The refusal has to come before the preparation, which would already have made folders
      // outside.
      EXPECT_TRUE(prepared.empty());
    }
  }
}

TEST_F(WorkspaceOpen, CommandReadsTheCurrentActivity) {
  ThreadPool pool(1, 1);
  // With no activity the command answers an error, and the hint supplier may be null.
  auto none = workspace_open([] { return std::optional<CurrentActivity>(); }, nullptr, services, pool);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "열린 활동이 없어요");

  auto json = workspace_open([this] { return std::optional(target); }, [] { return std::optional<fs::path>("/r"); },
                             services, pool);
  ASSERT_TRUE(json.has_value()) << json.error();
  EXPECT_EQ(nlohmann::json::parse(*json)["runtime"]["hint"], "/r");

  // Only the preparation is swapped in this copy; its other callbacks still use the fixture's
  // folder and log.
  OpenServices throwing = services;
  throwing.prepare_runtimes = [](const auto&, const auto&) -> Result<std::string> { throw std::runtime_error("boom"); };
  auto crashed = workspace_open([this] { return std::optional(target); }, nullptr, throwing, pool);
  ASSERT_FALSE(crashed.has_value());
  // An exception thrown inside the job must come back as an error with its text, not escape to the
  // caller. Reaching "boom" also shows that a null hint supplier does not stop an open that has an
  // activity.
  EXPECT_EQ(crashed.error(), "workspace job failed: boom");
  pool.shutdown();
}

}  // namespace
}  // namespace vornix::workspace

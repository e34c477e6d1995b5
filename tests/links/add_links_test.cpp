// Adding links from paths and from the file dialog, removing them, and the four commands as the
// dispatcher runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files.hpp"
#include "command/call.hpp"
#include "links/add_links.hpp"
#include "links/link_store.hpp"
#include "links/links_module.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the names back from the saved store in their stored order, so a test sees what was written
// and not only what a command replied.
std::vector<std::string> names_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const Link& link : load_link_store(dir).files) names.push_back(link.name);
  return names;
}

TEST(AddLinks, NamesEachFileOnceAndSkipsWhatCannotBeLinked) {
  test::TempDir dir, files;
  FakeClock clock;
  std::string a = files.write("a/plan.docx", "x").string(), b = files.write("b/plan.docx", "x").string(),
              c = files.write("c/plan.docx", "x").string(), env = files.write(".env", "x").string(),
              readme = files.write("README", "x").string(), env2 = files.write("d/.env", "x").string(),
              photo = files.write("photo.final.png", "x").string(),
              photo2 = files.write("e/photo.final.png", "x").string();
  fs::create_directory(files / "folder");
  // A FIFO exists but is not a regular file, so it must be refused with the same words as a
  // missing one.
  ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
  // Conjoining letters on disk give the composed name.
  std::string jamo = files.write("\u1112\u1161\u11AB.txt", "x").string();

  // One call gets every kind of path, so numbering is also tested within a batch. `a` takes
  // plan.docx, `b` becomes plan (2).docx, the repeated `a` answers with its existing name, and `c`
  // becomes plan (3).docx.
  auto reply = add_links(dir.path(),
                         {a, b, a, c, env, env2, readme, photo, photo2, jamo, (files / "folder").string(),
                          (files / "missing.txt").string(), "relative.txt", (files / "pipe").string(), "/dev/zero", "/",
                          files.path().string() + "/a/..", "", files.path().string() + "/bad\xff.txt", a + "/"},
                         clock);
  ASSERT_TRUE(reply) << reply.error();
  json got = json::parse(*reply);
  // The number goes before the last extension only, as in photo.final (2).png. The leading dot of
  // .env does not start an extension, so there the number goes at the end.
  EXPECT_EQ(got["added"], json({"plan.docx", "plan (2).docx", "plan.docx", "plan (3).docx", ".env", ".env (2)",
                                "README", "photo.final.png", "photo.final (2).png", "한.txt"}));
  // Refusals keep the order of the input and do not stop the paths around them. Where a path has
  // no usable last part, as with "/", "/a/.." or the empty string, the whole path is shown. The
  // stray 0xFF byte is shown as U+FFFD, since JSON text has to be valid Unicode.
  EXPECT_EQ(got["skipped"],
            json({"folder: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)", "missing.txt: 파일을 찾을 수 없어요",
                  "relative.txt: 파일 위치를 알 수 없어요", "pipe: 파일을 찾을 수 없어요", "zero: 파일을 찾을 수 없어요",
                  "/: 파일 위치를 알 수 없어요", files.path().string() + "/a/..: 파일 위치를 알 수 없어요",
                  ": 파일 위치를 알 수 없어요", files.path().string() + "/bad\uFFFD.txt: 파일 위치를 알 수 없어요",
                  "plan.docx: 파일을 찾을 수 없어요"}));
  // Ten names were answered but nine links exist, because the path `a` was given twice.
  ASSERT_EQ(got["files"].size(), 9u);
  EXPECT_EQ(got["files"][0]["exists"], true);
  Store store = load_link_store(dir.path());
  EXPECT_EQ(store.files[0], (Link{"plan.docx", a, 1'700'000'000'000}));

  // Linking again keeps the first link and its time; an empty call still writes the store.
  clock.advance(std::chrono::seconds(5));
  // The clock has moved by five seconds, so the equal store below shows that the old link, with
  // its time, was kept and not written anew.
  got = json::parse(*add_links(dir.path(), {b}, clock));
  EXPECT_EQ(got["added"], json({"plan (2).docx"}));
  EXPECT_EQ(load_link_store(dir.path()), store);
  // With the store file gone, finding it again after the empty call proves that this call wrote
  // it.
  fs::remove(link_store_path(dir.path()));
  got = json::parse(*add_links(dir.path(), {}, clock));
  EXPECT_EQ(got, json::parse(R"({"added":[],"files":[],"skipped":[]})"));
  EXPECT_EQ(*read_file(link_store_path(dir.path())), "{\n  \"files\": []\n}");
}

// Each add loads the list, extends it and saves it. If two of these ran interleaved on one folder,
// the later save would drop the other's link, and fewer than eight would remain.
TEST(AddLinks, ConcurrentAddsAllSurvive) {
  test::TempDir dir, files;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  // `i` is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      std::string path = files.write("f" + std::to_string(i) + ".txt", "x").string();
      if (!add_links(dir.path(), {path})) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(load_link_store(dir.path()).files.size(), 8u);
}

// Answers the dialog as a test scripts it, and counts how often it was shown.
class ScriptedDialog : public shell::FileDialog {
 public:
  // The default is a success without a list, which is how a cancelled dialog answers.
  Result<std::optional<std::vector<std::string>>> answer = std::optional<std::vector<std::string>>();
  std::vector<shell::FileDialogRequest> shown;
  Result<std::optional<std::vector<std::string>>> open_files(const shell::FileDialogRequest& request) override {
    shown.push_back(request);
    return answer;
  }
};

class LinkCommands : public ::testing::Test {
 protected:
  // The workspace is set before any command runs, since the commands accept only folders inside
  // it. The lambda reads `dialog` at the time it is called, so a test can replace it, even with
  // null, after the module has been built.
  LinkCommands() {
    harness.settings.workspace = workspace.path().string();
    activity = workspace / "act";
    fs::create_directory(activity);
    auto module = links_module([this](const app::AppHandle&) { return dialog; });
    dispatcher = std::make_unique<command::Dispatcher>(harness.handle());
    module->provide_commands(*dispatcher);
  }
  // Unwraps two layers: an empty outer answer means that no command took the name, and an inner
  // error is the command's own. Only a successful reply is parsed as JSON.
  Result<json> run(const std::string& name, json args) {
    auto answer = test::call(*dispatcher, name, args.dump());
    if (!answer) return fail("not handled");
    if (!*answer) return fail(answer->error());
    return json::parse(**answer);
  }

  test::TempDir workspace, files, outside;
  fs::path activity;
  test::TestApp harness;
  std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
  // Declared last and so destroyed first, while the harness whose handle it was given still
  // exists.
  std::unique_ptr<command::Dispatcher> dispatcher;
};

TEST_F(LinkCommands, ListAddAndRemove) {
  const std::string dir = activity.string();
  EXPECT_EQ(*run("links_list", {{"dir", dir}}), json::parse(R"({"files":[]})"));
  // One set of arguments serves the four commands, so each has what it needs and the folder is the
  // only thing left to refuse.
  for (const char* name : {"links_list", "links_add", "links_remove", "links_pick"})
    EXPECT_EQ(run(name, {{"dir", outside.path().string()}, {"paths", json::array()}, {"name", "x"}}).error(),
              "작업 폴더가 아니에요")
        << name;
  // links_pick was among them, so the folder is checked before a dialog is shown.
  EXPECT_TRUE(dialog->shown.empty());

  std::string a = files.write("a.txt", "x").string(), b = files.write("b.txt", "x").string();
  // The store is written directly because add_links would have numbered the second a.txt.
  save_link_store(activity, {{"a.txt", a, 1}, {"b.txt", b, 2}, {"a.txt", b, 3}});
  // Exact names only; a miss still rewrites the store.
  for (const char* miss : {"A.txt", " a.txt", "c.txt"}) {
    auto listed = run("links_remove", {{"dir", dir}, {"name", miss}});
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["files"].size(), 3u);
  }
  auto listed = run("links_remove", {{"dir", dir}, {"name", "a.txt"}});
  ASSERT_TRUE(listed);
  // Removal goes by name and not by path: both a.txt links go, although they point at different
  // files.
  ASSERT_EQ((*listed)["files"].size(), 1u);
  EXPECT_EQ((*listed)["files"][0]["name"], "b.txt");
  EXPECT_EQ(names_of(activity), std::vector<std::string>{"b.txt"});

  // The link to `a` was removed above, so it is made anew and takes its place after b.txt.
  auto added = run("links_add", {{"dir", dir}, {"paths", {a}}});
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["added"], json({"a.txt"}));
  EXPECT_EQ(names_of(activity), (std::vector<std::string>{"b.txt", "a.txt"}));
}

TEST_F(LinkCommands, PickLinksWhatTheDialogAnswers) {
  const std::string dir = activity.string();
  // One usable and one relative path in the same answer: the good one is linked and the other is
  // reported, without failing the command.
  dialog->answer = std::optional<std::vector<std::string>>({files.write("표.xlsx", "x").string(), "relative"});
  auto picked = run("links_pick", {{"dir", dir}});
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ((*picked)["added"], json({"표.xlsx"}));
  EXPECT_EQ((*picked)["skipped"], json({"relative: 파일 위치를 알 수 없어요"}));
  ASSERT_EQ(dialog->shown.size(), 1u);
  EXPECT_EQ(dialog->shown[0].title, "가져올 파일 선택");
  EXPECT_TRUE(dialog->shown[0].multiple);
  EXPECT_EQ(dialog->shown[0].parent, "main");

  dialog->answer = std::optional<std::vector<std::string>>();  // cancelled
  // Cancelling is not an error. Nothing is added or skipped, and the reply still lists the link
  // made before.
  picked = run("links_pick", {{"dir", dir}});
  ASSERT_TRUE(picked);
  EXPECT_EQ((*picked)["added"], json::array());
  EXPECT_EQ((*picked)["skipped"], json::array());
  EXPECT_EQ((*picked)["files"].size(), 1u);

  dialog->answer = fail("no portal");
  EXPECT_EQ(run("links_pick", {{"dir", dir}}).error(), "파일 선택 창을 열지 못했어요: no portal");
  // A missing dialog ends in the same message as a failing one. rfind with position 0 tests only
  // the start of the text, so the reason after it may vary.
  dialog = nullptr;
  EXPECT_EQ(run("links_pick", {{"dir", dir}}).error().rfind("파일 선택 창을 열지 못했어요: ", 0), 0u);
  // Neither the cancelled dialog nor the two failures changed the store.
  EXPECT_EQ(names_of(activity), std::vector<std::string>{"표.xlsx"});
}

}  // namespace
}  // namespace vornix::links

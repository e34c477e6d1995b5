// Linked-file reads that the agent's run stops: the tools give up the read, answer as every call of
// a stopped run does, and keep nothing of what they read in part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <memory>

#include "agent/engine/loop_parts.hpp"
#include "agent/loop_harness.hpp"
#include "links/copy_linked_file.hpp"
#include "links/doctext/hwp_text.hpp"
#include "links/doctext/pdf_text.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/link_store.hpp"
#include "links/linked_files_tool.hpp"
#include "nested_office_files.hpp"
#include "support/hwp_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

// A stop check that says stop from its `at`-th look on, counting the looks.
struct StopAt {
  int at;
  std::shared_ptr<int> looks = std::make_shared<int>(0);
  bool operator()() const { return ++*looks >= at; }
};

// A call whose check says stop once the read is under way fails with the stop's text, writes no
// cache entry and no file; the same calls unstopped read the files whole.
TEST(ReadStop, StoppedCallsKeepNothingOfTheRead) {
  test::TempDir dir, files;
  test::write_nested_docx(files / "deep.docx", 4000);
  test::write_nested_xlsx(files / "deep.xlsx", 4000);
  ASSERT_TRUE(save_link_store(dir.path(), {{"deep.docx", (files / "deep.docx").string(), 1},
                                           {"deep.xlsx", (files / "deep.xlsx").string(), 1}}));
  const fs::path undo = dir / ".vornix/undo/1";

  for (const char* name : {"deep.docx", "deep.xlsx"}) {
    const StopAt stop{2};
    const auto reply = linked_files(dir.path(), std::string(R"({"name":")") + name + "\"}", false, stop);
    EXPECT_EQ(reply.form, LinkedFilesReply::Form::failed) << name;
    EXPECT_EQ(reply.text, kReadStoppedText) << name;
    EXPECT_EQ(*stop.looks, 2) << name;
  }
  EXPECT_TRUE(!fs::exists(dir / ".vornix/link-text") || fs::is_empty(dir / ".vornix/link-text"));
  for (const auto& [name, to] : {std::pair("deep.docx", "data/deep.txt"), std::pair("deep.xlsx", "data/deep.csv")}) {
    const auto copied = copy_linked_file(dir.path(), name, to, std::nullopt, undo, StopAt{2});
    ASSERT_FALSE(copied) << name;
    EXPECT_EQ(copied.error(), kReadStoppedText) << name;
    EXPECT_FALSE(fs::exists(dir / to)) << name;
  }

  const auto never = [] { return false; };
  const auto doc = linked_files(dir.path(), R"({"name":"deep.docx"})", false, never);
  EXPECT_EQ(doc.form, LinkedFilesReply::Form::ok);
  EXPECT_TRUE(doc.text.ends_with(":\n    1| 깊은 곳\n    2| 끝\n")) << doc.text;
  EXPECT_FALSE(fs::is_empty(dir / ".vornix/link-text"));
  ASSERT_TRUE(copy_linked_file(dir.path(), "deep.xlsx", "data/deep.csv", std::nullopt, undo, never));
  EXPECT_EQ(test::read_file(dir / "data/deep.csv"), "앞\n42\n");
}

// A Hangul document is given up between its sections (each may inflate to 100 MiB).
TEST(ReadStop, HwpSectionsAfterTheStopAreNotRead) {
  test::TempDir dir;
  const auto path = dir / "doc.hwp";
  test::write_hwp(path, {test::hwp_file_header(0), {{0, test::hwp_para(u"하나")}, {1, test::hwp_para(u"둘")}}});
  {
    const StopAt stop{2};
    ReadStopScope scope(stop);
    const auto text = read_hwp_text(path);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), kReadStoppedText);
    EXPECT_EQ(*stop.looks, 2);
  }
  EXPECT_EQ(read_hwp_text(path).value_or("ERROR"), "하나\n둘\n");
}

// Stop pressed while linked_files waits on the PDF helper (one that never answers: its own time-out
// is two minutes): the helper is killed, the call answers as a stopped call, and the run ends
// without asking the model again.
TEST(ReadStop, StopEndsARunWhileALinkedFileIsRead) {
  test::LoopHarness h(false, {{}, linked_files_call, copy_linked_file});
  test::TempDir files;
  const fs::path pid_file = files / "helper.pid";
  const fs::path helper = files.write("hang.sh", "#!/bin/sh\necho $$ > '" + pid_file.string() + ".part'\nmv '" +
                                                     pid_file.string() + ".part' '" + pid_file.string() +
                                                     "'\nexec sleep 600\n");
  ::chmod(helper.c_str(), 0755);
  set_pdf_text_program(helper);
  ASSERT_TRUE(save_link_store(h.dir, {{"report.pdf", files.write("report.pdf", "%PDF-1.4\n").string(), 1}}));

  h.seed({test::user_message("read my report")});
  h.ai.queue_chat(test::model_reply("", {{"c1", "linked_files", R"({"name":"report.pdf"})"}}));
  h.ai.queue_chat(test::model_reply("never asked for"));
  auto run = std::async(std::launch::async, [&] { return h.run(); });
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(pid_file); }));
  const pid_t pid = std::stoi(test::read_file(pid_file));
  h.cancel();
  ASSERT_EQ(run.wait_for(test::kHangGuard), std::future_status::ready);
  run.get();
  set_pdf_text_program({});

  const std::string stopped(agent::kStoppedText);
  const auto results = h.events_of("tool-result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["output"], stopped);
  EXPECT_EQ(results[0]["ok"], false);
  EXPECT_EQ(h.history().at(2).dump(),
            nlohmann::json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", stopped}}).dump());
  EXPECT_EQ(h.bodies().size(), 1u);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace vornix::links

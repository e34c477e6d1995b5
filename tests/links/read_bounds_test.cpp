// What one read of a linked file may cost, and reads at once: a document's text held to its limit
// however its file is shaped, and heavy reads taking turns.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/tools/output_store.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/doctext/text_cache.hpp"
#include "links/doctext/text_room.hpp"
#include "links/fixtures.hpp"
#include "links/link_store.hpp"
#include "links/linked_files_tool.hpp"
#include "links/read_gate.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void link(const fs::path& dir, const std::string& name, const fs::path& path) {
  ASSERT_TRUE(save_link_store(dir, {{name, path.string(), 1}}));
}

// The largest regular file under `folder` (0 when there is none).
std::uintmax_t largest_file(const fs::path& folder) {
  std::uintmax_t most = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) most = std::max(most, e.file_size());
  return most;
}

// A docx of one paragraph of 64 MB (deflated to a few dozen kilobytes): its text is cut at the
// limit inside the paragraph and says so, the read stays far below the paragraph's size, and
// neither the cache nor the tool output keeps more than the limit. The entry it caches is read back.
TEST(ReadBounds, OneLongParagraphIsCutAtTheLimit) {
  test::TempDir dir, files;
  {
    const std::string ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    test::write_zip(files / "long.docx",
                    {{"word/document.xml", "<w:document xmlns:w=\"" + ns + "\"><w:body><w:p><w:r><w:t>" +
                                               std::string(std::size_t{64} << 20, 'a') +
                                               "</w:t></w:r></w:p></w:body></w:document>"}});
  }
  link(dir.path(), "long.docx", files / "long.docx");
  const nlohmann::json args = {{"name", "long.docx"}, {"limit", 5}};

  test::reset_peak_resident();
  const std::size_t before = test::resident_bytes();
  const auto reply = linked_files_call(dir.path(), args, false);
  const auto stored = agent::tools::store_long_tool_output(dir.path(), "linked_files", reply.text, 1);
  EXPECT_LT(test::peak_resident_growth(before), std::size_t{48} << 20);

  ASSERT_EQ(reply.form, LinkedFilesReply::Form::ok) << reply.text.substr(0, 200);
  const std::string note = text_cut_note();
  EXPECT_EQ(note, "[the text goes on: only its first 3.8 MB read]\n");
  EXPECT_NE(reply.text.find("    2| " + note.substr(0, note.size() - 1) + "\n"), std::string::npos);
  const std::size_t first = reply.text.find("    1| ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(reply.text.find_first_not_of('a', first + 7), first + 7 + kTextLimit);

  const fs::path cache = dir / ".vornix/link-text";
  ASSERT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(largest_file(cache), kTextLimit + 1 + note.size());
  // The window's heading and line numbers come with the text; nothing near the paragraph's size.
  EXPECT_LT(largest_file(dir / ".vornix/tool-output"), kTextLimit + 4096);
  EXPECT_NE(stored.model_copy.find("characters in all"), std::string::npos);

  // The next read is the cached entry's: it is not written again.
  const auto entry = fs::directory_iterator(cache)->path();
  struct stat first_write {};
  ASSERT_EQ(::stat(entry.c_str(), &first_write), 0);
  EXPECT_EQ(linked_files_call(dir.path(), args, false).text, reply.text);
  struct stat second {};
  ASSERT_EQ(::stat(entry.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first_write.st_ino);
}

// An xlsx whose shared-strings table holds `entries` empty strings: hundreds of megabytes to read
// while the readers keep every entry.
void write_many_strings_xlsx(const fs::path& path, std::size_t entries) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string sst = "<sst " + ns + ">";
  sst.reserve(sst.size() + entries * 5 + 8);
  for (std::size_t i = 0; i < entries; ++i) sst += "<si/>";
  sst += "</sst>";
  test::write_zip(path, {{"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel +
                                                 "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
                         {"xl/_rels/workbook.xml.rels",
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"r1\" Type=\"" +
                              rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"r2\" Type=\"" +
                              rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
                         {"xl/sharedStrings.xml", sst},
                         {"xl/worksheets/sheet1.xml", "<worksheet " + ns +
                                                          "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                                          "</row></sheetData></worksheet>"}});
}

// Four reads of a large workbook named in one reply run at once, as the tool step runs them, in a
// process whose address space has room for one such read and not for four: the process lives on
// and every call is answered as that read alone would be.
TEST(ReadBounds, ReadsAtOnceTakeTurns) {
  test::TempDir dir, files;
  write_many_strings_xlsx(files / "many.xlsx", 10'000'000);
  link(dir.path(), "many.xlsx", files / "many.xlsx");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Room for what the process holds now and one read of this workbook (about 350 MB).
    const rlim_t limit = test::proc_status_bytes("VmSize") + (rlim_t{900} << 20);
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
    std::vector<std::future<LinkedFilesReply>> calls;
    for (int i = 0; i < 4; ++i)
      calls.push_back(std::async(std::launch::async, [&] {
        return linked_files_call(dir.path(), nlohmann::json{{"name", "many.xlsx"}}, false);
      }));
    for (auto& call : calls) {
      const auto reply = call.get();
      // Each read alone fits; reads at once would not, and end "too large to read (out of memory)".
      const char answered = reply.text.empty()                                      ? '-'
                            : reply.text.find("out of memory") != std::string::npos ? 'm'
                                                                                    : 'a';
      (void)!::write(fds[1], &answered, 1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[16];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(got, "aaaa");
}

// A read waiting for its turn ends when the run is stopped, without the turn.
TEST(ReadBounds, StopEndsTheWaitForATurn) {
  test::TempDir dir, files;
  test::write_zip(files / "notes.docx", {{"word/document.xml", "<document/>"}});
  link(dir.path(), "notes.docx", files / "notes.docx");
  auto held = wait_read_turn({});
  ASSERT_TRUE(held);
  std::atomic<int> asked = 0;
  std::atomic<bool> stop = false;
  auto call = std::async(std::launch::async, [&] {
    return linked_files_call(dir.path(), nlohmann::json{{"name", "notes.docx"}}, false, [&] {
      ++asked;
      return stop.load();
    });
  });
  // Asked again and again: the call is waiting.
  const auto guard = std::chrono::steady_clock::now() + 60s;
  while (asked < 3 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(10ms);
  ASSERT_GE(asked, 3);
  stop = true;
  ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
  const auto reply = call.get();
  EXPECT_EQ(reply.form, LinkedFilesReply::Form::failed);
  EXPECT_EQ(reply.text, kReadStoppedText);
}

}  // namespace
}  // namespace vornix::links

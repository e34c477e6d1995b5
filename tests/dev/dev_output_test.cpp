// Splitting a child's output into log lines, the two logs, and the record's snapshot.
#include "dev/dev_output.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "support/temp_dir.hpp"

namespace vornix::dev {
namespace {

// The tests follow a child's output from raw reads to the JSON a caller gets: splitting into
// lines, cleaning, storing in the record and the log file, then the snapshot. This helper feeds
// its chunks to a LineSplitter one by one, as separate reads would arrive, and collects what the
// callback gets; finish() has to come last, since it hands over a line that has no newline yet.
// The storage tests work on a bare DevServer without a process, setting its generation by hand.
std::vector<std::string> split(const std::vector<std::string>& feeds) {
  std::vector<std::string> lines;
  LineSplitter s([&](std::string_view raw) { lines.emplace_back(raw); });
  for (const auto& f : feeds) s.feed(f);
  s.finish();
  return lines;
}

TEST(DevOutput, SplitsLinesAcrossReads) {
  // The b waits for the next read and comes out as bc; the newline opening the third read gives an
  // empty line, and finish() delivers last.
  EXPECT_EQ(split({"a\nb", "c\n", "\nlast"}), (std::vector<std::string>{"a", "bc", "", "last"}));
  EXPECT_EQ(split({"x\n"}), std::vector<std::string>{"x"});
  EXPECT_TRUE(split({""}).empty());
}

TEST(DevOutput, LongLinesComeInPiecesCutBetweenCharacters) {
  // 200 KiB of ASCII: three full pieces and the rest.
  auto lines = split({std::string(200 * 1024, 'a') + "\nnext\n"});
  // Three full pieces, the rest of the long line, and next make five. The newline after the rest
  // ends that piece and adds no empty one.
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].size(), kMaxLinePiece);
  EXPECT_EQ(lines[3].size(), 200u * 1024 - 3 * kMaxLinePiece);
  EXPECT_EQ(lines[4], "next");

  // A three-byte character straddling the cut goes whole into the next piece.
  std::string text = std::string(kMaxLinePiece - 1, 'a') + "한" + "b";
  // The character takes three bytes and only one is left before the limit, so the first piece ends
  // a byte short. Cutting the input at 1000 shows that the length is counted across reads.
  auto pieces = split({text.substr(0, 1000), text.substr(1000)});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::string(kMaxLinePiece - 1, 'a'));
  EXPECT_EQ(pieces[1], "한b");
}

TEST(DevOutput, CleansLines) {
  struct Case {
    std::string raw, line;
  };
  // White space goes from the end only, Unicode space included. A byte that is not UTF-8 becomes
  // U+FFFD, and colour codes stay, since they are removed at a later step.
  const std::vector<Case> cases = {
      {"crlf\r", "crlf"},
      {"  lead stays  \t", "  lead stays"},
      {"   ", ""},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"\x1b[32mcolour\x1b[0m \r", "\x1b[32mcolour\x1b[0m"},
      {"wide\u3000", "wide"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_dev_line(c.raw), c.line) << c.raw;
}

TEST(DevOutput, LogKeepsNewestLinesFileKeepsAllAndOutdatedRunsReachOnlyTheirFile) {
  test::TempDir tmp;
  DevServer server;
  // Makes run 2 the current one, so that the line appended below for run 1 counts as outdated.
  server.fields.write([](DevFields& f) { f.generation = 2; });
  int notified = 0;
  server.notify = [&] { ++notified; };
  auto file = DevLogFile::create(tmp / "dev.log");
  for (int i = 1; i <= 250; ++i)
    append_dev_log_line(server, 2, file.get(), "\x1b[1mline " + std::to_string(i) + "\x1b[0m");
  append_dev_log_line(server, 1, file.get(), "old run");

  auto log = server.fields.read([](const DevFields& f) { return f.log; });
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front(), "line 51");
  EXPECT_EQ(log.back(), "line 250");
  auto snap = dev_status_snapshot(server);
  // The snapshot carries only the end of that log: 40 lines, from 250 - 40 + 1 = 211.
  ASSERT_EQ(snap.log.size(), 40u);
  EXPECT_EQ(snap.log.front(), "line 211");
  EXPECT_EQ(snap.log.back(), "line 250");

  std::string text = *read_file(tmp / "dev.log");
  // The file keeps the escape codes that the log in memory has lost.
  EXPECT_TRUE(text.starts_with("\x1b[1mline 1\x1b[0m\n"));
  EXPECT_TRUE(text.ends_with("\x1b[1mline 250\x1b[0m\nold run\n"));
  EXPECT_EQ(notified, 0);  // log lines send no event
}

TEST(DevOutput, NewRunTruncatesTheFileWithoutGapsFromOldWriters) {
  test::TempDir tmp;
  auto old_file = DevLogFile::create(tmp / "dev.log");
  old_file->write_line(std::string(100, 'o'));
  auto new_file = DevLogFile::create(tmp / "dev.log");
  new_file->write_line("new");
  // The old writer had already written 101 bytes. Writing on from that offset in the emptied file
  // would leave a gap of zero bytes, so its line has to land at the current end.
  old_file->write_line("late");
  EXPECT_EQ(*read_file(tmp / "dev.log"), "new\nlate\n");
}

// A link or a FIFO at the log's name: replaced by the file, never written through or waited on.
TEST(DevOutput, ALinkOrFifoAtTheLogIsReplacedNotFollowed) {
  test::TempDir tmp, outside;
  outside.write("victim", "keep");
  std::filesystem::create_symlink(outside / "victim", tmp / "dev.log");
  auto file = DevLogFile::create(tmp / "dev.log");
  file->write_line("line");
  EXPECT_EQ(*read_file(tmp / "dev.log"), "line\n");
  EXPECT_EQ(*read_file(outside / "victim"), "keep");
  std::filesystem::remove(tmp / "dev.log");
  ASSERT_EQ(::mkfifo((tmp / "dev.log").c_str(), 0600), 0);
  // Opening a FIFO for writing normally blocks until a reader comes, and there is none here:
  // without the replacement the test would hang.
  DevLogFile::create(tmp / "dev.log")->write_line("again");
  EXPECT_EQ(*read_file(tmp / "dev.log"), "again\n");
}

TEST(DevRecord, SnapshotJson) {
  DevSnapshot s;
  // A fresh snapshot is already valid: starting, with url and message as JSON null and not as
  // empty strings.
  EXPECT_EQ(snapshot_json(s), R"({"status":"starting","url":null,"message":null,"log":[]})");
  // No snapshot at all becomes null, the reply dev_ensure gives for a folder without a dev script.
  EXPECT_EQ(snapshot_json(std::optional<DevSnapshot>()), "null");
  s.status = DevStatus::failed;
  s.url = "http://127.0.0.1:1/";
  s.message = "the dev server exited (code 3)";
  // The quote must be escaped in the JSON, while the Korean letter goes through as it is.
  s.log = {"a\"b", "한"};
  EXPECT_EQ(
      snapshot_json(s),
      R"j({"status":"failed","url":"http://127.0.0.1:1/","message":"the dev server exited (code 3)","log":["a\"b",)j"
      R"j("한"]})j");
  const std::vector<std::pair<DevStatus, std::string>> names = {
      {DevStatus::installing, "installing"}, {DevStatus::starting, "starting"}, {DevStatus::running, "running"},
      {DevStatus::stopped, "stopped"}, {DevStatus::failed, "failed"}};
  for (const auto& [st, name] : names) EXPECT_EQ(status_text(st), name);
  EXPECT_FALSE(past_starting(DevStatus::starting));
  EXPECT_TRUE(past_starting(DevStatus::running));
}

}  // namespace
}  // namespace vornix::dev

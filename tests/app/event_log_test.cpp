/*
 * Drives the append-only log and its text cutter against real files in a temporary folder. Each
 * fixture test appends through append_log_line, then reads deeplink.log back whole and splits it
 * to check the time prefix, the kept message and the line count. The last test needs no folder: it
 * feeds cut_for_log texts around its byte limit and compares the exact result.
 */
#include "app/event_log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

using namespace vornix;
namespace fs = std::filesystem;

namespace {

// getline drops the newline and adds no entry for a final one, so "a" and "a\n" both give one
// line. A check on the closing newline has to look at the raw text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class EventLog : public ::testing::Test {
 protected:
  std::string log() const { return test::read_file(data / "deeplink.log"); }

  test::TempDir tmp;
  // Three levels that do not exist yet, so the first append has to create the whole chain. The
  // initialiser reads tmp, which must therefore stay declared above it.
  fs::path data = tmp / "not" / "yet" / "there";
};

}  // namespace

TEST_F(EventLog, FirstLineCreatesTheFolderAndLinesKeepTheMessageAsGiven) {
  // The stamp is in whole seconds, so taking the clock on both sides of the call brackets it
  // without a tolerance.
  const long long before = std::time(nullptr);
  app::append_log_line(data, "open link vornix://open?project=1");
  const long long after = std::time(nullptr);
  auto first = lines_of(log());
  ASSERT_EQ(first.size(), 1u);
  auto blank = first[0].find(' ');
  ASSERT_NE(blank, std::string::npos);
  const long long secs = std::stoll(first[0].substr(0, blank));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_EQ(first[0].substr(blank), " open link vornix://open?project=1");

  app::append_log_line(data, "");            // ends with the blank after the time
  app::append_log_line(data, "two\nlines");  // the second line carries no time
  auto text = log();
  auto lines = lines_of(text);
  // One line from the first append, one from the empty message and two from the message with a
  // newline inside.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], lines[1].substr(0, lines[1].find(' ')) + " ");
  EXPECT_EQ(lines[2].substr(lines[2].find(' ')), " two");
  EXPECT_EQ(lines[3], "lines");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(EventLog, DataFolderThatCannotBeMadeIsASilentNoOp) {
  tmp.write("blocker", "a file where the folder should be");
  // A regular file can neither serve as the folder nor hold one, so both paths make folder
  // creation fail.
  for (auto dir : {tmp / "blocker", tmp / "blocker" / "sub"}) {
    EXPECT_NO_THROW(app::append_log_line(dir, "lost"));
  }
  EXPECT_EQ(test::read_file(tmp / "blocker"), "a file where the folder should be");
  EXPECT_FALSE(fs::exists(tmp / "blocker" / "sub"));
}

TEST_F(EventLog, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Long lines make a torn write likely if a line went out in pieces.
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) app::append_log_line(data, "t" + std::to_string(t) + " " + body);
    });
  }
  for (auto& th : threads) th.join();

  auto lines = lines_of(log());
  // A lost or split line changes the total of 8 * 1000; the loop below also catches two lines
  // mixed into one of the right count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::map<int, int> per_thread;
  for (const auto& line : lines) {
    std::istringstream in(line);
    long long secs;
    std::string tag, body;
    in >> secs >> tag >> body;
    ASSERT_EQ(tag.size(), 2u) << line;
    const int t = tag[1] - '0';
    ASSERT_EQ(body, std::string(300, static_cast<char>('a' + t))) << line;
    ++per_thread[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kLines);
}

TEST(EventLogCut, LongTextKeepsItsStartAndSaysHowLongItWas) {
  // The limit counts bytes of kept text and leaves out the suffix. With limit 5 the cut would fall
  // inside the three-byte character that starts at byte 4, so it moves back to 4; limit 7 is
  // exactly its end and keeps it.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd ...[cut, 5 bytes]"},
      {"abcd\xED\x95\x9C\xEA\xB8\x80", 5, "abcd ...[cut, 10 bytes]"},  // no half of "한"
      {"abcd\xED\x95\x9C\xEA\xB8\x80", 7, "abcd\xED\x95\x9C ...[cut, 10 bytes]"},
      {std::string(6, '\x80'), 4, "\x80 ...[cut, 6 bytes]"},  // stray continuation bytes: at most three back
  };
  for (const auto& c : cases) EXPECT_EQ(app::cut_for_log(c.text, c.limit), c.want) << c.text;
  // The prefix has 16 bytes, so the total is 16 + 131072 = 131088, the number the suffix must
  // report.
  const std::string link = "vornix://open?x=" + std::string(131'072, 'a');
  const std::string cut = app::cut_for_log(link);
  EXPECT_EQ(cut, link.substr(0, app::kLoggedLinkBytes) + " ...[cut, 131088 bytes]");
}

// The tsserver frame reader, fed from memory in chunks of several sizes and through a real pipe.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev/tsserver_reader.hpp"

namespace vornix::dev {
namespace {

using nlohmann::json;

// The length counts bytes, not characters. A given length_text replaces the count as it stands, so
// a case can write "+35" or blanks around the number.
std::string frame(const std::string& body, const std::string& length_text = "") {
  return "Content-Length: " + (length_text.empty() ? std::to_string(body.size()) : length_text) + "\r\n\r\n" + body;
}

// Tells a channel that ended because its sender is gone from one that merely had nothing to give
// in time.
struct Outcome {
  std::vector<std::string> values;  // compact JSON of what arrived, in order
  bool disconnected = false;
};

// Everything the receiver gets once the reader has gone through `input`, read `chunk` bytes at a
// time (0: all at once).
Outcome run_reader(const std::string& input, std::size_t chunk) {
  auto [sender, receiver] = response_channel();
  std::size_t pos = 0;
  // Behaves like read(2): it hands out at most the asked size and returns 0 once the input is used
  // up, which is how the reader learns of the end.
  ReadFn read = [&](char* buffer, std::size_t size) -> ssize_t {
    std::size_t n = std::min(size, input.size() - pos);
    if (chunk != 0) n = std::min(n, chunk);
    std::memcpy(buffer, input.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  };
  // The reader runs to its end on this thread before anything is received, so the channel has to
  // hold all the responses. Moving the sender into the block below destroys it, and without that
  // the receiver could never report a disconnect.
  read_tsserver_frames(read, sender);
  { ResponseSender gone = std::move(sender); }
  Outcome out;
  FakeClock clock;
  while (true) {
    // The deadline is the present moment of a clock that stands still, so this never blocks. It
    // returns a queued value, the disconnect, or a time-out that would leave `disconnected` false.
    auto got = receiver.receive_until(clock, clock.steady_now());
    if (!got) {
      out.disconnected = got.error() == ReceiveError::disconnected;
      break;
    }
    EXPECT_TRUE(got->is_object() && got->value("type", "") == "response") << got->dump();
    out.values.push_back(got->dump());
  }
  return out;
}

// The text is exactly 41 bytes long, so a case can spell out its header by hand; the size is
// asserted before it is used. kOk is 35 bytes long, and its keys are already in sorted order.
const std::string kBody41 = R"({"type":"response","request_seq":7,"x":1})";
const std::string kOk = R"({"request_seq":9,"type":"response"})";

TEST(TsReader, FramesAndJunkInEveryChunking) {
  ASSERT_EQ(kBody41.size(), 41u);
  // These 129 arrays sit inside the response object, which makes 130 levels, over the limit of
  // 128.
  const std::string nested = std::string(129, '[') + std::string(129, ']');
  const std::string big_text(100'000, 'q');
  const std::string big_body = R"({"type":"response","t":")" + big_text + R"("})";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  // A body that is refused is still read to its full length, so the next frame starts in the right
  // place. Where the header itself is not accepted, the body is taken as a line, which is why
  // those cases put a newline before the next frame. A length of 2^64 does not fit in 64 bits and
  // is skipped like any odd line, while 2^63 fits, is far too large and ends the reader, so the
  // frame after it is lost.
  const std::vector<Case> cases = {
      {"crlf frame", "Content-Length: 41\r\n\r\n" + kBody41, {kBody41}},
      {"uncounted newline after a body", frame(kBody41) + "\n" + frame(kOk), {kBody41, kOk}},
      {"lower-case header and its body are lines",
       "content-length: 35\r\n\r\n" + kOk + "\n" + frame(kOk), {kOk}},
      {"plus sign and blanks", frame(kOk, "+35") + frame(kOk, " \t35  "), {kOk, kOk}},
      {"minus, trailing word, no length, lone plus",
       "Content-Length: -35\r\n\r\n" + kOk + "\nContent-Length: 35 x\r\n\r\n" + kOk +
           "\nContent-Length:\r\n\r\n" + kOk + "\nContent-Length: +\r\n\r\n" + kOk + "\n" + frame(kOk),
       {kOk}},
      {"other headers before the length", "X-Other: 1\r\n" + frame(kOk), {kOk}},
      {"empty body", frame("") + frame(kOk), {kOk}},
      {"event, capital Response, array, number, text",
       frame(R"({"type":"event","event":"x"})") + frame(R"({"type":"Response"})") + frame("[1]") + frame("5") +
           frame(R"("response")") + frame(kOk),
       {kOk}},
      {"response without its usual members", frame(R"({"type":"response"})"), {R"({"type":"response"})"}},
      {"carriage return after the document", frame(kOk + "\r\n \t"), {kOk}},
      {"other characters after the document", frame(kOk + "x") + frame(kOk), {kOk}},
      {"NUL inside a body", frame(R"({"type":"response","a":")" + std::string(1, '\0') + R"("})") + frame(kOk),
       {kOk}},
      {"nesting deeper than 128", frame(R"({"type":"response","a":)" + nested + "}") + frame(kOk), {kOk}},
      {"length beyond 64 bits is an unreadable line",
       "Content-Length: 18446744073709551616\r\n\r\n" + kOk + "\n" + frame(kOk), {kOk}},
      {"a body larger than the read buffer", frame(big_body), {json::parse(big_body).dump()}},
      {"a junk line longer than a kept line", std::string(200'000, 'j') + "\n" + frame(kOk), {kOk}},
      {"stream ends inside a body", frame(kOk) + "Content-Length: 35\r\n\r\n{\"type\":", {kOk}},
      {"2^63 ends the reader", frame(kOk) + "Content-Length: 9223372036854775808\r\n\r\n" + frame(kOk), {kOk}},
      {"above 64 MiB ends the reader", "Content-Length: 67108865\r\n\r\n" + frame(kOk), {}},
      {"a line that is not UTF-8 ends the reader", "\xff\xfe\n" + frame(kOk), {}},
  };
  for (const Case& c : cases) {
    // One byte at a time splits every header, line end and body. With 0, a read is limited only by
    // the reader's own buffer, so several frames can arrive together.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, std::size_t{0}}) {
      if (chunk == 1 && c.input.size() > 50'000) continue;  // the long cases are slow byte by byte
      Outcome out = run_reader(c.input, chunk);
      std::vector<std::string> expected;
      // Parsing and dumping again brings the expected text into the form of what arrived, with
      // sorted keys and no blanks; kBody41 is not written in that order.
      for (const auto& e : c.expected) expected.push_back(json::parse(e).dump());
      EXPECT_EQ(out.values, expected) << c.name << ", chunk " << chunk;
      EXPECT_TRUE(out.disconnected) << c.name;
    }
  }
}

TEST(TsReader, LongLinesAreCutYetStillSearched) {
  // A kept line of 64 KiB that ends in the middle of a character is no UTF-8 fault.
  std::string line = std::string(kMaxTsLineBytes - 1, 'a') + "\xea\xb0\x80" + "tail\n";
  // The kept part holds kMaxTsLineBytes - 1 letters and then just the first of the character's
  // three bytes. Were that taken for broken UTF-8, the reader would end and kOk would not arrive.
  // The rest of the line is dropped, but its newline must still be found for the next header to be
  // seen.
  Outcome out = run_reader(line + frame(kOk), 8192);
  EXPECT_EQ(out.values.size(), 1u);
}

TEST(TsReader, ChannelWaitsUntilItsDeadline) {
  auto [sender, receiver] = response_channel();
  FakeClock clock;
  const auto deadline = clock.steady_now() + std::chrono::seconds(30);
  // After 29 seconds the wait has to go on. Two more make 31, past the deadline of 30, and end it.
  std::thread mover([&] {
    clock.advance(std::chrono::seconds(29));
    clock.advance(std::chrono::seconds(2));
  });
  auto got = receiver.receive_until(clock, deadline);
  mover.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ReceiveError::timed_out);

  // A time-out does not close the channel: a later send still succeeds.
  EXPECT_TRUE(sender.send(json{{"type", "response"}}));
  { ResponseSender gone = std::move(sender); }
  EXPECT_TRUE(receiver.receive_until(clock, deadline));  // queued values come before the end
  // The deadline has long passed here as well, but a missing sender is reported ahead of the
  // time-out.
  auto end = receiver.receive_until(clock, deadline);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), ReceiveError::disconnected);
}

TEST(TsReader, ThreadBodyOverAPipe) {
  // Delivers frames, then reports the end of the stream at once.
  {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto [sender, receiver] = response_channel();
    // The thread takes over both the read end and the sender, so when the loop returns, the pipe
    // is closed and the receiver sees the disconnect.
    std::thread reader(tsserver_reader_loop, UniqueFd(fds[0]), std::move(sender));
    const std::string data = frame(R"({"type":"event"})") + frame(kOk);
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    // The real clock is used here, and 20 seconds is only a limit that turns a stuck reader into a
    // failure instead of a hang. The event sent first is dropped, so the first value is kOk.
    auto got = receiver.receive_until(system_clock(), std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), json::parse(kOk).dump());
    auto end = receiver.receive_until(system_clock(), std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), ReceiveError::disconnected);
    reader.join();
  }
  // With the receiver gone, the next response ends the reader, which closes the pipe.
  {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto [sender, receiver] = response_channel();
    { ResponseReceiver gone = std::move(receiver); }
    std::thread reader(tsserver_reader_loop, UniqueFd(fds[0]), std::move(sender));
    const std::string data = frame(kOk);
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The write end is still open, so the thread can end only because its send failed. Joining
    // first makes sure that the read end is closed before the write below.
    reader.join();
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Ignoring it makes write return -1 with EPIPE, the sign that the reader has closed its end.
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace vornix::dev

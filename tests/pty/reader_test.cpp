// The output reader and the write path, on pipes in place of a pty.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "pty/pty_commands.hpp"
#include "pty/pty_reader.hpp"
#include "support.hpp"

namespace vornix::pty {
namespace {

using testing::RecordingSink;

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
  }
};

void put(const UniqueFd& fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A table entry whose writer is the write end of `pipe`.
void add_session(PtyState& state, std::uint32_t id, Pipe& pipe,
                 std::shared_ptr<OutputWindow> output = std::make_shared<OutputWindow>()) {
  Pipe unused;
  ASSERT_TRUE(state.sessions.write([&](auto& sessions) {
    sessions.insert_or_assign(id, PtySession(std::make_unique<PtyMaster>(std::move(unused.read)),
                                             std::make_shared<PtyWriter>(std::move(pipe.write)), nullptr, output));
  }));
}

// The text of every "pty-output" event, in order.
std::vector<std::string> outputs_of(const std::vector<testing::Event>& events) {
  std::vector<std::string> texts;
  for (const auto& e : events)
    if (e.name == "pty-output") texts.push_back(nlohmann::json::parse(e.payload).at("data").get<std::string>());
  return texts;
}

TEST(PtyReaderLoop, OneEventPerBurstWithCharactersWholeThenExit) {
  auto state = std::make_shared<PtyState>();
  auto sink = std::make_shared<RecordingSink>();
  Pipe output, input;
  add_session(*state, 7, input);
  PtyReader reader;
  reader.fd = std::move(output.read);
  std::thread thread(pty_reader_loop, state, sink, std::move(reader), 7u, std::make_shared<OutputWindow>());

  const auto count = [&](std::size_t n) { return sink->wait_until([n](const auto& e) { return e.size() >= n; }); };
  put(output.write, "a\"\x1b[0m\xED\x95");  // 한 cut after two bytes
  ASSERT_TRUE(count(1));
  put(output.write, "\x9C\r\n");
  ASSERT_TRUE(count(2));
  // The output ends while the reader waits for more: what it has is sent, but a cut character
  // at the very end never is.
  put(output.write, "z\xEA");
  output.write.reset();
  thread.join();

  auto events = sink->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "pty-output");
  EXPECT_EQ(events[0].payload, "{\"id\":7,\"data\":\"a\\\"\\u001b[0m\"}");
  EXPECT_EQ(events[1].payload, "{\"id\":7,\"data\":\"\xED\x95\x9C\\r\\n\"}");
  EXPECT_EQ(events[2].payload, "{\"id\":7,\"data\":\"z\"}");
  EXPECT_EQ(events[3].name, "pty-exit");
  EXPECT_EQ(events[3].payload, "7");
  EXPECT_EQ(state->sessions.read([](const auto& s) { return s.size(); }), 0u);
}

// A lone short write, like the echo of a typed key, is sent without waiting for more.
TEST(PtyReaderLoop, LoneWriteIsSentPromptly) {
  auto state = std::make_shared<PtyState>();
  auto sink = std::make_shared<RecordingSink>();
  Pipe output;
  PtyReader reader;
  reader.fd = std::move(output.read);
  std::thread thread(pty_reader_loop, state, sink, std::move(reader), 3u, std::make_shared<OutputWindow>());

  const auto start = std::chrono::steady_clock::now();
  put(output.write, "k");
  ASSERT_TRUE(sink->wait_until([](const auto& e) { return !e.empty(); }));
  // Held until more came, it would never be sent: the bound only tells that from a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(sink->events()[0].payload, "{\"id\":3,\"data\":\"k\"}");
  output.write.reset();
  thread.join();
}

// A print loop on a real pty reaches the page as few, large events, whole and in order: busybox's
// `yes` writes a line at a time, coreutils' fills blocks faster than a page can draw.
TEST(PtyReaderLoop, PrintLoopBecomesFewLargeEvents) {
  const std::vector<std::vector<std::string>> commands = {{"/bin/busybox", "yes"}, {"/usr/bin/yes"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    auto pair = open_pty(24, 80);
    ASSERT_TRUE(pair) << pair.error();
    auto child = spawn_on_slave(pair->slave, ShellLaunch{command[0], {command.begin() + 1, command.end()}, "/", {}});
    ASSERT_TRUE(child) << child.error();
    pair->slave.reset();
    auto reader = pair->master->make_reader();
    ASSERT_TRUE(reader) << reader.error();
    reader->child = *child;

    auto state = std::make_shared<PtyState>();
    auto sink = std::make_shared<RecordingSink>();
    const auto start = std::chrono::steady_clock::now();
    std::thread thread(pty_reader_loop, state, sink, std::move(*reader), 5u, std::make_shared<OutputWindow>());

    const bool flooded = sink->wait_until([](const auto& events) {
      std::size_t bytes = 0;
      for (const auto& e : events) bytes += e.payload.size();
      return bytes >= (1u << 20);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double per_second = static_cast<double>(sink->events().size()) / seconds;
    ::kill((*child)->pid(), SIGKILL);
    thread.join();
    ASSERT_TRUE(flooded);

    std::string text;
    std::size_t outputs = 0;
    for (const auto& e : sink->events()) {
      if (e.name != "pty-output") continue;
      ++outputs;
      text += nlohmann::json::parse(e.payload).at("data").get<std::string>();
    }
    std::printf("%s: %zu bytes in %zu events, %.0f events/s\n", command[0].c_str(), text.size(), outputs, per_second);
    // Sent a read at a time, a line-wise loop comes as events of a few dozen bytes, and a
    // block-wise one as thousands of events a second.
    EXPECT_LT(outputs, text.size() / 2048);
    EXPECT_LT(per_second, 500.0);
    const auto whole = text.substr(0, text.size() - text.size() % 3);
    for (std::size_t i = 0; i < whole.size(); i += 3) ASSERT_EQ(whole.compare(i, 3, "y\r\n"), 0) << "at " << i;
  }
}

// Lines of Hangul and ASCII whose characters the 8 KiB reads cut anywhere.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "줄 " + std::to_string(i) + " 한글 output\n";
  return text;
}

// The page (the test) tells through pty_ack what it wrote: past the bound the reader stops
// reading, so the writer's pipe fills and stays full; told, it reads on. All output comes whole
// and in order.
TEST(PtyReaderLoop, ReadsNoFurtherAheadThanThePageWrote) {
  constexpr std::size_t kAhead = 16384;
  auto state = std::make_shared<PtyState>();
  auto sink = std::make_shared<RecordingSink>();
  auto window = std::make_shared<OutputWindow>(kAhead, test::kHangGuard);
  Pipe output, input;
  add_session(*state, 7, input, window);
  PtyReader reader;
  reader.fd = std::move(output.read);
  std::thread thread(pty_reader_loop, state, sink, std::move(reader), 7u, window);
  ASSERT_EQ(::fcntl(output.write.get(), F_SETFL, O_NONBLOCK), 0);

  std::size_t told = 0;  // units of output told as written
  const auto tell_all = [&] {
    std::size_t all = 0;
    for (const auto& t : outputs_of(sink->events())) all += utf16_length(t);
    // Told after the end, the terminal is gone: "no such terminal", which the page ignores.
    if (all > told) (void)pty_ack(*state, 7, static_cast<std::uint32_t>(all - told));
    told = all;
  };
  const auto events_beyond = [&](std::size_t n) {
    return sink->wait_until([n](const auto& e) { return e.size() > n; });
  };
  // Pacing starts with the page's first word.
  put(output.write, "$ ");
  ASSERT_TRUE(events_beyond(0));
  tell_all();

  const std::string text = numbered_lines(20000);
  std::size_t at = 0;
  const auto put_what_fits = [&] {
    for (;;) {
      const ssize_t n = ::write(output.write.get(), text.data() + at, std::min<std::size_t>(4096, text.size() - at));
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  };
  // Nothing told: the reader stops once the bound is passed, and the pipe stays full.
  put_what_fits();
  ASSERT_TRUE(sink->wait_until([&](const auto& e) {
    std::size_t sent = 0;
    for (const auto& t : outputs_of(e)) sent += utf16_length(t);
    return sent - told > kAhead;
  }));
  put_what_fits();
  const std::size_t stalled_events = sink->events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  put_what_fits();
  EXPECT_EQ(sink->events().size(), stalled_events);
  EXPECT_LT(at, text.size());
  std::size_t sent = 0;
  for (const auto& t : outputs_of(sink->events())) sent += utf16_length(t);
  EXPECT_LE(sent - told, kAhead + kReadBufferSize);

  // Told as the page writes, the reader reads on to the end.
  while (at < text.size()) {
    const std::size_t seen = sink->events().size();
    tell_all();
    ASSERT_TRUE(events_beyond(seen));
    put_what_fits();
  }
  output.write.reset();
  for (;;) {
    const std::size_t seen = sink->events().size();
    tell_all();
    if (sink->events().back().name == "pty-exit") break;
    ASSERT_TRUE(events_beyond(seen));
  }
  thread.join();
  std::string all;
  for (const auto& t : outputs_of(sink->events())) all += t;
  EXPECT_EQ(all, "$ " + text);
}

// A page that stops telling (reloaded, say) leaves no shell stuck: after the guard the reader
// reads on, and output still comes whole.
TEST(PtyReaderLoop, APageThatStopsTellingHoldsNothingUp) {
  auto state = std::make_shared<PtyState>();
  auto sink = std::make_shared<RecordingSink>();
  auto window = std::make_shared<OutputWindow>(4096, std::chrono::milliseconds(100));
  Pipe output, input;
  add_session(*state, 7, input, window);
  PtyReader reader;
  reader.fd = std::move(output.read);
  std::thread thread(pty_reader_loop, state, sink, std::move(reader), 7u, window);

  put(output.write, "$ ");
  ASSERT_TRUE(sink->wait_until([](const auto& e) { return !e.empty(); }));
  ASSERT_TRUE(pty_ack(*state, 7, 2));
  const std::string text = numbered_lines(20000);
  put(output.write, text);
  output.write.reset();
  ASSERT_TRUE(sink->wait_for_exit(7));
  thread.join();
  std::string all;
  for (const auto& t : outputs_of(sink->events())) all += t;
  EXPECT_EQ(all, "$ " + text);
  EXPECT_EQ(pty_ack(*state, 7, 1).error(), "no such terminal");
}

// Input being written lets a paced reader go on: a shell blocked on its output reads no input, and
// the page's next word waits behind that input.
TEST(OutputWindow, TypingLetsTheReaderGoOn) {
  OutputWindow window(10, test::kHangGuard);
  window.written(0);
  window.sent(11);
  std::promise<void> room;
  auto waited = room.get_future();
  std::thread reader([&] {
    window.wait_for_room();
    room.set_value();
  });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    OutputWindow::Typing typing(window);
    EXPECT_EQ(waited.wait_for(test::kHangGuard), std::future_status::ready);
  }
  reader.join();
}

TEST(OutputWindow, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("a\r\n"), 3u);
  EXPECT_EQ(utf16_length("한글"), 2u);
  EXPECT_EQ(utf16_length("\xEF\xBF\xBD"), 1u);  // U+FFFD
  EXPECT_EQ(utf16_length("😀x"), 3u);            // a surrogate pair
}

TEST(PtyWrite, BytesAsGivenAndNoTableLockWhileWriting) {
  PtyState state;
  Pipe stalled, other;
  add_session(state, 1, stalled);
  add_session(state, 2, other);

  // A terminal that reads nothing: its write blocks once the pipe is full.
  const std::string big(1 << 20, 'x');
  std::atomic<bool> done{false};
  auto blocked = std::async(std::launch::async, [&] {
    auto r = pty_write(state, 1, big);
    done = true;
    return r;
  });

  // Meanwhile the other terminal's commands go through.
  ASSERT_TRUE(pty_write(state, 2, "\r"));
  char byte[4];
  ASSERT_EQ(::read(other.read.get(), byte, sizeof byte), 1);
  EXPECT_EQ(byte[0], '\r');
  EXPECT_EQ(pty_resize(state, 3, 80, 24).error(), "no such terminal");
  ASSERT_TRUE(pty_kill(state, 2));
  EXPECT_FALSE(done);

  std::string drained;
  std::vector<char> buf(65536);
  while (drained.size() < big.size()) {
    ssize_t n = ::read(stalled.read.get(), buf.data(), buf.size());
    ASSERT_GT(n, 0);
    drained.append(buf.data(), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(drained, big);
}

}  // namespace
}  // namespace vornix::pty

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
void add_session(PtyState& state, std::uint32_t id, Pipe& pipe) {
  Pipe unused;
  ASSERT_TRUE(state.sessions.write([&](auto& sessions) {
    sessions.insert_or_assign(id, PtySession(std::make_unique<PtyMaster>(std::move(unused.read)),
                                             std::make_shared<PtyWriter>(std::move(pipe.write)), nullptr));
  }));
}

TEST(PtyReaderLoop, OneEventPerBurstWithCharactersWholeThenExit) {
  auto state = std::make_shared<PtyState>();
  auto sink = std::make_shared<RecordingSink>();
  Pipe output, input;
  add_session(*state, 7, input);
  PtyReader reader;
  reader.fd = std::move(output.read);
  std::thread thread(pty_reader_loop, state, sink, std::move(reader), 7u,
                     std::make_shared<OutputWindow>());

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
  std::thread thread(pty_reader_loop, state, sink, std::move(reader), 3u,
                     std::make_shared<OutputWindow>());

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
    std::thread thread(pty_reader_loop, state, sink, std::move(*reader), 5u,
                       std::make_shared<OutputWindow>());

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

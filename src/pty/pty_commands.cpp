/*
 * Carries out the terminal commands against the session table in PtyState. Starting a shell opens
 * a pty, spawns the shell on its slave side, enters the session in the table and hands a reader to
 * a thread of its own. The other commands look the terminal up by id under the table lock, and
 * writing and acknowledging copy shared pointers out so that their work happens after the lock is
 * released. Table access gives a Result of its own, so a failure there is reported separately from
 * an unknown id.
 */
#include "pty/pty_commands.hpp"

#include <exception>
#include <future>
#include <optional>

#include "base/pool.hpp"
#include "platform/folders.hpp"
#include "pty/pty_reader.hpp"

namespace vornix::pty {

namespace fs = std::filesystem;

Result<std::uint32_t> pty_spawn(const std::shared_ptr<PtyState>& state, const std::shared_ptr<shell::EventSink>& events,
                                const PtySpawnServices& services, std::uint16_t cols, std::uint16_t rows,
                                const std::string& workspace) {
  const fs::path activity(workspace);
  if (!services.dir_in_workspace(activity)) return fail(platform::kNotActivityFolder);

  Result<fs::path> root = fail("");
  try {
    // The get() blocks this caller until the pool is done, which also keeps the captured
    // references valid. It rethrows what the task threw, and the handlers turn that into an error
    // result.
    root = blocking_pool().submit([&] { return services.prepare_runtimes(activity); }).get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("task failed");
  }
  if (!root) return fail(root.error());
  return pty_open_shell(state, events, *root, activity, services.shell_environment(*root, activity), cols, rows);
}

Result<std::uint32_t> pty_open_shell(const std::shared_ptr<PtyState>& state,
                                     const std::shared_ptr<shell::EventSink>& events, const fs::path& runtimes_root,
                                     const fs::path& activity, const ShellEnvironment& environment,
                                     std::uint16_t cols, std::uint16_t rows) {
  auto pair = open_pty(rows, cols);
  if (!pair) return fail("open pty: " + pair.error());
  auto launch = write_shell_rc(runtimes_root, activity, environment);
  if (!launch) return fail(launch.error());
  auto child = spawn_on_slave(pair->slave, *launch);
  // Closed on success and failure alike: while this process holds the slave open, the master never
  // sees the end of the output.
  pair->slave.reset();
  if (!child) return fail("spawn shell: " + child.error());
  // A start that fails from here on closes the pty, which hangs the shell up, and reaps the
  // shell in the background; it sends no termination request of its own.
  auto abandon = [&](std::string text) -> Result<std::uint32_t> {
    pair->master.reset();
    spawn_thread([shell = *child] { shell->wait(); });
    return fail(std::move(text));
  };
  auto reader = pair->master->make_reader();
  if (!reader) return abandon("pty reader: " + reader.error());
  auto writer = pair->master->take_writer();
  if (!writer) return abandon("pty writer: " + writer.error());

  // fetch_add returns the old value, so a counter at 0 gives id 1.
  const std::uint32_t id = state->next_id.fetch_add(1) + 1;
  auto output = std::make_shared<OutputWindow>();
  auto inserted = state->sessions.write([&](auto& sessions) {
    sessions.insert_or_assign(id, PtySession(std::move(pair->master), std::move(*writer), *child, output));
  });
  if (!inserted) {
    // Reader and writer hold duplicates of the master, and the shell is hung up only when the last
    // one closes.
    reader->fd.reset();
    writer->reset();
    return abandon(inserted.error());
  }
  // Set only after the failure paths: a reader that has the child waits for the shell in its
  // destructor, which would block this call.
  reader->child = *child;

  spawn_thread(
      [state, events, reader = std::make_shared<PtyReader>(std::move(*reader)), id, output]() mutable {
        pty_reader_loop(std::move(state), std::move(events), std::move(*reader), id, std::move(output));
      },
      kReaderStackBytes);
  return id;
}

Result<void> pty_write(PtyState& state, std::uint32_t id, std::string_view data) {
  std::shared_ptr<OutputWindow> output;
  auto writer = state.sessions.write([&](auto& sessions) -> std::shared_ptr<PtyWriter> {
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    output = it->second.output;
    return it->second.writer;
  });
  if (!writer) return fail(writer.error());
  if (!*writer) return fail(kNoSuchTerminal);
  // Declared after output and so destroyed before it. The shared pointer keeps the window alive
  // for Typing even if pty_kill erases the session during the write.
  OutputWindow::Typing typing(*output);
  if (auto written = (*writer)->write_all(data); !written) return written;
  return (*writer)->flush();
}

Result<void> pty_ack(PtyState& state, std::uint32_t id, std::uint32_t units) {
  auto output = state.sessions.write([&](auto& sessions) -> std::shared_ptr<OutputWindow> {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second.output;
  });
  if (!output) return fail(output.error());
  if (!*output) return fail(kNoSuchTerminal);
  (*output)->written(units);
  return {};
}

Result<void> pty_resize(PtyState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  auto resized = state.sessions.write([&](auto& sessions) -> Result<void> {
    auto it = sessions.find(id);
    if (it == sessions.end()) return fail(kNoSuchTerminal);
    // The order changes here: the commands take columns first, the pty takes rows first.
    return it->second.master->resize(rows, cols);
  });
  if (!resized) return fail(resized.error());
  return *resized;
}

Result<void> pty_kill(PtyState& state, std::uint32_t id, std::shared_ptr<Clock> clock,
                      std::chrono::milliseconds grace) {
  // A shared pointer without an owner: it points at the system clock and never deletes it.
  if (!clock) clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &system_clock());
  return state.sessions.write([&](auto& sessions) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    // Returns without waiting out the grace, so the table lock is not held for that long. The
    // reader has its own duplicate of the master and can still drain the output after the erase.
    if (it->second.child) it->second.child->terminate(clock, grace);
    sessions.erase(it);
  });
}

}  // namespace vornix::pty

#pragma once
// The open terminals of the run, by terminal id.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "base/guarded.hpp"
#include "pty/output_window.hpp"
#include "pty/pseudo_console.hpp"

namespace vornix::pty {

// One open terminal, owned by the table. Releasing it closes the master side and the writer and
// lets go of the shell's handle; it asks nothing of the shell. Its reader shares `output`.
struct PtySession {
  std::unique_ptr<PtyMaster> master;
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<ShellChild> child;
  std::shared_ptr<OutputWindow> output;

  PtySession(std::unique_ptr<PtyMaster> m, std::shared_ptr<PtyWriter> w, std::shared_ptr<ShellChild> c,
             std::shared_ptr<OutputWindow> o = std::make_shared<OutputWindow>())
      : master(std::move(m)), writer(std::move(w)), child(std::move(c)), output(std::move(o)) {}
  PtySession(PtySession&&) = default;
  PtySession& operator=(PtySession&&) = default;
  ~PtySession() {
    if (output) output->release();
    master.reset();
    writer.reset();
    child.reset();
  }
};

struct PtyState {
  static constexpr std::string_view kStateName = "PtyState";
  Guarded<std::map<std::uint32_t, PtySession>> sessions;
  // The last id handed out; ids are drawn without the table lock.
  std::atomic<std::uint32_t> next_id{0};
};

}  // namespace vornix::pty

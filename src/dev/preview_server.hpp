#pragma once
// The static preview server: serves one folder on 127.0.0.1 to the page's preview frame, for the
// rest of the run. Requests must name the server's own address in Host; hidden files and
// node_modules are never served; HTML pages get the live-reload script, and "/__vornix/stamp"
// answers the folder's change stamp. The folder can be re-pointed while the server runs. Its
// threads only read files and make replies; the accept loop sends them, so a client that stops
// reading holds no thread, and is cut off once it has taken nothing for a few seconds.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace vornix::dev {

// The folder a preview server serves, shared by its connection threads (readers, once per request)
// and its owner (the writer). A holder that fails poisons it for the rest of the run: reads then
// see an empty path, so every file request is answered 404.
class ServedRoot {
 public:
  explicit ServedRoot(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path get() const;
  Result<void> set(std::filesystem::path folder);  // kPoisonedLock when poisoned
  void poison();

 private:
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;
  std::filesystem::path folder_;
};

struct StartedPreview {
  std::shared_ptr<ServedRoot> root;
  std::uint16_t port = 0;
};

// Binds 127.0.0.1 at a port the system picks and serves `folder` there until the program ends.
// Once it returns, a client may connect at once. Fails with the system's error text; nothing is
// left open then.
Result<StartedPreview> start_preview_server(std::filesystem::path folder);

// Serves on a listener the caller bound (tests and benchmarks).
Result<StartedPreview> start_preview_server(std::filesystem::path folder, UniqueFd listener);

// The shell line that runs the npm project in `folder` by hand:
// cd '{folder}' && [npm install && ]npm run {dev|start}.
std::string preview_command(const std::filesystem::path& folder);

}  // namespace vornix::dev

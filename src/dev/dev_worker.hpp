#pragma once
// The worker of one dev server run: installs the npm packages when needed, starts "npm run dev"
// on a free port, finds the address where the app answers and watches the child until it ends.
// Every change goes through the record's generation rule, so only the newest run changes it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "dev/dev_output.hpp"
#include "dev/dev_record.hpp"
#include "platform/process.hpp"

namespace vornix::dev {

inline constexpr const char* kInstallCommand = "npm install --no-audit --no-fund";

// The worker thread's body.
void ensure_dev_server(std::shared_ptr<DevServer> server, std::uint64_t generation);

// Whether the folder's packages must be installed first: the install marker
// node_modules/.package-lock.json is missing, dated before 1970, or older (in whole milliseconds)
// than package.json or package-lock.json.
bool npm_install_needed(const std::filesystem::path& dir);

// Removes the folder's node_modules when no install finished it (npm writes the install marker
// last): a full disk or an install cut short leaves files cut short in it, which a later npm
// install takes as installed and never mends. A link named node_modules is not followed.
void remove_unfinished_install(const std::filesystem::path& dir);

struct DevChild {
  platform::Child child;  // holds its stdin pipe open until the worker lets go
  std::shared_ptr<DevUrlList> urls;
};

// Sets the dev server environment and pipes on the command, starts it, records its pid (while
// the run is current) and starts its two pumps. None when it did not start or the run is outdated;
// the record already says what went wrong.
std::optional<DevChild> spawn_dev_child(const std::shared_ptr<DevServer>& server, platform::SpawnOptions command,
                                        std::uint64_t generation, const std::shared_ptr<DevLogFile>& log_file);

// Whether the child has ended, without reaping it (so its pid stays reserved until the record no
// longer names it): none while it runs, else its exit code (128 + signal when a signal ended it).
Result<std::optional<int>> peek_exit(pid_t pid);

}  // namespace vornix::dev

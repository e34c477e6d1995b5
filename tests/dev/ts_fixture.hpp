#pragma once
// Activity folders for the tsserver tests with the stand-in tsserver script and its rules, and
// the helpers that look into the process-wide table of servers.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/settings.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

bool ts_server_running(const std::filesystem::path& key);
void stop_ts_server(const std::filesystem::path& key);

// An activity whose node_modules/typescript/lib/tsserver.js is the stand-in; its requests are
// logged byte for byte to `log`. The runtimes folder is empty, so the shell is /bin/sh and node
// the machine's own.
class FakeTsActivity {
 public:
  FakeTsActivity();
  explicit FakeTsActivity(const Json& rules);
  ~FakeTsActivity();

  // Read by each server when it starts.
  void set_rules(const Json& rules);
  std::filesystem::path write(const std::string& rel, const std::string& text) const;

  std::string log_text() const;
  // The logged requests as "command file-relative-to-dir" (file left out when absent).
  std::vector<std::string> requests() const;
  std::vector<std::uint64_t> seqs() const;

  TempDir tmp;
  std::filesystem::path dir = tmp / "act";
  std::filesystem::path runtimes = tmp / "runtimes";
  std::filesystem::path log = tmp / "requests.log";
  std::filesystem::path marks = tmp / "marks.log";
};

// The settings of this test process's own environment (the tests' children need its PATH).
inline const Settings& test_settings() {
  static const Settings settings = settings_from_environment(environ);
  return settings;
}

}  // namespace vornix::test

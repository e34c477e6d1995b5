#pragma once
// Activity folders for the tsserver tests: one with the stand-in tsserver script and its rules,
// one with the real typescript that the ts_project setup test installs into the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev/tsserver_client.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

namespace fs = std::filesystem;

inline bool ts_server_running(const fs::path& key) {
  auto& all = dev::tsservers();
  std::lock_guard lock(all.mutex);
  return all.table.servers.contains(key);
}

inline void stop_ts_server(const fs::path& key) {
  auto& all = dev::tsservers();
  std::lock_guard lock(all.mutex);
  dev::stop_tsserver(all.table, key);
}

// An activity whose node_modules/typescript/lib/tsserver.js is the stand-in; its requests are
// logged byte for byte to `log`. The runtimes folder is empty, so the shell is /bin/sh and node
// the machine's own.
class FakeTsActivity {
 public:
  explicit FakeTsActivity(const nlohmann::json& rules = nlohmann::json::array()) {
    fs::create_directories(runtimes);
    tmp.write("act/tsconfig.json", "{}\n");
    fs::create_directories(dir / "node_modules/typescript/lib");
    fs::copy_file(fs::path(VORNIX_SOURCE_DIR) / "tests/dev/fixtures/fake-tsserver.js",
                  dir / "node_modules/typescript/lib/tsserver.js");
    set_rules(rules);
  }
  ~FakeTsActivity() { stop_ts_server(dir); }

  void set_rules(const nlohmann::json& rules) {
    nlohmann::json config = {{"log", log.string()}, {"marks", marks.string()}, {"rules", rules}};
    tmp.write("act/fake-tsserver.json", config.dump());
  }
  fs::path write(const std::string& rel, const std::string& text) const { return tmp.write("act/" + rel, text); }

  std::string log_text() const { return read_file(log); }
  // The logged requests as "command file-relative-to-dir" (file left out when absent).
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
      auto request = nlohmann::json::parse(line);
      std::string entry = request["command"].get<std::string>();
      const auto& args = request["arguments"];
      if (args.contains("file")) entry += " " + fs::path(args["file"].get<std::string>()).lexically_relative(dir).string();
      out.push_back(entry);
    }
    return out;
  }
  std::vector<std::uint64_t> seqs() const {
    std::vector<std::uint64_t> out;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line)["seq"]);
    return out;
  }

  TempDir tmp;
  fs::path dir = tmp / "act";
  fs::path runtimes = tmp / "runtimes";
  fs::path log = tmp / "requests.log";
  fs::path marks = tmp / "marks.log";
};

}  // namespace vornix::test

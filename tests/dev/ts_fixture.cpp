/*
 * Lays out a TypeScript project in a temporary folder, with a fake tsserver script in its
 * node_modules, and reads back what was logged. The constructor builds the tree and writes the
 * first rules, tests then add sources or replace the rules, and the destructor stops the server.
 * requests and seqs parse the log afresh on each call, one JSON object per line.
 */
#include "ts_fixture.hpp"

#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "dev/tsserver_client.hpp"
#include "support/build_tree.hpp"

namespace vornix::test {

namespace fs = std::filesystem;
using nlohmann::json;

bool ts_server_running(const fs::path& key) {
  auto& all = dev::tsservers();
  std::lock_guard lock(all.mutex);
  return all.table.servers.contains(key);
}

void stop_ts_server(const fs::path& key) {
  auto& all = dev::tsservers();
  std::lock_guard lock(all.mutex);
  dev::stop_tsserver(all.table, key);
}

FakeTsActivity::FakeTsActivity() : FakeTsActivity(json::array()) {}

FakeTsActivity::FakeTsActivity(const Json& rules) {
  fs::create_directories(runtimes);
  tmp.write("act/tsconfig.json", "{}\n");
  fs::create_directories(dir / "node_modules/typescript/lib");
  fs::copy_file(source_tree() / "tests/dev/fixtures/fake-tsserver.js",
                dir / "node_modules/typescript/lib/tsserver.js");
  set_rules(rules);
}

// The body runs before the members are destroyed, so the server is stopped while tmp still holds
// its folder.
FakeTsActivity::~FakeTsActivity() { stop_ts_server(dir); }

void FakeTsActivity::set_rules(const Json& rules) {
  json config = {{"log", log.string()}, {"marks", marks.string()}, {"rules", rules}};
  tmp.write("act/fake-tsserver.json", config.dump());
}

fs::path FakeTsActivity::write(const std::string& rel, const std::string& text) const {
  return tmp.write("act/" + rel, text);
}

std::string FakeTsActivity::log_text() const { return read_file(log); }

std::vector<std::string> FakeTsActivity::requests() const {
  std::vector<std::string> out;
  std::istringstream lines(log_text());
  for (std::string line; std::getline(lines, line);) {
    auto request = json::parse(line);
    std::string entry = request["command"].get<std::string>();
    // A request without arguments gets a null here, and contains on null is false, so its entry is
    // the bare command. An "open" of src/a.ts under dir becomes "open src/a.ts".
    const auto& args = request["arguments"];
    if (args.contains("file"))
      entry += " " + fs::path(args["file"].get<std::string>()).lexically_relative(dir).string();
    out.push_back(entry);
  }
  return out;
}

std::vector<std::uint64_t> FakeTsActivity::seqs() const {
  std::vector<std::uint64_t> out;
  std::istringstream lines(log_text());
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line)["seq"].get<std::uint64_t>());
  return out;
}

}  // namespace vornix::test

/*
 * Turns a server record into the text the page receives. The snapshot is copied under the record's
 * lock, and the JSON is then built from the copy without holding it. push_log_line works on the
 * bare fields, so its caller must already be inside a write on the record.
 */
#include "dev/dev_record.hpp"

#include <nlohmann/json.hpp>

namespace vornix::dev {

std::string_view status_text(DevStatus status) {
  switch (status) {
    case DevStatus::installing: return "installing";
    case DevStatus::starting: return "starting";
    case DevStatus::running: return "running";
    case DevStatus::stopped: return "stopped";
    case DevStatus::failed: return "failed";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // about a status left out.
  return "failed";
}

DevSnapshot dev_status_snapshot(const DevServer& server) {
  return server.fields.read([](const DevFields& f) {
    DevSnapshot s;
    s.status = f.status;
    s.url = f.url;
    s.message = f.message;
    // 45 lines skip 5 and 12 skip none. The comparison comes first because the unsigned
    // subtraction would wrap for a short log.
    const std::size_t skip = f.log.size() > kSnapshotLogLines ? f.log.size() - kSnapshotLogLines : 0;
    s.log.assign(f.log.begin() + static_cast<std::ptrdiff_t>(skip), f.log.end());
    return s;
  });
}

std::string snapshot_json(const DevSnapshot& snapshot) {
  nlohmann::ordered_json j;
  j["status"] = status_text(snapshot.status);
  // A missing url or message is written as null, so the key is there in either case.
  j["url"] = snapshot.url ? nlohmann::ordered_json(*snapshot.url) : nlohmann::ordered_json(nullptr);
  j["message"] = snapshot.message ? nlohmann::ordered_json(*snapshot.message) : nlohmann::ordered_json(nullptr);
  j["log"] = nlohmann::ordered_json::array();
  for (const auto& line : snapshot.log) j["log"].push_back(line);
  // Lines are valid UTF-8 (decoded with replacement), so the writer never meets a bad byte.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string snapshot_json(const std::optional<DevSnapshot>& snapshot) {
  return snapshot ? snapshot_json(*snapshot) : std::string("null");
}

void push_log_line(DevFields& fields, std::string line) {
  fields.log.push_back(std::move(line));
  while (fields.log.size() > kDevLogLines) fields.log.pop_front();
}

}  // namespace vornix::dev

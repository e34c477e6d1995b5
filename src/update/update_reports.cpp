/*
 * Gives the updater's steps a common endpoint, a single way to claim the pending update and a
 * single way to report. Each report is written to the log and then emitted as an event built from
 * the same values, so the two agree.
 */
#include "update/update_reports.hpp"

#include "app/origin.hpp"
#include "base/json_quote.hpp"
#include "base/utf8.hpp"
#include "net/url.hpp"

namespace vornix::update {

std::optional<std::string> update_endpoint(const Settings& settings) {
  if (settings.update_endpoint && utf8::is_valid(*settings.update_endpoint)) {
    auto url = net::parse_url(*settings.update_endpoint);
    if (!url) return std::nullopt;
    return url->href();
  }
  auto url = net::parse_url(app::default_server_url(settings) + "/downloads/latest.json");
  if (!url) return std::nullopt;
  return url->href();
}

std::optional<PendingUpdate> take_pending_update(const app::AppHandle& app) {
  auto state = app.state<UpdateState>();
  if (!state) return std::nullopt;
  auto taken = state->pending.write([](std::optional<PendingUpdate>& p) {
    // A moved-from optional still counts as holding a value, so without the reset later readers
    // would see a pending update with moved-out contents.
    std::optional<PendingUpdate> out = std::move(p);
    p.reset();
    return out;
  });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

std::string update_state_payload(std::string_view status, const std::optional<std::string>& version,
                                 const std::optional<std::string>& message, bool manual) {
  // A missing text becomes the bare word null, a present one a quoted string, so an empty message
  // stays distinct from none.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? json_quote(*s) : std::string("null"); };
  return "{\"status\":" + json_quote(status) + ",\"version\":" + text_or_null(version) +
         ",\"message\":" + text_or_null(message) + ",\"manual\":" + (manual ? "true" : "false") + "}";
}

void emit_update_state(const app::AppHandle& app, std::string_view status, std::optional<std::string> version,
                       std::optional<std::string> message, bool manual) {
  std::string line = "update " + std::string(status) + " " + version.value_or("") + " " + message.value_or("");
  // With no version or message, "update checking" is followed by two spaces, which are cut here.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' || line.back() == '\r' ||
                           line.back() == '\v' || line.back() == '\f'))
    line.pop_back();
  app.write_log(line);
  app.emit("update-state", update_state_payload(status, version, message, manual));
}

}  // namespace vornix::update

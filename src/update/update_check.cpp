/*
 * Takes one check from the stored state to a downloaded package waiting to be installed. An update
 * already pending ends the check early; otherwise the updater looks for a newer one, its package
 * is downloaded and the pair is stored before "ready" is reported, so the event never precedes the
 * stored update. The command wraps the same path and adds the first and the failure reports.
 */
#include "update/update_check.hpp"

#include "base/build_version.hpp"
#include "update/update_reports.hpp"
#include "update/updater.hpp"

namespace vornix::update {

Result<void> check_and_download_update(const app::AppHandle& app, const std::string& endpoint, bool manual) {
  auto state = app.state<UpdateState>();
  if (!state) return fail("update state is not registered");
  // Copies out only the version text, not the package bytes.
  auto pending_version = state->pending.read([](const std::optional<PendingUpdate>& p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    return p->update.version;
  });
  if (pending_version) {
    emit_update_state(app, "ready", std::move(pending_version), std::nullopt, manual);
    return {};
  }

  auto updater = Updater::set_up(endpoint);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  // The result has two layers: an outer error, and an empty inner value when there is nothing to
  // install.
  if (!*found) {
    emit_update_state(app, "uptodate", std::string(build::version()), std::nullopt, manual);
    return {};
  }
  UpdateRecord update = std::move(**found);
  // Copied because update is moved into the state before the last report needs the version.
  const std::string version = update.version;
  emit_update_state(app, "downloading", version, std::nullopt, manual);
  auto bytes = updater->download(update);
  if (!bytes) return fail(bytes.error());
  // A check that ran at the same time may have stored the same update: the later one wins.
  auto stored = state->pending.write([&](std::optional<PendingUpdate>& p) {
    p = PendingUpdate{std::move(update), std::move(*bytes)};
  });
  if (!stored) return fail(stored.error());
  emit_update_state(app, "ready", version, std::nullopt, manual);
  return {};
}

Result<std::string> update_check(const app::AppHandle& app) {
  auto endpoint = update_endpoint(*app.settings);
  if (!endpoint) return fail(kNoEndpointText);
  emit_update_state(app, "checking", std::nullopt, std::nullopt, true);
  if (auto done = check_and_download_update(app, *endpoint, true); !done) {
    emit_update_state(app, "failed", std::nullopt, done.error(), true);
    return fail(done.error());
  }
  return std::string("null");
}

}  // namespace vornix::update

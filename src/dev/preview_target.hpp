#pragma once
// What the preview card can show for an activity folder: the folder's static preview server
// (started the first time something static is found, re-pointed later), the npm project that can
// be run by hand, and the managed dev server's snapshot.
#include <string>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "dev/dev_state.hpp"

namespace vornix::dev {

// {"url","root","dev","managed"} as JSON text. Errors: the folder check's text, the file search
// task's failure, kPoisonedLock, "preview server: {system error}".
// Lock order: DevState's map (and inside it a record's lock) is taken and released first; then
// PreviewState's map, and inside it a served root's write side.
Result<std::string> preview_target(const app::AppHandle& app, PreviewState& previews, const DevState& devs,
                                   const std::string& dir);

}  // namespace vornix::dev

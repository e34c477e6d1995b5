#pragma once

#include <filesystem>

#include "base/settings.hpp"
#include "selftest/step_outcome.hpp"

namespace vornix::selftest {

// Step 13: seeds the starter app into `folder`, runs it under our own dev server, checks its page and
// database, builds it, runs the built server and packs it for deploy, then stops everything.
StepOutcome selftest_starter_app(const std::filesystem::path& runtimes_root, const std::filesystem::path& folder,
                                 const Settings& settings);

}  // namespace vornix::selftest

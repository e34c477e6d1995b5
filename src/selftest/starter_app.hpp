#pragma once
// The starter app step with its settings and time limits in the caller's hands (the self-test
// passes the program's settings and the fixed limits; tests shorten the waits and may change
// the seeded app before it runs).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/settings.hpp"
#include "selftest/step_outcome.hpp"

namespace vornix::selftest {

inline constexpr std::string_view kStarterTitle = "Vornix self-test";

struct StarterStepOptions {
  std::shared_ptr<const Settings> settings = unset_settings();
  std::chrono::milliseconds dev_wait{600'000};     // to leave Installing and Starting
  std::chrono::milliseconds reply_wait{120'000};   // each wait for a reply text
  std::chrono::milliseconds stop_probe_delay{2'000};
  // Runs on the freshly seeded folder before anything else (tests only).
  std::function<void(const std::filesystem::path&)> after_seed;
};

StepOutcome run_starter_step(const std::filesystem::path& runtimes_root, const std::filesystem::path& folder,
                             const StarterStepOptions& options);

}  // namespace vornix::selftest

#pragma once
// The kill-on-exit watchdog as the files that start children use it; for src/platform/ only. The
// public side (kill_on_exit_job, forget_on_exit_job) is in process.hpp.
#include <string>

namespace vornix::platform {

// Every child the program starts to end with it carries, first in its environment, the
// program's mark (its pid and start time). What descends from it keeps the mark in its
// environment whichever session it moves to and whoever adopts it, so a daemon that changes
// session faster than the watchdog walks is still found at the end.
inline constexpr char kOwnerMarkName[] = "VORNIX_OWNER=";

// Starts the watchdog, once; before a fork of a child to end with the program, not inside another.
void start_exit_watchdog();

// From now on the watchdog (when started after this) follows the program's descendants, and
// owner_mark_entry() gives the mark.
void track_descendants();
// Whether track_descendants() was called.
bool tracks_descendants();

// The mark entry ("VORNIX_OWNER=<pid>-<start>") for a child to end with the program; empty unless
// the program tracks its descendants.
std::string owner_mark_entry();

}  // namespace vornix::platform

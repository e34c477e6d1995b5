#pragma once
// The version this executable reports: the build's, unless the executable links its own
// definition (a test program that stands for a newer release does).
namespace vornix::build {
const char* version();
}  // namespace vornix::build

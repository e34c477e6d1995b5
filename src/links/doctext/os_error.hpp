#pragma once
// The system's text for an error code, as the model is shown it: "No such file or directory
// (os error 2)".
#include <cstring>
#include <string>

namespace vornix::links {

inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace vornix::links

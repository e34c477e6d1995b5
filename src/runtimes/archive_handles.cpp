#include "runtimes/archive_handles.hpp"

namespace vornix::runtimes {

std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

}  // namespace vornix::runtimes

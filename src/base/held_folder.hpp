#pragma once
// A folder held open across the files of one call.
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace vornix {

// The folder of the last file a loop touched, kept open for the next one: a call's files mostly
// share a few folders, and a name looked up from its folder skips the walk from the top.
class HeldFolder {
 public:
  // A descriptor of `folder` for the *at calls (O_PATH), or -1 with errno saying why.
  int open(std::string_view folder);

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace vornix

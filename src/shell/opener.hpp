#pragma once
// Opening an address outside the program, with the user's default application (the browser for
// web addresses). Behind a function so that tests never start a real browser.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace vornix::shell {

using Opener = std::function<Result<void>(const std::string& uri)>;

// The desktop's default handler for the address's scheme. Any thread.
Opener system_opener();

}  // namespace vornix::shell

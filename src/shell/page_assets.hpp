#pragma once
#include "shell/assets.hpp"

namespace vornix::shell {
// The program's page (web/dist), built into the binary (library vornix_page_assets).
const AssetTable& page_assets();
}  // namespace vornix::shell

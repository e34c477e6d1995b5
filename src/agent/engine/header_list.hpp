#pragma once
// HTTP headers as sent or received: in order, names as written, repeats kept.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::agent {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name`, compared without regard to ASCII case.
std::optional<std::string_view> first_header(const HeaderList& headers, std::string_view name);

}  // namespace vornix::agent

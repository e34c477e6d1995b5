#pragma once
// JSON conventions. Values built at run time are nlohmann::json (keys come out sorted); records
// serialise their fields in declaration order through nlohmann::ordered_json or an explicit
// to_json. The full header is slow to compile: headers include only this forward declaration,
// and .cpp files include <nlohmann/json.hpp>.
#include <nlohmann/json_fwd.hpp>

namespace vornix {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace vornix

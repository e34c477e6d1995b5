#pragma once
// A call's arguments as the tools read them, leniently: a missing or mistyped text counts as the
// fallback (or none), a mistyped number as absent, any flag other than true as false, and
// arguments that are no JSON object have no members.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vornix::agent::tools {

std::string text_argument(const nlohmann::json& arguments, std::string_view key, std::string_view fallback = "");
std::optional<std::string> optional_text_argument(const nlohmann::json& arguments, std::string_view key);
bool flag_argument(const nlohmann::json& arguments, std::string_view key);
// A JSON integer of 0 or more, or a string of digits (an optional "+", blanks around) that fits
// 64 bits; anything else is absent.
std::optional<std::uint64_t> number_argument(const nlohmann::json& arguments, std::string_view key);

}  // namespace vornix::agent::tools

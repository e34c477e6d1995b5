#pragma once
// JSON text in and out for the engine's wire formats.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornix::agent {

// Nesting deeper than this is refused: outside input must not be able to exhaust the stack of
// code that walks or writes the value.
inline constexpr int kMaxJsonDepth = 128;

// Whether the text's brackets nest no deeper than `limit`, found by one pass over the bytes without
// parsing: a cheap check before a text from outside is handed to the JSON parser.
bool json_depth_within(std::string_view text, int limit = kMaxJsonDepth);

// One JSON value and nothing after it but white space; nothing on any error.
std::optional<nlohmann::json> parse_json(std::string_view text);

// Compact text, object members sorted by name at every level; invalid UTF-8 is replaced.
std::string compact_json(const nlohmann::json& value);

// A JSON integer (written without fraction or exponent) as unsigned 64-bit, when non-negative.
std::optional<unsigned long long> json_uint(const nlohmann::json& value);
// A JSON integer of either sign.
bool json_is_integer(const nlohmann::json& value);

// The member `key` of an object, or nullptr when `value` is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
// The member `key` when it is a text.
const std::string* text_member(const nlohmann::json& value, std::string_view key);

}  // namespace vornix::agent

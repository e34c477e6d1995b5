/*
 * Looks up one member of a call's arguments and turns it into the type a tool wants, without
 * throwing on a wrong type. Text and flags must have their JSON type, while numbers may also come
 * as strings.
 */
#include "agent/tools/tool_arguments.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "agent/shared/json_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {

using nlohmann::json;

std::string text_argument(const json& arguments, std::string_view key, std::string_view fallback) {
  const std::string* v = text_member(arguments, key);
  return v ? *v : std::string(fallback);
}

std::optional<std::string> optional_text_argument(const json& arguments, std::string_view key) {
  if (const std::string* v = text_member(arguments, key)) return *v;
  return std::nullopt;
}

bool flag_argument(const json& arguments, std::string_view key) {
  const json* v = member(arguments, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint64_t> number_argument(const json& arguments, std::string_view key) {
  const json* v = member(arguments, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  if (!v->is_string()) return std::nullopt;
  std::string_view s = utf8::trim(v->get_ref<const std::string&>());
  // std::from_chars takes no plus sign, so "+12" is read as "12". A lone "+" leaves nothing and
  // counts as absent.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Digits alone can still be too large: 18446744073709551616 is one above the 64-bit maximum and
  // counts as absent.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace vornix::agent::tools

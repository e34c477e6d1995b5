#include "agent/shared/json_text.hpp"

namespace vornix::agent {

bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would ignore what follows it; a NUL
  // is never valid JSON (not even inside a string), so refuse it here. It also skips a leading
  // byte-order mark, which is no JSON white space: refused too, as the stream's quick scanner does.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF") || !json_depth_within(text))
    return std::nullopt;
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<unsigned long long> json_uint(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<unsigned long long>();
  if (value.is_number_integer()) {
    auto v = value.get<long long>();
    if (v >= 0) return static_cast<unsigned long long>(v);
  }
  return std::nullopt;
}

bool json_is_integer(const nlohmann::json& value) { return value.is_number_integer(); }

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& value, std::string_view key) {
  const auto* m = member(value, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace vornix::agent

#pragma once
// A command's arguments after decoding, looked up by key. Asking for a key the command does not
// declare, or with the wrong kind, is a programming error (std::logic_error).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vornix::command {

class CommandArgs {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, std::uint32_t, std::uint16_t,
                             std::optional<bool>, std::vector<std::string>, std::shared_ptr<void>>;

  void add(std::string_view key, Value value) { values_.emplace_back(std::string(key), std::move(value)); }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  std::uint32_t u32(std::string_view key) const { return get<std::uint32_t>(key); }
  std::uint16_t u16(std::string_view key) const { return get<std::uint16_t>(key); }
  std::optional<bool> optional_bool(std::string_view key) const { return get<std::optional<bool>>(key); }
  const std::vector<std::string>& text_list(std::string_view key) const { return get<std::vector<std::string>>(key); }
  template <class T>
  T& state(std::string_view key = "state") const {
    return *std::static_pointer_cast<T>(get<std::shared_ptr<void>>(key));
  }

 private:
  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) {
        if (auto* p = std::get_if<T>(&v)) return *p;
        break;
      }
    throw std::logic_error("command argument not declared: " + std::string(key));
  }

  std::vector<std::pair<std::string, Value>> values_;
};

}  // namespace vornix::command

#pragma once
// A command's arguments after decoding, looked up by key. Asking for a key the command does not
// declare, or with the wrong kind, is a programming error (std::logic_error).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace vornix::command {

// A registered state object with the type it was registered as.
struct StateRef {
  std::shared_ptr<void> object;
  std::type_index type;
};

class CommandArgs {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, std::uint32_t, std::uint16_t,
                             std::optional<bool>, std::vector<std::string>, StateRef>;

  void add(std::string_view key, Value value) { values_.emplace_back(std::string(key), std::move(value)); }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  std::uint32_t u32(std::string_view key) const { return get<std::uint32_t>(key); }
  std::uint16_t u16(std::string_view key) const { return get<std::uint16_t>(key); }
  std::optional<bool> optional_bool(std::string_view key) const { return get<std::optional<bool>>(key); }
  const std::vector<std::string>& text_list(std::string_view key) const { return get<std::vector<std::string>>(key); }
  // The state object under `key`, which must have been registered as a T.
  template <class T>
  std::shared_ptr<T> state_ptr(std::string_view key = "state") const {
    const StateRef& ref = get<StateRef>(key);
    if (ref.type != std::type_index(typeid(T)))
      throw std::logic_error("command state `" + std::string(key) + "` is not a " + typeid(T).name());
    return std::static_pointer_cast<T>(ref.object);
  }
  template <class T>
  T& state(std::string_view key = "state") const {
    return *state_ptr<T>(key);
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

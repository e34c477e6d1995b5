#pragma once
// Shared state objects registered once at start-up, each under its name, and looked up from any
// thread by type (through the type's kStateName) or by name (the command table's state arguments).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vornix::shell {

class StateRegistry {
 public:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type;
  };

  // Registering one name twice is a programming error: the program ends.
  template <class T>
  void manage(std::shared_ptr<T> value, std::string_view name = T::kStateName) {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
      if (item.first == name) {
        std::fprintf(stderr, "state object %.*s registered twice\n", static_cast<int>(name.size()), name.data());
        std::abort();
      }
    items_.emplace_back(std::string(name), Entry{std::move(value), std::type_index(typeid(T))});
  }

  // Null when nothing of type T is registered under the name.
  template <class T>
  std::shared_ptr<T> get(std::string_view name = T::kStateName) const {
    auto entry = find(name);
    if (!entry || entry->type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(entry->object);
  }

  std::optional<Entry> find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [n, entry] : items_)
      if (n == name) return entry;
    return std::nullopt;
  }

  // The names in registration order.
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& item : items_) names.push_back(item.first);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  // A handful of objects: a list keeps their order and is fast enough.
  std::vector<std::pair<std::string, Entry>> items_;
};

}  // namespace vornix::shell

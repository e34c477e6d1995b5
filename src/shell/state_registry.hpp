#pragma once
// Shared state objects registered once at start-up and looked up by type from any thread.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace vornix::shell {

class StateRegistry {
 public:
  // Registering one type twice is a programming error: the program ends.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = items_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fprintf(stderr, "state object %s registered twice\n", typeid(T).name());
      std::abort();
    }
    order_.push_back(std::type_index(typeid(T)));
  }

  // Null when T was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  std::vector<std::type_index> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
  std::vector<std::type_index> order_;
};

}  // namespace vornix::shell

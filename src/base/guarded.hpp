#pragma once
// Guarded<T>: a value behind a mutex that becomes poisoned for the rest of the run when a
// holder throws while writing. Writes to a poisoned value answer kPoisonedLock; reads of a
// poisoned value see an empty (default-constructed) T.
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace vornix {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(T&) under the lock. A throw from f poisons the value and is rethrown.
  template <class F>
  auto write(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(kPoisonedLock);
    try {
      if constexpr (std::is_void_v<R>) {
        f(value_);
        return {};
      } else {
        return f(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs f(const T&) under the lock; a poisoned value reads as empty.
  template <class F>
  auto read(F&& f) const -> std::invoke_result_t<F, const T&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      static const T empty{};
      return f(empty);
    }
    return f(value_);
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // For tests and for code that poisons on purpose after a failed invariant.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vornix

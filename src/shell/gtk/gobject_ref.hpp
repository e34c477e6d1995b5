#pragma once
// One owned reference to a GObject: unreferenced when the holder goes, moved but never copied.
#include <glib-object.h>

#include <utility>

namespace vornix::shell::gtk {

template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (what a "new" function or g_object_ref returns).
  explicit GObjectRef(T* owned) : p_(owned) {}
  ~GObjectRef() { reset(); }

  GObjectRef(GObjectRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;

  // A reference of its own to an object someone else holds (a floating one is sunk).
  static GObjectRef share(T* p) { return GObjectRef(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Drops the held reference and holds `owned` instead.
  void reset(T* owned = nullptr) {
    if (T* old = std::exchange(p_, owned)) g_object_unref(old);
  }

 private:
  T* p_ = nullptr;
};

}  // namespace vornix::shell::gtk

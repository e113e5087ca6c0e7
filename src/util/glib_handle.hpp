#pragma once

// Owning handles for what GLib-based libraries (Pango, GIO) hand out: GObjects drop their
// reference, GLib strings are freed with g_free.

#include <glib-object.h>
#include <glib.h>

#include <utility>

#include "util/handle.hpp"

namespace vindle {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;

using GCharPtr = Handle<char, g_free>;

// A counted reference to a GObject that several owners share, also across threads (a D-Bus
// connection held by the tray, the watcher, the host and work posted to the D-Bus thread). A copy
// takes one more reference; destruction or reset drops one. Copying never duplicates the object,
// so, unlike a copy of a C handle, it cannot free it twice.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Adopts the reference `object` came with (from a constructor or a `_finish` call).
  explicit GObjectRef(T* object) noexcept : object_(object) {}
  // Takes a new reference to an object someone else holds.
  static GObjectRef share(T* object) {
    return GObjectRef(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }

  GObjectRef(const GObjectRef& other) : GObjectRef(share(other.object_)) {}
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectRef() { reset(); }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Drops this reference (and adopts `object`'s).
  void reset(T* object = nullptr) noexcept {
    T* old = std::exchange(object_, object);
    if (old != nullptr) g_object_unref(old);
  }
  // Gives up this reference without dropping it: the caller owns it now.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

}  // namespace vindle

#pragma once

// One owning pointer for every C handle that comes with a release function: xcb replies (free),
// cairo and Pango objects, GObjects, the Lua interpreter, GLib values and errors, image decoders.
// Move-only, released exactly once, never copied: copyable wrappers of C handles double-free.
//
//   using CairoContext = Handle<cairo_t, cairo_destroy>;
//   CairoContext cr(cairo_create(surface));

#include <cstdlib>
#include <memory>

namespace vindle {

// Calls `Release` on a non-null pointer. `Release` may take the pointer's own type or a base
// pointer type such as void* or gpointer.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) Release(p);
  }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

// For what C libraries hand out from malloc (xcb replies, events and errors).
inline void free_memory(void* p) noexcept { std::free(p); }

template <class T>
using MallocHandle = Handle<T, free_memory>;

}  // namespace vindle

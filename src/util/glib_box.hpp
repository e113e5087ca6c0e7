#pragma once

// A C++ value carried through GLib's `gpointer user_data`: boxed on the heap, handed to GLib with
// the destroy function GLib calls when it lets go, and reached again in the callback.
//
//   // A callback GLib may call many times, freed when the subscription ends:
//   g_dbus_connection_signal_subscribe(..., on_signal, GBox<Sender<E>>::give(sender),
//                                      GBox<Sender<E>>::destroy);
//   void on_signal(..., gpointer data) { GBox<Sender<E>>::get(data).send(...); }
//
//   // A callback GLib calls exactly once (an asynchronous reply): it takes the box back.
//   g_dbus_connection_call(..., on_reply, GBox<Call>::give(Call{...}));
//   void on_reply(GObject*, GAsyncResult* result, gpointer data) {
//     GBox<Call> call = GBox<Call>::take(data);
//     ...
//   }

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace vindle {

template <class T>
class GBox {
 public:
  explicit GBox(T value) : value_(std::make_unique<T>(std::move(value))) {}

  // Boxes `value` for GLib, which frees it with `destroy` (or a one-shot callback with `take`).
  static gpointer give(T value) { return new T(std::move(value)); }

  // The value of a box GLib still holds.
  static T& get(gpointer data) { return *static_cast<T*>(data); }

  // Takes back the box GLib held, to be freed when the result goes out of scope.
  static GBox take(gpointer data) { return GBox(std::unique_ptr<T>(static_cast<T*>(data))); }

  // The GDestroyNotify for `give`'s boxes.
  static void destroy(gpointer data) { delete static_cast<T*>(data); }

  // The GClosureNotify form of `destroy`, for g_signal_connect_data.
  static void destroy_closure(gpointer data, GClosure* /*closure*/) { destroy(data); }

  // Hands this box to GLib; it is freed with `destroy`.
  gpointer release() { return value_.release(); }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }

 private:
  explicit GBox(std::unique_ptr<T> value) : value_(std::move(value)) {}

  std::unique_ptr<T> value_;
};

}  // namespace vindle

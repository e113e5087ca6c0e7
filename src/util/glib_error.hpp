#pragma once

// The GError out-parameter of GLib calls, owned and turned into our Error.
//
//   GErrorOut error;
//   GVariantPtr reply(g_dbus_connection_call_sync(..., error.out()));
//   if (!reply) throw error.to_error("Failed to ask the bus");
//
// Freed with the object, whether or not it was ever looked at.

#include <gio/gio.h>

#include <string>

#include "util/error.hpp"

namespace vindle {

// The message of `error`, without the remote error name GDBus puts in front of errors from peers
// ("No such method ..." rather than "GDBus.Error:...: No such method ..."); "unknown error" for
// a failure that came without one. Also for the errors GLib lends to callbacks.
std::string error_text(const GError* error);

class GErrorOut {
 public:
  GErrorOut() = default;
  ~GErrorOut() { clear(); }
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;

  // For the call's `GError**` parameter. An error left from an earlier call is freed first:
  // GLib wants an empty one.
  GError** out() {
    clear();
    return &error_;
  }

  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }

  // See error_text.
  std::string text() const { return error_text(error_); }

  // The message as an Error, under `context` when one is given.
  Error to_error() const { return Error(text()); }
  Error to_error(std::string context) const { return Error(std::move(context), to_error()); }

 private:
  void clear() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }

  GError* error_ = nullptr;
};

}  // namespace vindle

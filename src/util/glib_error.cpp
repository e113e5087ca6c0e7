/*
 * Copies out an error's text, leaving the error itself unchanged.
 */
#include "util/glib_error.hpp"

namespace vindle {

std::string error_text(const GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) {
    GError copy = *error;
    // Stripping frees and replaces the message, so the copy needs its own.
    copy.message = g_strdup(error->message);
    g_dbus_error_strip_remote_error(&copy);
    std::string text = copy.message;
    g_free(copy.message);
    return text;
  }
  return error->message;
}

}  // namespace vindle

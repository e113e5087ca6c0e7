#pragma once

// Owning handles for what GLib-based libraries (Pango, GIO) hand out: GObjects drop their
// reference, GLib strings are freed with g_free.

#include <glib-object.h>
#include <glib.h>

#include "util/handle.hpp"

namespace vindle {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;

using GCharPtr = Handle<char, g_free>;

}  // namespace vindle

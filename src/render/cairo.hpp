#pragma once

// Owning handles for the cairo objects the drawing code keeps: each releases its reference when
// it goes out of scope.

#include <cairo.h>

#include "util/handle.hpp"

namespace vindle::render {

using CairoContext = Handle<cairo_t, cairo_destroy>;
using CairoSurface = Handle<cairo_surface_t, cairo_surface_destroy>;
using CairoPattern = Handle<cairo_pattern_t, cairo_pattern_destroy>;
using CairoFontOptions = Handle<cairo_font_options_t, cairo_font_options_destroy>;

}  // namespace vindle::render

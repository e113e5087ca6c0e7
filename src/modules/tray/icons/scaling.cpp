/*
 * Works out the size an icon takes in its slot and resamples pixels to that size with pixman.
 * resize_lanczos3 copies when nothing changes, runs one scale_pass when a single axis changes, and
 * otherwise runs two through a temporary buffer. Each pass picks a filter per axis from its ratio
 * of source to target pixels. Scaled results are clamped at the end, once both passes have written
 * their overshoot.
 */
#include "modules/tray/icons/scaling.hpp"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "util/error.hpp"
#include "util/handle.hpp"

namespace vindle::modules::tray::icons {
namespace {

// A float to an unsigned 32-bit integer, saturating: NaN and negatives give 0. A plain cast of an
// out-of-range float is undefined.
std::uint32_t saturate_u32(float value) {
  // Written as a negated test because every comparison with NaN is false, so NaN lands here too.
  if (!(value > 0.0f)) return 0;
  // The bound is 2^32, which a float holds exactly; UINT32_MAX itself would round up to it.
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

using PixmanImage = Handle<pixman_image_t, pixman_image_unref>;
using PixmanParams = MallocHandle<pixman_fixed_t>;

// The pixman image borrows the pixels without copying them, so the memory behind `rect` must
// outlive it.
PixmanImage wrap(const PixelRect& rect) {
  PixmanImage image(pixman_image_create_bits(PIXMAN_a8r8g8b8, rect.width, rect.height,
                                             reinterpret_cast<std::uint32_t*>(rect.data),
                                             rect.stride));
  if (!image) throw Error("Failed to create image for scaling");
  return image;
}

struct AxisFilter {
  pixman_kernel_t reconstruct;
  pixman_kernel_t sample;
};

// Shrinking samples with Lanczos3 stretched over `ratio` source pixels; growing interpolates
// with Lanczos3; an axis that keeps its size takes each pixel as it is (one tap).
AxisFilter filter_for(double ratio) {
  // Going from 64 to 16 pixels has ratio 4, and the six-pixel-wide kernel then covers 24 source
  // pixels. Going from 16 to 32 has ratio 0.5 and uses 6 taps.
  if (ratio > 1.0) return {PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3};
  if (ratio < 1.0) return {PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_IMPULSE};
  return {PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_IMPULSE};
}

// One pass: `source` scaled by the ratios (source pixels per target pixel) into `target`.
void scale_pass(const PixelRect& source, const PixelRect& target, double ratio_x, double ratio_y) {
  PixmanImage from = wrap(source);
  PixmanImage to = wrap(target);
  pixman_transform_t transform;
  // pixman's transform maps target positions back to source positions, hence source over target
  // and not the inverse.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(ratio_x),
                              pixman_double_to_fixed(ratio_y));
  const AxisFilter x = filter_for(ratio_x);
  const AxisFilter y = filter_for(ratio_y);
  constexpr int kSubsampleBits = 4;
  int count = 0;
  // The stretch is held at 1 or more: a growing axis with ratio 0.5 passes 1.0, so its kernel
  // keeps its full width. The 4 subsample bits give 16 filter phases per source pixel on each
  // axis.
  PixmanParams params(pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(std::max(ratio_x, 1.0)),
      pixman_double_to_fixed(std::max(ratio_y, 1.0)), x.reconstruct, y.reconstruct, x.sample,
      y.sample, kSubsampleBits, kSubsampleBits));
  if (!params) throw Error("Failed to create the scaling filter");
  // pixman copies the transform and the parameters, so the local ones may be released after this.
  if (!pixman_image_set_transform(from.get(), &transform) ||
      !pixman_image_set_filter(from.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(),
                               count)) {
    throw Error("Failed to set up scaling");
  }
  // Without this, samples beyond the border would count as transparent and the icon's edges would
  // fade.
  pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0,
                           target.width, target.height);
}

void copy_rows(const PixelRect& source, const PixelRect& target) {
  // Row by row, since the two strides may differ.
  for (int row = 0; row < source.height; ++row) {
    std::memcpy(target.data + std::ptrdiff_t{row} * target.stride,
                source.data + std::ptrdiff_t{row} * source.stride,
                static_cast<std::size_t>(source.width) * 4);
  }
}

// Lanczos lobes can push a colour above its alpha, which premultiplied pixels cannot hold.
void clamp_to_alpha(const PixelRect& rect) {
  for (int row = 0; row < rect.height; ++row) {
    auto* pixel = reinterpret_cast<std::uint32_t*>(rect.data + std::ptrdiff_t{row} * rect.stride);
    for (int column = 0; column < rect.width; ++column, ++pixel) {
      // For 0x80ff4020 alpha is 0x80, so red drops from 0xff to 0x80 and the result is 0x80804020.
      const std::uint32_t alpha = *pixel >> 24;
      std::uint32_t clamped = alpha << 24;
      for (int shift : {16, 8, 0}) clamped |= std::min((*pixel >> shift) & 0xff, alpha) << shift;
      *pixel = clamped;
    }
  }
}

}  // namespace

void resize_lanczos3(const PixelRect& source, const PixelRect& target) {
  // This also returns before the clamp, so pixels of an unchanged size arrive exactly as they
  // were.
  if (source.width == target.width && source.height == target.height) {
    copy_rows(source, target);
    return;
  }
  const double ratio_x = static_cast<double>(source.width) / target.width;
  const double ratio_y = static_cast<double>(source.height) / target.height;
  if (source.width == target.width || source.height == target.height) {
    scale_pass(source, target, ratio_x, ratio_y);
  } else {
    // Across first, into rows of the target's width, then down.
    std::vector<std::uint32_t> between(static_cast<std::size_t>(target.width) * source.height);
    // For 100x50 to 24x12 the middle image is 24x50 with a stride of 96 bytes. It borrows
    // `between`, which lives until both passes are done.
    const PixelRect middle{reinterpret_cast<std::uint8_t*>(between.data()), target.width,
                           source.height, target.width * 4};
    scale_pass(source, middle, ratio_x, 1.0);
    scale_pass(middle, target, 1.0, ratio_y);
  }
  clamp_to_alpha(target);
}

SlotFit fit_to_slot(float width, float height, std::uint32_t size) {
  const float scale = static_cast<float>(size) / std::max(width, height);
  const auto side = [&](float length) {
    // A 200x3 image in a 24 slot has scale 0.12; its height of 0.36 rounds to 0 and is raised to
    // 1. A slot of 0 gives 1x1 in the same way.
    return std::max<std::uint32_t>(saturate_u32(std::round(length * scale)), 1);
  };
  return {side(width), side(height)};
}

}  // namespace vindle::modules::tray::icons

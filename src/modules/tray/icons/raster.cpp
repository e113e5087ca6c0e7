/*
 * Turns the bytes of a PNG or JPEG file into premultiplied ARGB32 pixels at the size they take in
 * a tray slot. load_raster reads the file under a byte limit and passes it to decode_raster, which
 * picks the decoder by format, asks fit_to_slot for the size and lets resize_lanczos3 fill a
 * second image. For PNG, the header is checked before cairo pulls the bytes through a PngReader.
 */
#include "modules/tray/icons/raster.hpp"

#include <cairo.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <span>

#include "modules/tray/icons/jpeg.hpp"
#include "render/cairo.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"

namespace vindle::modules::tray::icons {
namespace {

struct PngReader {
  std::span<const std::uint8_t> data;
  // Never passes data.size(), so the subtraction in read_png_bytes cannot wrap.
  std::size_t offset = 0;
};

cairo_status_t read_png_bytes(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // A request for more than is left fails whole: with 30 bytes and offset 24, asking for 8 copies
  // nothing.
  if (reader->data.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

std::uint32_t big_endian_u32(const std::uint8_t* bytes) {
  // Bytes 00 00 01 00 give 256.
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// The size in the IHDR chunk, which a PNG file must start with, so that a huge image is refused
// before libpng allocates anything for it.
void check_png_header(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the signature (8), chunk length (4), "IHDR" (4), width and height (4 each). The
  // length test comes first, so the later reads stay inside the file.
  if (file.size() < 24 || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0 ||
      std::memcmp(file.data() + 12, "IHDR", 4) != 0) {
    throw Error("not a PNG image");
  }
  check_image_size(big_endian_u32(file.data() + 16), big_endian_u32(file.data() + 20));
}

// Decoded with cairo's PNG reader (libpng), which premultiplies; images without alpha come out
// opaque.
Image decode_png(std::span<const std::uint8_t> file) {
  check_png_header(file);
  PngReader reader{file};
  render::CairoSurface decoded(cairo_image_surface_create_from_png_stream(read_png_bytes, &reader));
  // cairo reports failure through the surface's status, not a null pointer, so this precedes any
  // use of its size.
  if (const auto status = cairo_surface_status(decoded.get()); status != CAIRO_STATUS_SUCCESS) {
    throw Error(cairo_status_to_string(status));
  }
  const int width = cairo_image_surface_get_width(decoded.get());
  const int height = cairo_image_surface_get_height(decoded.get());
  check_image_size(width, height);
  // Painted into ARGB32 whatever the format the reader chose.
  Image image = blank_image(width, height);
  render::CairoSurface target(cairo_image_surface_create_for_data(
      image.bytes.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4));
  render::CairoContext cr(cairo_create(target.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), decoded.get(), 0, 0);
  cairo_paint(cr.get());
  if (const auto status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    throw Error(cairo_status_to_string(status));
  }
  // The surface borrows image.bytes. The context lets go of it first, then finishing it ends
  // cairo's access before the image is returned.
  cr.reset();
  cairo_surface_finish(target.get());
  return image;
}

}  // namespace

Image decode_raster(std::span<const std::uint8_t> file, IconFormat format, std::uint32_t size) {
  Image image = format == IconFormat::Jpeg ? decode_jpeg(file) : decode_png(file);
  // A 100x50 image in a 24 slot is scaled by 0.24 and becomes 24x12.
  const SlotFit fit =
      fit_to_slot(static_cast<float>(image.width), static_cast<float>(image.height), size);
  Image fitted = blank_image(fit.width, fit.height);
  resize_lanczos3(pixel_rect(image), pixel_rect(fitted));
  return fitted;
}

Image load_raster(const std::filesystem::path& path, IconFormat format, std::uint32_t size) {
  Image icon = with_context("Failed to open image: " + path.string(), [&] {
    return decode_raster(read_icon_file(path, kMaxIconFileBytes), format, size);
  });
  // The same line for a JPEG file.
  spdlog::debug("Loaded PNG icon: {}x{} from {}", icon.width, icon.height, escaped(path.string()));
  return icon;
}

}  // namespace vindle::modules::tray::icons

#pragma once

// Icon files to pixels. `load_icon_file` chooses the decoder by the file's extension (raster.hpp
// for PNG and JPEG, svg.hpp for SVG); the decoders share the rest of this header: the reading of
// a file within its limits, the image size check, and the image they fill.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modules/tray/icons/scaling.hpp"
#include "util/error.hpp"

namespace vindle::modules::tray::icons {

// A PNG or JPEG file larger than this is refused unread; what decoding it may cost is bounded by
// its image size below.
inline constexpr std::size_t kMaxIconFileBytes = 8 * 1024 * 1024;
// An SVG file larger than this is refused unread: librsvg's document takes some forty times the
// file's size in memory (a 7.8 MB file of small shapes took 300 MB and a second), and the shapes
// it draws are not bounded by the slot.
inline constexpr std::size_t kMaxSvgFileBytes = 1024 * 1024;
// A decoded image, or an icon scaled to its slot, with a side longer than this is refused
// before any pixel is decoded or allocated.
inline constexpr std::uint32_t kMaxImageSide = 2048;

// Decoded pixels: four bytes per pixel, premultiplied, in cairo's ARGB32 memory order (B, G, R,
// A), rows packed without gaps.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Image&) const = default;
};

// The icon file formats we decode.
enum class IconFormat { Png, Jpeg, Svg };

// The format of a file by its extension (the part of the file name after its last "."), in any
// case: png; jpg or jpeg; svg. Nothing for any other extension, none, or one that is not UTF-8.
std::optional<IconFormat> icon_format(const std::filesystem::path& path);

// Loads an icon file fitted to a `size` slot. Throws Error "Unsupported icon format: {}" (the
// extension as written) or the decoder's error.
Image load_icon_file(const std::filesystem::path& path, std::uint32_t size);

// The whole content of an icon file. Only a regular file (links followed) of at most `max_bytes`
// is read: a FIFO, a device or a directory with an icon's name is refused without blocking, and a
// huge file without reading it. Throws Error with the reason ("not a regular file", "file too
// large: ...", or the OS error).
std::vector<std::uint8_t> read_icon_file(const std::filesystem::path& path, std::size_t max_bytes);

// Throws Error when an image of this size may not be decoded or allocated.
void check_image_size(std::uint64_t width, std::uint64_t height);

// The message of `error`'s chain saying that a file or an image was refused for its size ("file
// too large: 9000000 bytes (at most 8388608)"), or null when it failed for another reason.
const std::string* size_refusal(const Error& error);

// A transparent image of the size, for a decoder or renderer to fill.
Image blank_image(std::uint32_t width, std::uint32_t height);

// The pixels of an image, for scaling.
PixelRect pixel_rect(Image& image);

}  // namespace vindle::modules::tray::icons

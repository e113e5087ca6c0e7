// Any bytes as an icon file an item names: the first byte chooses the format (PNG, JPEG or SVG)
// and the slot size, the rest is the file, within the size limit the file reader applies to that
// format. Decoding must give an image fitted to the slot or an error, and never crash or read
// outside the bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/tray/icons/decode.hpp"
#include "modules/tray/icons/raster.hpp"
#include "modules/tray/icons/svg.hpp"
#include "util/error.hpp"

namespace {

using namespace vindle::modules::tray::icons;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const IconFormat formats[] = {IconFormat::Png, IconFormat::Jpeg, IconFormat::Svg};
  const IconFormat format = formats[data[0] % 3];
  // Slots of 0 to 84 pixels: what a bar may configure, kept small so runs stay quick.
  const std::uint32_t slot = data[0] / 3;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  if (file.size() > (format == IconFormat::Svg ? kMaxSvgFileBytes : kMaxIconFileBytes)) return 0;
  try {
    const Image image = format == IconFormat::Svg ? render_svg(file, slot, "fuzz.svg")
                                                  : decode_raster(file, format, slot);
    const auto side = static_cast<std::int32_t>(slot < 1 ? 1 : slot);
    if (image.width < 1 || image.height < 1 || image.width > side || image.height > side) {
      __builtin_trap();
    }
    if (image.bytes.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
      __builtin_trap();
    }
  } catch (const vindle::Error&) {
  }
  return 0;
}

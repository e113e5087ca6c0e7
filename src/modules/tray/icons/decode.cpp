/*
 * Turns an icon file into pixels by picking a decoder from the file's extension, and holds the
 * helpers for that work: a bounded file reader, an image size check and a zeroed pixel buffer.
 * Size refusals are thrown as errors whose text starts with a fixed prefix, and a lookup later
 * finds them by that prefix. The functions keep no state between calls.
 */
#include "modules/tray/icons/decode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "modules/tray/icons/raster.hpp"
#include "modules/tray/icons/svg.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules::tray::icons {
namespace {

// The part of the file name after its last ".", as written; empty when there is none or it is not
// UTF-8.
std::string extension_of(const std::filesystem::path& path) {
  std::string extension = path.filename().extension().string();
  // A name such as ".png" has no extension for std::filesystem and gives an empty string here;
  // "icon." gives just the dot, so it ends up empty too.
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  if (!utf8::is_valid(extension)) return {};
  return extension;
}

// `size_refusal` recognises a refusal by these prefixes alone, so a size error has to start with
// one of them.
constexpr std::string_view kFileTooLarge = "file too large: ";
constexpr std::string_view kImageTooLarge = "image too large: ";

Error too_large(std::uintmax_t bytes, std::size_t max_bytes) {
  return Error(fmt::format("{}{} bytes (at most {})", kFileTooLarge, bytes, max_bytes));
}

// A file that grew past its limit while it was read.
Error grew_too_large(std::size_t max_bytes) {
  return Error(fmt::format("{}more than {} bytes", kFileTooLarge, max_bytes));
}

}  // namespace

std::optional<IconFormat> icon_format(const std::filesystem::path& path) {
  const std::string extension = ascii_lower(extension_of(path));
  if (extension == "png") return IconFormat::Png;
  if (extension == "jpg" || extension == "jpeg") return IconFormat::Jpeg;
  if (extension == "svg") return IconFormat::Svg;
  return std::nullopt;
}

Image load_icon_file(const std::filesystem::path& path, std::uint32_t size) {
  const auto format = icon_format(path);
  if (!format) throw Error("Unsupported icon format: " + extension_of(path));
  if (*format == IconFormat::Svg) return load_svg(path, size);
  return load_raster(path, *format, size);
}

std::vector<std::uint8_t> read_icon_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the kind is checked next.
  UniqueFd fd(retry_eintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (!fd) throw Error(os_error_text(errno));
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) throw Error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) throw Error("not a regular file");
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    throw too_large(static_cast<std::uintmax_t>(info.st_size), max_bytes);
  }
  // The file may grow after fstat: read one byte more than allowed to notice.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (content.size() > max_bytes) throw grew_too_large(max_bytes);
      // With a limit of 100 and a file of 40 bytes the buffer starts at 41; if the file keeps
      // growing it goes to 82, then 101, and filling that is the refusal above.
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = retry_eintr(
        [&] { return ::read(fd.get(), content.data() + filled, content.size() - filled); });
    if (n < 0) throw Error(os_error_text(errno));
    // The buffer has room at each read, so zero can only mean the end of the file.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

void check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width > kMaxImageSide || height > kMaxImageSide) {
    throw Error(fmt::format("{}{}x{} (at most {} pixels a side)", kImageTooLarge, width, height,
                            kMaxImageSide));
  }
}

const std::string* size_refusal(const Error& error) {
  // Searches the whole chain, so a refusal is still found when another error wraps it.
  for (const std::string& message : error.chain()) {
    if (message.starts_with(kFileTooLarge) || message.starts_with(kImageTooLarge)) return &message;
  }
  return nullptr;
}

Image blank_image(std::uint32_t width, std::uint32_t height) {
  // Must come before the casts and the allocation: it keeps both sides within int32 and the buffer
  // within 2048 * 2048 * 4 = 16777216 bytes.
  check_image_size(width, height);
  Image image;
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.bytes.assign(std::size_t{width} * height * 4, 0);
  return image;
}

PixelRect pixel_rect(Image& image) {
  return {image.bytes.data(), image.width, image.height, image.width * 4};
}

}  // namespace vindle::modules::tray::icons

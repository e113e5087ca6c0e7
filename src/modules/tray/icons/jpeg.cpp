// JPEG icon files through libjpeg-turbo, decoded straight into cairo's byte order.

#include "modules/tray/icons/jpeg.hpp"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "util/error.hpp"
#include "util/handle.hpp"

namespace vindle::modules::tray::icons {
namespace {

// A progressive file can hold any number of scans, each a full pass over the image.
constexpr int kMaxScans = 256;

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the setjmp of the step that was running, with the message kept here.
struct JpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegProgress {
  jpeg_progress_mgr manager;  // first, likewise
  JpegErrors* errors;
};

[[noreturn]] void fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings and trace messages are not printed.
void stay_quiet(j_common_ptr, int) {}

void limit_scans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= kMaxScans) return;
  auto* errors = reinterpret_cast<JpegProgress*>(info->progress)->errors;
  std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
  std::longjmp(errors->jump, 1);
}

// The two steps below are where libjpeg may jump back to. They create no object with a
// destructor and read none of their locals after the jump, so the jump skips nothing.

bool read_header(jpeg_decompress_struct* info, JpegErrors* errors, JpegProgress* progress,
                 std::span<const std::uint8_t> file) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(info);
  info->progress = &progress->manager;
  jpeg_mem_src(info, file.data(), file.size());
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_EXT_BGRA;
  jpeg_calc_output_dimensions(info);
  return true;
}

bool read_pixels(jpeg_decompress_struct* info, JpegErrors* errors, std::uint8_t* out,
                 std::size_t stride) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out + std::size_t{info->output_scanline} * stride;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

Image decode_jpeg(std::span<const std::uint8_t> file) {
  JpegErrors errors{};
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = fail;
  errors.manager.emit_message = stay_quiet;
  JpegProgress progress{};
  progress.manager.progress_monitor = limit_scans;
  progress.errors = &errors;
  jpeg_decompress_struct info{};
  info.err = &errors.manager;
  // Releases what libjpeg allocated, on every way out; harmless on a struct never created.
  const Handle<jpeg_decompress_struct, jpeg_destroy_decompress> release(&info);

  if (!read_header(&info, &errors, &progress, file)) throw Error(errors.message);
  // The size is known from the header: a huge image costs nothing.
  check_image_size(info.output_width, info.output_height);
  Image image = blank_image(info.output_width, info.output_height);
  if (!read_pixels(&info, &errors, image.bytes.data(), std::size_t{info.output_width} * 4)) {
    throw Error(errors.message);
  }
  return image;
}

}  // namespace vindle::modules::tray::icons

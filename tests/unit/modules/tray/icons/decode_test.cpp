// Loading icon files: PNG, JPEG and SVG at the slot size, the Lanczos3 resize, and the files
// that must be refused without harm: broken, truncated, huge, or not regular files at all.

#include "modules/tray/icons/decode.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "render/cairo.hpp"
#include "support/temp_dir.hpp"
#include "unit/modules/tray/icons/fixtures.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray::icons {
namespace {

using testing::icon_data;
using testing::pixel_at;

std::string chain_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.full();
  }
  return "(no error)";
}

// Within `tolerance` on every channel of two premultiplied ARGB words.
::testing::AssertionResult near_pixel(std::uint32_t actual, std::uint32_t expected, int tolerance) {
  for (int shift : {0, 8, 16, 24}) {
    const int a = static_cast<int>((actual >> shift) & 0xff);
    const int e = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - e) > tolerance) {
      return ::testing::AssertionFailure()
             << std::hex << "0x" << actual << " is not within " << std::dec << tolerance << " of 0x"
             << std::hex << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(LoadIconFile, FitsEachFormatToTheSlot) {
  struct Case {
    const char* file;
    std::uint32_t size;
    std::int32_t width, height;
    std::uint32_t colour;  // of every pixel, premultiplied ARGB
    int tolerance;
  };
  const Case cases[] = {
      {"wide.png", 24, 24, 12, 0xffff0000, 0},
      {"wide.png", 100, 100, 50, 0xffff0000, 0},  // grown
      {"wide.png", 0, 1, 1, 0xffff0000, 0},
      {"half-alpha.png", 4, 4, 4, 0x80800000, 0},  // premultiplied
      {"half-alpha.png", 2, 2, 2, 0x80800000, 0},
      {"UPPER.PNG", 16, 16, 16, 0xff0000ff, 0},
      {"wide.jpg", 24, 24, 12, 0xff00ff00, 3},
      {"gray.jpeg", 8, 8, 8, 0xff808080, 2},
      {"progressive.jpg", 16, 16, 16, 0xffff0000, 3},
      {"wide.svg", 22, 22, 11, 0xffff0000, 0},
      {"viewbox.svg", 22, 22, 11, 0xff0000ff, 0},  // no width and height: the viewBox's size
      {"percent.svg", 16, 8, 16, 0xff00ff00, 0},   // percentages: likewise
      {"huge.svg", 24, 24, 24, 0xffff0000, 0},     // drawn at the slot size: cheap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.size));
    const auto icon = load_icon_file(icon_data("files") / c.file, c.size);
    ASSERT_EQ(icon.width, c.width);
    ASSERT_EQ(icon.height, c.height);
    ASSERT_EQ(icon.bytes.size(), std::size_t(c.width) * c.height * 4);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        ASSERT_TRUE(near_pixel(pixel_at(icon, x, y), c.colour, c.tolerance)) << x << "," << y;
      }
    }
  }
}

TEST(LoadIconFile, ZeroSlotGivesOneTransparentSvgPixel) {
  const auto icon = load_icon_file(icon_data("files/wide.svg"), 0);
  EXPECT_EQ(icon.width, 1);
  EXPECT_EQ(icon.height, 1);
  EXPECT_EQ(pixel_at(icon, 0, 0), 0u);
}

TEST(LoadIconFile, LogsWhatItLoaded) {
  log::Capture capture;
  spdlog::set_level(spdlog::level::debug);
  const auto png = icon_data("files/wide.png");
  const auto jpeg = icon_data("files/wide.jpg");
  const auto svg = icon_data("files/wide.svg");
  load_icon_file(png, 24);
  load_icon_file(jpeg, 24);
  load_icon_file(svg, 22);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                    "Loaded PNG icon: 24x12 from " + png.string(),
                                    "Loaded PNG icon: 24x12 from " + jpeg.string(),
                                    "Loaded SVG icon: 22x11 from " + svg.string(),
                                }));
}

TEST(LoadIconFile, RefusesWhatItCannotLoad) {
  const auto files = icon_data("files");
  const auto p = [&](const char* name) { return (files / name).string(); };
  struct Case {
    const char* file;
    std::string chain;  // the whole chain, outermost first
  };
  const Case cases[] = {
      {"icon.xpm", "Unsupported icon format: xpm"},
      {"noext", "Unsupported icon format: "},
      {"missing.png",
       "Failed to open image: " + p("missing.png") + ": No such file or directory (os error 2)"},
      {"missing.svg",
       "Failed to read SVG: " + p("missing.svg") + ": No such file or directory (os error 2)"},
      {"bomb.png", "Failed to open image: " + p("bomb.png") +
                       ": image too large: 100000x100000 (at most 2048 pixels a side)"},
      {"bomb.jpg", "Failed to open image: " + p("bomb.jpg") +
                       ": image too large: 60000x60000 (at most 2048 pixels a side)"},
      {"many-scans.jpg", "Failed to open image: " + p("many-scans.jpg") + ": more than 256 scans"},
      {"truncated.png",
       "Failed to open image: " + p("truncated.png") + ": error while reading from input stream"},
      // cairo's reader reports libpng's failures as it likes ("out of memory" here).
      {"corrupt.png", "Failed to open image: " + p("corrupt.png") + ": "},
      {"truncated.jpg",
       "Failed to open image: " + p("truncated.jpg") + ": JPEG datastream contains no image"},
      {"broken.svg", "Failed to parse SVG: " + p("broken.svg")},  // librsvg's message follows
      {"nosize.svg", "Failed to parse SVG: " + p("nosize.svg") +
                         ": the document has neither a size nor a viewBox"},
  };
  for (const auto& c : cases) {
    const std::string chain = chain_of([&] { load_icon_file(files / c.file, 24); });
    EXPECT_EQ(chain.substr(0, c.chain.size()), c.chain) << c.file;
  }
}

TEST(LoadIconFile, ExtensionChoosesTheDecoderInAnyCase) {
  test::TempDir dir;
  const auto copy = [&](const char* from, const char* to) {
    std::filesystem::copy_file(icon_data("files") / from, dir.path() / to);
    return dir.path() / to;
  };
  EXPECT_EQ(load_icon_file(copy("wide.png", "A.Png"), 24).width, 24);
  EXPECT_EQ(load_icon_file(copy("wide.jpg", "B.JPG"), 24).width, 24);
  EXPECT_EQ(load_icon_file(copy("wide.jpg", "C.JpEg"), 24).width, 24);
  EXPECT_EQ(load_icon_file(copy("wide.svg", "D.SVG"), 22).width, 22);
  // The error shows the extension as written.
  EXPECT_EQ(chain_of([&] { load_icon_file(copy("icon.xpm", "E.XPM"), 24); }),
            "Unsupported icon format: XPM");
  EXPECT_EQ(chain_of([&] { load_icon_file(copy("wide.png", ".png"), 24); }),
            "Unsupported icon format: ");
  // The content is not sniffed: a PNG named .jpg goes to the JPEG decoder and fails.
  const auto png_as_jpeg = copy("wide.png", "F.jpg");
  EXPECT_EQ(
      chain_of([&] { load_icon_file(png_as_jpeg, 24); }),
      "Failed to open image: " + png_as_jpeg.string() + ": Not a JPEG file: starts with 0x89 0x50");
  const auto jpeg_as_png = copy("wide.jpg", "G.png");
  EXPECT_EQ(chain_of([&] { load_icon_file(jpeg_as_png, 24); }),
            "Failed to open image: " + jpeg_as_png.string() + ": not a PNG image");
}

// What an item could name as its icon, or a theme could hold under an icon's name: nothing of it
// may block, or cost more than a refusal.
TEST(LoadIconFile, RefusesFilesThatAreNotRegular) {
  test::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  for (const char* name : {"fifo.png", "fifo.svg"}) {
    ASSERT_EQ(mkfifo((dir.path() / name).c_str(), 0600), 0);
  }
  for (const char* name : {"dir.png", "dir.svg"}) {
    std::filesystem::create_directory(dir.path() / name);
  }
  for (const char* name : {"zero.png", "zero.svg", "zero.jpg"}) {
    std::filesystem::create_symlink("/dev/zero", dir.path() / name);
  }
  struct Case {
    const char* file;
    const char* context;
  };
  const Case cases[] = {
      {"fifo.png", "Failed to open image: "}, {"fifo.svg", "Failed to read SVG: "},
      {"dir.png", "Failed to open image: "},  {"dir.svg", "Failed to read SVG: "},
      {"zero.png", "Failed to open image: "}, {"zero.svg", "Failed to read SVG: "},
      {"zero.jpg", "Failed to open image: "},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.file;
    EXPECT_EQ(chain_of([&] { load_icon_file(path, 24); }),
              c.context + path.string() + ": not a regular file");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(LoadIconFile, RefusesHugeFilesUnread) {
  test::TempDir dir;
  for (const char* name : {"huge.png", "huge.svg"}) {
    // A sparse gigabyte: reading it would take time and memory, refusing it takes neither.
    const auto path = dir.write(name, "");
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
  }
  EXPECT_EQ(chain_of([&] { load_icon_file(dir.path() / "huge.png", 24); }),
            "Failed to open image: " + (dir.path() / "huge.png").string() +
                ": file too large: 1073741824 bytes (at most 8388608)");
  // An SVG document costs far more to read than its size: its limit is lower.
  EXPECT_EQ(chain_of([&] { load_icon_file(dir.path() / "huge.svg", 24); }),
            "Failed to read SVG: " + (dir.path() / "huge.svg").string() +
                ": file too large: 1073741824 bytes (at most 1048576)");
  // Links to regular files are followed: themes are full of them.
  std::filesystem::create_symlink(icon_data("files/wide.png"), dir.path() / "link.png");
  EXPECT_EQ(load_icon_file(dir.path() / "link.png", 24).width, 24);
}

TEST(LoadIconFile, RefusesAnOversizedSlot) {
  EXPECT_EQ(chain_of([] { load_icon_file(icon_data("files/wide.png"), 5000); }),
            "Failed to open image: " + icon_data("files/wide.png").string() +
                ": image too large: 5000x2500 (at most 2048 pixels a side)");
  EXPECT_EQ(chain_of([] { load_icon_file(icon_data("files/wide.svg"), 5000); }),
            "Failed to create pixmap for SVG: image too large: 5000x2500 (at most 2048 pixels a "
            "side)");
}

// cairo's PNG reader premultiplies the reference the same way our pixels are kept.
Image read_reference(const std::filesystem::path& path) {
  render::CairoSurface surface(cairo_image_surface_create_from_png(path.c_str()));
  EXPECT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
  Image image{cairo_image_surface_get_width(surface.get()),
              cairo_image_surface_get_height(surface.get()),
              {}};
  const auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    image.bytes.insert(image.bytes.end(), data + y * stride, data + y * stride + image.width * 4);
  }
  return image;
}

// Shrinking and growing agree with ImageMagick's Lanczos filter (references made by generate.sh)
// to within a small mean error, and keep every pixel a valid premultiplied value.
TEST(LoadIconFile, ResizesLikeALanczosFilter) {
  struct Case {
    const char* source;
    const char* reference;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"pattern.png", "pattern-24-lanczos.png", 24},
      {"small.png", "small-40-lanczos.png", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto ours = load_icon_file(icon_data("files") / c.source, c.size);
    const auto reference = read_reference(icon_data("files") / c.reference);
    ASSERT_EQ(ours.width, reference.width);
    ASSERT_EQ(ours.height, reference.height);
    double total = 0;
    for (std::size_t i = 0; i < ours.bytes.size(); ++i) {
      total += std::abs(int(ours.bytes[i]) - int(reference.bytes[i]));
      if (i % 4 != 3) {
        ASSERT_LE(ours.bytes[i], ours.bytes[i / 4 * 4 + 3]) << "byte " << i;
      }
    }
    const double mean = total / static_cast<double>(ours.bytes.size()) / 255.0;
    EXPECT_LT(mean, 0.015) << "mean absolute error " << mean;
  }
}

}  // namespace
}  // namespace vindle::modules::tray::icons

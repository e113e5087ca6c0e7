#pragma once

// The system's fonts, loaded on a thread of their own while start-up reads the configuration and
// connects to the X server, so that the first frame lays its text out at once instead of waiting
// for the font configuration after the bars are mapped.

#include <pango/pangocairo.h>

#include <string>
#include <thread>
#include <vector>

#include "util/glib_handle.hpp"

namespace vindle::render {

class FontPreload {
 public:
  // Starts loading, and laying text out in the first of `fonts` (configured font strings) as
  // frames do, so that frames in that font find it loaded. Logs nothing: the configuration may
  // name other fonts. Without a thread nothing is loaded ahead.
  explicit FontPreload(std::vector<std::string> fonts);
  // Waits for the loading thread if install() did not.
  ~FontPreload();
  FontPreload(const FontPreload&) = delete;
  FontPreload& operator=(const FontPreload&) = delete;

  // Waits for the loading to end and makes the loaded font map the calling thread's default, the
  // one text layouts are made with. Once; later calls do nothing.
  void install();

 private:
  void join();

  std::thread thread_;
  // Written by the thread, read after it was joined.
  GObjectPtr<PangoFontMap> map_;
};

}  // namespace vindle::render

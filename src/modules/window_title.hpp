#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::modules {

// `title` as shown: whole when it has at most `max_length` characters (Unicode scalar values),
// else its first `max_length` - 1 characters followed by `ellipsis`. A `max_length` of 0 keeps no
// character: any non-empty title becomes the ellipsis alone. `title` must be valid UTF-8.
std::string shorten_title(std::string_view title, std::uint64_t max_length,
                          std::string_view ellipsis);

// A WM_NAME value as text: the bytes themselves when they are valid UTF-8, else read as
// ISO 8859-1 (each byte is the character of the same code point).
std::string decode_wm_name(std::string_view bytes);

// Shows the title of the active window, read from its EWMH/ICCCM name properties over an X
// connection of the module's own; without an active window or a readable title it shows
// `empty_text`. Every update shows what reading those properties would give, but the server is
// asked again only when they may have changed: the module listens for property changes of the
// root (`_NET_ACTIVE_WINDOW`) and of the window it shows (its names, and its destruction). Its
// connection is read only when the main loop finds it readable (take_input) and its queue only
// after a read may have filled it: while nothing changes, an update sends no request and makes
// no system call.
class WindowTitleModule final : public Module {
 public:
  // Connects to the server named by DISPLAY, or by `display_name` when it is not empty (for
  // tests). Never fails: without a connection or its atoms every update shows `empty_text`.
  explicit WindowTitleModule(const config::WindowTitleConfig& config,
                             const std::string& display_name = {});

  std::string_view name() const override { return "window_title"; }
  ModuleOutput output() const override { return output_; }
  const ModuleOutput* kept_output() const override { return &output_; }
  std::uint64_t interval() const override { return 50; }
  bool update() override;
  // The connection's descriptor while it works.
  int input_fd() const override;
  void take_input() override;

 private:
  struct TitleAtoms {
    xcb_atom_t net_active_window;
    xcb_atom_t net_wm_name;
    xcb_atom_t wm_name;
    xcb_atom_t utf8_string;
  };

  std::optional<TitleAtoms> intern_atoms() const;
  // Takes every event queued on the connection, after one read of its socket when `read` is
  // set, and notes what they may have changed.
  void take_events(bool read);
  // Moves the selection of property and structure events from the shown window to `window`
  // (none: to no window).
  void watch(xcb_window_t window);
  std::optional<xcb_window_t> active_window() const;
  // The value of `property` of `window` if it has type `type` and at least one item; at most its
  // first 4096 bytes.
  std::optional<std::string> read_text_property(xcb_window_t window, xcb_atom_t property,
                                                xcb_atom_t type) const;
  // The title of `window` as it came, or nothing.
  std::optional<std::string> read_title(xcb_window_t window) const;
  // Shows the title made from `candidate`; true when the shown text changed.
  bool show(const std::optional<std::string>& candidate);
  // The block showing `title`.
  static ModuleOutput title_output(std::string title);

  std::string ellipsis_;
  std::string empty_text_;
  std::uint64_t max_length_;
  // Copied with the other settings; no icon is drawn.
  [[maybe_unused]] double icon_spacing_;
  [[maybe_unused]] bool show_icon_;

  ModuleOutput output_ = title_output({});  // one block, the shown title
  x11::XcbConnectionPtr connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::optional<TitleAtoms> atoms_;

  // What the server has said may have changed since the last reads; both hold until the first.
  bool active_stale_ = true;
  bool title_stale_ = true;
  bool root_selected_ = false;
  // Replies were read since the queue was last emptied: events may have come with them.
  bool events_may_be_queued_ = false;
  // The active window as last read, whose events are selected (none: no active window).
  xcb_window_t shown_window_ = XCB_WINDOW_NONE;
};

}  // namespace vindle::modules

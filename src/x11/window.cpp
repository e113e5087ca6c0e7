/*
 * Creates and drives the dock window of a bar through unchecked xcb requests. with_geometry
 * creates the colormap, window and graphics context and writes the window-manager properties, all
 * before the caller maps the window. Later calls change size, position, opacity or background, and
 * the object keeps the last requested geometry, from which resize works out the struts again. The
 * server-side resources go only through destroy or with the connection; the C++ destructor merely
 * logs.
 */
#include "x11/window.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "x11/connection.hpp"
#include "x11/xcb_error.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::x11 {
namespace {

constexpr std::uint32_t kBackgroundPixel = 0x1a1a1a;
constexpr std::uint32_t kForegroundPixel = 0xffffff;
// StructureNotify reports changes to the bar window itself, such as a move or resize by the window
// manager. Changes to its children would need SubstructureNotify.
constexpr std::uint32_t kWindowEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_POINTER_MOTION |
                                        XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;

constexpr std::string_view kName = "vindle";
// Instance and class, each NUL-terminated.
constexpr std::string_view kClass{"vindle\0vindle\0", 14};

// Two's complement: a negative coordinate keeps its bits in the 32-bit value.
std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

template <class T>
void replace_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type, std::uint8_t format, const T* data, std::size_t count) {
  // The count is in units of `format` bits, not bytes: four 32-bit strut values are passed as 4,
  // and a text at format 8 as its number of bytes.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
  // This notices only a failed connection. An error of the server about the request itself arrives
  // later, through the event queue.
  check_connection(c);
}

// Clears the children of `window`, and theirs down to `depth` levels, to their backgrounds and
// tells their owners to draw them again (Expose).
void clear_children(xcb_connection_t* c, xcb_window_t window, int depth) {
  // Waits for the server's answer, so each window visited costs a round trip.
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  // A window can vanish between being listed and being queried. Its missing reply ends this branch
  // only, and the siblings are still cleared.
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    // The 1 asks for Expose events; a width and height of 0 mean up to the window's right and
    // bottom edges.
    xcb_clear_area(c, 1, children[i], 0, 0, 0, 0);
    // With depth 2 the children are cleared and then queried in turn; their own children are
    // cleared at depth 1, where the recursion stops.
    if (depth > 1) clear_children(c, children[i], depth - 1);
  }
}

// A real number for the debug line: the shortest text that reads back as the same number ("1",
// "0.5"), with NaN written "NaN".
std::string show_real(double v) { return std::isnan(v) ? "NaN" : fmt::format("{}", v); }

}  // namespace

std::array<std::uint32_t, 4> strut_values(std::int16_t /*x*/, std::int16_t y,
                                          std::uint16_t /*width*/, std::uint16_t height) {
  // A bar at y 10 with height 32 reserves 42 pixels, the gap above it included. The sum is made in
  // int, so it cannot wrap at 16 bits.
  return {0, 0, u32(y + height), 0};
}

std::array<std::uint32_t, 12> strut_partial_values(std::int16_t x, std::int16_t y,
                                                   std::uint16_t width, std::uint16_t height) {
  // The end column is inclusive, hence the - 1: x 1920 and width 2560 give columns 1920 to 4479.
  // The start and end pairs of the other sides stay 0, as their struts do.
  return {0, 0, u32(y + height), 0, 0, 0, 0, 0, u32(x), u32(x + width - 1), 0, 0};
}

std::uint32_t opacity_value(double opacity) {
  // std::clamp would let NaN through, and converting NaN to an integer is undefined behaviour.
  if (std::isnan(opacity)) return 0;
  // The factor is exact in a double, so 1.0 gives 0xffffffff without overflowing; 0.5 gives
  // 2147483647.5, cut to 2147483647.
  return static_cast<std::uint32_t>(std::clamp(opacity, 0.0, 1.0) * 4294967295.0);
}

BarWindow::BarWindow(xcb_window_t window, xcb_gcontext_t gc, xcb_colormap_t colormap,
                     std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height)
    : window_(window),
      gc_(gc),
      colormap_(colormap),
      x_(x),
      y_(y),
      width_(width),
      height_(height),
      owned_(true) {}

// The source keeps its ids and geometry and loses only owned_, so it must not be used for requests
// after the move.
BarWindow::BarWindow(BarWindow&& other) noexcept
    : window_(other.window_),
      gc_(other.gc_),
      colormap_(other.colormap_),
      x_(other.x_),
      y_(other.y_),
      width_(other.width_),
      height_(other.height_),
      owned_(std::exchange(other.owned_, false)) {}

BarWindow& BarWindow::operator=(BarWindow&& other) noexcept {
  if (this != &other) {
    // Moving *this out clears its owned_, and `old` logs at the end of this block. No request is
    // sent: a window that should leave the server needs destroy() before the assignment.
    BarWindow old(std::move(*this));  // logs the drop of the window replaced here
    window_ = other.window_;
    gc_ = other.gc_;
    colormap_ = other.colormap_;
    x_ = other.x_;
    y_ = other.y_;
    width_ = other.width_;
    height_ = other.height_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

BarWindow::~BarWindow() {
  if (owned_) spdlog::debug("BarWindow dropped (window {})", window_);
}

BarWindow BarWindow::with_geometry(const Connection& connection, std::int16_t x, std::int16_t y,
                                   std::uint16_t width, std::uint16_t height) {
  xcb_connection_t* c = connection.raw();
  const xcb_screen_t& screen = connection.screen();
  const xcb_window_t window = connection.generate_id();
  const xcb_colormap_t colormap = connection.generate_id();

  // The colormap has to exist before the window, whose creation values name it.
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen.root, screen.root_visual);
  check_connection(c);

  // Values in the order of their mask bits. Not override-redirect: the window manager manages
  // the dock, reserves its struts and keeps it above other windows.
  const std::uint32_t mask =
      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
  const std::uint32_t values[] = {kBackgroundPixel, 0, kWindowEvents, colormap};
  xcb_create_window(c, screen.root_depth, window, screen.root, x, y, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, mask, values);
  check_connection(c);
  spdlog::debug("Created window {} with dimensions {}x{}", window, width, height);

  const xcb_gcontext_t gc = connection.generate_id();
  const std::uint32_t gc_values[] = {kForegroundPixel, kBackgroundPixel};
  // A graphics context takes its root and depth from the drawable given here, so the window must
  // be created first. It then fits drawables of that same depth.
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, gc_values);
  check_connection(c);

  // Written while the window is still unmapped, so that a window manager finds the type, state and
  // struts when it first handles the window.
  set_window_properties(connection, window, x, y, width, height);
  return BarWindow(window, gc, colormap, x, y, width, height);
}

void BarWindow::set_window_properties(const Connection& connection, xcb_window_t window,
                                      std::int16_t x, std::int16_t y, std::uint16_t width,
                                      std::uint16_t height) {
  xcb_connection_t* c = connection.raw();
  const Atoms& a = connection.atoms();
  const xcb_atom_t type[] = {a.net_wm_window_type_dock};
  const xcb_atom_t state[] = {a.net_wm_state_sticky, a.net_wm_state_above};
  // Coordinates and size come from the arguments, not from an object, because with_geometry calls
  // this before a BarWindow exists.
  const auto strut = strut_values(x, y, width, height);
  const auto strut_partial = strut_partial_values(x, y, width, height);

  // Each write replaces the whole value, so resize can repeat the set without piling up entries.
  replace_property(c, window, a.net_wm_window_type, XCB_ATOM_ATOM, 32, type, std::size(type));
  replace_property(c, window, a.net_wm_state, XCB_ATOM_ATOM, 32, state, std::size(state));
  // Both strut forms are written: window managers that know the partial one prefer it, and older
  // ones read the plain one.
  replace_property(c, window, a.net_wm_strut, XCB_ATOM_CARDINAL, 32, strut.data(), strut.size());
  replace_property(c, window, a.net_wm_strut_partial, XCB_ATOM_CARDINAL, 32, strut_partial.data(),
                   strut_partial.size());
  replace_property(c, window, a.net_wm_name, a.utf8_string, 8, kName.data(), kName.size());
  replace_property(c, window, a.wm_name, XCB_ATOM_STRING, 8, kName.data(), kName.size());
  // The size of 14 counts both NULs; measuring the text as a C string would stop after the first
  // name.
  replace_property(c, window, a.wm_class, XCB_ATOM_STRING, 8, kClass.data(), kClass.size());
  spdlog::debug("Set window properties for window {}", window);
}

void BarWindow::set_opacity(const Connection& connection, double opacity) const {
  const std::uint32_t value = opacity_value(opacity);
  replace_property(connection.raw(), window_, connection.atoms().net_wm_window_opacity,
                   XCB_ATOM_CARDINAL, 32, &value, 1);
  spdlog::debug("Set window opacity to {}", show_real(opacity));
}

void BarWindow::map(const Connection& connection) const {
  xcb_map_window(connection.raw(), window_);
  check_connection(connection.raw());
  spdlog::debug("Mapped window {}", window_);
}

void BarWindow::unmap(const Connection& connection) const {
  xcb_unmap_window(connection.raw(), window_);
  check_connection(connection.raw());
  spdlog::debug("Unmapped window {}", window_);
}

void BarWindow::withdraw(const Connection& connection) const {
  // If this throws, the event below is not sent.
  unmap(connection);
  // A window manager that holds the window in a frame learns of the withdrawal from this event
  // also when the window was unmapped already, or when it takes the real one for its own doing.
  xcb_unmap_notify_event_t event{};
  event.response_type = XCB_UNMAP_NOTIFY;
  event.event = connection.root();
  event.window = window_;
  event.from_configure = 0;
  xcb_send_event(connection.raw(), 0, connection.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  check_connection(connection.raw());
}

void BarWindow::resize(const Connection& connection, std::uint16_t width, std::uint16_t height) {
  const std::uint32_t values[] = {width, height};
  xcb_configure_window(connection.raw(), window_,
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  check_connection(connection.raw());
  // The stored size changes only once the connection has passed the check, and before the
  // properties are written from it. The struts use the stored x_ and y_ too, so when both position
  // and size change, call move_to first.
  width_ = width;
  height_ = height;
  set_window_properties(connection, window_, x_, y_, width_, height_);
  spdlog::debug("Resized bar to {}x{}", width, height);
}

void BarWindow::move_to(const Connection& connection, std::int16_t x, std::int16_t y) {
  // ConfigureWindow takes coordinates as 32-bit values; a negative one keeps its bits.
  const std::uint32_t values[] = {u32(x), u32(y)};
  xcb_configure_window(connection.raw(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                       values);
  check_connection(connection.raw());
  x_ = x;
  y_ = y;
  spdlog::debug("Moved bar to ({}, {})", x, y);
}

void BarWindow::set_background(const Connection& connection, xcb_pixmap_t pixmap) const {
  change_background(connection, XCB_CW_BACK_PIXMAP, pixmap);
}

void BarWindow::set_background_pixel(const Connection& connection, std::uint32_t pixel) const {
  change_background(connection, XCB_CW_BACK_PIXEL, pixel);
}

void BarWindow::change_background(const Connection& connection, std::uint32_t attribute,
                                  std::uint32_t value) const {
  xcb_connection_t* c = connection.raw();
  const std::uint32_t values[] = {value};
  // Changing the attribute repaints nothing by itself. It must come before the clearing, since
  // children with a parent-relative background take the parent's background at the moment they are
  // cleared.
  xcb_change_window_attributes(c, window_, attribute, values);
  check_connection(c);
  // The tray's icons, and the icons inside the windows that clip an icon to its slot.
  clear_children(c, window_, 2);
  // clear_children returns quietly when a reply is missing, so a connection lost during the walk
  // shows up here.
  check_connection(c);
}

std::optional<std::pair<std::int16_t, std::int16_t>> BarWindow::shown_at(
    const Connection& connection) const {
  xcb_connection_t* c = connection.raw();
  // Both requests go out before either reply is awaited, which keeps this to a single round trip.
  const auto attributes_cookie = xcb_get_window_attributes(c, window_);
  const auto position_cookie = xcb_translate_coordinates(c, window_, connection.root(), 0, 0);
  const Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, attributes_cookie, nullptr));
  const Reply<xcb_translate_coordinates_reply_t> position(
      xcb_translate_coordinates_reply(c, position_cookie, nullptr));
  // Viewable means that the window and all its ancestors are mapped, so a bar inside an unmapped
  // frame counts as not shown.
  if (!attributes || !position || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return std::nullopt;
  }
  // The window's own corner (0, 0) in root coordinates, which can differ from x_ and y_ when the
  // window manager placed it elsewhere.
  return std::pair{position->dst_x, position->dst_y};
}

void BarWindow::destroy(const Connection& connection) {
  xcb_connection_t* c = connection.raw();
  xcb_free_gc(c, gc_);
  xcb_destroy_window(c, window_);
  xcb_free_colormap(c, colormap_);
  // One check covers the three requests, because a connection that has failed stays failed. The
  // ids remain in the object, so a second call would name resources already freed.
  check_connection(c);
  spdlog::debug("Destroyed window {}", window_);
}

}  // namespace vindle::x11

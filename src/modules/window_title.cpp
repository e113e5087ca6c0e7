#include "modules/window_title.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <cstring>

#include "util/utf8.hpp"
#include "x11/event.hpp"
#include "x11/xcb_error.hpp"

namespace vindle::modules {
namespace {

// Title properties are read up to this many 32-bit units (4096 bytes); the rest is never read.
constexpr std::uint32_t kTitleLength = 1024;

// Selected on the shown window: its names change, or it goes away while still named active.
constexpr std::uint32_t kShownWindowEvents =
    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

void select_events(xcb_connection_t* c, xcb_window_t window, std::uint32_t mask) {
  // Unchecked: when the window is already gone the BadWindow error lands in the event queue,
  // where take_events passes over it.
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
}

const xcb_screen_t* find_screen(xcb_connection_t* c, int screen_num) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen_num) return it.data;
  }
  return nullptr;
}

// The byte length of the first `count` characters of valid UTF-8 `text` (all of it when it has
// fewer).
std::size_t prefix_bytes(std::string_view text, std::uint64_t count) {
  std::size_t pos = 0;
  for (; pos < text.size() && count > 0; --count) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

}  // namespace

std::string shorten_title(std::string_view title, std::uint64_t max_length,
                          std::string_view ellipsis) {
  if (utf8::length(title) <= max_length) return std::string(title);
  const std::uint64_t kept = max_length == 0 ? 0 : max_length - 1;
  std::string shortened(title.substr(0, prefix_bytes(title, kept)));
  shortened.append(ellipsis);
  return shortened;
}

std::string decode_wm_name(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

WindowTitleModule::WindowTitleModule(const config::WindowTitleConfig& config,
                                     const std::string& display_name)
    : ellipsis_(config.ellipsis),
      empty_text_(config.empty_text),
      max_length_(config.max_length),
      icon_spacing_(config.icon_spacing),
      show_icon_(config.show_icon) {
  int screen_num = 0;
  x11::XcbConnectionPtr c(
      xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_num));
  int code = xcb_connection_has_error(c.get());
  const xcb_screen_t* screen = code == 0 ? find_screen(c.get(), screen_num) : nullptr;
  if (code == 0 && screen == nullptr) code = XCB_CONN_CLOSED_INVALID_SCREEN;
  if (code != 0) {
    spdlog::warn("WindowTitle: failed to connect to X11: {}", x11::connection_error_text(code));
    return;
  }
  connection_ = std::move(c);
  root_ = screen->root;
  atoms_ = intern_atoms();
  spdlog::info("WindowTitle: connected to X11");
}

std::optional<WindowTitleModule::TitleAtoms> WindowTitleModule::intern_atoms() const {
  xcb_connection_t* c = connection_.get();
  static constexpr std::array<const char*, 4> kNames = {"_NET_ACTIVE_WINDOW", "_NET_WM_NAME",
                                                        "WM_NAME", "UTF8_STRING"};
  std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    cookies[i] =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kNames[i])), kNames[i]);
    // A request is only lost when the connection has failed: abandon the ones already sent.
    if (xcb_connection_has_error(c) != 0) {
      for (std::size_t j = 0; j < i; ++j) xcb_discard_reply(c, cookies[j].sequence);
      return std::nullopt;
    }
  }
  std::array<xcb_atom_t, kNames.size()> atoms{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    xcb_generic_error_t* raw_error = nullptr;
    x11::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], &raw_error));
    x11::ErrorPtr error(raw_error);
    if (!reply) {
      for (std::size_t j = i + 1; j < kNames.size(); ++j) {
        xcb_discard_reply(c, cookies[j].sequence);
      }
      return std::nullopt;
    }
    atoms[i] = reply->atom;
  }
  return TitleAtoms{atoms[0], atoms[1], atoms[2], atoms[3]};
}

int WindowTitleModule::input_fd() const {
  xcb_connection_t* c = connection_.get();
  if (c == nullptr || !atoms_ || xcb_connection_has_error(c) != 0) return -1;
  return xcb_get_file_descriptor(c);
}

void WindowTitleModule::take_input() {
  if (input_fd() >= 0) take_events(true);
}

void WindowTitleModule::take_events(bool read) {
  xcb_connection_t* c = connection_.get();
  events_may_be_queued_ = false;
  // The queue first: xcb_poll_for_event reads the socket only once the queue is empty.
  const auto next = [&] {
    x11::EventPtr event{xcb_poll_for_queued_event(c)};
    if (!event && read) {
      read = false;
      event.reset(xcb_poll_for_event(c));
    }
    return event;
  };
  for (x11::EventPtr event = next(); event; event = next()) {
    switch (x11::event_kind(*event)) {
      case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
        if (e.window == root_ && e.atom == atoms_->net_active_window) active_stale_ = true;
        if (e.window == shown_window_ &&
            (e.atom == atoms_->net_wm_name || e.atom == atoms_->wm_name)) {
          title_stale_ = true;
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        // Its selection went with it. The root may still name its id, so look again as after a
        // focus change: the title becomes what reading a window that is gone gives.
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(*event);
        if (e.window == shown_window_) {
          shown_window_ = XCB_WINDOW_NONE;
          active_stale_ = true;
          title_stale_ = true;
        }
        break;
      }
      default:
        // Errors of selections on windows that were gone, and the shown window's other
        // structure events (moves, resizes, mapping).
        break;
    }
  }
}

void WindowTitleModule::watch(xcb_window_t window) {
  xcb_connection_t* c = connection_.get();
  // The root keeps its own selection for _NET_ACTIVE_WINDOW.
  if (shown_window_ != XCB_WINDOW_NONE && shown_window_ != root_) {
    select_events(c, shown_window_, 0);
  }
  shown_window_ = window;
  if (window != XCB_WINDOW_NONE && window != root_) select_events(c, window, kShownWindowEvents);
}

std::optional<xcb_window_t> WindowTitleModule::active_window() const {
  xcb_connection_t* c = connection_.get();
  const auto cookie =
      xcb_get_property(c, 0, root_, atoms_->net_active_window, XCB_ATOM_WINDOW, 0, 1);
  xcb_generic_error_t* raw_error = nullptr;
  x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &raw_error));
  x11::ErrorPtr error(raw_error);
  if (!reply || reply->value_len != 1 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  xcb_window_t window = XCB_WINDOW_NONE;
  std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  return window;
}

std::optional<std::string> WindowTitleModule::read_text_property(xcb_window_t window,
                                                                 xcb_atom_t property,
                                                                 xcb_atom_t type) const {
  xcb_connection_t* c = connection_.get();
  const auto cookie = xcb_get_property(c, 0, window, property, type, 0, kTitleLength);
  xcb_generic_error_t* raw_error = nullptr;
  x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &raw_error));
  x11::ErrorPtr error(raw_error);
  // A value of another type comes back without items.
  if (!reply || reply->value_len == 0) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(length));
}

std::optional<std::string> WindowTitleModule::read_title(xcb_window_t window) const {
  // A value cut inside a character at the read limit is not valid UTF-8 either.
  if (auto name = read_text_property(window, atoms_->net_wm_name, atoms_->utf8_string);
      name && utf8::is_valid(*name)) {
    return name;
  }
  if (auto name = read_text_property(window, atoms_->wm_name, XCB_ATOM_STRING)) {
    return decode_wm_name(*name);
  }
  return std::nullopt;
}

bool WindowTitleModule::update() {
  xcb_connection_t* c = connection_.get();
  // A lost connection fails every request: nothing is readable any more.
  if (c == nullptr || !atoms_ || xcb_connection_has_error(c) != 0) return show(std::nullopt);
  if (events_may_be_queued_) take_events(false);

  // Each selection is made before the read it guards, so a change that the read misses still
  // arrives as an event.
  if (active_stale_) {
    active_stale_ = false;
    if (!root_selected_) {
      // Selected at the first update, after the daemon's own connection has subscribed to the
      // root: the server then tells this connection of a focus change first, and the update the
      // daemon makes on its own notification finds the change already queued here.
      select_events(c, root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
      root_selected_ = true;
    }
    const xcb_window_t active = active_window().value_or(XCB_WINDOW_NONE);
    events_may_be_queued_ = true;
    if (active != shown_window_) {
      watch(active);
      title_stale_ = true;
    }
  }
  if (!title_stale_) return false;
  title_stale_ = false;
  if (shown_window_ == XCB_WINDOW_NONE) {
    xcb_flush(c);  // no read follows to carry a dropped selection to the server
    return show(std::nullopt);
  }
  events_may_be_queued_ = true;
  return show(read_title(shown_window_));
}

bool WindowTitleModule::show(const std::optional<std::string>& candidate) {
  std::string& shown = output_.blocks.front().text;
  if (!candidate) {
    if (shown == empty_text_) return false;
    shown = empty_text_;
  } else {
    std::string title = shorten_title(*candidate, max_length_, ellipsis_);
    if (title == shown) return false;
    shown = std::move(title);
  }
  return true;
}

ModuleOutput WindowTitleModule::title_output(std::string title) {
  ModuleOutput output = ModuleOutput::text(std::move(title), render::Color::from_hex("#888888"));
  output.blocks.front().style.margin = render::Insets{.left = 16.0};
  return output;
}

}  // namespace vindle::modules

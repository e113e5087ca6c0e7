/*
 * Owns the link to the X server: it connects, picks the screen, interns the atoms and tries to
 * subscribe to RandR changes. Failing to connect or to intern throws, while missing RandR is only
 * logged and leaves the event tests answering false. query_monitors reads the layout in stages,
 * each needing ids from the one before, and hands plain records to build_monitor_list. Events
 * leave through poll_event, which shares the one-event slot pending_ with has_queued_event.
 */
#include "x11/connection.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "x11/xcb_error.hpp"

namespace vindle::x11 {
namespace {

// ScreenChange, CrtcChange and OutputChange.
constexpr std::uint16_t kRandrNotifyMask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

// Synthetic copies (SendEvent) carry this bit in the response type.
constexpr std::uint8_t kSyntheticBit = 0x80;

// The result points into the setup data that belongs to the connection and must not be used after
// it closes. A number past the last screen gives null.
const xcb_screen_t* find_screen(xcb_connection_t* c, std::size_t screen_num) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (std::size_t i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen_num) return it.data;
  }
  return nullptr;
}

// xcb caches this answer and owns it, so it must not be freed; the first query may wait for the
// server.
bool randr_present(xcb_connection_t* c) {
  const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
  return ext != nullptr && ext->present;
}

// The raw name of `output`, or nothing when it cannot be read.
std::optional<std::string> output_name(xcb_connection_t* c,
                                       xcb_randr_get_output_info_cookie_t cookie) {
  Reply<xcb_randr_get_output_info_reply_t> reply(
      xcb_randr_get_output_info_reply(c, cookie, nullptr));
  if (!reply) return std::nullopt;
  const auto* bytes = xcb_randr_get_output_info_name(reply.get());
  const int length = xcb_randr_get_output_info_name_length(reply.get());
  // The name in the reply is not NUL-terminated, so its length has to come from the reply too. The
  // copy outlives the reply.
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Why connecting to the display failed, naming it: DISPLAY when no name was given.
std::string connect_failure(const std::string& display_name, int code) {
  // xcb_connect falls back to DISPLAY in the same way, so the message names the display that was
  // really tried.
  std::string name = display_name;
  if (name.empty()) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return "DISPLAY is not set";
    if (*display == '\0') return "DISPLAY is empty";
    name = display;
  }
  switch (code) {
    case XCB_CONN_CLOSED_PARSE_ERR:
      return fmt::format("{} is not a display name", debug_quote(name));
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return fmt::format("display {} has no such screen", debug_quote(name));
    case XCB_CONN_ERROR:
      return fmt::format(
          "no X server on display {} accepted the connection (none runs there, or it refused us)",
          debug_quote(name));
    default:
      return fmt::format("display {}: {}", debug_quote(name), connection_error_text(code));
  }
}

}  // namespace

Connection::Connection(const std::string& display_name) {
  with_context("Failed to connect to X11 server", [&] {
    int screen = 0;
    // xcb_connect returns an object even when it fails, so success is judged by
    // xcb_connection_has_error and not by a null test.
    XcbConnectionPtr c(xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen));
    if (const int code = xcb_connection_has_error(c.get()); code != 0) {
      throw Error(connect_failure(display_name, code));
    }
    screen_num_ = static_cast<std::size_t>(screen);
    screen_ = find_screen(c.get(), screen_num_);
    if (screen_ == nullptr) {
      throw Error(connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN));
    }
    // screen_ points into memory of this connection, so it stays valid only as long as conn_ keeps
    // the connection open.
    conn_ = std::shared_ptr<xcb_connection_t>(std::move(c));
  });
  atoms_ = with_context("Failed to intern atoms", [&] { return Atoms::intern(raw()); });
  init_randr();
}

// The availability flag and the event base are set at the very end, after every check has passed.
// Each early return logs its reason and leaves the connection usable without monitor events.
void Connection::init_randr() {
  xcb_connection_t* c = raw();
  const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr) {
    spdlog::warn("Failed to query RandR extension: {}", reply_error(c, nullptr).what());
    return;
  }
  if (!ext->present) {
    spdlog::warn("RandR extension not available");
    return;
  }
  const std::uint8_t event_base = ext->first_event;
  spdlog::debug("RandR extension found, event_base={}", event_base);

  const auto cookie = xcb_randr_query_version(c, 1, 5);
  if (xcb_connection_has_error(c) != 0) {
    spdlog::warn("Failed to send RandR version query: {}", connection_error(c).what());
    return;
  }
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, cookie, &raw_error));
  ErrorPtr error(raw_error);
  if (!version) {
    spdlog::warn("Failed to query RandR version: {}", reply_error(c, error.get()).what());
    return;
  }
  spdlog::info("RandR version {}.{}", version->major_version, version->minor_version);

  // This request has no reply and is only queued here, so the check below notices a broken
  // connection; a refusal by the server would arrive later as an error event.
  xcb_randr_select_input(c, root(), kRandrNotifyMask);
  if (xcb_connection_has_error(c) != 0) {
    spdlog::warn("Failed to subscribe to RandR events: {}", connection_error(c).what());
    return;
  }
  spdlog::info("Subscribed to RandR monitor events");
  randr_available_ = true;
  randr_event_base_ = event_base;
}

std::uint32_t Connection::generate_id() const {
  const std::uint32_t id = xcb_generate_id(raw());
  // xcb reports failure as an id with all bits set, both for a broken connection and for an
  // exhausted id range; the connection state tells them apart.
  if (id == static_cast<std::uint32_t>(-1)) {
    if (xcb_connection_has_error(raw()) != 0) throw connection_error(raw());
    throw Error("X11 connection ran out of resource ids");
  }
  return id;
}

void Connection::flush() const {
  if (xcb_flush(raw()) <= 0) throw connection_error(raw());
}

// Best effort: when the size cannot be read or raised, the socket keeps the buffer it has.
void Connection::reserve_send_buffer(std::size_t bytes) const {
  const int fd = file_descriptor();
  int size = 0;
  socklen_t length = sizeof size;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return;
  // The kernel doubles what it is asked for, half of it for its own bookkeeping, and caps the
  // request at net.core.wmem_max first.
  const std::size_t wanted = std::min<std::size_t>(bytes, std::numeric_limits<int>::max() / 2);
  // The size read back is the doubled one, hence the factor 2. For 1000000 bytes, a current size
  // of 212992 is below 2000000 and a request follows; at 2000000 or more nothing is done, so a
  // larger buffer is not shrunk. Capping `wanted` at half of INT_MAX keeps the request within an
  // int.
  if (size >= 0 && static_cast<std::size_t>(size) >= 2 * wanted) return;
  const int request = static_cast<int>(wanted);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &request, sizeof request);
}

void Connection::subscribe_to_root_property_changes() const {
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // This sets the client's whole core event mask on the root window, so a later call with another
  // mask must include PropertyChange or these events stop.
  xcb_change_window_attributes(raw(), root(), XCB_CW_EVENT_MASK, &mask);
  check_connection(raw());
  flush();
}

std::vector<MonitorInfo> Connection::query_monitors() const {
  xcb_connection_t* c = raw();
  const xcb_window_t root_window = root();
  // A RandR request to a server without RandR would close the whole connection.
  if (!randr_present(c)) {
    throw Error("Failed to get screen resources", Error("RandR extension not available"));
  }

  // The "current" form returns what the server already knows; the plain request may probe the
  // outputs again, which can be slow.
  const auto resources_cookie = xcb_randr_get_screen_resources_current(c, root_window);
  check_connection(c);
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources =
      with_context("Failed to get screen resources", [&] {
        xcb_generic_error_t* raw_error = nullptr;
        Reply<xcb_randr_get_screen_resources_current_reply_t> reply(
            xcb_randr_get_screen_resources_current_reply(c, resources_cookie, &raw_error));
        ErrorPtr error(raw_error);
        if (!reply) throw reply_error(c, error.get());
        return reply;
      });

  const auto primary_cookie = xcb_randr_get_output_primary(c, root_window);
  check_connection(c);
  Reply<xcb_randr_get_output_primary_reply_t> primary_reply(
      xcb_randr_get_output_primary_reply(c, primary_cookie, nullptr));
  // Not knowing the primary output is no failure: the list is then built with none marked.
  const xcb_randr_output_t primary = primary_reply ? primary_reply->output : XCB_NONE;

  const xcb_timestamp_t timestamp = resources->config_timestamp;
  // This array lies inside the reply, so `resources` must stay alive until the last use of
  // crtc_ids.
  const auto* crtc_ids = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());

  // All CRTC queries go out before the first reply is read; a failed one skips its CRTC.
  std::vector<xcb_randr_get_crtc_info_cookie_t> crtc_cookies;
  for (int i = 0; i < crtc_count; ++i) {
    crtc_cookies.push_back(xcb_randr_get_crtc_info(c, crtc_ids[i], timestamp));
  }
  std::vector<CrtcRecord> crtcs;
  for (int i = 0; i < crtc_count; ++i) {
    Reply<xcb_randr_get_crtc_info_reply_t> info(
        xcb_randr_get_crtc_info_reply(c, crtc_cookies[static_cast<std::size_t>(i)], nullptr));
    // Ids and cookies are both indexed by `i`, so a skipped CRTC shortens `crtcs` without shifting
    // the pairs that follow.
    if (!info) continue;
    CrtcRecord crtc;
    crtc.id = crtc_ids[i];
    crtc.x = info->x;
    crtc.y = info->y;
    crtc.width = info->width;
    crtc.height = info->height;
    const auto* outputs = xcb_randr_get_crtc_info_outputs(info.get());
    // The outputs are copied because `info` is freed at the end of this round.
    crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
    crtcs.push_back(std::move(crtc));
  }

  // Names only for the CRTCs that are listed, from their first output.
  std::vector<std::pair<CrtcRecord*, xcb_randr_get_output_info_cookie_t>> name_cookies;
  // name_cookies holds pointers into `crtcs`, which must not grow or be reordered until the names
  // are stored.
  for (auto& crtc : crtcs) {
    if (!is_enabled(crtc) || crtc.outputs.empty()) continue;
    name_cookies.emplace_back(&crtc, xcb_randr_get_output_info(c, crtc.outputs.front(), timestamp));
  }
  for (auto& [crtc, cookie] : name_cookies) crtc->first_output_name = output_name(c, cookie);

  auto monitors = build_monitor_list(crtcs, primary);
  spdlog::debug("Found {} monitors: {}", monitors.size(), capped(debug_string(monitors)));
  return monitors;
}

// With an event base of 89, ScreenChangeNotify is 89 + 0; a synthetic copy arrives as 217 and
// masking bit 0x80 gives 89 again.
bool Connection::is_randr_screen_change(const xcb_generic_event_t& event) const {
  return randr_available_ && (event.response_type & ~kSyntheticBit) ==
                                 randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
}

// CrtcChange and OutputChange share this one code, base + 1, and differ only in the event's
// sub-code.
bool Connection::is_randr_notify(const xcb_generic_event_t& event) const {
  return randr_available_ &&
         (event.response_type & ~kSyntheticBit) == randr_event_base_ + XCB_RANDR_NOTIFY;
}

int Connection::file_descriptor() const { return xcb_get_file_descriptor(raw()); }

// Looks only at events xcb has already read, for example while waiting for a reply. Such events no
// longer make the descriptor readable, so a loop that only polls it would sleep past them. The
// event found is parked in pending_, and asking again does not take another.
bool Connection::has_queued_event() {
  if (!pending_) pending_.reset(xcb_poll_for_queued_event(raw()));
  return pending_ != nullptr;
}

EventPtr Connection::poll_event() {
  // The parked event is older than anything still in xcb's queue, so it goes first to keep the
  // order of arrival.
  if (pending_) return std::move(pending_);
  EventPtr event(xcb_poll_for_event(raw()));
  // Null alone means that no event is waiting; a lost connection also gives null and is told apart
  // here.
  if (!event && xcb_connection_has_error(raw()) != 0) throw connection_error(raw());
  return event;
}

}  // namespace vindle::x11

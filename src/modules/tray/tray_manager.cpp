#include "modules/tray/tray_manager.hpp"

#include <spdlog/spdlog.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/tray/tray_geometry.hpp"
#include "util/error.hpp"
#include "x11/atoms.hpp"
#include "x11/event.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::modules::tray {
namespace {

// Opcodes of _NET_SYSTEM_TRAY_OPCODE messages.
constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kBeginMessage = 1;
constexpr std::uint32_t kCancelMessage = 2;

// The XEmbed message telling a client that it is embedded now, and the protocol version we speak.
constexpr std::uint32_t kXembedEmbeddedNotify = 0;
constexpr std::uint32_t kXembedVersion = 0;

// The tray sets an icon back this many times after its client undid what it set, each round
// coming within kFightGap of the one before; then it gives up and clips the icon.
constexpr int kFightRounds = 3;
constexpr auto kFightGap = std::chrono::seconds(10);
// The most windows of a tray we took the selection from that are watched for its end.
constexpr std::size_t kWatchedTrayWindows = 16;

// An unchecked request cannot be sent only when the connection has failed.
bool sent(xcb_connection_t* c) { return xcb_connection_has_error(c) == 0; }

// Sequence numbers in order, also across their wrap-around.
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

const xcb_screen_t* screen_of(xcb_connection_t* c, std::size_t index) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (std::size_t i = 0; i < index && it.rem > 0; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

// The tray always advertises the root visual; a 32-bit visual is only reported.
void report_visual(const xcb_screen_t& screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
      spdlog::debug("Found 32-bit ARGB visual: id={}, red_mask={:#x}", visuals.data->visual_id,
                    visuals.data->red_mask);
      spdlog::debug("32-bit ARGB visual {} available, but using root visual {} for compatibility",
                    visuals.data->visual_id, screen.root_visual);
      spdlog::info("Tray visual: {} (root visual)", screen.root_visual);
      return;
    }
    break;  // only the first 32-bit depth is looked at
  }
  spdlog::debug("No 32-bit ARGB visual found, falling back to root visual");
  spdlog::info("Tray visual: {} (root visual)", screen.root_visual);
}

void set_cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  std::uint32_t value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
}

}  // namespace

void send_client_message(xcb_connection_t* c, xcb_window_t destination, std::uint32_t event_mask,
                         xcb_window_t window, xcb_atom_t type,
                         const std::array<std::uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  xcb_send_event(c, 0, destination, event_mask, reinterpret_cast<const char*>(&event));
}

TrayManager::TrayManager(std::shared_ptr<xcb_connection_t> connection,
                         std::shared_ptr<TrayState> state, OwnWindowTest is_own_window)
    : connection_(std::move(connection)),
      state_(std::move(state)),
      is_own_window_(std::move(is_own_window)),
      extent_(icon_extent(state_->config)) {}

std::unique_ptr<TrayManager> TrayManager::create(const x11::Connection& connection,
                                                 xcb_window_t embedder,
                                                 std::shared_ptr<TrayState> state,
                                                 OwnWindowTest is_own_window) {
  xcb_connection_t* c = connection.raw();
  if (c == nullptr || !sent(c)) return nullptr;
  const std::size_t screen_index = connection.screen_number();
  const xcb_screen_t* screen = screen_of(c, screen_index);
  if (screen == nullptr) return nullptr;

  std::unique_ptr<TrayManager> manager(
      new TrayManager(connection.handle(), std::move(state), std::move(is_own_window)));
  manager->root_ = screen->root;
  manager->embedder_ = embedder;
  manager->visual_id_ = screen->root_visual;

  // The connection interned the selection of screen 0, the opcode and MANAGER already; the rest
  // in one batch of InternAtom requests, then the replies in the same order.
  auto& a = manager->atoms_;
  const x11::Atoms& known = connection.atoms();
  a.selection = known.net_system_tray_s0;
  a.opcode = known.net_system_tray_opcode;
  a.manager = known.manager;
  std::vector<std::pair<std::string, xcb_atom_t*>> wanted = {
      {"_NET_SYSTEM_TRAY_ORIENTATION", &a.orientation},
      {"_NET_SYSTEM_TRAY_VISUAL", &a.visual},
      {"_XEMBED", &a.xembed},
  };
  if (screen_index != 0) {
    wanted.emplace_back("_NET_SYSTEM_TRAY_S" + std::to_string(screen_index), &a.selection);
  }
  std::vector<std::string_view> names;
  for (const auto& [name, atom] : wanted) names.emplace_back(name);
  try {
    const auto interned = x11::intern_atoms(c, names);
    for (std::size_t i = 0; i < wanted.size(); ++i) *wanted[i].second = interned[i];
  } catch (const vindle::Error&) {
    return nullptr;
  }

  report_visual(*screen);

  manager->make_selection_window();
  manager->watch_selection(c);
  if (!sent(c)) return nullptr;
  return manager;
}

TrayManager::~TrayManager() { release(); }

void TrayManager::make_selection_window() {
  const xcb_window_t window = xcb_generate_id(c());
  // PropertyChange: a property change of its own gives the time to take the selection at.
  const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, root_, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &event_mask);
  selection_window_ = window;
  spdlog::debug("Created tray selection window: {}", window);
}

void TrayManager::watch_selection(xcb_connection_t* c) {
  const auto* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (extension == nullptr || extension->present == 0) {
    spdlog::debug("XFixes extension not available: the tray selection's owner is not followed");
    return;
  }
  // The version must be told before any other request of the extension.
  x11::Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
  if (!version || version->major_version < 1) return;
  watch_window_ = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, watch_window_, root_, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_xfixes_select_selection_input(c, watch_window_, atoms_.selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  owner_event_ = static_cast<std::uint8_t>(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
}

bool TrayManager::acquire_selection() {
  // Watched before it is taken: a tray that loses the selection may destroy its window at once.
  if (const auto before = selection_owner()) watch_previous_tray(*before);
  return take_selection(XCB_CURRENT_TIME);
}

void TrayManager::watch_previous_tray(xcb_window_t owner) {
  // The windows of one client share the bits above its resource id mask.
  const std::uint32_t mask = xcb_get_setup(c())->resource_id_mask;
  const xcb_window_t client = owner & ~mask;
  // Nobody, the root or one of our own windows (a client may name any window as the owner),
  // which keep the events the daemon selected there, or the server's own.
  if (owner == XCB_NONE || refuses(owner) || client == 0 || client == (selection_window_ & ~mask)) {
    return;
  }
  std::vector<xcb_window_t> windows{owner};
  x11::Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c(), xcb_query_tree(c(), root_), nullptr));
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count && windows.size() < kWatchedTrayWindows; ++i) {
      const xcb_window_t child = children[i];
      if ((child & ~mask) == client && child != owner && find(child) == nullptr) {
        windows.push_back(child);
      }
    }
  }
  // A window that has gone already answers with an error, which counts as its end.
  const std::uint32_t event_mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  for (const xcb_window_t window : windows) {
    previous_tray_.emplace_back(
        window, xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &event_mask).sequence);
  }
}

bool TrayManager::previous_tray_window_gone(xcb_window_t window, std::uint32_t sequence) {
  const auto it = std::find_if(previous_tray_.begin(), previous_tray_.end(), [&](const auto& w) {
    return sequence != 0 ? w.second == sequence : w.first == window;
  });
  if (it == previous_tray_.end()) return false;
  previous_tray_.erase(it);
  // The tray we took the selection from has gone: the icons it still held went back to their
  // applications, which wait for a tray to announce itself.
  if (previous_tray_.empty() && selection_ == Selection::Owned) {
    spdlog::info("The tray the selection was taken from has gone: announcing the bar's again");
    announce(XCB_CURRENT_TIME);
    xcb_flush(c());
  }
  return true;
}

bool TrayManager::take_selection(xcb_timestamp_t time) {
  xcb_set_selection_owner(c(), selection_window_, atoms_.selection, time);
  if (!sent(c())) {
    spdlog::warn("Failed to set selection owner");
    return false;
  }
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.selection), nullptr));
  if (!owner || owner->owner != selection_window_) {
    spdlog::warn("Failed to acquire tray selection (another tray is running?)");
    return false;
  }

  constexpr std::uint32_t kHorizontal = 0;
  set_cardinal(c(), selection_window_, atoms_.orientation, XCB_ATOM_CARDINAL, kHorizontal);
  set_cardinal(c(), selection_window_, atoms_.visual, XCB_ATOM_VISUALID, visual_id_);
  spdlog::info("Set _NET_SYSTEM_TRAY_VISUAL to {}", visual_id_);

  announce(time);
  if (!sent(c())) {
    spdlog::warn("Failed to broadcast MANAGER message");
    return false;
  }
  xcb_flush(c());
  selection_ = Selection::Owned;
  spdlog::info("Acquired system tray selection, broadcasting MANAGER");
  return true;
}

void TrayManager::announce(xcb_timestamp_t time) {
  // Tells the icon applications already waiting that a tray is here.
  send_client_message(c(), root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, root_, atoms_.manager,
                      {time, atoms_.selection, selection_window_, 0, 0});
}

bool TrayManager::handle_event(const xcb_generic_event_t& event) {
  if (owner_event_ && x11::event_kind(event) == *owner_event_) return handle_owner_change(event);
  switch (x11::event_kind(event)) {
    case 0:
      return handle_error(reinterpret_cast<const xcb_generic_error_t&>(event));
    case XCB_CLIENT_MESSAGE:
      return handle_client_message(reinterpret_cast<const xcb_client_message_event_t&>(event));
    case XCB_UNMAP_NOTIFY:
      return handle_unmap(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window,
                          event.full_sequence);
    case XCB_MAP_NOTIFY:
      return handle_map(reinterpret_cast<const xcb_map_notify_event_t&>(event).window);
    case XCB_DESTROY_NOTIFY:
      return handle_destroy(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
    case XCB_REPARENT_NOTIFY:
      return handle_reparent(reinterpret_cast<const xcb_reparent_notify_event_t&>(event),
                             event.full_sequence);
    case XCB_CONFIGURE_NOTIFY:
      return handle_configure(reinterpret_cast<const xcb_configure_notify_event_t&>(event),
                              event.full_sequence);
    case XCB_SELECTION_CLEAR:
      return handle_selection_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(event));
    case XCB_PROPERTY_NOTIFY:
      return handle_property(reinterpret_cast<const xcb_property_notify_event_t&>(event));
    default:
      return false;
  }
}

bool TrayManager::handle_client_message(const xcb_client_message_event_t& event) {
  if (event.type != atoms_.opcode) return false;
  const std::uint32_t opcode = event.data.data32[1];
  switch (opcode) {
    case kRequestDock: {
      const xcb_window_t window = event.data.data32[2];
      log::limited(dock_log_, spdlog::level::info, "Dock request from window {}", window);
      dock_icon(window);
      // Nothing to draw yet: the icon counts once it is in the embedder.
      return false;
    }
    case kBeginMessage:
      // Balloon messages are not shown.
      spdlog::debug("Begin message from {}", event.window);
      return true;
    case kCancelMessage:
      spdlog::debug("Cancel message from {}", event.window);
      return true;
    default:
      spdlog::debug("Unknown tray opcode: {}", opcode);
      return false;
  }
}

bool TrayManager::handle_error(const xcb_generic_error_t& error) {
  const std::uint32_t sequence = error.full_sequence;
  if (previous_tray_window_gone(XCB_NONE, sequence)) return false;
  // Dock requests all of whose requests were carried out before this one are over.
  while (!docking_.empty() && before(docking_.front().reparent, sequence)) docking_.pop_front();
  if (docking_.empty() || before(sequence, docking_.front().first)) return false;
  // One of the requests of the oldest dock request on its way failed: that window is not docked.
  const Docking docking = docking_.front();
  docking_.pop_front();
  if (sequence == docking.first) {
    // No such window.
    log::limited(attributes_log_, spdlog::level::warn, "Failed to change attributes on icon {}",
                 docking.window);
    return false;
  }
  // It cannot go into the embedder (it holds the bar, say, or went away meanwhile): what the
  // dock request changed on it is undone.
  log::limited(reparent_log_, spdlog::level::warn, "Failed to reparent icon {}", docking.window);
  if (find(docking.window) != nullptr) return false;  // docked before: it stays
  const std::uint32_t no_events = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(c(), docking.window, XCB_CW_EVENT_MASK, &no_events);
  xcb_change_save_set(c(), XCB_SET_MODE_DELETE, docking.window);
  return false;
}

TrayIcon* TrayManager::find(xcb_window_t window) {
  const auto it = state_->icons.find(window);
  return it == state_->icons.end() ? nullptr : &it->second;
}

bool TrayManager::refuses(xcb_window_t window) const {
  if (window == XCB_NONE) return false;  // no window: the server refuses it
  return window == root_ || window == selection_window_ || window == embedder_ ||
         window == watch_window_ || (is_own_window_ && is_own_window_(window)) ||
         std::any_of(state_->icons.begin(), state_->icons.end(),
                     [&](const auto& icon) { return icon.second.clip == window; });
}

void TrayManager::dock_icon(xcb_window_t window) {
  // Any client may send a dock request naming any window: the bar's own windows would be
  // swallowed and resized like icons.
  if (refuses(window)) {
    log::limited(refused_log_, spdlog::level::warn,
                 "Refused dock request for window {}: it is the root or one of the bar's windows",
                 window);
    return;
  }
  if (selection_ == Selection::Released) return;  // the tray has ended
  // While another tray holds the selection, docking here would take the icon back from it.
  if (selection_ == Selection::Lost) {
    log::limited(ignored_log_, spdlog::level::info,
                 "Ignored dock request for window {}: another tray holds the selection", window);
    return;
  }

  // Nothing is waited for: a window that does not exist (or cannot be embedded) answers with an
  // error, and one that can lands in the embedder with a ReparentNotify, which the event
  // selection asks for.
  const std::uint32_t event_mask =
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  Docking docking{window};
  docking.first =
      xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &event_mask).sequence;
  if (!sent(c())) {
    spdlog::warn("Failed to change attributes on icon {}", window);
    return;
  }
  // In the save-set, the icon goes back to the root window instead of being destroyed with the
  // embedder if the bar dies without releasing it.
  xcb_change_save_set(c(), XCB_SET_MODE_INSERT, window);
  // One slot past the icons, those on their way included.
  docking.x =
      slot_x(first_slot(), state_->icons.size() + docking_.size(), slot_step(state_->config));
  docking.reparent = xcb_reparent_window(c(), window, embedder_, docking.x, 0).sequence;
  if (!sent(c())) {
    spdlog::warn("Failed to reparent icon {}", window);
    return;
  }
  // Not flushed: a burst of dock requests goes out in few writes, before the main loop sleeps.
  docking_.push_back(docking);
}

bool TrayManager::finish_docking(const Docking& docking) {
  const xcb_window_t window = docking.window;
  // Docked again, a window keeps what the reparent did to it (a mapped one was unmapped, and the
  // MapNotify that maps it again follows); a new one counts as mapped from now on.
  bool mapped = true;
  if (const TrayIcon* old = find(window)) {
    mapped = old->mapped;
    if (old->clip != XCB_NONE) xcb_destroy_window(c(), old->clip);  // out of it now
  }
  TrayIcon& icon = state_->icons[window] = TrayIcon{};
  icon.mapped = mapped;
  const std::uint32_t extent[] = {extent_, extent_};
  icon.configured_by =
      xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent)
          .sequence;
  // A hidden tray shows its icons again when it is shown.
  if (shown_) xcb_map_window(c(), window);
  send_client_message(c(), window, XCB_EVENT_MASK_NO_EVENT, window, atoms_.xembed,
                      {XCB_CURRENT_TIME, kXembedEmbeddedNotify, 0, embedder_, kXembedVersion});
  icon.width = extent_;
  icon.height = extent_;
  icon.placed = IconGeometry{docking.x, 0, extent_, extent_};
  spdlog::info("Docked icon {} at x={}", window, docking.x);
  // Taken while the selection changed hands: the tray that holds it now gets it.
  if (selection_ == Selection::Lost) hand_over(selection_owner().value_or(XCB_NONE), {window});
  // The reparent put the icon one slot past the others; it moves into its own slot now, so it
  // never waits for a frame that may not come.
  icons_changed();
  return true;
}

void TrayManager::hide(xcb_window_t window, TrayIcon& icon) {
  if (icon.clip != XCB_NONE) {
    xcb_unmap_window(c(), icon.clip);  // the icon itself stays mapped in it
  } else {
    icon.hidden_by = xcb_unmap_window(c(), window).sequence;
  }
  icon.placed.reset();
}

bool TrayManager::forget(xcb_window_t window) {
  const auto it = state_->icons.find(window);
  if (it == state_->icons.end()) return false;
  if (it->second.clip != XCB_NONE) xcb_destroy_window(c(), it->second.clip);
  state_->icons.erase(it);
  return true;
}

bool TrayManager::handle_unmap(xcb_window_t window, std::uint32_t sequence) {
  TrayIcon* icon = find(window);
  if (icon == nullptr) return false;
  // The hidden tray's own unmap: the client still shows the icon.
  if (icon->hidden_by != 0 && sequence == icon->hidden_by) {
    icon->hidden_by = 0;
    return false;
  }
  if (!std::exchange(icon->mapped, false)) return false;
  // An empty clip window would show the bar's background over what the bar draws there.
  if (icon->clip != XCB_NONE) xcb_unmap_window(c(), icon->clip);
  spdlog::debug("Tray icon {} unmapped", window);
  icons_changed();
  return true;
}

bool TrayManager::handle_map(xcb_window_t window) {
  TrayIcon* icon = find(window);
  if (icon == nullptr) return false;
  // Mapped by its client (or by a reparent) while the tray is hidden: unmapped again.
  if (!shown_) hide(window, *icon);
  // Docking maps the icon itself: a MapNotify then changes nothing.
  if (std::exchange(icon->mapped, true)) return false;
  if (icon->clip != XCB_NONE && shown_) xcb_map_window(c(), icon->clip);
  spdlog::debug("Tray icon {} mapped", window);
  icons_changed();
  return true;
}

bool TrayManager::handle_destroy(xcb_window_t window) {
  if (window != XCB_NONE && previous_tray_window_gone(window)) return false;
  std::erase(handed_over_, window);
  if (!forget(window)) return false;
  spdlog::info("Tray icon {} destroyed", window);
  icons_changed();
  return true;
}

bool TrayManager::handle_reparent(const xcb_reparent_notify_event_t& event,
                                  std::uint32_t sequence) {
  const xcb_window_t window = event.window;
  if (event.parent == embedder_) {
    // Requests answered before this event that are still waiting can no longer be.
    while (!docking_.empty() && before(docking_.front().reparent, sequence)) {
      docking_.pop_front();
    }
    if (docking_.empty() || docking_.front().window != window ||
        docking_.front().reparent != sequence) {
      return false;
    }
    const Docking docking = docking_.front();
    docking_.pop_front();
    return finish_docking(docking);
  }
  if (const auto given = std::find(handed_over_.begin(), handed_over_.end(), window);
      given != handed_over_.end()) {
    handed_over_.erase(given);
    // Given back by the tray we handed it to, as a tray does when it stops: who holds the
    // selection now? With XFixes its owner's changes are told anyway, and this is not asked
    // again for every icon the tray gives back.
    if (event.parent == root_ && selection_ == Selection::Lost && !owner_event_) follow_owner();
    return false;
  }
  const TrayIcon* icon = find(window);
  // Our own docking or clipping, or no icon of ours.
  if (icon == nullptr || (icon->clip != XCB_NONE && event.parent == icon->clip)) return false;
  forget(window);
  spdlog::info("Tray icon {} left the tray", window);
  xcb_change_save_set(c(), XCB_SET_MODE_DELETE, window);
  // Taken by the tray that holds the selection now: if it gives the icon back to the root
  // window, that tray may have stopped.
  if (selection_ == Selection::Lost) handed_over_.push_back(window);
  icons_changed();
  return true;
}

bool TrayManager::gives_up(TrayIcon& icon) {
  const auto now = std::chrono::steady_clock::now();
  if (now - icon.last_round > kFightGap) icon.fight_rounds = 0;
  icon.last_round = now;
  return ++icon.fight_rounds > kFightRounds;
}

bool TrayManager::handle_configure(const xcb_configure_notify_event_t& event,
                                   std::uint32_t sequence) {
  TrayIcon* icon = find(event.window);
  if (icon == nullptr || event.event != event.window) return false;
  // The client's own size is kept, not fought (only a window larger than its slot is made as
  // large as the slot): each change of a client costs one move, and our moves change nothing
  // that would call for another.
  icon->width = event.width;
  icon->height = event.height;
  // Given up on: the clip window holds it, whatever it does.
  if (icon->clip != XCB_NONE) return false;
  const IconGeometry now{event.x, event.y, event.width, event.height};
  // Somewhere else than we put it (moved by its client, or our move is still on its way): placed
  // again.
  if (icon->placed != now) {
    // After our last request was carried out, its client moved it or made it larger than its
    // slot again: one more round of a fight that would never end.
    const bool undone = icon->placed && !before(sequence, icon->configured_by) &&
                        (now.x != icon->placed->x || now.y != icon->placed->y ||
                         now.width > extent_ || now.height > extent_);
    if (undone && gives_up(*icon)) {
      log::limited(clipped_log_, spdlog::level::warn,
                   "Tray icon {} keeps resizing or moving itself out of its slot: clipped to it",
                   event.window);
      clip(event.window, *icon);
    }
    icon->placed.reset();
  }
  if (place_icons()) xcb_flush(c());
  return false;
}

void TrayManager::clip(xcb_window_t window, TrayIcon& icon) {
  // Of the bar's depth and visual, showing the bar's background around the icon.
  icon.clip = xcb_generate_id(c());
  const std::uint32_t background = XCB_BACK_PIXMAP_PARENT_RELATIVE;
  xcb_create_window(c(), XCB_COPY_FROM_PARENT, icon.clip, embedder_, 0, 0, extent_, extent_, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP,
                    &background);
  // Centred in it at the size it has now; the reparent's unmap and map are ours.
  const IconGeometry inside = centre_in_clip(extent_, icon.width, icon.height);
  icon.hidden_by = xcb_reparent_window(c(), window, icon.clip, inside.x, inside.y).sequence;
  if (icon.mapped && shown_) xcb_map_window(c(), icon.clip);
}

bool TrayManager::handle_selection_clear(const xcb_selection_clear_event_t& event) {
  if (event.owner != selection_window_ || event.selection != atoms_.selection ||
      selection_ != Selection::Owned) {
    return false;
  }
  log::limited(lost_log_, spdlog::level::warn, "Lost the system tray selection to another tray");
  selection_ = Selection::Lost;
  xcb_destroy_window(c(), std::exchange(selection_window_, XCB_NONE));
  // The new tray announced itself while the icons were docked here, so their applications will
  // not dock with it by themselves, and one that finds its icon back on the root window makes a
  // new one and waits for the next announcement: the icon would be lost. Asked by us, the new
  // tray takes the shown icons straight out of our window; each then leaves our table on its
  // ReparentNotify.
  std::vector<xcb_window_t> shown;
  for (const auto& [window, icon] : state_->icons) {
    if (icon.mapped) shown.push_back(window);
  }
  const auto owner = selection_owner();
  hand_over(owner.value_or(XCB_NONE), shown);
  // Once nobody holds it, the selection is taken back.
  follow_owner(owner);
  xcb_flush(c());
  return false;
}

bool TrayManager::handle_property(const xcb_property_notify_event_t& event) {
  if (!reclaiming_ || selection_ != Selection::Lost || event.window != selection_window_ ||
      event.atom != atoms_.orientation) {
    return false;
  }
  reclaiming_ = false;
  // Taken at the time of this event, after nobody held the selection: a tray that takes it
  // from now on keeps it (a request of ours with an earlier time has no effect).
  const auto owner = selection_owner();
  // Held again meanwhile: the next change of hands tells when it is free.
  if (!owner || *owner != XCB_NONE) return false;
  spdlog::info("No tray holds the system tray selection any more: taking it back");
  if (take_selection(event.time)) {
    // The icons handed over are the other tray's business now, or back with their applications,
    // which dock here again on the announcement.
    handed_over_.clear();
  } else {
    follow_owner();
  }
  return false;
}

std::optional<xcb_window_t> TrayManager::selection_owner() {
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.selection), nullptr));
  if (!owner) return std::nullopt;
  return owner->owner;
}

bool TrayManager::handle_owner_change(const xcb_generic_event_t& event) {
  const auto& change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
  if (change.window != watch_window_ || change.selection != atoms_.selection) return false;
  // A destroyed owner window or a closed owner client leaves the selection to nobody.
  const xcb_window_t owner =
      change.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? change.owner : XCB_NONE;
  follow_owner(owner);
  return false;
}

void TrayManager::follow_owner(std::optional<xcb_window_t> known) {
  if (selection_ != Selection::Lost) return;  // ours, or the tray has ended
  // Asked, an owner changing meanwhile still sends its event, which looks again.
  const auto owner = known ? known : selection_owner();
  if (owner && *owner == XCB_NONE) reclaim();
}

void TrayManager::reclaim() {
  if (reclaiming_) return;
  reclaiming_ = true;
  if (selection_window_ == XCB_NONE) make_selection_window();
  // An empty append changes nothing but gives a PropertyNotify with the server's time.
  xcb_change_property(c(), XCB_PROP_MODE_APPEND, selection_window_, atoms_.orientation,
                      XCB_ATOM_CARDINAL, 32, 0, nullptr);
  xcb_flush(c());
}

void TrayManager::set_position(std::int16_t x, std::int16_t y) {
  block_x_ = x;
  top_ = y;
  if (place_icons()) xcb_flush(c());
}

void TrayManager::follow_config() {
  const std::uint16_t extent = icon_extent(state_->config);
  if (extent != std::exchange(extent_, extent) && selection_ != Selection::Released) {
    // The size a dock gives: each client then takes its own size within it, as it did when it
    // docked.
    const std::uint32_t size[] = {extent, extent};
    for (auto& [window, icon] : state_->icons) {
      icon.placed.reset();
      if (icon.clip != XCB_NONE) continue;  // its clip window takes the new size when placed
      icon.configured_by =
          xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                               size)
              .sequence;
      icon.width = extent;
      icon.height = extent;
    }
  }
  icons_changed();
}

void TrayManager::set_shown(bool shown) {
  if (shown == std::exchange(shown_, shown) || selection_ == Selection::Released) return;
  // Shown again, the icons go into their slots before they appear.
  if (shown) place_icons();
  for (auto& [window, icon] : state_->icons) {
    if (!icon.mapped) continue;  // its client hides it
    if (shown) {
      xcb_map_window(c(), icon.clip != XCB_NONE ? icon.clip : window);
    } else {
      hide(window, icon);
    }
  }
  xcb_flush(c());
}

std::int16_t TrayManager::first_slot() const {
  return block_x_ ? first_slot_x(*block_x_, state_->config) : std::int16_t{0};
}

bool TrayManager::place_icons() {
  // Not ours any more, or not to be seen.
  if (selection_ == Selection::Released || !shown_) return false;
  const config::TrayConfig& config = state_->config;
  const std::int16_t first = first_slot();
  const std::int16_t step = slot_step(config);
  bool sent_any = false;
  std::size_t slot = 0;
  for (auto& [window, icon] : state_->icons) {
    if (!icon.mapped) continue;  // unmapped icons take no slot
    const std::int16_t x = slot_x(first, slot++, step);
    // A clip window fills the slot; an icon sits centred in it at its own size, never larger.
    const bool clipped = icon.clip != XCB_NONE;
    const IconGeometry target = clipped ? IconGeometry{x, top_, extent_, extent_}
                                        : centre_in_slot(x, top_, icon.width, icon.height, config);
    if (icon.placed == target) continue;
    // A window larger than its slot is made as large as the slot; a smaller one keeps its size.
    const bool resize = clipped || target.width != icon.width || target.height != icon.height;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(target.x),
                                    static_cast<std::uint32_t>(target.y), target.width,
                                    target.height};
    std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    if (resize) mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    if (clipped) {
      xcb_configure_window(c(), icon.clip, mask, values);
    } else {
      icon.configured_by = xcb_configure_window(c(), window, mask, values).sequence;
    }
    icon.placed = target;
    sent_any = true;
  }
  return sent_any;
}

void TrayManager::icons_changed() {
  place_icons();
  xcb_flush(c());
}

void TrayManager::hand_over(xcb_window_t owner, const std::vector<xcb_window_t>& icons) {
  // Nobody, or a window that is no tray (the root or one of ours, named by some client).
  if (owner == XCB_NONE || refuses(owner)) return;
  for (const xcb_window_t window : icons) {
    send_client_message(c(), owner, XCB_EVENT_MASK_NO_EVENT, owner, atoms_.opcode,
                        {XCB_CURRENT_TIME, kRequestDock, window, 0, 0});
  }
}

void TrayManager::release() {
  if (selection_ == Selection::Released) return;
  const Selection was = std::exchange(selection_, Selection::Released);
  // The icons, and the windows of dock requests on their way, which land in the embedder first.
  std::vector<xcb_window_t> windows;
  for (const auto& [window, icon] : state_->icons) windows.push_back(window);
  for (const auto& docking : docking_) windows.push_back(docking.window);
  docking_.clear();
  for (const xcb_window_t window : windows) {
    xcb_unmap_window(c(), window);
    xcb_reparent_window(c(), window, root_, 0, 0);
    xcb_change_save_set(c(), XCB_SET_MODE_DELETE, window);  // or closing maps it on the root
  }
  for (const auto& [window, icon] : state_->icons) {
    if (icon.clip != XCB_NONE) xcb_destroy_window(c(), icon.clip);
  }
  // After a loss the selection belongs to another tray, or to nobody: giving it up could take
  // it from a tray.
  if (was == Selection::Owned) {
    xcb_set_selection_owner(c(), XCB_NONE, atoms_.selection, XCB_CURRENT_TIME);
  }
  if (selection_window_ != XCB_NONE) xcb_destroy_window(c(), selection_window_);
  if (watch_window_ != XCB_NONE) xcb_destroy_window(c(), watch_window_);
  for (const auto& [window, selected_by] : previous_tray_) {
    const std::uint32_t no_events = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &no_events);
  }
  xcb_flush(c());
  if (was == Selection::Owned) spdlog::info("Released system tray selection");
}

}  // namespace vindle::modules::tray

/*
 * Brings up the session-bus side of the tray in steps (thread, connection, watcher, epoll set,
 * host), passes its events on to the host and takes it all down again. A step that fails leaves
 * host_ empty, and the methods used afterwards test host_ first, so they do nothing after a
 * partial start. Registrations come from the watcher through watcher_events_ and reach the host in
 * handle_events(), while refresh() has the host take the answers of the items. stop() works on
 * whatever part was built.
 */
#include "modules/tray/sni/status_notifier_tray.hpp"

#include <spdlog/spdlog.h>
#include <sys/epoll.h>

#include <chrono>

#include "modules/tray/sni/bus_connection.hpp"
#include "util/debug_text.hpp"
#include "util/glib_box.hpp"

namespace vindle::modules::tray::sni {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(2);
// Closing waits for the bus to take what we still had to send; a bus that hung gets no longer.
constexpr auto kCloseTimeout = std::chrono::seconds(1);

// items() returns a reference, so the empty list has to outlive the call that hands it out.
const ItemList kNoItems;

}  // namespace

StatusNotifierTray::~StatusNotifierTray() { stop(); }

void StatusNotifierTray::start() {
  spdlog::info("Initializing D-Bus connection for SNI...");
  try {
    thread_ = std::make_unique<DbusThread>();
    connection_ = connect_session_bus(*thread_, kConnectTimeout);
  } catch (const Error& e) {
    spdlog::warn("Failed to connect to session D-Bus: {}", escaped(e.what()));
    // The thread may be up already when the connection fails; stop() ends it.
    stop();
    return;
  }
  spdlog::info("Connected to D-Bus session bus");

  SharedWatcherState state;
  try {
    auto started = start_watcher(connection_.get(), *thread_, watcher_);
    state = std::move(started.state);
    watcher_events_.emplace(std::move(started.events));
  } catch (const Error& e) {
    // The connection stays, with the object served under our unique name.
    spdlog::warn("Failed to start StatusNotifierWatcher: {} (another tray may be running)",
                 escaped(e.what()));
    return;
  }
  spdlog::info("StatusNotifierWatcher service started");

  try {
    poll_fd_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!poll_fd_) throw os_error("Failed to create an epoll descriptor", errno);
    host_ = std::make_unique<StatusNotifierHost>(connection_.get(), *thread_, state);
    watch(watcher_events_->fd());
    watch(host_->fd());
  } catch (const Error& e) {
    spdlog::warn("Failed to initialize SNI: {}", escaped(e.what()));
    // Without poll_fd_, fd() goes back to -1. The watcher's object and the connection stay in use
    // for other programs on the bus.
    host_.reset();
    watcher_events_.reset();
    poll_fd_.reset();
    return;
  }
  try {
    // Registering the host and listing the items fail separately: a host that could not register
    // still shows the items it finds.
    host_->register_host();
  } catch (const Error& e) {
    spdlog::warn("Failed to register SNI host: {}", escaped(e.what()));
  }
  try {
    host_->add_existing_items();
  } catch (const Error& e) {
    spdlog::warn("Failed to query existing SNI items: {}", escaped(e.what()));
  }
  spdlog::info("SNI host initialized with {} existing items", host_->items().size());
}

void StatusNotifierTray::watch(int fd) {
  epoll_event event{};
  // Level-triggered: poll_fd_, itself pollable, stays readable until the channel behind `fd` has
  // been emptied.
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(poll_fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    throw os_error("Failed to watch a channel", errno);
  }
}

void StatusNotifierTray::unwatch(int fd) {
  if (poll_fd_) ::epoll_ctl(poll_fd_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

bool StatusNotifierTray::handle_events() {
  if (watcher_events_) {
    // Takes all that is queued before the channel may be dropped below.
    while (auto event = watcher_events_->try_recv()) {
      if (event->kind == WatcherEvent::Kind::ItemRegistered) {
        spdlog::info("SNI item registered via D-Bus signal: {}", escaped(event->id));
        if (host_) host_->on_item_registered(event->id);
      } else {
        spdlog::info("SNI item unregistered via D-Bus signal: {}", escaped(event->id));
        if (host_) host_->on_item_unregistered(event->id);
      }
    }
    if (watcher_events_->is_disconnected()) {
      // Its descriptor would stay readable for ever.
      unwatch(watcher_events_->fd());
      watcher_events_.reset();
    }
  }
  // An item registered again, or one never tracked going away, changes nothing shown.
  return host_ && host_->handle_events();
}

bool StatusNotifierTray::refresh(bool read_all) {
  if (!host_) return false;
  if (read_all) spdlog::debug("Refreshing SNI items ({} items)", host_->items().size());
  return host_->take_answers(read_all);
}

const ItemList& StatusNotifierTray::items() const { return host_ ? host_->items() : kNoItems; }

void StatusNotifierTray::click(const std::string& key, std::uint8_t button, std::int32_t x,
                               std::int32_t y) {
  if (!host_) return;
  const SniItem* item = host_->find(key);
  if (item == nullptr) return;
  // The id serves the log only; the host is called with the key.
  const std::string& id = item->id();
  switch (button) {
    case 1:
      spdlog::info("Activating SNI item '{}'", escaped(id));
      host_->activate(key, x, y);
      break;
    case 2:
      spdlog::info("Secondary activating SNI item '{}'", escaped(id));
      host_->secondary_activate(key, x, y);
      break;
    case 3:
      spdlog::info("Context menu for SNI item '{}'", escaped(id));
      host_->context_menu(key, x, y);
      break;
    case 4:
      spdlog::debug("Scroll up on SNI item '{}'", escaped(id));
      // Wheel buttons become a signed step: 4 gives -1, 5 gives 1.
      host_->scroll(key, -1);
      break;
    case 5:
      spdlog::debug("Scroll down on SNI item '{}'", escaped(id));
      host_->scroll(key, 1);
      break;
    default:
      break;
  }
}

void StatusNotifierTray::stop() {
  host_.reset();
  watcher_events_.reset();
  poll_fd_.reset();
  // Needs the connection still open. This takes back the object but not the bus name, which the
  // bus frees once the connection closes.
  watcher_.withdraw();
  if (connection_ && thread_ && thread_->running()) {
    // Closing fails the calls still in flight; their replies run on the thread before it ends.
    using Closed = DbusAnswer<bool>;
    Closed closed;
    // The lambda holds its own copies of the connection and of `closed`, because it may still run
    // after the wait below has timed out.
    thread_->post([connection = connection_, closed] {
      g_dbus_connection_close(
          connection.get(), nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the box given with the call, so it is freed when this callback ends.
            const GBox<Closed> closed = GBox<Closed>::take(data);
            g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, nullptr);
            closed->set(true);
          },
          GBox<Closed>::give(closed));
    });
    closed.wait(kCloseTimeout);
  }
  // The thread goes first, since it may still be using the connection.
  thread_.reset();
  connection_.reset();
}

}  // namespace vindle::modules::tray::sni

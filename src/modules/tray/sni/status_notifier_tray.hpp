#pragma once

// The StatusNotifierItem side of the tray, as one object for the tray to own: the session-bus
// connection with the thread that serves it, the org.kde.StatusNotifierWatcher service and the
// in-process host with its items.
//
//   StatusNotifierTray sni;
//   sni.start();                        // every failure only warns
//   poll on sni.fd() (when >= 0)  ->  if (sni.handle_events()) redraw
//   on every tick                 ->  if (sni.refresh(once a second)) redraw
//   drawing                       ->  for (const SniItem& item : sni.items()) ...
//   a press on an icon            ->  sni.click(item.key(), button, root_x, root_y)
//
// Main thread only. Nothing here wakes the main thread but a registration, an unregistration
// or the loss of the bus; answers and change signals wait for the next tick, and no call waits
// for an item.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/host.hpp"
#include "modules/tray/sni/item.hpp"
#include "modules/tray/sni/watcher.hpp"
#include "modules/tray/sni/watcher_state.hpp"
#include "util/channel.hpp"
#include "util/fd.hpp"

namespace vindle::test {
struct TrayProbe;
}  // namespace vindle::test

namespace vindle::modules::tray::sni {

class StatusNotifierTray {
 public:
  StatusNotifierTray() = default;
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // Connects to the session bus, serves the watcher, starts the host and adds the items already
  // registered. No session bus, or the watcher name held by another program: a warning, and the
  // bar goes on without StatusNotifierItem icons. Call it once.
  void start();

  // Readable while events wait for `handle_events`; -1 when there is nothing to wait for.
  int fd() const { return poll_fd_.valid() ? poll_fd_.get() : -1; }

  // Takes the registrations, removals and the loss of the bus. Returns whether the icons should
  // be drawn again.
  bool handle_events();

  // Takes the answers and change signals that came; with `read_all` (the once-a-second
  // refresh) also reads every item's properties again, without waiting for them. Returns
  // whether the icons should be drawn again.
  bool refresh(bool read_all);

  // The items to draw, in the order they came; empty without a host. Valid until the next call
  // of handle_events, refresh or stop, any of which may change the list.
  const ItemList& items() const;

  // A press on the icon of the item `key` (SniItem::key) at the root position: button 1
  // activates it, 2 activates it the secondary way, 3 asks for its context menu, 4 and 5 scroll
  // it up and down; other buttons, or an item that has gone, do nothing.
  void click(const std::string& key, std::uint8_t button, std::int32_t x, std::int32_t y);

  // Ends it all in order: the host, the watcher's object and name, the connection, the thread.
  // Also done by the destructor.
  void stop();

 private:
  friend struct test::TrayProbe;

  void watch(int fd);
  void unwatch(int fd);

  std::unique_ptr<DbusThread> thread_;
  GDBusConnectionPtr connection_;
  WatcherRegistration watcher_;
  std::optional<Receiver<WatcherEvent>> watcher_events_;
  std::unique_ptr<StatusNotifierHost> host_;
  UniqueFd poll_fd_;  // epoll over the watcher's and the host's channels
};

}  // namespace vindle::modules::tray::sni

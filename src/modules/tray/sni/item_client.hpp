#pragma once

// Calls on StatusNotifierItem objects, issued on the D-Bus thread; every outcome comes back to
// the host as a HostEvent, so the main thread never blocks on an item and decides itself how
// long it waits. Also listens for the items' change signals and for the end of the connection.

#include <cstdint>
#include <memory>
#include <string>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/host_events.hpp"
#include "util/channel.hpp"

namespace vindle::modules::tray::sni {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

class ItemClient {
 public:
  // Subscribes to the item signals on `thread`. Throws Error.
  ItemClient(GDBusConnection* connection, DbusThread& thread, Sender<HostEvent> events);
  ~ItemClient();
  ItemClient(const ItemClient&) = delete;
  ItemClient& operator=(const ItemClient&) = delete;

  // Asks the item at `bus_name` and `path` (both valid) for all its properties. Returns the call's
  // serial, which its PropertiesAnswer carries.
  std::uint64_t fetch(const std::string& bus_name, const std::string& path);

  // Calls `method` with `arguments` (a floating tuple, taken over) on the item. A failure is
  // logged as `failure_line` with `label` and the error's text. Returns the call's serial, which
  // its CallFinished carries.
  std::uint64_t call(const std::string& bus_name, const std::string& path, const char* method,
                     GVariant* arguments, std::string failure_line, std::string label);

 private:
  std::shared_ptr<GDBusConnection> connection_;  // shared with the work posted to the thread
  DbusThread& thread_;
  Sender<HostEvent> events_;
  std::uint64_t next_call_ = 1;
  guint item_signals_ = 0;
  guint properties_changed_ = 0;
  gulong closed_handler_ = 0;
};

}  // namespace vindle::modules::tray::sni

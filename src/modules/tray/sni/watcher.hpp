#pragma once

// The org.kde.StatusNotifierWatcher service at "/StatusNotifierWatcher": applications register
// their tray items here; the main loop hears of each one through a WatcherEvent.
//
// Everything here but `start_watcher` runs on the D-Bus thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/watcher_state.hpp"
#include "util/channel.hpp"
#include "util/log_limiter.hpp"

namespace vindle::modules::tray::sni {

// Hosts the watcher keeps at most, and the longest host name it takes (a bus name's longest).
inline constexpr std::size_t kMaxHosts = 32;
inline constexpr std::size_t kMaxHostNameBytes = 255;

// Refused registrations are logged one by one up to this many in a row; a flood of them gets
// one line in a while.
inline constexpr std::size_t kRefusalLinesBurst = 16;

class StatusNotifierWatcher {
 public:
  // A watcher with a fresh, empty state that sends its events into `events`.
  explicit StatusNotifierWatcher(Sender<WatcherEvent> events);

  // One more handle to the shared state.
  SharedWatcherState state() const { return state_; }

  // The method bodies. `sender` is the caller's unique bus name; `path` the object path the call
  // came in on, from which signals are sent. A registration that is not a valid object path or
  // bus name (with an optional valid path) is refused as InvalidArgs, one naming a bus name that
  // the caller does not own as AccessDenied; a refusal changes nothing and sends nothing. A
  // host name longer than kMaxHostNameBytes is refused as InvalidArgs, a new one beyond
  // kMaxHosts as LimitsExceeded. The warning of a refusal is not repeated within a minute.
  void register_status_notifier_item(GDBusConnection* connection, const std::string& sender,
                                     const std::string& path, const std::string& service);
  void register_status_notifier_host(GDBusConnection* connection, const std::string& sender,
                                     const std::string& path, const std::string& service);

  // The properties, each read under its own short hold of the state's mutex.
  std::vector<std::string> registered_status_notifier_items() const;
  bool is_status_notifier_host_registered() const;
  static constexpr int kProtocolVersion = 0;

  // `name` has lost its owner: the items it served are unregistered, and the hosts it
  // registered (or named) forgotten.
  void on_name_lost(GDBusConnection* connection, const std::string& name);

 private:
  // Refuses the call with `fault` (a D-Bus error name) and `reason`, after the warning `line`
  // when it was not given within a minute and refusals do not come in a flood.
  [[noreturn]] void refuse(const char* fault, const std::string& reason, const std::string& line);

  SharedWatcherState state_;
  Sender<WatcherEvent> events_;
  // The D-Bus thread's: the same line once a minute, and a flood of refusals of any texts
  // (a client registering thousands of names) a few lines in a while.
  log::TextLimiter warnings_;
  log::Limiter refusals_{kRefusalLinesBurst, log::Limiter::kInterval};
};

// The watcher object as served on one connection, with the unknown-member filter and the
// subscription to name-owner changes. Withdrawn when destroyed.
class WatcherRegistration {
 public:
  WatcherRegistration() = default;
  // Serves `watcher` on `connection`, dispatched on `thread`. Throws Error.
  WatcherRegistration(GDBusConnection* connection, DbusThread& thread,
                      std::shared_ptr<StatusNotifierWatcher> watcher);
  ~WatcherRegistration();
  WatcherRegistration(WatcherRegistration&& other) noexcept;
  WatcherRegistration& operator=(WatcherRegistration&& other) noexcept;
  WatcherRegistration(const WatcherRegistration&) = delete;
  WatcherRegistration& operator=(const WatcherRegistration&) = delete;

  // Takes the object off the connection; later calls are answered as for any unknown object.
  void withdraw();

 private:
  GDBusConnectionPtr connection_;
  std::vector<guint> objects_;
  guint filter_ = 0;
  guint name_owner_subscription_ = 0;
};

struct StartedWatcher {
  SharedWatcherState state;
  Receiver<WatcherEvent> events;
};

// Serves a new watcher on `connection` (into `served`, which keeps it on the connection even
// when the name cannot be had), then requests the well-known name with the flags "replace
// existing" and "do not queue". Throws Error, with "name already taken on the bus" when another
// connection holds the name without allowing its replacement.
StartedWatcher start_watcher(GDBusConnection* connection, DbusThread& thread,
                             WatcherRegistration& served);

}  // namespace vindle::modules::tray::sni

#pragma once

// The test's own connection to a private bus: plain synchronous calls that keep the error's
// name, and a record of the signals it hears.

#include <string>
#include <vector>

#include "modules/tray/sni/gio.hpp"

namespace vindle::test {

using modules::tray::sni::GDBusConnectionPtr;
using modules::tray::sni::GMainContextPtr;
using modules::tray::sni::GVariantPtr;

// A reply, or the error in its place.
struct CallResult {
  GVariantPtr value;       // null on an error
  std::string error_name;  // e.g. org.freedesktop.DBus.Error.UnknownMethod
  std::string error_message;

  bool ok() const { return value != nullptr; }
  // The reply printed by GLib, e.g. "(true,)".
  std::string text() const;
};

// One signal heard: "Member(args)" with the arguments printed by GLib, e.g.
// "StatusNotifierItemRegistered(':1.5:/StatusNotifierItem',)".
using HeardSignal = std::string;

class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  GDBusConnection* get() const { return connection_.get(); }
  std::string unique_name() const;

  // Calls `method` (a dotted interface.member, e.g. "org.kde.StatusNotifierWatcher.
  // RegisterStatusNotifierItem") with `arguments` (floating, taken over; null for none).
  CallResult call(const std::string& destination, const std::string& path,
                  const std::string& method, GVariant* arguments) const;

  // A watcher call on "/StatusNotifierWatcher".
  CallResult watcher(const std::string& method, GVariant* arguments) const;
  // Get of one watcher property; its value printed by GLib, or the error text.
  std::string watcher_property(const std::string& name) const;

  // RequestName with `flags`; returns the bus's answer (1 primary owner, 3 exists, ...).
  unsigned request_name(const std::string& name, unsigned flags) const;

  // Records the signals of `interface_name` from now on.
  void listen(const std::string& interface_name);
  // Every signal heard so far (dispatching what arrived).
  std::vector<HeardSignal> heard();
  // Dispatches until `count` signals were heard, or 5 seconds passed.
  bool wait_for_signals(std::size_t count);

 private:
  GMainContextPtr context_;
  GDBusConnectionPtr connection_;
  std::vector<guint> subscriptions_;
  std::vector<HeardSignal> heard_;
};

}  // namespace vindle::test

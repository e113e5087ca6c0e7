#pragma once

// What the StatusNotifierWatcher service knows and what it tells the main loop.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "util/slot.hpp"

namespace vindle::modules::tray::sni {

// The registered item ids and host names.
struct WatcherSets {
  std::set<std::string> items;
  // Each host name with the unique name of the connection that registered it, which takes it
  // along when it leaves the bus.
  std::map<std::string, std::string> hosts;
};

// Shared between the watcher service (on the D-Bus thread) and the in-process host (on the main
// thread). Each `with` holds the lock for one insertion, removal, copy or test: never across a
// wait, a channel send or a D-Bus call.
using WatcherState = Slot<WatcherSets>;
using SharedWatcherState = std::shared_ptr<WatcherState>;

// An item that registered, or whose bus name lost its owner, carried to the main loop.
struct WatcherEvent {
  enum class Kind { ItemRegistered, ItemUnregistered };
  Kind kind;
  std::string id;

  bool operator==(const WatcherEvent&) const = default;
};

}  // namespace vindle::modules::tray::sni

#pragma once

// The daemon's own StatusNotifierItem host: one SniItem per item the watcher registered, kept up
// to date by the items' change signals, and the calls that clicks and wheel steps make on them.
//
// Used from the main thread only. Every wait for an item is bounded: the property reads of newly
// added items, the refresh and each call wait at most `kAnswerWait` together, and whatever comes
// later is taken by `handle_events`.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/host_events.hpp"
#include "modules/tray/sni/item.hpp"
#include "modules/tray/sni/item_client.hpp"
#include "modules/tray/sni/watcher_state.hpp"
#include "util/channel.hpp"

namespace vindle::modules::tray::sni {

inline constexpr auto kAnswerWait = std::chrono::milliseconds(500);

enum class ScrollOrientation { Vertical, Horizontal };

class StatusNotifierHost {
 public:
  // A host with no items, listening for item signals. Throws Error.
  StatusNotifierHost(GDBusConnection* connection, DbusThread& thread, SharedWatcherState watcher);

  // Lists our unique name among the watcher's hosts, without a D-Bus call. Throws Error ("No
  // unique name on connection").
  void register_host();

  // Adds every item the watcher already holds (failures logged), waiting once for all of them.
  void query_existing_items();

  // Starts tracking `key`: "Item already tracked" when it is; throws Error when its bus name or
  // path is not valid. Its properties are read by the next `wait_for_new_items`.
  void add_item(const std::string& key);
  void remove_item(const std::string& key);
  // The watcher's events: `add_item` with its failure logged, and `remove_item`.
  void on_item_registered(const std::string& id);
  void on_item_unregistered(const std::string& id) { remove_item(id); }
  // Waits, at most kAnswerWait, for the first answers of the items added since the last call.
  void wait_for_new_items();

  // Reads every item's properties again, one call per item, all issued at once and waited for
  // under one deadline; an item whose read is still under way is not asked again. Between
  // refreshes the items' change signals keep them current. Returns whether anything shown
  // changed since it was last reported.
  bool refresh_all();

  // Takes what the D-Bus thread handed over (answers, change signals, the end of the
  // connection). Returns whether anything shown changed since it was last reported.
  bool handle_events();
  // Readable while something is waiting for `handle_events`.
  int fd() const { return events_.fd(); }

  // In the order they were added.
  const std::vector<SniItem>& items() const { return items_; }
  const SniItem* find(const std::string& key) const;

  // Calls on the item `key` with the root position; nothing when it is not tracked. Each waits
  // at most kAnswerWait for the reply; a failure is logged with the item's id.
  void activate(const std::string& key, std::int32_t x, std::int32_t y);
  void secondary_activate(const std::string& key, std::int32_t x, std::int32_t y);
  void context_menu(const std::string& key, std::int32_t x, std::int32_t y);
  void scroll(const std::string& key, std::int32_t delta, ScrollOrientation orientation);

 private:
  using HostChannel = std::pair<Sender<HostEvent>, Receiver<HostEvent>>;
  StatusNotifierHost(GDBusConnection* connection, DbusThread& thread, SharedWatcherState watcher,
                     HostChannel channel);

  // What the host knows of an item besides what it shows.
  struct Tracking {
    std::uint64_t fetch_call = 0;  // the GetAll in flight, 0 when none
    bool fetch_again = false;      // a change signal came while it was in flight
    std::string owner;             // the unique name that last answered
  };

  // The index of `key` in items_, or items_.size().
  std::size_t index_of(const std::string& key) const;
  void fetch(std::size_t index);
  void take(HostEvent event);
  void take_answer(const PropertiesAnswer& answer);
  void take_signal(const ItemSignal& signal);
  // Takes events until the calls in `awaited_` have all finished or kAnswerWait has passed.
  void wait_for_awaited();
  void call(const std::string& key, const char* method, GVariant* arguments,
            const char* failure_line);

  GDBusConnectionPtr connection_;
  SharedWatcherState watcher_;
  Receiver<HostEvent> events_;
  ItemClient client_;
  std::vector<SniItem> items_;
  std::vector<Tracking> tracking_;  // parallel to items_
  std::vector<std::string> new_items_;
  std::set<std::uint64_t> awaited_;  // calls `wait_for` still waits for
  bool changed_ = false;
};

}  // namespace vindle::modules::tray::sni

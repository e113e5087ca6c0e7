#pragma once

// The daemon's own StatusNotifierItem host: one SniItem per item the watcher registered, kept up
// to date by reads of its properties (when it is added, on each refresh round and after each of
// its change signals), and the calls that clicks and wheel steps make on them.
//
// Used from the main thread only, which never waits for an item: reads and calls are sent, and
// their answers are taken by `take_answers` whenever they have come. An item that never answers
// keeps its fall-back look and costs nothing but its one read in flight.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// A read holds the item's next one back until it is answered, or for this long at most: an
// application slow to answer (a large answer, a loaded machine) is never asked again while it
// still works on the last question, so its questions cannot pile up, and one that stopped is
// asked again now and then. A read given up is still taken if its answer comes; one such late
// read an item.
inline constexpr auto kReadTimeout = std::chrono::seconds(30);
// An item whose answer was too large to read is read again after a change signal, but not
// sooner than this after its last read: an item that signals all the time costs one read of
// its answer's size every few seconds.
inline constexpr auto kOversizedPause = std::chrono::seconds(5);

// A tracked item: the item as drawn, and the state of its reads.
struct TrackedItem : SniItem {
  explicit TrackedItem(SniItem tracked) : SniItem(std::move(tracked)) {}

  std::uint32_t read = 0;       // the GetAll in flight, 0 when none
  std::uint32_t late_read = 0;  // one sent earlier, unanswered after kReadTimeout, 0 when none
  std::chrono::steady_clock::time_point read_sent;
  bool read_wanted = true;  // to be read at the next chance (added, or changed meanwhile)
  bool unreadable = false;  // its answer was too large: read again only after a change signal,
                            // kOversizedPause after the last read at the soonest
  std::string owner;        // the unique name that last answered
};

// The items: each one an SniItem to whoever draws them.
using ItemList = std::vector<TrackedItem>;

class StatusNotifierHost {
 public:
  // A host with no items, listening for item signals. Throws Error.
  StatusNotifierHost(GDBusConnection* connection, DbusThread& thread, SharedWatcherState watcher);

  // Lists our unique name among the watcher's hosts, without a D-Bus call. Throws Error ("No
  // unique name on connection").
  void register_host();

  // Adds every item the watcher already holds (failures logged). Their first reads are sent
  // as soon as the reading connection is open.
  void add_existing_items();

  // Starts tracking `key`: "Item already tracked" when it is (nothing changes); throws Error
  // when its bus name or path is not valid.
  void add_item(const std::string& key);
  void remove_item(const std::string& key);
  // The watcher's events: `add_item` with its failure logged, and `remove_item`.
  void on_item_registered(const std::string& id);
  void on_item_unregistered(const std::string& id) { remove_item(id); }

  // Takes the answers and change signals that came since the last call, and sends the reads
  // they ask for. With `refresh`, every item whose read is not under way is read again (one
  // call each; a read unanswered for kReadTimeout is given up first), and a reading connection
  // that failed is opened again while there are items. Never waits. Returns whether anything
  // shown changed since it was last reported.
  bool take_answers(bool refresh);

  // Takes what the thread told through `fd` (the end of the connection). Returns whether
  // anything shown changed since it was last reported.
  bool handle_events();
  // Readable while something is waiting for `handle_events`.
  int fd() const { return lost_.fd(); }

  // In the order they were added.
  const ItemList& items() const { return items_; }
  const SniItem* find(const std::string& key) const;

  // Calls on the item `key` with the root position; nothing when it is not tracked. None is
  // waited for; a failure is logged with the item's id.
  void activate(const std::string& key, std::int32_t x, std::int32_t y);
  void secondary_activate(const std::string& key, std::int32_t x, std::int32_t y);
  void context_menu(const std::string& key, std::int32_t x, std::int32_t y);
  void scroll(const std::string& key, std::int32_t delta);

 private:
  using LostChannel = std::pair<Sender<ConnectionLost>, Receiver<ConnectionLost>>;
  StatusNotifierHost(GDBusConnection* connection, DbusThread& thread, SharedWatcherState watcher,
                     LostChannel channel);

  std::vector<TrackedItem>::const_iterator position_of(const std::string& key) const;
  void send_read(TrackedItem& tracked);
  void take_answer(const PropertiesAnswer& answer);
  void take_signal(const ItemSignal& signal);
  // Whether the item is to be read now.
  bool read_due(const TrackedItem& tracked, bool refresh,
                std::chrono::steady_clock::time_point now) const;
  void call(const std::string& key, const char* method, GVariant* arguments,
            const char* failure_line);

  GDBusConnectionPtr connection_;
  SharedWatcherState watcher_;
  Receiver<ConnectionLost> lost_;
  ItemClient client_;
  std::vector<TrackedItem> items_;
  bool changed_ = false;
};

}  // namespace vindle::modules::tray::sni

#pragma once

// Reads of and calls on StatusNotifierItem objects, made so that the main thread never waits
// for an item and no thread is woken for each answer.
//
// Reads (GetAll) are sent by the main thread itself on a connection of their own (item_reader.hpp),
// whose answers are read on the D-Bus thread, straight from their bytes, within a size cap. The
// items' change signals come on that connection too, never on the shared one that serves the
// watcher, and become marks. Both land in one inbox, which the main thread empties on its
// tick. The inbox is bounded whatever the main thread is doing: it holds
// the answers to the reads under way (at most one an item) and one change mark per item.
//
// The reading connection is opened again, when it failed or closed, on the next call of `take`
// that asks for it (the host's refresh rounds); one warning tells of a failure until a
// connection works again.
//
// Clicks and wheel steps are sent from the D-Bus thread on the shared connection without being
// waited for; a failure is logged there. The end of the shared connection comes through `lost`.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/host_events.hpp"
#include "util/channel.hpp"

namespace vindle::modules::tray::sni {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

class ItemReader;
struct ItemInbox;

// What the inbox held when the main thread emptied it.
struct ItemMail {
  std::vector<PropertiesAnswer> answers;  // in the order they came
  std::vector<ItemSignal> changes;        // one for each item that signalled, in no order
  bool all_changed = false;  // more items signalled than marks are kept: any may have changed
  bool reads_lost = false;   // the reading connection ended: reads in flight never answer
};

class ItemClient {
 public:
  // Subscribes to the item signals of `connection` on `thread`, and starts opening the reading
  // connection to the bus DBUS_SESSION_BUS_ADDRESS names. Throws Error.
  ItemClient(GDBusConnection* connection, DbusThread& thread, Sender<ConnectionLost> lost);
  ~ItemClient();
  ItemClient(const ItemClient&) = delete;
  ItemClient& operator=(const ItemClient&) = delete;

  // Asks the item at `bus_name` and `path` (both valid) for all its properties. Returns the
  // serial its PropertiesAnswer carries, or 0 when nothing could be sent (no reading connection
  // ready yet, or too many reads waiting to be sent): ask again later.
  std::uint32_t fetch(const std::string& bus_name, const std::string& path);
  // The read `call` is no longer waited for; an answer that still comes is dropped.
  void forget(std::uint32_t call);

  // Everything that arrived since the last call. With `reopen`, a reading connection that
  // failed or closed is opened again.
  ItemMail take(bool reopen);

  // Calls `method` with `arguments` (a floating tuple, taken over) on the item, without waiting
  // for it. A failure is logged as `failure_line` with `label` and the error's text.
  void call(const std::string& bus_name, const std::string& path, const char* method,
            GVariant* arguments, std::string failure_line, std::string label);

 private:
  void open_reading();
  // Looks at the reading connection: sends what waits once it works, lets it go once it ended.
  // Returns whether reads were lost with it.
  bool follow_reading();

  GDBusConnectionPtr connection_;
  DbusThread& thread_;
  std::shared_ptr<ItemInbox> inbox_;  // shared with the filter and the reader
  std::unique_ptr<ItemReader> reader_;
  bool failure_told_ = false;  // a failure of the reading connection was warned about
  std::uint32_t next_serial_;  // of the next read, from kFirstReadSerial on
  gulong closed_handler_ = 0;
};

}  // namespace vindle::modules::tray::sni

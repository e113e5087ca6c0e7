#pragma once

// Reads of and calls on StatusNotifierItem objects, made so that the main thread never waits
// for an item and no thread is woken for each answer.
//
// Reads (GetAll) are sent by the main thread itself on a connection of their own. A filter on
// that connection, run by GDBus's worker thread, takes the replies to our reads and drops them
// before any main context would be woken; a filter on the shared connection does the same with
// the items' change signals. Both land in one inbox, which the main thread empties on its tick.
// An answer too large to read once filled GDBus's buffers: its connection is replaced, so that
// the memory goes back once the item is gone.
//
// Clicks and wheel steps are sent from the D-Bus thread without being waited for; a failure is
// logged there. The end of the shared connection comes through `lost`.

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

// The largest answer of an item that is read; the largest usable pixmap is 4 MiB itself.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;

struct ItemInbox;

// What the inbox held when the main thread emptied it.
struct ItemMail {
  std::vector<ItemEvent> events;  // in the order they arrived
  bool reads_lost = false;  // the reading connection was replaced: reads in flight never answer
};

class ItemClient {
 public:
  // Subscribes to the item signals of `connection` and starts opening the reading connection,
  // both on `thread`. Throws Error.
  ItemClient(GDBusConnection* connection, DbusThread& thread, Sender<ConnectionLost> lost);
  ~ItemClient();
  ItemClient(const ItemClient&) = delete;
  ItemClient& operator=(const ItemClient&) = delete;

  // Asks the item at `bus_name` and `path` (both valid) for all its properties. Returns the
  // serial its PropertiesAnswer carries, or 0 when nothing could be sent (no reading
  // connection yet, or it failed): ask again later.
  std::uint32_t fetch(const std::string& bus_name, const std::string& path);
  // The read `call` is no longer waited for; an answer that still comes is dropped.
  void forget(std::uint32_t call);

  // Everything that arrived since the last call.
  ItemMail take();

  // Calls `method` with `arguments` (a floating tuple, taken over) on the item, without waiting
  // for it. A failure is logged as `failure_line` with `label` and the error's text.
  void call(const std::string& bus_name, const std::string& path, const char* method,
            GVariant* arguments, std::string failure_line, std::string label);

 private:
  // Starts opening a new reading connection on the thread; `take` picks it up.
  void open_reading();
  void close_reading();

  GDBusConnectionPtr connection_;
  DbusThread& thread_;
  std::shared_ptr<ItemInbox> inbox_;  // shared with the filters
  GDBusConnectionPtr reading_;
  guint reading_filter_ = 0;
  guint signal_filter_ = 0;
  guint item_signals_ = 0;
  guint properties_changed_ = 0;
  gulong closed_handler_ = 0;
};

}  // namespace vindle::modules::tray::sni

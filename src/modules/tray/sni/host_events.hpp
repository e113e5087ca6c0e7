#pragma once

// What reaches the host from the bus: answers to its reads and signals of its items, gathered on
// other threads and taken by the main thread in one batch; and the end of the connection.

#include <cstdint>
#include <optional>
#include <string>

#include "modules/tray/sni/item.hpp"

namespace vindle::modules::tray::sni {

// The answer to one GetAll of an item's properties.
struct PropertiesAnswer {
  std::uint32_t call = 0;  // the serial `ItemClient::fetch` returned
  std::string owner;       // the unique name that answered; empty when the call failed
  std::optional<ItemProperties> properties;  // nothing when the call failed or was too large
  bool too_large = false;  // the answer was larger than kMaxAnswerBytes and was not read
};

// An item signalled that its icon, title or status changed (one of its New* signals, or
// PropertiesChanged of its interface). A mark for many: every item of `sender` when `path` is
// empty, every item when `sender` is empty too.
struct ItemSignal {
  std::string sender;  // unique name
  std::string path;
};

// The connection to the bus is gone for good.
struct ConnectionLost {};

}  // namespace vindle::modules::tray::sni

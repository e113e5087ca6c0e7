#pragma once

// What the D-Bus thread hands the host: answers to its calls and signals of its items. The host
// takes them on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "modules/tray/sni/item.hpp"

namespace vindle::modules::tray::sni {

// The answer to one GetAll of an item's properties.
struct PropertiesAnswer {
  std::uint64_t call = 0;  // the serial `ItemClient::fetch` returned
  std::string owner;       // the unique name that answered; empty when the call failed
  std::optional<ItemProperties> properties;  // nothing when the call failed
};

// An item signalled that its icon, title or status changed (one of its New* signals, or
// PropertiesChanged of its interface).
struct ItemSignal {
  std::string sender;  // unique name
  std::string path;
};

// A method call on an item has its reply (its failure is already logged).
struct CallFinished {
  std::uint64_t call = 0;
};

// The connection to the bus is gone for good.
struct ConnectionLost {};

using HostEvent = std::variant<PropertiesAnswer, ItemSignal, CallFinished, ConnectionLost>;

}  // namespace vindle::modules::tray::sni

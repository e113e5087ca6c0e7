#pragma once

// Service keys: how an item is named once registered. A key is the watcher's item id: a bus name
// alone, a bus name and an object path joined by ":" (":1.57:/org/example/Item"), or a bus name
// followed directly by a path ("org.example.App/StatusNotifierItem").

#include <string>
#include <string_view>

namespace vindle::modules::tray::sni {

// The object path an item has when its key names none.
inline constexpr std::string_view kDefaultItemPath = "/StatusNotifierItem";

struct ServiceAddress {
  std::string bus_name;
  std::string path;

  bool operator==(const ServiceAddress&) const = default;
};

// Splits a key at its first ":/" (bus name before the ":", path from the "/"), else at its last
// "/", else takes it whole as a bus name at kDefaultItemPath. Never fails; the parts are not
// checked here.
ServiceAddress parse_service(std::string_view key);

}  // namespace vindle::modules::tray::sni

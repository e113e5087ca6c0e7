/*
 * Cuts an item's key into bus name and object path.
 */
#include "modules/tray/sni/service_key.hpp"

namespace vindle::modules::tray::sni {

ServiceAddress parse_service(std::string_view key) {
  // The colon that opens a unique name such as ":1.57" has no "/" after it, so it is passed over.
  if (const auto colon = key.find(":/"); colon != std::string_view::npos) {
    return {std::string(key.substr(0, colon)), std::string(key.substr(colon + 1))};
  }
  if (const auto slash = key.rfind('/'); slash != std::string_view::npos) {
    return {std::string(key.substr(0, slash)), std::string(key.substr(slash))};
  }
  return {std::string(key), std::string(kDefaultItemPath)};
}

}  // namespace vindle::modules::tray::sni

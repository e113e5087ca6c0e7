#pragma once

// The names and the introspection text of the StatusNotifierWatcher service.

#include <string>
#include <string_view>

namespace vindle::modules::tray::sni {

inline constexpr const char* kWatcherBusName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// The watcher interface's element, with `indent` spaces before the interface lines, two more
// before its members (each after a comment block with its description) and four more before
// their arguments. Every line ends with a newline.
std::string watcher_interface_xml(std::size_t indent);

// The whole introspection document of the object: the standard interfaces and, at an indent of
// two, the watcher interface.
std::string watcher_introspection_xml();

}  // namespace vindle::modules::tray::sni

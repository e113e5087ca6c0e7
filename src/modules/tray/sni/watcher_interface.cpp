/*
 * Builds the introspection XML of the watcher object as plain text. The watcher interface is
 * written line by line at an indent the caller chooses, and the whole document puts that same text
 * after a fixed block for the standard interfaces, inside one node element. Each call makes a new
 * string from constants, so the indent is the only input and no state is shared between calls.
 */
#include "modules/tray/sni/watcher_interface.hpp"

namespace vindle::modules::tray::sni {
namespace {

// The standard interfaces the object answers, as every D-Bus object describes them.
constexpr std::string_view kStandardInterfaces =
    R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="GetAll">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <method name="Set">
      <arg type="s" name="interface_name" direction="in"/>
      <arg type="s" name="property_name" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
    <signal name="PropertiesChanged">
      <arg type="s" name="interface_name"/>
      <arg type="a{sv}" name="changed_properties"/>
      <arg type="as" name="invalidated_properties"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg type="s" name="xml_data" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg type="s" name="machine_uuid" direction="out"/>
    </method>
  </interface>
)";

}  // namespace

// The three pads are fixed once from `indent`: with 2, interface lines get 2 spaces, members 4 and
// arguments 6, which matches the fixed block of standard interfaces.
std::string watcher_interface_xml(std::size_t indent) {
  const std::string outer(indent, ' ');
  const std::string member(indent + 2, ' ');
  const std::string arg(indent + 4, ' ');
  std::string xml;
  const auto line = [&xml](const std::string& pad, std::string_view text) {
    xml += pad;
    xml += text;
    xml += '\n';
  };
  // The descriptions passed in start with a space of their own and the closing line has one too,
  // so both stand one column right of the opening line.
  const auto described = [&](std::string_view description, std::string_view text) {
    line(member, "<!--");
    line(member, description);
    line(member, " -->");
    line(member, text);
  };
  line(outer, R"(<interface name="org.kde.StatusNotifierWatcher">)");
  described(" Register a StatusNotifierItem", R"(<method name="RegisterStatusNotifierItem">)");
  line(arg, R"(<arg name="service" type="s" direction="in"/>)");
  line(member, "</method>");
  described(" Register a StatusNotifierHost", R"(<method name="RegisterStatusNotifierHost">)");
  line(arg, R"(<arg name="service" type="s" direction="in"/>)");
  line(member, "</method>");
  described(" Signal: Item registered", R"(<signal name="StatusNotifierItemRegistered">)");
  line(arg, R"(<arg name="service" type="s"/>)");
  line(member, "</signal>");
  described(" Signal: Item unregistered", R"(<signal name="StatusNotifierItemUnregistered">)");
  line(arg, R"(<arg name="service" type="s"/>)");
  line(member, "</signal>");
  described(" Signal: Host registered", R"(<signal name="StatusNotifierHostRegistered">)");
  line(member, "</signal>");
  // A property has no children, so its element closes itself and no closing line follows, unlike
  // methods and signals.
  described(" Whether a host is registered",
            R"(<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>)");
  described(" Protocol version", R"(<property name="ProtocolVersion" type="i" access="read"/>)");
  described(" Get list of registered items",
            R"(<property name="RegisteredStatusNotifierItems" type="as" access="read"/>)");
  line(outer, "</interface>");
  return xml;
}

std::string watcher_introspection_xml() {
  std::string xml =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
      "<node>\n";
  // The constant carries its own two-space indent and ends with a newline, so the next interface
  // can follow directly at the same level.
  xml += kStandardInterfaces;
  xml += watcher_interface_xml(2);
  xml += "</node>\n";
  return xml;
}

}  // namespace vindle::modules::tray::sni

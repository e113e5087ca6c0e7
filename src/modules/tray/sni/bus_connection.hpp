#pragma once

// The daemon's own connection to the session bus.

#include <chrono>

#include "modules/tray/sni/dbus_thread.hpp"
#include "modules/tray/sni/gio.hpp"

namespace vindle::modules::tray::sni {

// Opens a private connection to the bus that DBUS_SESSION_BUS_ADDRESS names, on `thread`'s
// context, and waits at most `timeout` for it (a bus that accepts but never answers cannot hold
// up start-up). The connection never ends the process when the bus goes away (the shared GIO
// connection would raise SIGTERM), and no bus is ever launched for us. Throws Error.
GDBusConnectionPtr connect_session_bus(DbusThread& thread, std::chrono::milliseconds timeout);

}  // namespace vindle::modules::tray::sni

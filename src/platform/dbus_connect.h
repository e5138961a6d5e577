#pragma once

#include <string>

typedef struct DBusConnection DBusConnection;

// Private connections to the session and system buses, for the few services
// that talk D-Bus (tray icon, sleep inhibitor, file manager). The address is
// read from the environment on every call (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus; DBUS_SYSTEM_BUS_ADDRESS, else the standard socket),
// never an automatically started bus. Null when there is no bus. The caller
// closes and unrefs the connection. Any thread.
namespace platform {

std::string SessionBusAddress(); // empty when there is none
DBusConnection* OpenSessionBus();
DBusConnection* OpenSystemBus();

} // namespace platform

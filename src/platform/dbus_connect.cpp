/*
 * Both openers pass an address to Open, which returns either a connection already registered with
 * the bus or null.
 */
#include "platform/dbus_connect.h"

#include <cstdlib>
#include <dbus/dbus.h>
#include <unistd.h>

namespace platform {

namespace {

DBusConnection* Open(const std::string& address) {
    if (address.empty()) return nullptr;
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    // A connection opened by address has no unique name, and the bus accepts no other traffic,
    // until this registration succeeds.
    if (connection && !dbus_bus_register(connection, &error)) {
        // libdbus requires a private connection to be closed before its last reference goes.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    dbus_error_free(&error);
    // With this flag set, libdbus would end the whole process when the bus disconnects.
    if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

} // namespace

std::string SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        // /run/user/1000 gives unix:path=/run/user/1000/bus; only existence is checked, so
        // connecting may still fail.
        if (access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
    }
    return {};
}

DBusConnection* OpenSessionBus() {
    return Open(SessionBusAddress());
}

DBusConnection* OpenSystemBus() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A set address is final: if it fails, the sockets below are not tried.
    if (address && *address) return Open(address);
    for (const char* socket : {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"})
        if (access(socket, F_OK) == 0) return Open(std::string("unix:path=") + socket);
    return nullptr;
}

} // namespace platform

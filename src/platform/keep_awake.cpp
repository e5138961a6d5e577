/*
 * Applies the wanted state in two independent parts: SDL's screen saver switch, set on each call,
 * and a logind descriptor kept between calls. SetKeepAwake gets the descriptor from
 * TakeSleepInhibitor when work starts and closes it when work ends, so g_inhibitFd is both the
 * lock itself and the record that it is held.
 */
#include "platform/keep_awake.h"

#include "platform/dbus_connect.h"
#include "platform/log.h"

#include <SDL.h>
#include <dbus/dbus.h>
#include <unistd.h>

namespace platform {

namespace {

int g_inhibitFd = -1;

// Asks logind for a "sleep" inhibitor; the returned descriptor holds it until closed.
int TakeSleepInhibitor() {
    DBusConnection* bus = OpenSystemBus();
    if (!bus) return -1;
    DBusError error;
    dbus_error_init(&error);
    int fd = -1;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "sleep";
    const char* who = "Ulvo";
    const char* why = "Prehrava se zvuk nebo bezi nahravani";
    const char* mode = "block";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    // A short limit: the UI thread asks, and a hanging logind must not stall it.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 500, &error);
    dbus_message_unref(call);
    if (reply) {
        // libdbus returns a duplicate of the descriptor, so it outlives the reply and the
        // connection, and whoever keeps it must close it.
        if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) fd = -1;
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    // libdbus allows this close only on a private connection, so OpenSystemBus must not return a
    // shared one.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return fd;
}

} // namespace

void SetKeepAwake(bool busy, bool display) {
    if (busy && display)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
    // A failed try leaves -1, so the next busy call asks again, while a busy call with a
    // descriptor held keeps it.
    if (busy && g_inhibitFd < 0) {
        static bool unavailableLogged = false;
        g_inhibitFd = TakeSleepInhibitor();
        if (g_inhibitFd >= 0) {
            Log("uspani: blokovano, dokud hraje zvuk nebo bezi nahravani");
        } else if (!unavailableLogged) {
            unavailableLogged = true;
            Log("uspani: logind neodpovida - uspani systemu nelze blokovat");
        }
    } else if (!busy && g_inhibitFd >= 0) {
        close(g_inhibitFd);
        g_inhibitFd = -1;
        Log("uspani: uvolneno");
    }
}

bool HoldingSleepInhibitor() {
    return g_inhibitFd >= 0;
}

} // namespace platform

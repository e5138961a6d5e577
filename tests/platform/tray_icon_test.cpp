// The tray icon against a small StatusNotifierWatcher of the test's own, on
// a private session bus (dbus-daemon started by the test).
#include "platform/gui_window.h"
#include "platform/tray_icon.h"
#include "private_bus.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Drives a tray icon over a real D-Bus connection, with the test playing the desktop's side on a
// bus of its own. Watcher owns the well-known name and answers registrations on its own thread,
// while Host calls the icon directly and sees its signals just when the test thread pumps its
// connection. The icon's side has to be pumped as well: clicks and a restarted watcher show up in
// the owner window's flags after poll. A watcher must therefore be running before the icon is
// added, and waiting loops must call dispatch or poll themselves.
extern char** environ;

namespace {

using platformtest::PrivateBus;

// Returns a connection that the caller must close and then unref, or null on failure. A privately
// opened connection is not yet known to the bus, so it has to register before it can own names or
// be called.
DBusConnection* Connect(const std::string& address) {
    DBusConnection* c = dbus_connection_open_private(address.c_str(), nullptr);
    if (c && !dbus_bus_register(c, nullptr)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return nullptr;
    }
    // Otherwise a lost bus could end the whole test process.
    if (c) dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

// The notification area's side: the watcher that takes registrations, and
// the host that reads the icon's properties, clicks it and counts its signals.
class Watcher {
public:
    // Each early return leaves running_ false, which is how ok() reports the failure; stop() still
    // closes a connection that was opened.
    explicit Watcher(const std::string& address) : connection_(Connect(address)) {
        if (!connection_) return;
        // Without queueing, a name that is already owned fails here at once instead of leaving
        // this watcher waiting in line behind the owner.
        if (dbus_bus_request_name(connection_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        static const DBusObjectPathVTable vtable = {
            nullptr,
            [](DBusConnection* c, DBusMessage* m, void* data) -> DBusHandlerResult {
                // Left unhandled, other method calls get libdbus's own unknown-method error, so
                // the caller does not wait for its timeout.
                if (!dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem"))
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
                // Stays an empty string if the message carries no string argument.
                const char* service = "";
                dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
                auto* self = static_cast<Watcher*>(data);
                {
                    // This runs on the watcher's thread while the test thread reads the name
                    // through registered(). The text belongs to the message, so it is copied into
                    // the member here.
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->registered_ = service;
                }
                DBusMessage* reply = dbus_message_new_method_return(m);
                // Sending only queues the reply; the loop in thread_ writes it out.
                dbus_connection_send(c, reply, nullptr);
                dbus_message_unref(reply);
                return DBUS_HANDLER_RESULT_HANDLED;
            },
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        dbus_connection_register_object_path(connection_, "/StatusNotifierWatcher", &vtable, this);
        // Must be set before the thread starts, or its loop could see false and end at once.
        running_ = true;
        thread_ = std::thread([this] {
            // The 50 ms limit bounds how long stop() waits for the thread to notice running_ on a
            // quiet bus.
            while (running_ && dbus_connection_read_write_dispatch(connection_, 50)) {
            }
        });
    }
    ~Watcher() { stop(); }
    // The thread must be joined before the connection is closed, because it dispatches on it.
    // Clearing the pointer lets the destructor call this again after a test already has. Closing
    // also makes the bus give up the watcher's name, so a successor can claim it.
    void stop() {
        if (!connection_) return;
        running_ = false;
        if (thread_.joinable()) thread_.join();
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
    }
    bool ok() const { return running_; }
    std::string registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return registered_;
    }

private:
    DBusConnection* connection_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string registered_;
};

class Host {
public:
    explicit Host(const std::string& address) : connection_(Connect(address)) {
        // With no error argument this does not wait for the bus. The bus handles one connection's
        // messages in order, so the match is in force once a later blocking call, such as
        // tooltip(), has its answer.
        dbus_bus_add_match(connection_, "type='signal',interface='org.kde.StatusNotifierItem',member='NewToolTip'",
                           nullptr);
        dbus_connection_add_filter(
            connection_,
            [](DBusConnection*, DBusMessage* m, void* data) -> DBusHandlerResult {
                if (dbus_message_is_signal(m, "org.kde.StatusNotifierItem", "NewToolTip"))
                    ++static_cast<Host*>(data)->newToolTips;
                // A filter that only counts lets the message go on to other handlers.
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            },
            this, nullptr);
    }
    ~Host() {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    // The tooltip's text (its title) as the host reads it; "?" on failure.
    std::string tooltip(const std::string& service) {
        DBusMessage* call = dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem",
                                                         "org.freedesktop.DBus.Properties", "Get");
        const char* interface = "org.kde.StatusNotifierItem";
        const char* property = "ToolTip";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        // Gives null on an error reply as well as after 2 s without one. Signals arriving
        // meanwhile stay queued and are counted by the next dispatch().
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, 2000, nullptr);
        dbus_message_unref(call);
        if (!reply) return "?";
        std::string text = "?";
        DBusMessageIter it, variant, tip;
        dbus_message_iter_init(reply, &it);
        // The reply is a variant holding a struct, hence two steps inward, then two steps forward
        // past the fields before the title.
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            dbus_message_iter_recurse(&variant, &tip);
            dbus_message_iter_next(&tip); // icon name
            dbus_message_iter_next(&tip); // pixmaps
            if (dbus_message_iter_get_arg_type(&tip) == DBUS_TYPE_STRING) {
                const char* title = nullptr;
                dbus_message_iter_get_basic(&tip, &title);
                // The title points into the reply, so it is copied before the reply is released.
                text = title;
            }
        }
        dbus_message_unref(reply);
        return text;
    }
    // Calls the named method with a fixed screen position, and is true only if the icon answers
    // without an error within 2 s.
    bool click(const std::string& service, const char* method) {
        DBusMessage* call =
            dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method);
        dbus_int32_t x = 10, y = 10;
        dbus_message_append_args(call, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, 2000, nullptr);
        dbus_message_unref(call);
        if (reply) dbus_message_unref(reply);
        // Only whether there was a reply matters here; the message itself is already released.
        return reply != nullptr;
    }
    void dispatch() { dbus_connection_read_write_dispatch(connection_, 10); }
    // Changed by the filter inside dispatch(), on the thread that reads it, so it needs no lock.
    int newToolTips = 0;

private:
    DBusConnection* connection_;
};

// The bus is declared first so that it outlives every connection to it, and the owner before the
// tray that points to it.
TEST(TrayIcon, RegistersShowsTheTooltipAndPassesClicksToTheWindow) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    Watcher watcher(bus.address());
    ASSERT_TRUE(watcher.ok());
    Host host(bus.address());
    platform::GuiWindow owner; // only its flags are used

    platform::TrayIcon tray;
    ASSERT_TRUE(tray.add(&owner, "Ulvo v1.0.0 - Píseň"));
    EXPECT_TRUE(tray.added());
    EXPECT_EQ(watcher.registered(), tray.serviceName());
    EXPECT_EQ(host.tooltip(tray.serviceName()), "Ulvo v1.0.0 - Píseň");

    // A changed tooltip is announced once; the same text again is not.
    tray.setTooltip("Ulvo v1.0.0");
    tray.setTooltip("Ulvo v1.0.0");
    // Host has no thread, so the wait itself must dispatch for the signal to be counted.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        host.dispatch();
        return host.newToolTips >= 1;
    }));
    EXPECT_EQ(host.tooltip(tray.serviceName()), "Ulvo v1.0.0");
    // Ten more rounds of up to 10 ms each give a wrongly repeated signal time to arrive before the
    // count is checked.
    for (int i = 0; i < 10; ++i)
        host.dispatch();
    EXPECT_EQ(host.newToolTips, 1);
    // A tooltip is cut to 127 characters.
    tray.setTooltip(std::string(200, 'x'));
    EXPECT_EQ(host.tooltip(tray.serviceName()), std::string(127, 'x'));

    // Clicks reach the owner window's flags in poll.
    ASSERT_TRUE(host.click(tray.serviceName(), "Activate"));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        tray.poll();
        return owner.trayShowRequested;
    }));
    // Checked before the second click, since it shows that Activate does not also ask for the
    // menu.
    EXPECT_FALSE(owner.trayMenuRequested);
    ASSERT_TRUE(host.click(tray.serviceName(), "ContextMenu"));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        tray.poll();
        return owner.trayMenuRequested;
    }));

    // The panel restarts: the window is told, so the icon is added again.
    watcher.stop();
    // Can own the name only because stop() closed the first watcher's connection.
    Watcher again(bus.address());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(testsupport::WaitFor([&] {
        tray.poll();
        return owner.taskbarCreated;
    }));
    tray.remove();
    EXPECT_FALSE(tray.added());
    EXPECT_TRUE(tray.add(&owner, "Ulvo v1.0.0"));
    // The new watcher starts with no registration, so a match proves that the icon registered
    // afresh.
    EXPECT_EQ(again.registered(), tray.serviceName());
}

TEST(TrayIcon, WithoutAHostOrABusTheIconIsUnavailable) {
    platform::GuiWindow owner;
    {
        PrivateBus bus; // a bus, but no watcher on it
        ASSERT_TRUE(bus.ok());
        platform::TrayIcon tray;
        EXPECT_FALSE(tray.add(&owner, "Ulvo v1.0.0"));
        EXPECT_FALSE(tray.added());
    }
    // No session bus at all: refused at once, nothing started.
    testsupport::TempDir runtime;
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied because changing the environment may invalidate what getenv returned; the old
    // pointers then serve only to tell set from unset.
    const std::string kept = oldRuntime ? oldRuntime : "";
    const char* oldBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keptBus = oldBus ? oldBus : "";
    // An empty runtime directory hides the user's bus socket, which D-Bus clients may fall back on
    // when no address is set.
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    platform::TrayIcon tray;
    EXPECT_FALSE(tray.add(&owner, "Ulvo v1.0.0"));
    EXPECT_FALSE(tray.add(nullptr, "Ulvo v1.0.0"));
    // An unset variable is unset again rather than left empty, so later tests in this process see
    // the environment they started with.
    if (oldRuntime)
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    // Needs no else: if it was unset before, it still is.
    if (oldBus) setenv("DBUS_SESSION_BUS_ADDRESS", keptBus.c_str(), 1);
}

} // namespace

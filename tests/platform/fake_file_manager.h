/*
 * Stands in for the desktop's file manager on a D-Bus bus and records the URIs it is asked to
 * show. The constructor connects, claims the well-known name, registers the object and then starts
 * a thread that dispatches calls; a failed connection, registration or name request ends it early
 * and leaves ok() false. The message handler runs on that thread and shares shown_ with the test's
 * thread under mutex_.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <dbus/dbus.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platformtest {

// A file manager that only records what it was asked to show, as
// "method uri".
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        // A private connection belongs to this object alone, so the destructor may close it;
        // libdbus forbids closing shared ones.
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (!connection_ || !dbus_bus_register(connection_, nullptr)) return;
        // Keeps libdbus from ending the test process when the bus goes away.
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        // Without queueing, a name that is already taken fails at once.
        if (dbus_bus_request_name(connection_, "org.freedesktop.FileManager1", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        // The lambda captures nothing, so it converts to the C callback; the object arrives
        // through data.
        static const DBusObjectPathVTable vtable = {
            nullptr,
            [](DBusConnection* c, DBusMessage* m, void* data) -> DBusHandlerResult {
                const bool items = dbus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems");
                if (!items && !dbus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItemProperties"))
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
                char** uris = nullptr;
                int count = 0;
                const char* startup = "";
                if (dbus_message_get_args(m, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &uris, &count,
                                          DBUS_TYPE_STRING, &startup, DBUS_TYPE_INVALID)) {
                    auto* self = static_cast<FakeFileManager*>(data);
                    // Sleeps before taking the lock, so shown() is not held up meanwhile.
                    if (self->slow_) std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    for (int i = 0; i < count; ++i)
                        self->shown_.push_back(std::string(items ? "ShowItems " : "ShowItemProperties ") + uris[i]);
                    // The array was allocated for the caller, while startup points into the
                    // message and is not freed.
                    dbus_free_string_array(uris);
                }
                DBusMessage* reply = dbus_message_new_method_return(m);
                dbus_connection_send(c, reply, nullptr);
                dbus_message_unref(reply);
                return DBUS_HANDLER_RESULT_HANDLED;
            },
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        dbus_connection_register_object_path(connection_, "/org/freedesktop/FileManager1", &vtable, this);
        // Set before the thread starts, or its loop could end at once.
        running_ = true;
        thread_ = std::thread([this] {
            // The 50 ms timeout bounds how long the destructor waits for the loop to see running_
            // cleared.
            while (running_ && dbus_connection_read_write_dispatch(connection_, 50)) {
            }
        });
    }
    ~FakeFileManager() {
        running_ = false;
        // The thread must be finished with the connection before it is closed.
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool ok() const { return running_; }
    // Each answer then takes 0.7 s, as a file manager that is still starting does.
    void answerSlowly() { slow_ = true; }
    std::vector<std::string> shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

private:
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::atomic<bool> slow_{false};
};

} // namespace platformtest

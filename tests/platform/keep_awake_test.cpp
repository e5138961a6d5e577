// Keeping the machine awake: a logind "sleep" inhibitor is held while sound
// plays and let go after, against a stand-in for logind on a private system bus.
#include "platform/keep_awake.h"
#include "private_bus.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Answers Inhibit like logind: the caller gets one end of a pipe and holds
// the inhibitor as long as that end is open; the other end stays here.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) {
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (!connection_ || !dbus_bus_register(connection_, nullptr)) return;
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        if (dbus_bus_request_name(connection_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        static const DBusObjectPathVTable vtable = {
            nullptr,
            [](DBusConnection* c, DBusMessage* m, void* data) -> DBusHandlerResult {
                if (!dbus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit"))
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
                auto* self = static_cast<FakeLogind*>(data);
                const char *what = "", *who = "", *why = "", *mode = "";
                dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                      &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
                int fds[2];
                if (pipe(fds) != 0) return DBUS_HANDLER_RESULT_NEED_MEMORY;
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->requests_.push_back(std::string(what) + "|" + who + "|" + mode);
                    self->heldEnds_.push_back(fds[0]);
                }
                DBusMessage* reply = dbus_message_new_method_return(m);
                dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1], DBUS_TYPE_INVALID);
                dbus_connection_send(c, reply, nullptr);
                dbus_message_unref(reply);
                close(fds[1]); // the message carries its own copy
                return DBUS_HANDLER_RESULT_HANDLED;
            },
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        dbus_connection_register_object_path(connection_, "/org/freedesktop/login1", &vtable, this);
        running_ = true;
        thread_ = std::thread([this] {
            while (running_ && dbus_connection_read_write_dispatch(connection_, 50)) {
            }
        });
    }
    ~FakeLogind() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
        for (int fd : heldEnds_)
            close(fd);
    }
    bool ok() const { return running_; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // True while the caller still holds the inhibitor number i.
    bool held(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (i >= heldEnds_.size()) return false;
        pollfd p{heldEnds_[i], POLLIN, 0};
        return poll(&p, 1, 0) == 0; // the caller's end closed: end of file (readable / hung up)
    }

private:
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> heldEnds_;
};

TEST(KeepAwake, SleepIsHeldOffWhilePlayingAndReleasedAfter) {
    platformtest::PrivateBus bus("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(bus.ok());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ok());

    platform::SetKeepAwake(true, false); // audio only: no picture window
    EXPECT_TRUE(platform::HoldingSleepInhibitor());
    ASSERT_EQ(logind.requests(), (std::vector<std::string>{"sleep|Ulvo|block"}));
    EXPECT_TRUE(logind.held(0));

    platform::SetKeepAwake(false, false);
    EXPECT_FALSE(platform::HoldingSleepInhibitor());
    EXPECT_TRUE(testsupport::WaitFor([&] { return !logind.held(0); }, 2000)) << "the inhibitor was not let go";

    // Playing again takes a new one.
    platform::SetKeepAwake(true, true);
    EXPECT_TRUE(platform::HoldingSleepInhibitor());
    EXPECT_EQ(logind.requests().size(), 2u);
    platform::SetKeepAwake(false, false);
}

TEST(KeepAwake, WithoutLogindPlaybackGoesOnQuickly) {
    platformtest::PrivateBus bus("DBUS_SYSTEM_BUS_ADDRESS"); // a bus without logind
    ASSERT_TRUE(bus.ok());
    const auto start = std::chrono::steady_clock::now();
    platform::SetKeepAwake(true, false);
    EXPECT_FALSE(platform::HoldingSleepInhibitor());
    platform::SetKeepAwake(false, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

} // namespace

// The system's stop requests end the player through its own shutdown: SIGTERM (logout, shutdown, a service stop),
// SIGINT and SIGHUP fade out what plays, save the state and exit 0 within 5 s, without the quit confirmation that
// the window's close button asks. Whichever way the program is ended while an item plays, that item is the
// playlist's current one at the next start. Run on a display of the test's own with a window manager, as on a
// desktop.

#include "platform/build_paths.h"
#include "platform/private_bus.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct StopCase {
    const char* name;
    int signal;
    bool playing;
    // The next item is a FIFO nobody writes: when the short current item ends, its opening hangs for good.
    bool hungNext = false;
};

// The last lines of a log, for the message of a failed case.
std::string LogTail(const std::string& text, size_t lines = 25) {
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsWithStateSavedAndNoQuestion) {
    const StopCase c = GetParam();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir media("ulvo-stop");
    const std::string track = (media / "ton.wav").string();
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + track + "' synth " +
                                      (c.hungNext ? "2" : "60") + " square 0 vol 0.5 >/dev/null 2>&1"),
              0);
    const std::string fifo = (media / "visi.wav").string();
    if (c.hungNext) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    std::filesystem::create_directories(folders.configFolder());
    const std::string stored = "{" + folders.noPluginFoldersMember() +
                               ", \"version\": 1, \"selected\": 0, \"playlists\": [{\"name\": \"Sal\", \"current\": 0, "
                               "\"tracks\": [{\"path\": \"" +
                               track + "\"}" + (c.hungNext ? ", {\"path\": \"" + fifo + "\"}" : std::string()) + "]}]}";
    testsupport::WriteFile(folders.configFolder() / "state.json", stored);

    const std::string output = (media / "vystup.raw").string();
    const std::string errors = (media / "stderr.txt").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    const pid_t pid = testsupport::StartChildProgram(ULVO_BINARY, errors);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_GT(pid, 0);
    testsupport::ChildReaper reaper{pid};

    const unsigned long window = x11.waitForWindow("Ulvo", 20000, true);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    const std::filesystem::path log = folders.dataFolder() / "ulvo.log";
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(log).find("hlavni smycka: start") != std::string::npos; }, 20000));

    if (c.playing) {
        auto sounding = [&] {
            const std::string bytes = testsupport::ReadFile(output);
            const float* samples = reinterpret_cast<const float*>(bytes.data());
            for (size_t i = bytes.size() / sizeof(float); i-- > 0 && i + 48000 > bytes.size() / sizeof(float);)
                if (samples[i] > 0.25f) return true;
            return false;
        };
        const std::string id = std::to_string(window);
        int focused = -1;
        for (int attempt = 0; attempt < 5 && focused != 0; ++attempt)
            focused =
                testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key space >/dev/null 2>&1");
        ASSERT_EQ(focused, 0) << "the player's window never got the keyboard";
        ASSERT_TRUE(testsupport::WaitFor(sounding, 10000)) << "Space did not start the playlist";
        if (c.hungNext) {
            // The 2 s item has ended and the FIFO's opening hangs (it was asked for ahead of the end): the stop below
            // must not wait for that opening.
            ASSERT_TRUE(testsupport::WaitFor([&] { return !sounding(); }, 10000)) << "the first item did not end";
            std::this_thread::sleep_for(500ms);
        }
    }

    kill(pid, c.signal);
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(20ms);
    }
    // A player still running is killed by the reaper on the way out, so that it never outlives the test.
    ASSERT_TRUE(ended) << "the player did not end within 5 s; its log ends with:\n"
                       << LogTail(testsupport::ReadFile(folders.dataFolder() / "ulvo.log"));
    reaper.done = true;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    const std::string logged = testsupport::ReadFile(log);
    EXPECT_NE(logged.find("ukonceni: signal " + std::to_string(c.signal)), std::string::npos);
    EXPECT_NE(logged.find("ulozeni stavu"), std::string::npos) << "the state was not saved at exit";
    EXPECT_FALSE(testsupport::ReadFile(folders.dataFolder() / "ukonceno.ok").empty()) << "no clean-exit marker";
    const std::string saved = testsupport::ReadFile(folders.configFolder() / "state.json");
    EXPECT_NE(saved, stored);
    EXPECT_NE(saved.find(track), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(errors).find("terminate called"), std::string::npos);
}

// The player started on the test's display with the disk sound driver writing to `output`; killed when the object
// goes unless it ended.
struct SignalledPlayer {
    pid_t pid = -1;
    bool ended = false;
    int status = 0;

    SignalledPlayer(const std::string& output, const std::string& errors) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        pid = testsupport::StartChildProgram(ULVO_BINARY, errors);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    ~SignalledPlayer() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool waitExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(20ms);
        }
        return ended;
    }
};

// The level of the last half second the disk driver wrote (the peak of its samples).
float RecentPeak(const std::string& output) {
    const std::string bytes = testsupport::ReadFile(output);
    const float* samples = reinterpret_cast<const float*>(bytes.data());
    const size_t n = bytes.size() / sizeof(float);
    float peak = 0;
    for (size_t i = n; i-- > 0 && i + 48000 > n;)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// What a command prints on its standard output.
std::string CommandOutput(const std::string& commandLine) {
    std::string text;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    pclose(pipe);
    return text;
}

// The notification area's watcher on the test's own session bus: it takes the tray icon's registration.
class TrayWatcher {
public:
    explicit TrayWatcher(const std::string& address) {
        connection_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (connection_ == nullptr || !dbus_bus_register(connection_, nullptr)) return;
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        if (dbus_bus_request_name(connection_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        static const DBusObjectPathVTable vtable = {
            nullptr,
            [](DBusConnection* c, DBusMessage* m, void* data) -> DBusHandlerResult {
                if (!dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem"))
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
                const char* service = "";
                dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
                auto* self = static_cast<TrayWatcher*>(data);
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->registered_ = service;
                    // The item may register by its object path alone: the sender is its service then.
                    if (self->registered_.empty() || self->registered_[0] == '/')
                        self->registered_ = dbus_message_get_sender(m);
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
        dbus_connection_register_object_path(connection_, "/StatusNotifierWatcher", &vtable, this);
        running_ = true;
        thread_ = std::thread([this] {
            while (running_ && dbus_connection_read_write_dispatch(connection_, 50)) {
            }
        });
    }
    ~TrayWatcher() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    std::string registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return registered_;
    }

private:
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string registered_;
};

enum class QuitWay { Signal, CloseConfirmed, TrayMenu };

struct QuitCase {
    const char* name;
    QuitWay way;
};

class QuitWhilePlaying : public ::testing::TestWithParam<QuitCase> {};

// Three items of their own levels; the second plays when the program is ended. After a restart the second is the
// playlist's current item: Space plays it again (heard by its level).
TEST_P(QuitWhilePlaying, KeepsThePlayingItemCurrentForTheNextStart) {
    const QuitCase c = GetParam();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    testsupport::ScopedAppFolders folders;
    // A session bus of the test's own with a notification area, for the tray icon (the player inherits it).
    std::unique_ptr<platformtest::PrivateBus> bus;
    std::unique_ptr<TrayWatcher> watcher;
    if (c.way == QuitWay::TrayMenu) {
        bus = std::make_unique<platformtest::PrivateBus>();
        ASSERT_TRUE(bus->ok()) << "dbus-daemon did not start";
        watcher = std::make_unique<TrayWatcher>(bus->address());
    }
    testsupport::TempDir media("ulvo-quit-current");
    const float levels[3] = {0.2f, 0.5f, 0.8f};
    std::string tracks;
    for (int i = 0; i < 3; ++i) {
        const std::string track = (media / ("ton" + std::to_string(i) + ".wav")).string();
        ASSERT_EQ(testsupport::RunCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + track +
                                          "' synth 60 square 0 vol " + std::to_string(levels[i]) + " >/dev/null 2>&1"),
                  0);
        tracks += std::string(i ? ", " : "") + "{\"path\": \"" + track + "\"}";
    }
    std::filesystem::create_directories(folders.configFolder());
    testsupport::WriteFile(folders.configFolder() / "state.json",
                           "{" + folders.noPluginFoldersMember() +
                               ", \"version\": 1, \"selected\": 0, \"windowGeom\": {\"trayIcon\": true}, "
                               "\"playlists\": [{\"name\": \"Sal\", \"current\": 1, "
                               "\"tracks\": [" +
                               tracks + "]}]}");
    const std::string errors = (media / "stderr.txt").string();
    const std::filesystem::path log = folders.dataFolder() / "ulvo.log";

    // Starts the player, plays the current item with Space and answers the level heard.
    auto startAndPlay = [&](SignalledPlayer& player, const std::string& output, unsigned long& window) {
        window = x11.waitForWindow("Ulvo", 20000, true);
        if (window == 0) return -1.0f;
        if (!testsupport::WaitFor(
                [&] { return testsupport::ReadFile(log).find("hlavni smycka: start") != std::string::npos; }, 20000))
            return -1.0f;
        const std::string id = std::to_string(window);
        int focused = -1;
        for (int attempt = 0; attempt < 5 && focused != 0; ++attempt)
            focused =
                testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key space >/dev/null 2>&1");
        if (focused != 0) return -1.0f;
        if (!testsupport::WaitFor([&] { return RecentPeak(output) > 0.1f; }, 10000)) return 0.0f;
        // Past the fade-in: the last half second holds the item's own level.
        std::this_thread::sleep_for(700ms);
        (void)player;
        return RecentPeak(output);
    };

    {
        const std::string output = (media / "vystup1.raw").string();
        SignalledPlayer player(output, errors);
        ASSERT_GT(player.pid, 0);
        unsigned long window = 0;
        EXPECT_NEAR(startAndPlay(player, output, window), levels[1], 0.05f) << "Space did not play the second item";
        ASSERT_NE(window, 0u);
        if (c.way == QuitWay::Signal) {
            kill(player.pid, SIGTERM);
        } else if (c.way == QuitWay::TrayMenu) {
            // The tray icon's menu, opened where the pointer is, and its last entry "Zavřít — vypnout Ulvo" (the
            // tray's quit ends the program at once; should it ask, Left picks "Ukončit" and Enter answers).
            std::string service;
            ASSERT_TRUE(testsupport::WaitFor([&] { return !(service = watcher->registered()).empty(); }, 10000))
                << "the tray icon did not register";
            ASSERT_EQ(testsupport::RunCommand("xdotool mousemove 300 200 >/dev/null 2>&1"), 0);
            ASSERT_EQ(testsupport::RunCommand("dbus-send --session --type=method_call --dest=" + service +
                                              " /StatusNotifierItem org.kde.StatusNotifierItem.ContextMenu "
                                              "int32:300 int32:200 >/dev/null 2>&1"),
                      0);
            unsigned long popup = 0;
            int px = 0, py = 0, pw = 0, ph = 0;
            ASSERT_TRUE(testsupport::WaitFor(
                [&] {
                    const std::string ids = CommandOutput("xdotool search --onlyvisible --pid " +
                                                          std::to_string(player.pid) + " 2>/dev/null");
                    size_t at = 0;
                    while (at < ids.size()) {
                        size_t end = ids.find('\n', at);
                        if (end == std::string::npos) end = ids.size();
                        const unsigned long id = std::strtoul(ids.substr(at, end - at).c_str(), nullptr, 10);
                        at = end + 1;
                        // The menu opens at the pointer (not the splash, which may still be up).
                        if (id != 0 && id != window && x11.geometry(id, px, py, pw, ph) && std::abs(px - 300) <= 4 &&
                            std::abs(py - 200) <= 4 && pw > 20 && ph > 20) {
                            popup = id;
                            return true;
                        }
                    }
                    return false;
                },
                10000))
                << "the tray menu did not open";
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(x11.geometry(popup, px, py, pw, ph));
            // Pointed at first, so that the menu has seen the pointer over the entry before the button goes down.
            const std::string at = std::to_string(px + 40) + " " + std::to_string(py + ph - 14);
            ASSERT_EQ(testsupport::RunCommand("xdotool mousemove " + at + " sleep 0.3 mousemove " + at +
                                              " sleep 0.2 mousedown 1 sleep 0.1 mouseup 1 >/dev/null 2>&1"),
                      0);
            std::this_thread::sleep_for(300ms);
            if (!player.waitExit(1s)) {
                ASSERT_EQ(testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + std::to_string(window) +
                                                  " key Left sleep 0.2 key Return >/dev/null 2>&1"),
                          0);
            }
        } else {
            // The window's close asks first, as something plays; Left picks "Ukončit" and Enter answers.
            ASSERT_TRUE(x11.requestClose(window));
            std::this_thread::sleep_for(300ms);
            ASSERT_EQ(testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + std::to_string(window) +
                                              " key Left sleep 0.2 key Return >/dev/null 2>&1"),
                      0);
        }
        ASSERT_TRUE(player.waitExit(10s)) << "the player did not end; its log ends with:\n"
                                          << LogTail(testsupport::ReadFile(log));
        EXPECT_TRUE(WIFEXITED(player.status) && WEXITSTATUS(player.status) == 0);
    }
    const std::string saved = testsupport::ReadFile(folders.configFolder() / "state.json");
    EXPECT_NE(saved.find("\"current\": 1"), std::string::npos) << saved;

    {
        const std::string output = (media / "vystup2.raw").string();
        SignalledPlayer player(output, errors);
        ASSERT_GT(player.pid, 0);
        unsigned long window = 0;
        EXPECT_NEAR(startAndPlay(player, output, window), levels[1], 0.05f)
            << "after the restart Space did not play the second item";
        kill(player.pid, SIGTERM);
        EXPECT_TRUE(player.waitExit(10s));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhilePlaying,
                         ::testing::Values(QuitCase{"Sigterm", QuitWay::Signal},
                                           QuitCase{"WindowCloseConfirmed", QuitWay::CloseConfirmed},
                                           QuitCase{"TrayMenu", QuitWay::TrayMenu}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{"TermWhilePlaying", SIGTERM, true},
                                           StopCase{"IntWhilePlaying", SIGINT, true},
                                           StopCase{"HangUpWhileIdle", SIGHUP, false},
                                           StopCase{"TermWhileTheNextItemHangs", SIGTERM, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Threads of a process blocked in opening a FIFO that has no writer; -1 when the kernel does not say.
int ThreadsWaitingInFifoOpen(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    int waiting = 0;
    bool told = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string wchan = testsupport::ReadFile(task.path() / "wchan");
        if (wchan.empty() || wchan == "0") continue;
        told = true;
        if (wchan == "wait_for_partner") ++waiting;
    }
    return told ? waiting : -1;
}

// A playlist holding a FIFO named .mp3 before a good file, started with Space three times at once: the good file
// plays, at most one thread of the player waits in the FIFO however many attempts (metadata, waveform, openings)
// were made on it, and SIGTERM ends the player within 5 s with the log naming the file that does not answer. (That
// the good file's length arrives meanwhile is shown by the engine's own test of a hung file.)
TEST(StopSignalWithAHungFile, OneThreadWaitsInItTheOtherFilePlaysAndTheStopTakesUnderFiveSeconds) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir media("ulvo-hung-stop");
    const std::string fifo = (media / "visi.mp3").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO still waited on after the test gets a writer that leaves at once, and goes.
    struct Release {
        std::string path;
        ~Release() {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            ::unlink(path.c_str());
            if (fd >= 0) ::close(fd);
        }
    } release{fifo};
    const std::string good = (media / "dobry.wav").string();
    ASSERT_EQ(
        testsupport::RunCommand("sox -n -r 48000 -c 2 -b 16 '" + good + "' synth 3 sine 440 vol 0.5 >/dev/null 2>&1"),
        0);
    std::filesystem::create_directories(folders.configFolder());
    testsupport::WriteFile(folders.configFolder() / "state.json",
                           "{" + folders.noPluginFoldersMember() +
                               ", \"version\": 1, \"selected\": 0, \"playlists\": [{\"name\": \"Sal\", \"current\": 0, "
                               "\"tracks\": [{\"path\": \"" +
                               fifo + "\"}, {\"path\": \"" + good + "\"}]}]}");
    const std::string output = (media / "vystup.raw").string();
    const std::filesystem::path log = folders.dataFolder() / "ulvo.log";
    SignalledPlayer player(output, (media / "stderr.txt").string());
    ASSERT_GT(player.pid, 0);
    const unsigned long window = x11.waitForWindow("Ulvo", 20000, true);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(log).find("hlavni smycka: start") != std::string::npos; }, 20000));
    const std::string id = std::to_string(window);
    for (int press = 0; press < 3; ++press) {
        int focused = -1;
        for (int attempt = 0; attempt < 5 && focused != 0; ++attempt)
            focused =
                testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key space >/dev/null 2>&1");
        ASSERT_EQ(focused, 0) << "the player's window never got the keyboard";
    }

    // The good file is heard and an attempt on the FIFO is given up; meanwhile the player's threads in the FIFO are
    // counted.
    int mostWaiting = -1;
    bool heard = false;
    const bool givenUp = testsupport::WaitFor(
        [&] {
            mostWaiting = std::max(mostWaiting, ThreadsWaitingInFifoOpen(player.pid));
            heard = heard || RecentPeak(output) > 0.25f;
            return heard && testsupport::ReadFile(log).find("neodpovida do 4000 ms") != std::string::npos;
        },
        15000);
    EXPECT_TRUE(heard) << "the good file after the FIFO did not play";
    EXPECT_TRUE(givenUp) << "no attempt on the FIFO was given up; the log ends with:\n"
                         << LogTail(testsupport::ReadFile(log));
    mostWaiting = std::max(mostWaiting, ThreadsWaitingInFifoOpen(player.pid));
    if (mostWaiting >= 0) {
        EXPECT_EQ(mostWaiting, 1) << "threads of the player waiting in the FIFO at once";
    }

    kill(player.pid, SIGTERM);
    ASSERT_TRUE(player.waitExit(5s)) << "the player did not end within 5 s; its log ends with:\n"
                                     << LogTail(testsupport::ReadFile(log));
    EXPECT_TRUE(WIFEXITED(player.status))
        << "ended by signal " << (WIFSIGNALED(player.status) ? WTERMSIG(player.status) : 0);
    const std::string logged = testsupport::ReadFile(log);
    EXPECT_NE(logged.find("visi (neodpovida: " + fifo), std::string::npos) << LogTail(logged);
    EXPECT_EQ(logged.find("visi na siti"), std::string::npos);
}

} // namespace

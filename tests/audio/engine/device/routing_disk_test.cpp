// Routes of a playlist on SDL's disk driver: every device is a file (a name that is not in the device list is the
// file's path), so what each route played can be read back. Also the audio mix: heard on the default device through
// the mix outputs, and playlists leaving it safely whether or not its output still runs.

#include "audio/engine/audio_mix.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/held_opening.h"
#include "audio/engine/mix_outputs.h"
#include "audio/engine/player.h"
#include "platform/build_paths.h"
#include "platform/threads.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The disk driver, paced like a real device, with the default device written to `defaultFile`.
struct DiskDriver {
    explicit DiskDriver(const std::string& defaultFile) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        unsetenv("SDL_DISKAUDIODELAY");
        setenv("SDL_DISKAUDIOFILE", defaultFile.c_str(), 1);
    }
    ~DiskDriver() { unsetenv("SDL_DISKAUDIOFILE"); }
};

OutputSelection DeviceRoute(const std::string& name) {
    OutputSelection sel;
    sel.kind = 1;
    std::memcpy(sel.deviceId.data(), name.data(), std::min(name.size(), sel.deviceId.size() - 1));
    return sel;
}

// Float samples written to a device file so far.
size_t CountValue(const std::string& file, float value) {
    const std::string bytes = testsupport::ReadFile(file);
    size_t n = 0;
    for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
        float v;
        std::memcpy(&v, bytes.data() + i, sizeof v);
        n += v == value;
    }
    return n;
}

// Runs the program's per-frame tick until pred holds (or 10 s pass).
template <typename Pred> bool TickUntil(Player& player, Pred pred) {
    return testsupport::WaitFor(
        [&] {
            player.tick(1000.0);
            return pred();
        },
        10000);
}

TEST(DiskRouting, DefaultNamedDeferredAndFallbackRoutes) {
    testsupport::TempDir dir("ulvo-routing");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 20.0, 0.5);
    const std::string defaultOut = (dir / "default.raw").string();
    const std::string first = (dir / "first.raw").string();
    const std::string second = (dir / "second.raw").string();
    DiskDriver driver(defaultOut);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    Playlist* pl = player.createPlaylist("Playlist 1", false);
    EXPECT_EQ(pl->output.kind, 0);
    EXPECT_TRUE(pl->engine.hasDevice());
    pl->addFile(dc);

    // A named device.
    EXPECT_TRUE(pl->applyOutput(player, DeviceRoute(first)));
    EXPECT_EQ(pl->output.kind, 1);
    pl->playTrack(0, false, true);
    ASSERT_TRUE(pl->playing);
    ASSERT_TRUE(TickUntil(player, [&] { return CountValue(first, 0.5f) > 4800; }));

    // A deferred change while playing: shown at once, applied later, playback continues from where it was.
    // (The device files are not in the device list, so the request goes to the playlist directly; the player's own
    // request would resolve an unlisted device to the default.)
    pl->requestOutput(player, DeviceRoute(second));
    EXPECT_TRUE(pl->routePending);
    EXPECT_EQ(std::string(pl->output.deviceId.data()), second);
    EXPECT_TRUE(pl->isPlaying());
    EXPECT_FALSE(std::filesystem::exists(second));
    const double before = pl->position();
    EXPECT_TRUE(player.applyPendingOutput());
    EXPECT_FALSE(pl->routePending);
    // The file is reopened on the playlist's worker: the frames put it back where it was.
    ASSERT_TRUE(TickUntil(player, [&] { return pl->isPlaying(); }));
    EXPECT_GE(pl->position(), before - 0.05);
    ASSERT_TRUE(TickUntil(player, [&] { return CountValue(second, 0.5f) > 4800; }));
    const size_t firstTotal = CountValue(first, 0.5f);
    EXPECT_TRUE(TickUntil(player, [&] { return CountValue(second, 0.5f) > 9600; }));
    EXPECT_EQ(CountValue(first, 0.5f), firstTotal); // the old route is closed

    // A device that cannot be opened: the default device plays on from the position, while the route still names
    // the device and is marked as not connected.
    const double atFallback = pl->position();
    const std::string absent = (dir / "later" / "x.raw").string();
    EXPECT_FALSE(pl->applyOutput(player, DeviceRoute(absent)));
    EXPECT_EQ(pl->output.kind, 1);
    EXPECT_EQ(std::string(pl->output.deviceId.data()), absent);
    EXPECT_TRUE(pl->outputFallback);
    ASSERT_TRUE(TickUntil(player, [&] { return pl->isPlaying(); }));
    EXPECT_GE(pl->position(), atFallback - 0.05);
    ASSERT_TRUE(TickUntil(player, [&] { return CountValue(defaultOut, 0.5f) > 4800; }));

    // The device appears: the frames take the route back by themselves and the default device stops.
    std::filesystem::create_directory(dir / "later");
    ASSERT_TRUE(TickUntil(player, [&] { return !pl->outputFallback && CountValue(absent, 0.5f) > 4800; }));
    EXPECT_EQ(pl->output.kind, 1);
    EXPECT_TRUE(pl->isPlaying());

    // A stored device that is not in the list keeps its name and identifier.
    OutputSelection missing = DeviceRoute("Missing Device");
    missing.deviceName = "Missing Device";
    const OutputSelection resolved = player.resolveOutput(missing);
    EXPECT_EQ(resolved.kind, 1);
    EXPECT_EQ(resolved.deviceName, "Missing Device");
    EXPECT_EQ(player.deviceNameOf(resolved), "Missing Device");

    // A device that goes away while playing (writes to it fail): the next frames move the sound to the default
    // device, and the route keeps naming the device. (On a slow machine it may already fail while being opened,
    // which falls back at once.) The default device is closed now, and opening the disk driver's device starts its
    // file anew, so what it had is cleared here: what counts is what arrives after the fallback. (Left in place, a
    // reopen would empty it mid-count on a machine slow enough to try the device again meanwhile.)
    std::filesystem::remove(defaultOut);
    pl->applyOutput(player, DeviceRoute("/dev/full"));
    EXPECT_EQ(pl->output.kind, 1);
    ASSERT_TRUE(TickUntil(player, [&] { return pl->outputFallback; }));
    EXPECT_EQ(std::string(pl->output.deviceId.data()), "/dev/full");
    EXPECT_TRUE(TickUntil(player, [&] { return pl->isPlaying(); }));
    EXPECT_TRUE(TickUntil(player, [&] { return CountValue(defaultOut, 0.5f) > 4800; }));
    player.removePlaylist(0);
}

// Changing the route while playing reopens the file on the playlist's worker: the call returns while that opening is
// held, the frames go on, and the item plays on the new route from where it was once the opening passes.
TEST(DiskRouting, ARouteChangeWhilePlayingDoesNotWaitForTheReopen) {
    testsupport::TempDir dir("ulvo-reroute");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 20.0, 0.5);
    const std::string defaultOut = (dir / "default.raw").string();
    const std::string moved = (dir / "moved.raw").string();
    DiskDriver driver(defaultOut);
    enginetest::GatedOpening opening;
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    Playlist* pl = player.createPlaylist("Playlist 1", false);
    pl->addFile(dc);
    pl->playTrack(0, false, true);
    ASSERT_TRUE(TickUntil(player, [&] { return pl->isPlaying() && CountValue(defaultOut, 0.5f) > 4800; }));
    ASSERT_TRUE(TickUntil(player, [&] { return pl->preparedIndex < 0 && pl->asyncIndex < 0; }));

    opening.gate->set(true);
    const double before = pl->position();
    pl->applyOutput(player, DeviceRoute(moved));
    ASSERT_TRUE(TickUntil(player, [&] { return opening.gate->holding() > 0; }));
    for (int frame = 0; frame < 5; ++frame)
        player.tick(1000.0);
    EXPECT_EQ(pl->current, 0);
    EXPECT_TRUE(pl->playing);
    EXPECT_FALSE(pl->engine.deckLoaded());

    opening.gate->set(false);
    ASSERT_TRUE(TickUntil(player, [&] { return pl->isPlaying(); }));
    EXPECT_GE(pl->position(), before - 0.05);
    EXPECT_LT(pl->position(), before + 2.0);
    EXPECT_TRUE(TickUntil(player, [&] { return CountValue(moved, 0.5f) > 4800; }));
    EXPECT_EQ(opening.gate->interfaceOpenings(), 0);
    player.removePlaylist(0);
}

// A stand-in for the look at a route that hangs (as opening a stuck device can) until the test lets it go.
struct HangingLook {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> inside{false};
    std::atomic<int> looks{0};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller = std::this_thread::get_id();

    audio::RouteCheck look(const OutputSelection& route) {
        inside = true;
        ++looks;
        if (std::this_thread::get_id() == caller) onCallerThread = true;
        {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        }
        audio::RouteCheck check;
        check.route = route;
        check.available = true;
        inside = false;
        return check;
    }
    void setOpen(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = value;
        }
        released.notify_all();
    }
};

TEST(DiskRouting, AbsentRoutesAreLookedForOffTheFrame) {
    testsupport::TempDir dir("ulvo-route-look");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 30.0, 0.5);
    const std::string defaultOut = (dir / "default.raw").string();
    const std::string absent = (dir / "later" / "x.raw").string();
    HangingLook hanging; // outlives the player's worker
    DiskDriver driver(defaultOut);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    player.routeWatch.setProbe([&hanging](const OutputSelection& route) { return hanging.look(route); });
    Playlist* pl = player.createPlaylist("Playlist 1", false);
    pl->addFile(dc);
    pl->playTrack(0, false, true);
    EXPECT_FALSE(pl->applyOutput(player, DeviceRoute(absent)));
    ASSERT_TRUE(pl->outputFallback);

    // The look hangs: frames go on without waiting for it, one question at a time, the default device playing.
    ASSERT_TRUE(TickUntil(player, [&] { return hanging.inside.load(); }));
    const size_t onDefault = CountValue(defaultOut, 0.5f);
    ASSERT_TRUE(TickUntil(player, [&] { return CountValue(defaultOut, 0.5f) > onDefault + 4800; }));
    EXPECT_TRUE(hanging.inside) << "a frame waited for the look";
    EXPECT_EQ(hanging.looks, 1);
    EXPECT_FALSE(hanging.onCallerThread);
    EXPECT_TRUE(pl->outputFallback);

    // Its answer is taken by a later frame, which takes the route back.
    std::filesystem::create_directory(dir / "later");
    hanging.setOpen(true);
    ASSERT_TRUE(TickUntil(player, [&] { return !pl->outputFallback && CountValue(absent, 0.5f) > 4800; }));
    EXPECT_FALSE(hanging.onCallerThread);

    // At exit the worker is joined, also while a look is under way: stop waits for it rather than giving it up.
    hanging.setOpen(false);
    EXPECT_FALSE(pl->applyOutput(player, DeviceRoute((dir / "gone" / "y.raw").string())));
    ASSERT_TRUE(TickUntil(player, [&] { return hanging.inside.load(); }));
    const unsigned abandoned = platform::AbandonedThreadCount();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hanging.setOpen(true);
    });
    player.routeWatch.stop();
    releaser.join();
    EXPECT_FALSE(hanging.inside);
    EXPECT_EQ(platform::AbandonedThreadCount(), abandoned);
    // Questions after the end are dropped: frames still run.
    for (int i = 0; i < 5; ++i)
        player.tick(1000.0);
    EXPECT_EQ(hanging.looks, 2);
    player.removePlaylist(0);
}

// A device route whose device hangs when it is opened: a FIFO nobody reads yet (the disk driver's open waits for a
// reader). When the route comes back, its device is opened on the route watch's worker: frames keep running while
// that open hangs, and a later frame takes the route back once the device has opened, playing on from there.
TEST(DiskRouting, ADeviceThatHangsWhenOpenedIsOpenedOffTheFrame) {
    // A write to the FIFO after its reader has gone fails instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    testsupport::TempDir dir("ulvo-route-hang");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 30.0, 0.5);
    const std::string defaultOut = (dir / "default.raw").string();
    const std::string stuck = (dir / "later" / "stuck.raw").string();
    DiskDriver driver(defaultOut);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    // The look finds the device at once: only its opening hangs.
    player.routeWatch.setProbe([](const OutputSelection& route) {
        audio::RouteCheck check;
        check.route = route;
        check.available = true;
        return check;
    });
    Playlist* pl = player.createPlaylist("Playlist 1", false);
    pl->addFile(dc);
    pl->playTrack(0, false, true);
    // The route's folder is not there yet: the default device plays meanwhile.
    EXPECT_FALSE(pl->applyOutput(player, DeviceRoute(stuck)));
    ASSERT_TRUE(pl->outputFallback);
    ASSERT_TRUE(TickUntil(player, [&] { return pl->isPlaying() && CountValue(defaultOut, 0.5f) > 4800; }));

    std::filesystem::create_directory(dir / "later");
    ASSERT_EQ(mkfifo(stuck.c_str(), 0600), 0);
    // A reader comes after three seconds: until then opening the device hangs. It leaves when told to.
    std::atomic<size_t> heard{0};
    std::atomic<bool> leave{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int fd = open(stuck.c_str(), O_RDONLY);
        if (fd < 0) return;
        std::vector<char> buffer(65536);
        std::string partial;
        for (ssize_t got; !leave && (got = read(fd, buffer.data(), buffer.size())) > 0;) {
            partial.append(buffer.data(), static_cast<size_t>(got));
            size_t at = 0;
            for (; at + sizeof(float) <= partial.size(); at += sizeof(float)) {
                float v;
                std::memcpy(&v, partial.data() + at, sizeof v);
                if (v == 0.5f) ++heard;
            }
            partial.erase(0, at);
        }
        close(fd);
    });
    double slowest = 0.0;
    const auto hangEnds = Clock::now() + std::chrono::milliseconds(2500);
    while (Clock::now() < hangEnds) {
        const auto t0 = Clock::now();
        player.tick(1000.0);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(slowest, 1.0) << "a frame waited for the device to open";
    EXPECT_TRUE(pl->outputFallback);
    EXPECT_TRUE(pl->isPlaying());

    ASSERT_TRUE(TickUntil(player, [&] { return !pl->outputFallback; }));
    EXPECT_TRUE(TickUntil(player, [&] { return pl->isPlaying() && heard.load() > 4800; }));

    // The reader goes: the device's writes fail and it is lost mid-play. The look (which does not find it) and the
    // default device's opening run on the worker; a later frame moves the playlist there, and it plays on.
    leave = true;
    reader.join();
    const size_t before = CountValue(defaultOut, 0.5f);
    player.routeWatch.setProbe([](const OutputSelection& route) {
        audio::RouteCheck check;
        check.route = route;
        return check;
    });
    ASSERT_TRUE(TickUntil(player, [&] { return pl->outputFallback; }));
    EXPECT_TRUE(TickUntil(player, [&] { return pl->isPlaying() && CountValue(defaultOut, 0.5f) > before + 4800; }));
    player.removePlaylist(0);
}

// The program's way of choosing a device for a playlist: it opens on the route watch's worker. A device whose opening
// hangs (a FIFO nobody reads yet) holds neither the call nor any frame; the playlist plays on the default device
// meanwhile and moves once the device has opened. A device that cannot be opened leaves the default device playing
// with the route kept and marked as not connected.
TEST(DiskRouting, AChosenDeviceIsOpenedOffTheFrame) {
    std::signal(SIGPIPE, SIG_IGN);
    testsupport::TempDir dir("ulvo-route-choose");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 30.0, 0.5);
    const std::string defaultOut = (dir / "default.raw").string();
    const std::string stuck = (dir / "stuck.raw").string();
    DiskDriver driver(defaultOut);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    player.openDriversInBackground = true;
    // The device files are not in the device list: the look finds them, only opening them can fail or hang.
    player.routeWatch.setProbe([](const OutputSelection& route) {
        audio::RouteCheck check;
        check.route = route;
        check.available = true;
        return check;
    });
    Playlist* pl = player.createPlaylist("Playlist 1", false);
    pl->addFile(dc);
    pl->playTrack(0, false, true);
    ASSERT_TRUE(TickUntil(player, [&] { return pl->isPlaying() && CountValue(defaultOut, 0.5f) > 4800; }));

    double slowest = 0.0;
    auto timed = [&](auto&& call) {
        const auto t0 = Clock::now();
        call();
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
    };
    auto framesUntil = [&](auto pred) {
        return testsupport::WaitFor(
            [&] {
                timed([&] { player.tick(1000.0); });
                return pred();
            },
            15000);
    };

    ASSERT_EQ(mkfifo(stuck.c_str(), 0600), 0);
    std::atomic<size_t> heard{0};
    std::atomic<bool> leave{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int fd = open(stuck.c_str(), O_RDONLY);
        if (fd < 0) return;
        std::vector<char> buffer(65536);
        for (ssize_t got; !leave && (got = read(fd, buffer.data(), buffer.size())) > 0;)
            for (ssize_t at = 0; at + 4 <= got; at += 4) {
                float v;
                std::memcpy(&v, buffer.data() + at, sizeof v);
                if (v == 0.5f) ++heard;
            }
        close(fd);
    });
    timed([&] { EXPECT_FALSE(pl->applyOutput(player, DeviceRoute(stuck))); });
    EXPECT_EQ(pl->output.kind, 1);
    EXPECT_EQ(std::string(pl->output.deviceId.data()), stuck);
    EXPECT_TRUE(pl->engine.hasDevice());
    const size_t onDefault = CountValue(defaultOut, 0.5f);
    EXPECT_TRUE(framesUntil([&] { return CountValue(defaultOut, 0.5f) > onDefault + 4800; }))
        << "the default device stopped while the chosen one opened";
    ASSERT_TRUE(framesUntil([&] { return !pl->routeFailing; }));
    EXPECT_FALSE(pl->outputFallback);
    EXPECT_TRUE(framesUntil([&] { return pl->isPlaying() && heard.load() > 4800; }));

    // A device that cannot be opened (its folder is not there).
    const std::string absent = (dir / "gone" / "x.raw").string();
    timed([&] { EXPECT_FALSE(pl->applyOutput(player, DeviceRoute(absent))); });
    leave = true;
    ASSERT_TRUE(framesUntil([&] { return !pl->routeFailing; }));
    reader.join();
    EXPECT_TRUE(pl->outputFallback);
    EXPECT_EQ(pl->output.kind, 1);
    EXPECT_EQ(std::string(pl->output.deviceId.data()), absent);
    const size_t beforeFallback = CountValue(defaultOut, 0.5f);
    EXPECT_TRUE(framesUntil([&] { return pl->isPlaying() && CountValue(defaultOut, 0.5f) > beforeFallback + 4800; }));
    EXPECT_LT(slowest, 0.5);
    player.removePlaylist(0);
}

TEST(DiskRouting, MixIsHeardOnTheDefaultDeviceThroughItsOutputs) {
    testsupport::TempDir dir("ulvo-routing-mix");
    const std::string dc = enginetest::MakeDc(dir, "dc.wav", 20.0, 0.25);
    const std::string out = (dir / "mix.raw").string();
    DiskDriver driver(out);
    audio::AudioMix mix; // outlives the player, whose playlists leave it
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    mix.configure(48000.0, 2048);
    player.mix = &mix;
    audio::MixOutput main;
    audio::MixAsioConsole console(&mix);
    audio::MixOutputs outputs(&mix, &main, &console, &player, &player.asioRegistry);
    const audio::MixOutputConfig config; // the default device, Master
    auto now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };

    outputs.tick(config, mix.hasActiveStrip(), false, now());
    EXPECT_FALSE(outputs.isActive()); // nothing routed: kept closed

    Playlist* pl = player.createPlaylist("Playlist 1", false);
    OutputSelection toMix;
    toMix.kind = 3;
    ASSERT_TRUE(pl->applyOutput(player, toMix));
    EXPECT_EQ(mix.findPlayerStrip(pl), audio::AudioMix::kInputStrips);
    pl->addFile(dc);
    pl->playTrack(0, false, true);
    outputs.tick(config, mix.hasActiveStrip(), false, now());
    ASSERT_TRUE(outputs.isActive()) << outputs.state().status;
    EXPECT_FALSE(outputs.statusText().empty());
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            player.tick(1000.0);
            outputs.tick(config, mix.hasActiveStrip(), false, now());
            return outputs.state().running && CountValue(out, 0.25f) > 4800;
        },
        10000));

    // The playlist leaves the mix while it renders: the engine comes back through the retire ring.
    const auto t0 = Clock::now();
    player.removePlaylist(0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(mix.strip(audio::AudioMix::kInputStrips).source.load(), nullptr);
    EXPECT_FALSE(mix.hasActiveStrip());
    outputs.tick(config, mix.hasActiveStrip(), false, now());
    EXPECT_FALSE(outputs.isActive()); // closed again once no strip has a source
}

TEST(DiskRouting, MixWithoutAFreePlayerStripOrWithoutAMixFallsBackToTheDefaultDevice) {
    testsupport::TempDir dir("ulvo-routing-full");
    DiskDriver driver((dir / "default.raw").string());
    audio::AudioMix mix;
    Player player;
    mix.configure(48000.0, 2048);
    int owners[audio::AudioMix::kPlayerStrips];
    for (int& o : owners)
        ASSERT_GE(mix.acquirePlayerStrip(&o), 0);
    OutputSelection toMix;
    toMix.kind = 3;
    Playlist* pl = player.createPlaylist("Playlist 17", true);
    EXPECT_FALSE(pl->applyOutput(player, toMix, &player.asioRegistry, &mix));
    EXPECT_EQ(pl->output.kind, 3); // still the chosen route, not connected
    EXPECT_TRUE(pl->outputFallback);
    EXPECT_TRUE(pl->engine.hasDevice());
    EXPECT_EQ(mix.findPlayerStrip(pl), -1);
    // No mix at all, and a driver route without a registry, fall back the same way.
    EXPECT_FALSE(pl->applyOutput(player, toMix, &player.asioRegistry, nullptr));
    EXPECT_EQ(pl->output.kind, 3);
    OutputSelection toDriver;
    toDriver.kind = 2;
    toDriver.asioDriver = "anything";
    EXPECT_FALSE(pl->applyOutput(player, toDriver, nullptr, &mix));
    EXPECT_EQ(pl->output.kind, 2);
    EXPECT_TRUE(pl->outputFallback);
    EXPECT_TRUE(pl->engine.hasDevice());
    // The default device is always there: choosing it ends the fallback.
    EXPECT_TRUE(pl->applyOutput(player, OutputSelection{}));
    EXPECT_FALSE(pl->outputFallback);
    player.removePlaylist(0);
}

// ulvo-play --route: each form of route plays the file (or refuses clearly) on the disk driver.
TEST(DiskRouting, PlayToolRoutes) {
    testsupport::TempDir dir("ulvo-routing-tool");
    const std::string file = enginetest::MakeDc(dir, "dc.wav", 0.5, 0.5);
    const std::string named = (dir / "named.raw").string();
    const std::string fallback = (dir / "default.raw").string();
    struct Case {
        const char* what;
        std::string route;
        int exitCode;
        std::string heardIn; // the device file that must hold the sound, empty for none
    } cases[] = {
        {"named device", "device:" + named, 0, named},
        {"mix strip", "mix:2", 0, fallback},
        {"missing server", "driver:ulvo-no-such-server:1", 1, ""},
        {"bad channel", "driver:x:0", 2, ""},
        {"bad strip", "mix:17", 2, ""},
        {"unknown kind", "speaker:1", 2, ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(named);
        std::filesystem::remove(fallback);
        const std::string cmd = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + fallback + "' " + ULVO_PLAY_PATH +
                                " --route '" + c.route + "' '" + file + "' > '" + (dir / "log.txt").string() + "' 2>&1";
        EXPECT_EQ(testsupport::RunCommand(cmd), c.exitCode) << c.what << ": " << testsupport::ReadFile(dir / "log.txt");
        if (!c.heardIn.empty()) {
            EXPECT_GT(CountValue(c.heardIn, 0.5f), 2u * 12000u) << c.what;
        }
    }
}

// A playlist leaving the mix must leave no pointer to its engine on the strip, whatever the mix output does: running
// (the engine comes back through the retire ring), stalled after adopting it, or interrupted mid-way.
TEST(DiskRouting, LeavingTheMixNeverLeavesTheEngineOnItsStrip) {
    testsupport::TempDir dir("ulvo-routing-detach");
    DiskDriver driver((dir / "default.raw").string());
    audio::AudioMix mix; // outlives the player, whose playlists leave it
    Player player;
    mix.configure(48000.0, 256);
    player.mix = &mix;
    OutputSelection toMix;
    toMix.kind = 3;
    std::vector<float> block(2 * 256);
    audio::MixBusSource master;
    master.mix = &mix;

    // Stalled: one block adopted the engine, then the output stopped calling.
    Playlist* pl = player.createPlaylist("stalled", true);
    ASSERT_TRUE(pl->applyOutput(player, toMix));
    const int strip = mix.findPlayerStrip(pl);
    ASSERT_GE(strip, 0);
    master.read(block.data(), 256);
    ASSERT_EQ(mix.strip(strip).source.load(), &pl->engine);
    const auto t0 = Clock::now();
    player.removePlaylist(0);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(mix.strip(strip).source.load(), nullptr);
    EXPECT_EQ(mix.strip(strip).pendingSource.load(), nullptr);
    EXPECT_EQ(mix.findPlayerStrip(pl), -1);
    master.read(block.data(), 256);
    EXPECT_FALSE(mix.stripWasActive(strip));

    // Running, and stalling or resuming at any moment while playlists come and go.
    std::atomic<bool> quit{false}, pause{false};
    std::thread audio([&] {
        audio::MixBusSource puller;
        puller.mix = &mix;
        std::vector<float> buf(2 * 256);
        while (!quit.load()) {
            if (pause.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                puller.read(buf.data(), 256);
        }
    });
    for (int round = 0; round < 12; ++round) {
        Playlist* p = player.createPlaylist("round", true);
        ASSERT_TRUE(p->applyOutput(player, toMix));
        const int s = mix.findPlayerStrip(p);
        pause.store(round % 3 == 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const audio::IAudioReadable* engine = &p->engine;
        player.removePlaylist(player.indexOfPlaylist(p));
        EXPECT_NE(mix.strip(s).source.load(), engine) << "round " << round;
        EXPECT_NE(mix.strip(s).pendingSource.load(), engine) << "round " << round;
        pause.store(false);
    }
    quit.store(true);
    audio.join();
}

} // namespace

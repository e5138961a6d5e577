// Playlists and the audio mix on JACK: channel pairs and mono channels of one shared server, ports that stay while
// tracks change, the mix's console on channel pairs, a second server as a second driver, and a server that goes away
// while playing. One server is shared by every case of this program.

#include "audio/core/multichannel_driver.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/mix_outputs.h"
#include "audio/engine/player.h"
#include "jack_fixture.h"
#include "platform/build_paths.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using jacktest::JackServer;
using jacktest::Recorder;
using jacktest::SlowHelper;
// The helper script SlowHelper slows down, named while the program is one thread.
[[maybe_unused]] const bool kSlowHelperNamed = SlowHelper::Install();

JackServer* gServer = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<JackServer>("a");
        ASSERT_TRUE(server_->start()) << "jackd did not start";
        gServer = server_.get();
    }
    void TearDown() override {
        gServer = nullptr;
        server_.reset();
    }

private:
    std::unique_ptr<JackServer> server_;
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

OutputSelection DriverRoute(const std::string& server, int startChannel, bool mono = false) {
    OutputSelection sel;
    sel.kind = 2;
    sel.asioDriver = server;
    sel.startChannel = startChannel;
    sel.mono = mono;
    return sel;
}

// A Recorder of one server on a thread of its own, so that the program's frames run on while it opens and connects
// (libjack's calls for a client, its close above all, stay on the thread that opened it).
class RecorderAside {
public:
    explicit RecorderAside(const std::string& server) : thread_([this, server] { run(server); }) {}
    ~RecorderAside() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        thread_.join();
    }
    RecorderAside(const RecorderAside&) = delete;
    RecorderAside& operator=(const RecorderAside&) = delete;

    // Connects the outputs of `client` once the recorder is open.
    void listenTo(const std::string& client) {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = client;
    }
    // Connected, with `value` as the last sample of the input.
    bool hears(int channel, float value) const {
        const Recorder* r = listening_.load();
        return r != nullptr && r->last(channel) == value;
    }

private:
    void run(const std::string& server) {
        Recorder rec;
        const bool opened = rec.open(server);
        for (;;) {
            std::string client;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done_) break;
                client = client_;
            }
            if (opened && listening_.load() == nullptr && !client.empty() && rec.listenTo(client)) listening_ = &rec;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        listening_ = nullptr;
    }

    std::mutex mutex_;
    std::string client_;
    bool done_ = false;
    std::atomic<const Recorder*> listening_{nullptr};
    std::thread thread_;
};

// The default device (the fallback of every route) writes to a file of the test's folder.
struct JackRig : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(gServer, nullptr);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        unsetenv("SDL_DISKAUDIODELAY");
        setenv("SDL_DISKAUDIOFILE", (dir / "default.raw").string().c_str(), 1);
        player = std::make_unique<Player>();
        ASSERT_TRUE(player->isAudioReady());
    }
    void TearDown() override {
        player.reset();
        unsetenv("SDL_DISKAUDIOFILE");
    }
    Playlist* playing(const std::string& file, const OutputSelection& route) {
        Playlist* pl = player->createPlaylist(file, true);
        EXPECT_TRUE(pl->applyOutput(*player, route));
        pl->parallel = true;
        pl->addFile(file);
        pl->playTrack(0, false, true);
        EXPECT_TRUE(pl->playing);
        return pl;
    }
    template <typename Pred> bool tickUntil(Pred pred, int ms = 10000) {
        return testsupport::WaitFor(
            [&] {
                player->tick(1000.0);
                return pred();
            },
            ms);
    }
    // As tickUntil, noting the longest tick in slowestTick (seconds).
    template <typename Pred> bool tickTimedUntil(Pred pred, int ms = 15000) {
        return testsupport::WaitFor(
            [&] {
                const auto t0 = Clock::now();
                player->tick(1000.0);
                slowestTick = std::max(slowestTick, std::chrono::duration<double>(Clock::now() - t0).count());
                return pred();
            },
            ms);
    }
    // A parallel playlist on the default device playing a constant of `value` for 20 s.
    Playlist* playingOnDefault(const std::string& file, double value) {
        Playlist* pl = player->createPlaylist(file, false);
        pl->parallel = true;
        pl->addFile(enginetest::MakeDc(dir, file, 20.0, value));
        pl->playTrack(0, false, true);
        EXPECT_TRUE(tickUntil([&] { return pl->isPlaying(); }));
        return pl;
    }
    // Chooses a route as the interface does, timing the call (seconds).
    double choose(Playlist* pl, const OutputSelection& route) {
        const auto t0 = Clock::now();
        pl->applyOutput(*player, route);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    testsupport::TempDir dir{"ulvo-jack"};
    std::unique_ptr<Player> player;
    double slowestTick = 0.0;
};

TEST_F(JackRig, PlaylistsShareOneServerOnTheirOwnChannels) {
    const std::string server = gServer->name();
    const auto drivers = audio::AsioBus::listDrivers();
    EXPECT_TRUE(std::any_of(drivers.begin(), drivers.end(), [&](const auto& d) { return d.name == server; }));
    EXPECT_EQ(player->asioRegistry.outputChannels(server), 8);

    Playlist* half = playing(enginetest::MakeDc(dir, "half.wav", 20.0, 0.5), DriverRoute(server, 0));
    Playlist* quarter = playing(enginetest::MakeDc(dir, "quarter.wav", 20.0, 0.25), DriverRoute(server, 2));
    Playlist* mono = playing(enginetest::MakeDc(dir, "eighth.wav", 20.0, 0.125), DriverRoute(server, 4, true));
    EXPECT_EQ(player->asioRegistry.users(server), 3);
    audio::AsioBus* bus = player->asioRegistry.find(server);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(half->asioBus, bus);
    EXPECT_EQ(mono->asioBus, bus);
    EXPECT_EQ(bus->clientName().rfind("ulvo", 0), 0u);
    // What the interface shows as output latency (and aligns the waveform with) includes the rings' lead. A loaded
    // machine may grow the lead at any moment; the shown latency follows it at the next frame.
    EXPECT_GT(bus->addedOutputLatencyFrames(), 0);
    double shown = 0.0, lead = 0.0;
    EXPECT_TRUE(tickUntil([&] {
        shown = half->engine.deviceLatency();
        lead = (256.0 + bus->addedOutputLatencyFrames()) / 48000.0;
        return std::abs(shown - lead) < 1e-9;
    })) << "shown " << shown << " s, the server's period and the lead " << lead << " s";

    // The program's outputs are connected to the server's playback ports in channel order.
    jack_client_t* probe = nullptr;
    Recorder rec;
    ASSERT_TRUE(rec.open(server));
    probe = rec.client();
    for (int i = 1; i <= 8; ++i) {
        jack_port_t* port = jack_port_by_name(probe, (bus->clientName() + ":out_" + std::to_string(i)).c_str());
        ASSERT_NE(port, nullptr) << i;
        EXPECT_TRUE(jack_port_connected_to(port, ("system:playback_" + std::to_string(i)).c_str())) << i;
    }
    ASSERT_TRUE(rec.listenTo(bus->clientName()));
    const float expected[8] = {0.5f, 0.5f, 0.25f, 0.25f, 0.125f, 0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(tickUntil([&] {
        for (int i = 0; i < 8; ++i)
            if (rec.last(i) != expected[i]) return false;
        return true;
    })) << rec.last(0)
        << " " << rec.last(2) << " " << rec.last(4) << " " << rec.last(5);

    // An input tap on the same running driver receives every cycle's inputs, interleaved.
    std::atomic<int> tapCycles{0}, tapShape{0};
    const int tap = bus->addInputTap([&](const float*, int frames, int channels) {
        tapCycles.fetch_add(1);
        tapShape.store(frames * 100 + channels);
    });
    EXPECT_TRUE(tickUntil([&] { return tapCycles.load() > 3; }));
    EXPECT_EQ(tapShape.load(), 256 * 100 + 8);
    bus->removeInputTap(tap);

    // A stall longer than the largest lead makes the output run that far ahead from then on, and the latency the
    // playlists align their shown position with follows at their next tick.
    constexpr int kMaxLead = audio::core::MultichannelDriver::kMaxOutputLeadFrames;
    bus->stallForTest(kMaxLead / 256 + 4);
    EXPECT_TRUE(tickUntil([&] { return bus->addedOutputLatencyFrames() == kMaxLead; }));
    EXPECT_TRUE(tickUntil([&] { return half->engine.deviceLatency() == (256.0 + kMaxLead) / 48000.0; }));
    EXPECT_DOUBLE_EQ(mono->engine.deviceLatency(), (256.0 + kMaxLead) / 48000.0);
    // Once output arrives in time again the lead comes back down, and the shown positions follow it.
    const int startLead = 512;
    bus->setLeadRecovery(0.5, 0.02);
    EXPECT_TRUE(tickUntil([&] { return half->engine.deviceLatency() == (256.0 + startLead) / 48000.0; }, 30000))
        << bus->addedOutputLatencyFrames();
    EXPECT_EQ(bus->addedOutputLatencyFrames(), startLead);

    // Moving a playlist to other channels of the same driver keeps it playing on the same bus.
    const double before = quarter->position();
    EXPECT_TRUE(quarter->applyOutput(*player, DriverRoute(server, 6)));
    EXPECT_EQ(quarter->asioBus, bus);
    EXPECT_EQ(player->asioRegistry.users(server), 3);
    EXPECT_TRUE(quarter->isPlaying());
    EXPECT_GE(quarter->position(), before);
    EXPECT_TRUE(tickUntil([&] { return rec.last(2) == 0.0f && rec.last(6) == 0.25f && rec.last(7) == 0.25f; }));

    // A deferred request replaces `output` before it is applied: applying it still leaves the right driver.
    mono->requestOutput(*player, OutputSelection{});
    EXPECT_TRUE(mono->applyPendingOutput());
    EXPECT_EQ(mono->asioBus, nullptr);
    EXPECT_EQ(player->asioRegistry.users(server), 2);
    EXPECT_TRUE(tickUntil([&] { return rec.last(4) == 0.0f; }));
    mono->requestOutput(*player, DriverRoute(server, 4, true));
    EXPECT_TRUE(mono->applyPendingOutput());
    EXPECT_EQ(player->asioRegistry.users(server), 3);

    // Leaving: the last user closes the client.
    player->removePlaylist(player->indexOfPlaylist(half));
    player->removePlaylist(player->indexOfPlaylist(quarter));
    EXPECT_EQ(player->asioRegistry.users(server), 1);
    player->removePlaylist(player->indexOfPlaylist(mono));
    EXPECT_EQ(player->asioRegistry.find(server), nullptr);
}

TEST_F(JackRig, PortsStayRegisteredWhileTracksChange) {
    const std::string server = gServer->name();
    Playlist* pl = player->createPlaylist("tracks", true);
    ASSERT_TRUE(pl->applyOutput(*player, DriverRoute(server, 0)));
    const std::string client = pl->asioBus->clientName();
    Recorder rec;
    ASSERT_TRUE(rec.open(server));
    ASSERT_TRUE(rec.listenTo(client));
    const int registeredBefore = rec.registrations();
    for (int i = 0; i < 4; ++i)
        pl->addFile(enginetest::MakeDc(dir, "t" + std::to_string(i) + ".wav", 0.3, 0.1 * (i + 1)));
    pl->playTrack(0, false, true);
    int seenLast = -1;
    ASSERT_TRUE(tickUntil([&] {
        seenLast = std::max(seenLast, pl->current);
        return !pl->playing;
    }));
    EXPECT_EQ(seenLast, 3);
    EXPECT_EQ(rec.unregistrations(), 0);
    EXPECT_EQ(rec.registrations(), registeredBefore);
    jack_port_t* port = jack_port_by_name(rec.client(), (client + ":out_1").c_str());
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(jack_port_connected_to(port, "system:playback_1"));
    EXPECT_EQ(pl->asioBus->clientName(), client);
}

TEST_F(JackRig, MixPlaysOnChannelPairsOfTheServer) {
    const std::string server = gServer->name();
    audio::AudioMix mix;
    mix.configure(48000.0, 2048);
    player->mix = &mix;
    // Playlists leave the mix before it goes, also when a check fails early.
    struct LeaveMix {
        Player& p;
        ~LeaveMix() {
            while (p.playlistCount() > 0)
                p.removePlaylist(0);
        }
    } leaveMix{*player};
    audio::MixOutput main;
    audio::MixAsioConsole console(&mix);
    audio::MixOutputs outputs(&mix, &main, &console, player.get(), &player->asioRegistry);
    audio::MixOutputConfig config;
    config.console.driver = server; // Master 1-2, A 3-4, B 5-6
    auto now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };

    OutputSelection toMix;
    toMix.kind = 3;
    Playlist* pl = playing(enginetest::MakeDc(dir, "mix.wav", 20.0, 0.5), toMix);
    const int strip = mix.findPlayerStrip(pl);
    ASSERT_GE(strip, 0);
    mix.setStripBus(strip, 1, true); // also on A
    outputs.tick(config, mix.hasActiveStrip(), false, now());
    ASSERT_TRUE(outputs.isActive()) << outputs.state().status;
    EXPECT_EQ(outputs.statusText(), "JACK: " + server + ", Master 1-2, A 3-4, B 5-6");

    Recorder rec;
    ASSERT_TRUE(rec.open(server));
    ASSERT_TRUE(rec.listenTo(console.bus->clientName()));
    EXPECT_TRUE(tickUntil([&] {
        outputs.tick(config, mix.hasActiveStrip(), false, now());
        return rec.last(0) == 0.5f && rec.last(1) == 0.5f && rec.last(2) == 0.5f && rec.last(3) == 0.5f &&
               rec.last(4) == 0.0f && outputs.state().running;
    }));

    // A playlist on the same server beside the mix shares the client.
    Playlist* direct = playing(enginetest::MakeDc(dir, "direct.wav", 20.0, 0.25), DriverRoute(server, 6));
    EXPECT_EQ(direct->asioBus, console.bus);
    EXPECT_TRUE(tickUntil([&] { return rec.last(6) == 0.25f && rec.last(0) == 0.5f; }));

    player->removePlaylist(player->indexOfPlaylist(pl));
    outputs.tick(config, mix.hasActiveStrip(), false, now());
    EXPECT_FALSE(outputs.isActive());
    EXPECT_EQ(player->asioRegistry.users(server), 1); // only the direct playlist
    player->removePlaylist(player->indexOfPlaylist(direct));
    EXPECT_EQ(player->asioRegistry.find(server), nullptr);
}

// The console chosen as the program does it: the server's client opens beside the frame while the mix plays on the
// device it was on; the console takes over once the client runs. A server that cannot be opened stops the mix's
// outputs with the reason as status, as before; going back to the device while the server opens gives the opening
// up and leaves no client behind.
TEST_F(JackRig, TheConsoleOpensBesideTheFrameAndTakesOverOnceItRuns) {
    const std::string server = gServer->name();
    player->openDriversInBackground = true;
    audio::AudioMix mix;
    mix.configure(48000.0, 2048);
    player->mix = &mix;
    struct LeaveMix {
        Player& p;
        ~LeaveMix() {
            while (p.playlistCount() > 0)
                p.removePlaylist(0);
        }
    } leaveMix{*player};
    audio::MixOutput main;
    audio::MixAsioConsole console(&mix);
    audio::MixOutputs outputs(&mix, &main, &console, player.get(), &player->asioRegistry);
    audio::MixOutputConfig config;
    auto now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
    auto framesUntil = [&](auto pred) {
        return tickTimedUntil([&] {
            const auto t0 = Clock::now();
            outputs.tick(config, mix.hasActiveStrip(), false, now());
            slowestTick = std::max(slowestTick, std::chrono::duration<double>(Clock::now() - t0).count());
            return pred();
        });
    };

    OutputSelection toMix;
    toMix.kind = 3;
    playing(enginetest::MakeDc(dir, "console.wav", 20.0, 0.5), toMix);
    ASSERT_TRUE(framesUntil([&] { return main.isOpenAndStarted(); })) << outputs.state().status;

    {
        SlowHelper slow(1.5);
        config.console.driver = server;
        ASSERT_TRUE(framesUntil([&] { return console.opening(); }));
        EXPECT_TRUE(main.isOpenAndStarted());
        EXPECT_TRUE(outputs.isActive());
        ASSERT_TRUE(framesUntil([&] { return console.isRunning(); })) << outputs.state().status;
    }
    EXPECT_FALSE(console.opening());
    EXPECT_FALSE(main.isOpenAndStarted());
    EXPECT_EQ(outputs.statusText(), "JACK: " + server + ", Master 1-2, A 3-4, B 5-6");
    Recorder rec;
    ASSERT_TRUE(rec.open(server));
    ASSERT_TRUE(rec.listenTo(console.bus->clientName()));
    EXPECT_TRUE(framesUntil([&] { return rec.last(0) == 0.5f && rec.last(1) == 0.5f && rec.last(2) == 0.0f; }));

    config.console.driver = server + "-absent";
    ASSERT_TRUE(framesUntil([&] { return !console.opening() && !outputs.isActive(); }));
    EXPECT_FALSE(outputs.state().status.empty());
    EXPECT_EQ(player->asioRegistry.users(server), 0);

    {
        SlowHelper slow(1.0);
        config.console.driver = server;
        ASSERT_TRUE(framesUntil([&] { return console.opening(); }));
        config.console.driver.clear();
        ASSERT_TRUE(framesUntil([&] { return main.isOpenAndStarted(); })) << outputs.state().status;
        EXPECT_FALSE(console.opening());
        ASSERT_TRUE(tickUntil([&] { return !player->asioRegistry.opening(server); }));
    }
    player->tick(1000.0);
    EXPECT_EQ(player->asioRegistry.find(server), nullptr);
    EXPECT_LT(slowestTick, 0.5);
}

TEST_F(JackRig, PlayToolPlaysThroughAServer) {
    const std::string file = enginetest::MakeDc(dir, "tool.wav", 0.5, 0.5);
    const std::string log = (dir / "log.txt").string();
    const std::string cmd = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + (dir / "tool.raw").string() + "' " +
                            ULVO_PLAY_PATH + " --route 'driver:" + gServer->name() + ":3:mono' '" + file + "' > '" +
                            log + "' 2>&1";
    EXPECT_EQ(testsupport::RunCommand(cmd), 0) << testsupport::ReadFile(log);
    EXPECT_NE(testsupport::ReadFile(log).find("1: " + file), std::string::npos);
}

TEST_F(JackRig, ASecondServerIsASecondDriverAndItsLossFallsBackWithoutBlocking) {
    const std::string first = gServer->name();
    JackServer second("b");
    ASSERT_TRUE(second.start());
    Playlist* onFirst = playing(enginetest::MakeDc(dir, "first.wav", 20.0, 0.5), DriverRoute(first, 0));
    Playlist* onSecond = playing(enginetest::MakeDc(dir, "second.wav", 20.0, 0.25), DriverRoute(second.name(), 2));
    ASSERT_NE(onFirst->asioBus, nullptr);
    ASSERT_NE(onSecond->asioBus, nullptr);
    EXPECT_NE(onFirst->asioBus, onSecond->asioBus);
    // (libjack serves one server per process: the test listens to one server at a time.)
    {
        Recorder recSecond;
        ASSERT_TRUE(recSecond.open(second.name()));
        ASSERT_TRUE(recSecond.listenTo(onSecond->asioBus->clientName()));
        EXPECT_TRUE(tickUntil([&] { return recSecond.last(2) == 0.25f && recSecond.last(3) == 0.25f; }));
        EXPECT_EQ(recSecond.last(0), 0.0f);
    }

    // The second server goes away mid-play: its playlist moves to the default device and plays on, still routed to
    // the server; the frame loop never waits long.
    const double position = onSecond->position();
    second.stop();
    double slowest = 0.0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const auto t0 = Clock::now();
            player->tick(1000.0);
            slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
            return onSecond->outputFallback;
        },
        10000));
    EXPECT_LT(slowest, 0.2);
    EXPECT_EQ(onSecond->output.kind, 2);
    EXPECT_EQ(onSecond->output.asioDriver, second.name());
    // The track reopens for the default device on a worker and plays on from where it was.
    EXPECT_TRUE(tickUntil([&] { return onSecond->isPlaying(); }));
    EXPECT_TRUE(onSecond->engine.hasDevice());
    EXPECT_GE(onSecond->position(), position);
    EXPECT_EQ(onSecond->asioBus, nullptr);
    EXPECT_EQ(player->asioRegistry.find(second.name()), nullptr);

    // The first server plays on untouched; a missing server is refused with the driver's error.
    Recorder recFirst;
    ASSERT_TRUE(recFirst.open(first));
    ASSERT_TRUE(recFirst.listenTo(onFirst->asioBus->clientName()));
    EXPECT_TRUE(tickUntil([&] { return recFirst.last(0) == 0.5f && recFirst.last(2) == 0.0f; }));
    EXPECT_EQ(onFirst->output.kind, 2);
    std::string error;
    const auto t0 = Clock::now();
    EXPECT_EQ(player->asioRegistry.acquire(second.name(), &error), nullptr);
    EXPECT_EQ(error, "JACK server nenalezen (neběží).");
    EXPECT_EQ(player->asioRegistry.outputChannels(second.name()), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));

    // The server runs again: the playlist takes its route back by itself and plays on from where it was.
    const double beforeReturn = onSecond->position();
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(tickUntil([&] { return !onSecond->outputFallback; }, 15000));
    ASSERT_NE(onSecond->asioBus, nullptr);
    EXPECT_EQ(onSecond->output.startChannel, 2);
    EXPECT_TRUE(tickUntil([&] { return onSecond->isPlaying(); }));
    EXPECT_GE(onSecond->position(), beforeReturn);
}

// The interface's way: a driver that does not run yet is opened beside the frame. The call and every frame return at
// once while the helper takes its time; the playlists play on where they were and are taken over, together on one
// client, once it runs.
TEST_F(JackRig, AChosenDriverOpensBesideTheFrameAndIsTakenOverOnceItRuns) {
    const std::string server = gServer->name();
    player->openDriversInBackground = true;
    Playlist* half = playingOnDefault("half.wav", 0.5);
    Playlist* quarter = playingOnDefault("quarter.wav", 0.25);
    const double halfBefore = half->position();
    {
        SlowHelper slow(1.5);
        EXPECT_LT(choose(half, DriverRoute(server, 0)), 0.5);
        EXPECT_LT(choose(quarter, DriverRoute(server, 2)), 0.5);
        EXPECT_TRUE(player->asioRegistry.opening(server));
        for (Playlist* pl : {half, quarter}) {
            EXPECT_TRUE(pl->routeOpening);
            EXPECT_EQ(pl->output.kind, 2);
            EXPECT_EQ(pl->output.asioDriver, server);
            EXPECT_EQ(pl->asioBus, nullptr);
            EXPECT_TRUE(pl->engine.hasDevice());
            EXPECT_TRUE(pl->isPlaying());
        }
        EXPECT_EQ(quarter->output.startChannel, 2);
        ASSERT_TRUE(tickTimedUntil([&] { return half->asioBus != nullptr && quarter->asioBus != nullptr; }));
    }
    EXPECT_LT(slowestTick, 0.5);
    EXPECT_EQ(half->asioBus, quarter->asioBus);
    EXPECT_EQ(player->asioRegistry.users(server), 2);
    EXPECT_FALSE(player->asioRegistry.opening(server));
    for (Playlist* pl : {half, quarter}) {
        EXPECT_FALSE(pl->routeOpening);
        EXPECT_FALSE(pl->outputFallback);
        EXPECT_FALSE(pl->engine.hasDevice());
    }
    Recorder rec;
    ASSERT_TRUE(rec.open(server));
    ASSERT_TRUE(rec.listenTo(half->asioBus->clientName()));
    const float expected[6] = {0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.0f};
    EXPECT_TRUE(tickUntil([&] {
        for (int i = 0; i < 6; ++i)
            if (rec.last(i) != expected[i]) return false;
        return true;
    })) << rec.last(0)
        << " " << rec.last(2) << " " << rec.last(4);
    EXPECT_TRUE(tickUntil([&] { return half->isPlaying(); }));
    EXPECT_GE(half->position(), halfBefore);
}

// A driver that cannot be opened: the playlist ends on the default device with the route kept (and shown as not
// connected), from the default device and from another driver alike; choosing something else while the driver
// opens gives the opening up, and the client opened for nobody is closed again.
TEST_F(JackRig, AChosenDriverThatDoesNotOpenLeavesTheDefaultDeviceAndTheRouteKept) {
    const std::string server = gServer->name();
    const std::string absent = server + "-absent";
    player->openDriversInBackground = true;
    struct Case {
        const char* from;
        bool onDriver;
    };
    for (const Case& c : {Case{"the default device", false}, Case{"another driver", true}}) {
        SCOPED_TRACE(c.from);
        Playlist* pl = playingOnDefault(std::string("from-") + (c.onDriver ? "driver" : "default") + ".wav", 0.5);
        if (c.onDriver) {
            choose(pl, DriverRoute(server, 0));
            ASSERT_TRUE(tickUntil([&] { return pl->asioBus != nullptr; }));
        }
        EXPECT_LT(choose(pl, DriverRoute(absent, 2)), 0.5);
        ASSERT_TRUE(tickTimedUntil([&] { return !pl->routeOpening && !pl->routeFailing; }));
        EXPECT_TRUE(pl->outputFallback);
        EXPECT_EQ(pl->output.kind, 2);
        EXPECT_EQ(pl->output.asioDriver, absent);
        EXPECT_EQ(pl->output.startChannel, 2);
        EXPECT_EQ(pl->asioBus, nullptr);
        EXPECT_TRUE(pl->engine.hasDevice());
        EXPECT_TRUE(tickUntil([&] { return pl->isPlaying(); }));
        EXPECT_EQ(player->asioRegistry.find(server), nullptr);
        player->removePlaylist(player->indexOfPlaylist(pl));
    }
    EXPECT_LT(slowestTick, 0.5);

    Playlist* pl = playingOnDefault("change.wav", 0.5);
    {
        SlowHelper slow(1.0);
        choose(pl, DriverRoute(server, 0));
        EXPECT_TRUE(pl->routeOpening);
        choose(pl, OutputSelection{});
        EXPECT_FALSE(pl->routeOpening);
        EXPECT_EQ(pl->output.kind, 0);
        ASSERT_TRUE(tickUntil([&] { return !player->asioRegistry.opening(server); }));
    }
    player->tick(1000.0);
    EXPECT_EQ(player->asioRegistry.find(server), nullptr);
    EXPECT_EQ(pl->asioBus, nullptr);
    EXPECT_FALSE(pl->outputFallback);
    EXPECT_TRUE(pl->engine.hasDevice());
}

// A server that went away runs again: its playlist's route comes back on its own without a frame waiting for the
// helper, and the sound arrives on its channels again.
TEST_F(JackRig, ALostDriverComesBackWithoutHoldingTheFrame) {
    JackServer second("back");
    ASSERT_TRUE(second.start());
    player->openDriversInBackground = true;
    Playlist* pl = playingOnDefault("back.wav", 0.5);
    choose(pl, DriverRoute(second.name(), 4));
    ASSERT_TRUE(tickUntil([&] { return pl->asioBus != nullptr; }));
    second.stop();
    ASSERT_TRUE(tickUntil([&] { return pl->outputFallback && pl->engine.hasDevice(); }));
    ASSERT_TRUE(second.start());
    {
        SlowHelper slow(1.5);
        ASSERT_TRUE(tickTimedUntil([&] { return !pl->outputFallback && pl->asioBus != nullptr; }, 20000));
    }
    EXPECT_LT(slowestTick, 0.5);
    EXPECT_EQ(pl->output.startChannel, 4);
    Recorder rec;
    ASSERT_TRUE(rec.open(second.name()));
    ASSERT_TRUE(rec.listenTo(pl->asioBus->clientName()));
    EXPECT_TRUE(tickUntil([&] { return rec.last(4) == 0.5f && rec.last(5) == 0.5f && rec.last(0) == 0.0f; }));
}

// A server that goes away and runs again while two playlists are routed to it, one playing and one idle. Whether both
// had moved to the default device by then or the looks for their lost route end only once the server is back (the
// default device slow to open): both take the server back together, the playing one's sound is on its channels
// within a second of the server's return, and from then on the default device plays nothing.
TEST_F(JackRig, AServerThatReturnsTakesBackItsPlaylistsAtOnceAndNeverLeavesThemOnTheDefaultDevice) {
    JackServer server("return");
    ASSERT_TRUE(server.start());
    player->openDriversInBackground = true;
    // While `held`, the route watch's looks wait once they have looked, as a worker that takes long to open the
    // default device after its look does (shared with the worker, which may outlive the case's frame).
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto heldLooks = std::make_shared<std::atomic<int>>(0);
    player->routeWatch.setProbe([held, heldLooks, context = &player->context](const OutputSelection& route) {
        const audio::RouteCheck check = Player::ProbeRoute(*context, route);
        if (held->load()) ++*heldLooks;
        for (const auto until = Clock::now() + std::chrono::seconds(30); held->load() && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return check;
    });
    const std::string defaultOut = (dir / "default.raw").string();
    Playlist* idle = player->createPlaylist("idle", true);
    idle->parallel = true;
    idle->addFile(enginetest::MakeDc(dir, "idle.wav", 30.0, 0.25));
    choose(idle, DriverRoute(server.name(), 2));
    Playlist* heard = playingOnDefault("heard.wav", 0.5);
    choose(heard, DriverRoute(server.name(), 0));
    auto onServer = [&](const Playlist* pl) { return pl->asioBus != nullptr && !pl->asioBus->lost(); };
    ASSERT_TRUE(tickUntil([&] { return onServer(idle) && onServer(heard); }));

    // Starts the server again and runs frames until the playing playlist is heard on its channels; true when that
    // took at most a second from the server's return and both playlists were back on it in the same frame.
    auto comesBack = [&](auto onReturn) {
        if (!server.start()) return false;
        const auto back = Clock::now();
        onReturn();
        RecorderAside rec(server.name());
        int frame = 0, idleBack = -1, heardBack = -1;
        const bool heardAgain = tickUntil([&] {
            ++frame;
            if (idleBack < 0 && onServer(idle)) idleBack = frame;
            if (heardBack < 0 && onServer(heard)) {
                heardBack = frame;
                rec.listenTo(heard->asioBus->clientName());
            }
            return rec.hears(0, 0.5f) && rec.hears(1, 0.5f);
        });
        const double took = std::chrono::duration<double>(Clock::now() - back).count();
        EXPECT_TRUE(heardAgain);
        EXPECT_LE(took, 1.0) << "the playing playlist was heard on the server again only after " << took << " s";
        EXPECT_EQ(idleBack, heardBack) << "the playlists took the server back in different frames";
        EXPECT_TRUE(rec.hears(2, 0.0f));
        EXPECT_FALSE(heard->outputFallback);
        EXPECT_FALSE(idle->outputFallback);
        EXPECT_FALSE(heard->engine.hasDevice());
        EXPECT_FALSE(idle->engine.hasDevice());
        return heardAgain && took <= 1.0 && idleBack == heardBack;
    };

    // Both had moved to the default device: the playing one is heard there until the server is back.
    server.stop();
    ASSERT_TRUE(tickUntil([&] {
        return heard->outputFallback && idle->outputFallback && heard->engine.hasDevice() && heard->isPlaying();
    }));
    EXPECT_TRUE(comesBack([] {}));
    // The default device is closed: nothing more reaches it.
    std::error_code error;
    const auto defaultBytes = std::filesystem::file_size(defaultOut, error);
    for (const auto until = Clock::now() + std::chrono::milliseconds(300); Clock::now() < until;)
        player->tick(1000.0);
    EXPECT_EQ(std::filesystem::file_size(defaultOut, error), defaultBytes);
    std::filesystem::remove(defaultOut);

    // The looks for the lost routes found the server gone and go on only once it is back: it is taken back, and the
    // default device (opened by the looks) plays nothing of the playlist.
    held->store(true);
    server.stop();
    auto lost = [](const Playlist* pl) { return pl->asioBus != nullptr && pl->asioBus->lost(); };
    ASSERT_TRUE(tickUntil([&] { return lost(heard) && lost(idle) && heldLooks->load() > 0; }));
    EXPECT_TRUE(comesBack([&] { held->store(false); }));
    for (const auto until = Clock::now() + std::chrono::milliseconds(300); Clock::now() < until;)
        player->tick(1000.0);
    const std::vector<float> onDefault = enginetest::ReadRaw(defaultOut);
    EXPECT_EQ(std::count(onDefault.begin(), onDefault.end(), 0.5f), 0)
        << "the playlist played on the default device after the server's return";
}

} // namespace

// Playback control over a real engine pulled without a device: the order of items in each play mode, end-of-track
// actions, skipping unplayable files, and the pending switch after a fade-out.

#include "audio/effects/builtin_effects.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "engine_media.h"
#include "net/http_connection.h"
#include "platform/log.h"
#include "playlist_fixture.h"
#include "support/http_test_server.h"
#include "support/network_failures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::MakeCorrupt;
using enginetest::MakeDc;

using enginetest::LogCapture;

class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-playback");
        for (int i = 0; i < 5; ++i)
            shortFiles_.push_back(MakeDc(*dir_, "short" + std::to_string(i) + ".wav", 0.1, 0.1 * (i + 1)));
        longFile_ = MakeDc(*dir_, "long.wav", 2.0, 0.5);
        mid_ = MakeDc(*dir_, "mid.wav", 0.3, 0.5);
        for (int i = 0; i < 5; ++i)
            corrupt_.push_back(MakeCorrupt(*dir_, "broken" + std::to_string(i) + ".wav"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(pl.engine.openWithoutDevice(48000, 2)); }

    // One frame of the program: the audio side delivers a block, then the per-frame tick runs. Files decode in the
    // background; a real device would play silence meanwhile, the test waits so that every block carries sound.
    void pump(uint64_t frames = 2048) {
        if (pl.engine.deckLoaded()) pl.engine.waitUntilDecoded(5000);
        buf.resize(frames * 2);
        pl.engine.read(buf.data(), frames);
        pl.tick(1000.0);
    }

    // Pumps until the playlist stops or `starts` starts were seen; returns the items in the order they started
    // (a restart of the same item counts as a start).
    std::vector<int> run(size_t starts, int maxFrames = 400) {
        std::vector<int> seen;
        int last = -2;
        double lastPos = -1.0;
        for (int i = 0; i < maxFrames && seen.size() < starts; ++i) {
            const double pos = pl.engine.position();
            if (pl.playing && (pl.current != last || pos + 0.02 < lastPos)) seen.push_back(pl.current);
            last = pl.current;
            lastPos = pos;
            if (!pl.playing && pl.pendingSwitch < 0) break;
            pump();
        }
        return seen;
    }

    static testsupport::TempDir* dir_;
    static std::vector<std::string> shortFiles_, corrupt_;
    static std::string longFile_, mid_;
    Playlist pl{"Test"};
    std::vector<float> buf;
};

testsupport::TempDir* Playback::dir_ = nullptr;
std::vector<std::string> Playback::shortFiles_, Playback::corrupt_;
std::string Playback::longFile_, Playback::mid_;

struct Scenario {
    const char* name;
    std::vector<char> items; // 'g' a playable short file, 'x' a corrupt file
    std::function<void(Playlist&)> settings;
    int startAt;
    size_t starts;
    std::vector<int> expected;
    bool playingAfter;
};

TEST_F(Playback, OrderInEachMode) {
    const Scenario scenarios[] = {
        {"in order, stops after the last", {'g', 'g', 'g'}, [](Playlist&) {}, 0, 10, {0, 1, 2}, false},
        {"loop continues with the first",
         {'g', 'g', 'g'},
         [](Playlist& p) { p.loop = true; },
         1,
         5,
         {1, 2, 0, 1, 2},
         true},
        {"loop one repeats the item", {'g', 'g', 'g'}, [](Playlist& p) { p.loopOne = true; }, 1, 3, {1, 1, 1}, true},
        {"corrupt item in the middle is skipped", {'g', 'x', 'g'}, [](Playlist&) {}, 0, 10, {0, 2}, false},
        {"corrupt first item skips to the next", {'x', 'g', 'g'}, [](Playlist&) {}, 0, 10, {1, 2}, false},
        {"corrupt last item with loop wraps",
         {'g', 'g', 'x'},
         [](Playlist& p) { p.loop = true; },
         1,
         3,
         {1, 0, 1},
         true},
        {"shuffle on one item goes past the end", {'g'}, [](Playlist& p) { p.shuffle = true; }, 0, 10, {0}, false},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        pl.stop();
        while (!pl.tracks.empty())
            pl.removeTrack(0);
        pl.loop = pl.loopOne = pl.shuffle = false;
        int g = 0, x = 0;
        for (char c : s.items)
            pl.addFile(c == 'g' ? shortFiles_[g++] : corrupt_[x++]);
        s.settings(pl);
        pl.playTrack(s.startAt, false, true);
        EXPECT_EQ(run(s.starts), s.expected);
        EXPECT_EQ(pl.playing, s.playingAfter);
        for (int i = 0; i < pl.count(); ++i)
            EXPECT_EQ(pl.tracks[i].availability == 2, s.items[i] == 'x') << "item " << i;
    }
}

TEST_F(Playback, ShuffleWithoutRepeatsCoversEveryItemOnce) {
    for (int i = 0; i < 5; ++i)
        pl.addFile(shortFiles_[i]);
    pl.shuffle = pl.shuffleNoRepeat = true;
    std::srand(7);
    pl.current = 0;
    std::vector<int> order{0};
    for (int k = 0; k < 14; ++k) {
        const int m = pl.nextIndex();
        ASSERT_GE(m, 0);
        ASSERT_LT(m, 5);
        order.push_back(m);
        pl.current = m;
    }
    // The first cycle holds every item exactly once; a new cycle never repeats the item that is current.
    std::set<int> first(order.begin(), order.begin() + 5);
    EXPECT_EQ(first.size(), 5u);
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_NE(order[i], order[i - 1]);

    // Played through the playlist itself: five starts, five different items.
    pl.current = 0;
    pl.shufflePlayedSize = 0;
    pl.playTrack(0, false, true);
    const std::vector<int> played = run(5);
    EXPECT_EQ(std::set<int>(played.begin(), played.end()).size(), 5u);
}

TEST_F(Playback, ShuffleWithRepeatsAlternatesTwoItems) {
    pl.addFile(shortFiles_[0]);
    pl.addFile(shortFiles_[1]);
    pl.shuffle = true;
    pl.current = 0;
    for (int i = 0; i < 6; ++i) {
        const int m = pl.nextIndex();
        EXPECT_EQ(m, 1 - pl.current);
        pl.current = m;
    }
}

TEST_F(Playback, EndOfTrackActions) {
    for (int i = 0; i < 3; ++i)
        pl.addFile(shortFiles_[i]);
    // 1: cue the next item and wait.
    pl.endOfTrackAction = 1;
    pl.playTrack(0, false, true);
    run(10);
    EXPECT_FALSE(pl.playing);
    EXPECT_EQ(pl.current, 1);
    EXPECT_TRUE(pl.engine.deckLoaded());
    EXPECT_FALSE(pl.engine.isPlaying());
    EXPECT_TRUE(pl.tracks[0].played);

    // 2: stay on the item, rewound.
    pl.endOfTrackAction = 2;
    pl.playTrack(2, false, true);
    run(10);
    EXPECT_FALSE(pl.playing);
    EXPECT_EQ(pl.current, 2);
    EXPECT_FALSE(pl.engine.isPlaying());
    EXPECT_NEAR(pl.engine.position(), 0.0, 1e-9);
}

TEST_F(Playback, CueOnLastItemStopsWithoutLoopAndCuesFirstWithLoop) {
    LogCapture log;
    pl.addFile(shortFiles_[0]);
    pl.addFile(shortFiles_[1]);
    pl.endOfTrackAction = 1;
    pl.playTrack(1, false, true);
    run(10);
    EXPECT_FALSE(pl.playing);
    EXPECT_EQ(log.count("playlist 'Test': STOP (duvod neuveden)"), 1);
    pl.loop = true;
    pl.playTrack(1, false, true);
    run(10);
    EXPECT_EQ(pl.current, 0);
    EXPECT_TRUE(pl.engine.deckLoaded());
    EXPECT_FALSE(pl.playing);
}

// The same lines and the same stop whether files open on the calling thread or on a worker, as the program opens
// them (the tick then meets each failure).
struct OpeningMode {
    const char* name;
    bool background;
};
const OpeningMode kOpeningModes[] = {{"on the calling thread", false}, {"on a worker", true}};

struct BackgroundOpeningFor {
    const bool was = Playlist::BackgroundOpening();
    explicit BackgroundOpeningFor(bool on) { Playlist::SetBackgroundOpening(on); }
    ~BackgroundOpeningFor() { Playlist::SetBackgroundOpening(was); }
};

// Ticks until the playlist stops playing (or a generous number of frames went by).
void TickUntilStopped(Playlist& p) {
    std::vector<float> block(2048 * 2);
    for (int i = 0; i < 2000 && p.playing; ++i) {
        p.engine.read(block.data(), 2048);
        p.tick(1000.0);
        if (p.playing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(Playback, NoPlayableItemStopsWithTheLines) {
    for (const OpeningMode& mode : kOpeningModes) {
        SCOPED_TRACE(mode.name);
        const BackgroundOpeningFor opening(mode.background);
        LogCapture log;
        Playlist p("Fail");
        ASSERT_TRUE(p.engine.openWithoutDevice(48000, 2));
        for (int i = 0; i < 5; ++i)
            p.addFile(corrupt_[i]);
        p.loop = true;
        p.playTrack(0, false, true);
        TickUntilStopped(p);
        EXPECT_FALSE(p.playing);
        EXPECT_EQ(log.count("nejde otevrit, zkousim dalsi skladbu"), 1);
        EXPECT_EQ(log.count("taky nejde otevrit"), 4);
        EXPECT_EQ(log.count("prehravani: zadna skladba v playlistu nejde otevrit, zastavuji"), 1);
        for (const PlaylistTrack& t : p.tracks)
            EXPECT_EQ(t.availability, 2);
        // Known-unavailable items are passed over without opening on the next attempt; only the first one is named.
        p.playTrack(0, false, true);
        TickUntilStopped(p);
        EXPECT_FALSE(p.playing);
        EXPECT_EQ(log.count("je znama jako nedostupna"), 1);
        EXPECT_EQ(log.count("taky nejde otevrit"), 4);
        EXPECT_EQ(log.count("prehravani: zadna skladba v playlistu nejde otevrit, zastavuji"), 2);
    }
}

// Without loop, a playlist whose last item fails stops at once after the first line; a file renamed away is logged
// as missing, not as a foreign format.
TEST_F(Playback, AListEndingOnAFailingItemStopsAtOnce) {
    const std::string renamed = (*dir_ / "renamed-away.wav").string();
    const struct {
        const char* name;
        std::string last;
        const char* reason;
    } cases[] = {
        {"corrupt", corrupt_[0], "soubor se nepodarilo rozebrat (cizi format nebo torzo)"},
        {"missing", renamed, "soubor chybi (smazany, presunuty nebo prejmenovany)"},
    };
    for (const OpeningMode& mode : kOpeningModes)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode.name) + ", " + c.name);
            const BackgroundOpeningFor opening(mode.background);
            LogCapture log;
            Playlist other("Other");
            ASSERT_TRUE(other.engine.openWithoutDevice(48000, 2));
            other.addFile(shortFiles_[0]);
            other.addFile(c.last);
            other.tracks[1].availability = 0;
            other.playTrack(1, false, true);
            TickUntilStopped(other);
            EXPECT_FALSE(other.playing);
            EXPECT_EQ(log.count("neprehravam: " + c.last + " - " + c.reason), 1);
            EXPECT_EQ(log.count("nejde otevrit, zkousim dalsi skladbu"), 1);
            EXPECT_EQ(log.count("prehravani: zadna skladba v playlistu nejde otevrit, zastavuji"), 1);
            EXPECT_EQ(log.count("taky nejde otevrit"), 0);
            EXPECT_EQ(other.tracks[1].availability, 2);
        }
}

// An address whose connection breaks off half-way and cannot be taken up again: the item fails while playing (its
// end is logged as a failure with the source's text, it is marked unavailable) and the playlist goes on.
TEST_F(Playback, ASourceFailingWhilePlayingIsLoggedAndTheListGoesOn) {
    LogCapture log;
    testsupport::HttpTestServer server;
    testsupport::HttpScript broken;
    broken.body = testsupport::ReadFile(longFile_);
    broken.honourRange = true;
    broken.acceptRanges = true;
    broken.dropAfter = static_cast<int64_t>(broken.body.size() / 2);
    broken.dropTimes = 1;
    broken.failRequests = {2};
    broken.failStatus = 404;
    server.route("/long.wav", broken);
    // The address carries a token: the log line must show it redacted.
    const std::string address = server.url("/long.wav") + "?static=true&api_key=0123456789abcdef";
    const std::string logged = server.url("/long.wav") + "?static=true&api_key=...";
    pl.addFile(address);
    pl.addFile(shortFiles_[0]);
    pl.playTrack(0, false, true);
    ASSERT_TRUE(pl.playing);
    EXPECT_EQ(run(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(log.count("prehravani: \"" + logged + "\" selhalo behem prehravani: server odpovedel 404 (Not Found)"),
              1);
    EXPECT_EQ(log.count("0123456789abcdef"), 0);
    EXPECT_EQ(pl.tracks[0].availability, 2);
    EXPECT_EQ(pl.tracks[0].failure, "server odpovedel 404 (Not Found)");
    EXPECT_NE(pl.tracks[1].availability, 2);
}

// Each kind of network failure gives its own text in the item's row and the log, naming the server, the connection
// or TLS rather than the file's format; the token in the addresses shows nowhere; the list goes on to the next item.
TEST_F(Playback, EachNetworkFailureNamesItsLayer) {
    LogCapture log;
    const net::HttpSourceTimings saved = net::GetHttpSourceTimings();
    net::SetHttpSourceTimingsForTesting({400, 1000}); // short stall limit, short reconnect pauses
    testsupport::HttpTestServer server;
    testsupport::PlainTextListener plain;
    const auto cases = testsupport::RouteNetworkFailures(server, plain, testsupport::ReadFile(longFile_));
    for (const testsupport::NetworkFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Playlist list("Sit");
        ASSERT_TRUE(list.engine.openWithoutDevice(48000, 2));
        list.addFile(c.address);
        list.addFile(shortFiles_[0]);
        list.playTrack(0, false, true);
        // Addresses open in the background; the item plays until its source gives up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (list.tracks[0].failure.empty() && std::chrono::steady_clock::now() < deadline) {
            buf.resize(4096);
            list.engine.read(buf.data(), 2048);
            list.tick(1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(list.tracks[0].failure.rfind(c.expected, 0), 0u) << list.tracks[0].failure;
        EXPECT_EQ(list.tracks[0].availability, 2);
        EXPECT_GE(log.count(list.tracks[0].failure), 1);
    }
    net::SetHttpSourceTimingsForTesting(saved);
    EXPECT_EQ(log.count(testsupport::kFailureToken), 0);
}

// Without a crossfade, a switch fades out and waits; it is carried out once the level is at 0.02 or below...
TEST_F(Playback, PendingSwitchWaitsForTheFade) {
    pl.addFile(longFile_);
    pl.addFile(shortFiles_[0]);
    pl.addFile(shortFiles_[1]);
    pl.playTrack(0, false, true);
    ASSERT_TRUE(pl.engine.waitUntilDecoded(5000));
    pump(64);
    pump(2048);
    ASSERT_TRUE(pl.isPlaying());
    pl.playTrack(2, false, true);
    EXPECT_EQ(pl.pendingSwitch, 2);
    EXPECT_EQ(pl.current, 0);
    pump(512); // 512 of the 960 frames of the 0.02 s minimum fade
    EXPECT_EQ(pl.pendingSwitch, 2);
    EXPECT_GT(pl.engine.fadeLevel(), 0.02f);
    pump(512);
    EXPECT_EQ(pl.pendingSwitch, -1);
    EXPECT_EQ(pl.current, 2);
    EXPECT_TRUE(pl.playing);
}

// ...or after 30 frames when the audio side delivers nothing.
TEST_F(Playback, PendingSwitchGivesUpWaitingAfterThirtyFrames) {
    pl.addFile(longFile_);
    pl.addFile(shortFiles_[0]);
    pl.playTrack(0, false, true);
    ASSERT_TRUE(pl.engine.waitUntilDecoded(5000));
    pump(64);
    pump(2048);
    pl.playTrack(1, false, true);
    for (int i = 0; i < 29; ++i)
        pl.tick(1000.0);
    EXPECT_EQ(pl.pendingSwitch, 1);
    pl.tick(1000.0);
    EXPECT_EQ(pl.pendingSwitch, -1);
    EXPECT_EQ(pl.current, 1);
}

TEST_F(Playback, AutomaticCrossfadeIntoTheNextItem) {
    for (int i = 0; i < 3; ++i)
        pl.addFile(mid_);
    pl.crossfade = true;
    pl.crossfadeSeconds = 0.1f;
    pl.playTrack(0, false, true);
    bool sawCrossfade = false;
    std::vector<int> seen;
    for (int i = 0; i < 200 && pl.playing; ++i) {
        if (seen.empty() || seen.back() != pl.current) seen.push_back(pl.current);
        sawCrossfade = sawCrossfade || pl.engine.crossfading();
        pump(1024);
    }
    EXPECT_TRUE(sawCrossfade);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(pl.tracks[0].played);
    EXPECT_TRUE(pl.tracks[1].played);
}

// An item's own fade-out starts from the frame loop with what remains before its end.
TEST_F(Playback, OwnFadeOutBeforeTheEnd) {
    pl.addFile(mid_);
    pl.addFile(mid_);
    pl.tracks[0].fadeOutSec = 0.1;
    pl.tracks[0].fadeOutShape = 0;
    pl.playTrack(0, false, true);
    float levelNearEnd = 1.0f;
    bool started = false;
    for (int i = 0; i < 100 && pl.current == 0; ++i) {
        pump(1024);
        if (pl.endFadeStarted && !started) {
            started = true;
            const double remaining = pl.engine.length() - pl.engine.position();
            EXPECT_LE(remaining, 0.1);
            EXPECT_GT(remaining, 0.02);
        }
        if (pl.current == 0 && pl.engine.position() > 0.28)
            levelNearEnd = std::min(levelNearEnd, pl.engine.fadeLevel());
    }
    EXPECT_TRUE(started);
    EXPECT_LT(levelNearEnd, 0.5f);
    EXPECT_EQ(pl.current, 1);
    EXPECT_FALSE(pl.endFadeStarted); // cleared for the next item
}

TEST_F(Playback, StopFadesAndSecondStopHonoursTheSwitch) {
    pl.addFile(longFile_);
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard on second press" : "second press ignored");
        pl.stopFadeout = true;
        pl.stopFadeoutSeconds = 1.5f;
        pl.stopHardOnSecondPress = hard;
        pl.playTrack(0, false, true);
        ASSERT_TRUE(pl.engine.waitUntilDecoded(5000));
        pump(64);
        pump(2048);
        pl.stop("tlacitko Stop");
        pump(2048);
        EXPECT_TRUE(pl.isPlaying()); // a configured stop fade still counts as playing
        EXPECT_TRUE(pl.engine.fadeToStop());
        pl.stop("tlacitko Stop");
        EXPECT_EQ(pl.engine.isPlaying(), !hard);
        for (int i = 0; i < 60 && pl.engine.isPlaying(); ++i)
            pump(2048);
        EXPECT_FALSE(pl.engine.isPlaying());
        EXPECT_NEAR(pl.engine.position(), 0.0, 1e-9);
    }
}

TEST_F(Playback, PreviousRestartsOrGoesBack) {
    pl.addFile(shortFiles_[0]);
    pl.addFile(longFile_);
    pl.playTrack(1, false, true);
    ASSERT_TRUE(pl.engine.waitUntilDecoded(5000));
    pump(64);
    for (int i = 0; i < 20; ++i)
        pump(4096); // about 1.7 s
    pl.engine.seek(1.95);
    pl.previous(); // below 3 s: the previous item
    EXPECT_EQ(pl.pendingSwitch, 0);
    pl.stop();
    pl.current = 0;
    pl.previous(); // from item 0 without loop: item 0
    EXPECT_EQ(pl.current, 0);
    pl.loop = true;
    pl.previous(); // with loop: the last item
    EXPECT_EQ(pl.current, 1);
}

// The per-frame tick collects the engine's effect chain: a removed effect leaves the chain once it faded out.
TEST_F(Playback, TickDropsARemovedEffect) {
    ASSERT_EQ(pl.engine.effects().add(audio::CreateBuiltinEffect("eq31"), 1), 0);
    pump();
    pl.engine.effects().remove(0);
    for (int i = 0; i < 40 && !pl.engine.effects().slots().empty(); ++i)
        pump();
    EXPECT_TRUE(pl.engine.effects().slots().empty());
}

TEST(PlayerTick, StartingOnePlaylistStopsTheOtherNonParallelOnes) {
    testsupport::TempDir dir("ulvo-player");
    const std::string file = MakeDc(dir, "long.wav", 2.0, 0.5);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    for (int i = 0; i < 3; ++i) {
        player.playlists.push_back(std::make_unique<Playlist>("P" + std::to_string(i)));
        ASSERT_TRUE(player.playlists.back()->engine.openWithoutDevice(48000, 2));
        player.playlists.back()->addFile(file);
    }
    Playlist& a = *player.playlists[0];
    Playlist& b = *player.playlists[1];
    Playlist& c = *player.playlists[2];
    c.parallel = true;
    std::vector<float> buf(2048 * 2);
    auto frame = [&] {
        for (auto& p : player.playlists) {
            if (p->engine.deckLoaded()) p->engine.waitUntilDecoded(5000);
            p->engine.read(buf.data(), 2048);
        }
        player.tick(1000.0);
    };
    a.playTrack(0, false, true);
    c.playTrack(0, false, true);
    frame();
    EXPECT_TRUE(a.isPlaying());
    EXPECT_TRUE(c.isPlaying());
    b.playTrack(0, false, true);
    frame();
    EXPECT_TRUE(b.isPlaying());
    EXPECT_FALSE(a.isPlaying());
    EXPECT_TRUE(c.isPlaying()); // a parallel playlist neither stops others nor is stopped
    EXPECT_TRUE(player.anyPlaying());
    player.removePlaylist(0);
    EXPECT_EQ(player.playlistCount(), 2);
    EXPECT_EQ(player.playlist(2), nullptr);
}

TEST(PlayerDevices, ResolveAndFind) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    OutputDeviceInfo a, b;
    a.name = b.name = "Same";
    a.id[0] = 'a';
    b.id[0] = 'b';
    player.outputDevices = {a, b};
    std::array<char, 256> probe = b.id;
    EXPECT_EQ(player.findOutputDevice(probe.data()), 1);
    probe[255] = 1;
    EXPECT_EQ(player.findOutputDevice(probe.data()), -1);
    OutputSelection sel;
    sel.kind = 1;
    sel.deviceId = probe;
    EXPECT_EQ(player.resolveOutput(sel).kind, 1); // an absent device stays the route
    sel.deviceId = b.id;
    EXPECT_EQ(player.resolveOutput(sel).deviceName, "Same");
    sel.kind = 3;
    EXPECT_EQ(player.resolveOutput(sel).kind, 3);
    player.closeAudio();
    player.closeAudio();
    EXPECT_TRUE(player.outputDevices.empty());
    EXPECT_FALSE(player.isAudioReady());
}

} // namespace

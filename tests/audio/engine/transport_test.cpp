// The transport of a playlist driven through its per-frame tick and heard through the engine's read: play and pause
// with their fades, the stop fades and what follows a stop, the play fade-in, manual and seek crossfades, loop
// regions, cue-outs (also past a crossfade), reopening, exact seeks and the played mark.

#include "audio/decode/decoder_settings.h"
#include "audio/engine/audio_engine.h"
#include "engine_media.h"
#include "playlist_fixture.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using enginetest::Concat;
using enginetest::MakeDc;
using enginetest::PlaylistRig;

constexpr double kRate = PlaylistRig::kRate;

class Transport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-transport");
        long_ = MakeDc(*dir_, "long.wav", 1.0, 0.5);
        quarter_ = MakeDc(*dir_, "quarter.wav", 0.3, 0.25);
        const std::string first = MakeDc(*dir_, "first.wav", 0.5, 0.5);
        const std::string second = MakeDc(*dir_, "second.wav", 0.5, -0.25);
        split_ = Concat(*dir_, "split.wav", {first, second}); // 0.5 for 0.5 s, then -0.25 for 0.5 s
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(rig.open()); }

    // Index of the first frame at or after `from` that satisfies `pred`, or heard.size().
    size_t find(size_t from, const std::function<bool(float)>& pred) const {
        const auto& h = rig.heard;
        return std::find_if(h.begin() + std::min(from, h.size()), h.end(), pred) - h.begin();
    }
    // Frames of a fade-in that starts at the first sound after `from` and ends at full level `full`.
    size_t rampFrames(size_t from, float full) const {
        const size_t first = find(from, [](float v) { return v != 0.0f; });
        return find(first, [full](float v) { return v == full; }) - first + 1;
    }

    static testsupport::TempDir* dir_;
    static std::string long_, quarter_, split_;
    PlaylistRig rig;
    Playlist& pl = rig.pl;
};

testsupport::TempDir* Transport::dir_ = nullptr;
std::string Transport::long_, Transport::quarter_, Transport::split_;

// Pause fades out over 8 ms and keeps the position; Play continues from there with the shortest fade-in; Play during
// the pause fade turns it back.
TEST_F(Transport, PauseAndResumeFade) {
    pl.addFile(long_);
    pl.playTrack(0, false, true);
    rig.pumpSeconds(0.3, 256);
    size_t mark = rig.heard.size();
    pl.togglePlayPause();
    EXPECT_TRUE(pl.pausing);
    EXPECT_FALSE(pl.playing);
    ASSERT_TRUE(rig.pumpUntil([&] { return !pl.pausing; }, 0.5, 256));
    EXPECT_FALSE(pl.engine.isPlaying());
    EXPECT_NEAR(static_cast<double>(find(mark, [](float v) { return v == 0.0f; }) - mark), 0.008 * kRate, 1.0);
    const double pausedAt = pl.position();
    rig.pumpSeconds(0.1, 256);
    EXPECT_EQ(pl.position(), pausedAt);

    mark = rig.heard.size();
    pl.togglePlayPause();
    EXPECT_TRUE(pl.playing);
    rig.pumpSeconds(0.1, 256);
    EXPECT_NEAR(static_cast<double>(rampFrames(mark, 0.5f)), 0.02 * kRate, 1.0); // 8 ms raised to the minimum
    EXPECT_GT(pl.position(), pausedAt);
    EXPECT_LT(pl.position(), pausedAt + 0.15); // continued, not restarted

    pl.togglePlayPause();
    rig.pump(128); // part of the way down
    pl.togglePlayPause();
    EXPECT_FALSE(pl.pausing);
    rig.pumpSeconds(0.1, 256);
    EXPECT_TRUE(pl.engine.isPlaying());
    EXPECT_EQ(rig.heard.back(), 0.5f);
}

// The stop fade comes from the item, from the playlist, or is the shortest one; afterwards the deck is rewound to
// the item's cue-in, or the next item is cued.
TEST_F(Transport, StopFadesAndWhatFollows) {
    struct Case {
        const char* name;
        std::function<void(Playlist&)> settings;
        double fadeSeconds;
        bool hardStopped;
        int cuedItem;
        double cuedAt;
    };
    const Case cases[] = {
        {"the item's own fade-out",
         [](Playlist& p) {
             p.stopFadeoutPerTrack = true;
             p.tracks[0].fadeOutSec = 0.1;
         },
         0.1, false, 0, 0.0},
        {"the playlist's stop fade", [](Playlist& p) { p.stopFadeout = true, p.stopFadeoutSeconds = 0.05f; }, 0.05,
         false, 0, 0.0},
        {"the shortest fade without settings", [](Playlist&) {}, 0.02, true, 0, 0.0},
        {"rewound to the cue-in", [](Playlist& p) { p.tracks[0].startOffset = 0.1; }, 0.02, true, 0, 0.1},
        {"the next item cued", [](Playlist& p) { p.stopSkipToNext = true; }, 0.02, true, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistRig r;
        ASSERT_TRUE(r.open());
        r.pl.addFile(long_);
        r.pl.addFile(quarter_);
        c.settings(r.pl);
        r.pl.playTrack(0, false, true);
        r.pumpSeconds(0.3, 256);
        const size_t mark = r.heard.size();
        r.pl.stop("tlacitko Stop");
        EXPECT_EQ(r.pl.hardStopped, c.hardStopped);
        EXPECT_EQ(r.pl.isPlaying(), !c.hardStopped); // a configured stop fade still counts as playing
        ASSERT_TRUE(r.pumpUntil([&] { return !r.pl.engine.fadeToStop(); }, 1.0, 256));
        const size_t silent = std::find(r.heard.begin() + mark, r.heard.end(), 0.0f) - r.heard.begin();
        EXPECT_NEAR(static_cast<double>(silent - mark), c.fadeSeconds * kRate, 1.0);
        EXPECT_FALSE(r.pl.hardStopped);
        EXPECT_TRUE(r.pl.stopped);
        EXPECT_FALSE(r.pl.engine.isPlaying());
        EXPECT_EQ(r.pl.current, c.cuedItem);
        EXPECT_TRUE(r.pl.engine.deckLoaded());
        EXPECT_NEAR(r.pl.engine.position(), c.cuedAt, 1e-9);
    }
}

// Play from idle uses the playlist's fade-in; the item's own fade-in wins; Next and automatic advances do not use
// the play fade-in.
TEST_F(Transport, StartFadeIns) {
    struct Case {
        const char* name;
        std::function<void(Playlist&)> settings;
        std::function<void(Playlist&)> start;
        double fadeSeconds;
    };
    auto play = [](Playlist& p) { p.togglePlayPause(); };
    auto jump = [](Playlist& p) { p.playTrack(0, false, true); };
    const Case cases[] = {
        {"Play with the playlist's fade-in", [](Playlist& p) { p.playFadeIn = true; }, play, 0.1},
        {"Play without it", [](Playlist&) {}, play, 0.02},
        {"the item's own fade-in", [](Playlist& p) { p.playFadeIn = true, p.tracks[0].fadeInSec = 0.05; }, play, 0.05},
        {"a switch ignores the play fade-in", [](Playlist& p) { p.playFadeIn = true; }, jump, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistRig r;
        ASSERT_TRUE(r.open());
        r.pl.addFile(long_);
        r.pl.playFadeInSeconds = 0.1f;
        c.settings(r.pl);
        c.start(r.pl);
        EXPECT_TRUE(r.pl.playing);
        r.pumpSeconds(0.2, 256);
        const size_t first =
            std::find_if(r.heard.begin(), r.heard.end(), [](float v) { return v != 0.0f; }) - r.heard.begin();
        const size_t full = std::find(r.heard.begin(), r.heard.end(), 0.5f) - r.heard.begin();
        EXPECT_NEAR(static_cast<double>(full - first + 1), c.fadeSeconds * kRate, 1.0);
    }
}

// A manual switch with crossfading on, and a seek with the seek crossfade, both crossfade instead of cutting.
TEST_F(Transport, ManualAndSeekCrossfades) {
    pl.addFile(long_);
    pl.addFile(split_);
    pl.crossfade = pl.crossfadeOnManualSwitch = true;
    pl.crossfadeSeconds = 0.1f;
    pl.playTrack(0, false, true);
    rig.pumpSeconds(0.2, 256);
    pl.playTrack(1, false, true);
    EXPECT_TRUE(pl.engine.crossfading());
    EXPECT_EQ(pl.current, 1);
    EXPECT_EQ(pl.pendingSwitch, -1);
    EXPECT_FALSE(pl.lastCrossfadeWasSeek);
    ASSERT_TRUE(rig.pumpUntil([&] { return !pl.engine.crossfading(); }, 1.0, 256));
    EXPECT_EQ(pl.engine.deckPath(pl.engine.currentDeck()), split_);
    EXPECT_EQ(rig.heard.back(), 0.5f);

    pl.seekCrossfade = true;
    pl.seekCrossfadeSeconds = 0.05f;
    pl.seek(0.7);
    EXPECT_TRUE(pl.lastCrossfadeWasSeek);
    EXPECT_TRUE(pl.engine.crossfading());
    EXPECT_NEAR(pl.position(), 0.7, 1e-9);
    ASSERT_TRUE(rig.pumpUntil([&] { return !pl.engine.crossfading(); }, 1.0, 256));
    rig.pumpSeconds(0.02, 256);
    EXPECT_EQ(rig.heard.back(), -0.25f);
    EXPECT_EQ(pl.current, 1);

    pl.seekCrossfade = false;
    pl.seek(0.1);
    EXPECT_FALSE(pl.engine.crossfading());
    EXPECT_NEAR(pl.position(), 0.1, 1e-9);
}

// A loop region keeps the item inside it, by the deck or by seek crossfades; a region under 1 ms is no loop.
TEST_F(Transport, LoopRegions) {
    struct Case {
        const char* name;
        double start, end;
        bool seekCrossfade;
        bool loops;
    };
    const Case cases[] = {
        {"looped by the deck", 0.1, 0.3, false, true},
        {"looped by seek crossfades", 0.1, 0.4, true, true},
        {"under 1 ms is no loop", 0.1, 0.1005, false, false},
        {"under 1 ms is no loop with seek crossfades", 0.1, 0.1005, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistRig r;
        ASSERT_TRUE(r.open());
        r.pl.addFile(long_);
        r.pl.addFile(quarter_);
        r.pl.seekCrossfade = c.seekCrossfade;
        r.pl.seekCrossfadeSeconds = 0.05f;
        r.pl.setLoopRegion(0, c.start, c.end, true);
        r.pl.playTrack(0, false, true);
        double furthest = 0.0;
        for (int i = 0; i < 300 && r.pl.current == 0; ++i) {
            r.pump(256);
            if (r.pl.current == 0) furthest = std::max(furthest, r.pl.position());
        }
        if (c.loops) {
            EXPECT_EQ(r.pl.current, 0);
            EXPECT_LT(furthest, c.end + 0.01);
            EXPECT_GE(r.pl.position(), c.start);
        } else {
            EXPECT_EQ(r.pl.current, 1);
            EXPECT_GT(furthest, 0.9);
        }
    }
}

// A cue-out ends the item there; with a crossfade, the next item starts at its cue-in even when that lies after the
// previous item's cue-out, and plays on.
TEST_F(Transport, CueOutsAndTheCrossfadePastThem) {
    {
        SCOPED_TRACE("cue-out");
        pl.addFile(long_);
        pl.addFile(quarter_);
        pl.setEndOffset(0, 0.3);
        pl.playTrack(0, false, true);
        double furthest = 0.0;
        for (int i = 0; i < 200 && pl.current == 0; ++i) {
            rig.pump(256);
            if (pl.current == 0) furthest = std::max(furthest, pl.position());
        }
        EXPECT_EQ(pl.current, 1);
        EXPECT_GE(furthest, 0.3 - 0.04);
        EXPECT_LT(furthest, 0.3 + 0.02);
    }
    {
        SCOPED_TRACE("crossfade into a cue-in after the cue-out");
        PlaylistRig r;
        ASSERT_TRUE(r.open());
        r.pl.addFile(long_);
        r.pl.addFile(split_);
        r.pl.addFile(quarter_);
        r.pl.crossfade = true;
        r.pl.crossfadeSeconds = 0.1f;
        r.pl.setEndOffset(0, 0.5);
        r.pl.setStartOffset(1, 0.6);
        r.pl.playTrack(0, false, true);
        ASSERT_TRUE(r.pumpUntil([&] { return r.pl.current == 1; }, 2.0, 256));
        EXPECT_TRUE(r.pl.engine.crossfading());
        r.pumpSeconds(0.2, 256);
        EXPECT_EQ(r.pl.current, 1);
        EXPECT_TRUE(r.pl.playing);
        EXPECT_GT(r.pl.position(), 0.75);
        EXPECT_EQ(r.heard.back(), -0.25f);
    }
}

// Choosing another audio stream or the external decoder registers the choice for the file and reopens the playing
// item where it was.
TEST_F(Transport, DecodingChoicesAreRegisteredAndReopenInPlace) {
    pl.addFile(split_);
    pl.playTrack(0, false, true);
    rig.pumpSeconds(0.3, 256);
    const double before = pl.position();
    ASSERT_FALSE(pl.engine.deckStreamed(pl.engine.currentDeck()));

    pl.setTrackForceExternalDecoder(0, true);
    EXPECT_TRUE(audio::IsExternalDecoderForced(split_));
    EXPECT_TRUE(pl.engine.deckStreamed(pl.engine.currentDeck()));
    EXPECT_TRUE(pl.engine.isPlaying());
    EXPECT_NEAR(pl.position(), before, 0.01);
    // The stream decodes from the position on its job thread; it is heard once the first data arrived.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        rig.pump(256);
        return rig.heard.back() == 0.5f;
    }));
    EXPECT_NEAR(pl.position(), before, 0.1);

    pl.setTrackForceExternalDecoder(0, false);
    EXPECT_FALSE(audio::IsExternalDecoderForced(split_));
    EXPECT_FALSE(pl.engine.deckStreamed(pl.engine.currentDeck()));

    for (int stream : {1, -7}) {
        pl.setTrackAudioTrack(0, stream);
        EXPECT_EQ(audio::AudioTrackChoice(split_), std::max(stream, -1));
        EXPECT_EQ(pl.tracks[0].audioTrack, std::max(stream, -1));
        EXPECT_TRUE(pl.engine.isPlaying());
    }
}

// The engine's own exact seek, reopen at the position and crossfade within the same file.
TEST_F(Transport, ExactSeekReopenAndCrossfadeToPosition) {
    AudioEngine& e = pl.engine;
    double landed = -1.0;
    EXPECT_FALSE(e.seekExact(0.2, &landed)); // nothing loaded
    EXPECT_EQ(landed, 0.2);
    ASSERT_TRUE(e.load(split_));
    ASSERT_TRUE(e.waitUntilDecoded(5000));
    e.startWithFadeIn(0.02, 0);
    std::vector<float> buf(4096 * 2);
    e.read(buf.data(), 64);
    e.read(buf.data(), 2048);

    ASSERT_TRUE(e.seekExact(0.60001, &landed));
    EXPECT_EQ(landed, 28800.0 / kRate);
    e.read(buf.data(), 1024); // silent: nobody pulled during the fade-out, the jump block follows
    e.read(buf.data(), 1024); // the 6 ms ramp back
    e.read(buf.data(), 64);
    EXPECT_EQ(buf[0], -0.25f);
    EXPECT_NEAR(e.position(), landed + 2112.0 / kRate, 1e-9);

    const double at = e.position();
    ASSERT_TRUE(e.reopenAtPosition(split_));
    EXPECT_TRUE(e.isPlaying());
    EXPECT_NEAR(e.position(), at, 1e-9);
    ASSERT_TRUE(e.waitUntilDecoded(5000));
    e.read(buf.data(), 64);
    e.read(buf.data(), 2048);
    EXPECT_EQ(buf[2 * 2047], -0.25f);

    AudioEngine::Clock::time_point fake = AudioEngine::Clock::now();
    e.setClockForTesting([&fake] { return fake; });
    ASSERT_TRUE(e.crossfadeToPosition(0.1, 0.05, 0));
    EXPECT_EQ(e.deckPath(0), split_);
    EXPECT_EQ(e.deckPath(1), split_);
    ASSERT_TRUE(e.waitUntilDecoded(5000));
    e.read(buf.data(), 48000 * 60 / 1000); // the crossfade runs on the engine's frames
    e.tickCrossfade();
    EXPECT_FALSE(e.crossfading());
    e.read(buf.data(), 1024);
    e.read(buf.data(), 64);
    EXPECT_EQ(buf[0], 0.5f);
    e.setClockForTesting(nullptr);
}

// An item counts as played once the position passed the threshold, not before.
TEST_F(Transport, PlayedAfterTheThreshold) {
    rig.playedAfter = 0.2;
    pl.addFile(long_);
    pl.playTrack(0, false, true);
    double positionWhenMarked = -1.0;
    for (int i = 0; i < 100 && positionWhenMarked < 0.0; ++i) {
        const double before = pl.position();
        rig.pump(256);
        if (pl.tracks[0].played)
            positionWhenMarked = before;
        else
            EXPECT_LT(pl.position(), 0.2);
    }
    EXPECT_GE(pl.position(), 0.2);
    EXPECT_LT(positionWhenMarked, 0.2);
    EXPECT_GT(positionWhenMarked, 0.2 - 256 / kRate - 1e-9);
}

} // namespace

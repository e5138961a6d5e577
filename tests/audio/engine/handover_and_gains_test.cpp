// Sample accuracy of what the engine delivers: consecutive items without a crossfade follow each other on the very
// next frame, and gains (deck volumes in a crossfade, the playlist volume, the master fades) never jump by more than
// their ramp allows.

#include "audio/engine/audio_engine.h"
#include "engine_media.h"
#include "playlist_fixture.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::MakeDc;
using enginetest::MakeDcFrames;
using enginetest::PlaylistRig;

constexpr uint64_t kFramesA = 12345; // deliberately not a multiple of any block size
constexpr uint64_t kFramesB = 9999;

class HandOver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-handover");
        a_ = MakeDcFrames(*dir_, "a.wav", kFramesA, 0.5);
        b_ = MakeDcFrames(*dir_, "b.wav", kFramesB, 0.25);
        b44_ = MakeDcFrames(*dir_, "b44.wav", kFramesB, 0.25, 44100);
        c_ = MakeDcFrames(*dir_, "c.wav", kFramesB, -0.125);
        half_ = MakeDc(*dir_, "half.wav", 1.5, 0.5);
        quarter_ = MakeDc(*dir_, "quarter.wav", 1.5, 0.25);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static testsupport::TempDir* dir_;
    static std::string a_, b_, b44_, c_, half_, quarter_;
};

testsupport::TempDir* HandOver::dir_ = nullptr;
std::string HandOver::a_, HandOver::b_, HandOver::b44_, HandOver::c_, HandOver::half_, HandOver::quarter_;

// The last item of the list ends with a short fade against a click, down to its last frame and not before, however
// small the blocks the audio side delivers between the ticks (a device thread running late hands over a few frames
// at a time): the fade is asked for once. Asked for again from a later position while the level the engine reports
// still reads as barely lowered, it would start a whole fade's length from a lower level and reach silence early.
TEST_F(HandOver, TheLastItemFadesDownToItsLastFrameNotBefore) {
    for (const uint64_t block : {uint64_t{8}, uint64_t{16}, uint64_t{1024}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        rig.pl.addFile(a_);
        rig.pl.playTrack(0, false, true);
        rig.pumpUntil([&] { return !rig.pl.playing; }, 2.0, block);
        rig.pump(64); // what follows the end
        const std::vector<float>& h = rig.heard;
        ASSERT_GT(h.size(), kFramesA + 16);
        EXPECT_EQ(h[kFramesA / 2], 0.5f) << "full level before the end";
        // Down and down to the last frame, which still sounds, faintly; silence right after it.
        for (uint64_t i = kFramesA - 480; i + 1 < kFramesA; ++i)
            ASSERT_LE(h[i + 1], h[i]) << "the fade went up at frame " << i + 1;
        for (uint64_t i = kFramesA - 8; i < kFramesA; ++i)
            EXPECT_GT(h[i], 0.0f) << "silent at frame " << i << ", " << kFramesA - i << " before the end";
        EXPECT_LT(h[kFramesA - 1], 0.01f) << "no fade at the end";
        EXPECT_EQ(h[kFramesA], 0.0f);
    }
}

// Two items without a crossfade: the first one's last frame is output frame kFramesA - 1 (the engine delivers from
// the first frame of the start on), the second one's first frame the one right after it, whatever the block size
// and whether the second file needs resampling.
TEST_F(HandOver, NextItemStartsOnTheFrameAfterTheLast) {
    struct Case {
        const char* name;
        const std::string* second;
        uint64_t block;
        bool exactValue; // a file at the engine's rate arrives unchanged
    };
    const Case cases[] = {
        {"blocks of 1024", &b_, 1024, true},
        {"blocks of 4096", &b_, 4096, true},
        {"odd blocks of 333", &b_, 333, true},
        {"second file at 44.1 kHz", &b44_, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        rig.pl.addFile(a_);
        rig.pl.addFile(*c.second);
        rig.pl.playTrack(0, false, true);
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.pl.current == 1; }, 2.0, c.block));
        EXPECT_TRUE(rig.pl.tracks[0].played);
        EXPECT_TRUE(rig.pl.playing);
        rig.pumpUntil([&] { return !rig.pl.playing; }, 2.0, c.block);
        const std::vector<float>& h = rig.heard;
        ASSERT_GT(h.size(), kFramesA + kFramesB / 2);
        EXPECT_EQ(h[kFramesA - 1], 0.5f);
        if (c.exactValue) {
            EXPECT_EQ(h[kFramesA], 0.25f);
        }
        // From the end of the start's fade-in to the middle of the second item not one frame is silent or out of
        // place.
        const size_t fadeInEnd = std::find(h.begin(), h.end(), 0.5f) - h.begin();
        ASSERT_LT(fadeInEnd, kFramesA);
        for (size_t f = fadeInEnd; f < kFramesA; ++f)
            ASSERT_EQ(h[f], 0.5f) << "frame " << f;
        for (size_t f = kFramesA; f < kFramesA + kFramesB / 2; ++f) {
            if (c.exactValue)
                ASSERT_EQ(h[f], 0.25f) << "frame " << f;
            else
                ASSERT_GT(h[f], 0.2f) << "frame " << f;
        }
    }
}

// The same with an audio thread pulling while the interface ticks: the hand-over made by the audio side and the
// tick that takes it over meet without a gap or a skipped item.
TEST_F(HandOver, HandOverWhileTheAudioThreadPulls) {
    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    Playlist& pl = rig.pl;
    pl.addFile(a_);
    pl.addFile(b_);
    pl.playTrack(0, false, true);
    ASSERT_TRUE(pl.engine.waitUntilDecoded(5000)); // a device would play silence until then
    std::atomic<bool> ready{false}, done{false};
    std::vector<float> out;
    std::thread reader([&] {
        std::vector<float> buf(256 * 2);
        auto block = [&] {
            pl.engine.read(buf.data(), 256);
            for (size_t f = 0; f < 256; ++f)
                out.push_back(buf[f * 2]);
        };
        for (int i = 0; i < 8; ++i)
            block();
        // The rest of the first item only once the next one is queued and decoded (a device plays in real time).
        while (!ready.load())
            std::this_thread::yield();
        while (out.size() < kFramesA + kFramesB + 4096)
            block();
        done.store(true);
    });
    EXPECT_TRUE(testsupport::WaitFor([&] {
        pl.tick(1000.0);
        return pl.engine.nextQueued();
    }));
    EXPECT_TRUE(pl.engine.waitUntilDecoded(5000));
    ready.store(true);
    while (!done.load())
        pl.tick(1000.0);
    reader.join();
    pl.tick(1000.0);
    EXPECT_EQ(pl.current, 1);
    EXPECT_TRUE(pl.tracks[0].played);
    const size_t fadeInEnd = std::find(out.begin(), out.end(), 0.5f) - out.begin();
    ASSERT_LT(fadeInEnd, kFramesA);
    for (size_t f = fadeInEnd; f < kFramesA + kFramesB / 2; ++f)
        ASSERT_EQ(out[f], f < kFramesA ? 0.5f : 0.25f) << "frame " << f;
}

// The queued item follows the playlist's order and settings: three items play back to back; an item with a fade-in
// of its own, or a cue-out on the current one, takes the usual way with a fade; transport in between drops the queue.
TEST_F(HandOver, QueueFollowsThePlaylist) {
    {
        SCOPED_TRACE("three items back to back");
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        for (const std::string* f : {&a_, &b_, &c_})
            rig.pl.addFile(*f);
        rig.pl.playTrack(0, false, true);
        rig.pumpUntil([&] { return !rig.pl.playing; }, 3.0);
        ASSERT_GT(rig.heard.size(), kFramesA + 2 * kFramesB);
        EXPECT_EQ(rig.heard[kFramesA + kFramesB - 1], 0.25f);
        EXPECT_EQ(rig.heard[kFramesA + kFramesB], -0.125f);
        EXPECT_EQ(rig.pl.current, 2);
    }
    {
        SCOPED_TRACE("the next item's own fade-in");
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        rig.pl.addFile(a_);
        rig.pl.addFile(b_);
        rig.pl.tracks[1].fadeInSec = 0.05;
        rig.pl.playTrack(0, false, true);
        rig.pump();
        EXPECT_FALSE(rig.pl.engine.nextQueued());
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.pl.current == 1; }, 2.0));
        rig.pumpUntil([&] { return !rig.pl.playing; }, 2.0);
        const auto firstB = std::find(rig.heard.begin() + kFramesA, rig.heard.end(), 0.25f);
        EXPECT_GT(firstB - rig.heard.begin(), static_cast<long>(kFramesA + 0.04 * PlaylistRig::kRate));
    }
    {
        SCOPED_TRACE("stop drops the queued item");
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        rig.pl.addFile(a_);
        rig.pl.addFile(b_);
        rig.pl.playTrack(0, false, true);
        rig.pump();
        ASSERT_TRUE(rig.pl.engine.nextQueued());
        rig.pl.stop();
        EXPECT_FALSE(rig.pl.engine.nextQueued());
        EXPECT_FALSE(rig.pl.engine.deckLoaded(1 - rig.pl.engine.currentDeck()));
        rig.pumpSeconds(0.5);
        EXPECT_EQ(rig.pl.current, 0);
        EXPECT_FALSE(rig.pl.engine.isPlaying());
    }
}

// The largest change from one output sample to the next.
float MaxStep(const std::vector<float>& v) {
    float m = 0.0f;
    for (size_t i = 1; i < v.size(); ++i)
        m = std::max(m, std::fabs(v[i] - v[i - 1]));
    return m;
}

std::vector<float> Left(const std::vector<float>& interleaved) {
    std::vector<float> out;
    for (size_t i = 0; i < interleaved.size(); i += 2)
        out.push_back(interleaved[i]);
    return out;
}

// Gains read sample by sample: a crossfade whose deck volumes change once per interface frame, a change of the
// playlist volume, and the master fades each move in steps no larger than their ramp allows.
TEST_F(HandOver, GainsMoveWithoutSteps) {
    constexpr uint64_t kFrame = 800; // one interface frame at 60 Hz
    struct Case {
        const char* name;
        // Runs the gain change on a playing engine (0.5 on the current deck); returns what was read and the largest
        // step the ramp allows.
        std::function<std::pair<std::vector<float>, float>(AudioEngine&)> run;
    };
    auto read = [](AudioEngine& e, uint64_t frames, std::vector<float>& into) {
        std::vector<float> buf(frames * 2);
        e.read(buf.data(), frames);
        for (float v : Left(buf))
            into.push_back(v);
    };
    const Case cases[] = {
        {"logistic crossfade, the interface ticking once per frame",
         [&](AudioEngine& e) {
             AudioEngine::Clock::time_point fake = AudioEngine::Clock::now();
             e.setClockForTesting([&fake] { return fake; });
             EXPECT_TRUE(e.crossfadeTo(quarter_, 0.0, 0.5, 3));
             e.waitUntilDecoded(5000);
             std::vector<float> out;
             for (int i = 1; i <= 40; ++i) {
                 fake += std::chrono::microseconds(kFrame * 1000000 / PlaylistRig::kRate);
                 e.tickCrossfade();
                 read(e, kFrame, out);
             }
             e.setClockForTesting(nullptr);
             // Per frame the mix moves at most by the curve's steepest slope (10/4 per unit of time for the
             // logistic curve) times the difference of the two levels; the hand-over to the volume at the end ramps.
             const float slope = 2.5f / (0.5f * PlaylistRig::kRate) * (0.5f - 0.25f) + 1e-6f;
             const float endRamp = 0.25f * (1.0f - audio::CrossfadeOutGain(3, 0.0f)) / audio::core::VolumeRampFrames;
             return std::make_pair(out, std::max(slope, endRamp) * 1.5f);
         }},
        {"crossfade stored longer than any frame count holds (3e38 s): it goes on, the old item at its level",
         [&](AudioEngine& e) {
             EXPECT_TRUE(e.crossfadeTo(quarter_, 0.0, 3e38, 0));
             e.waitUntilDecoded(5000);
             std::vector<float> out;
             for (int i = 1; i <= 10; ++i) {
                 e.tickCrossfade();
                 read(e, kFrame, out);
             }
             e.tickCrossfade();
             EXPECT_TRUE(e.crossfading());
             EXPECT_NEAR(out.back(), 0.5f * audio::CrossfadeOutGain(0, 0.0f) + 0.25f * audio::CrossfadeOutGain(0, 1.0f),
                         1e-6f);
             return std::make_pair(out, 1e-6f);
         }},
        {"playlist volume",
         [&](AudioEngine& e) {
             std::vector<float> out;
             read(e, 100, out);
             e.setVolume(0.2f);
             read(e, 300, out);
             e.setVolume(0.9f); // changed again in the middle of the ramp
             read(e, 2000, out);
             EXPECT_EQ(out.back(), 0.5f * 0.9f);
             return std::make_pair(out, 0.5f * 0.8f / audio::core::VolumeRampFrames);
         }},
        {"fade-out before the end",
         [&](AudioEngine& e) {
             std::vector<float> out;
             e.fadeOut(0.05, 0);
             for (int i = 0; i < 5; ++i)
                 read(e, kFrame, out);
             EXPECT_EQ(out.back(), 0.0f);
             return std::make_pair(out, 0.5f / (0.05f * PlaylistRig::kRate));
         }},
        {"pause fade",
         [&](AudioEngine& e) {
             std::vector<float> out;
             e.pauseWithFade(0.008);
             for (int i = 0; i < 3; ++i)
                 read(e, kFrame, out);
             EXPECT_EQ(out.back(), 0.0f);
             return std::make_pair(out, 0.5f / (0.008f * PlaylistRig::kRate));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioEngine engine;
        ASSERT_TRUE(engine.openWithoutDevice(PlaylistRig::kRate, 2));
        ASSERT_TRUE(engine.load(half_));
        ASSERT_TRUE(engine.waitUntilDecoded(5000));
        engine.startWithFadeIn(0.02, 0);
        std::vector<float> warm(4096 * 2);
        engine.read(warm.data(), 64);
        engine.read(warm.data(), 4096);
        ASSERT_EQ(warm[2 * 4095], 0.5f);
        const auto [out, allowed] = c.run(engine);
        ASSERT_GT(allowed, 0.0f);
        EXPECT_LE(MaxStep(out), allowed * 1.001f + 1e-7f);
    }
}

} // namespace

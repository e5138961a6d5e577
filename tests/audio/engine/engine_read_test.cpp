// The playlist engine pulled without a device: every output sample of fades, crossfades, seeks, loops, volume and
// the meter is predicted from constant-value test files.

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/decoder.h"
#include "audio/engine/audio_engine.h"
#include "engine_media.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using enginetest::Concat;
using enginetest::MakeDc;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kCh = 2;

class EngineRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-engine");
        half_ = MakeDc(*dir_, "half.wav", 1.0, 0.5);
        quarter_ = MakeDc(*dir_, "quarter.wav", 2.0, 0.25);
        const std::string neg = MakeDc(*dir_, "neg.wav", 0.5, -0.25);
        const std::string a = MakeDc(*dir_, "a.wav", 0.5, 0.5);
        split_ = Concat(*dir_, "split.wav", {a, neg}); // 0.5 for 0.5 s, then -0.25 for 0.5 s
        const std::string b = MakeDc(*dir_, "b.wav", 0.25, 0.25);
        const std::string a2 = MakeDc(*dir_, "a2.wav", 0.25, 0.5);
        three_ = Concat(*dir_, "three.wav", {a2, b, neg}); // 0.5 | 0.25 | -0.25 for 0.25, 0.25, 0.5 s
        const std::string silence = MakeDc(*dir_, "silence.wav", 0.5, 0.0);
        lateStart_ = Concat(*dir_, "late.wav", {silence, a}); // 0.5 s of digital silence, then 0.5
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(engine.openWithoutDevice(kRate, kCh)); }

    void load(const std::string& path) {
        ASSERT_TRUE(engine.load(path));
        ASSERT_TRUE(engine.waitUntilDecoded(5000));
    }

    std::vector<float> read(uint64_t frames) {
        std::vector<float> out(frames * kCh, 123.0f);
        engine.read(out.data(), frames);
        return out;
    }

    // Starts the deck with a 20 ms fade-in and reads past it: the first block after a start is the silent jump
    // block, whatever its size, and the ramp follows in the next blocks.
    void startFull() {
        engine.startWithFadeIn(0.02, 0);
        read(64);
        read(2048);
    }

    static testsupport::TempDir* dir_;
    static std::string half_, quarter_, split_, three_, lateStart_;
    AudioEngine engine;
};

testsupport::TempDir* EngineRead::dir_ = nullptr;
std::string EngineRead::half_, EngineRead::quarter_, EngineRead::split_, EngineRead::three_, EngineRead::lateStart_;

// The level ramp as the block processing computes it: float steps towards the target, never past it.
std::vector<float> Ramp(float from, float to, float step, size_t frames) {
    std::vector<float> levels;
    float level = from;
    for (size_t i = 0; i < frames; ++i) {
        level = level < to ? std::min(level + step, to) : std::max(level - step, to);
        levels.push_back(level);
    }
    return levels;
}

float StepFor(double seconds) {
    return static_cast<float>(1.0 / (kRate * seconds));
}

TEST(FadeShapes, CurvesAtKnownPoints) {
    struct Case {
        int shape;
        float t, expected;
    } cases[] = {
        {0, 0.25f, 0.25f},        {1, 0.25f, 0.0625f},    {2, 0.25f, 0.4375f}, {3, 0.25f, 0.15625f},
        {4, 0.25f, 0.103515625f}, {5, 0.5f, 0.70710677f}, {9, 0.3f, 0.3f},     {-1, 0.3f, 0.3f},
        {3, -0.5f, 0.0f},         {3, 1.5f, 1.0f},        {5, 1.0f, 1.0f},     {1, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(audio::FadeCurve(c.shape, c.t), c.expected, 1e-6) << "shape " << c.shape << " t " << c.t;
}

TEST(FadeShapes, CrossfadeCurves) {
    struct Case {
        int curve;
        float t, expected;
    } cases[] = {
        {0, 0.25f, 0.75f},     {1, 0.25f, 0.84375f}, {2, 0.5f, 0.70710677f}, {3, 0.5f, 0.5f},
        {3, 0.0f, 0.9933072f}, {7, 0.4f, 0.6f},      {1, -1.0f, 1.0f},       {2, 2.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(audio::CrossfadeOutGain(c.curve, c.t), c.expected, 1e-5) << "curve " << c.curve << " t " << c.t;
}

// Fade-in and fade-out of every shape (and an unknown shape, which is linear): the first block after the start is
// silent, then each frame is the file's value times the shaped level of the ramp.
TEST_F(EngineRead, FadeInAndOutFollowEveryShape) {
    load(half_);
    for (int shape : {0, 1, 2, 3, 4, 5, 9}) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        engine.seek(0.0);
        engine.startWithFadeIn(0.02, shape);
        const std::vector<float> first = read(64);
        for (float v : first)
            ASSERT_EQ(v, 0.0f);
        const std::vector<float> in = read(1200);
        const std::vector<float> levels = Ramp(0.0f, 1.0f, StepFor(0.02), 1200);
        for (size_t f = 0; f < 1200; ++f) {
            const float expected = 0.5f * audio::FadeCurve(shape, levels[f]);
            ASSERT_EQ(in[f * 2], expected) << "fade-in frame " << f;
            ASSERT_EQ(in[f * 2 + 1], expected);
        }
        EXPECT_EQ(in[1000 * 2], 0.5f); // the ramp ends after 0.02 s
        engine.fadeOut(0.02, shape);
        const std::vector<float> out = read(1000);
        const std::vector<float> down = Ramp(1.0f, 0.0f, StepFor(0.02), 1000);
        for (size_t f = 0; f < 1000; ++f)
            ASSERT_EQ(out[f * 2], 0.5f * audio::FadeCurve(shape > 6 ? 0 : shape, down[f])) << "fade-out frame " << f;
        EXPECT_TRUE(engine.isPlaying()); // a plain fade-out keeps the deck running silently
        EXPECT_EQ(engine.fadeLevel(), 0.0f);
        engine.stopNow();
    }
}

// Frames until the output is silent after a fade asked for a too short time: the engine's minimums apply.
TEST_F(EngineRead, FadeMinimumsApply) {
    load(half_);
    auto framesToSilence = [&](auto startFade) {
        startFull();
        startFade();
        const std::vector<float> out = read(2048);
        for (size_t f = 0; f < 2048; ++f)
            if (out[f * 2] == 0.0f) return static_cast<int>(f);
        return -1;
    };
    // The level reaches 0 on the last frame of the ramp (float steps can land one frame either side).
    EXPECT_NEAR(framesToSilence([&] { engine.fadeOut(0.001, 0); }), 959, 1);
    EXPECT_NEAR(framesToSilence([&] { engine.pauseWithFade(0.0); }), 239, 1);
    engine.tickFadeStop();
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_FALSE(engine.fadeToStop());
    EXPECT_NEAR(framesToSilence([&] { engine.stopWithFade(0.0, 0, false); }), 959, 1);
    engine.tickFadeStop();
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.position(), 0.0); // a stop fade rewinds
}

// A track that starts with digital silence fades in over its first audible frames, not during the silence.
TEST_F(EngineRead, FadeInWaitsForSound) {
    load(lateStart_);
    engine.startWithFadeIn(0.02, 0);
    const std::vector<float> silence = read(24000); // blocks of 4096 frames: the silence ends inside the 6th block
    for (float v : silence)
        ASSERT_EQ(v, 0.0f);
    EXPECT_LE(engine.fadeLevel(), 0.0f);
    // The block that holds the first sound ramps from its start; the sound itself begins at full ramp progress
    // of (24000 - 20480) frames only if the hold had not held. It held, so the first audible frame is well below 0.5.
    const std::vector<float> rest = read(4096);
    EXPECT_GT(rest[0], 0.0f);
    EXPECT_LT(rest[0], 0.5f * 0.5f);
    EXPECT_EQ(rest[4095 * 2], 0.5f);
}

TEST(EngineHold, LongSilenceStopsHolding) {
    testsupport::TempDir dir("ulvo-engine-hold");
    const std::string path = MakeDc(dir, "silent.wav", 31.0, 0.0, 8000, 1);
    AudioEngine engine;
    ASSERT_TRUE(engine.openWithoutDevice(8000, 1));
    ASSERT_TRUE(engine.load(path));
    ASSERT_TRUE(engine.waitUntilDecoded(5000));
    engine.startWithFadeIn(0.02, 0);
    std::vector<float> buf(4000);
    for (int i = 0; i < 59; ++i)
        engine.read(buf.data(), 4000); // 29.5 s
    EXPECT_TRUE(engine.holdUntilSound());
    EXPECT_EQ(engine.fadeLevel(), 0.0f);
    engine.read(buf.data(), 4000);
    engine.read(buf.data(), 4000); // past 30 s: the fade proceeds anyway
    EXPECT_FALSE(engine.holdUntilSound());
    EXPECT_EQ(engine.fadeLevel(), 1.0f);
}

// Crossfade curves on two constant files: each output sample is the sum of both decks at the curve's gains, timed
// by the frames the engine delivered (not by the interface's clock, which stands still here).
TEST_F(EngineRead, CrossfadeMixesBothDecksByTheCurve) {
    for (int curve : {0, 1, 2, 3}) {
        SCOPED_TRACE("curve " + std::to_string(curve));
        AudioEngine::Clock::time_point fake = AudioEngine::Clock::now();
        engine.setClockForTesting([&] { return fake; });
        load(half_);
        startFull();
        ASSERT_TRUE(engine.crossfadeTo(quarter_, 0.0, 1.0, curve));
        ASSERT_TRUE(engine.waitUntilDecoded(5000));
        EXPECT_TRUE(engine.crossfading());
        uint64_t done = 0;
        for (double t : {0.25, 0.5, 0.75}) {
            read(static_cast<uint64_t>(t * kRate) - done);
            done = static_cast<uint64_t>(t * kRate);
            engine.tickCrossfade();
            EXPECT_TRUE(engine.crossfading());
            const std::vector<float> out = read(64);
            for (uint64_t k = 0; k < 64; ++k) {
                const float tf = static_cast<float>(static_cast<double>(done + k) / kRate);
                const float expected =
                    0.5f * audio::CrossfadeOutGain(curve, tf) + 0.25f * audio::CrossfadeOutGain(curve, 1.0f - tf);
                ASSERT_NEAR(out[k * kCh], expected, 1e-5) << "t " << tf;
            }
            done += 64;
        }
        read(kRate - done + 16);
        engine.tickCrossfade();
        EXPECT_FALSE(engine.crossfading());
        // The old deck goes once the mixer has ramped it to silence.
        read(audio::core::VolumeRampFrames + 4096);
        engine.tickCrossfade();
        EXPECT_FALSE(engine.deckLoaded(1 - engine.currentDeck()));
        for (float v : read(64))
            ASSERT_NEAR(v, 0.25f, curve == 3 ? 1e-7 : 0.0);
        engine.unload();
    }
}

TEST_F(EngineRead, CrossfadeMinimumAndRefusals) {
    AudioEngine::Clock::time_point fake = AudioEngine::Clock::now();
    engine.setClockForTesting([&] { return fake; });
    load(half_);
    EXPECT_FALSE(engine.crossfadeTo(quarter_, 0.0, 1.0, 1)); // not playing
    EXPECT_EQ(engine.deckPath(engine.currentDeck()), half_);
    engine.startWithFadeIn(0.02, 0);
    read(64);
    engine.pauseNow();
    EXPECT_FALSE(engine.crossfadeTo(quarter_, 0.0, 1.0, 1)); // paused
    engine.resume();
    EXPECT_FALSE(engine.crossfadeTo(dir_->str() + "/missing.wav", 0.0, 1.0, 1));
    EXPECT_FALSE(engine.crossfading());
    EXPECT_TRUE(engine.isPlaying());
    ASSERT_TRUE(engine.crossfadeTo(quarter_, 0.0, 0.01, 0)); // runs for 0.05 s
    fake += std::chrono::milliseconds(40);
    EXPECT_NEAR(engine.crossfadeProgress(), audio::CrossfadeOutGain(0, 0.2f), 1e-4);
    ASSERT_TRUE(engine.waitUntilDecoded(5000));
    read(kRate * 40 / 1000);
    engine.tickCrossfade();
    EXPECT_TRUE(engine.crossfading());
    read(kRate * 11 / 1000);
    engine.tickCrossfade();
    EXPECT_FALSE(engine.crossfading());
}

TEST_F(EngineRead, SeekLandsOnTheFrame) {
    load(split_);
    engine.seek((24000.0 - 100.0) / kRate);
    EXPECT_DOUBLE_EQ(engine.position(), (24000.0 - 100.0) / kRate);
    engine.startWithFadeIn(0.02, 0);
    read(64); // the silent first block still advances the track
    const std::vector<float> out = read(64);
    for (size_t f = 0; f < 64; ++f) {
        if (f < 36)
            ASSERT_GT(out[f * 2], 0.0f) << f;
        else
            ASSERT_LT(out[f * 2], 0.0f) << f;
    }
}

// A seek while playing: a silent block, then a 6 ms linear ramp back to full level.
TEST_F(EngineRead, SeekWhilePlayingDipsForSixMilliseconds) {
    load(split_);
    startFull();
    engine.seek(0.75);
    EXPECT_NEAR(engine.position(), 0.75, 1e-9);
    for (float v : read(64))
        ASSERT_EQ(v, 0.0f);
    const std::vector<float> out = read(400);
    const std::vector<float> levels = Ramp(0.0f, 1.0f, StepFor(0.006), 400);
    for (size_t f = 0; f < 400; ++f)
        ASSERT_EQ(out[f * 2], -0.25f * levels[f]) << f;
    EXPECT_EQ(out[290 * 2], -0.25f); // 288 frames = 6 ms
}

// With an audio thread pulling, the seek's fade-out runs on the audio side before the jump: no click. The route is
// pulled in long periods (as a JACK server with long periods pulls it): the seek waits a period for the fade, which
// is also long enough that a busy machine holding the puller back does not cut it.
TEST_F(EngineRead, SeekWhilePulledHasNoClick) {
    engine.setRouteLatency(5.0);
    load(half_);
    startFull();
    std::atomic<bool> run{true};
    std::atomic<size_t> blocks{0};
    std::vector<float> all;
    std::thread puller([&] {
        std::vector<float> block(32 * kCh);
        while (run.load()) {
            engine.read(block.data(), 32);
            all.insert(all.end(), block.begin(), block.end());
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Counted in blocks the puller took, not in time: a busy machine may leave it waiting for the processor.
    auto pullMore = [&](size_t n) {
        const size_t until = blocks.load() + n;
        return testsupport::WaitFor([&] { return blocks.load() >= until; }, 10000);
    };
    EXPECT_TRUE(pullMore(8));
    engine.seek(0.1);
    EXPECT_TRUE(pullMore(20)); // past the silent block and the 6 ms ramp back
    run.store(false);
    puller.join();
    float biggest = 0.0f;
    bool dipped = false;
    for (size_t i = 2; i < all.size(); i += 2) {
        biggest = std::max(biggest, std::fabs(all[i] - all[i - 2]));
        dipped = dipped || all[i] == 0.0f;
    }
    EXPECT_TRUE(dipped);
    EXPECT_LT(biggest, 0.01f);
}

// The transport changes fades, holds and the volume while an audio thread pulls blocks: everything the two share
// is atomic, so the output stays within the file's level and the engine settles where the UI left it.
TEST_F(EngineRead, TransportWhileAudioThreadPulls) {
    load(half_);
    engine.setLoopRegion(0.0, 0.9, true);
    std::atomic<bool> run{true};
    std::atomic<float> loudest{0.0f};
    std::thread puller([&] {
        std::vector<float> block(128 * kCh);
        while (run.load()) {
            engine.read(block.data(), 128);
            for (float v : block)
                if (std::fabs(v) > loudest.load()) loudest.store(std::fabs(v));
        }
    });
    for (int i = 0; i < 200; ++i) {
        engine.startWithFadeIn(0.001 * (i % 7), i % 6);
        engine.setVolume(i % 2 == 0 ? 1.0f : 0.5f);
        engine.fadeOut(0.02, i % 5);
        engine.resume();
        if (i % 10 == 0) engine.seek(0.1 * (i % 9));
        engine.pauseWithFade(0.005);
        engine.tickFadeStop();
        engine.stopWithFade(0.02, 3, i % 3 == 0);
        engine.tickFadeStop();
    }
    engine.setVolume(1.0f);
    engine.startWithFadeIn(0.02, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.fadeLevel() < 1.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.store(false);
    puller.join();
    EXPECT_LE(loudest.load(), 0.5f);
    EXPECT_EQ(engine.fadeLevel(), 1.0f);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_FALSE(engine.holdUntilSound());
}

// A loop region keeps the deck inside it; a region shorter than 1 ms switches looping off.
TEST_F(EngineRead, LoopRegionRepeatsAndTooShortRegionDoesNot) {
    load(three_);
    engine.setLoopRegion(0.25, 0.5, true);
    engine.seek(0.3);
    startFull();
    const std::vector<float> out = read(48000);
    for (size_t f = 0; f < 48000; ++f)
        ASSERT_EQ(out[f * 2], 0.25f) << f;
    EXPECT_GE(engine.position(), 0.25);
    EXPECT_LT(engine.position(), 0.5);

    engine.setLoopRegion(0.25, 0.2505, true);
    const std::vector<float> on = read(24000);
    bool reachedEnd = false;
    for (size_t f = 0; f < 24000; ++f)
        reachedEnd = reachedEnd || on[f * 2] == -0.25f;
    EXPECT_TRUE(reachedEnd);
}

// A deck fed by a decoder of its own (large files, formats with their own reader) plays it through a stream decoded
// ahead on the job thread; the audio side only copies: every sample arrives, the seam exactly where the file has it.
TEST_F(EngineRead, DeckFedByAnOpenedDecoderPlaysEveryFrame) {
    OpenedTrack track;
    track.decoder = std::make_unique<audio::core::Decoder>();
    const audio::core::DecoderConfig config = audio::core::DecoderConfigInit(audio::core::SampleFormat::F32, kCh, 0);
    ASSERT_EQ(track.decoder->initFile(split_.c_str(), &config), audio::core::Result::Success);
    track.ok = true;
    ASSERT_TRUE(engine.loadOpened(std::move(track), split_));
    ASSERT_TRUE(engine.waitUntilDecoded(5000)); // the job thread fills the stream, as a device would wait for it
    EXPECT_NEAR(engine.length(), 1.0, 1e-6);
    startFull();
    const std::vector<float> out = read(48000 - 2112);
    for (size_t f = 0; f < out.size() / kCh; ++f)
        ASSERT_EQ(out[f * 2], 2112 + f < 24000 ? 0.5f : -0.25f) << f;
    read(64);
    EXPECT_TRUE(engine.atEnd());
}

TEST_F(EngineRead, VolumeAndMeter) {
    load(half_);
    startFull();
    // A steady level: a block that does not exceed the stored peak lets it decay by 0.9, the next one raises it.
    read(64);
    const float a = engine.meter().level.load();
    read(64);
    const float b = engine.meter().level.load();
    EXPECT_FLOAT_EQ(std::max(a, b), 0.5f);
    EXPECT_FLOAT_EQ(std::min(a, b), 0.45f);
    engine.setVolume(0.5f);
    read(audio::core::VolumeRampFrames);
    for (float v : read(64))
        ASSERT_EQ(v, 0.25f);
    // The meter measures before the volume.
    read(64);
    const float d = engine.meter().level.load();
    read(64);
    EXPECT_FLOAT_EQ(std::max(d, engine.meter().level.load()), 0.5f);
    engine.setVolume(-2.0f);
    EXPECT_EQ(engine.volume(), 0.0f);
    read(audio::core::VolumeRampFrames);
    for (float v : read(64))
        ASSERT_EQ(v, 0.0f);
    engine.setVolume(1.0f);
    engine.pauseNow();
    read(64);
    const float c = engine.meter().level.load();
    read(64);
    EXPECT_FLOAT_EQ(engine.meter().level.load(), c * 0.9f);
}

// Nothing playing for a while: the blocks go out untouched (the idle path), and whatever starts the sound again
// plays from its first frame exactly as on an engine that never went idle: no delay, no click, no stale fade.
TEST_F(EngineRead, FirstSoundAfterIdleMatchesAnEngineThatNeverIdled) {
    struct Case {
        const char* name;
        std::function<void(AudioEngine&)> start;
    };
    const std::vector<Case> cases = {
        {"fade-in start", [](AudioEngine& e) { e.startWithFadeIn(0.02, 0); }},
        {"plain resume", [](AudioEngine& e) { e.resume(); }},
        {"seek, then resume",
         [](AudioEngine& e) {
             e.seek(0.5);
             e.resume();
         }},
        {"volume changed, then resume",
         [](AudioEngine& e) {
             e.setVolume(0.5f);
             e.resume();
         }},
        {"short fade-in on a late start", [](AudioEngine& e) { e.startWithFadeIn(0.005, 2); }},
    };
    // Device-sized blocks, as a sound card's thread asks for them.
    auto pull = [](AudioEngine& e, uint64_t frames) {
        std::vector<float> out(frames * kCh, 123.0f);
        for (uint64_t done = 0; done < frames; done += 512)
            e.read(out.data() + done * kCh, std::min<uint64_t>(512, frames - done));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioEngine idle, fresh;
        ASSERT_TRUE(idle.openWithoutDevice(kRate, kCh));
        ASSERT_TRUE(fresh.openWithoutDevice(kRate, kCh));
        for (AudioEngine* e : {&idle, &fresh}) {
            ASSERT_TRUE(e->load(split_));
            ASSERT_TRUE(e->waitUntilDecoded(5000));
        }
        // Silence ringing out, then idle: every further block is handed on untouched, and stays silence.
        for (float v : pull(idle, kRate + 4096))
            ASSERT_EQ(v, 0.0f);
        const uint64_t before = idle.idleBlocks();
        EXPECT_GT(before, 0u);
        // The other engine only settles its opening state, far from idle.
        pull(fresh, 4096);
        EXPECT_EQ(fresh.idleBlocks(), 0u);
        for (float v : pull(idle, 512 * 10))
            ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(idle.idleBlocks(), before + 10);

        c.start(idle);
        c.start(fresh);
        const std::vector<float> a = pull(idle, 4096);
        const std::vector<float> b = pull(fresh, 4096);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "sample " << i;
        EXPECT_NE(a[a.size() - 1], 0.0f);
        EXPECT_EQ(idle.idleBlocks(), before + 10); // no block with sound took the idle path
    }
}

// Playing silence keeps the full path while a fade, a hold or a falling meter is still moving; once a stop has rung
// out, the engine goes idle again.
TEST_F(EngineRead, IdleOnlyOnceEverythingHasSettled) {
    load(half_);
    startFull();
    read(4096);
    EXPECT_GT(engine.meter().level.load(), 0.4f);
    const uint64_t playing = engine.idleBlocks();
    engine.pauseNow();
    read(kRate / 2);
    EXPECT_EQ(engine.idleBlocks(), playing); // half a second of quiet is not yet idle
    // The meter falls by a tenth each block: it reaches rest after some 130 blocks, whatever their size.
    for (int i = 0; i < 150; ++i)
        read(512);
    EXPECT_GT(engine.idleBlocks(), playing);
    EXPECT_EQ(engine.meter().level.load(), 0.0f);
    // A fade-in started on a track of digital silence holds: no idle while the hold counts down.
    load(lateStart_);
    engine.startWithFadeIn(0.02, 0);
    const uint64_t held = engine.idleBlocks();
    for (float v : read(20000))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(engine.idleBlocks(), held);
    const std::vector<float> rest = read(8192);
    EXPECT_EQ(rest[8191 * 2], 0.5f);
}

TEST(EngineClosed, ReadDeliversZerosAndCountZeroWritesNothing) {
    AudioEngine engine;
    std::vector<float> out(64, 7.0f);
    engine.read(out.data(), 0);
    for (float v : out)
        EXPECT_EQ(v, 7.0f);
    engine.read(nullptr, 16);
    engine.read(out.data(), 16); // closed: one channel of zeros
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(out[16], 7.0f);
    EXPECT_FALSE(engine.load("/nonexistent.wav"));
    EXPECT_EQ(engine.fadeLevel(), 1.0f);
    EXPECT_FALSE(engine.openWithoutDevice(0, 2));
}

} // namespace

namespace {

// A 32-bit float WAV of `frames` stereo frames at 0.5 in which the frames listed hold damage: NaN, infinities and
// values far beyond full scale.
// 0.5 everywhere but at the damaged frames and at the overs (1.5: above full scale, as a loud float master holds).
std::vector<float> MakeDamagedFloatSamples(uint32_t frames, const std::vector<uint32_t>& damaged,
                                           const std::vector<uint32_t>& overs) {
    std::vector<float> samples(static_cast<size_t>(frames) * 2, 0.5f);
    for (uint32_t f : overs)
        samples[f * 2] = samples[f * 2 + 1] = 1.5f;
    const float kinds[] = {std::nanf(""), INFINITY, -INFINITY, 16.0f, -1e30f, 3.0f};
    for (size_t i = 0; i < damaged.size(); ++i) {
        samples[damaged[i] * 2] = kinds[i % std::size(kinds)];
        samples[damaged[i] * 2 + 1] = kinds[(i + 1) % std::size(kinds)];
    }
    return samples;
}

std::string MakeDamagedFloatWav(const testsupport::TempDir& dir, uint32_t frames, const std::vector<uint32_t>& damaged,
                                const std::vector<uint32_t>& overs) {
    const std::vector<float> samples = MakeDamagedFloatSamples(frames, damaged, overs);
    auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 4);
    std::string wav = "RIFF";
    le32(wav, 36 + dataBytes);
    wav += "WAVEfmt ";
    le32(wav, 16);
    le16(wav, 3); // IEEE float
    le16(wav, 2);
    le32(wav, kRate);
    le32(wav, kRate * 8);
    le16(wav, 8);
    le16(wav, 32);
    wav += "data";
    le32(wav, dataBytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    const std::string path = (dir / "damaged.wav").string();
    testsupport::WriteFile(path, wav);
    return path;
}

} // namespace

TEST_F(EngineRead, DamagedFloatFileReachesTheRouteFiniteWithItsOversKept) {
    std::vector<uint32_t> damaged, overs;
    for (uint32_t f = 3000; f < 40000; f += 997) {
        damaged.push_back(f);
        overs.push_back(f + 500);
    }
    const std::string path = MakeDamagedFloatWav(*dir_, kRate, damaged, overs);
    const uint64_t mutedBefore = audio::core::MutedDamagedFrames();
    const uint64_t clippedBefore = engine.meter().clippedSamples.load();
    load(path);
    startFull();
    std::vector<float> all;
    float light = 0.0f;
    for (int block = 0; block < 48; ++block) {
        const std::vector<float> out = read(1024);
        all.insert(all.end(), out.begin(), out.end());
        light = std::max(light, engine.meter().clip.load());
    }
    size_t atHalf = 0, atOver = 0;
    for (float v : all) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.5f);
        atHalf += v == 0.5f;
        atOver += v == 1.5f;
    }
    // The undamaged sound passes untouched; every damaged place was muted (with short fades) and counted; the
    // overs a float file may hold on purpose passed the guard and reach the route (every route takes floats: a device
    // of its own as a puller) as they are, counted, and lit the meter's clip light.
    EXPECT_GT(atHalf, all.size() * 6 / 10);
    EXPECT_GE(atOver, 2 * overs.size());
    EXPECT_GE(audio::core::MutedDamagedFrames() - mutedBefore, damaged.size());
    EXPECT_GE(engine.meter().clippedSamples.load() - clippedBefore, 2 * overs.size());
    EXPECT_EQ(light, 1.0f);
}

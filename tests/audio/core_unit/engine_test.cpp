#include "audio/core/decoder.h"
#include "audio/core/engine.h"
#include "audio/core/media_fixture.h"
#include "audio/core/sound.h"
#include "audio/core_unit/test_sources.h"
#include "support/sanitizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace audio::core;
using audiotest::RampSource;

namespace {

// A device-less stereo engine at 48 kHz and a helper that pulls blocks from it.
struct EngineFixture : ::testing::Test {
    Engine engine;
    void SetUp() override {
        EngineConfig c = EngineConfigInit();
        c.noDevice = true;
        c.channels = 2;
        c.sampleRate = 48000;
        ASSERT_EQ(engine.init(c), Result::Success);
    }
    std::vector<float> pull(uint64_t frames) {
        std::vector<float> out(frames * 2, -99.0f);
        uint64_t got = 0;
        EXPECT_EQ(engine.readPcmFrames(out.data(), frames, &got), Result::Success);
        EXPECT_EQ(got, frames);
        return out;
    }
};

TEST_F(EngineFixture, MixesTwoSoundsWithTheirVolumes) {
    RampSource a(1000, 0.25f, 0.0f), b(500, 0.5f, 0.0f);
    Sound sa, sb;
    ASSERT_EQ(sa.initFromDataSource(&engine, &a.base, 0), Result::Success);
    ASSERT_EQ(sb.initFromDataSource(&engine, &b.base, SoundFlagNoSpatialization), Result::Success);
    std::vector<float> silent = pull(64);
    for (float v : silent)
        ASSERT_EQ(v, 0.0f); // nothing started yet
    sa.setVolume(0.5f);
    sa.start();
    sb.start();
    std::vector<float> out = pull(800);
    EXPECT_FLOAT_EQ(out[0], 0.125f + 0.5f);
    EXPECT_FLOAT_EQ(out[2 * 499 + 1], 0.125f + 0.5f);
    EXPECT_FLOAT_EQ(out[2 * 500], 0.125f); // b ended after 500 frames
    EXPECT_TRUE(sb.atEnd());
    EXPECT_FALSE(sb.isPlaying());
    EXPECT_TRUE(sa.isPlaying());
    uint64_t cursor = 0;
    sa.getCursorInPcmFrames(&cursor);
    EXPECT_EQ(cursor, 800u);
    // Engine volume applies to the whole mix.
    engine.setVolume(0.5f);
    out = pull(10);
    EXPECT_FLOAT_EQ(out[0], 0.0625f);
}

TEST_F(EngineFixture, FadesRampLinearlyAndStopWithFadeStops) {
    RampSource a(48000, 1.0f, 0.0f);
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&engine, &a.base, 0), Result::Success);
    s.setFadeInPcmFrames(0.0f, 1.0f, 1000);
    s.start();
    std::vector<float> out = pull(1200);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[2 * 500], 0.5f, 1e-4);
    EXPECT_NEAR(out[2 * 999], 0.999f, 1e-4);
    EXPECT_FLOAT_EQ(out[2 * 1100], 1.0f);
    EXPECT_FLOAT_EQ(s.currentFadeVolume(), 1.0f);

    // Fade from the current volume (-1) down to 0.5 over 10 ms = 480 frames.
    s.setFadeInMilliseconds(-1.0f, 0.5f, 10);
    out = pull(600);
    EXPECT_NEAR(out[2 * 240], 0.75f, 1e-3);
    EXPECT_FLOAT_EQ(out[2 * 599], 0.5f);

    ASSERT_EQ(s.stopWithFadeInPcmFrames(100), Result::Success);
    EXPECT_TRUE(s.isPlaying()); // still fading
    out = pull(200);
    EXPECT_NEAR(out[2 * 50], 0.25f, 1e-3);
    EXPECT_EQ(out[2 * 150], 0.0f);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_FALSE(s.atEnd());
}

TEST_F(EngineFixture, ScheduledStopTimeEndsTheSoundOnTheExactFrame) {
    RampSource a(48000, 1.0f, 0.0f);
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&engine, &a.base, 0), Result::Success);
    pull(100); // the engine clock is at 100
    s.setStopTimeInPcmFrames(engine.timeInPcmFrames() + 300);
    s.start();
    std::vector<float> out = pull(1000);
    EXPECT_EQ(out[2 * 299], 1.0f);
    EXPECT_EQ(out[2 * 300], 0.0f);
    EXPECT_FALSE(s.isPlaying());
    // The time was used up: starting again plays on until removed or replaced.
    s.start();
    out = pull(10);
    EXPECT_EQ(out[0], 1.0f);
    // A stop time with a fade ramps down before it.
    s.setStopTimeWithFadeInPcmFrames(engine.timeInPcmFrames() + 400, 200);
    out = pull(600);
    EXPECT_EQ(out[2 * 100], 1.0f);
    EXPECT_NEAR(out[2 * 300], 0.5f, 0.02f);
    EXPECT_EQ(out[2 * 450], 0.0f);
    EXPECT_FALSE(s.isPlaying());
    // The fade belonged to that stop: the next start is heard at full level.
    s.start();
    out = pull(10);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(s.currentFadeVolume(), 1.0f);
}

// A ramp whose frames become readable only up to `ready`, as a stream's job thread fills its ring: beyond that,
// reads answer Busy with what there is.
struct TrickleSource {
    RampSource ramp; // first: its base is this source's
    uint64_t ready = 0;

    TrickleSource(uint64_t frames, float start, float step) : ramp(frames, start, step) {
        DataSourceInit(&ramp.base, &kVtable);
    }
    static Result Read(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
        auto* t = reinterpret_cast<TrickleSource*>(ds);
        if (t->ramp.cursor < t->ramp.length && t->ramp.cursor + frames > t->ready) {
            const uint64_t n = t->ready > t->ramp.cursor ? t->ready - t->ramp.cursor : 0;
            RampSource::Read(ds, out, n, read);
            return Result::Busy;
        }
        return RampSource::Read(ds, out, frames, read);
    }
    static constexpr DataSourceVtable kVtable = {
        Read, RampSource::Seek, RampSource::Format, RampSource::Cursor, RampSource::Length, nullptr, 0};
};

// A block the source could not fill (its data not there yet) goes out as silence where data is missing and is
// counted as starved; the sound plays on from where it stood. The block that reaches the end is not starved.
TEST_F(EngineFixture, BlocksShortOfDataAreCountedAsStarvedAndTheSoundPlaysOn) {
    TrickleSource src(1000, 0.0f, 0.001f);
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&engine, &src.ramp.base, 0), Result::Success);
    s.start();
    for (int i = 0; i < 3; ++i) {
        const std::vector<float> out = pull(256);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(s.starvedBlocks(), 3u);
    EXPECT_TRUE(s.isPlaying());
    EXPECT_FALSE(s.atEnd());

    src.ready = 356; // one full block, then 100 frames of the next
    std::vector<float> out = pull(256);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 255], 0.255f);
    EXPECT_EQ(s.starvedBlocks(), 3u);
    out = pull(256);
    EXPECT_FLOAT_EQ(out[2 * 99], 0.355f);
    EXPECT_EQ(out[2 * 100], 0.0f);
    EXPECT_EQ(s.starvedBlocks(), 4u);

    src.ready = 1000;
    out = pull(256);
    EXPECT_FLOAT_EQ(out[0], 0.356f); // on from where the data stopped, nothing skipped
    for (int i = 0; i < 4 && s.isPlaying(); ++i)
        pull(256);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.starvedBlocks(), 4u);
}

TEST_F(EngineFixture, LoopPointsRangeAndSeek) {
    RampSource a(1000, 0.0f, 0.001f);
    ASSERT_EQ(DataSourceSetRange(&a.base, 100, 900), Result::Success);
    ASSERT_EQ(DataSourceSetLoopPoints(&a.base, 50, 150), Result::Success); // source frames 150..250
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&engine, &a.base, SoundFlagLooping), Result::Success);
    EXPECT_TRUE(s.isLooping());
    uint64_t length = 0;
    s.getLengthInPcmFrames(&length);
    EXPECT_EQ(length, 800u);
    s.start();
    std::vector<float> out = pull(400);
    EXPECT_NEAR(out[0], a.valueAt(100), 1e-6);       // the range starts at 100
    EXPECT_NEAR(out[2 * 149], a.valueAt(249), 1e-6); // last frame before the loop end
    EXPECT_NEAR(out[2 * 150], a.valueAt(150), 1e-6); // back to the loop start
    EXPECT_NEAR(out[2 * 250], a.valueAt(150), 1e-6);
    EXPECT_TRUE(s.isPlaying());

    // Loop off: plays on to the range end and stops there.
    s.setLooping(false);
    s.seekToPcmFrame(700);
    uint64_t cursor = 0;
    s.getCursorInPcmFrames(&cursor);
    EXPECT_EQ(cursor, 700u);
    out = pull(200);
    EXPECT_NEAR(out[0], a.valueAt(800), 1e-6);
    EXPECT_NEAR(out[2 * 99], a.valueAt(899), 1e-6);
    EXPECT_EQ(out[2 * 100], 0.0f);
    EXPECT_TRUE(s.atEnd());
    // Start after the end plays from the beginning of the range again.
    s.start();
    EXPECT_FALSE(s.atEnd());
    out = pull(2);
    EXPECT_NEAR(out[0], a.valueAt(100), 1e-6);
}

TEST_F(EngineFixture, ProcessHookSeesEveryMixedBlock) {
    struct Hook {
        uint64_t frames = 0;
        static void run(void* user, float* frames, uint64_t count, uint32_t channels) {
            static_cast<Hook*>(user)->frames += count;
            for (uint64_t i = 0; i < count * channels; ++i)
                frames[i] *= 2.0f;
        }
    } hook;
    Engine e;
    EngineConfig c = EngineConfigInit();
    c.noDevice = true;
    c.channels = 2;
    c.sampleRate = 44100;
    c.onProcess = Hook::run;
    c.processUserData = &hook;
    ASSERT_EQ(e.init(c), Result::Success);
    RampSource a(20000, 0.25f, 0.0f, 2, 44100);
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&e, &a.base, 0), Result::Success);
    s.start();
    std::vector<float> out(2 * 10000);
    e.readPcmFrames(out.data(), 10000, nullptr); // larger than one internal block
    EXPECT_EQ(hook.frames, 10000u);
    EXPECT_FLOAT_EQ(out[2 * 9999], 0.5f);
}

TEST_F(EngineFixture, ConvertsSourcesOfOtherRatesAndChannels) {
    // Mono 44.1 kHz into the stereo 48 kHz engine: one second stays one second.
    RampSource a(44100, 0.3f, 0.0f, 1, 44100);
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&engine, &a.base, 0), Result::Success);
    s.start();
    uint64_t audible = 0;
    for (int block = 0; block < 120 && s.isPlaying(); ++block) {
        std::vector<float> out = pull(480);
        for (uint64_t f = 0; f < 480; ++f)
            if (std::fabs(out[2 * f] - 0.3f) < 0.01f && std::fabs(out[2 * f + 1] - 0.3f) < 0.01f) ++audible;
    }
    EXPECT_TRUE(s.atEnd());
    EXPECT_NEAR(static_cast<double>(audible), 48000.0, 200.0);
}

TEST_F(EngineFixture, SoundsFromFilesDecodedStreamedAndAsync) {
    testsupport::TempDir dir("ulvo-engine");
    const std::string path = dir.str() + "/tone.flac";
    ASSERT_TRUE(
        audiotest::RunQuiet("sox -n -r 48000 -c 2 -b 16 " + audiotest::Quote(path) + " synth 3 sine 500 gain -3"));
    Decoder d;
    DecoderConfig dc = DecoderConfigInit(SampleFormat::F32, 0, 0);
    ASSERT_EQ(d.initFile(path.c_str(), &dc), Result::Success);
    std::vector<float> reference(2 * 48000 * 3);
    uint64_t refFrames = 0;
    d.readFrames(reference.data(), 48000 * 3, &refFrames);
    ASSERT_EQ(refFrames, 144000u);

    const uint32_t kinds[] = {SoundFlagDecode, SoundFlagStream, SoundFlagDecode | SoundFlagAsync | SoundFlagWaitInit};
    for (const uint32_t flags : kinds) {
        Sound s;
        ASSERT_EQ(s.initFromFile(&engine, path.c_str(), flags | SoundFlagNoSpatialization), Result::Success) << flags;
        uint64_t length = 0;
        ASSERT_EQ(s.getLengthInPcmFrames(&length), Result::Success);
        EXPECT_EQ(length, refFrames);
        if ((flags & SoundFlagAsync) != 0) {
            auto* rds = reinterpret_cast<ResourceDataSource*>(s.dataSource());
            ASSERT_EQ(rds->waitUntilLoaded(10000), Result::Success);
        }
        s.seekToPcmFrame(48000);
        s.start();
        std::vector<float> all;
        for (int guard = 0; guard < 2000 && s.isPlaying(); ++guard) {
            std::vector<float> out = pull(1024);
            // A stream answers with whole silent blocks until the job thread has served the seek (and whenever a
            // reader faster than real time drains it).
            const bool silent = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
            if ((flags & SoundFlagStream) != 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (silent && (flags & SoundFlagStream) != 0) continue; // the stream ran dry for a moment
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_TRUE(s.atEnd()) << flags;
        ASSERT_GE(all.size(), 2u * 96000);
        for (size_t i = 0; i < 2 * 96000; ++i)
            ASSERT_EQ(all[i], reference[2 * 48000 + i]) << flags << " " << i;
    }
    Sound missing;
    EXPECT_NE(missing.initFromFile(&engine, (dir.str() + "/none.wav").c_str(), SoundFlagDecode), Result::Success);
}

// A streamed sound that loops plays its seams without a gap: the job thread follows the loop ahead of the reader.
TEST_F(EngineFixture, StreamedLoopPlaysSeamlessly) {
    testsupport::TempDir dir("ulvo-stream-loop");
    const std::string path = dir.str() + "/tone.wav";
    ASSERT_TRUE(audiotest::RunQuiet("sox -n -r 48000 -c 2 -b 16 " + audiotest::Quote(path) +
                                    " synth 3 sine 500 sine 700 gain -3"));
    Decoder d;
    DecoderConfig dc = DecoderConfigInit(SampleFormat::F32, 0, 0);
    ASSERT_EQ(d.initFile(path.c_str(), &dc), Result::Success);
    std::vector<float> reference(2 * 144000);
    uint64_t refFrames = 0;
    d.readFrames(reference.data(), 144000, &refFrames);

    for (const bool toSourceEnd : {false, true}) {
        const uint64_t loopBegin = 24000, loopEnd = toSourceEnd ? 144000 : 36000;
        Sound s;
        ASSERT_EQ(s.initFromFile(&engine, path.c_str(), SoundFlagStream), Result::Success);
        ASSERT_EQ(DataSourceSetLoopPoints(s.dataSource(), loopBegin, toSourceEnd ? FrameRangeEnd : loopEnd),
                  Result::Success);
        s.setLooping(true);
        s.seekToPcmFrame(loopBegin);
        s.start();
        const uint64_t wanted = 3 * (loopEnd - loopBegin) + 5000;
        std::vector<float> all;
        bool started = false;
        int silentAfterStart = 0;
        // Pulled like a device that plays at twice real time, on a schedule that does not drift: the job thread has
        // half a page's playing time (170 ms) to have the next page ready, however busy the machine is. (Pulled
        // as fast as the test can, a job thread that is kept off the processor for a few milliseconds falls behind
        // without any fault of its own.)
        constexpr uint64_t kBlock = 512;
        const auto blockTime = std::chrono::duration<double>(testsupport::SanitizerScaled(kBlock / 48000.0 / 2));
        std::chrono::steady_clock::time_point due;
        uint64_t blocks = 0;
        for (int guard = 0; guard < 20000 && all.size() < 2 * wanted; ++guard) {
            if (started)
                std::this_thread::sleep_until(
                    due + std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime * blocks));
            std::vector<float> out = pull(kBlock);
            const bool silent = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
            if (!started && silent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!started) due = std::chrono::steady_clock::now();
            started = true;
            ++blocks;
            silentAfterStart += silent ? 1 : 0;
            all.insert(all.end(), out.begin(), out.end());
        }
        ASSERT_GE(all.size(), 2 * wanted) << toSourceEnd;
        EXPECT_EQ(silentAfterStart, 0) << toSourceEnd;
        const uint64_t loopLength = loopEnd - loopBegin;
        for (uint64_t i = 0; i < wanted; ++i) {
            const uint64_t frame = loopBegin + i % loopLength;
            ASSERT_EQ(all[2 * i], reference[2 * frame]) << toSourceEnd << " frame " << i;
        }
        EXPECT_TRUE(s.isPlaying());
    }
}

// Control calls from this thread while another thread pulls the engine as fast as it can. Meant to run under
// ThreadSanitizer; without it, it checks that nothing crashes and the mix stays finite and bounded.
TEST(EngineThreads, ControlCallsWhileTheEngineIsRead) {
    Engine engine;
    EngineConfig c = EngineConfigInit();
    c.noDevice = true;
    ASSERT_EQ(engine.init(c), Result::Success);
    RampSource a(48000, 0.1f, 0.0f), b(48000, 0.2f, 0.0f, 1, 44100);
    Sound sa, sb;
    ASSERT_EQ(sa.initFromDataSource(&engine, &a.base, SoundFlagLooping), Result::Success);
    ASSERT_EQ(sb.initFromDataSource(&engine, &b.base, 0), Result::Success);
    std::atomic<bool> quit{false};
    std::atomic<bool> bad{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!quit.load()) {
            engine.readPcmFrames(out.data(), 256, nullptr);
            for (float v : out)
                if (!std::isfinite(v) || std::fabs(v) > 1.0f) bad.store(true);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 400; ++i) {
        sa.start();
        sb.start();
        sa.setVolume(static_cast<float>(i % 10) / 10.0f);
        sa.setFadeInMilliseconds(-1.0f, 1.0f, i % 7);
        sb.seekToPcmFrame(static_cast<uint64_t>(i) * 97 % 44100);
        DataSourceSetLoopPoints(&a.base, 100 + i, 5000 + i);
        sa.setLooping(i % 3 != 0);
        sb.setStopTimeInPcmFrames(engine.timeInPcmFrames() + 1000);
        sa.stopWithFadeInMilliseconds(i % 5);
        uint64_t cursor = 0;
        sa.getCursorInPcmFrames(&cursor);
        (void)sa.isPlaying();
        (void)sb.atEnd();
        (void)sa.currentFadeVolume();
        if (i % 50 == 0) {
            sb.uninit();
            ASSERT_EQ(sb.initFromDataSource(&engine, &b.base, 0), Result::Success);
        }
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const uint64_t before = blocks.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (blocks.load() < before + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    quit.store(true);
    audio.join();
    EXPECT_FALSE(bad.load());
    EXPECT_GE(blocks.load(), before + 10);
}

} // namespace

namespace {

// A mixing thread that stalls inside a block longer than the wait for it: the sound taken out meanwhile is kept
// until that block has ended, never freed under it; the next removal after the block frees it.
TEST(EngineStall, SoundRemovedDuringAStalledBlockIsFreedOnlyAfterTheBlock) {
    struct Hook {
        std::atomic<bool> stall{false};
        std::atomic<bool> inside{false};
        static void run(void* user, float*, uint64_t, uint32_t) {
            auto* h = static_cast<Hook*>(user);
            h->inside.store(true);
            while (h->stall.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } hook;
    Engine e;
    EngineConfig c = EngineConfigInit();
    c.noDevice = true;
    c.channels = 2;
    c.sampleRate = 48000;
    c.onProcess = Hook::run;
    c.processUserData = &hook;
    ASSERT_EQ(e.init(c), Result::Success);
    RampSource a(480000, 0.25f, 0.0f);
    Sound s;
    ASSERT_EQ(s.initFromDataSource(&e, &a.base, 0), Result::Success);
    s.start();

    hook.stall.store(true);
    std::thread puller([&] {
        std::vector<float> out(2 * 1024);
        e.readPcmFrames(out.data(), 1024, nullptr);
    });
    while (!hook.inside.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.uninit(); // gives up waiting after its limit
    EXPECT_EQ(e.retiredCount(), 1u) << "freed while a block could still read it";

    hook.stall.store(false);
    puller.join();
    Sound other;
    ASSERT_EQ(other.initFromDataSource(&e, &a.base, 0), Result::Success);
    other.uninit();
    EXPECT_EQ(e.retiredCount(), 0u);
}

} // namespace

#include "audio/core/decoder.h"
#include "audio/core/engine.h"
#include "audio/core/media_fixture.h"
#include "audio/core/resource_manager.h"
#include "audio/core/sound.h"
#include "audio/core_unit/test_sources.h"
#include "platform/build_paths.h"
#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sndfile.h>
#include <string>
#include <thread>
#include <vector>

using namespace audio::core;
using audiotest::Quote;
using audiotest::ReadPolling;
using audiotest::ReadWavFloats;
using audiotest::RunQuiet;

namespace {

// A WAV file whose header promises more data than it holds, and a file of garbage: loading never hangs, the
// truncated file plays what it has, the garbage is refused.
TEST(ResourceManager, BrokenFilesLoadCleanlyOrFail) {
    testsupport::TempDir dir("ulvo-rm");
    const std::string whole = dir.str() + "/whole.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(whole) + " synth 2 sine 300"));
    const std::string bytes = testsupport::ReadFile(whole);
    testsupport::WriteFile(dir / "cut.wav", bytes.substr(0, bytes.size() / 2));
    testsupport::WriteFile(dir / "junk.wav", std::string(50000, '\x5a'));
    ResourceManager rm;
    ASSERT_EQ(rm.init(ResourceManagerConfigInit()), Result::Success);
    for (const uint32_t flags : {uint32_t(ResourceFlagDecode), uint32_t(ResourceFlagDecode | ResourceFlagAsync),
                                 uint32_t(ResourceFlagStream)}) {
        ResourceDataSource cut;
        ASSERT_EQ(cut.init(&rm, (dir / "cut.wav").c_str(), flags), Result::Success);
        ASSERT_EQ(cut.waitUntilLoaded(10000), Result::Success);
        std::vector<float> buf(2 * 4096);
        uint64_t total = 0, got = 0;
        for (int guard = 0; guard < 10000; ++guard) {
            const Result r = DataSourceRead(&cut.base, buf.data(), 4096, &got);
            total += got;
            if (r == Result::AtEnd) break;
        }
        EXPECT_NEAR(static_cast<double>(total), 48000.0, 100.0) << flags;
        ResourceDataSource junk;
        EXPECT_EQ(junk.init(&rm, (dir / "junk.wav").c_str(), flags), Result::NoBackend);
        EXPECT_EQ(junk.init(&rm, (dir / "missing.wav").c_str(), flags), Result::NoBackend);
    }
    ResourceDataSource unmanaged;
    ResourceManager closed;
    EXPECT_EQ(unmanaged.init(&closed, whole.c_str(), ResourceFlagDecode), Result::InvalidOperation);
    EXPECT_EQ(unmanaged.init(nullptr, whole.c_str(), ResourceFlagDecode), Result::InvalidArgs);
}

// A decoder opened elsewhere (the playlist's opener) is handed to a stream: the stream takes it over, delivers the
// file's frames and serves a seek, all decoded on the job thread. A refused hand-over leaves the decoder open.
TEST(ResourceManager, StreamsAnOpenedDecoder) {
    testsupport::TempDir dir("ulvo-rm");
    const std::string path = dir.str() + "/tone.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 44100 -c 2 -b 16 " + Quote(path) + " synth 3 sine 440 sine 660"));
    SF_INFO info{};
    const std::vector<float> reference = ReadWavFloats(path, &info);
    ASSERT_EQ(info.frames, 132300);

    const DecoderConfig config = DecoderConfigInit(SampleFormat::F32, 2, 0);
    Decoder decoder;
    ASSERT_EQ(decoder.initFile(path.c_str(), &config), Result::Success);
    ResourceManager closed;
    ResourceDataSource refused;
    EXPECT_EQ(refused.initStream(&closed, decoder), Result::InvalidOperation);
    EXPECT_TRUE(decoder.isInitialised());

    ResourceManager rm;
    ASSERT_EQ(rm.init(ResourceManagerConfigInit()), Result::Success);
    ResourceDataSource stream;
    ASSERT_EQ(stream.initStream(&rm, decoder), Result::Success);
    EXPECT_FALSE(decoder.isInitialised());
    EXPECT_TRUE(stream.isStreamed());
    // A closed decoder is refused (and, as with init, the stream's old input is closed first).
    EXPECT_EQ(stream.initStream(&rm, decoder), Result::InvalidArgs);
    ASSERT_EQ(decoder.initFile(path.c_str(), &config), Result::Success);
    ASSERT_EQ(stream.initStream(&rm, decoder), Result::Success);
    uint64_t length = 0;
    ASSERT_EQ(DataSourceGetLength(&stream.base, &length), Result::Success);
    EXPECT_EQ(length, 132300u);
    const std::vector<float> all = ReadPolling(&stream.base, 140000, 2);
    ASSERT_EQ(all.size(), reference.size());
    EXPECT_EQ(all, reference);

    ASSERT_EQ(DataSourceSeek(&stream.base, 100000), Result::Success);
    const std::vector<float> tail = ReadPolling(&stream.base, 1000, 2);
    ASSERT_EQ(tail.size(), 2000u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), reference.begin() + 200000));
}

TEST(UlvoDecodeTool, WritesFloatWavAndPrintsOneLine) {
    testsupport::TempDir dir("ulvo-tool");
    const std::string in = dir.str() + "/in.flac", out = dir.str() + "/out.wav", log = dir.str() + "/line.txt";
    ASSERT_TRUE(RunQuiet("sox -n -r 44100 -c 2 -b 16 " + Quote(in) + " synth 3 sine 440 sine 880"));
    ASSERT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " " + Quote(in) + " " + Quote(out) +
                                      " --channels 1 --rate 48000 --seek 1 > " + Quote(log)),
              0);
    EXPECT_EQ(testsupport::ReadFile(log),
              "backend=sndfile format=f32 channels=1 rate=48000 frames=96000 decoder=libsndfile\n");
    SF_INFO info{};
    const std::vector<float> written = ReadWavFloats(out, &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 48000);
    // Same samples as our decoder gives with the same request.
    Decoder d;
    DecoderConfig c = DecoderConfigInit(SampleFormat::F32, 1, 48000);
    ASSERT_EQ(d.initFile(in.c_str(), &c), Result::Success);
    ASSERT_EQ(d.seekToFrame(48000), Result::Success);
    std::vector<float> direct(96000);
    uint64_t got = 0;
    d.readFrames(direct.data(), 96000, &got);
    ASSERT_EQ(written.size(), got);
    EXPECT_EQ(audiotest::MaxAbsDiff(written, direct), 0.0f);
    // A seek that is no whole number of frames starts at the nearest frame (2.3 s at 44.1 kHz: frame 101430).
    ASSERT_EQ(testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " " + Quote(in) + " " + Quote(out) +
                                      " --seek 2.3 > " + Quote(log)),
              0);
    EXPECT_EQ(testsupport::ReadFile(log),
              "backend=sndfile format=f32 channels=2 rate=44100 frames=30870 decoder=libsndfile\n");

    EXPECT_FALSE(RunQuiet(std::string(ULVO_DECODE_PATH) + " /nonexistent.wav " + Quote(out)));
    EXPECT_FALSE(RunQuiet(std::string(ULVO_DECODE_PATH) + " " + Quote(in) + " " + Quote(out) + " --rate abc"));
    EXPECT_FALSE(RunQuiet(std::string(ULVO_DECODE_PATH)));
}

// A decoding back-end for paths ending in ".gate": a rising ramp of 10 s whose reads wait until the gate opens (at
// most 10 s), standing in for a slow whole-file decode or an external decoder that has not answered yet.
std::atomic<bool> gGateOpen{false};
std::atomic<int> gGateWaiting{0}; // reads waiting at the gate now
std::atomic<int> gGateClosed{0};  // gated sources closed so far

Result GatedRead(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ++gGateWaiting;
    while (!gGateOpen.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --gGateWaiting;
    return audiotest::RampSource::Read(ds, out, frames, read);
}

constexpr DataSourceVtable kGatedVtable = {GatedRead,
                                           audiotest::RampSource::Seek,
                                           audiotest::RampSource::Format,
                                           audiotest::RampSource::Cursor,
                                           audiotest::RampSource::Length,
                                           nullptr,
                                           0};

struct GatedRamp {
    audiotest::RampSource ramp{480000, 0.1f, 1e-6f};
    GatedRamp() { DataSourceInit(&ramp.base, &kGatedVtable); }
};

Result GatedInitFile(void*, const char* path, const DecodingBackendConfig*, DataSource** out) {
    const std::string p(path);
    if (p.size() < 5 || p.compare(p.size() - 5, 5, ".gate") != 0) return Result::NoBackend;
    *out = &(new GatedRamp())->ramp.base;
    return Result::Success;
}

void GatedUninit(void*, DataSource* ds) {
    delete reinterpret_cast<GatedRamp*>(ds);
    ++gGateClosed;
}

const DecodingBackend kGatedBackend = {nullptr, GatedInitFile, nullptr, GatedUninit};

// With two job threads a whole-file load that takes long does not hold up the streams: a stream keeps being filled
// past its first buffer while the load waits.
TEST(ResourceManager, ASlowLoadDoesNotStarveAStream) {
    testsupport::TempDir dir("ulvo-rm");
    const std::string path = dir.str() + "/long.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 5 sine 440"));
    const DecodingBackend* backends[] = {&kGatedBackend};
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.customBackends = backends;
    config.customBackendCount = 1;
    config.jobThreadCount = 2;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    gGateOpen.store(false);
    ResourceDataSource slow;
    ASSERT_EQ(slow.init(&rm, (dir / "slow.gate").c_str(), ResourceFlagDecode | ResourceFlagAsync), Result::Success);
    ResourceDataSource stream;
    ASSERT_EQ(stream.init(&rm, path.c_str(), ResourceFlagStream), Result::Success);
    // Twice the stream's first buffer: the rest has to come from the job thread while the load still waits.
    const std::vector<float> all = ReadPolling(&stream.base, 240000, 2, 5);
    EXPECT_EQ(all.size(), 480000u);
    EXPECT_EQ(slow.loadResult(), Result::Busy);
    gGateOpen.store(true);
    EXPECT_EQ(slow.waitUntilLoaded(10000), Result::Success);
}

// Opening and closing files never waits for a stream being filled: here the stream thread hangs in a read of a slow
// back-end while another file opens and a load is let go.
TEST(ResourceManager, OpeningAFileNeverWaitsForAStreamBeingFilled) {
    testsupport::TempDir dir("ulvo-rm");
    const std::string path = dir.str() + "/tone.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 1 sine 440"));
    const DecodingBackend* backends[] = {&kGatedBackend};
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.customBackends = backends;
    config.customBackendCount = 1;
    config.jobThreadCount = 2;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    gGateOpen.store(true);
    ResourceDataSource stream;
    ASSERT_EQ(stream.init(&rm, (dir / "slow.gate").c_str(), ResourceFlagStream), Result::Success);
    ASSERT_EQ(stream.waitUntilLoaded(10000), Result::Success); // the first fill is through the gate
    gGateOpen.store(false);
    // Reading makes room in the ring: the stream thread refills it and waits at the gate.
    ASSERT_EQ(ReadPolling(&stream.base, 48000, 2).size(), 96000u);
    ASSERT_TRUE(testsupport::WaitFor([] { return gGateWaiting.load() > 0; }));

    // Opened on a helper thread, so that a failure here ends when the gate opens rather than hanging the test.
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        ResourceDataSource other;
        if (other.init(&rm, path.c_str(), ResourceFlagDecode | ResourceFlagAsync) == Result::Success)
            opened.store(true);
    });
    const bool prompt = testsupport::WaitFor([&] { return opened.load(); }, 2000);
    const bool streamStillWaiting = gGateWaiting.load() > 0;
    gGateOpen.store(true);
    opener.join();
    EXPECT_TRUE(prompt);
    EXPECT_TRUE(streamStillWaiting);
    EXPECT_TRUE(opened.load());
}

// Closing a stream never waits for a read of its source: the job thread, inside a read that waits at the gate, keeps
// the stream and closes its source when the read returns. Covered while the first fill waits and while a refill
// waits, and with a loop set (the filling looks at the closed record's loop settings after every read).
TEST(ResourceManager, ClosingAStreamLeavesAWaitingReadToTheJobThread) {
    const DecodingBackend* backends[] = {&kGatedBackend};
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.customBackends = backends;
    config.customBackendCount = 1;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    for (const bool afterFirstFill : {false, true}) {
        SCOPED_TRACE(afterFirstFill);
        auto stream = std::make_unique<ResourceDataSource>();
        gGateOpen.store(afterFirstFill);
        ASSERT_EQ(stream->init(&rm, "held.gate", ResourceFlagStream), Result::Success);
        DataSourceSetLoopPoints(&stream->base, 0, 240000);
        DataSourceSetLooping(&stream->base, true);
        if (afterFirstFill) {
            ASSERT_EQ(stream->waitUntilLoaded(10000), Result::Success);
            gGateOpen.store(false);
            ASSERT_EQ(ReadPolling(&stream->base, 48000, 2).size(), 96000u); // room in the ring: a refill follows
        }
        ASSERT_TRUE(testsupport::WaitFor([] { return gGateWaiting.load() > 0; }));
        const int closedBefore = gGateClosed.load();
        const auto start = std::chrono::steady_clock::now();
        stream->uninit();
        const auto took = std::chrono::steady_clock::now() - start;
        stream.reset(); // the record itself is gone too: the job thread must not look at it
        // The gate holds the read for up to 10 s; closing by waiting for it would take that long.
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_GT(gGateWaiting.load(), 0);
        EXPECT_EQ(gGateClosed.load(), closedBefore); // the source is still being read: not closed under the read
        gGateOpen.store(true);
        EXPECT_TRUE(testsupport::WaitFor([&] { return gGateClosed.load() == closedBefore + 1; }, 10000));
    }
    // The job thread serves new streams after that.
    ResourceDataSource next;
    ASSERT_EQ(next.init(&rm, "next.gate", ResourceFlagStream), Result::Success);
    EXPECT_EQ(next.waitUntilLoaded(10000), Result::Success);
}

// A stream whose ring is full leaves its job thread asleep until the reader needs more: an idle or paused player
// costs no wake-ups. Reading then still gets every frame in order (the reader rings when it has taken half the ring),
// and a seek after the end is served.
TEST(ResourceManager, AFullStreamSleepsUntilItsReaderNeedsMore) {
    testsupport::TempDir dir("ulvo-rm");
    const std::string path = dir.str() + "/tone.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 8 sine 440 sine 660"));
    SF_INFO info{};
    const std::vector<float> reference = ReadWavFloats(path, &info);
    ASSERT_EQ(info.frames, 384000);

    ResourceManager rm;
    ASSERT_EQ(rm.init(ResourceManagerConfigInit()), Result::Success);
    ResourceDataSource stream;
    ASSERT_EQ(stream.init(&rm, path.c_str(), ResourceFlagStream), Result::Success);
    ASSERT_EQ(stream.waitUntilLoaded(20000), Result::Success);
    // Filled (the first round fills the whole ring), then left alone: a thread polling every few milliseconds makes
    // hundreds of rounds in this time, a sleeping one one or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t before = rm.jobRounds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(rm.jobRounds() - before, 20u);

    const std::vector<float> all = ReadPolling(&stream.base, 400000, 2, 60);
    ASSERT_EQ(all.size(), reference.size());
    EXPECT_EQ(all, reference);

    ASSERT_EQ(DataSourceSeek(&stream.base, 50000), Result::Success);
    const std::vector<float> after = ReadPolling(&stream.base, 1000, 2);
    ASSERT_EQ(after.size(), 2000u);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), reference.begin() + 100000));
}

// A stream is filled on the job thread from its first fill on: opening one (by path or from an opened decoder) whose
// source cannot deliver yet returns at once, and the job thread, not the caller, waits at the source. Meanwhile the
// stream is not loaded and reads answer Busy with nothing (never the end); once the source delivers, the stream
// plays from its very first frame.
TEST(ResourceManager, AStreamOpensWithoutWaitingForItsFirstDataAndKeepsIt) {
    const DecodingBackend* backends[] = {&kGatedBackend};
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.customBackends = backends;
    config.customBackendCount = 1;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    const audiotest::RampSource reference{480000, 0.1f, 1e-6f};
    for (const bool fromOpenedDecoder : {false, true}) {
        SCOPED_TRACE(fromOpenedDecoder);
        gGateOpen.store(false);
        ResourceDataSource stream;
        const auto start = std::chrono::steady_clock::now();
        if (fromOpenedDecoder) {
            const DecoderConfig dc = rm.decoderConfig();
            Decoder decoder;
            ASSERT_EQ(decoder.initFile("held.gate", &dc), Result::Success);
            ASSERT_EQ(stream.initStream(&rm, decoder), Result::Success);
        } else {
            ASSERT_EQ(stream.init(&rm, "held.gate", ResourceFlagStream), Result::Success);
        }
        // The gate holds a read for 10 s: a caller that filled the stream itself would have waited that long.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(testsupport::WaitFor([] { return gGateWaiting.load() > 0; }));
        EXPECT_EQ(stream.loadResult(), Result::Busy);
        std::vector<float> early(2 * 256, -1.0f);
        uint64_t got = 1;
        EXPECT_EQ(DataSourceRead(&stream.base, early.data(), 256, &got), Result::Busy);
        EXPECT_EQ(got, 0u);

        gGateOpen.store(true);
        EXPECT_EQ(stream.waitUntilLoaded(20000), Result::Success);
        const std::vector<float> first = ReadPolling(&stream.base, 2000, 2);
        ASSERT_EQ(first.size(), 4000u);
        for (uint64_t i = 0; i < 2000; ++i) {
            ASSERT_EQ(first[2 * i], reference.valueAt(i)) << "frame " << i;
            ASSERT_EQ(first[2 * i + 1], reference.valueAt(i)) << "frame " << i;
        }
    }
}

} // namespace

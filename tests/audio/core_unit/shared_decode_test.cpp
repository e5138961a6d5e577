// Files decoded into memory by the resource manager: loading returns at once, what is decoded plays while the rest
// decodes, a seek far ahead is decoded from there, one copy per file and decoder settings, freed with its last user.

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/decoder.h"
#include "audio/core/engine.h"
#include "audio/core/media_fixture.h"
#include "audio/core/resource_manager.h"
#include "audio/core/sound.h"
#include "audio/core_unit/test_sources.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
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
using testsupport::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A slow disk: reads below a byte offset take 1 ms per KiB (1 MB/s) while the throttle is on, so that decoding the
// start of a long file takes seconds while the far end of it reads at full speed.
std::atomic<bool> gThrottle{false};
std::atomic<int64_t> gThrottleBelow{0};

Result ThrottledRead(VfsFile file, void* destination, size_t byteCount, size_t* bytesRead) {
    int64_t at = 0;
    if (gThrottle.load() && DefaultVfs()->onTell(file, &at) == Result::Success && at < gThrottleBelow.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<size_t>(1, byteCount / 1024)));
    return DefaultVfs()->onRead(file, destination, byteCount, bytesRead);
}

const VfsCallbacks* ThrottledVfs() {
    static const VfsCallbacks vfs = [] {
        VfsCallbacks v = *DefaultVfs();
        v.onRead = ThrottledRead;
        return v;
    }();
    return &vfs;
}

// Ten minutes of a mono sweep at 8 kHz (4.8 million frames, 9.6 MB of 16-bit samples), made once.
class LongFile : public ::testing::Test {
protected:
    static constexpr uint64_t kFrames = 4800000;
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-shared");
        path_ = dir_->str() + "/long.wav";
        ASSERT_TRUE(RunQuiet("sox -n -r 8000 -c 1 -b 16 " + Quote(path_) + " synth 600 sine 100-3900 vol 0.8"));
        SF_INFO info{};
        reference_ = ReadWavFloats(path_, &info);
        ASSERT_EQ(static_cast<uint64_t>(info.frames), kFrames);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        reference_.clear();
    }
    void TearDown() override { gThrottle.store(false); }

    static bool MatchesReference(const std::vector<float>& got, uint64_t frame) {
        return frame + got.size() <= reference_.size() &&
               std::equal(got.begin(), got.end(), reference_.begin() + static_cast<long>(frame));
    }

    static testsupport::TempDir* dir_;
    static std::string path_;
    static std::vector<float> reference_;
};

testsupport::TempDir* LongFile::dir_ = nullptr;
std::string LongFile::path_;
std::vector<float> LongFile::reference_;

// On a slow disk (decoding the whole file would take over 7 s): the load returns at once, the start plays while the
// rest is still loading, and a seek to the ninth minute gets the right samples long before decoding from the start
// could have reached them. Letting go of the source mid-load frees its pages without decoding the rest.
TEST_F(LongFile, PlaysTheDecodedPartAndDecodesFromASeekFarAhead) {
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.vfs = ThrottledVfs();
    config.decodedFormat = SampleFormat::F32;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    gThrottleBelow.store(static_cast<int64_t>(kFrames * 2 * 8 / 10)); // the first eight minutes read slowly
    gThrottle.store(true);

    auto source = std::make_unique<ResourceDataSource>();
    const auto loadStart = Clock::now();
    ASSERT_EQ(source->init(&rm, path_.c_str(), ResourceFlagDecode | ResourceFlagAsync), Result::Success);
    EXPECT_LT(MsSince(loadStart), 500.0);
    uint64_t length = 0;
    ASSERT_EQ(DataSourceGetLength(&source->base, &length), Result::Success);
    EXPECT_EQ(length, kFrames);

    const std::vector<float> start = ReadPolling(&source->base, 8000, 1, 5);
    ASSERT_EQ(start.size(), 8000u);
    EXPECT_TRUE(MatchesReference(start, 0));
    EXPECT_EQ(source->loadResult(), Result::Busy);
    EXPECT_LT(source->decodedFrames(), kFrames / 2);
    EXPECT_LT(rm.decodedBytes(), kFrames * sizeof(float) / 2);

    const uint64_t far = 9 * 60 * 8000 + 1234; // inside a page, not at its start
    ASSERT_EQ(DataSourceSeek(&source->base, far), Result::Success);
    const auto seekStart = Clock::now();
    const std::vector<float> tail = ReadPolling(&source->base, 16000, 1, 10);
    EXPECT_LT(MsSince(seekStart), 4000.0);
    ASSERT_EQ(tail.size(), 16000u);
    EXPECT_TRUE(MatchesReference(tail, far));
    uint64_t cursor = 0;
    ASSERT_EQ(DataSourceGetCursor(&source->base, &cursor), Result::Success);
    EXPECT_EQ(cursor, far + 16000);
    EXPECT_EQ(source->loadResult(), Result::Busy);

    // Decoding went on from the far part to the end of the file, while the start is still loading.
    ASSERT_EQ(DataSourceSeek(&source->base, kFrames - 1000), Result::Success);
    const std::vector<float> end = ReadPolling(&source->base, 5000, 1, 10);
    ASSERT_EQ(end.size(), 1000u);
    EXPECT_TRUE(MatchesReference(end, kFrames - 1000));

    source.reset();
    EXPECT_TRUE(WaitFor([&] { return rm.decodedBytes() == 0; }, 5000));
}

// The same on the mix: a sound started on a file still loading plays silence (its cursor held) only until its data
// is there, then the file from its first frame; nothing was skipped.
TEST_F(LongFile, ASoundStartsBeforeItsFileIsDecoded) {
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.vfs = ThrottledVfs();
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    gThrottleBelow.store(std::numeric_limits<int64_t>::max());
    gThrottle.store(true);
    EngineConfig ec = EngineConfigInit();
    ec.noDevice = true;
    ec.channels = 1;
    ec.sampleRate = 8000;
    ec.resourceManager = &rm;
    Engine engine;
    ASSERT_EQ(engine.init(ec), Result::Success);
    Sound sound;
    ASSERT_EQ(sound.initFromFile(&engine, path_.c_str(), SoundFlagDecode | SoundFlagAsync), Result::Success);
    ASSERT_EQ(sound.start(), Result::Success);

    std::vector<float> played;
    std::vector<float> block(256);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (played.size() < 4000 && Clock::now() < deadline) {
        ASSERT_EQ(engine.readPcmFrames(block.data(), block.size(), nullptr), Result::Success);
        uint64_t cursor = 0;
        sound.getCursorInPcmFrames(&cursor);
        // Output is the file from frame 0 on, with silence only where the cursor did not move.
        played.insert(played.end(), block.begin(), block.begin() + static_cast<long>(cursor - played.size()));
        if (cursor == played.size() && cursor < 4000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(played.size(), 4000u);
    played.resize(4000);
    EXPECT_TRUE(MatchesReference(played, 0));
    auto* source = reinterpret_cast<ResourceDataSource*>(sound.dataSource());
    EXPECT_EQ(source->loadResult(), Result::Busy);
    EXPECT_TRUE(sound.isPlaying());
}

// Every sound of one file and decoder settings shares one decoded copy, freed once the last of them is gone. Other
// settings for the path, or a file changed on disk, get their own copy.
TEST(SharedDecode, OneCopyPerFileAndSettingsFreedWithTheLastUser) {
    testsupport::TempDir dir("ulvo-shared");
    const std::string path = dir.str() + "/tone.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 3 sine 440 sine 660"));
    SF_INFO info{};
    const std::vector<float> reference = ReadWavFloats(path, &info);
    static std::string settings;
    settings = "track=1";
    EngineConfig ec = EngineConfigInit();
    ec.noDevice = true;
    ec.channels = 2;
    ec.sampleRate = 48000;
    ec.decoderSettingsKey = [](const char*) { return settings; };
    Engine engine;
    ASSERT_EQ(engine.init(ec), Result::Success);
    ResourceManager* rm = engine.resourceManager();

    auto load = [&](Sound& sound) {
        ASSERT_EQ(sound.initFromFile(&engine, path.c_str(), SoundFlagDecode), Result::Success);
    };
    Sound first, second;
    load(first);
    const uint64_t oneCopy = rm->decodedBytes();
    EXPECT_GE(oneCopy, reference.size() * sizeof(float));
    EXPECT_LT(oneCopy, reference.size() * sizeof(float) + 2 * 16384 * 2 * sizeof(float));
    load(second);
    EXPECT_EQ(rm->decodedBytes(), oneCopy);
    // The second sound reads the copy from any position at once, with the file's samples.
    ASSERT_EQ(DataSourceSeek(second.dataSource(), 100000), Result::Success);
    std::vector<float> frames(2 * 1000);
    uint64_t got = 0;
    ASSERT_EQ(DataSourceRead(second.dataSource(), frames.data(), 1000, &got), Result::Success);
    ASSERT_EQ(got, 1000u);
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), reference.begin() + 200000));

    settings = "track=2";
    Sound otherSettings;
    load(otherSettings);
    EXPECT_EQ(rm->decodedBytes(), 2 * oneCopy);

    // The file is replaced by a longer one: a new load decodes the new file; the sounds loaded before keep theirs.
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 4 sine 440 sine 660"));
    Sound changed;
    load(changed);
    uint64_t length = 0;
    ASSERT_EQ(changed.getLengthInPcmFrames(&length), Result::Success);
    EXPECT_EQ(length, 4u * 48000u);
    ASSERT_EQ(otherSettings.getLengthInPcmFrames(&length), Result::Success);
    EXPECT_EQ(length, 3u * 48000u);
    const uint64_t withChanged = rm->decodedBytes();
    EXPECT_GT(withChanged, 2 * oneCopy);

    first.uninit();
    EXPECT_EQ(rm->decodedBytes(), withChanged); // the second sound still uses the copy
    second.uninit();
    EXPECT_TRUE(WaitFor([&] { return rm->decodedBytes() == withChanged - oneCopy; }));
    otherSettings.uninit();
    changed.uninit();
    EXPECT_TRUE(WaitFor([&] { return rm->decodedBytes() == 0; }));
}

// A decoder opened elsewhere (a worker) is attached under the identity taken where it was opened, not under what the
// file is when it is attached: a file rewritten in between must not make the fresh opening join the old one's copy
// (nor the old one's data be shown as the new file's).
TEST(SharedDecode, AnOpenedDecoderIsSharedUnderTheIdentityTakenWhereItWasOpened) {
    testsupport::TempDir dir("ulvo-shared");
    const std::string path = dir.str() + "/tone.wav";
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 3 sine 440"));
    EngineConfig ec = EngineConfigInit();
    ec.noDevice = true;
    ec.channels = 2;
    ec.sampleRate = 48000;
    Engine engine;
    ASSERT_EQ(engine.init(ec), Result::Success);
    ResourceManager* rm = engine.resourceManager();
    const DecoderConfig dc = rm->decoderConfig();

    Decoder before;
    ASSERT_EQ(before.initFile(path.c_str(), &dc), Result::Success);
    const std::string beforeId = ResourceFileIdentity(path.c_str());
    ASSERT_TRUE(RunQuiet("sox -n -r 48000 -c 2 -b 16 " + Quote(path) + " synth 4 sine 440"));
    Decoder after;
    ASSERT_EQ(after.initFile(path.c_str(), &dc), Result::Success);
    const std::string afterId = ResourceFileIdentity(path.c_str());
    ASSERT_NE(beforeId, afterId);
    EXPECT_EQ(ResourceFileIdentity((dir.str() + "/absent.wav").c_str()), "");

    const uint32_t flags = ResourceFlagDecode | ResourceFlagAsync;
    ResourceDataSource old, fresh;
    ASSERT_EQ(old.initDecodedFrom(rm, path.c_str(), before, dc, flags, &beforeId), Result::Success);
    ASSERT_EQ(fresh.initDecodedFrom(rm, path.c_str(), after, dc, flags, &afterId), Result::Success);
    uint64_t oldLength = 0, freshLength = 0;
    ASSERT_EQ(DataSourceGetLength(&old.base, &oldLength), Result::Success);
    ASSERT_EQ(DataSourceGetLength(&fresh.base, &freshLength), Result::Success);
    EXPECT_EQ(oldLength, 3u * 48000u);
    EXPECT_EQ(freshLength, 4u * 48000u);
    // A third opening with the fresh identity shares the fresh copy: nothing more is decoded.
    ASSERT_EQ(old.waitUntilLoaded(10000), Result::Success);
    ASSERT_EQ(fresh.waitUntilLoaded(10000), Result::Success);
    const uint64_t bytes = rm->decodedBytes();
    Decoder again;
    ASSERT_EQ(again.initFile(path.c_str(), &dc), Result::Success);
    ResourceDataSource shared;
    ASSERT_EQ(shared.initDecodedFrom(rm, path.c_str(), again, dc, flags, &afterId), Result::Success);
    ASSERT_EQ(shared.waitUntilLoaded(10000), Result::Success);
    EXPECT_EQ(rm->decodedBytes(), bytes);
}

// A decoding back-end whose files do not tell their length (a ramp of 1.5 million frames, longer than the first
// page table): the copy grows as it decodes, the length is known once the end is reached, and the data is whole.
constexpr uint64_t kRampFrames = 1500000;
constexpr float kRampStep = 1.0e-5f;

struct UnknownLengthRamp {
    audiotest::RampSource ramp{kRampFrames, 0.0f, kRampStep, 1, 48000};
    static Result NoLength(DataSource*, uint64_t*) { return Result::NotImplemented; }
    static constexpr DataSourceVtable kVtable = {audiotest::RampSource::Read,
                                                 audiotest::RampSource::Seek,
                                                 audiotest::RampSource::Format,
                                                 audiotest::RampSource::Cursor,
                                                 NoLength,
                                                 nullptr,
                                                 0};
    UnknownLengthRamp() { DataSourceInit(&ramp.base, &kVtable); }
};

Result RampInitFile(void*, const char*, const DecodingBackendConfig*, DataSource** out) {
    *out = &(new UnknownLengthRamp())->ramp.base;
    return Result::Success;
}
void RampUninit(void*, DataSource* ds) {
    delete reinterpret_cast<UnknownLengthRamp*>(ds);
}
const DecodingBackend kRampBackend = {nullptr, RampInitFile, nullptr, RampUninit};

TEST(SharedDecode, AFileOfUnknownLengthDecodesWhole) {
    const DecodingBackend* backends[] = {&kRampBackend};
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.customBackends = backends;
    config.customBackendCount = 1;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    ResourceDataSource source;
    ASSERT_EQ(source.init(&rm, "ramp.any", ResourceFlagDecode | ResourceFlagAsync), Result::Success);
    const std::vector<float> head = ReadPolling(&source.base, 1000, 1);
    ASSERT_EQ(head.size(), 1000u);
    EXPECT_EQ(head[999], 999 * kRampStep);
    ASSERT_EQ(source.waitUntilLoaded(10000), Result::Success);
    uint64_t length = 0;
    ASSERT_EQ(DataSourceGetLength(&source.base, &length), Result::Success);
    EXPECT_EQ(length, kRampFrames);
    ASSERT_EQ(DataSourceSeek(&source.base, kRampFrames - 100), Result::Success);
    const std::vector<float> tail = ReadPolling(&source.base, 1000, 1);
    ASSERT_EQ(tail.size(), 100u);
    for (uint64_t i = 0; i < tail.size(); ++i)
        ASSERT_EQ(tail[i], static_cast<float>(kRampFrames - 100 + i) * kRampStep) << i;
}

// A back-end that cannot seek (a ramp of 400000 frames whose seeks fail): a read far ahead is served by reading
// up to it, and the frames skipped on the way are filled in afterwards; the copy ends whole.
struct UnseekableRamp {
    audiotest::RampSource ramp{400000, 0.0f, kRampStep, 1, 48000};
    static Result NoSeek(DataSource*, uint64_t) { return Result::Error; }
    static constexpr DataSourceVtable kVtable = {audiotest::RampSource::Read,
                                                 NoSeek,
                                                 audiotest::RampSource::Format,
                                                 audiotest::RampSource::Cursor,
                                                 audiotest::RampSource::Length,
                                                 nullptr,
                                                 0};
    UnseekableRamp() { DataSourceInit(&ramp.base, &kVtable); }
};

Result UnseekableInitFile(void*, const char*, const DecodingBackendConfig*, DataSource** out) {
    *out = &(new UnseekableRamp())->ramp.base;
    return Result::Success;
}
void UnseekableUninit(void*, DataSource* ds) {
    delete reinterpret_cast<UnseekableRamp*>(ds);
}
const DecodingBackend kUnseekableBackend = {nullptr, UnseekableInitFile, nullptr, UnseekableUninit};

TEST(SharedDecode, AFileThatCannotSeekIsReadUpToTheFrameWanted) {
    const DecodingBackend* backends[] = {&kUnseekableBackend};
    ResourceManagerConfig config = ResourceManagerConfigInit();
    config.customBackends = backends;
    config.customBackendCount = 1;
    ResourceManager rm;
    ASSERT_EQ(rm.init(config), Result::Success);
    ResourceDataSource source;
    ASSERT_EQ(source.init(&rm, "ramp.any", ResourceFlagDecode | ResourceFlagAsync), Result::Success);
    ASSERT_EQ(DataSourceSeek(&source.base, 300000), Result::Success);
    const std::vector<float> far = ReadPolling(&source.base, 1000, 1);
    ASSERT_EQ(far.size(), 1000u);
    EXPECT_EQ(far[0], 300000 * kRampStep);
    ASSERT_EQ(source.waitUntilLoaded(10000), Result::Success);
    ASSERT_EQ(DataSourceSeek(&source.base, 0), Result::Success);
    const std::vector<float> all = ReadPolling(&source.base, 500000, 1);
    ASSERT_EQ(all.size(), 400000u);
    for (uint64_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<float>(i) * kRampStep) << i;
}

// An MP3 of two minutes, loaded and at once read from 110 s on: the samples decoded from the seek point equal those
// of decoding the file from its start.
TEST(SharedDecode, AnMp3ReadFarAheadMatchesContinuousDecoding) {
    testsupport::TempDir dir("ulvo-shared");
    const std::string path = dir.str() + "/sweep.mp3";
    ASSERT_TRUE(RunQuiet("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=120' -af 'vibrato=f=3' -ac 2 -ar "
                         "44100 -c:a libmp3lame -b:a 128k " +
                         Quote(path)));
    ResourceManager rm;
    ASSERT_EQ(rm.init(ResourceManagerConfigInit()), Result::Success);
    ResourceDataSource source;
    ASSERT_EQ(source.init(&rm, path.c_str(), ResourceFlagDecode | ResourceFlagAsync), Result::Success);
    const uint64_t far = 110 * 44100 + 777;
    ASSERT_EQ(DataSourceSeek(&source.base, far), Result::Success);
    const std::vector<float> seeked = ReadPolling(&source.base, 44100, 2);
    ASSERT_EQ(seeked.size(), 2u * 44100u);

    const DecoderConfig dc = rm.decoderConfig();
    Decoder continuous;
    ASSERT_EQ(continuous.initFile(path.c_str(), &dc), Result::Success);
    std::vector<float> all(2 * (far + 44100));
    uint64_t got = 0;
    ASSERT_EQ(continuous.readFrames(all.data(), far + 44100, &got), Result::Success);
    ASSERT_EQ(got, far + 44100);
    const std::vector<float> expected(all.begin() + static_cast<long>(2 * far), all.end());
    EXPECT_GT(audiotest::SnrDb(expected, seeked), 90.0);
}

// A float file whose sound is damaged in places (NaN, infinities, huge values, a run at +24 dBFS) comes out of every
// path finite and no louder than its sound: the damaged places are muted with short fades, like a damaged frame of a
// lossy stream, and counted; the sound away from them passes untouched.
TEST(SharedDecode, DamagedFloatSamplesAreMutedLikeDamagedFrames) {
    const float inf = std::numeric_limits<float>::infinity();
    const float damage[] = {20.0f, -1e37f, 1e37f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 3.0f, 16.0f};
    constexpr size_t kFrames = 48000;
    auto sound = [](size_t i) { return 0.5f * std::sin(0.01f * static_cast<float>(i)); };
    std::vector<float> samples(kFrames);
    for (size_t i = 0; i < kFrames; ++i)
        samples[i] = sound(i);
    // Single damaged samples, then a block of 21 ms at +24 dBFS.
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t k = 0; k < std::size(damage); ++k) {
        const size_t at = 3000 + 2500 * k;
        samples[at] = damage[k];
        spans.emplace_back(at, at + 1);
    }
    for (size_t i = 30000; i < 31008; ++i)
        samples[i] = (i % 2 ? 16.0f : -16.0f);
    spans.emplace_back(30000, 31008);
    testsupport::TempDir dir("ulvo-damaged");
    const std::string path = dir.str() + "/damaged.wav";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(f);

    // Within a guard block and a fade of a damaged place, on either side.
    constexpr size_t kReach = 2 * kPcmBlockFrames + DamagedFrameGuard::kFadeFrames;
    auto nearDamage = [&](size_t i) {
        for (const auto& span : spans)
            if (i + kReach >= span.first && i < span.second + kReach) return true;
        return false;
    };
    auto check = [&](const std::vector<float>& out, bool exact, const char* what) {
        if (exact)
            ASSERT_EQ(out.size(), kFrames) << what;
        else
            ASSERT_FALSE(out.empty()) << what;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) <= 0.51f) << what << " sample " << i;
        if (!exact) return;
        size_t untouched = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (nearDamage(i)) continue;
            ASSERT_EQ(out[i], samples[i]) << what << " sample " << i;
            ++untouched;
        }
        EXPECT_GT(untouched, kFrames * 8 / 10) << what;
    };
    // Straight through the decoder, converted (resampled to 44.1 kHz stereo) and through the resource manager.
    for (const uint32_t rate : {0u, 44100u}) {
        const uint64_t mutedBefore = MutedDamagedFrames();
        DecoderConfig dc = DecoderConfigInit(SampleFormat::F32, rate == 0 ? 1 : 2, rate);
        Decoder decoder;
        ASSERT_EQ(decoder.initFile(path.c_str(), &dc), Result::Success);
        std::vector<float> out(samples.size() * 2);
        uint64_t got = 0;
        decoder.readFrames(out.data(), samples.size(), &got);
        out.resize(got * (rate == 0 ? 1 : 2));
        check(out, rate == 0, rate == 0 ? "decoder" : "converting decoder");
        EXPECT_GE(MutedDamagedFrames() - mutedBefore, spans.size());
    }
    ResourceManager rm;
    ASSERT_EQ(rm.init(ResourceManagerConfigInit()), Result::Success);
    for (const uint32_t flags : {uint32_t(ResourceFlagDecode), uint32_t(ResourceFlagStream)}) {
        ResourceDataSource source;
        ASSERT_EQ(source.init(&rm, path.c_str(), flags), Result::Success);
        check(ReadPolling(&source.base, samples.size(), 1), true,
              flags == ResourceFlagDecode ? "decoded into memory" : "streamed");
    }
}

} // namespace

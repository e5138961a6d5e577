#include "audio/core/device.h"
#include "audio/core/engine.h"
#include "audio/core/sound.h"
#include "audio/core_unit/test_sources.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace audio::core;
using audiotest::RampSource;

namespace {

// While it lives, a write to a pipe whose reader closed fails rather than raising the signal that would end the test.
struct PipeSignalIgnored {
    struct sigaction before {};
    PipeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
    }
    ~PipeSignalIgnored() { sigaction(SIGPIPE, &before, nullptr); }
    PipeSignalIgnored(const PipeSignalIgnored&) = delete;
    PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;
};

// Every test runs on SDL's disk driver, unpaced: output goes to raw f32 files named by the device id.
struct DiskDriver : ::testing::Test {
    testsupport::TempDir dir{"ulvo-devices"};
    Context context;
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        ASSERT_EQ(context.init(), Result::Success);
        ASSERT_STREQ(context.backendName(), "disk");
    }
    std::string path(const std::string& name) const { return dir.str() + "/" + name; }

    static std::vector<float> ReadRaw(const std::string& file) {
        const std::string bytes = testsupport::ReadFile(file);
        std::vector<float> f(bytes.size() / sizeof(float));
        std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
        return f;
    }
    template <typename Pred> static bool PollUntil(Pred pred, int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The ramp appears once, whole, after leading silence, followed by silence.
    static void ExpectRampInFile(const std::vector<float>& raw, const RampSource& ramp) {
        size_t first = 0;
        while (first < raw.size() && raw[first] == 0.0f)
            ++first;
        ASSERT_LT(first, raw.size()) << "no signal in the file";
        ASSERT_EQ(first % 2, 0u);
        const size_t frame0 = first / 2;
        ASSERT_GE(raw.size() / 2, frame0 + ramp.length);
        for (uint64_t i = 0; i < ramp.length; ++i) {
            ASSERT_EQ(raw[(frame0 + i) * 2], ramp.valueAt(i)) << i;
            ASSERT_EQ(raw[(frame0 + i) * 2 + 1], ramp.valueAt(i)) << i;
        }
        for (size_t k = (frame0 + ramp.length) * 2; k < raw.size(); ++k)
            ASSERT_EQ(raw[k], 0.0f) << k;
    }
};

TEST_F(DiskDriver, ListsDevicesWithNameIdsAndADefault) {
    std::vector<DeviceInfo> playback, capture;
    ASSERT_EQ(context.getDevices(&playback, &capture), Result::Success);
    ASSERT_FALSE(playback.empty());
    ASSERT_FALSE(capture.empty());
    int defaults = 0;
    for (const DeviceInfo& d : playback) {
        EXPECT_EQ(d.id.name(), d.name);
        EXPECT_EQ(d.id, DeviceId::FromName(d.name));
        defaults += d.isDefault ? 1 : 0;
    }
    EXPECT_EQ(defaults, 1);
    // Opening the listed default by its id opens the default device, not a file of that name.
    Device device;
    DeviceConfig dc;
    dc.id = &playback.front().id;
    dc.dataCallback = [](Device*, float* out, const float*, uint32_t n) { std::memset(out, 0, n * 8); };
    setenv("SDL_DISKAUDIOFILE", path("default.raw").c_str(), 1);
    ASSERT_EQ(device.init(&context, dc), Result::Success);
    device.uninit();
    unsetenv("SDL_DISKAUDIOFILE");
    EXPECT_TRUE(std::filesystem::exists(path("default.raw")));
}

TEST_F(DiskDriver, TwoEnginesOnTwoDevicesWriteTheirSignals) {
    RampSource rampA(4800, 0.001f, 0.0001f), rampB(9600, -0.002f, -0.00005f);
    const DeviceId idA = DeviceId::FromName(path("a.raw")), idB = DeviceId::FromName(path("b.raw"));
    {
        Engine a, b;
        EngineConfig c = EngineConfigInit();
        c.context = &context;
        c.channels = 2;
        c.sampleRate = 48000;
        c.playbackDeviceId = &idA;
        ASSERT_EQ(a.init(c), Result::Success);
        c.playbackDeviceId = &idB;
        ASSERT_EQ(b.init(c), Result::Success);
        ASSERT_NE(a.device(), nullptr);
        EXPECT_EQ(a.device()->sampleRate(), 48000u);
        EXPECT_EQ(a.device()->channels(), 2u);
        EXPECT_GT(a.device()->periodSizeInFrames(), 0u);
        Sound sa, sb;
        ASSERT_EQ(sa.initFromDataSource(&a, &rampA.base, 0), Result::Success);
        ASSERT_EQ(sb.initFromDataSource(&b, &rampB.base, 0), Result::Success);
        sa.start();
        sb.start();
        ASSERT_TRUE(PollUntil([&] { return sa.atEnd() && sb.atEnd(); }));
        const uint64_t calls = a.device()->callbackCount();
        ASSERT_TRUE(PollUntil([&] { return a.device()->callbackCount() > calls + 2; })); // trailing silence
        sa.uninit();
        sb.uninit();
    }
    ExpectRampInFile(ReadRaw(path("a.raw")), rampA);
    ExpectRampInFile(ReadRaw(path("b.raw")), rampB);
}

// Every buffer the device plays was filled by the engine, up to the moment the engine closes: a buffer left as it
// was would play the last block again (a stutter right after a fade to silence).
TEST_F(DiskDriver, ClosingAnEnginePlaysNoBlockTwice) {
    struct Blocks {
        std::atomic<uint64_t> next{0};
        std::atomic<uint64_t> longest{0};
    } blocks;
    for (int round = 0; round < 10; ++round) {
        const std::string file = path("close-" + std::to_string(round) + ".raw");
        const DeviceId id = DeviceId::FromName(file);
        {
            Engine engine;
            EngineConfig c = EngineConfigInit();
            c.context = &context;
            c.channels = 2;
            c.sampleRate = 48000;
            c.playbackDeviceId = &id;
            // Each block carries a number of its own.
            c.processUserData = &blocks;
            c.onProcess = [](void* user, float* block, uint64_t frames, uint32_t channels) {
                auto* b = static_cast<Blocks*>(user);
                const float value = static_cast<float>(b->next.fetch_add(1) + 1);
                std::fill(block, block + frames * channels, value);
                if (frames > b->longest.load()) b->longest.store(frames);
            };
            ASSERT_EQ(engine.init(c), Result::Success);
            const uint64_t calls = engine.device()->callbackCount();
            ASSERT_TRUE(PollUntil([&] { return engine.device()->callbackCount() > calls + 3; }));
            engine.uninit();
        }
        const std::vector<float> raw = ReadRaw(file);
        ASSERT_FALSE(raw.empty());
        size_t run = 0;
        float previous = 0.0f;
        for (size_t i = 0; i < raw.size(); i += 2) {
            if (raw[i] == 0.0f) continue; // the device's own silence before the first block
            if (raw[i] == previous) {
                ++run;
                ASSERT_LE(run, blocks.longest.load()) << "block " << raw[i] << " played twice at frame " << i / 2;
            } else {
                ASSERT_GT(raw[i], previous) << i / 2;
                previous = raw[i];
                run = 1;
            }
        }
    }
}

TEST_F(DiskDriver, CaptureReadsTheInputFile) {
    RampSource ramp(48000, 0.5f, -0.00001f);
    std::vector<float> input(2 * ramp.length);
    for (uint64_t i = 0; i < ramp.length; ++i)
        input[2 * i] = input[2 * i + 1] = ramp.valueAt(i);
    testsupport::WriteFile(path("in.raw"),
                           std::string(reinterpret_cast<const char*>(input.data()), input.size() * sizeof(float)));
    struct Sink {
        std::vector<float> samples = std::vector<float>(2 * 60000);
        std::atomic<uint64_t> frames{0};
    } sink;
    const DeviceId id = DeviceId::FromName(path("in.raw"));
    DeviceConfig dc;
    dc.type = DeviceType::Capture;
    dc.id = &id;
    dc.channels = 2;
    dc.sampleRate = 48000;
    dc.userData = &sink;
    dc.dataCallback = [](Device* d, float* out, const float* in, uint32_t n) {
        EXPECT_EQ(out, nullptr);
        auto* s = static_cast<Sink*>(d->userData());
        const uint64_t at = s->frames.load();
        const uint64_t take = std::min<uint64_t>(n, s->samples.size() / 2 - at);
        std::memcpy(s->samples.data() + at * 2, in, take * 2 * sizeof(float));
        s->frames.store(at + take);
    };
    Device device;
    ASSERT_EQ(device.init(&context, dc), Result::Success);
    EXPECT_EQ(device.type(), DeviceType::Capture);
    ASSERT_EQ(device.start(), Result::Success);
    ASSERT_TRUE(PollUntil([&] { return sink.frames.load() >= ramp.length; }));
    device.uninit();
    for (uint64_t i = 0; i < ramp.length; ++i)
        ASSERT_EQ(sink.samples[2 * i], ramp.valueAt(i)) << i;
}

// A device that goes away is reported once, from the watcher, whether it goes at its first write or long after the
// watcher went to sleep: a pipe whose reader closes fails the write the device's thread is blocked in.
TEST_F(DiskDriver, LostDeviceIsReported) {
    static std::atomic<int> lost{0};
    struct Case {
        const char* name;
        bool later; // a pipe the test reads until it lets the device go; else /dev/full, where every write fails
    };
    for (const Case& c : {Case{"every write fails", false}, Case{"the reader goes away later", true}}) {
        SCOPED_TRACE(c.name);
        lost = 0;
        std::string file = "/dev/full";
        int reader = -1;
        if (c.later) {
            file = path("pipe");
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
            reader = open(file.c_str(), O_RDONLY | O_NONBLOCK); // the device's open for writing needs a reader
            ASSERT_GE(reader, 0);
        }
        const DeviceId id = DeviceId::FromName(file);
        DeviceConfig dc;
        dc.id = &id;
        dc.dataCallback = [](Device*, float* out, const float*, uint32_t n) { std::memset(out, 0, n * 8); };
        dc.notificationCallback = [](Device*, DeviceNotification n) {
            if (n == DeviceNotification::Lost) lost.fetch_add(1);
        };
        Device device;
        ASSERT_EQ(device.init(&context, dc), Result::Success);
        // SDL keeps writing silence while a device is paused, so the loss may come even before the start.
        const Result started = device.start();
        EXPECT_TRUE(started == Result::Success || started == Result::FailedToStartDevice) << ResultDescription(started);
        const PipeSignalIgnored pipeSignal;
        if (c.later) {
            // The device writes until the pipe is full and then waits in its write; nothing is lost meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(lost.load(), 0);
            EXPECT_FALSE(device.isLost());
            close(reader);
        }
        EXPECT_TRUE(PollUntil([&] { return lost.load() > 0; }));
        EXPECT_TRUE(device.isLost());
        EXPECT_FALSE(device.isStarted());
        EXPECT_EQ(device.start(), Result::FailedToStartDevice);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(lost.load(), 1); // reported once
        device.uninit();
    }
}

// A device that goes away while it is being started ends up lost and stopped, never lost and still started: the
// watcher's report can fall between start's look at the device and its marking it started.
TEST_F(DiskDriver, ADeviceLostWhileItStartsIsNotLeftStarted) {
    DeviceConfig dc;
    dc.dataCallback = [](Device*, float* out, const float*, uint32_t n) { std::memset(out, 0, n * 8); };
    const PipeSignalIgnored pipeSignal;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // The device fills a pipe and waits in its write; the reader goes at the moment of the start.
        const std::string file = path("pipe" + std::to_string(round));
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        const int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const DeviceId id = DeviceId::FromName(file);
        dc.id = &id;
        Device device;
        ASSERT_EQ(device.init(&context, dc), Result::Success);
        int queued = 0;
        ASSERT_TRUE(PollUntil([&] { return ioctl(reader, FIONREAD, &queued) == 0 && queued >= 4096; }));
        close(reader);
        const Result started = device.start();
        ASSERT_TRUE(PollUntil([&] { return device.isLost(); }));
        ASSERT_FALSE(device.isStarted()) << "start said " << ResultDescription(started);
        device.uninit();
    }
}

// A callback with nothing to play lets the device's thread sleep: no block reaches the device until wake, and then
// the block it slept on is filled again, so the sound follows what was written before without a gap. A sleeping
// callback holds SDL's device lock: stop and uninit end the sleep instead of waiting on it.
TEST_F(DiskDriver, SleepingCallbackWakesIntoTheSameBlock) {
    struct Feed {
        std::atomic<float> value{0.0f}; // what the callback plays; 0: nothing, so it marks the block and sleeps
        std::atomic<uint64_t> calls{0};
    };
    static constexpr float kSleptOn = -1.0f; // a block that must never reach the device
    enum class End { Stop, Uninit };
    for (const End end : {End::Stop, End::Uninit}) {
        SCOPED_TRACE(end == End::Stop ? "stop" : "uninit");
        static Feed feed;
        feed.value = 0.0f;
        feed.calls = 0;
        const std::string file = path(end == End::Stop ? "sleep-stop.raw" : "sleep-uninit.raw");
        const DeviceId id = DeviceId::FromName(file);
        DeviceConfig dc;
        dc.id = &id;
        dc.channels = 2;
        dc.dataCallback = [](Device* d, float* out, const float*, uint32_t n) {
            feed.calls.fetch_add(1);
            const float v = feed.value.load();
            std::fill(out, out + n * 2, v == 0.0f ? kSleptOn : v);
            if (v == 0.0f) d->sleepAfterThisCallback();
        };
        Device device;
        ASSERT_EQ(device.init(&context, dc), Result::Success);
        const uint32_t period = device.periodSizeInFrames();
        ASSERT_EQ(device.start(), Result::Success);
        ASSERT_TRUE(PollUntil([&] { return device.sleepCount() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // unpaced: thousands of blocks when awake
        EXPECT_EQ(feed.calls.load(), 1u);
        EXPECT_EQ(device.callbackCount(), 1u);

        feed.value = 0.5f;
        device.wake();
        ASSERT_TRUE(PollUntil([&] { return device.callbackCount() > 3; }));
        EXPECT_EQ(device.sleepCount(), 1u);
        feed.value = 0.0f; // asleep again, then ended from outside
        ASSERT_TRUE(PollUntil([&] { return device.sleepCount() == 2; }));
        const auto t0 = std::chrono::steady_clock::now();
        if (end == End::Stop) {
            EXPECT_EQ(device.stop(), Result::Success);
        }
        device.uninit();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

        // Written: the silence SDL writes before the start, the sound from the block the thread first slept on,
        // then the block of the second sleep, filled again when stop or uninit woke it (as it was: nothing to
        // play), and SDL's own silence while paused.
        const std::vector<float> raw = ReadRaw(file);
        size_t first = 0;
        while (first < raw.size() && raw[first] == 0.0f)
            ++first;
        ASSERT_LT(first, raw.size());
        size_t sound = first;
        while (sound < raw.size() && raw[sound] == 0.5f)
            ++sound;
        EXPECT_GE((sound - first) / 2, 3u * period);
        ASSERT_LT(sound, raw.size());
        EXPECT_EQ(raw[sound], kSleptOn);
        for (size_t k = sound; k < raw.size(); ++k)
            ASSERT_TRUE(raw[k] == kSleptOn || raw[k] == 0.0f) << k << ": " << raw[k];
    }
}

// A start on a device that already runs and sleeps through silence returns: pausing takes SDL's device lock, which
// the sleeping callback holds.
TEST_F(DiskDriver, AStartWhileTheCallbackSleepsReturns) {
    const std::string file = path("sleep-start.raw");
    const DeviceId id = DeviceId::FromName(file);
    DeviceConfig dc;
    dc.id = &id;
    dc.channels = 2;
    dc.dataCallback = [](Device* d, float* out, const float*, uint32_t n) {
        std::fill(out, out + n * 2, 0.0f);
        d->sleepAfterThisCallback();
    };
    Device device;
    ASSERT_EQ(device.init(&context, dc), Result::Success);
    ASSERT_EQ(device.start(), Result::Success);
    ASSERT_TRUE(PollUntil([&] { return device.sleepCount() == 1; }));
    auto again = std::async(std::launch::async, [&] { return device.start(); });
    EXPECT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    device.uninit(); // ends a sleep, which also frees a start that hung
    EXPECT_EQ(again.get(), Result::Success);
}

TEST_F(DiskDriver, RefusesBadConfigurations) {
    Device device;
    DeviceConfig dc; // no callback
    EXPECT_EQ(device.init(&context, dc), Result::InvalidArgs);
    dc.dataCallback = [](Device*, float*, const float*, uint32_t) {};
    Context closed;
    EXPECT_EQ(device.init(&closed, dc), Result::DeviceNotInitialised);
    const DeviceId id = DeviceId::FromName("/nonexistent-folder/x.raw");
    dc.id = &id;
    EXPECT_EQ(device.init(&context, dc), Result::FailedToOpenDevice);
    EXPECT_STRNE(ResultDescription(Result::FailedToOpenDevice), "");
    Engine engine;
    EngineConfig ec = EngineConfigInit();
    EXPECT_EQ(engine.init(ec), Result::DeviceNotInitialised); // a device engine needs a context
}

} // namespace

// The sampler on SDL's disk driver, paced like a real device: its own engine on its own device (a device name that
// is not in the list is the output file's path) while a playlist plays on the default device; and the time from a
// pad's press to its first sound at the device.

#include "audio/core/device.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "audio/sampler/sampler_records.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <vector>

namespace {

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

std::vector<float> ReadRaw(const std::string& file) {
    const std::string bytes = testsupport::ReadFile(file);
    std::vector<float> f(bytes.size() / sizeof(float));
    std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
    return f;
}

// The samples the device has written to its file so far, counted without reading them.
size_t RawSamples(const std::string& file) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<size_t>(bytes / sizeof(float));
}

// The samples written after the first `from` ones. Reading only these keeps the cost of a look at the file from
// growing with the file: the device writes on while the test reads, and a slow look would be counted as latency.
std::vector<float> ReadRawFrom(const std::string& file, size_t from) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * sizeof(float)));
    std::vector<float> f;
    float sample = 0.0f;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
        f.push_back(sample);
    return f;
}

size_t CountValue(const std::string& file, float value) {
    const std::vector<float> f = ReadRaw(file);
    return static_cast<size_t>(std::count(f.begin(), f.end(), value));
}

TEST(SamplerDisk, PadOnItsOwnDeviceBesideAPlayingPlaylist) {
    testsupport::TempDir dir("ulvo-sampler-disk");
    const std::string music = enginetest::MakeDc(dir, "music.wav", 20.0, 0.5);
    const std::string jingle = enginetest::MakeDc(dir, "jingle.wav", 0.5, 0.25);
    const std::string defaultOut = (dir / "default.raw").string();
    const std::string samplerOut = (dir / "sampler.raw").string();
    DiskDriver driver(defaultOut);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    Playlist* pl = player.createPlaylist("Playlist 1", false);
    pl->addFile(music);
    pl->playTrack(0, false, true);
    ASSERT_TRUE(pl->playing);

    audio::Sampler sampler;
    EXPECT_TRUE(sampler.setOutput(DeviceRoute(samplerOut), player, &player.asioRegistry));
    EXPECT_EQ(sampler.output().kind, 1);
    ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, 0, jingle));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            player.tick(1000.0);
            return CountValue(defaultOut, 0.5f) > 9600;
        },
        10000));
    sampler.triggerPad(0);
    const size_t musicBefore = CountValue(defaultOut, 0.5f);
    // The pad's whole sound at its device (0.5 s of two channels, less the 5 ms start ramp) ...
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            player.tick(1000.0);
            sampler.update();
            return CountValue(samplerOut, 0.25f) >= 2 * 23000;
        },
        10000));
    // ... while the playlist's device kept its own sound, with nothing of the pad in it. Each device's thread waits a
    // fixed time between blocks and never makes up a late wake, so on a busy machine one device may fall behind the
    // other: the music is waited for to pass as long a stretch as the pad's, not expected to have kept pace with it.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            player.tick(1000.0);
            sampler.update();
            return CountValue(defaultOut, 0.5f) > musicBefore + 2 * 20000;
        },
        10000))
        << "the playlist's device stopped while the pad played";
    EXPECT_EQ(CountValue(defaultOut, 0.25f), 0u);
    EXPECT_TRUE(pl->isPlaying());
    EXPECT_EQ(CountValue(samplerOut, 0.5f), 0u);

    // A device that cannot be opened: the sampler falls back to the default device and says so, keeping the device
    // as its output; once the device is there, the sampler goes back to it by itself.
    const std::string later = (dir / "later" / "x.raw").string();
    EXPECT_FALSE(sampler.setOutput(DeviceRoute(later), player, &player.asioRegistry));
    EXPECT_EQ(sampler.output().kind, 1);
    EXPECT_TRUE(sampler.outputFallback());
    EXPECT_TRUE(samplertest::SettlePads(sampler));
    EXPECT_TRUE(sampler.loaded(0)); // reloaded on the new output
    std::filesystem::create_directory(dir / "later");
    EXPECT_TRUE(testsupport::WaitFor([&] { return sampler.reconnectOutput(player); }, 10000));
    EXPECT_FALSE(sampler.outputFallback());
    EXPECT_TRUE(samplertest::SettlePads(sampler));
    EXPECT_TRUE(sampler.loaded(0));
    pl->stop();
}

// A sampler whose pads have no file keeps no device running, and its output opens with the first pad given a file;
// one with a file opens its output at once. Only the sampler plays here, so the default device's file is its own.
TEST(SamplerDisk, OutputOpensWithTheFirstPadThatHasAFile) {
    testsupport::TempDir dir("ulvo-sampler-deferred");
    const std::string jingle = enginetest::MakeDc(dir, "jingle.wav", 0.3, 0.25);
    const std::string out = (dir / "default.raw").string();
    DiskDriver driver(out);
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "a pad with a file" : "no pad with a file");
        std::filesystem::remove(out);
        SamplerSettings settings;
        settings.masterGain = 0.5f;
        if (withFile) settings.pads[4].path = jingle;
        audio::Sampler sampler;
        sampler.applySettings(player, settings);
        EXPECT_EQ(sampler.engineReady(), withFile);
        EXPECT_EQ(sampler.output().kind, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(std::filesystem::exists(out), withFile); // the device writes from the moment it opens
        if (!withFile) {
            ASSERT_TRUE(sampler.loadPad(4, jingle));
        }
        ASSERT_TRUE(samplertest::SettlePads(sampler));
        ASSERT_TRUE(sampler.engineReady());
        ASSERT_TRUE(sampler.loaded(4));
        EXPECT_FALSE(sampler.outputFallback());
        // The master gain given before the output opened is the one it plays with.
        sampler.triggerPad(4);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                sampler.update();
                return CountValue(out, 0.125f) >= 2 * 12000;
            },
            10000));
        EXPECT_EQ(CountValue(out, 0.25f), 0u);
    }
}

// An output with no pad sounding lets its device sleep once the silence has lasted a second: no block is taken until a
// pad is pressed. The press sounds in the block the device slept on (without a pass of the interface), and it starts
// exactly as a press on an output that never slept: the same first frames, the same ramp to the pad's level.
TEST(SamplerDisk, IdleOutputSleepsAndAPressSoundsAtOnce) {
    testsupport::TempDir dir("ulvo-sampler-sleep");
    const std::string hit = enginetest::MakeDc(dir, "hit.wav", 0.3, 0.25);
    const std::string out = (dir / "sampler.raw").string();
    DiskDriver driver((dir / "default.raw").string());
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    audio::Sampler sampler;
    ASSERT_TRUE(sampler.setOutput(DeviceRoute(out), player, &player.asioRegistry));
    struct Case {
        const char* name;
        float fadeInMs; // 0: the plain 5 ms start ramp; else the pad's shaped fade-in
    };
    const Case cases[] = {{"plain press", 0.0f}, {"shaped fade-in", 40.0f}};
    for (int pad = 0; pad < 2; ++pad) {
        ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, pad, hit));
        sampler.setPadFadeTimes(pad, cases[pad].fadeInMs, 0.0f);
        sampler.setPadFadeShapes(pad, 2, 0);
    }
    audio::core::Device* device = sampler.engine().device();
    ASSERT_NE(device, nullptr);
    const uint32_t channels = sampler.engineChannels();
    const size_t period = device->periodSizeInFrames();
    const size_t rate = sampler.engineSampleRate();
    const size_t onsetFrames = rate * 60 / 1000; // past either ramp

    // Presses the pad and plays it out with the interface's passes, which start only once the device has taken a
    // block after the press. Where its sound begins and ends in the device's file, and the samples of its onset.
    // (The file's size trails the device by a block now and then: the driver's writes are buffered.)
    struct Press {
        size_t first = 0, end = 0;
        std::vector<float> onset;
        uint64_t sleeps = 0; // the device's sleeps while the pad played
    };
    auto press = [&](int pad, Press& got) {
        const size_t at = RawSamples(out) / channels;
        const uint64_t callbacks = device->callbackCount();
        const uint64_t sleeps = device->sleepCount();
        sampler.triggerPad(pad);
        ASSERT_TRUE(testsupport::WaitFor([&] { return device->callbackCount() > callbacks + 1; }, 10000));
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                sampler.update();
                return !sampler.isPadPlaying(pad) && RawSamples(out) / channels > at + rate * 4 / 10;
            },
            10000));
        got.sleeps = device->sleepCount() - sleeps;
        const std::vector<float> raw = ReadRawFrom(out, at * channels);
        size_t k = 0;
        while (k < raw.size() && raw[k] == 0.0f)
            ++k;
        ASSERT_LT(k + onsetFrames * channels, raw.size());
        got.first = at + k / channels;
        got.onset.assign(raw.begin() + static_cast<std::ptrdiff_t>(k),
                         raw.begin() + static_cast<std::ptrdiff_t>(k + onsetFrames * channels));
        while (k < raw.size() && raw[k] != 0.0f)
            ++k;
        ASSERT_LT(k, raw.size());
        got.end = at + k / channels;
    };

    for (int pad = 0; pad < 2; ++pad) {
        SCOPED_TRACE(cases[pad].name);
        // On an output that never slept: a press right after another one, well within the second of silence.
        Press first, awake, slept;
        ASSERT_NO_FATAL_FAILURE(press(pad, first));
        ASSERT_NO_FATAL_FAILURE(press(pad, awake));
        EXPECT_EQ(awake.sleeps, 0u);

        // Left alone, it sleeps after a second of silence and takes no block meanwhile.
        const uint64_t sleeps = device->sleepCount();
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                sampler.update();
                return device->sleepCount() > sleeps;
            },
            20000));
        const uint64_t callbacks = device->callbackCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // some 28 periods
        EXPECT_EQ(device->callbackCount(), callbacks);

        ASSERT_NO_FATAL_FAILURE(press(pad, slept));
        EXPECT_EQ(slept.sleeps, 0u) << "slept while the pad played";
        // Between the two sounds: the rest of the block the last one ended in, then the silent blocks until the one
        // that made a second; that one the device slept on, and it carries the press. A press mixed into the block
        // after it would have waited a block; the time the device slept is not in the file at all.
        const size_t tailEnd = (awake.end + period - 1) / period * period;
        const size_t sleptOn = (rate + period - 1) / period; // the silent block that made a second
        ASSERT_GE(slept.first, tailEnd);
        EXPECT_EQ((slept.first - tailEnd) / period + 1, sleptOn) << "silent blocks before the press's sound";
        ASSERT_EQ(slept.onset.size(), awake.onset.size());
        for (size_t k = 0; k < slept.onset.size(); ++k)
            ASSERT_EQ(slept.onset[k], awake.onset[k]) << "frame " << k / channels;
        EXPECT_EQ(slept.onset.back(), 0.25f);
    }
}

TEST(SamplerDisk, StartLatencyOfADecodedPad) {
    testsupport::TempDir dir("ulvo-sampler-latency");
    const std::string hit = enginetest::MakeDc(dir, "hit.wav", 0.05, 0.5);
    const std::string samplerOut = (dir / "sampler.raw").string();
    DiskDriver driver((dir / "default.raw").string());
    Player player;
    ASSERT_TRUE(player.isAudioReady());
    audio::Sampler sampler;
    ASSERT_TRUE(sampler.setOutput(DeviceRoute(samplerOut), player, &player.asioRegistry));
    ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, 0, hit));
    ASSERT_FALSE(sampler.streamed(0));
    audio::core::Device* device = sampler.engine().device();
    ASSERT_NE(device, nullptr);
    const double period = device->periodSizeInFrames();
    const double rate = sampler.engineSampleRate();
    const uint32_t channels = sampler.engineChannels();
    ASSERT_GT(period, 0);

    // Each press at a moment unrelated to the device's callbacks; the frames already handed to the device when the
    // pad was pressed are the file's length then.
    double worst = 0, sum = 0;
    std::vector<double> latencies;
    const int presses = 8;
    for (int i = 0; i < presses; ++i) {
        ASSERT_TRUE(testsupport::WaitFor([&] { return !sampler.isPadPlaying(0); }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * i % 11)); // spread the press over the period
        const size_t pressedAt = RawSamples(samplerOut) / channels;
        sampler.triggerPad(0);
        size_t firstSound = 0;
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                const std::vector<float> f = ReadRawFrom(samplerOut, pressedAt * channels);
                for (size_t k = 0; k < f.size(); ++k)
                    if (f[k] != 0.0f) {
                        firstSound = pressedAt + k / channels;
                        return true;
                    }
                return false;
            },
            5000));
        const double frames = static_cast<double>(firstSound - pressedAt);
        worst = std::max(worst, frames);
        sum += frames;
        latencies.push_back(frames);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = (latencies[presses / 2 - 1] + latencies[presses / 2]) / 2;
    const double worstMs = worst / rate * 1000.0, meanMs = sum / presses / rate * 1000.0;
    std::cout << "sampler start latency: mean " << meanMs << " ms, worst " << worstMs << " ms; device period "
              << period / rate * 1000.0 << " ms (" << period << " frames at " << rate << " Hz)\n";
    RecordProperty("latency_mean_ms", std::to_string(meanMs));
    RecordProperty("latency_worst_ms", std::to_string(worstMs));
    // The press is mixed into the next block the device asks for (the figure printed above). On a loaded machine
    // the file size can be read a block late, and now and then the driver's thread wakes a block or two late, so
    // the typical press must sound within two periods and even the worst within six; a press that waited for the
    // interface's pass or for a decode would do so every time.
    EXPECT_LE(median, 2 * period);
    EXPECT_LE(worst, 6 * period);
}

} // namespace

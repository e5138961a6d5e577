// Gapless playback on a device paced like a real one: one continuous signal cut into three files, each encoded on
// its own, played as a playlist on SDL's disk driver. The device's output file holds the whole signal: every part
// in its place, no step or gap where one file hands over to the next, nothing lost and nothing after the end.

#include "audio/core/decoder.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 2;
// Cut points of the three parts at 48 kHz, on no codec's frame boundary; six seconds in all.
constexpr long kCuts[] = {0, 100001, 197118, 288000};
constexpr double kAmplitude = 0.5;
constexpr long kFadeIn = 24000; // the start of the list fades in within this many frames

struct Row {
    const char* name;
    const char* ext;
    const char* encode; // ffmpeg's output options
    double bodyError;   // rms error inside a part, relative to the amplitude
    double joinError;   // largest error around a join, relative to the amplitude (the decoder's gapless table)
};

// Formats decoded into memory and formats the engine streams while it plays.
const Row kRows[] = {
    {"mp3", "mp3", "-c:a libmp3lame -b:a 256k", 0.02, 0.25},
    {"m4a", "m4a", "-c:a aac -b:a 256k", 0.05, 0.6},
    {"opus", "opus", "-c:a libopus -b:a 256k", 0.05, 0.25},
    {"vorbis", "ogg", "-c:a libvorbis -q:a 8", 0.02, 0.03},
    {"flac", "flac", "-c:a flac", 1e-4, 1e-4},
};

using enginetest::ReadRaw;

class GaplessDisk : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { audio::RegisterProgramDecoderBackends(); }
    void TearDown() override {
        unsetenv("SDL_DISKAUDIOFILE");
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
        audio::core::RegisterDecoderRouting(nullptr);
    }
    testsupport::TempDir dir_{"ulvo-gapless-disk"};
};

TEST_P(GaplessDisk, PartsPlayAsTheWholeSignal) {
    const Row& row = GetParam();
    // A sweep in each channel: no two stretches of it look alike, so a part out of place cannot match elsewhere.
    const std::string whole = (dir_ / "whole.wav").string();
    const std::string raw = (dir_ / "whole.f32").string();
    ASSERT_TRUE(enginetest::Run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + whole +
                                "' synth 6 sine 300-1100 sine 450-1500 vol 0.5"));
    ASSERT_TRUE(enginetest::Run("sox '" + whole + "' -t f32 '" + raw + "'"));
    const std::vector<float> signal = ReadRaw(raw);
    ASSERT_EQ(signal.size(), static_cast<size_t>(kCuts[3] * kChannels));
    std::vector<std::string> parts;
    for (int part = 0; part < 3; ++part) {
        const std::string cut = (dir_ / ("part" + std::to_string(part) + ".wav")).string();
        const std::string coded = (dir_ / ("part" + std::to_string(part) + "." + row.ext)).string();
        ASSERT_TRUE(enginetest::Run("sox '" + whole + "' '" + cut + "' trim " + std::to_string(kCuts[part]) + "s " +
                                    std::to_string(kCuts[part + 1] - kCuts[part]) + "s"));
        ASSERT_TRUE(enginetest::Run("ffmpeg -nostdin -y -i '" + cut + "' " + row.encode + " '" + coded + "'"));
        parts.push_back(coded);
    }

    const std::string out = (dir_ / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        Playlist* pl = player.createPlaylist("Playlist 1", false);
        ASSERT_NE(pl, nullptr);
        ASSERT_TRUE(pl->engine.hasDevice());
        ASSERT_EQ(pl->engine.channels(), static_cast<uint32_t>(kChannels));
        for (const std::string& p : parts)
            pl->addFile(p);
        pl->playTrack(0, false, true);
        ASSERT_TRUE(pl->playing);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (pl->playing && std::chrono::steady_clock::now() < deadline) {
            player.tick(1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(pl->playing);
        // Let the device write out what it still holds: it goes on writing silence after the end, so its file is
        // waited for until it reaches well past where the signal must end (a fixed pause is too short for a slow
        // device thread on a busy machine).
        testsupport::WaitFor(
            [&] {
                const std::vector<float> now = ReadRaw(out);
                const long frames = static_cast<long>(now.size() / kChannels);
                long start = 0;
                while (start < frames && now[static_cast<size_t>(start) * kChannels] == 0.0f)
                    ++start;
                return start < frames && frames > start + kCuts[3] + 8192;
            },
            10000);
        player.removePlaylist(0);
    }
    const std::vector<float> heard = ReadRaw(out);
    const long heardFrames = static_cast<long>(heard.size() / kChannels);

    // Where the signal starts in the device's file: the shift that best matches a stretch past the fade-in (whose
    // first frames may round to silence).
    long first = 0;
    while (first < heardFrames && heard[static_cast<size_t>(first) * kChannels] == 0.0f)
        ++first;
    ASSERT_LT(first, heardFrames) << "nothing reached the device";
    auto rms = [&](long offset, long from, long to) {
        double sum = 0;
        long n = 0;
        for (long f = from; f < to; ++f) {
            const long h = offset + f;
            if (h < 0 || h >= heardFrames) return 1e9;
            for (int c = 0; c < kChannels; ++c) {
                const double d =
                    heard[static_cast<size_t>(h * kChannels + c)] - signal[static_cast<size_t>(f * kChannels + c)];
                sum += d * d;
                ++n;
            }
        }
        return n ? std::sqrt(sum / n) : 1e9;
    };
    long offset = first;
    double best = 1e9;
    for (long o = std::max(first - 8192, 0L); o <= first + 64; ++o) { // the fade-in starts near zero
        const double e = rms(o, kFadeIn, kFadeIn + 4096);
        if (e < best) {
            best = e;
            offset = o;
        }
    }
    ASSERT_LT(best, 0.05 * kAmplitude) << "the first part is not the start of the signal";
    ASSERT_GE(heardFrames, offset + kCuts[3] + 256) << "the device's file ends before the signal does";

    // Inside each part, the signal where it belongs: a part shifted by a gap or a lost stretch matches nowhere.
    for (int part = 0; part < 3; ++part)
        EXPECT_LE(rms(offset, std::max(kCuts[part] + 2000, kFadeIn), kCuts[part + 1] - 2000),
                  row.bodyError * kAmplitude)
            << "part " << part;
    // Around each join, nothing more than the codec's own error at a cut, and no step larger than the signal's.
    double signalStep = 0;
    for (size_t i = kChannels; i < signal.size(); ++i)
        signalStep = std::max(signalStep, static_cast<double>(std::fabs(signal[i] - signal[i - kChannels])));
    for (int join = 1; join < 3; ++join) {
        double error = 0, step = 0;
        long worstAt = 0;
        for (long f = kCuts[join] - 512; f < kCuts[join] + 512; ++f)
            for (int c = 0; c < kChannels; ++c) {
                const size_t h = static_cast<size_t>((offset + f) * kChannels + c);
                const double e = std::fabs(heard[h] - signal[static_cast<size_t>(f * kChannels + c)]);
                if (e > error) {
                    error = e;
                    worstAt = f;
                }
                step = std::max(step, static_cast<double>(std::fabs(heard[h] - heard[h - kChannels])));
            }
        EXPECT_LE(error, row.joinError * kAmplitude) << "join " << join << ", worst at frame " << worstAt;
        EXPECT_LE(step, signalStep + row.joinError * kAmplitude) << "join " << join;
    }
    // Silence anywhere inside the signal (past the fade-in) is a gap: report where and how long.
    long runStart = -1;
    for (long f = kFadeIn; f <= kCuts[3] - 64; ++f) {
        const bool quiet = heard[static_cast<size_t>((offset + f) * kChannels)] == 0.0f &&
                           heard[static_cast<size_t>((offset + f) * kChannels + 1)] == 0.0f;
        if (quiet && runStart < 0) runStart = f;
        if (!quiet && runStart >= 0) {
            EXPECT_LT(f - runStart, 8) << "silence of " << f - runStart << " frames at frame " << runStart;
            runStart = -1;
        }
    }
    // The last part plays to its end (the end of the list fades it out), and nothing follows it.
    long last = -1;
    for (long f = 0; f < heardFrames; ++f)
        if (heard[static_cast<size_t>(f * kChannels)] != 0.0f || heard[static_cast<size_t>(f * kChannels + 1)] != 0.0f)
            last = f;
    EXPECT_LT(last, offset + kCuts[3]);
    EXPECT_GE(last, offset + kCuts[3] - 64);
}

INSTANTIATE_TEST_SUITE_P(Codecs, GaplessDisk, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

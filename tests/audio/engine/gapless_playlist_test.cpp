// Gapless playback: one continuous signal cut into three files, each encoded on its own, played as a playlist
// through the engine, comes out as the whole signal: every part in its place, no step or gap where one file
// hands over to the next, and nothing after the last one's last sample.

#include "audio/core/decoder.h"
#include "engine_media.h"
#include "media/containers/decoder_backends.h"
#include "playlist_fixture.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using enginetest::PlaylistRig;

constexpr long kCuts[] = {0, 130001, 261118, 576000}; // frames at 48 kHz, on no codec's frame boundary
constexpr double kAmplitude = 0.5;

struct Row {
    const char* ext;
    const char* encode; // ffmpeg's output options
    double bodyError;   // rms error against the signal inside a part, relative to the amplitude
    double joinError;   // largest error around a join, relative to the amplitude (see the decoder's gapless table)
};

// Files the engine decodes into memory, so the rig (which pulls faster than a device) hears every frame. Formats
// it streams (Opus, Vorbis, AAC in MP4) have their gapless table on the decoder.
const Row kRows[] = {
    {"mp3", "-c:a libmp3lame -b:a 256k", 0.02, 0.25},
    {"flac", "-c:a flac", 1e-4, 1e-4},
};

class GaplessPlaylist : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { audio::RegisterProgramDecoderBackends(); }
    void TearDown() override {
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
        audio::core::RegisterDecoderRouting(nullptr);
    }
    testsupport::TempDir dir_{"gaplessplaylist"};
};

TEST_P(GaplessPlaylist, PartsPlayAsTheWholeSignal) {
    const Row& row = GetParam();
    const std::string whole = (dir_ / "whole.wav").string();
    const std::string raw = (dir_ / "whole.f32").string();
    ASSERT_TRUE(enginetest::Run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + whole +
                                "' synth 12 sine 300-1100 sine 450-1500 vol 0.5"));
    ASSERT_TRUE(enginetest::Run("sox '" + whole + "' -t f32 '" + raw + "'"));
    const std::string bytes = testsupport::ReadFile(raw);
    std::vector<float> signal(bytes.size() / 4);
    std::memcpy(signal.data(), bytes.data(), signal.size() * 4);
    ASSERT_EQ(signal.size(), static_cast<size_t>(kCuts[3] * 2));

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    for (int part = 0; part < 3; ++part) {
        const std::string cut = (dir_ / ("part" + std::to_string(part) + ".wav")).string();
        const std::string coded = (dir_ / ("part" + std::to_string(part) + "." + row.ext)).string();
        ASSERT_TRUE(enginetest::Run("sox '" + whole + "' '" + cut + "' trim " + std::to_string(kCuts[part]) + "s " +
                                    std::to_string(kCuts[part + 1] - kCuts[part]) + "s"));
        ASSERT_TRUE(enginetest::Run("ffmpeg -nostdin -y -i '" + cut + "' " + row.encode + " '" + coded + "'"));
        rig.pl.addFile(coded);
    }
    rig.pl.playTrack(0, false, true);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.pl.playing; }, 15.0));
    rig.pumpSeconds(0.05);
    const std::vector<float>& heard = rig.heard; // left channel, from the first frame of the first part on
    ASSERT_GE(heard.size(), static_cast<size_t>(kCuts[3] + 1000));

    auto error = [&](long f) -> double {
        return std::fabs(heard[static_cast<size_t>(f)] - signal[static_cast<size_t>(f) * 2]);
    };
    // Inside each part (past the start's fade-in), the signal where it belongs.
    for (int part = 0; part < 3; ++part) {
        double sum = 0;
        long n = 0;
        for (long f = std::max<long>(kCuts[part] + 2000, 24000); f < kCuts[part + 1] - 2000; ++f, ++n)
            sum += error(f) * error(f);
        EXPECT_LE(std::sqrt(sum / n), row.bodyError * kAmplitude) << "part " << part;
    }
    // Around each join, nothing more than the codec's own error at a cut.
    for (int join = 1; join < 3; ++join) {
        double worst = 0;
        for (long f = kCuts[join] - 512; f < kCuts[join] + 512; ++f)
            worst = std::max(worst, error(f));
        EXPECT_LE(worst, row.joinError * kAmplitude) << "join " << join;
    }
    // The last part plays to its last frame (the end of the list fades it out), and nothing follows it.
    long last = -1;
    for (long f = 0; f < static_cast<long>(heard.size()); ++f)
        if (heard[static_cast<size_t>(f)] != 0.0f) last = f;
    EXPECT_LT(last, kCuts[3]);
    EXPECT_GE(last, kCuts[3] - 2); // the fade reaches zero on the very last frame
}

INSTANTIATE_TEST_SUITE_P(Codecs, GaplessPlaylist, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.ext); });

} // namespace

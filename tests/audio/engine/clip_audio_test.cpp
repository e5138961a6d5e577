// Clip audio: PCM pushed by a video feeder comes out of read as stereo at the output rate, in order, aligned to the
// picture; a reader that runs ahead of the feeder gets silence at once.

#include "audio/core/data_converter.h"
#include "audio/engine/clip_audio.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using audio::ClipAudio;

// Mono frames whose value is their index / 65536 (exact in float), starting at `first`.
std::vector<float> Ramp(uint64_t first, uint64_t frames) {
    std::vector<float> v(frames);
    for (uint64_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(first + i) / 65536.0f;
    return v;
}

std::vector<float> Read(ClipAudio& clip, uint64_t frames) {
    std::vector<float> out(2 * frames, 7.0f);
    clip.read(out.data(), frames);
    return out;
}

TEST(ClipAudio, PushedBlocksComeOutConvertedToStereoInOrder) {
    ClipAudio clip;
    ASSERT_TRUE(clip.setup(48000.0, 48000, 0.0)); // no ready ramp: every frame exact
    clip.setPlaying(true);
    uint64_t pushed = 0;
    for (uint64_t size : {1000u, 37u, 5000u, 963u}) {
        const std::vector<float> mono = Ramp(pushed, size);
        ASSERT_TRUE(clip.push(mono.data(), size, 1, 48000.0));
        pushed += size;
    }
    EXPECT_EQ(clip.bufferedFrames(), pushed);
    const std::vector<float> out = Read(clip, pushed);
    for (uint64_t i = 0; i < pushed; ++i) {
        ASSERT_EQ(out[2 * i], static_cast<float>(i) / 65536.0f) << i;
        ASSERT_EQ(out[2 * i + 1], out[2 * i]) << i;
    }
    EXPECT_DOUBLE_EQ(clip.mediaTime(), static_cast<double>(pushed) / 48000.0);
    EXPECT_EQ(clip.missingFrames(), 0u);
}

TEST(ClipAudio, OtherRatesAndLayoutsAreResampledToTheOutputRate) {
    ClipAudio clip;
    ASSERT_TRUE(clip.setup(48000.0, 96000, 0.0));
    clip.setPlaying(true);
    // One second of 44.1 kHz 6-channel DC (front left and right 0.25, the rest silent) in pieces, folded to stereo.
    std::vector<float> pcm(6 * 4410, 0.0f);
    for (size_t f = 0; f < 4410; ++f)
        pcm[6 * f] = pcm[6 * f + 1] = 0.25f;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(clip.push(pcm.data(), 4410, 6, 44100.0));
    // The resampler keeps some frames inside it.
    EXPECT_NEAR(static_cast<double>(clip.bufferedFrames()), 48000.0, 1000.0);
    // The level the converter's fold-down gives these fronts.
    float folded[2] = {0.0f, 0.0f};
    audio::core::MixChannels(folded, 2, pcm.data(), 6, 1);
    ASSERT_GT(folded[0], 0.0f);
    const std::vector<float> out = Read(clip, 40000);
    for (size_t i = 2 * 4000; i < out.size(); ++i)
        ASSERT_NEAR(out[i], folded[i % 2], 1e-3f) << i; // past the resampler's start
}

TEST(ClipAudio, UnderrunGivesSilenceWithoutWaiting) {
    ClipAudio clip;
    ASSERT_TRUE(clip.setup(48000.0, 48000, 0.005));
    clip.setPlaying(true);
    // Nothing pushed yet: silence, counted as missing before the first frame.
    std::vector<float> out = Read(clip, 480);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(clip.missingBeforeFirst(), 480u);

    std::vector<float> dc(2 * 4800, 0.5f);
    ASSERT_TRUE(clip.push(dc.data(), 4800, 2, 48000.0));
    const auto t0 = std::chrono::steady_clock::now();
    out = Read(clip, 9600); // twice what is there
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(out[2 * 240], 0.5f * static_cast<float>(std::min(1.0, 241.0 / 240.0))); // ramped in over 5 ms
    EXPECT_EQ(out[2 * 4000], 0.5f);
    // After the last frame the sound ramps out (5 ms) and stays silent.
    for (size_t f = 4800 + 240; f < 9600; ++f)
        ASSERT_EQ(out[2 * f], 0.0f) << f;
    EXPECT_GT(clip.missingFrames(), 4000u);

    // Not playing: silence, nothing counted as missing.
    clip.setPlaying(false);
    const uint64_t missing = clip.missingFrames();
    out = Read(clip, 480);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(clip.missingFrames(), missing);
}

TEST(ClipAudio, RefusedFormatsAndAFullRingAreReported) {
    ClipAudio clip;
    ASSERT_TRUE(clip.setup(48000.0, 1000, 0.0));
    std::vector<float> pcm(9 * 100, 0.1f);
    EXPECT_FALSE(clip.push(pcm.data(), 100, 9, 48000.0));
    EXPECT_FALSE(clip.push(pcm.data(), 100, 2, 500.0));
    EXPECT_EQ(clip.droppedInputFrames(), 200u);
    EXPECT_EQ(clip.bufferedFrames(), 0u);

    // 1500 frames into a ring of 1000: 500 stay pending until the reader makes room.
    clip.setPlaying(true);
    const std::vector<float> mono = Ramp(0, 1500);
    EXPECT_FALSE(clip.push(mono.data(), 1500, 1, 48000.0));
    EXPECT_EQ(clip.bufferedFrames(), 1000u);
    const std::vector<float> first = Read(clip, 1000);
    EXPECT_TRUE(clip.flushPending());
    const std::vector<float> second = Read(clip, 500);
    EXPECT_EQ(first[2 * 999], 999.0f / 65536.0f);
    EXPECT_EQ(second[0], 1000.0f / 65536.0f);
    EXPECT_EQ(second[2 * 499], 1499.0f / 65536.0f);
}

TEST(ClipAudio, ResetsAndPictureAlignmentMoveTheReadHead) {
    ClipAudio clip;
    ASSERT_TRUE(clip.setup(48000.0, 96000, 0.0));
    clip.setPlaying(true);
    clip.reset(10.0);
    const std::vector<float> mono = Ramp(0, 48000);
    ASSERT_TRUE(clip.push(mono.data(), 48000, 1, 48000.0));
    Read(clip, 4800);
    EXPECT_DOUBLE_EQ(clip.mediaTime(), 10.1);
    // The picture is at 10.5 s: the sound drops what lies before it.
    clip.alignToPicture(10.5);
    std::vector<float> out = Read(clip, 10);
    EXPECT_EQ(out[0], 24000.0f / 65536.0f);
    EXPECT_NEAR(clip.mediaTime(), 10.5 + 10.0 / 48000.0, 1e-9);
    // A picture time an hour ahead is nonsense and ignored.
    clip.alignToPicture(10.5 + 7200.0);
    out = Read(clip, 1);
    EXPECT_EQ(out[0], 24010.0f / 65536.0f);

    // A seek: what was buffered is skipped, input before the target is dropped, time restarts at the target.
    clip.resetForSeek(30.0, 29.5);
    std::vector<float> dc(48000, 0.75f);
    for (size_t i = 0; i < 24000; ++i)
        dc[i] = 0.125f; // the half second before the target
    ASSERT_TRUE(clip.push(dc.data(), 48000, 1, 48000.0));
    // The first frame ramps the old sound out (one frame with this ramp), then the new position plays.
    out = Read(clip, 100);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.75f);
    EXPECT_EQ(out[2 * 99], 0.75f);
    EXPECT_NEAR(clip.mediaTime(), 30.0 + 99.0 / 48000.0, 1e-9);

    // A seek, then the picture found a quarter second later before the reader saw the seek: the sound starts at the
    // picture. An alignment asked for before the seek is for the old position and does not apply after it.
    clip.alignToPicture(31.0);
    clip.resetForSeek(60.0, 60.0);
    clip.alignToPicture(60.25);
    ASSERT_TRUE(clip.push(mono.data(), 48000, 1, 48000.0));
    out = Read(clip, 3);
    EXPECT_EQ(out[0], 0.0f); // the old sound ramped out
    EXPECT_EQ(out[2], 12000.0f / 65536.0f);
    EXPECT_NEAR(clip.mediaTime(), 60.25 + 2.0 / 48000.0, 1e-9);
}

} // namespace

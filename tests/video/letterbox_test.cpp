// Black-bar detection on generated pictures with bars of known size, dark scenes, and pictures that change
// between measuring windows.

#include "video/letterbox.h"

#include <gtest/gtest.h>

namespace {

using video::LetterboxBars;
using video::LetterboxDetector;
using video::VideoFrame;

// An RGBA picture of grey content (luma 120) with black bars.
VideoFrame Picture(uint32_t w, uint32_t h, LetterboxBars bars, uint8_t content = 120) {
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (uint32_t y = bars.top; y < h - bars.bottom; ++y)
        for (uint32_t x = bars.left; x < w - bars.right; ++x) {
            uint8_t* p = &f.rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = p[1] = p[2] = content;
            p[3] = 255;
        }
    return f;
}

// Offers the picture n times; returns how many offers gave a new stable result.
int Offer(LetterboxDetector& d, const VideoFrame& f, int n) {
    int fresh = 0;
    for (int i = 0; i < n; ++i)
        fresh += d.analyseFrame(f) ? 1 : 0;
    return fresh;
}

TEST(Letterbox, SettlesOnTheBarsAfterTwoAgreeingWindows) {
    LetterboxDetector d;
    const VideoFrame film = Picture(1920, 1080, {140, 140, 0, 0});
    EXPECT_EQ(Offer(d, film, 191), 0);
    EXPECT_FALSE(d.haveStable());
    EXPECT_TRUE(d.analyseFrame(film)); // the 192nd picture completes the second window
    EXPECT_EQ(d.stableBars(), (LetterboxBars{140, 140, 0, 0}));
}

TEST(Letterbox, PillarboxOnNv12) {
    LetterboxDetector d;
    VideoFrame f;
    f.width = 640;
    f.height = 360;
    f.nv12.assign(640 * 360 * 3 / 2, 128);
    for (uint32_t y = 0; y < 360; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            f.nv12[y * 640 + x] = (x < 80 || x >= 640 - 80) ? 16 : 150;
    Offer(d, f, 192);
    ASSERT_TRUE(d.haveStable());
    EXPECT_EQ(d.stableBars(), (LetterboxBars{0, 0, 80, 80}));
}

TEST(Letterbox, DarkScenesAndPicturesOnTheGraphicsCardAreNotMeasured) {
    LetterboxDetector d;
    Offer(d, Picture(640, 360, {40, 40, 0, 0}, 10), 400); // average luma below 12
    EXPECT_FALSE(d.haveStable());
    VideoFrame gpu;
    gpu.width = 640;
    gpu.height = 360;
    gpu.gpuPlace = std::make_shared<int>(1);
    Offer(d, gpu, 400);
    EXPECT_FALSE(d.haveStable());
    // The dark scene did not shorten the bars of the film that follows.
    Offer(d, Picture(640, 360, {40, 40, 0, 0}), 192);
    ASSERT_TRUE(d.haveStable());
    EXPECT_EQ(d.stableBars(), (LetterboxBars{40, 40, 0, 0}));
}

TEST(Letterbox, ARowIsDarkWithUpToEightPercentBrightSamples) {
    // 1024 wide: 64 samples per row. A top bar of 30 rows whose rows carry 2 (3 %) or 6 (9 %) bright samples.
    for (int bright : {2, 6}) {
        VideoFrame f = Picture(1024, 256, {30, 0, 0, 0});
        for (uint32_t y = 0; y < 30; ++y)
            for (int i = 0; i < bright; ++i) {
                uint8_t* p = &f.rgba[(y * 1024 + i * 16 * 4) * 4];
                p[0] = p[1] = p[2] = 200;
            }
        LetterboxDetector d;
        Offer(d, f, 192);
        ASSERT_TRUE(d.haveStable());
        EXPECT_EQ(d.stableBars().top, bright == 2 ? 30u : 0u) << bright << " bright samples";
    }
}

TEST(Letterbox, WindowsThatDisagreeGiveNoResultUntilTwoAgree) {
    LetterboxDetector d;
    // Window 1: 100-pixel bars; window 2: 105 (5 apart: no result); window 3: 104 (agrees with window 2).
    EXPECT_EQ(Offer(d, Picture(640, 480, {100, 100, 0, 0}), 96), 0);
    EXPECT_EQ(Offer(d, Picture(640, 480, {105, 105, 0, 0}), 96), 0);
    EXPECT_FALSE(d.haveStable());
    EXPECT_EQ(Offer(d, Picture(640, 480, {104, 104, 0, 0}), 96), 1);
    EXPECT_EQ(d.stableBars(), (LetterboxBars{104, 104, 0, 0}));
    // Within a window the smallest measurement counts: one picture with content in the bar shortens it.
    LetterboxDetector e;
    for (int window = 0; window < 2; ++window) {
        Offer(e, Picture(640, 480, {60, 60, 0, 0}), 88);
        Offer(e, Picture(640, 480, {20, 60, 0, 0}), 8);
    }
    ASSERT_TRUE(e.haveStable());
    EXPECT_EQ(e.stableBars(), (LetterboxBars{20, 60, 0, 0}));
}

TEST(Letterbox, LumaPlanesFromTheWindowKeepUpdatingTheResult) {
    LetterboxDetector d;
    std::vector<uint8_t> plane(700 * 400, 0);
    auto fill = [&](uint32_t bar) {
        for (uint32_t y = 0; y < 400; ++y)
            for (uint32_t x = 0; x < 640; ++x)
                plane[y * 700 + x] = (y < bar || y >= 400 - bar) ? 0 : 100;
    };
    fill(50);
    int fresh = 0;
    for (int i = 0; i < 24; ++i)
        fresh += d.analyseLumaPlane(plane.data(), 700, 640, 400) ? 1 : 0;
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(d.stableBars(), (LetterboxBars{50, 50, 0, 0}));
    fill(20);
    for (int i = 0; i < 24; ++i)
        d.analyseLumaPlane(plane.data(), 700, 640, 400);
    EXPECT_EQ(d.stableBars(), (LetterboxBars{20, 20, 0, 0}));
    EXPECT_FALSE(d.analyseLumaPlane(plane.data(), 600, 640, 400)); // width beyond the stride
}

} // namespace

// Fades belong to the audio clock: with the frame body taking 200 ms per frame, a crossfade and a shaped fade-out
// rendered through SDL's disk driver follow their curves within 0.5 dB at every millisecond.

#include "audio/engine/engine_media.h"
#include "audio/engine/fade_curves.h"
#include "audio/engine/player.h"
#include "support/wait.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::vector<float> LeftOfRaw(const std::string& file) {
    const std::string bytes = testsupport::ReadFile(file);
    std::vector<float> all(bytes.size() / sizeof(float));
    std::memcpy(all.data(), bytes.data(), all.size() * sizeof(float));
    std::vector<float> left;
    for (size_t i = 0; i < all.size(); i += 2)
        left.push_back(all[i]);
    return left;
}

// Worst deviation in dB of `heard` from `expected(frame since the start)` at every millisecond (48 frames) of
// `frames`, where the expected gain is above -40 dB (below that a dB error says nothing about the curve).
double WorstDb(const std::vector<float>& heard, size_t start, size_t frames, const std::function<float(size_t)>& expected) {
    double worst = 0.0;
    for (size_t k = 0; k < frames && start + k < heard.size(); k += 48) {
        const float e = expected(k);
        if (e < 0.005f) continue;
        const float v = heard[start + k];
        worst = std::max(worst, v <= 0.0f ? 100.0 : std::fabs(20.0 * std::log10(v / e)));
    }
    return worst;
}

TEST(SlowFrames, CrossfadeAndFadeFollowTheirCurvesOnTheAudioClock) {
    testsupport::TempDir dir("ulvo-slow-frames");
    const std::string first = enginetest::MakeDc(dir, "first.wav", 3.0, 0.5);
    const std::string second = enginetest::MakeDc(dir, "second.wav", 6.0, 0.25);
    const std::string out = (dir / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    constexpr size_t kRate = 48000;
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        Playlist* pl = player.createPlaylist("Playlist 1", false);
        ASSERT_NE(pl, nullptr);
        ASSERT_TRUE(pl->engine.hasDevice());
        pl->addFile(first);
        pl->addFile(second);
        pl->playTrack(0, false, true);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                player.tick(1000.0);
                return pl->engine.isPlaying() && pl->engine.waitUntilDecoded(10);
            },
            10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto slowFrames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                player.tick(1000.0);
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the frame body's slow work
            }
        };
        // A linear crossfade of one second, then a sine-shaped fade-out of one second.
        ASSERT_TRUE(pl->engine.crossfadeTo(second, 0.0, 1.0, 0));
        slowFrames(8);
        EXPECT_FALSE(pl->engine.crossfading());
        pl->engine.fadeOut(1.0, 5);
        slowFrames(7);
        player.removePlaylist(0);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    const std::vector<float> heard = LeftOfRaw(out);
    ASSERT_GT(heard.size(), 3 * kRate);

    // The crossfade starts where the first item's level leaves 0.5; at 1 % of its time it is 0.25 % below it.
    size_t mark = 0;
    while (mark < heard.size() && heard[mark] != 0.5f) // past the first item's fade-in
        ++mark;
    while (mark < heard.size() && !(heard[mark] > 0.4f && heard[mark] < 0.5f - 0.25f * 0.01f))
        ++mark;
    ASSERT_LT(mark, heard.size());
    const size_t xStart = mark - kRate / 100;
    const double crossfadeDb = WorstDb(heard, xStart, kRate, [&](size_t k) {
        const float t = static_cast<float>(k) / kRate;
        return 0.5f * audio::CrossfadeOutGain(0, t) + 0.25f * audio::CrossfadeOutGain(0, 1.0f - t);
    });
    EXPECT_LT(crossfadeDb, 0.5);

    // The fade-out starts where the second item's level leaves 0.25 for good after the crossfade.
    size_t fadeMark = xStart + kRate + kRate / 10;
    while (fadeMark < heard.size() && heard[fadeMark] > 0.25f * 0.999f)
        ++fadeMark;
    ASSERT_LT(fadeMark, heard.size());
    // The sine shape leaves 1 at level 1 with slope 0: find the start from a point on the curve instead, where the
    // gain is sin(0.9 * pi / 2) (the level at 0.9, a tenth into the fade).
    size_t tenth = fadeMark;
    const float gainAtTenth = audio::FadeCurve(5, 0.9f);
    while (tenth < heard.size() && heard[tenth] > 0.25f * gainAtTenth)
        ++tenth;
    ASSERT_LT(tenth, heard.size());
    const size_t fStart = tenth - kRate / 10;
    const double fadeDb = WorstDb(heard, fStart, kRate, [&](size_t k) {
        return 0.25f * audio::FadeCurve(5, 1.0f - static_cast<float>(k) / kRate);
    });
    EXPECT_LT(fadeDb, 0.5);
}

} // namespace

#include "audio/core/damaged_frame_guard.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using audio::core::DamagedFrameGuard;

// A stereo frame of a sine at `amplitude`, continuing from frame index `start`.
std::vector<float> Sine(size_t frames, float amplitude, size_t start = 0) {
    std::vector<float> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = amplitude * std::sin(0.05f * static_cast<float>(start + i));
        v[2 * i + 1] = -v[2 * i];
    }
    return v;
}

float Peak(const std::vector<float>& v, size_t from = 0, size_t to = ~size_t(0)) {
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

TEST(DamagedFrameGuard, ValidOversPassUntouched) {
    DamagedFrameGuard guard;
    // Loud masters decode a few dB over full scale; the guard must leave every such frame as it is.
    for (float amplitude : {0.5f, 1.0f, 1.41f, 1.99f}) {
        std::vector<float> frame = Sine(1152, amplitude);
        const std::vector<float> before = frame;
        EXPECT_FALSE(guard.process(frame.data(), 1152, 2)) << amplitude;
        EXPECT_EQ(frame, before) << amplitude;
    }
}

TEST(DamagedFrameGuard, DamagedFramesAreMutedWithFadesOnBothSides) {
    const size_t n = 1152;
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float damage;  // written into the middle of the frame
        bool reported; // the decoder said the frame is damaged
    };
    const Case cases[] = {
        {"burst over +6 dBFS", 7.5f, false},
        {"not a number", nan, false},
        {"infinite", INFINITY, false},
        {"reported by the decoder", 0.3f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamagedFrameGuard guard;
        std::vector<float> good = Sine(n, 0.9f);
        ASSERT_FALSE(guard.process(good.data(), n, 2));
        const float lastLeft = good[2 * (n - 1)];

        const uint64_t mutedBefore = audio::core::MutedDamagedFrames();
        std::vector<float> bad = Sine(n, 0.9f, n);
        bad[n] = c.damage;
        EXPECT_TRUE(guard.process(bad.data(), n, 2, c.reported));
        EXPECT_GT(audio::core::MutedDamagedFrames(), mutedBefore);
        // Starts where the last good frame ended and falls to silence, no step.
        EXPECT_NEAR(bad[0], lastLeft, std::fabs(lastLeft) / DamagedFrameGuard::kFadeFrames + 1e-6f);
        for (size_t i = 1; i < DamagedFrameGuard::kFadeFrames; ++i)
            EXPECT_LE(std::fabs(bad[2 * i]), std::fabs(bad[2 * (i - 1)]) + 1e-7f);
        EXPECT_EQ(Peak(bad, 2 * DamagedFrameGuard::kFadeFrames), 0.0f);

        // The next good frame fades in from silence, then plays unchanged.
        std::vector<float> after = Sine(n, 0.9f, 2 * n);
        const std::vector<float> original = after;
        EXPECT_FALSE(guard.process(after.data(), n, 2));
        EXPECT_EQ(after[0], 0.0f);
        for (size_t i = 0; i < 2 * DamagedFrameGuard::kFadeFrames; ++i)
            EXPECT_LE(std::fabs(after[i]), std::fabs(original[i]));
        for (size_t i = 2 * DamagedFrameGuard::kFadeFrames; i < after.size(); ++i)
            ASSERT_EQ(after[i], original[i]);
    }
}

TEST(DamagedFrameGuard, LostFramesAndSeeksDecideTheFadeIn) {
    const size_t n = 576;
    DamagedFrameGuard guard;
    std::vector<float> frame = Sine(n, 0.9f, 100);
    guard.noteGap(); // a frame the decoder refused: what comes next fades in
    guard.process(frame.data(), n, 2);
    EXPECT_EQ(frame[0], 0.0f);

    guard.noteGap();
    guard.reset(); // a seek: the next frame is the start of playback, not the end of a gap
    frame = Sine(n, 0.9f, 100);
    const std::vector<float> original = frame;
    guard.process(frame.data(), n, 2);
    EXPECT_EQ(frame, original);
}

// A frame far above full scale and far above what the programme has been playing is damage; a transient that rises
// from a quiet passage to full scale (and the few dB over it a lossy codec makes of it) is sound, and passes as it
// is. Each case plays two seconds of programme in frames of 1152, then one frame at the burst's peak.
TEST(DamagedFrameGuard, BurstsFarAboveTheProgrammeAreMutedWhileTransientsPass) {
    struct Case {
        const char* name;
        float programme; // peak of the frames before
        float burst;     // peak of the frame judged
        bool muted;
    };
    const Case cases[] = {
        {"junk at +5 dBFS in a programme at -26 dBFS", 0.05f, 1.78f, true},
        {"junk at +4.5 dBFS in a programme at -20 dBFS", 0.1f, 1.68f, true},
        {"junk at +5.5 dBFS 15.8 dB over a programme at -10.3 dBFS", 0.305f, 1.884f, true},
        {"junk at +4.2 dBFS 14 dB over a programme at -9.8 dBFS", 0.324f, 1.622f, true},
        {"a shot at +3 dBFS after dialogue at -30 dBFS", 0.0316f, 1.41f, false},
        {"a drum hit at full scale after a quiet intro at -40 dBFS", 0.01f, 1.0f, false},
        {"an over of +5 dBFS in a loud master at -6 dBFS", 0.5f, 1.78f, false},
        {"a loud start after digital silence", 0.0f, 1.9f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamagedFrameGuard guard;
        for (size_t start = 0; start < 96000; start += 1152) {
            std::vector<float> frame = Sine(1152, c.programme, start);
            ASSERT_FALSE(guard.process(frame.data(), 1152, 2));
        }
        std::vector<float> frame = Sine(1152, c.burst, 96000);
        const std::vector<float> before = frame;
        EXPECT_EQ(guard.process(frame.data(), 1152, 2), c.muted);
        if (c.muted)
            EXPECT_LE(Peak(frame), c.programme + 1e-6f);
        else
            EXPECT_EQ(frame, before);
    }
}

} // namespace

// Soon after damage (a frame the decoder lost or reported, junk passed over) what the decoder makes of its suspect
// state is held to the programme's recent peak: a frame more than 6 dB above it is muted, however far below full
// scale, and in the first frames after the damage one more than 1 dB above it. Without damage, and once the decoder has
// had time to recover, a frame rises as high as it likes. A real rise of the programme that damage happens to precede
// is muted for a quarter of a second at most. Each case plays two seconds of programme at -29 dBFS in frames of 1152,
// then the events, then the frame judged.
TEST(DamagedFrameGuard, SoonAfterDamageFramesAreHeldToTheRecentPeak) {
    constexpr float kProgramme = 0.0355f; // -29 dBFS
    constexpr size_t n = 1152;
    enum class Before { Nothing, Gap, ReportedFrame };
    struct Case {
        const char* name;
        Before before;
        size_t framesBetween; // of programme between the damage and the frame judged
        float rise;           // of the frame judged over the programme, as a ratio of peaks
        bool muted;
    };
    const Case cases[] = {
        {"a burst 24 dB over right after a lost frame", Before::Gap, 0, 15.8f, true},
        {"a burst 10.8 dB over two frames after a lost frame", Before::Gap, 2, 3.47f, true},
        {"8 dB over right after a frame reported damaged", Before::ReportedFrame, 0, 2.5f, true},
        {"4 dB over right after a lost frame", Before::Gap, 0, 1.58f, true},
        {"1.5 dB over two frames after a lost frame", Before::Gap, 2, 1.19f, true},
        {"0.5 dB over right after a lost frame", Before::Gap, 0, 1.06f, false},
        {"4 dB over four frames after a lost frame (the decoder has recovered)", Before::Gap, 4, 1.58f, false},
        {"24 dB over with no damage before (a real transient)", Before::Nothing, 0, 15.8f, false},
        {"24 dB over a second after a lost frame", Before::Gap, 42, 15.8f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamagedFrameGuard guard;
        size_t at = 0;
        for (; at < 96000; at += n) {
            std::vector<float> frame = Sine(n, kProgramme, at);
            ASSERT_FALSE(guard.process(frame.data(), n, 2));
        }
        if (c.before == Before::Gap) guard.noteGap();
        if (c.before == Before::ReportedFrame) {
            std::vector<float> frame = Sine(n, kProgramme, at);
            EXPECT_TRUE(guard.process(frame.data(), n, 2, true));
            at += n;
        }
        for (size_t k = 0; k < c.framesBetween; ++k, at += n) {
            std::vector<float> frame = Sine(n, kProgramme, at);
            guard.process(frame.data(), n, 2);
        }
        std::vector<float> frame = Sine(n, kProgramme * c.rise, at);
        EXPECT_EQ(guard.process(frame.data(), n, 2), c.muted);
        if (c.muted) {
            EXPECT_LE(Peak(frame), kProgramme + 1e-6f);
        }
    }

    // A real rise of 10 dB that a lost frame precedes: muted while the decoder is suspect, then played, whatever its
    // height, even though the recent peak never rose meanwhile.
    DamagedFrameGuard guard;
    size_t at = 0;
    for (; at < 96000; at += n) {
        std::vector<float> frame = Sine(n, kProgramme, at);
        ASSERT_FALSE(guard.process(frame.data(), n, 2));
    }
    guard.noteGap();
    size_t mutedFrames = 0;
    for (size_t k = 0; k < 48; ++k, at += n) {
        std::vector<float> frame = Sine(n, 3.0f * kProgramme, at);
        if (guard.process(frame.data(), n, 2)) mutedFrames += n;
    }
    EXPECT_GT(mutedFrames, 0u);
    EXPECT_LE(mutedFrames, static_cast<size_t>(DamagedFrameGuard::kSuspectFrames) + n);
    std::vector<float> frame = Sine(n, 3.0f * kProgramme, at);
    EXPECT_FALSE(guard.process(frame.data(), n, 2));
}

// Soon after damage, full scale is no excuse in a lossy decoder's frame: a frame at +2.3 dBFS rising over a -6 dBFS
// programme after a lost frame is muted. Float PCM may hold samples over full scale on purpose: the same block there
// passes (only a block far beyond what any file holds is damage).
TEST(DamagedFrameGuard, AboveFullScaleAfterDamageIsMutedExceptInFloatPcm) {
    constexpr float kProgramme = 0.5f; // -6 dBFS
    constexpr float kBurst = 1.31f;    // +2.3 dBFS
    constexpr size_t n = 1152;
    for (const bool pcm : {false, true}) {
        SCOPED_TRACE(pcm ? "float PCM" : "lossy frames");
        DamagedFrameGuard guard;
        auto judge = [&](std::vector<float>& frame) {
            return pcm ? audio::core::GuardFloatPcm(guard, frame.data(), n, 2) > 0 : guard.process(frame.data(), n, 2);
        };
        size_t at = 0;
        for (; at < 96000; at += n) {
            std::vector<float> frame = Sine(n, kProgramme, at);
            ASSERT_FALSE(judge(frame));
        }
        guard.noteGap();
        std::vector<float> frame = Sine(n, kBurst, at);
        EXPECT_EQ(judge(frame), !pcm);
        EXPECT_LE(Peak(frame), pcm ? kBurst : kProgramme + 1e-6f);
    }
}

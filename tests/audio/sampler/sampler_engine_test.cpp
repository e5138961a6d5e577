// The sampler's engine read without a device, sample by sample: starts, retriggers, gate releases, choke groups,
// shaped fades and loop seams. Pads play constant-value ("DC") files, so every output sample is predictable: a pad
// of value v at full gain contributes exactly v, and two pads add up.

#include "audio/engine/engine_media.h"
#include "audio/engine/held_opening.h"
#include "audio/engine/fade_curves.h"
#include "audio/engine/player.h"
#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"

#include "support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFramesPerMs = kRate / 1000;

// A sampler on an engine without a device, driven like the program drives it: the interface's pass (update) between
// blocks the audio side pulls.
struct Rig {
    testsupport::TempDir dir{"ulvo-sampler"};
    audio::Sampler sampler;

    Rig() { EXPECT_TRUE(sampler.openWithoutOutput(kRate, 2)); }

    std::string dc(const std::string& name, double seconds, double value) {
        return enginetest::MakeDc(dir, name, seconds, value);
    }
    // Loads a pad as the interface does (the call, then passes until the worker's answer is taken).
    int load(int pad, const std::string& path) {
        EXPECT_TRUE(sampler.loadPad(pad, path)) << path;
        EXPECT_TRUE(settle()) << path;
        EXPECT_TRUE(sampler.loaded(pad)) << path;
        return pad;
    }
    bool settle() { return samplertest::SettlePads(sampler); }
    // Reads `ms` of output in 5 ms blocks with an interface pass after each; returns the left channel.
    std::vector<float> run(double ms, bool passes = true) {
        std::vector<float> left;
        const uint64_t total = static_cast<uint64_t>(ms * kFramesPerMs);
        std::vector<float> block(5 * kFramesPerMs * 2);
        for (uint64_t done = 0; done < total;) {
            const uint64_t n = std::min<uint64_t>(5 * kFramesPerMs, total - done);
            sampler.read(block.data(), n);
            for (uint64_t i = 0; i < n; ++i)
                left.push_back(block[i * 2]);
            done += n;
            if (passes) sampler.update();
        }
        return left;
    }
};

float MaxStep(const std::vector<float>& s, size_t from = 1) {
    float m = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < s.size(); ++i)
        m = std::max(m, std::fabs(s[i] - s[i - 1]));
    return m;
}

TEST(SamplerEngine, ReadWithoutOutputIsStereoSilence) {
    audio::Sampler sampler;
    std::vector<float> out(64 * 2, 1.0f);
    sampler.read(out.data(), 64);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(sampler.engineChannels(), 0u);
}

TEST(SamplerEngine, APressStartsWithAShortRampAndPlaysTheFileOnce) {
    Rig rig;
    const int pad = rig.load(0, rig.dc("a.wav", 0.1, 0.5));
    EXPECT_FALSE(rig.sampler.streamed(pad));
    EXPECT_NEAR(rig.sampler.padLength(pad), 0.1, 1e-6);
    rig.sampler.triggerPad(pad);
    const std::vector<float> out = rig.run(150);
    // Linear 5 ms ramp against a click, then the file's value exactly, then silence after its end.
    EXPECT_LT(out[0], 0.01f);
    EXPECT_NEAR(out[120], 0.25f, 0.01f);
    for (size_t i = 5 * kFramesPerMs; i < 95 * kFramesPerMs; ++i)
        ASSERT_EQ(out[i], 0.5f) << i;
    for (size_t i = 101 * kFramesPerMs; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_FALSE(rig.sampler.isPadPlaying(pad));
    // No step but the file's own end (a pad without a fade-out ends as its file does).
    EXPECT_LT(MaxStep(std::vector<float>(out.begin(), out.begin() + 99 * kFramesPerMs)), 0.01f);

    // A second press after the end opens the file again and plays it again.
    rig.sampler.triggerPad(pad);
    EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
    EXPECT_EQ(rig.run(20)[10 * kFramesPerMs], 0.5f);
}

TEST(SamplerEngine, RetriggerModesWhilePlaying) {
    struct Case {
        int mode;
        double silentAfterMs; // < 0: still sounding at the end of the check
        bool restarts;
    };
    // Mode 0 ramps out in 5 ms and starts again in a later pass; 1 fades with the pad's fade-out (60 ms); 2 cuts in
    // 5 ms despite the fade-out; 3 ignores the press.
    const Case cases[] = {{0, 5, true}, {1, 60, false}, {2, 5, false}, {3, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig rig;
        const int pad = rig.load(0, rig.dc("a.wav", 1.0, 0.5));
        rig.sampler.setPadRetrigger(pad, c.mode);
        rig.sampler.setPadFadeTimes(pad, 0, 60);
        rig.sampler.triggerPad(pad);
        rig.run(100);
        rig.sampler.triggerPad(pad);
        if (c.restarts) {
            // The ramp out, without a pass in between.
            const std::vector<float> out = rig.run(10, false);
            EXPECT_EQ(out[6 * kFramesPerMs], 0.0f);
            EXPECT_FALSE(rig.sampler.isPadPlaying(pad));
            rig.sampler.update();
            EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
            const std::vector<float> again = rig.run(20);
            EXPECT_LT(again[0], 0.01f);
            EXPECT_EQ(again[10 * kFramesPerMs], 0.5f);
            continue;
        }
        const std::vector<float> out = rig.run(120);
        if (c.silentAfterMs < 0) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.5f; }));
            EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
            continue;
        }
        const size_t silentFrom = static_cast<size_t>((c.silentAfterMs + 1) * kFramesPerMs);
        for (size_t i = silentFrom; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << i;
        if (c.silentAfterMs > 10) {
            EXPECT_NEAR(out[30 * kFramesPerMs], 0.25f, 0.02f); // halfway through the fade
        }
        EXPECT_LT(MaxStep(out), 0.01f);
        EXPECT_FALSE(rig.sampler.isPadPlaying(pad));
    }
}

TEST(SamplerEngine, GateReleaseEndsOnlyAGatedPadThatPlays) {
    Rig rig;
    const int gated = rig.load(0, rig.dc("a.wav", 1.0, 0.25));
    const int free = rig.load(1, rig.dc("b.wav", 1.0, 0.125));
    rig.sampler.setPadGate(gated, true);
    rig.sampler.setPadFadeTimes(gated, 0, 20);
    rig.sampler.triggerPad(gated);
    rig.sampler.triggerPad(free);
    rig.run(50);
    rig.sampler.releasePad(free);
    rig.sampler.releasePad(gated);
    const std::vector<float> out = rig.run(60);
    EXPECT_NEAR(out[10 * kFramesPerMs], 0.125f + 0.125f, 0.01f); // halfway through the gated pad's 20 ms
    EXPECT_EQ(out[40 * kFramesPerMs], 0.125f);
    EXPECT_FALSE(rig.sampler.isPadPlaying(gated));
    EXPECT_TRUE(rig.sampler.isPadPlaying(free));
    rig.sampler.releasePad(gated); // after the end: nothing
    EXPECT_FALSE(rig.sampler.isPadPlaying(gated));
}

TEST(SamplerEngine, ChokeGroupsCutEachOtherAndLeaveUngroupedPads) {
    for (const bool crossfade : {false, true}) {
        SCOPED_TRACE(crossfade);
        Rig rig;
        const int first = rig.load(0, rig.dc("a.wav", 2.0, 0.25));
        const int second = rig.load(1, rig.dc("b.wav", 2.0, 0.5));
        const int loose = rig.load(2, rig.dc("c.wav", 2.0, 0.125));
        rig.sampler.setPadGroup(first, 0);
        rig.sampler.setPadGroup(second, 0);
        rig.sampler.setGroupCrossfade(0, crossfade, 100);
        rig.sampler.setPadFadeTimes(second, 40, 0); // its own fade-in is skipped under a group crossfade
        rig.sampler.setPadFadeShapes(second, 0, 0);
        EXPECT_EQ(rig.sampler.groupPadCount(0), 2);
        rig.sampler.triggerPad(loose);
        rig.sampler.triggerPad(first);
        rig.run(50);
        EXPECT_EQ(rig.sampler.playingPadInGroup(0), first);
        rig.sampler.triggerPad(second);
        const std::vector<float> out = rig.run(150);
        if (crossfade) {
            // Both linear over 100 ms: a quarter through, 3/4 of the first and 1/4 of the second.
            EXPECT_NEAR(out[25 * kFramesPerMs], 0.125f + 0.75f * 0.25f + 0.25f * 0.5f, 0.01f);
            EXPECT_LT(MaxStep(out), 0.01f);
        } else {
            // The first ends with its own fade-out (5 ms when none); the second fades in over its own 40 ms, half-way
            // at 20 ms.
            EXPECT_NEAR(out[20 * kFramesPerMs], 0.125f + 0.5f * 0.5f, 0.06f);
        }
        EXPECT_EQ(out.back(), 0.125f + 0.5f);
        EXPECT_FALSE(rig.sampler.isPadPlaying(first));
        EXPECT_EQ(rig.sampler.playingPadInGroup(0), second);

        // An ungrouped pad pressed again with mode 3 touches nobody.
        rig.sampler.setPadRetrigger(loose, 3);
        rig.sampler.triggerPad(loose);
        EXPECT_TRUE(rig.sampler.isPadPlaying(second));
    }
}

TEST(SamplerEngine, NoGroupFadeInWhenNothingElseOfTheGroupPlays) {
    Rig rig;
    const int pad = rig.load(0, rig.dc("a.wav", 1.0, 0.5));
    rig.sampler.setPadGroup(pad, 3);
    rig.sampler.setGroupCrossfade(3, true, 300);
    rig.sampler.triggerPad(pad);
    EXPECT_EQ(rig.run(20)[10 * kFramesPerMs], 0.5f); // the plain 5 ms start, not 300 ms
}

TEST(SamplerEngine, FadeShapesFollowTheirCurves) {
    // Level 100 ms into a 200 ms fade-in (the envelope is steered in 25 ms ramps, so it trails its curve a little).
    std::vector<float> mid;
    for (int shape : {1, 0, 2}) {
        Rig rig;
        const int pad = rig.load(0, rig.dc("a.wav", 1.0, 1.0));
        rig.sampler.setPadFadeTimes(pad, 200, 150);
        rig.sampler.setPadFadeShapes(pad, shape, shape);
        rig.sampler.triggerPad(pad);
        const std::vector<float> out = rig.run(1100);
        mid.push_back(out[100 * kFramesPerMs]);
        EXPECT_LT(out[2 * kFramesPerMs], 0.05f) << shape;
        EXPECT_NEAR(out[400 * kFramesPerMs], 1.0f, 1e-5) << shape;
        // Fade-out at the end of the file, down to silence, without steps.
        EXPECT_LT(out[999 * kFramesPerMs], 0.02f) << shape;
        EXPECT_GT(out[850 * kFramesPerMs], out[950 * kFramesPerMs]) << shape;
        EXPECT_LT(MaxStep(out), 0.002f) << shape;
    }
    // Slow start below linear below fast start; linear near its half.
    EXPECT_LT(mid[0], mid[1] - 0.1f);
    EXPECT_LT(mid[1], mid[2] - 0.1f);
    EXPECT_NEAR(mid[1], 0.4f, 0.1f);
}

// The fades are the audio side's: with interface passes 200 ms apart, the fade-in and the fade-out before the end
// follow their shapes within 0.5 dB at every millisecond.
TEST(SamplerEngine, FadesKeepTheirShapeWhenPassesAreSlow) {
    Rig rig;
    const int pad = rig.load(0, rig.dc("a.wav", 1.0, 1.0));
    rig.sampler.setPadFadeTimes(pad, 300, 200);
    rig.sampler.setPadFadeShapes(pad, 1, 5);
    rig.sampler.triggerPad(pad);
    std::vector<float> out;
    for (int pass = 0; pass < 6; ++pass) {
        const std::vector<float> part = rig.run(200, false);
        out.insert(out.end(), part.begin(), part.end());
        rig.sampler.update();
    }
    const double inFrames = 300.0 * kFramesPerMs, outFrames = 200.0 * kFramesPerMs, length = 1000.0 * kFramesPerMs;
    for (size_t ms = 0; ms < 1000; ++ms) {
        const size_t n = ms * kFramesPerMs;
        double expected = 1.0;
        if (n < inFrames) expected *= audio::FadeCurve(1, static_cast<float>(n / inFrames));
        if (n >= length - outFrames) expected *= audio::FadeCurve(5, static_cast<float>(1.0 - (n - (length - outFrames)) / outFrames));
        if (expected < 0.01) {
            EXPECT_LT(out[n], 0.012f) << ms << " ms";
            continue;
        }
        ASSERT_GT(out[n], 0.0f) << ms << " ms";
        EXPECT_LT(std::fabs(20.0 * std::log10(out[n] / expected)), 0.5) << ms << " ms: " << out[n] << " for " << expected;
    }
    for (size_t n = 1001 * kFramesPerMs; n < out.size(); ++n)
        ASSERT_EQ(out[n], 0.0f) << n;
}

// The envelope follows the cursor: a looping pad fades out before the end of its play region and in after its
// beginning on every pass, at 44.1 kHz too (a file resampled to the engine's rate).
TEST(SamplerEngine, ALoopingPadFadesOutAndInOnEveryPass) {
    for (const int fileRate : {48000, 44100}) {
        SCOPED_TRACE(fileRate);
        Rig rig;
        const int pad = rig.load(0, enginetest::MakeDc(rig.dir, "a.wav", 0.4, 1.0, fileRate));
        rig.sampler.setPadLoop(pad, true);
        rig.sampler.setPadFadeTimes(pad, 50, 100);
        rig.sampler.setPadFadeShapes(pad, 0, 0);
        rig.sampler.triggerPad(pad);
        const std::vector<float> out = rig.run(2100);
        EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
        const float full = out[200 * kFramesPerMs]; // the file's level as the engine plays it
        ASSERT_GT(full, 0.5f);
        for (int pass = 0; pass < 5; ++pass) {
            SCOPED_TRACE(pass);
            const size_t begin = static_cast<size_t>(pass) * 400 * kFramesPerMs;
            auto at = [&](double ms) { return out[begin + static_cast<size_t>(ms * kFramesPerMs)] / full; };
            EXPECT_LT(at(1), 0.05f);           // in again from silence
            EXPECT_NEAR(at(25), 0.5f, 0.03f);  // half-way through the 50 ms fade-in
            EXPECT_NEAR(at(200), 1.0f, 1e-3f); // full level between the fades
            EXPECT_NEAR(at(350), 0.5f, 0.03f); // half-way through the 100 ms fade-out
            EXPECT_LT(at(399), 0.05f);         // out to silence at the region's end
        }
        EXPECT_LT(MaxStep(out), 0.002f);
    }
}

TEST(SamplerEngine, LoopCrossfadeSeamsKeepTheLevelWithoutClicks) {
    for (int shape : {0, 3, 5}) {
        SCOPED_TRACE(shape);
        Rig rig;
        const int pad = rig.load(0, rig.dc("a.wav", 1.0, 0.5));
        rig.sampler.setPadLoopRegion(pad, 0.2, 0.4, true);
        rig.sampler.setPadLoopCrossfade(pad, true, 60);
        rig.sampler.setPadLoopCrossfadeShape(pad, shape);
        // The second voice opens on the pad's worker and is put in by a pass.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                rig.sampler.update();
                return rig.sampler.secondLoaded(pad);
            },
            10000));
        rig.sampler.triggerPad(pad);
        // Three times past the loop's end and past the file's end: it still loops.
        const std::vector<float> out = rig.run(1500);
        EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
        const size_t from = 5 * kFramesPerMs;
        const auto [lo, hi] = std::minmax_element(out.begin() + from, out.end());
        if (shape == 0) {
            // Linear gains add up to one: the level does not move at all across the seams.
            EXPECT_NEAR(*lo, 0.5f, 1e-4);
            EXPECT_NEAR(*hi, 0.5f, 1e-4);
        } else {
            // Shaped seams may swell (constant power for uncorrelated material) but never dip or jump.
            EXPECT_GT(*lo, 0.45f);
            EXPECT_LT(*hi, 0.5f * 1.45f);
        }
        EXPECT_LT(MaxStep(out, from), 0.005f);
        rig.sampler.stopPad(pad);
        rig.run(20);
        EXPECT_FALSE(rig.sampler.isPadPlaying(pad));
    }
}

TEST(SamplerEngine, LoopRegionsTooShortForASeamPlayOnce) {
    Rig rig;
    const int pad = rig.load(0, rig.dc("a.wav", 0.2, 0.5));
    rig.sampler.setPadLoopRegion(pad, 0.05, 0.06, true);
    rig.sampler.setPadLoopCrossfade(pad, true, 150);
    rig.sampler.triggerPad(pad);
    rig.run(300);
    EXPECT_FALSE(rig.sampler.isPadPlaying(pad));
}

TEST(SamplerEngine, PlainLoopRegionRepeatsAndStopAllSilencesAtOnce) {
    Rig rig;
    const int looped = rig.load(0, rig.dc("a.wav", 0.3, 0.25));
    const int restarting = rig.load(1, rig.dc("b.wav", 1.0, 0.5));
    rig.sampler.setPadLoopRegion(looped, 0.1, 0.2, true);
    rig.sampler.setPadRetrigger(restarting, 0);
    rig.sampler.setPadFadeTimes(looped, 0, 2000);
    rig.sampler.triggerPad(looped);
    rig.sampler.triggerPad(restarting);
    rig.run(500);
    EXPECT_TRUE(rig.sampler.isPadPlaying(looped));
    rig.sampler.stopPad(looped);        // a 2 s fade-out in progress
    rig.sampler.triggerPad(restarting); // a restart pending
    rig.sampler.stopAll();
    const std::vector<float> out = rig.run(30);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(rig.sampler.isPadPlaying(looped));
    EXPECT_FALSE(rig.sampler.isPadPlaying(restarting));
}

TEST(SamplerEngine, SettersKeepValuesInRange) {
    Rig rig;
    audio::Sampler& s = rig.sampler;
    s.setPadGain(0, 1.7f);
    EXPECT_EQ(s.pad(0).gain, 1.0f);
    s.setMasterGain(-0.2f);
    EXPECT_EQ(s.masterGain(), 0.0f);
    s.setPadLoop(0, true);
    s.setPadLoopRegion(0, 2.0, 2.0005, true);
    EXPECT_FALSE(s.pad(0).loopRegion);
    EXPECT_TRUE(s.pad(0).loop);
    s.setPadLoopRegion(0, 2, 4, true);
    EXPECT_TRUE(s.pad(0).loopRegion);
    EXPECT_FALSE(s.pad(0).loop);
    s.setPadLoop(0, true);
    EXPECT_FALSE(s.pad(0).loopRegion);
    s.setPadGroup(0, 8);
    EXPECT_EQ(s.pad(0).group, -1);
    s.setGroupCrossfade(2, true, -5);
    EXPECT_EQ(s.getGroup(2).crossfadeMs, 0.0f);
    EXPECT_EQ(s.getGroup(9).crossfadeMs, 300.0f);
    // Indices out of range change nothing and break nothing.
    s.setPadGain(9, 0.5f);
    s.triggerPad(-1);
    EXPECT_EQ(s.groupPadCount(8), 0);
    EXPECT_EQ(s.playingPadInGroup(-1), -1);
}

TEST(SamplerEngine, PlayRegionAndReversedRegion) {
    Rig rig;
    const int pad = rig.load(
        0, enginetest::Concat(rig.dir, "steps.wav", {rig.dc("p1.wav", 0.1, 0.25), rig.dc("p2.wav", 0.1, 0.5)}));
    rig.sampler.setPadRegion(pad, 0.1, 0.15);
    rig.sampler.triggerPad(pad);
    std::vector<float> out = rig.run(100);
    EXPECT_EQ(out[20 * kFramesPerMs], 0.5f); // starts in the second part
    EXPECT_EQ(out[60 * kFramesPerMs], 0.0f); // ends after 50 ms
    // A start after the end plays the whole file.
    rig.sampler.setPadRegion(pad, 0.15, 0.05);
    rig.sampler.triggerPad(pad);
    out = rig.run(250);
    EXPECT_EQ(out[20 * kFramesPerMs], 0.25f);
    EXPECT_EQ(out[150 * kFramesPerMs], 0.5f);
}

TEST(SamplerRecords, BankRecordsApplyWithTheirChecks) {
    Rig rig;
    const std::string a = rig.dc("a.wav", 0.5, 0.5);
    SamplerBank bank;
    bank.pads[0].path = a;
    bank.pads[0].label = "Potlesk";
    bank.pads[0].retrigger = 7;
    bank.pads[0].fadeInShape = 9;
    bank.pads[0].fadeOutShape = 6;
    bank.pads[1].retrigger = -1;
    bank.pads[1].loopXfadeShape = -1;
    bank.pads[2].label = "Jen popisek"; // no file: the label stays
    bank.groups[1].name = "Hudba";
    rig.sampler.applyBank(bank);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.sampler.loaded(0));
    EXPECT_EQ(rig.sampler.pad(0).label, "Potlesk");
    EXPECT_EQ(rig.sampler.pad(0).retrigger, 2);
    EXPECT_EQ(rig.sampler.pad(0).fadeInShape, 0);
    EXPECT_EQ(rig.sampler.pad(0).fadeOutShape, 6);
    EXPECT_EQ(rig.sampler.pad(1).retrigger, 2);
    EXPECT_EQ(rig.sampler.pad(1).loopXfadeShape, 0);
    EXPECT_EQ(rig.sampler.pad(2).label, "Jen popisek");
    EXPECT_EQ(rig.sampler.getGroup(1).name, "Hudba");

    // Switching banks stores the live pads into the bank left; the active index alone does nothing.
    SamplerSettings settings;
    settings.banks = {bank, SamplerBank()};
    rig.sampler.setPadGain(0, 0.25f);
    rig.sampler.triggerPad(0);
    settings.selectBank(0, rig.sampler);
    EXPECT_TRUE(rig.sampler.isPadPlaying(0));
    settings.selectBank(1, rig.sampler);
    EXPECT_EQ(settings.activeBank, 1);
    EXPECT_FALSE(rig.sampler.loaded(0));
    EXPECT_EQ(settings.banks[0].pads[0].gain, 0.25f);
    settings.selectBank(0, rig.sampler);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.sampler.loaded(0));
    EXPECT_EQ(rig.sampler.pad(0).gain, 0.25f);
}

TEST(SamplerRecords, LoopWindowIsRelativeToThePlayRegion) {
    struct Case {
        double start, end, loopStart, loopEnd;
        bool valid;
        double s, e;
    };
    const Case cases[] = {
        {0, 0, 1.0, 3.0, true, 1.0, 3.0},   // whole file of 10 s
        {2, 0, 1.0, 3.0, true, 0.0, 1.0},   // region from 2 s: the window starts at its beginning
        {2, 2.5, 2.2, 4.0, true, 0.2, 0.5}, // cut to the region's length
        {0, 0, 3.0, 3.0005, false, 0, 0},   // too short
        {5, 3, 1.0, 2.0, true, 1.0, 2.0},   // reversed region = whole file
        {0, 0, 11.0, 12.0, false, 0, 0},    // beyond the file
    };
    for (const Case& c : cases) {
        SamplerPad p;
        p.startSec = c.start;
        p.endSec = c.end;
        p.loopRegion = true;
        p.loopStartSec = c.loopStart;
        p.loopEndSec = c.loopEnd;
        double s = -1, e = -1;
        EXPECT_EQ(p.loopWindow(1000, 10000, &s, &e), c.valid) << c.start << " " << c.loopStart;
        if (c.valid) {
            EXPECT_NEAR(s, c.s, 1e-9);
            EXPECT_NEAR(e, c.e, 1e-9);
        }
    }
}

// An 8-bit mono WAV file of exactly `bytes` bytes (any byte count is whole frames).
std::string MakeWavOfSize(const testsupport::TempDir& dir, const std::string& name, uint32_t bytes) {
    const uint32_t data = bytes - 44;
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        h.push_back(static_cast<char>(v & 0xff));
        h.push_back(static_cast<char>(v >> 8));
    };
    u32(bytes - 8);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate);
    u16(1);
    u16(8);
    h += "data";
    u32(data);
    h.append(data, static_cast<char>(0x80));
    const std::string path = (dir / name).string();
    testsupport::WriteFile(path, h);
    return path;
}

TEST(SamplerEngine, FilesUpToFourMebibytesAreDecodedLargerOnesStreamed) {
    Rig rig;
    const int small = rig.load(0, MakeWavOfSize(rig.dir, "small.wav", 4194304));
    const int large = rig.load(1, MakeWavOfSize(rig.dir, "large.wav", 4194305));
    EXPECT_FALSE(rig.sampler.streamed(small));
    EXPECT_TRUE(rig.sampler.streamed(large));
    EXPECT_GT(rig.sampler.padMemoryMiB(small), 0.0);
    EXPECT_EQ(rig.sampler.padMemoryMiB(large), 0.0);
    // A file that cannot be opened: asked for, answered by the worker, and the pad stays not loaded.
    EXPECT_TRUE(rig.sampler.loadPad(2, (rig.dir / "missing.wav").string()));
    EXPECT_TRUE(rig.settle());
    EXPECT_FALSE(rig.sampler.loaded(2));
}

// A pad that has played has its file looked at again while it rests: a rewritten file (decoded or streamed) plays at
// the next press once the pad has taken it, without the press opening anything.
TEST(SamplerEngine, ARestingPadTakesItsRewrittenFile) {
    for (const double seconds : {0.2, 12.0}) { // decoded into memory, streamed
        SCOPED_TRACE(seconds);
        Rig rig;
        const std::string path = rig.dc("a.wav", seconds, 0.5);
        const int pad = rig.load(0, path);
        EXPECT_EQ(rig.sampler.streamed(pad), seconds > 1.0);
        rig.sampler.triggerPad(pad);
        rig.run(60);
        rig.sampler.stopPad(pad);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                rig.run(5);
                return !rig.sampler.isPadPlaying(pad);
            },
            5000));
        enginetest::MakeDc(rig.dir, "a.wav", seconds + 0.1, 0.25);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                rig.run(5);
                return std::fabs(rig.sampler.padLength(pad) - (seconds + 0.1)) < 1e-3;
            },
            20000))
            << "the rewritten file was never taken";
        EXPECT_EQ(rig.sampler.streamed(pad), seconds > 1.0);
        rig.sampler.triggerPad(pad);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                const std::vector<float> out = rig.run(20);
                return out.back() == 0.25f;
            },
            5000));
    }
}

// A press never touches the pad's file: with the file replaced by a FIFO nobody writes (where opening blocks), a
// second press plays the loaded sound at once.
TEST(SamplerEngine, ASecondPressDoesNotWaitForItsFile) {
    Rig rig;
    const std::string path = rig.dc("a.wav", 0.2, 0.5);
    const int pad = rig.load(0, path);
    rig.sampler.triggerPad(pad);
    rig.run(250);
    ASSERT_FALSE(rig.sampler.isPadPlaying(pad));
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Should the press open the FIFO after all, a writer that comes and goes lets it return, late.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    rig.sampler.triggerPad(pad);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(rig.run(20)[10 * kFramesPerMs], 0.5f);
    writer.join();
}

// Loading a pad only asks its worker: while the opening is held (its first look at the file, the network test, waits
// at a gate) the call has returned, the pad is not loaded, and a press makes no sound and does not wait. Once the
// opening is let go, a pass attaches the pad (decoded or streamed) and a press plays it from its first sample.
TEST(SamplerEngine, APadOpensOnItsWorkerAndIsSilentUntilLoaded) {
    for (const double seconds : {0.3, 12.0}) { // decoded into memory, streamed
        SCOPED_TRACE(seconds);
        Rig rig;
        auto gate = std::make_shared<enginetest::Gate>();
        rig.sampler.setNetworkPathTest([gate](const std::string&) {
            gate->pass();
            return false;
        });
        const std::string path = rig.dc("a.wav", seconds, 0.5);
        gate->set(true);
        for (const bool again : {false, true}) { // the first load, then a reload of the loaded pad
            SCOPED_TRACE(again);
            if (again)
                ASSERT_TRUE(rig.sampler.reloadPad(0));
            else
                ASSERT_TRUE(rig.sampler.loadPad(0, path));
            ASSERT_TRUE(testsupport::WaitFor([&] { return gate->holding() == 1; }));
            EXPECT_TRUE(rig.sampler.loadPending(0));
            EXPECT_FALSE(rig.sampler.loaded(0));
            rig.sampler.triggerPad(0);
            EXPECT_FALSE(rig.sampler.isPadPlaying(0));
            const std::vector<float> held = rig.run(50);
            EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](float v) { return v == 0.0f; }));
            EXPECT_FALSE(rig.sampler.loaded(0));

            gate->set(false);
            ASSERT_TRUE(rig.settle());
            gate->set(true);
            ASSERT_TRUE(rig.sampler.loaded(0));
            EXPECT_EQ(rig.sampler.streamed(0), seconds > 1.0);
            EXPECT_FALSE(rig.sampler.isPadPlaying(0)); // the early press is not kept for later
            rig.sampler.triggerPad(0);
            const std::vector<float> out = rig.run(20);
            EXPECT_NEAR(out[120], 0.25f, 0.01f); // halfway up the 5 ms start ramp: the sound began on time
            EXPECT_EQ(out[10 * kFramesPerMs], 0.5f);
            rig.sampler.stopAll();
        }
        EXPECT_EQ(gate->interfaceOpenings(), 0);
        gate->set(false);
    }
}

// The second voice of a crossfaded loop opens on the pad's worker: turning the crossfade on while the pad's file sits
// behind a FIFO nobody writes returns at once and the loop plays on plainly; the failed opening ends quietly once a
// writer comes.
TEST(SamplerEngine, TheLoopsSecondVoiceOpensWithoutTheInterfaceWaiting) {
    Rig rig;
    const std::string path = rig.dc("a.wav", 0.5, 0.5);
    const int pad = rig.load(0, path);
    rig.sampler.setPadLoopRegion(pad, 0.1, 0.3, true);
    rig.sampler.triggerPad(pad);
    rig.run(50);
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The writer comes only when the test lets it (or after 30 s, should the call wait for the FIFO after all).
    std::mutex mutex;
    std::condition_variable letGo;
    bool release = false;
    std::atomic<bool> writerCame{false};
    std::thread writer([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            letGo.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        }
        writerCame.store(true);
        for (int i = 0; i < 400; ++i) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto letWriterGo = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        letGo.notify_all();
    };

    rig.sampler.setPadLoopCrossfade(pad, true, 60);
    EXPECT_FALSE(writerCame.load()); // returned while the opening cannot have finished
    EXPECT_TRUE(rig.sampler.secondPending(pad));
    EXPECT_FALSE(rig.sampler.secondLoaded(pad));
    // Past the loop's end twice: the plain loop keeps the pad sounding at its level.
    const std::vector<float> out = rig.run(500);
    EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::fabs(v - 0.5f) < 1e-4f; }));

    letWriterGo();
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.sampler.update();
            return !rig.sampler.secondPending(pad);
        },
        10000));
    EXPECT_FALSE(rig.sampler.secondLoaded(pad));
    EXPECT_TRUE(rig.sampler.isPadPlaying(pad));
    writer.join();
}

} // namespace

namespace {

TEST(SamplerRecords, StoredOutputBecomesASelection) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    player.outputDevices.clear();
    OutputDeviceInfo device;
    device.name = "Sluchatka USB";
    const std::string id = "id:usb";
    std::copy(id.begin(), id.end(), device.id.begin());
    player.outputDevices.push_back(device);

    struct Case {
        const char* kind;
        const char* name;
        int start;
        int expectedKind;
    };
    const Case cases[] = {
        {"asio", "system", -2, 2},       // a channel pair; a negative channel becomes 0
        {"ASIO", "Sluchatka USB", 3, 1}, // only the exact word means a driver: looked up as a device
        {"asio", "", 3, 0},              // a driver without a name: the default device
        {"wasapi", "Sluchatka USB", 0, 1},
        {"wasapi", "Odpojene", 0, 1}, // not present now: kept by its name
        {"wasapi", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        SamplerSettings s;
        s.outputKind = c.kind;
        s.outputName = c.name;
        s.outputStartChannel = c.start;
        const OutputSelection sel = s.outputSelection(player);
        EXPECT_EQ(sel.kind, c.expectedKind);
        if (sel.kind == 2) {
            EXPECT_EQ(sel.asioDriver, c.name);
            EXPECT_EQ(sel.startChannel, 0);
        }
        if (sel.kind == 1) {
            EXPECT_EQ(player.deviceNameOf(sel), c.name);
            if (std::string(c.name) != "Odpojene") {
                EXPECT_EQ(std::string(sel.deviceId.data()), id);
            }
        }
    }
}

} // namespace

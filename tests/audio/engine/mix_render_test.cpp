// The audio mix rendered without a device: every output sample is predicted exactly from constant or counting
// sources, the gain law and the per-block ramps.

#include "audio/engine/audio_mix.h"
#include "audio/engine/mix_test_sources.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using audio::AudioMix;
using mixtest::ConstSource;
using mixtest::CountingSource;

constexpr int kBlock = 256;
constexpr int kPlayer = AudioMix::kInputStrips; // the first player strip

std::vector<float> Bus(AudioMix& mix, int bus, uint64_t frames = kBlock) {
    std::vector<float> out(2 * frames, 1.0f);
    mix.copyBus(bus, out.data(), frames);
    return out;
}

std::vector<float> Monitor(AudioMix& mix, uint64_t frames = kBlock) {
    std::vector<float> out(2 * frames, 1.0f);
    mix.renderMonitor(out.data(), frames);
    return out;
}

// Every frame of `out` equals (l, r) exactly.
void ExpectConstant(const std::vector<float>& out, float l, float r, const char* what) {
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        ASSERT_EQ(out[i], l) << what << " frame " << i / 2;
        ASSERT_EQ(out[i + 1], r) << what << " frame " << i / 2;
    }
}

struct MixFixture : ::testing::Test {
    void SetUp() override { mix.configure(48000.0, kBlock); }
    AudioMix mix;
};

TEST(MixGainLaw, DbToGainIsSilentAtOrBelowTheFloor) {
    struct Case {
        float db;
        double gain;
    } cases[] = {{0.0f, 1.0},
                 {-6.0f, std::pow(10.0, -6.0 / 20.0)},
                 {12.0f, std::pow(10.0, 12.0 / 20.0)},
                 {-59.8f, std::pow(10.0, -59.8 / 20.0)},
                 {-59.9f, 0.0},
                 {-60.0f, 0.0},
                 {-200.0f, 0.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(audio::DbToGain(c.db), c.gain == 0.0 ? 0.0 : std::pow(10.0, static_cast<double>(c.db) / 20.0))
            << c.db << " dB";
}

TEST_F(MixFixture, StripGainIsClampedAndAppliedExactly) {
    // Gains set before the source arrives take effect without a ramp on the strip's first block.
    struct Case {
        float set;
        float stored;
    } cases[] = {{0.0f, 0.0f}, {-6.0f, -6.0f}, {20.0f, 12.0f}, {-80.0f, -60.0f}, {-59.9f, -59.9f}, {-59.8f, -59.8f}};
    for (const Case& c : cases) {
        AudioMix m;
        ConstSource src(0.5f, -0.25f);
        m.setStripGain(kPlayer, c.set);
        EXPECT_EQ(m.strip(kPlayer).gainDb.load(), c.stored);
        m.setStripSource(kPlayer, &src);
        m.configure(48000.0, kBlock);
        m.render(kBlock);
        const float g = static_cast<float>(audio::DbToGain(c.stored));
        ExpectConstant(Bus(m, 0), 0.5f * g, -0.25f * g, "master");
    }
}

TEST_F(MixFixture, ParameterChangesRampAcrossExactlyOneBlock) {
    ConstSource src(0.5f, 0.5f);
    mix.setStripSource(kPlayer, &src);
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.5f, 0.5f, "before");
    mix.setStripGain(kPlayer, -60.0f);
    mix.render(kBlock);
    const std::vector<float> ramp = Bus(mix, 0);
    for (int k = 0; k < kBlock; ++k) {
        const float g = static_cast<float>(1.0 + k * (0.0 - 1.0) / kBlock);
        ASSERT_EQ(ramp[2 * k], 0.5f * g) << k;
    }
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.0f, 0.0f, "after");
    // Mute ramps the same way, and unmuting comes back.
    mix.setStripGain(kPlayer, 0.0f);
    mix.setStripMute(kPlayer, true);
    mix.render(kBlock);
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.0f, 0.0f, "muted");
    mix.setStripMute(kPlayer, false);
    mix.render(kBlock);
    EXPECT_EQ(Bus(mix, 0)[2 * (kBlock - 1)], 0.5f * static_cast<float>(1.0 * (kBlock - 1) / kBlock));
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.5f, 0.5f, "unmuted");
}

TEST_F(MixFixture, LeftAndRightStayApartThroughStripsBusesAndMonitor) {
    ConstSource src(0.75f, -0.125f);
    mix.setStripSource(kPlayer, &src);
    mix.setStripBus(kPlayer, 1, true);
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.75f, -0.125f, "master");
    ExpectConstant(Bus(mix, 1), 0.75f, -0.125f, "A");
    ExpectConstant(Monitor(mix), 0.75f, -0.125f, "monitor");
}

TEST_F(MixFixture, BusMaskReturnsAndBusGains) {
    ConstSource onA(0.25f, 0.25f), onB(0.125f, 0.125f), onMaster(0.5f, 0.5f);
    mix.setStripSource(0, &onA);
    mix.setStripBus(0, 0, false);
    mix.setStripBus(0, 1, true);
    mix.setStripBus(0, 3, true); // no bus 3: nothing changes
    EXPECT_EQ(mix.strip(0).busMask.load(), 2u);
    mix.setStripSource(1, &onB);
    mix.setStripBus(1, 0, false);
    mix.setStripBus(1, 2, true);
    mix.setStripSource(2, &onMaster);
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.5f, 0.5f, "master without returns");
    ExpectConstant(Bus(mix, 1), 0.25f, 0.25f, "A");
    ExpectConstant(Bus(mix, 2), 0.125f, 0.125f, "B");

    // A returns into Master at A's gain (the return carries A's strips); B's gain applies to B only.
    mix.setBusGain(1, -6.0f);
    mix.setBusToMaster(1, true);
    mix.setBusGain(2, -60.0f);
    mix.render(kBlock);
    mix.render(kBlock);
    const float gA = static_cast<float>(audio::DbToGain(-6.0f));
    ExpectConstant(Bus(mix, 0), 0.5f + 0.25f * gA, 0.5f + 0.25f * gA, "master with A returned");
    ExpectConstant(Bus(mix, 1), 0.25f * gA, 0.25f * gA, "A at -6 dB");
    ExpectConstant(Bus(mix, 2), 0.0f, 0.0f, "B at -60 dB");
}

TEST_F(MixFixture, MonitorHearsCuedStripsBeforeMuteElseFollowsItsBus) {
    ConstSource cued(0.5f, 0.5f), other(0.25f, 0.25f);
    mix.setStripSource(0, &cued);
    mix.setStripSource(1, &other);
    mix.setStripCue(0, true);
    mix.setStripMute(0, true);
    mix.configure(48000.0, kBlock); // settle the cue and mute gains without ramps
    mix.render(kBlock);
    ExpectConstant(Monitor(mix), 0.5f, 0.5f, "cue only");
    ExpectConstant(Bus(mix, 0), 0.25f, 0.25f, "muted strip is not on Master");

    mix.setStripCue(0, false);
    mix.render(kBlock); // the cue fades out during this block
    mix.render(kBlock);
    ExpectConstant(Monitor(mix), 0.25f, 0.25f, "monitor follows Master");
    mix.setMonitorSource(2);
    mix.render(kBlock);
    ExpectConstant(Monitor(mix), 0.0f, 0.0f, "monitor follows B");
    // The monitor gain ramps over the next monitor block.
    mix.setMonitorSource(0);
    mix.setMonitorGain(-6.0f);
    mix.render(kBlock);
    Monitor(mix);
    mix.render(kBlock);
    const float g = static_cast<float>(audio::DbToGain(-6.0f));
    ExpectConstant(Monitor(mix), 0.25f * g, 0.25f * g, "monitor gain");
}

TEST_F(MixFixture, EightyStripsAreSummedExactly) {
    std::vector<std::unique_ptr<ConstSource>> sources;
    for (int s = 0; s < AudioMix::kStrips; ++s) {
        sources.push_back(std::make_unique<ConstSource>((s + 1) / 4096.0f, -(s + 1) / 8192.0f));
        mix.setStripSource(s, sources.back().get());
    }
    mix.render(kBlock);
    float l = 0.0f, r = 0.0f;
    for (int s = 0; s < AudioMix::kStrips; ++s) {
        l += (s + 1) / 4096.0f;
        r += -(s + 1) / 8192.0f;
    }
    ExpectConstant(Bus(mix, 0), l, r, "master");
    for (int s = 0; s < AudioMix::kStrips; ++s)
        EXPECT_TRUE(mix.stripWasActive(s)) << s;
}

TEST_F(MixFixture, NonFiniteSamplesBecomeZeroOnBusesAndMonitor) {
    ConstSource bad(std::numeric_limits<float>::quiet_NaN(), 0.5f);
    ConstSource inf(std::numeric_limits<float>::infinity(), 0.0f);
    mix.setStripSource(0, &bad);
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.0f, 0.5f, "master");
    ExpectConstant(Monitor(mix), 0.0f, 0.5f, "monitor");
    mix.setStripSource(0, &inf);
    mix.configure(48000.0, kBlock);
    mix.render(kBlock);
    ExpectConstant(Bus(mix, 0), 0.0f, 0.0f, "infinity");
}

TEST_F(MixFixture, SwappingSourcesFadesOutThenInAndRetiresTheOldOnce) {
    ConstSource first(1.0f, 1.0f), second(0.5f, 0.5f);
    mix.setStripSource(kPlayer, &first);
    mix.render(kBlock);
    const int ramp = 384; // 8 ms at 48 kHz
    mix.setStripSource(kPlayer, &second);
    std::vector<float> heard;
    for (int b = 0; b < 8; ++b) {
        mix.render(kBlock);
        const std::vector<float> out = Bus(mix, 0);
        for (int k = 0; k < kBlock; ++k)
            heard.push_back(out[2 * k]);
    }
    // Fade-out of the first over 384 frames, the rest of that block silent, then the second fades in.
    for (int k = 0; k < ramp; ++k)
        ASSERT_NEAR(heard[k], 1.0f - static_cast<float>(k) / ramp, 1e-5f) << k;
    // (The steps of 1/384 may leave a rounding residue at the end of the ramp, far below a sample's resolution.)
    for (int k = ramp; k < 2 * kBlock; ++k)
        ASSERT_NEAR(heard[k], 0.0f, 1e-12f) << k;
    for (int k = 0; k < ramp; ++k)
        ASSERT_NEAR(heard[2 * kBlock + k], 0.5f * static_cast<float>(k) / ramp, 1e-5f) << k;
    EXPECT_EQ(heard.back(), 0.5f);
    EXPECT_EQ(mix.takeRetired(), &first);
    EXPECT_EQ(mix.takeRetired(), nullptr);

    // Set and set back before the fade-out finished: the source fades back in and nothing is retired.
    mix.setStripSource(kPlayer, &first);
    mix.render(kBlock);
    mix.setStripSource(kPlayer, &second);
    for (int b = 0; b < 4; ++b)
        mix.render(kBlock);
    EXPECT_EQ(Bus(mix, 0)[2 * (kBlock - 1)], 0.5f);
    EXPECT_EQ(mix.takeRetired(), nullptr);
}

// A strip delays its source by whole samples, whether the source comes before the mix is configured or after.
TEST_F(MixFixture, DelayShiftsBySamplesAndASwapClearsTheLine) {
    for (const bool sourceFirst : {true, false}) {
        SCOPED_TRACE(sourceFirst ? "source before configuration" : "source after configuration");
        CountingSource counting(1.0f / 65536.0f);
        AudioMix m;
        m.setStripDelay(0, 750);
        EXPECT_EQ(m.strip(0).delayMs.load(), 500);
        m.setStripDelay(0, -5);
        EXPECT_EQ(m.strip(0).delayMs.load(), 0);
        m.setStripDelay(0, 500);
        if (sourceFirst) m.setStripSource(0, &counting);
        m.configure(48000.0, 2048);
        if (!sourceFirst) m.setStripSource(0, &counting);
        std::vector<float> out(2 * 2048);
        int64_t frame = 0, firstSound = -1;
        while (frame < 30000) {
            m.render(2048);
            m.copyBus(0, out.data(), 2048);
            for (int k = 0; k < 2048; ++k, ++frame)
                if (firstSound < 0 && out[2 * k] != 0.0f) {
                    firstSound = frame;
                    EXPECT_EQ(out[2 * k], 1.0f / 65536.0f); // the source's first frame
                }
        }
        EXPECT_EQ(firstSound, 24000);

        // The next block fades the old source out; the one after adopts the new source and clears the line, so the new
        // source is heard 24000 frames later, never preceded by the old one's tail.
        ConstSource next(0.5f, 0.5f);
        m.setStripSource(0, &next);
        m.render(2048);
        int64_t adopted = 0, firstNew = -1;
        for (int b = 0; b < 14; ++b, adopted += 2048) {
            m.render(2048);
            m.copyBus(0, out.data(), 2048);
            for (int k = 0; k < 2048; ++k) {
                ASSERT_TRUE(out[2 * k] == 0.0f || out[2 * k] == 0.5f) << "block " << b << " frame " << k;
                if (firstNew < 0 && out[2 * k] == 0.5f) firstNew = adopted + k;
            }
        }
        EXPECT_EQ(firstNew, 24000);
    }
}

TEST_F(MixFixture, PullProtocolSharesOneBlockAmongConsumers) {
    ConstSource src(0.5f, 0.5f);
    mix.setStripSource(kPlayer, &src);
    mix.setStripBus(kPlayer, 1, true);
    audio::MixBusSource master, busA;
    master.mix = busA.mix = &mix;
    busA.bus = 1;
    audio::MixMonitorSource monitor;
    monitor.mix = &mix;
    std::vector<float> out(2 * kBlock);
    const uint64_t before = mix.renders();
    master.read(out.data(), kBlock);
    busA.read(out.data(), kBlock);
    monitor.read(out.data(), kBlock);
    EXPECT_EQ(mix.renders(), before + 1);
    master.read(out.data(), kBlock);
    EXPECT_EQ(mix.renders(), before + 2);
    EXPECT_EQ(src.reads.load(), 2);

    // Asked for more than a block: a block of sound, then silence; the next such call renders again.
    std::vector<float> big(4 * kBlock, 1.0f);
    master.read(big.data(), 2 * kBlock);
    EXPECT_EQ(big[2 * (kBlock - 1)], 0.5f);
    EXPECT_EQ(big[2 * kBlock], 0.0f);
    EXPECT_EQ(big.back(), 0.0f);
    const uint64_t after = mix.renders();
    busA.read(big.data(), 2 * kBlock);
    EXPECT_EQ(mix.renders(), after + 1);

    audio::MixBusSource unbound;
    std::vector<float> silent(2 * kBlock, 1.0f);
    unbound.read(silent.data(), kBlock);
    ExpectConstant(silent, 0.0f, 0.0f, "no mix");
}

TEST(MixModel, PlayerStripsRacksAndUnconfiguredSilence) {
    AudioMix mix;
    int owners[AudioMix::kPlayerStrips + 1];
    for (int i = 0; i < AudioMix::kPlayerStrips; ++i)
        EXPECT_EQ(mix.acquirePlayerStrip(&owners[i]), AudioMix::kInputStrips + i);
    EXPECT_EQ(mix.acquirePlayerStrip(&owners[AudioMix::kPlayerStrips]), -1);
    EXPECT_EQ(mix.acquirePlayerStrip(&owners[3]), AudioMix::kInputStrips + 3);
    EXPECT_EQ(mix.acquirePlayerStrip(nullptr), -1);
    mix.releasePlayerStrip(&owners[3]);
    EXPECT_EQ(mix.findPlayerStrip(&owners[3]), -1);
    EXPECT_EQ(mix.acquirePlayerStrip(&owners[AudioMix::kPlayerStrips]), AudioMix::kInputStrips + 3);

    // Unconfigured: a source is taken at once, and reading gives silence.
    ConstSource src(0.5f, 0.5f);
    mix.setStripSource(0, &src);
    EXPECT_EQ(mix.strip(0).source.load(), &src);
    EXPECT_TRUE(mix.hasActiveStrip());
    audio::MixBusSource master;
    master.mix = &mix;
    std::vector<float> out(2 * 64, 1.0f);
    master.read(out.data(), 64);
    ExpectConstant(out, 0.0f, 0.0f, "unconfigured");

    // Racks: bad indices get the never-configured dummy; a rack made after configuration is ready before it is seen.
    EXPECT_EQ(mix.stripRack(80), nullptr);
    audio::MixFxRack* dummy = mix.stripRackOrCreate(80);
    ASSERT_NE(dummy, nullptr);
    EXPECT_FALSE(dummy->configured.load());
    std::vector<float> samples(8, 0.5f);
    dummy->process(samples.data(), 4);
    EXPECT_EQ(samples[0], 0.5f);
    mix.configure(48000.0, 2048);
    audio::MixFxRack* rack = mix.stripRackOrCreate(5);
    EXPECT_TRUE(rack->configured.load());
    EXPECT_EQ(rack->sampleRate, 48000.0);
    EXPECT_EQ(rack->maxBlock, 2048);
    EXPECT_EQ(mix.stripRack(5), rack);
    EXPECT_EQ(mix.strip(5).insert.load(), rack);
    audio::MixFxRack* busRack = mix.busRackOrCreate(1);
    EXPECT_EQ(mix.busRack(1), busRack);
}

} // namespace

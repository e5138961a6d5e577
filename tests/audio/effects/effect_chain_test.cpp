#include "audio/effects/effect_chain.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using audio::EffectChain;

// Stand-in effect: y = x * gain + offset, counting its calls and recording
// the thread that reset it. An optional gate holds process until released
// (for the stuck-block case).
class StandInEffect : public audio::BuiltinEffect {
public:
    StandInEffect(float gain, float offset = 0.0f, int latency = 0) : gain_(gain), offset_(offset), latency_(latency) {}
    const char* typeId() const override { return "test"; }
    void prepare(double rate, int channels) override {
        prepares++;
        preparedRate = rate;
        preparedChannels = channels;
    }
    void reset() override {
        resets++;
        resetThread = std::this_thread::get_id();
    }
    void process(float* x, int channels, size_t frames) override {
        // Set before the gate is looked at, so a test that sees it true knows that the audio
        // thread is inside process.
        entered.store(true);
        while (gate != nullptr && gate->load())
            std::this_thread::yield();
        // An effect that was never prepared has preparedChannels 0 and returns here too; the
        // samples stay as they are and the frame count does not grow.
        if (channels != preparedChannels) return;
        framesProcessed += frames;
        for (size_t i = 0; i < frames * channels; ++i)
            x[i] = x[i] * gain_ + offset_;
    }
    int latencySamples() const override { return latency_; }

    // Atomic because the audio thread may write them while the test thread reads. The plain fields
    // below depend on a thread start, a join or the chain's own hand-over for their order.
    std::atomic<int> prepares{0};
    std::atomic<int> resets{0};
    std::atomic<size_t> framesProcessed{0};
    std::atomic<bool> entered{false};
    std::atomic<bool>* gate = nullptr;
    double preparedRate = 0;
    int preparedChannels = 0;
    std::thread::id resetThread;

private:
    float gain_;
    float offset_;
    int latency_;
};

// The owner's block: phase 0, a stand-in plug-in step (x * 2), phase 1.
void OwnerBlock(EffectChain& chain, float* x, int channels, size_t frames) {
    chain.process(0, x, channels, frames);
    for (size_t i = 0; i < frames * channels; ++i)
        x[i] *= 2.0f;
    chain.process(1, x, channels, frames);
}

std::vector<float> Ones(size_t frames, int channels) {
    return std::vector<float>(frames * channels, 1.0f);
}

TEST(EffectChain, RunsPhasesAroundThePluginStep) {
    EffectChain chain;
    chain.configure(48000.0, 2, 512);
    auto* pre = new StandInEffect(1.0f, 1.0f);
    auto* post = new StandInEffect(1.0f, 1.0f);
    // The chain takes ownership; the raw pointers stay usable as long as their slots live. Slot 0
    // gets phase 1 and slot 1 gets phase 0, so the phase has to decide the running order, not the
    // slot index.
    EXPECT_EQ(chain.add(std::unique_ptr<audio::BuiltinEffect>(post), 1), 0);
    EXPECT_EQ(chain.add(std::unique_ptr<audio::BuiltinEffect>(pre), 0), 1);
    EXPECT_EQ(pre->preparedRate, 48000.0);
    EXPECT_EQ(pre->preparedChannels, 2);
    // Let both fade in, then check (0 + 1) x 2 + 1.
    for (int i = 0; i < 10; ++i) {
        auto x = std::vector<float>(512 * 2, 0.0f);
        OwnerBlock(chain, x.data(), 2, 512);
    }
    auto x = std::vector<float>(512 * 2, 0.0f);
    OwnerBlock(chain, x.data(), 2, 512);
    // The value tells the phases apart: both effects before the doubling would give (0 + 1 + 1) x
    // 2 = 4, both after it 0 x 2 + 1 + 1 = 2.
    EXPECT_EQ(x[0], 3.0f);
    EXPECT_EQ(x.back(), 3.0f);
    EXPECT_EQ(chain.add(nullptr, 0), -1);
}

// A new effect fades in over 15 ms: the first frame already carries one ramp
// step of wet signal, and 720 frames later (48 kHz) it is fully wet.
TEST(EffectChain, AddFadesInOverFifteenMilliseconds) {
    EffectChain chain;
    chain.configure(48000.0, 1, 4096);
    chain.add(std::make_unique<StandInEffect>(2.0f), 1);
    auto x = Ones(1000, 1);
    chain.process(1, x.data(), 1, 1000);
    const float step = chain.rampStep();
    EXPECT_NEAR(step, 1.0f / 720.0f, 1e-7f);
    EXPECT_NEAR(x[0], 1.0f + step, 1e-6f);
    // The output is 1 + mix x (2 - 1). Index 359 has taken 360 of the 720 steps, so the mix is one
    // half.
    EXPECT_NEAR(x[359], 1.5f, 1e-3f);
    // Exact comparison: at step 720 the ramp must end on the pure wet signal, with no remainder
    // from adding up rounded steps.
    EXPECT_EQ(x[719], 2.0f);
    EXPECT_EQ(x[999], 2.0f);
    for (size_t i = 1; i < x.size(); ++i)
        EXPECT_LE(std::abs(x[i] - x[i - 1]), step * 1.01f);
}

TEST(EffectChain, BypassedEffectKeepsRunningAndComesBackSmoothly) {
    EffectChain chain;
    chain.configure(48000.0, 1, 256);
    auto* effect = new StandInEffect(0.5f);
    chain.add(std::unique_ptr<audio::BuiltinEffect>(effect), 1);
    auto x = Ones(2000, 1);
    chain.process(1, x.data(), 1, 2000);
    chain.setBypass(0, true);
    EXPECT_EQ(chain.latencySamples(), 0);
    std::vector<float> out;
    // The output of both fades goes into one vector, so the slope check at the end also covers the
    // block borders and the turn back to wet.
    for (int block = 0; block < 20; ++block) {
        auto y = Ones(256, 1);
        chain.process(1, y.data(), 1, 256);
        out.insert(out.end(), y.begin(), y.end());
    }
    EXPECT_EQ(out.back(), 1.0f); // dry
    const size_t before = effect->framesProcessed;
    auto y = Ones(256, 1);
    chain.process(1, y.data(), 1, 256);
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_EQ(effect->framesProcessed, before + 256); // ran on a copy

    chain.setBypass(0, false);
    for (int block = 0; block < 5; ++block) {
        auto z = Ones(256, 1);
        chain.process(1, z.data(), 1, 256);
        out.insert(out.end(), z.begin(), z.end());
    }
    EXPECT_EQ(out.back(), 0.5f);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE(std::abs(out[i] - out[i - 1]), 0.5f / 720.0f * 1.01f) << i;
}

TEST(EffectChain, RemoveFadesOutAndGarbageCollectionDropsTheSlot) {
    EffectChain chain;
    chain.configure(48000.0, 1, 512);
    chain.add(std::make_unique<StandInEffect>(0.0f), 1);
    chain.add(std::make_unique<StandInEffect>(1.0f), 1);
    auto x = Ones(1024, 1);
    chain.process(1, x.data(), 1, 1024);
    EXPECT_EQ(x.back(), 0.0f);

    chain.remove(0);
    chain.remove(0);                      // already removing: nothing more
    chain.setBypass(0, true);             // ignored while removing
    EXPECT_FALSE(chain.collectGarbage()); // still audible
    auto y = Ones(1024, 1);
    chain.process(1, y.data(), 1, 1024);
    // One step into the fade-out the muting effect still holds 719/720 of the mix, so 1/720 of the
    // dry 1 comes through.
    EXPECT_NEAR(y[0], 1.0f / 720.0f, 1e-6f);
    EXPECT_EQ(y.back(), 1.0f);
    EXPECT_TRUE(chain.collectGarbage());
    EXPECT_EQ(chain.slots().size(), 1u);

    // With the audio stopped the fade never advances: dropped on pass 30.
    chain.remove(0);
    // Without this limit a slot removed while no blocks run would stay in the chain for good. The
    // passes made for the first slot do not count towards this one.
    for (int pass = 1; pass < 30; ++pass)
        ASSERT_FALSE(chain.collectGarbage()) << pass;
    EXPECT_TRUE(chain.collectGarbage());
    EXPECT_TRUE(chain.slots().empty());
}

TEST(EffectChain, PhaseChangeAppliesAtNextPhaseZeroPassOrCollection) {
    EffectChain chain;
    chain.configure(48000.0, 1, 512);
    chain.add(std::make_unique<StandInEffect>(1.0f, 1.0f), 1);
    // The change waits as a request. Applied between the two passes of one owner block, a switch
    // from 0 to 1 would run the effect twice, and a switch from 1 to 0 would leave it out.
    chain.setPhase(0, 0);
    EXPECT_EQ(chain.slots()[0]->pendingPhase.load(), 0);
    EXPECT_EQ(chain.slots()[0]->phase.load(), 1);
    auto x = Ones(16, 1);
    chain.process(0, x.data(), 1, 16);
    EXPECT_EQ(chain.slots()[0]->phase.load(), 0);
    EXPECT_GT(x[0], 1.0f); // processed in phase 0 already

    chain.setPhase(0, 1);
    EXPECT_TRUE(!chain.collectGarbage());
    EXPECT_EQ(chain.slots()[0]->phase.load(), 1);
    EXPECT_EQ(chain.slots()[0]->pendingPhase.load(), -1);
    chain.setPhase(0, 1); // same as current: nothing pending
    EXPECT_EQ(chain.slots()[0]->pendingPhase.load(), -1);
}

TEST(EffectChain, MoveReordersSlots) {
    EffectChain chain;
    std::vector<audio::BuiltinEffect*> effects;
    for (int i = 0; i < 3; ++i) {
        auto e = std::make_unique<StandInEffect>(1.0f);
        effects.push_back(e.get());
        chain.add(std::move(e), 1);
    }
    // The slot is taken out and inserted, not swapped: 0 1 2 becomes 1 2 0, where a swap would
    // give 2 1 0.
    chain.move(0, 2);
    ASSERT_EQ(chain.slots().size(), 3u);
    EXPECT_EQ(chain.slots()[0]->effect.get(), effects[1]);
    EXPECT_EQ(chain.slots()[1]->effect.get(), effects[2]);
    EXPECT_EQ(chain.slots()[2]->effect.get(), effects[0]);
    chain.move(1, 1);
    chain.move(-1, 2);
    chain.move(0, 3);
    EXPECT_EQ(chain.slots()[0]->effect.get(), effects[1]);
}

TEST(EffectChain, MismatchedBlocksPassAndAreCounted) {
    EffectChain chain;
    chain.configure(48000.0, 2, 512);
    auto x = Ones(64, 6);
    chain.process(1, x.data(), 6, 64); // empty chain: untouched, not counted
    EXPECT_EQ(chain.skippedBlocks(), 0u);
    chain.add(std::make_unique<StandInEffect>(0.0f), 1);
    chain.process(1, x.data(), 6, 64);
    EXPECT_EQ(chain.skippedBlocks(), 1u);
    EXPECT_EQ(x, Ones(64, 6));
    chain.process(1, nullptr, 2, 64);
    chain.process(1, x.data(), 2, 0);
    EXPECT_EQ(chain.skippedBlocks(), 1u);
}

TEST(EffectChain, LatencySumsActiveEffects) {
    EffectChain chain;
    chain.add(std::make_unique<StandInEffect>(1.0f, 0.0f, 72), 1);
    chain.add(std::make_unique<StandInEffect>(1.0f, 0.0f, 10), 0);
    chain.add(std::make_unique<StandInEffect>(1.0f, 0.0f, 5), 1);
    // Both phases count: 72 + 10 + 5 = 87. Bypass and removal take their share out at once,
    // although no block has run a fade yet, which leaves 87 - 10 - 5 = 72.
    EXPECT_EQ(chain.latencySamples(), 87);
    chain.setBypass(1, true);
    chain.remove(2);
    EXPECT_EQ(chain.latencySamples(), 72);
}

// A reset asked for by the UI thread is carried out by the audio thread
// before the effect's next block; resetAll resets directly when idle.
TEST(EffectChain, RequestedResetRunsOnTheAudioThread) {
    EffectChain chain;
    chain.configure(48000.0, 1, 512);
    auto* effect = new StandInEffect(1.0f);
    chain.add(std::unique_ptr<audio::BuiltinEffect>(effect), 1);
    chain.requestReset(0);
    chain.requestReset(7);
    EXPECT_EQ(effect->resets, 0);
    std::thread audio([&] {
        auto x = Ones(64, 1);
        chain.process(1, x.data(), 1, 64);
    });
    // The id must be read before the join; afterwards get_id returns the id that stands for no
    // thread.
    const auto audioId = audio.get_id();
    audio.join();
    EXPECT_EQ(effect->resets, 1);
    EXPECT_EQ(effect->resetThread, audioId);
    EXPECT_FALSE(chain.slots()[0]->resetRequested.load());

    chain.resetAll();
    EXPECT_EQ(effect->resets, 2);
    EXPECT_EQ(effect->resetThread, std::this_thread::get_id());
}

TEST(EffectChain, ConfigurePreparesEffectsUnlessABlockIsStuck) {
    EffectChain chain;
    auto* effect = new StandInEffect(1.0f);
    chain.add(std::unique_ptr<audio::BuiltinEffect>(effect), 1);
    chain.configure(44100.0, 2, 256);
    EXPECT_EQ(effect->prepares, 2);
    EXPECT_EQ(effect->preparedRate, 44100.0);
    EXPECT_NEAR(chain.rampStep(), 1.0f / (0.015f * 44100.0f), 1e-7f);
    chain.configure(-1.0, 0, 0);
    EXPECT_EQ(chain.sampleRate(), 48000.0);
    EXPECT_EQ(chain.channels(), 2);

    // The audio thread hangs inside a block: configure gives up after 60 ms
    // and leaves the effect as it was.
    std::atomic<bool> gate{true};
    effect->gate = &gate;
    std::thread audio([&] {
        auto x = Ones(64, 2);
        chain.process(1, x.data(), 2, 64);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!effect->entered.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(effect->entered.load());
    const int before = effect->prepares;
    const auto start = std::chrono::steady_clock::now();
    // Preparing would change state that the stuck process call still uses, so configure waits for
    // the block and, past its limit, goes on without the prepare.
    chain.configure(96000.0, 2, 256);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(effect->prepares, before);
    gate.store(false);
    audio.join();
    effect->gate = nullptr;
    // The same arguments again must not be taken as already applied, because the call that gave up
    // left the effect at its old rate.
    chain.configure(96000.0, 2, 256);
    EXPECT_EQ(effect->prepares, before + 1);
    EXPECT_EQ(effect->preparedRate, 96000.0);
}

// The UI thread adds, bypasses, removes, moves and collects while an audio
// thread runs blocks through both phases around a plug-in step. The output
// of a steady input never jumps by more than the ramps allow.
TEST(EffectChain, EditsWhileAudioRunsStayGlitchFree) {
    EffectChain chain;
    chain.configure(48000.0, 2, 128);
    std::atomic<bool> stop{false};
    std::atomic<float> largestJump{0.0f};
    std::atomic<size_t> blocks{0};
    std::thread audio([&] {
        // With an empty chain the owner block turns 1 into 2. The value is kept from block to
        // block, so jumps at block borders count as well.
        float previous = 2.0f;
        std::vector<float> x(128 * 2);
        while (!stop.load()) {
            std::fill(x.begin(), x.end(), 1.0f);
            OwnerBlock(chain, x.data(), 2, 128);
            float worst = largestJump.load();
            for (size_t i = 0; i < 128; ++i) {
                worst = std::max(worst, std::abs(x[2 * i] - previous));
                ASSERT_EQ(x[2 * i], x[2 * i + 1]);
                previous = x[2 * i];
            }
            largestJump.store(worst);
            blocks++;
        }
    });
    auto waitBlocks = [&](size_t n) {
        const size_t target = blocks.load() + n;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    for (int round = 0; round < 40; ++round) {
        const int phase = round % 2;
        // The offset stays 0 on purpose of the measurement: gains, even half faded ones, commute
        // with one another and with the doubling. Moves and phase changes therefore leave the
        // level as it is, and the ramps alone can shift it.
        chain.add(std::make_unique<StandInEffect>(round % 3 == 0 ? 0.8f : 1.2f), phase);
        // Two blocks are 256 frames, about a third of a ramp, so the next edits can hit slots in
        // mid-fade.
        waitBlocks(2);
        if (chain.slots().size() > 1) chain.setBypass(static_cast<int>(chain.slots().size()) - 2, round % 4 == 1);
        if (round % 3 == 2) chain.remove(0);
        if (round % 5 == 4) chain.move(0, static_cast<int>(chain.slots().size()) - 1);
        if (round % 7 == 6) chain.setPhase(0, 1 - phase);
        waitBlocks(2);
        chain.collectGarbage();
    }
    for (size_t i = 0; i < chain.slots().size(); ++i)
        chain.remove(static_cast<int>(i));
    waitBlocks(20);
    while (!chain.slots().empty())
        chain.collectGarbage();
    stop.store(true);
    audio.join();
    // The waits alone ask for 40 x 4 + 20 = 180 blocks. Far fewer would mean that the audio thread
    // stalled and that the jump limit below was hardly tested.
    EXPECT_GT(blocks.load(), 100u);
    // Each ramp moves the output by at most |wet - dry| / 720 per frame; with
    // gains up to 1.2 on a level of at most about 2 x 1.2^n the bound stays
    // far below the jump an unramped change would make (0.4 or more).
    EXPECT_LT(largestJump.load(), 0.02f);
}

} // namespace

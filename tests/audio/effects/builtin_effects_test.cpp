/*
 * Exercises the four built-in effects through the interface that the chain uses and through their
 * saved JSON form. A type id leads through the factory to an effect, whose latency and refusal of
 * unsuitable blocks are checked. For saved states the writer turns an effect with its phase and
 * bypass into an object, and the reader builds a new effect from such an object and appends it to
 * an EffectChain. A bad value costs that value alone, while an unknown type costs the entry.
 */
#include "audio/effects/builtin_effects.h"
#include "signals.h"
#include "support/parse_json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

TEST(BuiltinEffects, TypeIdsAndFactory) {
    EXPECT_STREQ(audio::Eq31Effect::create()->typeId(), "eq31");
    EXPECT_STREQ(audio::ParamEq6Effect::create()->typeId(), "peq6");
    EXPECT_STREQ(audio::NormalizerEffect::create()->typeId(), "norm1");
    EXPECT_STREQ(audio::VyxNormalizerEffect::create()->typeId(), "vyxnorm1");
    for (const char* id : {"eq31", "peq6", "norm1", "vyxnorm1"}) {
        auto effect = audio::CreateBuiltinEffect(id);
        ASSERT_NE(effect, nullptr) << id;
        EXPECT_STREQ(effect->typeId(), id);
    }
    // Exact, case-sensitive ids.
    for (const char* id : {"VYXNORM1", "vyxnorm", "EQ31", "eq31 ", ""}) {
        // Declared inside the loop so that the message for one id cannot satisfy the check for the
        // next.
        std::string error;
        EXPECT_EQ(audio::CreateBuiltinEffect(id, &error), nullptr) << id;
        EXPECT_EQ(error, "unknown type") << id;
    }
}

TEST(BuiltinEffects, NormaliserLatencyFollowsLimiter) {
    auto effect = audio::NormalizerEffect::create();
    EXPECT_EQ(effect->latencySamples(), 0);
    effect->prepare(48000.0, 2);
    EXPECT_EQ(effect->latencySamples(), 72);
    // The limiter switch must show in the latency at once, with no new prepare and no block in
    // between.
    effect->setLimiterOn(false);
    EXPECT_EQ(effect->latencySamples(), 0);
    for (const char* id : {"eq31", "peq6"}) {
        auto eq = audio::CreateBuiltinEffect(id);
        eq->prepare(48000.0, 2);
        EXPECT_EQ(eq->latencySamples(), 0);
    }
}

// Every effect prepared for 2 channels leaves a 6-channel block untouched,
// and so does every unprepared effect.
TEST(BuiltinEffects, WrongChannelCountOrUnpreparedPassesUntouched) {
    for (const char* id : {"eq31", "peq6", "norm1", "vyxnorm1"}) {
        auto effect = audio::CreateBuiltinEffect(id);
        // An amplitude of 1.5 lies above full scale, so a limiter that ran by mistake would leave
        // a mark on the samples.
        auto x = testsig::Sine(1000.0, 48000.0, 4800, 6, 1.5);
        const auto original = x;
        effect->process(x.data(), 6, 4800);
        effect->prepare(48000.0, 2);
        effect->process(x.data(), 6, 4800);
        effect->process(nullptr, 2, 4800);
        // Invalid arguments must put the effect back into the unprepared state, although the
        // earlier prepare was valid. The two-channel block that follows reads 2400 x 2 = 4800 of
        // the buffer's 4800 x 6 = 28800 samples, so it stays inside.
        effect->prepare(0.0, 0);
        effect->process(x.data(), 2, 2400);
        EXPECT_EQ(x, original) << id;
    }
}

TEST(BuiltinEffects, StateRoundTrip) {
    auto eq31 = audio::Eq31Effect::create();
    eq31->core().setPreampDb(-3.0f);
    eq31->core().setBandGainDb(4, 6.5f);
    // Index 30 is the last of the 31 bands, which catches a writer or reader that stops one short.
    eq31->core().setBandGainDb(30, -12.0f);
    auto peq = audio::ParamEq6Effect::create();
    peq->core().setOutputDb(2.0f);
    peq->core().setBandType(3, audio::kBandNotch);
    peq->core().setBandFreq(3, 50.0f);
    peq->core().setBandQ(3, 8.0f);
    peq->core().setBandOn(5, false);
    peq->core().setBandGainDb(1, -4.5f);
    auto norm = audio::NormalizerEffect::create();
    norm->normalizer().setTargetLufs(-23.0f);
    norm->normalizer().setRefMode(1);
    norm->normalizer().setEnabled(false);
    norm->normalizer().setLevelerOn(true);
    norm->normalizer().setLevRatio(5.0f);
    norm->setLimiterOn(false);
    norm->limiter().setCeilingDb(-1.0f);
    auto vyx = audio::VyxNormalizerEffect::create();
    audio::VyxParams vp;
    vp.targetLufs = -23.0f;
    vp.mode = 6;
    vp.compOn = true;
    vp.compRatio = 0.5f; // stored as given
    vp.outputVol = 0.25f;
    vp.normalize = false;
    vyx->setParams(vp);

    // Phases and bypass flags are mixed over the four entries, so a reader that ignored or swapped
    // them would fail below. Phase 0 is written as "pre" and phase 1 as "post".
    json list =
        json::array({audio::WriteBuiltinEffectState(*eq31, 0, false), audio::WriteBuiltinEffectState(*peq, 1, true),
                     audio::WriteBuiltinEffectState(*norm, 1, false), audio::WriteBuiltinEffectState(*vyx, 0, true)});
    EXPECT_EQ(list[0]["type"], "eq31");
    EXPECT_EQ(list[0]["slot"], "pre");
    EXPECT_EQ(list[1]["slot"], "post");
    EXPECT_EQ(list[1]["bypass"], true);
    EXPECT_EQ(list[0]["gains"].size(), 31u);

    audio::EffectChain chain;
    // Each entry goes through text and back, so number formatting is tested along with the reader.
    // A result of 0 or more is the index of the new slot.
    for (const json& entry : list)
        EXPECT_GE(audio::ReadBuiltinEffect(testsupport::ParseJson(entry.dump()), chain), 0);
    ASSERT_EQ(chain.slots().size(), 4u);
    EXPECT_EQ(chain.slots()[0]->phase.load(), 0);
    EXPECT_EQ(chain.slots()[1]->phase.load(), 1);
    EXPECT_TRUE(chain.slots()[1]->bypass.load());
    EXPECT_FALSE(chain.slots()[2]->bypass.load());

    EXPECT_EQ(dynamic_cast<audio::VyxNormalizerEffect&>(*chain.slots()[3]->effect).params(), vp);
    // Writing the loaded effects again must give the first JSON back, which compares the settings
    // of all four types without naming them one by one.
    for (size_t i = 0; i < 4; ++i) {
        const auto& slot = *chain.slots()[i];
        EXPECT_EQ(audio::WriteBuiltinEffectState(*slot.effect, slot.phase, slot.bypass), list[i]) << i;
    }
}

TEST(BuiltinEffects, ReaderSkipsBadValuesAndClampsValuesOutOfRange) {
    audio::EffectChain chain;
    json entry = {{"type", "eq31"},
                  {"slot", "PRE"},
                  {"preampDb", "loud"},
                  {"gains", json::array({1.0, "x", nullptr, 2.0, 40.0, -30.0, 1e300})}};
    ASSERT_EQ(audio::ReadBuiltinEffect(entry, chain), 0);
    auto* eq = dynamic_cast<audio::Eq31Effect*>(chain.slots()[0]->effect.get());
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(chain.slots()[0]->phase.load(), 1); // only "pre" means phase 0
    EXPECT_EQ(eq->core().preampDb(), 0.0f);
    // Element i is band i: bad elements leave their bands at 0.
    EXPECT_EQ(eq->core().bandGainDb(0), 1.0f);
    EXPECT_EQ(eq->core().bandGainDb(1), 0.0f);
    EXPECT_EQ(eq->core().bandGainDb(2), 0.0f);
    EXPECT_EQ(eq->core().bandGainDb(3), 2.0f);
    // Beyond the control's +-12 dB: its limit.
    EXPECT_EQ(eq->core().bandGainDb(4), 12.0f);
    EXPECT_EQ(eq->core().bandGainDb(5), -12.0f);
    // 1e300 does not fit in a float. It has to end at the limit like 40 does, not as infinity and
    // not as a skipped element.
    EXPECT_EQ(eq->core().bandGainDb(6), 12.0f);

    json p = {{"type", "peq6"},
              {"bands", json::array({{{"type", 9}, {"freq", 5}, {"q", 100}}, "junk", {{"on", false}}, json::object(), {{"type", 9}}})}};
    ASSERT_EQ(audio::ReadBuiltinEffect(p, chain), 1);
    auto* peq = dynamic_cast<audio::ParamEq6Effect*>(chain.slots()[1]->effect.get());
    const audio::ParametricEq6 fresh;
    EXPECT_EQ(peq->core().bandType(0), audio::kBandLowShelf); // 9 leaves the type
    EXPECT_EQ(peq->core().bandFreq(0), 20.0f);                // 5 Hz and a Q of 100: the controls' limits
    EXPECT_EQ(peq->core().bandQ(0), 18.0f);
    // A band that is no object keeps the new equaliser's band; a band object takes a bell at 1000 Hz, q 1, on, for
    // the keys it lacks.
    EXPECT_EQ(peq->core().bandFreq(1), fresh.bandFreq(1));
    EXPECT_TRUE(peq->core().bandOn(1));
    EXPECT_FALSE(peq->core().bandOn(2));
    EXPECT_EQ(peq->core().bandType(2), 0);
    EXPECT_EQ(peq->core().bandFreq(2), 1000.0f);
    EXPECT_EQ(peq->core().bandType(3), 0);
    EXPECT_EQ(peq->core().bandFreq(3), 1000.0f);
    EXPECT_EQ(peq->core().bandQ(3), 1.0f);
    EXPECT_EQ(peq->core().bandGainDb(3), 0.0f);
    EXPECT_TRUE(peq->core().bandOn(3));
    // Band 4 has a type key with an unusable value, so it keeps the fresh band's type. Band 3
    // above lacks the key and becomes a bell. The missing frequency is filled in for both.
    EXPECT_EQ(peq->core().bandType(4), fresh.bandType(4));
    EXPECT_EQ(peq->core().bandFreq(4), 1000.0f);

    json n = {{"type", "norm1"}, {"refMode", 7}, {"targetLufs", -99}, {"ceilingDb", 3}};
    ASSERT_EQ(audio::ReadBuiltinEffect(n, chain), 2);
    auto* norm = dynamic_cast<audio::NormalizerEffect*>(chain.slots()[2]->effect.get());
    EXPECT_EQ(norm->normalizer().refMode(), 2);
    EXPECT_EQ(norm->normalizer().targetLufs(), -60.0f);
    EXPECT_EQ(norm->limiter().ceilingDb(), 0.0f);

    // Vyx values are stored as read; a mode outside 0..7 becomes 2.
    for (const json& mode : {json(9), json(-1), json(2.5)}) {
        json v = {{"type", "vyxnorm1"}, {"vyxMode", mode}, {"vyxCeilingDb", 5}, {"vyxCompRatio", -1}};
        const int index = audio::ReadBuiltinEffect(v, chain);
        ASSERT_GE(index, 0);
        auto* vyx = dynamic_cast<audio::VyxNormalizerEffect*>(chain.slots()[index]->effect.get());
        ASSERT_NE(vyx, nullptr);
        EXPECT_EQ(vyx->params().mode, 2) << mode;
        EXPECT_EQ(vyx->params().ceilingDb, 5.0f);
        EXPECT_EQ(vyx->params().compRatio, -1.0f);
    }

    std::string error;
    // An unknown type, a value that is no object and an object without a type all return -1 and
    // must leave the chain as it was. The count at the end shows it: eq31, peq6, norm1 and three
    // vyxnorm1 entries make 6.
    EXPECT_EQ(audio::ReadBuiltinEffect(json{{"type", "vyxnorm2"}}, chain, &error), -1);
    EXPECT_EQ(error, "unknown type");
    EXPECT_EQ(audio::ReadBuiltinEffect(json::array(), chain, &error), -1);
    EXPECT_EQ(audio::ReadBuiltinEffect(json{{"slot", "pre"}}, chain, &error), -1);
    EXPECT_EQ(chain.slots().size(), 6u);
}

// A saved equaliser restores its curve at once: the reader leaves the filter
// reset to the audio thread, and after the chain's 15 ms fade-in the full
// +12 dB is there, with no glide from flat.
TEST(BuiltinEffects, LoadedEqualiserAppliesWithoutGlide) {
    const double rate = 48000.0;
    audio::EffectChain chain;
    chain.configure(rate, 2, 4096);
    // Without a "slot" key the effect lands in phase 1, which is the phase processed below.
    json entry = {{"type", "eq31"}, {"gains", json::array()}};
    for (int i = 0; i < 31; ++i)
        entry["gains"].push_back(i == 17 ? 12.0 : 0.0);
    const int index = audio::ReadBuiltinEffect(entry, chain);
    ASSERT_EQ(index, 0);
    EXPECT_TRUE(chain.slots()[0]->resetRequested.load());

    auto x = testsig::Sine(1000.0, rate, 4800, 2, 0.1);
    // 4800 frames are more than the 4096 passed to configure; the chain must still process the
    // whole buffer.
    chain.process(1, x.data(), 2, 4800);
    EXPECT_FALSE(chain.slots()[0]->resetRequested.load());
    // From 20 ms on (fade-in done, a few filter time constants) the level is
    // the full band gain.
    const double amp = testsig::SineAmplitude(x, 2, 0, 1000.0, rate, 960, 4800);
    EXPECT_NEAR(testsig::Db(amp / 0.1), 12.0, 0.1);
}

} // namespace

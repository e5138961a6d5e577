/*
 * Builds the built-in effects from their type ids and carries their settings to and from JSON.
 * ReadBuiltinEffect takes a saved entry through creation, settings and insertion into the chain,
 * while WriteBuiltinEffectState produces the same keys from a live effect. Both directions pick
 * the effect's class by dynamic_cast, so a new effect needs a branch in the creator, the reader
 * and the writer, with matching key names. Reading is tolerant: a member of the wrong JSON type
 * counts as missing and does not fail the entry.
 */
#include "audio/effects/builtin_effects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace audio {

namespace {

using nlohmann::json;

// A stored number as a float: `fallback` when the member is missing, not a number, or beyond what a float holds
// (it would be used as infinity). The setters clamp to the ranges of their controls.
float Number(const json& o, const char* key, float fallback) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return fallback;
    const double value = it->get<double>();
    // The comparison is made in double, before narrowing: 1e39 exceeds the float maximum of about
    // 3.4e38 and gives the fallback. NaN fails the comparison too.
    return std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value) : fallback;
}

// The setter is not called for a missing or non-boolean member, so the effect keeps its current
// value.
template <typename Setter> void ReadBool(const json& o, const char* key, Setter set) {
    auto it = o.find(key);
    if (it != o.end() && it->is_boolean()) set(it->get<bool>());
}

// A number as a float for the setters that clamp: one beyond a float's range is clamped as the infinity of its sign.
float Clamped(const json& value) {
    const double v = value.get<double>();
    if (std::fabs(v) <= std::numeric_limits<float>::max()) return static_cast<float>(v);
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

// Unlike Number, an oversized value still reaches the setter, as an infinity for it to clamp; a
// missing or non-numeric one leaves the setting alone.
template <typename Setter> void ReadClamped(const json& o, const char* key, Setter set) {
    auto it = o.find(key);
    if (it != o.end() && it->is_number()) set(Clamped(*it));
}

void ApplyEq31(const json& o, GraphicEq31& eq) {
    ReadClamped(o, "preampDb", [&](float v) { eq.setPreampDb(v); });
    auto gains = o.find("gains");
    if (gains != o.end() && gains->is_array()) {
        // Element i is band i; one that is not a number leaves its band as it
        // is, so a single bad value never moves the others onto wrong bands.
        const int count = std::min<int>(GraphicEq31::kBands, static_cast<int>(gains->size()));
        for (int band = 0; band < count; ++band)
            if ((*gains)[band].is_number()) eq.setBandGainDb(band, Clamped((*gains)[band]));
    }
}

// A band object sets every value of its band, a missing key giving a bell at 1000 Hz, 0 dB, q 1, on; a type outside
// the six leaves the band's type.
void ApplyPeq6(const json& o, ParametricEq6& eq) {
    ReadClamped(o, "outputDb", [&](float v) { eq.setOutputDb(v); });
    auto bands = o.find("bands");
    if (bands == o.end() || !bands->is_array()) return;
    int band = 0;
    for (const json& b : *bands) {
        if (band >= ParametricEq6::kBands) break;
        if (b.is_object()) {
            auto type = b.find("type");
            // A missing or non-integer type becomes 0, whereas an integer is passed on as it is
            // and left to the setter to judge.
            eq.setBandType(band, type != b.end() && type->is_number_integer() ? type->get<int>() : 0);
            auto value = [&b](const char* key, float fallback) {
                auto it = b.find(key);
                return it != b.end() && it->is_number() ? Clamped(*it) : fallback;
            };
            eq.setBandFreq(band, value("freq", 1000.0f));
            eq.setBandGainDb(band, value("gainDb", 0.0f));
            eq.setBandQ(band, value("q", 1.0f));
            auto on = b.find("on");
            eq.setBandOn(band, on != b.end() && on->is_boolean() ? on->get<bool>() : true);
        }
        // Counted for entries that are not objects too, so a bad one keeps its place: with [A,
        // null, B], B still goes to band 2 and band 1 is untouched.
        ++band;
    }
}

void ApplyNormalizer(const json& o, NormalizerEffect& effect) {
    LoudnessNormalizer& n = effect.normalizer();
    ReadBool(o, "enabled", [&](bool v) { n.setEnabled(v); });
    ReadClamped(o, "targetLufs", [&](float v) { n.setTargetLufs(v); });
    auto mode = o.find("refMode");
    if (mode != o.end() && mode->is_number_integer()) {
        // A mode is a choice and not a quantity, so one outside 0 to 3 is ignored where the
        // numbers around it are clamped.
        const int m = mode->get<int>();
        if (m >= 0 && m <= 3) n.setRefMode(m);
    }
    ReadClamped(o, "upMs", [&](float v) { n.setUpMs(v); });
    ReadClamped(o, "downMs", [&](float v) { n.setDownMs(v); });
    ReadClamped(o, "windowMs", [&](float v) { n.setWindowMs(v); });
    ReadBool(o, "limiterOn", [&](bool v) { effect.setLimiterOn(v); });
    ReadClamped(o, "ceilingDb", [&](float v) { effect.limiter().setCeilingDb(v); });
    ReadBool(o, "levelerOn", [&](bool v) { n.setLevelerOn(v); });
    ReadClamped(o, "levThreshDb", [&](float v) { n.setLevThreshDb(v); });
    ReadClamped(o, "levRatio", [&](float v) { n.setLevRatio(v); });
    ReadClamped(o, "levAttackMs", [&](float v) { n.setLevAttackMs(v); });
    ReadClamped(o, "levReleaseMs", [&](float v) { n.setLevReleaseMs(v); });
}

// The values are stored as read; the normaliser's core takes any finite value.
void ApplyVyx(const json& o, VyxNormalizerEffect& effect) {
    // Starts from the current parameters, so each missing key keeps its value, and hands the whole
    // set back in a single setParams at the end.
    VyxParams p = effect.params();
    p.targetLufs = Number(o, "vyxTargetLufs", p.targetLufs);
    p.upMs = Number(o, "vyxUpMs", p.upMs);
    p.downMs = Number(o, "vyxDownMs", p.downMs);
    p.customMs = Number(o, "vyxCustomMs", p.customMs);
    p.ceilingDb = Number(o, "vyxCeilingDb", p.ceilingDb);
    p.inputGainDb = Number(o, "vyxInputGainDb", p.inputGainDb);
    ReadBool(o, "vyxNormalize", [&](bool v) { p.normalize = v; });
    auto mode = o.find("vyxMode");
    if (mode != o.end() && mode->is_number()) {
        const double m = mode->get<double>();
        // Whole numbers from 0 to 7 are taken even when stored as floating point: 5.0 gives 5,
        // while 2.5, -1 and 9 all give 2. The range is tested before the cast because converting
        // an out-of-range double to int is undefined. A missing mode keeps the current one.
        p.mode = m >= 0 && m <= 7 && m == std::floor(m) ? static_cast<int>(m) : 2;
    }
    ReadBool(o, "vyxCompOn", [&](bool v) { p.compOn = v; });
    p.compThresh = Number(o, "vyxCompThresh", p.compThresh);
    p.compRatio = Number(o, "vyxCompRatio", p.compRatio);
    p.compAttack = Number(o, "vyxCompAttack", p.compAttack);
    p.compRelease = Number(o, "vyxCompRelease", p.compRelease);
    p.outputVol = Number(o, "vyxOutputVol", p.outputVol);
    effect.setParams(p);
}

} // namespace

// Returns null for an id that matches no class and then sets error, which may be null; on success
// error is left untouched.
std::unique_ptr<BuiltinEffect> CreateBuiltinEffect(const std::string& typeId, std::string* error) {
    if (typeId == Eq31Effect::kTypeId) return Eq31Effect::create();
    if (typeId == ParamEq6Effect::kTypeId) return ParamEq6Effect::create();
    if (typeId == NormalizerEffect::kTypeId) return NormalizerEffect::create();
    if (typeId == VyxNormalizerEffect::kTypeId) return VyxNormalizerEffect::create();
    if (error) *error = "unknown type";
    return nullptr;
}

// Applies settings only: type, slot and bypass belong to the chain entry and are handled in
// ReadBuiltinEffect. An entry that is not an object changes nothing.
void ApplyBuiltinEffectState(const json& entry, BuiltinEffect& effect) {
    if (!entry.is_object()) return;
    if (auto* eq31 = dynamic_cast<Eq31Effect*>(&effect))
        ApplyEq31(entry, eq31->core());
    else if (auto* peq6 = dynamic_cast<ParamEq6Effect*>(&effect))
        ApplyPeq6(entry, peq6->core());
    else if (auto* norm = dynamic_cast<NormalizerEffect*>(&effect))
        ApplyNormalizer(entry, *norm);
    else if (auto* vyx = dynamic_cast<VyxNormalizerEffect*>(&effect))
        ApplyVyx(entry, *vyx);
}

// Slot and bypass are held outside the effect, so the caller supplies them. Phase 0 is written as
// "pre" and any other as "post", the reverse of the mapping in ReadBuiltinEffect.
json WriteBuiltinEffectState(const BuiltinEffect& effect, int phase, bool bypass) {
    json o = json::object();
    o["type"] = effect.typeId();
    o["slot"] = phase == 0 ? "pre" : "post";
    o["bypass"] = bypass;
    if (const auto* eq31 = dynamic_cast<const Eq31Effect*>(&effect)) {
        const GraphicEq31& eq = eq31->core();
        o["preampDb"] = eq.preampDb();
        json gains = json::array();
        for (int i = 0; i < GraphicEq31::kBands; ++i)
            gains.push_back(eq.bandGainDb(i));
        o["gains"] = gains;
    } else if (const auto* peq6 = dynamic_cast<const ParamEq6Effect*>(&effect)) {
        const ParametricEq6& eq = peq6->core();
        o["outputDb"] = eq.outputDb();
        json bands = json::array();
        // Bands are written in index order because ApplyPeq6 assigns them by position; all five
        // keys are stored since a missing one would be read back as its default and not as the
        // band's value.
        for (int i = 0; i < ParametricEq6::kBands; ++i)
            bands.push_back({{"type", eq.bandType(i)},
                             {"freq", eq.bandFreq(i)},
                             {"gainDb", eq.bandGainDb(i)},
                             {"q", eq.bandQ(i)},
                             {"on", eq.bandOn(i)}});
        o["bands"] = bands;
    } else if (const auto* norm = dynamic_cast<const NormalizerEffect*>(&effect)) {
        const LoudnessNormalizer& n = norm->normalizer();
        o["enabled"] = n.enabled();
        o["targetLufs"] = n.targetLufs();
        o["refMode"] = n.refMode();
        o["upMs"] = n.upMs();
        o["downMs"] = n.downMs();
        o["windowMs"] = n.windowMs();
        o["limiterOn"] = norm->limiterOn();
        o["ceilingDb"] = norm->limiter().ceilingDb();
        o["levelerOn"] = n.levelerOn();
        o["levThreshDb"] = n.levThreshDb();
        o["levRatio"] = n.levRatio();
        o["levAttackMs"] = n.levAttackMs();
        o["levReleaseMs"] = n.levReleaseMs();
    } else if (const auto* vyx = dynamic_cast<const VyxNormalizerEffect*>(&effect)) {
        // One copy is taken first, so all the keys below come from the same set of parameters.
        const VyxParams p = vyx->params();
        o["vyxTargetLufs"] = p.targetLufs;
        o["vyxUpMs"] = p.upMs;
        o["vyxDownMs"] = p.downMs;
        o["vyxCustomMs"] = p.customMs;
        o["vyxCeilingDb"] = p.ceilingDb;
        o["vyxInputGainDb"] = p.inputGainDb;
        o["vyxNormalize"] = p.normalize;
        o["vyxMode"] = p.mode;
        o["vyxCompOn"] = p.compOn;
        o["vyxCompThresh"] = p.compThresh;
        o["vyxCompRatio"] = p.compRatio;
        o["vyxCompAttack"] = p.compAttack;
        o["vyxCompRelease"] = p.compRelease;
        o["vyxOutputVol"] = p.outputVol;
    }
    return o;
}

// Returns the index of the new effect in the chain, or -1 when the entry is not an object, its
// type is unknown or the chain does not accept it.
int ReadBuiltinEffect(const json& entry, EffectChain& chain, std::string* error) {
    if (!entry.is_object()) {
        if (error) *error = "entry is not an object";
        return -1;
    }
    auto type = entry.find("type");
    const std::string typeId = type != entry.end() && type->is_string() ? type->get<std::string>() : std::string();
    std::unique_ptr<BuiltinEffect> effect = CreateBuiltinEffect(typeId, error);
    if (!effect) return -1;
    // The settings go in before chain.add, while this function still owns the effect alone; once
    // added, it may be processed at any moment.
    ApplyBuiltinEffectState(entry, *effect);
    // Worked out here because the move into the chain below leaves the pointer null.
    const bool isEqualiser =
        dynamic_cast<Eq31Effect*>(effect.get()) != nullptr || dynamic_cast<ParamEq6Effect*>(effect.get()) != nullptr;

    auto slot = entry.find("slot");
    // Anything but the exact text "pre", a missing slot included, gives phase 1, so "Pre" lands in
    // the post slot.
    const int phase = slot != entry.end() && slot->is_string() && slot->get<std::string>() == "pre" ? 0 : 1;
    auto bypass = entry.find("bypass");
    const bool bypassed = bypass != entry.end() && bypass->is_boolean() && bypass->get<bool>();

    const int index = chain.add(std::move(effect), phase);
    if (index < 0) return -1;
    // The index exists only after the add, so bypass cannot be set earlier.
    if (bypassed) chain.setBypass(index, true);
    // The audio thread may already run this effect: its filter state is
    // cleared there, before its next block, never from this thread.
    if (isEqualiser) chain.requestReset(index);
    return index;
}

} // namespace audio

#include "audio/effects/builtin_effects.h"

#include "platform/sane_number.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace audio {

namespace {

using nlohmann::json;

// A stored number within the range its control allows is set; one outside it (or beyond a float) leaves the value
// as it is (a new effect's default) and is logged once per key.
template <typename Setter>
void ReadNumber(const json& o, const char* key, double lo, double hi, float current, Setter set) {
    auto it = o.find(key);
    if (it != o.end() && it->is_number())
        set(static_cast<float>(platform::SaneNumber(it->get<double>(), lo, hi, current, key)));
}

template <typename Setter> void ReadBool(const json& o, const char* key, Setter set) {
    auto it = o.find(key);
    if (it != o.end() && it->is_boolean()) set(it->get<bool>());
}

void ApplyEq31(const json& o, GraphicEq31& eq) {
    ReadNumber(o, "preampDb", -12, 12, eq.preampDb(), [&](float v) { eq.setPreampDb(v); });
    auto gains = o.find("gains");
    if (gains != o.end() && gains->is_array()) {
        // Element i is band i; one that is not a number leaves its band as it
        // is, so a single bad value never moves the others onto wrong bands.
        const int count = std::min<int>(GraphicEq31::kBands, static_cast<int>(gains->size()));
        for (int band = 0; band < count; ++band)
            if ((*gains)[band].is_number())
                eq.setBandGainDb(band, static_cast<float>(platform::SaneNumber((*gains)[band].get<double>(), -12, 12,
                                                                               eq.bandGainDb(band), "gains")));
    }
}

void ApplyPeq6(const json& o, ParametricEq6& eq) {
    ReadNumber(o, "outputDb", -12, 12, eq.outputDb(), [&](float v) { eq.setOutputDb(v); });
    auto bands = o.find("bands");
    if (bands == o.end() || !bands->is_array()) return;
    int band = 0;
    for (const json& b : *bands) {
        if (band >= ParametricEq6::kBands) break;
        if (b.is_object()) {
            auto type = b.find("type");
            if (type != b.end() && type->is_number_integer()) eq.setBandType(band, type->get<int>());
            ReadNumber(b, "freq", 20, 20000, eq.bandFreq(band), [&](float v) { eq.setBandFreq(band, v); });
            ReadNumber(b, "gainDb", -18, 18, eq.bandGainDb(band), [&](float v) { eq.setBandGainDb(band, v); });
            ReadNumber(b, "q", 0.2, 18, eq.bandQ(band), [&](float v) { eq.setBandQ(band, v); });
            ReadBool(b, "on", [&](bool v) { eq.setBandOn(band, v); });
        }
        ++band;
    }
}

void ApplyNormalizer(const json& o, NormalizerEffect& effect) {
    LoudnessNormalizer& n = effect.normalizer();
    ReadBool(o, "enabled", [&](bool v) { n.setEnabled(v); });
    ReadNumber(o, "targetLufs", -60, 0, n.targetLufs(), [&](float v) { n.setTargetLufs(v); });
    auto mode = o.find("refMode");
    if (mode != o.end() && mode->is_number_integer()) {
        const int m = mode->get<int>();
        if (m >= 0 && m <= 3) n.setRefMode(m);
    }
    ReadNumber(o, "upMs", 10, 4000, n.upMs(), [&](float v) { n.setUpMs(v); });
    ReadNumber(o, "downMs", 5, 2000, n.downMs(), [&](float v) { n.setDownMs(v); });
    ReadNumber(o, "windowMs", 10, 10000, n.windowMs(), [&](float v) { n.setWindowMs(v); });
    ReadBool(o, "limiterOn", [&](bool v) { effect.setLimiterOn(v); });
    ReadNumber(o, "ceilingDb", -24, 0, effect.limiter().ceilingDb(),
               [&](float v) { effect.limiter().setCeilingDb(v); });
    ReadBool(o, "levelerOn", [&](bool v) { n.setLevelerOn(v); });
    ReadNumber(o, "levThreshDb", -40, 0, n.levThreshDb(), [&](float v) { n.setLevThreshDb(v); });
    ReadNumber(o, "levRatio", 1, 8, n.levRatio(), [&](float v) { n.setLevRatio(v); });
    ReadNumber(o, "levAttackMs", 1, 100, n.levAttackMs(), [&](float v) { n.setLevAttackMs(v); });
    ReadNumber(o, "levReleaseMs", 10, 1000, n.levReleaseMs(), [&](float v) { n.setLevReleaseMs(v); });
}

void ApplyVyx(const json& o, VyxNormalizerEffect& effect) {
    VyxParams p = effect.params();
    ReadNumber(o, "vyxTargetLufs", -60, 0, p.targetLufs, [&](float v) { p.targetLufs = v; });
    ReadNumber(o, "vyxUpMs", 10, 4000, p.upMs, [&](float v) { p.upMs = v; });
    ReadNumber(o, "vyxDownMs", 5, 2000, p.downMs, [&](float v) { p.downMs = v; });
    ReadNumber(o, "vyxCustomMs", 10, 10000, p.customMs, [&](float v) { p.customMs = v; });
    ReadNumber(o, "vyxCeilingDb", -6, 0, p.ceilingDb, [&](float v) { p.ceilingDb = v; });
    ReadNumber(o, "vyxInputGainDb", -24, 24, p.inputGainDb, [&](float v) { p.inputGainDb = v; });
    ReadBool(o, "vyxNormalize", [&](bool v) { p.normalize = v; });
    auto mode = o.find("vyxMode");
    if (mode != o.end() && mode->is_number()) {
        const double m = mode->get<double>();
        p.mode = m >= 0 && m <= 7 && m == std::floor(m) ? static_cast<int>(m) : 2;
    }
    ReadBool(o, "vyxCompOn", [&](bool v) { p.compOn = v; });
    ReadNumber(o, "vyxCompThresh", -40, 0, p.compThresh, [&](float v) { p.compThresh = v; });
    ReadNumber(o, "vyxCompRatio", 0, 8, p.compRatio, [&](float v) { p.compRatio = v; });
    ReadNumber(o, "vyxCompAttack", 1, 100, p.compAttack, [&](float v) { p.compAttack = v; });
    ReadNumber(o, "vyxCompRelease", 10, 1000, p.compRelease, [&](float v) { p.compRelease = v; });
    ReadNumber(o, "vyxOutputVol", 0, 1, p.outputVol, [&](float v) { p.outputVol = v; });
    effect.setParams(p);
}

} // namespace

std::unique_ptr<BuiltinEffect> CreateBuiltinEffect(const std::string& typeId, std::string* error) {
    if (typeId == Eq31Effect::kTypeId) return Eq31Effect::create();
    if (typeId == ParamEq6Effect::kTypeId) return ParamEq6Effect::create();
    if (typeId == NormalizerEffect::kTypeId) return NormalizerEffect::create();
    if (typeId == VyxNormalizerEffect::kTypeId) return VyxNormalizerEffect::create();
    if (error) *error = "unknown type";
    return nullptr;
}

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

int ReadBuiltinEffect(const json& entry, EffectChain& chain, std::string* error) {
    if (!entry.is_object()) {
        if (error) *error = "entry is not an object";
        return -1;
    }
    auto type = entry.find("type");
    const std::string typeId = type != entry.end() && type->is_string() ? type->get<std::string>() : std::string();
    std::unique_ptr<BuiltinEffect> effect = CreateBuiltinEffect(typeId, error);
    if (!effect) return -1;
    ApplyBuiltinEffectState(entry, *effect);
    const bool isEqualiser =
        dynamic_cast<Eq31Effect*>(effect.get()) != nullptr || dynamic_cast<ParamEq6Effect*>(effect.get()) != nullptr;

    auto slot = entry.find("slot");
    const int phase = slot != entry.end() && slot->is_string() && slot->get<std::string>() == "pre" ? 0 : 1;
    auto bypass = entry.find("bypass");
    const bool bypassed = bypass != entry.end() && bypass->is_boolean() && bypass->get<bool>();

    const int index = chain.add(std::move(effect), phase);
    if (index < 0) return -1;
    if (bypassed) chain.setBypass(index, true);
    // The audio thread may already run this effect: its filter state is
    // cleared there, before its next block, never from this thread.
    if (isEqualiser) chain.requestReset(index);
    return index;
}

} // namespace audio

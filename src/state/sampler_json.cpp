/*
 * Converts the sampler's pads, groups, banks and settings to JSON and back. The settings object
 * holds the live pads and groups beside the list of banks, so the active bank's pads have two
 * places in the file. Reading takes the live arrays first, then the banks, and lets the active
 * bank overwrite the live arrays; with no bank at all it builds one from them. The array functions
 * match elements to pads and groups by position alone, so the writers put out every slot, unused
 * ones too.
 */
#include "state/sampler_json.h"

#include "state/json_readers.h"

#include <algorithm>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Widening to double is exact, so the number read back narrows to the same float: 0.1f is stored
// as 0.10000000149011612.
json SamplerFloat(float value) {
    return static_cast<double>(value);
}

// A negative time or fade counts as zero.
double Seconds(const json& o, const char* key, double fallback) {
    // The lower bound comes before the cap: -3.5 becomes 0.0 and only then goes to
    // CapStoredSeconds. With 0.0 as its first argument std::max also returns 0.0 for a NaN, since
    // 0.0 < NaN is false.
    return CapStoredSeconds(std::max(0.0, JsonGetDouble(o, key, fallback)));
}
float Milliseconds(const json& o, const char* key, float fallback) {
    return static_cast<float>(CapStoredMilliseconds(std::max(0.0f, JsonGetFloat(o, key, fallback))));
}

} // namespace

// Assigns each field it reads whether or not the key is there, so a pad that is reused keeps
// nothing of its earlier content.
void ReadSamplerPadJson(const json& o, SamplerPad& pad) {
    pad.path = ReadPathJson(o, "path", "");
    pad.label = JsonGetName(o, "label", "");
    pad.gain = ClampFloat(JsonGetFloat(o, "gain", 1.0f), 0.0f, 1.0f);
    pad.loop = JsonGetBool(o, "loop", false);
    pad.gate = JsonGetBool(o, "gate", false);
    const int retrigger = JsonGetInt(o, "retrigger", 2);
    // A number outside 0..3 falls back to 2 and is not moved to the nearest bound: 7 gives 2, not
    // 3.
    pad.retrigger = retrigger >= 0 && retrigger <= 3 ? retrigger : 2;
    pad.startSec = Seconds(o, "startSec", 0.0);
    pad.endSec = Seconds(o, "endSec", 0.0);
    pad.loopRegion = JsonGetBool(o, "loopRegion", false);
    pad.loopStartSec = Seconds(o, "loopStartSec", 0.0);
    pad.loopEndSec = Seconds(o, "loopEndSec", 0.0);
    pad.loopXfade = JsonGetBool(o, "loopXfade", false);
    pad.loopXfadeMs = Milliseconds(o, "loopXfadeMs", 150.0f);
    pad.loopXfadeShape = JsonGetInt(o, "loopXfadeShape", 0);
    pad.fadeInMs = Milliseconds(o, "fadeInMs", 0.0f);
    pad.fadeOutMs = Milliseconds(o, "fadeOutMs", 0.0f);
    // A stored pad without shapes gets the linear curve, unlike a new pad.
    pad.fadeInShape = JsonGetInt(o, "fadeInShape", 0);
    pad.fadeOutShape = JsonGetInt(o, "fadeOutShape", 0);
    const int group = JsonGetInt(o, "group", -1);
    // -1 stands for no group. An index of kSamplerGroupCount or more also becomes -1, so a pad
    // read here never points past the groups array.
    pad.group = group >= 0 && group < kSamplerGroupCount ? group : -1;
}

json WriteSamplerPadJson(const SamplerPad& p) {
    json o{{"label", p.label},
           {"gain", SamplerFloat(p.gain)},
           {"loop", p.loop},
           {"gate", p.gate},
           {"retrigger", p.retrigger},
           {"startSec", p.startSec},
           {"endSec", p.endSec},
           {"loopRegion", p.loopRegion},
           {"loopStartSec", p.loopStartSec},
           {"loopEndSec", p.loopEndSec},
           {"loopXfade", p.loopXfade},
           {"loopXfadeMs", SamplerFloat(p.loopXfadeMs)},
           {"loopXfadeShape", p.loopXfadeShape},
           {"fadeInMs", SamplerFloat(p.fadeInMs)},
           {"fadeOutMs", SamplerFloat(p.fadeOutMs)},
           {"fadeInShape", p.fadeInShape},
           {"fadeOutShape", p.fadeOutShape},
           {"group", p.group}};
    // The path is stored through WritePathJson, the counterpart of ReadPathJson in the reader; the
    // two have to change together.
    WritePathJson(o, "path", p.path);
    return o;
}

void ReadSamplerPadsJson(const json& value, SamplerPad* pads, int count) {
    if (!value.is_array()) return;
    // Both bounds are needed: a short array leaves the remaining pads as they were, and elements
    // past count are ignored. For [object, null, object] pads 0 and 2 are read and pad 1 is
    // untouched.
    for (int i = 0; i < count && i < static_cast<int>(value.size()); ++i)
        if (value[i].is_object()) ReadSamplerPadJson(value[i], pads[i]);
}

json WriteSamplerPadsJson(const SamplerPad* pads, int count) {
    json a = json::array();
    for (int i = 0; i < count; ++i)
        a.push_back(WriteSamplerPadJson(pads[i]));
    return a;
}

void ReadSamplerGroupJson(const json& o, SamplerGroup& group) {
    group.name = JsonGetName(o, "name", "");
    group.crossfade = JsonGetBool(o, "crossfade", false);
    group.crossfadeMs = Milliseconds(o, "crossfadeMs", 300.0f);
}

json WriteSamplerGroupJson(const SamplerGroup& g) {
    return json{{"name", g.name}, {"crossfade", g.crossfade}, {"crossfadeMs", SamplerFloat(g.crossfadeMs)}};
}

void ReadSamplerGroupsJson(const json& value, SamplerGroup* groups, int count) {
    if (!value.is_array()) return;
    for (int i = 0; i < count && i < static_cast<int>(value.size()); ++i)
        if (value[i].is_object()) ReadSamplerGroupJson(value[i], groups[i]);
}

json WriteSamplerGroupsJson(const SamplerGroup* groups, int count) {
    json a = json::array();
    for (int i = 0; i < count; ++i)
        a.push_back(WriteSamplerGroupJson(groups[i]));
    return a;
}

// The name is reset when its key is missing, but pads and groups without a key keep what the bank
// already holds. ReadSamplerSettingsJson therefore passes a fresh bank for each element.
void ReadSamplerBankJson(const json& o, SamplerBank& bank) {
    bank.name = JsonGetName(o, "name", "");
    if (const json* v = JsonMember(o, "pads")) ReadSamplerPadsJson(*v, bank.pads, kSamplerPadCount);
    if (const json* v = JsonMember(o, "groups")) ReadSamplerGroupsJson(*v, bank.groups, kSamplerGroupCount);
}

json WriteSamplerBankJson(const SamplerBank& bank) {
    return json{{"name", bank.name},
                {"pads", WriteSamplerPadsJson(bank.pads, kSamplerPadCount)},
                {"groups", WriteSamplerGroupsJson(bank.groups, kSamplerGroupCount)}};
}

// With a null value only the last step runs: it makes the first bank if there is none and
// otherwise changes nothing. A second call with null after a full read therefore has no effect,
// which LoadState relies on.
void ReadSamplerSettingsJson(const json* value, SamplerSettings& s) {
    if (value && value->is_object()) {
        const json& o = *value;
        s.masterGain = JsonGetFloat(o, "masterGain", s.masterGain);
        s.visible = JsonGetBool(o, "visible", s.visible);
        s.buttonVisible = JsonGetBool(o, "buttonVisible", s.buttonVisible);
        s.outputKind = JsonGetString(o, "outputKind", s.outputKind);
        s.outputName = JsonGetString(o, "outputName", s.outputName);
        s.outputStartChannel = JsonGetInt(o, "outputStartChannel", s.outputStartChannel);
        if (s.outputStartChannel < 0) s.outputStartChannel = 0;
        s.outputMono = JsonGetBool(o, "outputMono", s.outputMono);
        // These live arrays count only when the settings end up without a bank; otherwise the
        // active bank replaces them below.
        if (const json* v = JsonMember(o, "pads")) ReadSamplerPadsJson(*v, s.pads, kSamplerPadCount);
        if (const json* v = JsonMember(o, "groups")) ReadSamplerGroupsJson(*v, s.groups, kSamplerGroupCount);
        // Banks are appended to those already in s, and activeBank indexes the whole list, so the
        // stored index fits only when s comes in without banks.
        if (const json* v = JsonMember(o, "banks"); v && v->is_array()) {
            for (const json& e : *v) {
                // A skipped element leaves no gap: in [bank, 5, bank] the second bank gets index
                // 1.
                if (!e.is_object()) continue;
                SamplerBank bank;
                ReadSamplerBankJson(e, bank);
                s.banks.push_back(std::move(bank));
            }
            s.activeBank = JsonGetInt(o, "activeBank", 0);
            // Checked against the banks really read: with three banks, 3 and -1 both give 0. This
            // must precede the copy below, which indexes the list without a check of its own.
            if (s.activeBank < 0 || s.activeBank >= static_cast<int>(s.banks.size())) s.activeBank = 0;
        }
        if (!s.banks.empty()) {
            const SamplerBank& active = s.banks[static_cast<size_t>(s.activeBank)];
            for (int i = 0; i < kSamplerPadCount; ++i)
                s.pads[i] = active.pads[i];
            for (int g = 0; g < kSamplerGroupCount; ++g)
                s.groups[g] = active.groups[g];
        }
    }
    // From here on there is at least one bank and activeBank points into the list, whatever the
    // document held.
    if (s.banks.empty()) {
        SamplerBank bank;
        for (int i = 0; i < kSamplerPadCount; ++i)
            bank.pads[i] = s.pads[i];
        for (int g = 0; g < kSamplerGroupCount; ++g)
            bank.groups[g] = s.groups[g];
        s.banks.push_back(std::move(bank));
        s.activeBank = 0;
    }
}

// Writes the live pads and the banks as they stand, without comparing them. On reading the active
// bank wins, so live changes must be in that bank before this call or they are lost at the next
// load.
json WriteSamplerSettingsJson(const SamplerSettings& s) {
    json o{{"masterGain", SamplerFloat(s.masterGain)},
           {"visible", s.visible},
           {"buttonVisible", s.buttonVisible},
           {"outputKind", s.outputKind},
           {"outputName", s.outputName},
           {"outputStartChannel", s.outputStartChannel},
           {"outputMono", s.outputMono},
           {"pads", WriteSamplerPadsJson(s.pads, kSamplerPadCount)},
           {"groups", WriteSamplerGroupsJson(s.groups, kSamplerGroupCount)}};
    // Without banks both keys are left out, and the reader then builds the first bank from "pads"
    // and "groups".
    if (!s.banks.empty()) {
        json banks = json::array();
        for (const SamplerBank& b : s.banks)
            banks.push_back(WriteSamplerBankJson(b));
        o["banks"] = std::move(banks);
        o["activeBank"] = s.activeBank;
    }
    return o;
}

/*
 * Converts the MIDI profiles and the per-track DJ data between their structures and JSON. Reading
 * is forgiving: a member that is absent or out of range either leaves the present value, falls
 * back to a fixed one or drops its entry, depending on what can stand without it. The profile
 * reader changes the structure it is given, while the track reader builds each entry afresh and
 * puts it into the map. The writers leave out groups that are not set, and the readers give those
 * groups their defaults again.
 */
#include "state/midi_dj_settings.h"

#include "state/json_readers.h"

#include <cmath>
#include <nlohmann/json.hpp>

using nlohmann::json;

// The first entry with the action is changed where it stands, so the order of the list is kept.
// The search is linear over the whole list.
void SetMidiBinding(std::vector<MidiBinding>& map, const std::string& action, int ch, int kind, int num, int mode,
                    bool inv) {
    for (MidiBinding& b : map)
        if (b.action == action) {
            b.ch = ch;
            b.kind = kind;
            b.num = num;
            b.mode = mode;
            b.inv = inv;
            return;
        }
    map.push_back(MidiBinding{action, ch, kind, num, mode, inv});
}

void ReadMidiProfileJson(const json& value, MidiProfile& profile) {
    if (!value.is_object()) return;
    profile.input = JsonGetString(value, "input", profile.input);
    profile.output = JsonGetString(value, "output", profile.output);
    profile.preset = JsonGetString(value, "preset", profile.preset);
    profile.enabled = JsonGetBool(value, "enabled", profile.enabled);
    const json* map = JsonMember(value, "map");
    if (!map || !map->is_array()) return;
    // Only an array gets this far, so a missing map keeps the present bindings, while an empty
    // array clears them.
    profile.map.clear();
    for (const json& e : *map) {
        // Tested before the element is looked at: once the list is full, even an entry that would
        // just overwrite an earlier action is no longer read.
        if (profile.map.size() >= kMaxMidiBindings) break;
        if (!e.is_object()) continue;
        const std::string action = JsonGetString(e, "action", std::string());
        if (action.empty() || action.size() > 64) continue;
        int ch = JsonGetInt(e, "ch", -1);
        // A bad channel is replaced by -1 and the binding is kept, whereas a number outside 0..127
        // drops the whole binding below.
        if (ch < -1 || ch > 15) ch = -1;
        const int kind = JsonGetInt(e, "kind", 0) == 1 ? 1 : 0;
        int num = JsonGetInt(e, "num", -1);
        if (num < 0 || num > 127) continue;
        const int mode = ChoiceOr(JsonGetInt(e, "mode", 0), 5, 0);
        // Goes through SetMidiBinding and not push_back, so an action stored twice gives one
        // binding, at the first one's place with the last one's values.
        SetMidiBinding(profile.map, action, ch, kind, num, mode, JsonGetBool(e, "inv", false));
    }
}

json WriteMidiProfileJson(const MidiProfile& profile) {
    // Starts as an array so that a profile without bindings is written as [] and not null; only an
    // array makes the reader clear its map.
    json map = json::array();
    for (const MidiBinding& b : profile.map)
        map.push_back(
            {{"action", b.action}, {"ch", b.ch}, {"kind", b.kind}, {"num", b.num}, {"mode", b.mode}, {"inv", b.inv}});
    return json{{"input", profile.input},
                {"output", profile.output},
                {"enabled", profile.enabled},
                {"preset", profile.preset},
                {"map", map}};
}

void ReadMidiSettingsJson(const json& value, MidiSettings& midi) {
    if (!value.is_object()) return;
    if (const json* dj = JsonMember(value, "dj")) ReadMidiProfileJson(*dj, midi.dj);
    if (const json* dmx = JsonMember(value, "dmx")) ReadMidiProfileJson(*dmx, midi.dmx);
}

json WriteMidiSettingsJson(const MidiSettings& midi) {
    return json{{"dj", WriteMidiProfileJson(midi.dj)}, {"dmx", WriteMidiProfileJson(midi.dmx)}};
}

namespace {

// Negative values fail, and so does the -1 used as the default for missing loop points.
bool TimeOk(double t) {
    return std::isfinite(t) && t >= 0.0 && t <= 86400.0;
}

DjTrackInfo ReadDjTrack(const json& o) {
    DjTrackInfo t;
    const double bpm = JsonGetDouble(o, "bpm", 0.0);
    // NaN fails both comparisons, so the tempo needs no test of its own for being finite.
    if (bpm >= 40.0 && bpm <= 300.0) {
        const double first = JsonGetDouble(o, "firstBeat", 0.0), offset = JsonGetDouble(o, "gridOffset", 0.0);
        // Tempo, first beat and offset are taken together or not at all. The two positions may be
        // negative, hence the bounds on their absolute values.
        if (std::isfinite(first) && std::isfinite(offset) && std::fabs(first) <= 86400.0 &&
            std::fabs(offset) <= 86400.0) {
            t.bpm = bpm;
            t.firstBeat = first;
            t.gridOffset = offset;
        }
    }
    const int key = JsonGetInt(o, "keyPc", -1);
    if (key >= 0 && key <= 11) {
        t.keyPc = key;
        t.keyMinor = JsonGetBool(o, "keyMinor", false);
        t.keyKnown = 1;
    }
    // A cue keeps its index: with [12.5, null, 40] slots 0 and 2 are set and slot 1 stays at its
    // default. Elements after the eighth are ignored.
    if (const json* cues = JsonMember(o, "hotCues"); cues && cues->is_array())
        for (size_t i = 0; i < 8 && i < cues->size(); ++i)
            if ((*cues)[i].is_number() && TimeOk((*cues)[i].get<double>())) t.hotCues[i] = (*cues)[i].get<double>();
    const double in = JsonGetDouble(o, "loopIn", -1.0), out = JsonGetDouble(o, "loopOut", -1.0);
    // Both ends must be valid and in order; with one missing, or both equal, the track has no
    // loop.
    if (TimeOk(in) && TimeOk(out) && in < out) {
        t.loopIn = in;
        t.loopOut = out;
    }
    const float gain = JsonGetFloat(o, "gainDb", 0.0f);
    if (std::isfinite(gain) && gain >= -40.0f && gain <= 40.0f) t.gainDb = gain;
    return t;
}

} // namespace

void ReadDjTracksJson(const json& value, std::map<std::string, DjTrackInfo>& tracks) {
    if (!value.is_object()) return;
    // The entry is replaced whole, not merged: a member absent from the document goes back to its
    // default even if the map held a value.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.value().is_object()) tracks[PathKeyOf(it.key(), it.value())] = ReadDjTrack(it.value());
}

json WriteDjTracksJson(const std::map<std::string, DjTrackInfo>& tracks) {
    std::vector<std::pair<std::string, json>> entries;
    for (const auto& [key, t] : tracks) {
        json o = json::object();
        if (t.bpm > 0.0) {
            o["bpm"] = t.bpm;
            o["firstBeat"] = t.firstBeat;
            o["gridOffset"] = t.gridOffset;
        }
        // keyKnown is not written; ReadDjTrack sets it to 1 again whenever it accepts keyPc.
        if (t.keyPc >= 0) {
            o["keyPc"] = t.keyPc;
            o["keyMinor"] = t.keyMinor;
        }
        bool anyCue = false;
        for (double c : t.hotCues)
            anyCue = anyCue || c >= 0.0;
        // One set cue is enough to write all eight slots, so that the positions hold. The unset
        // ones go out as negative numbers, which TimeOk refuses on reading.
        if (anyCue) o["hotCues"] = json(std::vector<double>(t.hotCues, t.hotCues + 8));
        if (t.loopIn >= 0.0 && t.loopIn < t.loopOut) {
            o["loopIn"] = t.loopIn;
            o["loopOut"] = t.loopOut;
        }
        if (t.gainDb != 0.0f) o["gainDb"] = static_cast<double>(t.gainDb);
        if (!o.empty()) entries.emplace_back(key, std::move(o));
    }
    return entries.empty() ? json() : WritePathKeyedJson(entries);
}

void ReadDjStemModelsJson(const json& root, std::string models[4]) {
    if (const json* list = JsonMember(root, "djStemModels"); list && list->is_array()) {
        for (size_t i = 0; i < 4 && i < list->size(); ++i)
            models[i] = ReadPathListElement(root, "djStemModels", i, models[i]);
        // The array wins even when it is empty or its elements are unusable; the older text is
        // then not looked at.
        return;
    }
    const json* old = JsonMember(root, "djStemModelPath");
    if (!old || !old->is_string()) return;
    const std::string text = old->get<std::string>();
    // Empty parts use up no slot: "a;;b" puts "a" in slot 0 and "b" in slot 1. Slots that are not
    // reached keep their present value.
    size_t slot = 0, start = 0;
    while (slot < 4 && start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) models[slot++] = text.substr(start, end - start);
        start = end + 1;
    }
}

/*
 * Converts three groups of display settings between JSON and their structs, one field at a time.
 * The readers pass the field's present value as the fallback, so a document with a few keys
 * changes just those fields. Four-component colours go through ReadColorElements, which judges a
 * whole array before anything is stored, and cursor widths go through WidthOr2. Readers and
 * writers share nothing but the key names: a key renamed on one side no longer survives a save and
 * a load.
 */
#include "state/display_style_records.h"

#include "state/json_readers.h"
#include "state/recorder_measurement_records.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The elements of a three- or four-element colour array as floats; false
// when the shape or an element does not fit.
bool ReadColorElements(const json& object, const char* key, bool booleansCount, float out[4], size_t& count) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_array() || v->size() < 3 || v->size() > 4) return false;
    // Tells the caller how many components arrived, so that with three elements the present alpha
    // can be left alone.
    count = v->size();
    // A refusal at a later element leaves the earlier ones already written to out: [0.2, "x", 1]
    // sets out[0] and then returns false. The callers therefore read into a local array and store
    // it after success.
    for (size_t i = 0; i < count; ++i) {
        const json& e = (*v)[i];
        // A JSON boolean is not a number for the library, so with booleansCount false it reaches
        // the last branch and refuses the whole colour: [true, 0, 0.5] is either 1, 0, 0.5 or no
        // change at all. The magnitude is compared as a double, before the narrowing to float, and
        // a NaN fails that comparison too.
        if (e.is_boolean() && booleansCount)
            out[i] = e.get<bool>() ? 1.0f : 0.0f;
        else if (e.is_number() && std::fabs(e.get<double>()) <= kMaxColorComponent)
            out[i] = static_cast<float>(e.get<double>());
        else
            return false; // also a number no colour could hold: the colour stays as it was
    }
    return true;
}

// Writes all four components, so reading the result back replaces the alpha as well.
json Rgba(const float c[4]) {
    return json::array({c[0], c[1], c[2], c[3]});
}

// Both cursor widths, the lighting window's and the player waveform's, pass through here and so
// share the limits 1 to 6 and the fallback 2. The key is handed on to SaneNumber with the value.
float WidthOr2(float width, const char* key) {
    return static_cast<float>(SaneNumber(width, 1.0, 6.0, 2.0, key));
}

} // namespace

void ReadClampedRgbaJson(const json& object, const char* key, float rgba[4]) {
    float read[4];
    size_t count = 0;
    if (!ReadColorElements(object, key, false, read, count)) return;
    // Runs to count, not to 4, because read[3] is uninitialised after a three-element array. For
    // example [1.5, -0.2, 0.5] stores 1, 0, 0.5 and leaves rgba[3] as it was.
    for (size_t i = 0; i < count; ++i)
        rgba[i] = std::clamp(read[i], 0.0f, 1.0f);
}

void ReadColorRgbaJson(const json& object, const char* key, float rgba[4]) {
    float read[4];
    size_t count = 0;
    if (!ReadColorElements(object, key, true, read, count)) return;
    // Components below 0 or above 1 are stored as they are, provided their magnitude is within
    // kMaxColorComponent. As above, nothing past count may be copied.
    std::copy(read, read + count, rgba);
}

void ReadLightingJson(const json& g, LightingSettings& l) {
    l.currentTrackFontSize = JsonGetFloat(g, "currentTrackFontSize", l.currentTrackFontSize);
    ReadClampedRgbJson(g, "currentTrackColor", l.currentTrackColor);
    l.timeFontSize = JsonGetFloat(g, "timeFontSize", l.timeFontSize);
    ReadClampedRgbJson(g, "timeColor", l.timeColor);
    l.nextTrackFontSize = JsonGetFloat(g, "nextTrackFontSize", l.nextTrackFontSize);
    ReadClampedRgbJson(g, "nextTrackColor", l.nextTrackColor);
    l.showClock = JsonGetBool(g, "showClock", l.showClock);
    l.clockFontSize = JsonGetFloat(g, "clockFontSize", l.clockFontSize);
    ReadClampedRgbJson(g, "clockColor", l.clockColor);
    ReadClampedRgbJson(g, "bgColor", l.bgColor);
    l.waveSpanSeconds = JsonGetFloat(g, "waveSpanSeconds", l.waveSpanSeconds);
    l.waveCursorPosition = JsonGetFloat(g, "waveCursorPosition", l.waveCursorPosition);
    l.waveCropEnabled = JsonGetBool(g, "waveCropEnabled", l.waveCropEnabled);
    // The keys stay flat in the group although these values live in the nested wave struct:
    // "waveBassColor" fills l.wave.bassColor. The span, cursor position and crop switch above have
    // the same prefix but belong to l itself. The three band colours carry an alpha, hence the
    // four-component reader.
    ReadClampedRgbaJson(g, "waveBassColor", l.wave.bassColor);
    ReadClampedRgbaJson(g, "waveMidColor", l.wave.midColor);
    ReadClampedRgbaJson(g, "waveTrebleColor", l.wave.trebleColor);
    l.wave.bassEnabled = JsonGetBool(g, "waveBassEnabled", l.wave.bassEnabled);
    l.wave.midEnabled = JsonGetBool(g, "waveMidEnabled", l.wave.midEnabled);
    l.wave.trebleEnabled = JsonGetBool(g, "waveTrebleEnabled", l.wave.trebleEnabled);
    ReadClampedRgbJson(g, "waveCursorColor", l.wave.cursorColor);
    // The limits apply to the fallback too, so a width already in the record is checked even when
    // the key is absent.
    l.wave.cursorWidth = WidthOr2(JsonGetFloat(g, "waveCursorWidth", l.wave.cursorWidth), "waveCursorWidth");
}

// Mirrors ReadLightingJson key for key, including the "wave" prefix for the nested fields. Colours
// read with ReadClampedRgbaJson are written by Rgba, the others by WriteColorArray, so a colour
// that gains an alpha must change on both sides.
json WriteLightingJson(const LightingSettings& l) {
    return json{{"currentTrackFontSize", l.currentTrackFontSize},
                {"currentTrackColor", WriteColorArray(l.currentTrackColor)},
                {"timeFontSize", l.timeFontSize},
                {"timeColor", WriteColorArray(l.timeColor)},
                {"nextTrackFontSize", l.nextTrackFontSize},
                {"nextTrackColor", WriteColorArray(l.nextTrackColor)},
                {"showClock", l.showClock},
                {"clockFontSize", l.clockFontSize},
                {"clockColor", WriteColorArray(l.clockColor)},
                {"bgColor", WriteColorArray(l.bgColor)},
                {"waveSpanSeconds", l.waveSpanSeconds},
                {"waveCursorPosition", l.waveCursorPosition},
                {"waveCropEnabled", l.waveCropEnabled},
                {"waveBassColor", Rgba(l.wave.bassColor)},
                {"waveMidColor", Rgba(l.wave.midColor)},
                {"waveTrebleColor", Rgba(l.wave.trebleColor)},
                {"waveBassEnabled", l.wave.bassEnabled},
                {"waveMidEnabled", l.wave.midEnabled},
                {"waveTrebleEnabled", l.wave.trebleEnabled},
                {"waveCursorColor", WriteColorArray(l.wave.cursorColor)},
                {"waveCursorWidth", l.wave.cursorWidth}};
}

void ReadWaveformJson(const json& g, WaveformStyle& w) {
    // A negative frequency would make the band filters grow without bound: such a value keeps the current one.
    const auto frequency = [&g](const char* key, float current) {
        const float hz = JsonGetFloat(g, key, current);
        // Zero is accepted. The test is written so that a NaN fails it as well: with a current
        // value of 200, both -50 and NaN leave 200.
        return hz >= 0.0f ? hz : current;
    };
    w.bassHz = frequency("bassHz", w.bassHz);
    w.midHz = frequency("midHz", w.midHz);
    // Unlike the band colours of the lighting group, these are not clamped and may hold booleans
    // as elements.
    ReadColorRgbaJson(g, "bassColor", w.bassColor);
    ReadColorRgbaJson(g, "midColor", w.midColor);
    ReadColorRgbaJson(g, "trebleColor", w.trebleColor);
    ReadColorArray(g, "cursorColor", w.cursorColor);
    w.cursorWidth = WidthOr2(JsonGetFloat(g, "cursorWidth", w.cursorWidth), "cursorWidth");
    w.bassEnabled = JsonGetBool(g, "bassEnabled", w.bassEnabled);
    w.midEnabled = JsonGetBool(g, "midEnabled", w.midEnabled);
    w.trebleEnabled = JsonGetBool(g, "trebleEnabled", w.trebleEnabled);
}

// The keys carry no "wave" prefix here, so this group and the lighting group cannot be read by
// each other's reader.
json WriteWaveformJson(const WaveformStyle& w) {
    return json{{"bassHz", w.bassHz},
                {"midHz", w.midHz},
                {"bassColor", Rgba(w.bassColor)},
                {"midColor", Rgba(w.midColor)},
                {"trebleColor", Rgba(w.trebleColor)},
                {"bassEnabled", w.bassEnabled},
                {"midEnabled", w.midEnabled},
                {"trebleEnabled", w.trebleEnabled},
                {"cursorColor", WriteColorArray(w.cursorColor)},
                {"cursorWidth", w.cursorWidth}};
}

void ReadSubtitleStyleJson(const json& g, SubtitleStyle& s) {
    s.heightPct = JsonGetFloat(g, "heightPct", s.heightPct);
    // The order of these two reads decides which key wins, because the second takes the result of
    // the first as its fallback. {"bottomPct": 8} ends as 8, while {"bottomPct": 8, "marginPct":
    // 5} ends as 5; swapped, the older key would win.
    s.marginPct = JsonGetFloat(g, "bottomPct", s.marginPct);
    s.marginPct = JsonGetFloat(g, "marginPct", s.marginPct);
    s.atTop = JsonGetBool(g, "atTop", s.atTop);
    // Subtitle colours are single unsigned integers, not arrays of components as in the other two
    // groups.
    s.color = JsonGetUInt(g, "color", s.color);
    s.outline = JsonGetBool(g, "outline", s.outline);
    s.outlinePct = JsonGetFloat(g, "outlinePct", s.outlinePct);
    s.outlineColor = JsonGetUInt(g, "outlineColor", s.outlineColor);
    s.shadow = JsonGetBool(g, "shadow", s.shadow);
    s.shadowPct = JsonGetFloat(g, "shadowPct", s.shadowPct);
    s.shadowColor = JsonGetUInt(g, "shadowColor", s.shadowColor);
    s.box = JsonGetBool(g, "box", s.box);
    s.boxColor = JsonGetUInt(g, "boxColor", s.boxColor);
    s.bold = JsonGetBool(g, "bold", s.bold);
    s.fontFile = JsonGetString(g, "fontFile", s.fontFile);
    s.fontFileBold = JsonGetString(g, "fontFileBold", s.fontFileBold);
}

// Leaves out "bottomPct", so a record loaded from an older document is saved with "marginPct"
// alone.
json WriteSubtitleStyleJson(const SubtitleStyle& s) {
    return json{{"heightPct", s.heightPct},
                {"marginPct", s.marginPct},
                {"atTop", s.atTop},
                {"color", s.color},
                {"outline", s.outline},
                {"outlinePct", s.outlinePct},
                {"outlineColor", s.outlineColor},
                {"shadow", s.shadow},
                {"shadowPct", s.shadowPct},
                {"shadowColor", s.shadowColor},
                {"box", s.box},
                {"boxColor", s.boxColor},
                {"bold", s.bold},
                {"fontFile", s.fontFile},
                {"fontFileBold", s.fontFileBold}};
}

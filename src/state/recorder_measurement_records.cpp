/*
 * Reads and writes the recording and measurement settings as JSON objects. The readers work on a
 * settings object that is already filled: its current values serve as fallbacks for absent keys,
 * while choices out of range go to fixed values instead. The writers use the same keys, so their
 * output can be fed straight back to the readers.
 */
#include "state/recorder_measurement_records.h"

#include "state/json_readers.h"

#include <algorithm>
#include <nlohmann/json.hpp>

using nlohmann::json;

// All or nothing: length and element types are checked before the first write, so an unusable
// array leaves the colour as it was. Components are then clamped, so [1.5, 0.5, -2] becomes 1,
// 0.5, 0.
void ReadClampedRgbJson(const json& object, const char* key, float rgb[3]) {
    const json* v = JsonMember(object, key);
    if (!v || !v->is_array() || v->size() != 3) return;
    for (const json& e : *v)
        if (!e.is_number()) return;
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::clamp(static_cast<float>((*v)[i].get<double>()), 0.0f, 1.0f);
}

void ReadRecordingJson(const json& g, RecordingSettings& r) {
    r.device = JsonGetString(g, "device", r.device);
    r.folder = ReadPathJson(g, "folder", r.folder);
    // An absent key keeps the current format, but a stored 5 exceeds the maximum of 1 and gives 0,
    // whatever the current format is.
    r.format = ChoiceOr(JsonGetInt(g, "format", r.format), 1, 0);
    r.confirmToggle = JsonGetBool(g, "confirmToggle", r.confirmToggle);
    ReadListJson(g, "channels", r.channels, [](const json& e, std::vector<RecordingChannel>& list) {
        // An element that is no object still adds a default channel, so the channels after it keep
        // their index.
        RecordingChannel c;
        if (e.is_object()) {
            c.armed = JsonGetBool(e, "armed", false);
            c.name = JsonGetName(e, "name", "");
        }
        list.push_back(std::move(c));
        return true;
    });
}

json WriteRecordingJson(const RecordingSettings& r) {
    json channels = json::array();
    for (const RecordingChannel& c : r.channels)
        channels.push_back(json{{"armed", c.armed}, {"name", c.name}});
    json out = {{"device", r.device},
                {"format", r.format},
                {"confirmToggle", r.confirmToggle},
                {"channels", std::move(channels)}};
    // The folder goes through the path helper, the counterpart of ReadPathJson above, and not in
    // as a plain string like the device.
    WritePathJson(out, "folder", r.folder);
    return out;
}

void ReadMeasurementJson(const json& g, MeasurementSettings& m) {
    m.source = ChoiceOr(JsonGetInt(g, "source", m.source), 2, 0);
    m.inputDevice = JsonGetString(g, "inputDevice", m.inputDevice);
    m.inputChannel = JsonGetInt(g, "inputChannel", m.inputChannel);
    m.calibOffsetDb = JsonGetFloat(g, "calibOffsetDb", m.calibOffsetDb);
    m.calibRefDb =
        static_cast<float>(SaneNumber(JsonGetFloat(g, "calibRefDb", m.calibRefDb), 40.0, 140.0, 94.0, "calibRefDb"));
    m.smaartHost = JsonGetString(g, "smaartHost", m.smaartHost);
    const int port = JsonGetInt(g, "smaartPort", m.smaartPort);
    // Checked in a local first, so the setting never holds an invalid port: 0 or 70000 gives
    // 26000.
    m.smaartPort = port >= 1 && port <= 65535 ? port : 26000;
    m.thrGreen = JsonGetFloat(g, "thrGreen", m.thrGreen);
    m.thrYellow = JsonGetFloat(g, "thrYellow", m.thrYellow);
    m.thrRed = JsonGetFloat(g, "thrRed", m.thrRed);
    m.mainMetric = JsonGetInt(g, "mainMetric", m.mainMetric);
    // Every number other than 1 counts as 0.
    m.colorTarget = JsonGetInt(g, "colorTarget", m.colorTarget) == 1 ? 1 : 0;
    ReadClampedRgbJson(g, "fieldBg", m.fieldBg);
    ReadClampedRgbJson(g, "unitsColor", m.unitsColor);
}

json WriteMeasurementJson(const MeasurementSettings& m) {
    // Widening a finite float to double is exact, so the reader's float comes out equal to the one
    // saved.
    auto f = [](float v) { return static_cast<double>(v); };
    return json{{"source", m.source},
                {"inputDevice", m.inputDevice},
                {"inputChannel", m.inputChannel},
                {"calibOffsetDb", f(m.calibOffsetDb)},
                {"calibRefDb", f(m.calibRefDb)},
                {"smaartHost", m.smaartHost},
                {"smaartPort", m.smaartPort},
                {"thrGreen", f(m.thrGreen)},
                {"thrYellow", f(m.thrYellow)},
                {"thrRed", f(m.thrRed)},
                {"mainMetric", m.mainMetric},
                {"colorTarget", m.colorTarget},
                {"fieldBg", WriteColorArray(m.fieldBg)},
                {"unitsColor", WriteColorArray(m.unitsColor)}};
}

/*
 * Reads the lighting console's settings from JSON into a record the caller owns, and writes them
 * back. Single values fall back to what the record holds, whereas the channel names and the scenes
 * are replaced as whole lists when their arrays are present. The live levels and the levels of the
 * scenes go through the same helper in both directions.
 */
#include "state/dmx_record.h"

#include "state/json_readers.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

using nlohmann::json;

void ReadDmxLevelsJson(const json& value, std::array<uint8_t, kDmxChannels>& levels) {
    if (!value.is_array()) return;
    // A shorter array leaves the remaining levels untouched, and elements past the last channel
    // are ignored.
    const size_t n = std::min(value.size(), kDmxChannels);
    for (size_t i = 0; i < n; ++i) {
        const json& e = value[i];
        if (!e.is_number()) continue;
        double level = e.get<double>();
        // A NaN would pass through std::clamp unchanged, and converting it to an integer is
        // undefined.
        if (std::isnan(level)) continue;
        level = std::trunc(level);
        // Clamped while still a double, since converting an out-of-range double to uint8_t is
        // undefined. 254.9 becomes 254, -3 becomes 0 and 1000 becomes 255.
        levels[i] = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
    }
}

void ReadDmxJson(const json& g, DmxSettings& d) {
    if (!g.is_object()) return;
    // The clamps in this function enclose the fallback too, so a record that came in with an
    // out-of-range number leaves with a valid one even if the key is missing.
    d.transport = ClampInt(JsonGetInt(g, "transport", d.transport), 0, 2);
    d.address = JsonGetString(g, "address", d.address);
    d.universe = ClampInt(JsonGetInt(g, "universe", d.universe), 0, 63999);
    d.priority = ClampInt(JsonGetInt(g, "priority", d.priority), 0, 200);
    d.sourceName = JsonGetString(g, "sourceName", d.sourceName);
    d.serialPort = JsonGetString(g, "serialPort", d.serialPort);
    d.refreshHz = ClampInt(JsonGetInt(g, "refreshHz", d.refreshHz), 1, 44);
    d.sacnCid = JsonGetString(g, "sacnCid", d.sacnCid);
    d.autoStart = JsonGetBool(g, "autoStart", d.autoStart);
    d.visibleChannels = ClampInt(JsonGetInt(g, "visibleChannels", d.visibleChannels), 1, 512);
    d.master = ClampInt(JsonGetInt(g, "master", d.master), 0, 255);
    d.blackout = JsonGetBool(g, "blackout", d.blackout);
    d.fadeSeconds =
        static_cast<float>(SaneNumber(JsonGetFloat(g, "fadeSeconds", d.fadeSeconds), 0.0, 60.0, 1.0, "fadeSeconds"));
    if (const json* v = JsonMember(g, "channels")) ReadDmxLevelsJson(*v, d.channels);
    if (const json* v = JsonMember(g, "channelNames"); v && v->is_array()) {
        // Clears the old names first, so a short array or an element that is not a string gives an
        // empty name, not the previous one.
        d.channelNames.assign(kDmxChannels, std::string());
        const size_t n = std::min(v->size(), kDmxChannels);
        for (size_t i = 0; i < n; ++i)
            if ((*v)[i].is_string()) d.channelNames[i] = CappedName((*v)[i].get_ref<const std::string&>());
    }
    if (const json* v = JsonMember(g, "scenes"); v && v->is_array()) {
        // An empty array removes the scenes; a missing key keeps them.
        d.scenes.clear();
        for (const json& e : *v) {
            // Counts the scenes kept so far, so skipped elements do not use up the limit.
            if (d.scenes.size() >= kMaxDmxScenes) break;
            if (!e.is_object()) continue;
            // Built afresh for each element, so levels absent from one scene cannot be taken over
            // from the scene before it.
            DmxScene scene;
            scene.name = JsonGetName(e, "name", std::string());
            if (const json* levels = JsonMember(e, "channels")) ReadDmxLevelsJson(*levels, scene.channels);
            d.scenes.push_back(std::move(scene));
        }
    }
    // Whatever built the record, a loaded one always has a name per channel.
    d.channelNames.resize(kDmxChannels);
}

json WriteDmxJson(const DmxSettings& d) {
    auto levels = [](const std::array<uint8_t, kDmxChannels>& l) {
        json out = json::array();
        for (uint8_t v : l)
            out.push_back(static_cast<int>(v));
        return out;
    };
    // Starts as an array so that a record without scenes writes [], which clears the list on
    // reading. A null would fail the reader's array test and leave old scenes in place.
    json scenes = json::array();
    for (const DmxScene& s : d.scenes)
        scenes.push_back(json{{"name", s.name}, {"channels", levels(s.channels)}});
    return json{{"transport", d.transport},
                {"address", d.address},
                {"universe", d.universe},
                {"priority", d.priority},
                {"sourceName", d.sourceName},
                {"serialPort", d.serialPort},
                {"refreshHz", d.refreshHz},
                {"sacnCid", d.sacnCid},
                {"autoStart", d.autoStart},
                {"channels", levels(d.channels)},
                {"channelNames", d.channelNames},
                {"visibleChannels", d.visibleChannels},
                {"master", d.master},
                {"blackout", d.blackout},
                {"fadeSeconds", static_cast<double>(d.fadeSeconds)},
                {"scenes", std::move(scenes)}};
}

#include "state/plugin_list_record.h"

#include "audio/engine/audio_mix.h"
#include "plugins/plugin_chain.h"
#include "state/json_readers.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

json RequestJson(const vst::PluginLoadRequest& r) {
    json o = json::object();
    WritePathJson(o, "path", r.path);
    if (!r.vst3Class.empty()) o["vst3Class"] = r.vst3Class;
    o["bypass"] = r.bypass;
    if (!r.state.empty()) o["state"] = EncodeBase64(r.state);
    return o;
}

} // namespace

void ReadPluginListJson(const json& value, vst::PluginChain& chain) {
    const json* list = JsonMember(value, "vstPlugins");
    if (list == nullptr || !list->is_array()) return;
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        vst::PluginLoadRequest request;
        request.path = ReadPathJson(e, "path", std::string());
        if (request.path.empty()) continue;
        request.vst3Class = JsonGetString(e, "vst3Class", std::string());
        request.bypass = JsonGetBool(e, "bypass", false);
        const std::string state = JsonGetString(e, "state", std::string());
        if (!state.empty()) request.state = DecodeBase64(state);
        chain.enqueue(std::move(request));
    }
}

json WritePluginListJson(const vst::PluginChain& chain) {
    json list = json::array();
    for (const auto& slot : chain.slots()) {
        if (!slot.plugin || !slot.plugin->isLoaded()) continue;
        json o = json::object();
        WritePathJson(o, "path", slot.plugin->path());
        const std::string classId = slot.plugin->classId();
        if (!classId.empty()) o["vst3Class"] = classId;
        o["bypass"] = slot.bypass;
        o["state"] = EncodeBase64(slot.plugin->getState());
        list.push_back(std::move(o));
    }
    for (const auto& r : chain.pendingRequests())
        list.push_back(RequestJson(r));
    for (const auto& r : chain.missingRequests())
        list.push_back(RequestJson(r));
    return list;
}

namespace {

// One stored rack: the rack's plug-ins, null when it has none.
void AppendRack(json& racks, const char* kind, int index, const audio::MixFxRack* rack) {
    if (rack == nullptr) return;
    json plugins = WritePluginListJson(rack->plugins);
    if (plugins.empty()) return;
    json o = json::object();
    o[kind] = index;
    o["vstPlugins"] = std::move(plugins);
    racks.push_back(std::move(o));
}

// A stored rack number: a whole number below `count`, else -1 (no wrapping of large numbers into range).
int64_t RackNumber(const json& value, int count) {
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        return n < static_cast<uint64_t>(count) ? static_cast<int64_t>(n) : -1;
    }
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        return n >= 0 && n < count ? n : -1;
    }
    return -1;
}

bool HasPluginEntry(const json& element) {
    const json* list = JsonMember(element, "vstPlugins");
    if (list == nullptr || !list->is_array()) return false;
    for (const json& e : *list)
        if (e.is_object() && !ReadPathJson(e, "path", std::string()).empty()) return true;
    return false;
}

} // namespace

json WriteMixRacksJson(const audio::AudioMix& mix) {
    json racks = json::array();
    for (int s = 0; s < audio::AudioMix::kInputStrips; ++s)
        AppendRack(racks, "input", s, mix.stripRack(s));
    for (int b = 0; b < audio::AudioMix::kBuses; ++b)
        AppendRack(racks, "bus", b, mix.busRack(b));
    return racks.empty() ? json() : racks;
}

void ReadMixRacksJson(const json& root, audio::AudioMix& mix) {
    const json* racks = JsonMember(root, "mixRacks");
    if (racks == nullptr || !racks->is_array()) return;
    for (const json& e : *racks) {
        if (!e.is_object() || !HasPluginEntry(e)) continue;
        audio::MixFxRack* rack = nullptr;
        if (const json* strip = JsonMember(e, "input")) {
            const int64_t n = RackNumber(*strip, audio::AudioMix::kInputStrips);
            if (n >= 0) rack = mix.stripRackOrCreate(static_cast<int>(n));
        } else if (const json* bus = JsonMember(e, "bus")) {
            const int64_t n = RackNumber(*bus, audio::AudioMix::kBuses);
            if (n >= 0) rack = mix.busRackOrCreate(static_cast<int>(n));
        }
        if (rack != nullptr) ReadPluginListJson(e, rack->plugins);
    }
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<uint8_t> DecodeBase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const char ch : text) {
        int v;
        if (ch == '=') break;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>((bits >> count) & 0xff));
        }
    }
    return out;
}

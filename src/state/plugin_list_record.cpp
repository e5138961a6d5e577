/*
 * Converts between a plug-in chain and its JSON list. Reading turns each usable element into a
 * load request and queues it; writing gathers loaded plug-ins, waiting requests and missing ones
 * into the same object shape, so one reader serves all three. Plug-in state is binary, so it
 * passes through the base64 pair at the end to fit in a JSON string.
 */
#include "state/plugin_list_record.h"

#include "plugins/plugin_chain.h"
#include "state/json_readers.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

// Empty class and state are left out; the reader turns an absent key back into an empty value, so
// nothing is lost.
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
        // A slot without a loaded plug-in has no state to ask for; requests not yet loaded come
        // from the two lists below.
        if (!slot.plugin || !slot.plugin->isLoaded()) continue;
        json o = json::object();
        WritePathJson(o, "path", slot.plugin->path());
        const std::string classId = slot.plugin->classId();
        if (!classId.empty()) o["vst3Class"] = classId;
        o["bypass"] = slot.bypass;
        o["state"] = EncodeBase64(slot.plugin->getState());
        list.push_back(std::move(o));
    }
    // Requests carry no mark of being pending or missing, so the next reading queues both like any
    // other plug-in and they are tried again.
    for (const auto& r : chain.pendingRequests())
        list.push_back(RequestJson(r));
    for (const auto& r : chain.missingRequests())
        list.push_back(RequestJson(r));
    return list;
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the exact
    // final length.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes. Bytes 77, 97, 110 become "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may remain; the absent ones count as zero bits and padding fills the group:
    // 77 alone gives "TQ==", 77 and 97 give "TWE=".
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
        // Older bits fall off the top of the unsigned value harmlessly, since at most 12 are still
        // waiting for output at any time.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // For "TWFu" the count runs 6, 12 (emits 77, leaves 4), 10 (emits 97, leaves 2), 8 (emits
        // 110, leaves 0).
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>((bits >> count) & 0xff));
        }
    }
    return out;
}

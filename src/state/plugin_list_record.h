#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace vst {
class PluginChain;
}

// The plug-ins of a playlist as "vstPlugins" inside the playlist object (state.json and playlist exports): one
// object per plug-in with "path" (byte for byte, see WritePathJson), "vst3Class" (VST3 only), "bypass" and "state" (the plug-in's state as base64).
// Reading only queues load requests on the chain; the plug-ins are loaded later, one per frame, and only from the
// user's plug-in folders. UI thread only; nothing here fails.

// Appends one load request per usable element of value["vstPlugins"] to the chain's queue: elements that are no
// objects or have an empty "path" are skipped.
void ReadPluginListJson(const nlohmann::json& value, vst::PluginChain& chain);
// The chain's loaded plug-ins in slot order (each with its current state), then the requests still waiting to be
// loaded, then those kept aside as missing, so that saving loses none of them.
nlohmann::json WritePluginListJson(const vst::PluginChain& chain);

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string EncodeBase64(const std::vector<uint8_t>& bytes);
// Tolerant reverse: characters outside the alphabet are skipped, the first '=' ends the text, bits that do not make
// up a whole byte are dropped.
std::vector<uint8_t> DecodeBase64(const std::string& text);

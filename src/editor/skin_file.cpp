/*
 * Turns a skin document into JSON text, writes it to disk, and makes a usable file name from a
 * skin name. SaveSkinFile builds the whole text with WriteSkinJson before the file writer is
 * called. Nothing here keeps state between calls.
 */
#include "editor/skin_file.h"

#include "platform/files.h"
#include "platform/json_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace Velloq {

namespace {

// Writes the lowest byte first: 0x80332211 becomes "#11223380". The nine characters and the
// terminator fit in the buffer.
std::string ColorText(uint32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF,
                  (c >> 24) & 0xFF);
    return buffer;
}

void PutNumber(nlohmann::json& object, const char* key, float v) {
    if (v != 0.0f) object[key] = static_cast<double>(v);
}

void PutText(nlohmann::json& object, const char* key, const std::string& text) {
    if (!text.empty()) object[key] = text;
}

} // namespace

std::string WriteSkinJson(const ui::SkinDocument& document) {
    nlohmann::json root = nlohmann::json::object();
    root["name"] = document.name;
    // One positive dimension is enough to write both, so a zero can appear here. nlohmann turns a
    // list of pairs that start with a string into an object.
    if (document.w > 0 || document.h > 0)
        root["size"] = {{"w", static_cast<double>(document.w)}, {"h", static_cast<double>(document.h)}};
    nlohmann::json elements = nlohmann::json::array();
    for (const ui::SkinElement& e : document.elements) {
        nlohmann::json item = nlohmann::json::object();
        item["type"] = ui::SkinTypeName(e.type);
        item["x"] = static_cast<double>(e.x);
        item["y"] = static_cast<double>(e.y);
        PutNumber(item, "w", e.w);
        PutNumber(item, "h", e.h);
        PutNumber(item, "rounding", e.rounding);
        PutNumber(item, "size", e.size);
        PutText(item, "text", e.text);
        PutText(item, "value", e.value);
        PutText(item, "onClick", e.onClick);
        PutText(item, "format", e.format);
        PutText(item, "image", e.image);
        item["color"] = ColorText(e.color);
        item["bg"] = ColorText(e.bg);
        elements.push_back(std::move(item));
    }
    root["elements"] = std::move(elements);
    return platform::JsonDump(root, 2);
}

bool SaveSkinFile(const std::string& path, const ui::SkinDocument& document) {
    // The text is a temporary that lives until the call returns, so its bytes stay valid during
    // the write.
    return platform::WriteFileAtomic(path, "skin", false, platform::ByteView(WriteSkinJson(document)));
}

std::string SanitizeSkinName(const std::string& name) {
    std::string out = name;
    // Bytes of multi-byte UTF-8 characters are 0x80 or above and never match these ASCII
    // characters.
    for (char& c : out)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    out = platform::Trim(out, " \t");
    return out.empty() ? "skin" : out;
}

} // namespace Velloq

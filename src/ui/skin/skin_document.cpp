/*
 * Reads skins from JSON into a SkinDocument and edits the elements it holds. LoadSkinFile passes
 * the text of a file to ParseSkinJson, which clears the document, copies the fields with forgiving
 * readers and then refuses the skin if a position or size is not finite. Elements are addressed by
 * their index in the list, and hitTest searches from the end, so a later element wins over an
 * earlier one. The folder functions list the skin files and build the paths of their assets.
 */
#include "ui/skin/skin_document.h"

#include "platform/app_folders.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace ui {

namespace {

// The place in this table plus one is the type number ("rect" is 1, "image" 9). SkinTypeName and
// ParseSkinJson both rely on this order and on the count of nine, so a new name goes at the end
// and both bounds grow with it.
const char* const kTypeNames[] = {"rect", "text", "button", "spl", "waveform", "vu", "fader", "tracklist", "image"};

// Each channel must lie in 0..255, as a larger one would spill into its neighbour. Pack(0x22,
// 0x26, 0x30) gives 0xFF302622.
constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The readers below answer the default for a missing key and for a value of
// another JSON type: one hand-edited skin must never stop the player.
std::string StringOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// true reads as 1 and false as 0; a number in quotes is a string and reads as 0.
float NumberOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0.0f;
    if (it->is_number()) return static_cast<float>(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1.0f : 0.0f;
    return 0.0f;
}

uint32_t ColorOf(const nlohmann::json& object, const char* key, uint32_t fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? ParseSkinColor(it->get<std::string>(), fallback) : fallback;
}

// A number of the file beyond the range of a float reads as infinite (as does an element's far edge beyond it);
// such a skin is refused: nothing can be drawn there.
std::string CheckNumbers(const SkinDocument& doc) {
    if (!std::isfinite(doc.w) || !std::isfinite(doc.h)) return "rozmer platna skinu neni konecne cislo";
    // The message counts from 1 and over the elements kept, so items skipped by the parser are not
    // counted.
    for (size_t i = 0; i < doc.elements.size(); ++i) {
        const SkinElement& e = doc.elements[i];
        // The far edges are tested too, because two finite numbers can add up to infinity: x and w
        // of 3e38 each pass alone, but their sum does not fit a float.
        for (float v : {e.x, e.y, e.w, e.h, e.rounding, e.size, e.x + e.w, e.y + e.h})
            if (!std::isfinite(v)) return "prvek " + std::to_string(i + 1) + " skinu ma cislo, ktere neni konecne";
    }
    return std::string();
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

const char* SkinTypeName(int32_t type) {
    return type >= 1 && type <= 9 ? kTypeNames[type - 1] : "unknown";
}

// Accepts "#RRGGBB" and "#RRGGBBAA" in either letter case; without the last pair alpha stays 255.
// "#22263080" gives 0x80302622. One bad digit makes the whole text fall back.
uint32_t ParseSkinColor(const std::string& text, uint32_t fallback) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return fallback;
    uint32_t parts[4] = {0, 0, 0, 255};
    // Both accepted lengths are odd, so after the '#' the digits come in full pairs and i + 1
    // stays inside the text. i = 1, 3, 5, 7 fills parts 0 to 3.
    for (size_t i = 1; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return fallback;
        parts[(i - 1) / 2] = static_cast<uint32_t>(hi * 16 + lo);
    }
    return Pack(parts[0], parts[1], parts[2], parts[3]);
}

bool ParseSkinJson(const std::string& text, SkinDocument& out, std::string* error) {
    // Cleared first so that nothing of an earlier skin survives a failed parse. When only the
    // elements array is missing, the name and size already read stay in out.
    out = SkinDocument{};
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        SetError(error, std::string("JSON parse: ") + e.what());
        return false;
    }
    if (!root.is_object()) {
        SetError(error, "korenovy prvek neni objekt");
        return false;
    }
    out.name = StringOf(root, "name");
    auto size = root.find("size");
    if (size != root.end() && size->is_object()) {
        out.w = NumberOf(*size, "w");
        out.h = NumberOf(*size, "h");
    }
    auto elements = root.find("elements");
    if (elements == root.end() || !elements->is_array()) {
        SetError(error, "chybi pole 'elements'");
        return false;
    }
    for (const nlohmann::json& item : *elements) {
        // Skipped items leave no gap, so an element's index can be lower than its place in the
        // file.
        if (!item.is_object()) continue;
        SkinElement e;
        const std::string type = StringOf(item, "type");
        // An unknown type name keeps the default type of SkinElement, and the element is still
        // added.
        for (int32_t t = 1; t <= 9; ++t)
            if (type == kTypeNames[t - 1]) e.type = t;
        e.x = NumberOf(item, "x");
        e.y = NumberOf(item, "y");
        e.w = NumberOf(item, "w");
        e.h = NumberOf(item, "h");
        e.rounding = NumberOf(item, "rounding");
        e.size = NumberOf(item, "size");
        e.text = StringOf(item, "text");
        e.value = StringOf(item, "value");
        e.onClick = StringOf(item, "onClick");
        e.format = StringOf(item, "format");
        e.image = StringOf(item, "image");
        e.color = ColorOf(item, "color", kSkinWhite);
        e.bg = ColorOf(item, "bg", kSkinDefaultBg);
        out.elements.push_back(std::move(e));
    }
    const std::string numbers = CheckNumbers(out);
    // Checked once everything is read; a refused skin leaves an empty document, not a partly
    // usable one.
    if (!numbers.empty()) {
        out = SkinDocument{};
        SetError(error, numbers);
        return false;
    }
    return true;
}

bool LoadSkinFile(const std::string& path, SkinDocument& out, std::string* error) {
    std::string text;
    if (!platform::ReadWholeFile(path, text)) {
        // ParseSkinJson, which otherwise clears the document, is not reached here.
        out = SkinDocument{};
        SetError(error, "soubor nejde precist: " + path);
        return false;
    }
    return ParseSkinJson(text, out, error);
}

// Creates the folder when it is not there yet. The path is returned even if that fails;
// ListSkinFiles answers an empty list for a folder it cannot open.
std::string SkinsFolder() {
    const std::string folder = platform::AppDataFolder("ulvo", "Vyx Player") + "/skins";
    if (!IsFolder(folder)) platform::CreateFolder(folder);
    return folder;
}

std::vector<std::string> ListSkinFiles(const std::string& folder) {
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test keeps size() - 5 from wrapping around for short names. The ending is
        // compared exactly, so "A.JSON" is left out.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        const std::string path = folder + "/" + name;
        if (IsFolder(path)) continue;
        paths.push_back(path);
    }
    ::closedir(dir);
    // readdir promises no order; sorting keeps the list the same between calls.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Joins folder and name, or answers an empty string for a refused name. Only the text is examined;
// whether the file exists is not checked.
std::string SkinAssetPathIn(const std::string& folder, const std::string& name) {
    if (name.empty() || name.size() > 240) return std::string();
    if (name[0] == '/' || name[0] == '\\') return std::string();
    if (name.size() >= 2 && name[1] == ':') return std::string();
    if (name.find_first_of(":*?\"<>|\r\n\t") != std::string::npos) return std::string();
    size_t start = 0;
    // Walks the parts between slashes of either kind and refuses a part that is exactly "..":
    // "img/../a.png" is refused, "a..b.png" is not.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return std::string();
        start = end + 1;
    }
    return folder + "/" + name;
}

std::string SkinAssetPath(const std::string& name) {
    // Tried with a dummy folder first, so that a refused name does not make SkinsFolder create
    // anything on disk.
    if (SkinAssetPathIn(".", name).empty()) return std::string();
    return SkinAssetPathIn(SkinsFolder(), name);
}

// Sets the starting size and look for each type; fields not assigned here keep the defaults of
// SkinElement.
SkinElement MakeSkinElement(int32_t type, float x, float y) {
    SkinElement e;
    e.type = type;
    e.x = x;
    e.y = y;
    switch (type) {
    case kSkinRect:
        e.w = 140, e.h = 70, e.color = Pack(0x22, 0x26, 0x30), e.rounding = 6;
        break;
    case kSkinText:
        e.w = 140, e.h = 28, e.color = Pack(0xEB, 0xED, 0xF0), e.size = 18, e.text = "Text";
        break;
    case kSkinButton:
        e.w = 130, e.h = 44, e.bg = Pack(0x25, 0x32, 0x4A), e.rounding = 8, e.text = "Tlacitko";
        break;
    case kSkinSpl:
        e.w = 120, e.h = 64;
        break;
    case kSkinWaveform:
        e.w = 360, e.h = 72;
        break;
    case kSkinVu:
        e.w = 220, e.h = 16;
        break;
    case kSkinFader:
        e.w = 180, e.h = 16;
        break;
    case kSkinTrackList:
        e.w = 240, e.h = 160;
        break;
    case kSkinImage:
        e.w = 200, e.h = 120;
        break;
    default:
        // An unknown type gets a size as well, since hitTest passes over elements without width or
        // height.
        e.w = 100, e.h = 40;
        break;
    }
    return e;
}

int32_t SkinDocument::addElement(int32_t type, float x, float y) {
    elements.push_back(MakeSkinElement(type, x, y));
    return static_cast<int32_t>(elements.size()) - 1;
}

// Runs from the last element to the first, so the later one wins where two overlap. Both edges
// count as inside: x 10 with w 100 is hit from 10 to 110. Answers -1 for no hit, which the editing
// methods below ignore.
int32_t SkinDocument::hitTest(float px, float py) const {
    for (int32_t i = static_cast<int32_t>(elements.size()) - 1; i >= 0; --i) {
        const SkinElement& e = elements[static_cast<size_t>(i)];
        if (e.w <= 0 || e.h <= 0) continue;
        if (px >= e.x && px <= e.x + e.w && py >= e.y && py <= e.y + e.h) return i;
    }
    return -1;
}

void SkinDocument::moveElement(int32_t index, float dx, float dy) {
    if (index < 0 || index >= static_cast<int32_t>(elements.size())) return;
    elements[static_cast<size_t>(index)].x += dx;
    elements[static_cast<size_t>(index)].y += dy;
}

void SkinDocument::resizeElement(int32_t index, float dw, float dh) {
    if (index < 0 || index >= static_cast<int32_t>(elements.size())) return;
    SkinElement& e = elements[static_cast<size_t>(index)];
    // The top-left corner stays put and a side never ends below 4: a width of 10 changed by -8
    // becomes 4, not 2.
    e.w = std::max(4.0f, e.w + dw);
    e.h = std::max(4.0f, e.h + dh);
}

// Later elements move down by one, so an index kept from before the call may name another element
// or none.
void SkinDocument::removeElement(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(elements.size())) return;
    elements.erase(elements.begin() + index);
}

// The declared size is widened to the far edges of the elements: a canvas 300 wide with an element
// at x 250 and w 100 becomes 350. Elements at negative positions do not extend it to the left or
// upwards.
ImVec2 SkinCanvasSize(const SkinDocument& document) {
    if (document.elements.empty()) return ImVec2(0, 0);
    ImVec2 canvas(document.w, document.h);
    for (const SkinElement& e : document.elements) {
        canvas.x = std::max(canvas.x, e.x + e.w);
        canvas.y = std::max(canvas.y, e.y + e.h);
    }
    // The negated comparison also catches NaN, which canvas.x < 1.0f would let through.
    if (!(canvas.x >= 1.0f)) canvas.x = 320.0f;
    if (!(canvas.y >= 1.0f)) canvas.y = 240.0f;
    return canvas;
}

} // namespace ui

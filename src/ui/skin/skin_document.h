#pragma once

#include <cstdint>
#include <functional>
#include <imgui.h>
#include <string>
#include <vector>

struct AppUiState;
class Playlist;

// A skin: a player face made of freely placed elements (rectangles, texts,
// buttons, meters, a fader, a waveform, a track list, pictures) bound by name
// to the player's values and actions. This file holds the in-memory document,
// its reader, the editing operations the skin editor uses and the helpers that
// find the skins folder and its files. The player and the skin editor share it.
//
// Units: skin pixels (floats) relative to the skin's origin; colours packed as
// R | G << 8 | B << 16 | A << 24. Paths are UTF-8. UI thread only.
//
// Failure convention: the reader never throws; it answers false with an error
// text for a document it refuses, and reads a key holding a value of the wrong
// JSON type as that key's default.
namespace ui {

class BindingRegistry;
struct SkinContext;

enum SkinElementType : int32_t {
    kSkinNone = 0,
    kSkinRect = 1,
    kSkinText = 2,
    kSkinButton = 3,
    kSkinSpl = 4,
    kSkinWaveform = 5,
    kSkinVu = 6,
    kSkinFader = 7,
    kSkinTrackList = 8,
    kSkinImage = 9,
};

// The name of a type in the file ("rect" ... "image"); "unknown" for 0 and
// anything outside 1..9.
const char* SkinTypeName(int32_t type);

constexpr uint32_t kSkinWhite = 0xFFFFFFFFu;
constexpr uint32_t kSkinDefaultBg = 0x34u | 0x37u << 8 | 0x3Cu << 16 | 0xFFu << 24;

// The largest canvas, in skin pixels, the full-window mode makes a window and
// a shape mask of; a larger skin is shown in the player area only.
constexpr float kSkinMaxExtent = 16384.0f;

struct SkinElement {
    int32_t type = kSkinNone;
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    uint32_t color = kSkinWhite;
    uint32_t bg = kSkinDefaultBg;
    float rounding = 0.0f;
    float size = 0.0f; // font size in pixels, 0 = the current font
    std::string text;
    std::string value;   // name of a number, text or flag binding
    std::string onClick; // name of an action binding
    std::string format;  // "mmss", "int" or other
    std::string image;   // file name inside the skins folder

    bool operator==(const SkinElement&) const = default;
};

// Returns the texture of a picture named in a skin, filling in its size; null
// (and 0 x 0) when there is none.
using SkinImageLoader = std::function<ImTextureID(const std::string& name, int& width, int& height)>;

struct SkinDocument {
    std::string name;
    float w = 0.0f, h = 0.0f;          // canvas size; 0 = taken from the elements
    std::vector<SkinElement> elements; // drawn in order: later ones on top

    bool operator==(const SkinDocument&) const = default;

    // Editing (the skin editor). An invalid index changes nothing.
    // Appends an element of the type with the editor's defaults; its index.
    int32_t addElement(int32_t type, float x, float y);
    // The topmost element whose rectangle (edges included) holds the point;
    // elements with w <= 0 or h <= 0 are never hit. -1 for none.
    int32_t hitTest(float x, float y) const;
    void moveElement(int32_t index, float dx, float dy);
    // w += dw, h += dh, each raised to 4 when below 4.
    void resizeElement(int32_t index, float dw, float dh);
    void removeElement(int32_t index);

    // Draws the skin with its top-left at origin into the current window.
    // live: the controls work on the context's selected playlist; otherwise
    // nothing reacts to the mouse. preview: the player widgets show sample
    // content (not live). images may be empty.
    void render(ImVec2 origin, const SkinContext& context, const BindingRegistry& bindings, bool live,
                const SkinImageLoader& images, bool preview) const;
};

// An element of the type at (x, y) with the editor's per-type defaults.
SkinElement MakeSkinElement(int32_t type, float x, float y);

// How big the skinned player is: the larger of the declared size and the
// elements' far edges, 320 x 240 where that is below 1. 0 x 0 without elements.
ImVec2 SkinCanvasSize(const SkinDocument& document);

// "#rrggbb" or "#rrggbbaa" (hex digits of either case) packed; fallback for
// any other text.
uint32_t ParseSkinColor(const std::string& text, uint32_t fallback);

// Reads a skin from JSON text into out (reset first). False with *error set
// for broken JSON ("JSON parse: ..."), a root that is not an object, a missing
// "elements" array, or sizes outside kSkinMaxExtent. error may be null.
bool ParseSkinJson(const std::string& text, SkinDocument& out, std::string* error);

// Reads the whole file and parses it; "soubor nejde precist: <path>" when the
// file cannot be read.
bool LoadSkinFile(const std::string& path, SkinDocument& out, std::string* error);

// The skins folder ("skins" in the settings folder), created when missing.
std::string SkinsFolder();

// Full paths of the "*.json" files (not folders) in folder, in byte order.
std::vector<std::string> ListSkinFiles(const std::string& folder);

// The path of a picture named in a skin, inside SkinsFolder(); empty for a
// name that could leave the folder or is not a plain relative name.
std::string SkinAssetPath(const std::string& name);
// The same check against a given folder (tests, the editor's copy).
std::string SkinAssetPathIn(const std::string& folder, const std::string& name);

} // namespace ui

#pragma once

#include "ui/skin/binding_registry.h"
#include "ui/skin/skin_document.h"

#include <string>

class Player;
struct AppUiState;

// The player's side of skins: the main window's skin reader and renderer.
// UI thread only; the pictures are textures of the main window's GL context.
namespace ui {

struct MainWindowParts;
struct MainWindowSkin;

// Reads the skin file into what the main window keeps (boxes and document);
// false when it cannot be read (the reason is logged).
bool LoadMainWindowSkin(const std::string& path, MainWindowSkin& skin);

// The texture of a picture named in a skin (SkinAssetPath), from the main
// window's texture cache; null and 0 x 0 when the name is refused or the file
// cannot be decoded.
ImTextureID LoadSkinImage(const std::string& name, int& width, int& height);

// Replaces the main window's skin placeholders: skins are read with
// LoadMainWindowSkin and drawn live with the default bindings over the
// context (built once, on the first skin frame). The context's objects must
// outlive the main window.
void InstallSkinParts(MainWindowParts& parts, const SkinContext& context);

} // namespace ui

#include <array>
#include <cstdint>
#include <vector>

namespace ui {

// The window shape of the skinned full window: the alpha of the picture
// (rgba, pictureW x pictureH) stretched over the image element's rectangle
// (its own size when positive, else the picture's), nearest neighbour, in a
// transparent mask of canvasW x canvasH (4 bytes a pixel); pixels outside the
// canvas are skipped.
std::vector<uint8_t> BuildSkinAlphaMask(const SkinElement& image, const uint8_t* rgba, int pictureW, int pictureH,
                                        int canvasW, int canvasH);

// What the full-window mode applies: the canvas size (whole pixels) and the
// window shape from the first image element with a picture name (empty when
// there is none or its file cannot be read: no shape). False for a document
// without elements and for a canvas wider or higher than kSkinMaxExtent.
bool SkinWindowShape(const SkinDocument& document, int& canvasW, int& canvasH, std::vector<std::array<int, 4>>& shape);

} // namespace ui

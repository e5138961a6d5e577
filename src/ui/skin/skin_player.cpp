/*
 * Connects skin documents to the main window. InstallSkinParts stores the context and hands over
 * two callbacks: one turns a skin file into the element boxes and shared document the window
 * keeps, the other draws that document live with pictures from a texture cache. Drawing and
 * picture loading go through one shared state, so the context has to be installed before the first
 * skin frame. The second half separately derives a window shape from a picture's alpha.
 */
#include "ui/skin/skin_player.h"

#include "platform/log.h"
#include "platform/texture_cache.h"
#include "ui/main/main_window.h"

#include <memory>

namespace ui {

namespace {

struct SkinPlayerState {
    SkinContext context;
    BindingRegistry bindings;
    bool bound = false;
    platform::ImageTextureCache textures;
};

SkinPlayerState& State() {
    static SkinPlayerState* state = new SkinPlayerState(); // outlives the windows; textures go with the context
    return *state;
}

} // namespace

bool LoadMainWindowSkin(const std::string& path, MainWindowSkin& skin) {
    auto document = std::make_shared<SkinDocument>();
    std::string error;
    if (!LoadSkinFile(path, *document, &error)) {
        platform::Log("skin: %s nejde nacist: %s", path.c_str(), error.c_str());
        return false;
    }
    // Drops what an earlier skin left, since the loop below appends; a failed load has returned
    // before this and leaves skin as it was.
    skin = MainWindowSkin{};
    skin.width = document->w;
    skin.height = document->h;
    for (const SkinElement& e : document->elements)
        skin.elements.emplace_back(e.x, e.y, e.w, e.h);
    // Moved last because the size and boxes above are read through this pointer.
    skin.document = std::move(document);
    return true;
}

ImTextureID LoadSkinImage(const std::string& name, int& width, int& height) {
    width = height = 0;
    const std::string path = SkinAssetPath(name);
    if (path.empty()) return nullptr;
    return State().textures.get(platform::CurrentShareGroup(), path, width, height);
}

void InstallSkinParts(MainWindowParts& parts, const SkinContext& context) {
    SkinPlayerState& st = State();
    st.context = context;
    // Makes the next skin frame bind again, so the bindings follow the context just stored.
    st.bound = false;
    parts.loadSkin = LoadMainWindowSkin;
    parts.renderSkin = [](const MainWindowSkin& skin, ImVec2 origin) {
        SkinPlayerState& s = State();
        if (!skin.document) return;
        if (!s.bound) {
            BuildDefaultBindings(s.bindings, s.context);
            s.bound = true;
        }
        skin.document->render(origin, s.context, s.bindings, true, LoadSkinImage, false);
    };
}

} // namespace ui

#include "platform/images.h"
#include "platform/window_rules.h"

namespace ui {

std::vector<uint8_t> BuildSkinAlphaMask(const SkinElement& image, const uint8_t* rgba, int pictureW, int pictureH,
                                        int canvasW, int canvasH) {
    std::vector<uint8_t> mask(static_cast<size_t>(std::max(0, canvasW)) * static_cast<size_t>(std::max(0, canvasH)) * 4,
                              0);
    // The mask already has its full size here and stays wholly transparent; a canvas side of 0 or
    // less gives an empty vector.
    if (!rgba || pictureW <= 0 || pictureH <= 0 || canvasW <= 0 || canvasH <= 0) return mask;
    const int left = static_cast<int>(image.x), top = static_cast<int>(image.y);
    const int w = image.w > 0 ? static_cast<int>(image.w) : pictureW;
    const int h = image.h > 0 ? static_cast<int>(image.h) : pictureH;
    for (int row = 0; row < h; ++row) {
        const int y = top + row;
        if (y < 0 || y >= canvasH) continue;
        // Nearest row by truncation, in 64 bits so the product cannot overflow: 100 picture rows
        // over h = 200 put row 199 at 19900 / 200 = 99.
        const int sy = std::min(pictureH - 1, static_cast<int>(static_cast<int64_t>(pictureH) * row / h));
        for (int col = 0; col < w; ++col) {
            const int x = left + col;
            if (x < 0 || x >= canvasW) continue;
            const int sx = std::min(pictureW - 1, static_cast<int>(static_cast<int64_t>(pictureW) * col / w));
            // Copies the fourth byte, alpha, and leaves the colour bytes at 0.
            mask[(static_cast<size_t>(y) * canvasW + x) * 4 + 3] =
                rgba[(static_cast<size_t>(sy) * pictureW + sx) * 4 + 3];
        }
    }
    return mask;
}

bool SkinWindowShape(const SkinDocument& document, int& canvasW, int& canvasH, std::vector<std::array<int, 4>>& shape) {
    shape.clear();
    const ImVec2 canvas = SkinCanvasSize(document);
    // A refused document leaves canvasW and canvasH untouched, with shape already emptied.
    if (document.elements.empty() || canvas.x > kSkinMaxExtent || canvas.y > kSkinMaxExtent) return false;
    canvasW = static_cast<int>(canvas.x);
    canvasH = static_cast<int>(canvas.y);
    for (const SkinElement& e : document.elements) {
        if (e.type != kSkinImage || e.image.empty()) continue;
        const std::string path = SkinAssetPath(e.image);
        std::vector<uint8_t> rgba;
        int pw = 0, ph = 0;
        if (!path.empty() && platform::DecodeImageFile(path, rgba, pw, ph) && pw > 0 && ph > 0) {
            const std::vector<uint8_t> mask = BuildSkinAlphaMask(e, rgba.data(), pw, ph, canvasW, canvasH);
            shape = platform::ShapeFromAlphaMask(mask.data(), canvasW, canvasH, 8);
        }
        // Reached after a failed decode too, so later pictures are not tried.
        break;
    }
    return true;
}

} // namespace ui

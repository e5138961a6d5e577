/*
 * Lays out subtitle text over a video picture and draws it, with a font of the user's choice
 * loaded on demand. Drawing looks the font up in a cache kept per ImGui context; a font not there
 * yet is marked as pending, and the text is left out until the step between frames has loaded it
 * into the window's atlas. A font that fails to load is remembered as tried, and the application's
 * font is used instead. The layout needs no ImGui state and works from the picture's size alone.
 */
#include "ui/video/subtitle_overlay.h"

#include "platform/fonts.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "ui/style/fonts.h"

#include <algorithm>
#include <map>

namespace ui {

namespace {

struct FontEntry {
    std::string name;       // the file the entry is for
    ImFont* font = nullptr; // loaded into the context's atlas
    bool tried = false;
    bool pending = false; // a frame asked for it; loaded between frames
};
// Keyed by context because a font pointer is only valid in the atlas of the context it was loaded
// for; two windows with the same style each load their own.
std::map<ImGuiContext*, FontEntry>& FontCache() {
    static std::map<ImGuiContext*, FontEntry> cache;
    return cache;
}

// Bold without a bold file of its own falls back to the regular file.
std::string WantedFontFile(const SubtitleStyle& st) {
    return st.bold && !st.fontFileBold.empty() ? st.fontFileBold : st.fontFile;
}

bool AtlasHolds(ImFontAtlas* atlas, ImFont* font) {
    for (ImFont* f : atlas->Fonts)
        if (f == font) return true;
    return false;
}

} // namespace

ImFont* SubtitleFont(const SubtitleStyle& style, bool* loading) {
    if (loading) *loading = false;
    const std::string wanted = WantedFontFile(style);
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (wanted.empty() || !context) return nullptr;
    FontEntry& entry = FontCache()[context];
    // The atlas may have been rebuilt without this font. The pointer is only compared, not
    // followed, and a fresh entry makes the font be asked for again.
    if (entry.font && !AtlasHolds(ImGui::GetIO().Fonts, entry.font)) entry = FontEntry();
    if (entry.name != wanted) {
        entry.font = nullptr;
        entry.tried = false;
        entry.name = wanted;
    }
    // After a failed load the entry has no font but counts as tried, so the file is not attempted
    // on every frame. Another file name clears that mark.
    if (!entry.font && !entry.tried) entry.pending = true;
    if (loading) *loading = entry.pending;
    return entry.font;
}

bool ApplySubtitleFontChanges(platform::GuiWindow& window) {
    auto it = FontCache().find(window.imguiContext);
    if (it == FontCache().end() || !it->second.pending) return false;
    FontEntry& entry = it->second;
    // Both marks are set before the attempt, so the early return for an unsuitable name also
    // counts as a finished try and the text stops waiting.
    entry.pending = false;
    entry.tried = true;
    if (!platform::HasFontFileNameForm(entry.name)) {
        platform::Log("titulky: nazev fontu neni holé jméno souboru, ignoruji");
        return false;
    }
    // A name the system's fonts do not have fails to load like a file that is not a font.
    const std::string path = platform::SystemFontPath(entry.name);
    ImFont* loaded = nullptr;
    if (!path.empty())
        window.changeFonts([&](ImFontAtlas& atlas) { loaded = AddFontWithFallback(atlas, path, 17.0f, false); });
    entry.font = loaded;
    if (loaded)
        platform::Log("titulky: nacten font %s", entry.name.c_str());
    else
        platform::Log("titulky: font %s nejde nacist, pouziju pismo aplikace", entry.name.c_str());
    return loaded != nullptr;
}

SubtitleLayout LayoutSubtitles(float y, float height, float width, const std::string& text, const SubtitleStyle& st) {
    SubtitleLayout out;
    if (text.empty() || width <= 8 || height <= 8) return out;
    size_t start = 0;
    // Empty lines are skipped and at most six are kept; further ones are dropped. The search ends
    // because start moves past the end of the text after the last line.
    while (start <= text.size() && out.lines.size() < 6) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) out.lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (out.lines.empty()) return out;
    const float count = static_cast<float>(out.lines.size());
    // A height of 1080 at 5 percent gives 54 px text and a 62.1 px line. Below 10 px the size is
    // raised to 10, and it is held to a quarter of the picture height.
    const float s = height * st.heightPct * 0.01f;
    out.size = s < 10.0f ? 10.0f : std::min(s, height * 0.25f);
    out.lineHeight = out.size * 1.15f;
    // Too tall a block is shrunk to fit: six lines at 270 px would need 1863 px of 1080, so the
    // line height becomes 180 and the text about 156.5 px.
    if (count * out.lineHeight > height) {
        out.lineHeight = height / count;
        out.size = out.lineHeight / 1.15f;
    }
    const float margin = height * st.marginPct * 0.01f;
    float top = st.atTop ? y + margin : y + height - margin - count * out.lineHeight;
    // A large margin cannot push the block out of the picture: first its bottom edge is held
    // inside, then its top.
    top = std::min(top, y + height - count * out.lineHeight);
    top = std::max(top, y);
    out.top = top;
    return out;
}

void DrawSubtitleOverlay(ImDrawList* list, float x, float y, float width, float height, const std::string& text,
                         const SubtitleStyle& st) {
    if (!list) return;
    SubtitleLayout layout = LayoutSubtitles(y, height, width, text, st);
    if (layout.lines.empty()) return;
    bool loading = false;
    ImFont* font = SubtitleFont(st, &loading);
    // The font the user chose comes in before the next frame: the text waits for it rather than show for a frame (on
    // a busy machine a long one) in the application's font.
    if (loading) return;
    const bool own = font != nullptr;
    if (!font) {
        font = ImGui::GetFont();
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        if (st.bold && atlas->Fonts.Size > 2) font = atlas->Fonts[2];
    }
    if (!font) return;
    static bool firstLogged = false;
    if (!firstLogged) {
        firstLogged = true;
        platform::Log("titulky: prvni vykresleni - %d radku, pismo %s, %.1f px, obraz %.0fx%.0f na Y %.0f",
                      static_cast<int>(layout.lines.size()), own ? "vlastni" : "aplikace", layout.size, width, height,
                      layout.top);
    }
    const float wrap = width * 0.92f;
    float top = layout.top;
    for (const std::string& line : layout.lines) {
        const char* begin = line.c_str();
        const char* end = begin + line.size();
        const ImVec2 measured = font->CalcTextSizeA(layout.size, FLT_MAX, wrap, begin, end);
        const float tx = x + (width - measured.x) * 0.5f;
        if (st.box) {
            const float m = layout.size * 0.15f;
            list->AddRectFilled(ImVec2(tx - m, top - m * 0.5f), ImVec2(tx + measured.x + m, top + layout.lineHeight),
                                st.boxColor, m * 0.5f);
        }
        if (st.shadow) {
            const float d = std::max(1.0f, layout.size * st.shadowPct * 0.01f);
            list->AddText(font, layout.size, ImVec2(tx + d, top + d), st.shadowColor, begin, end, wrap);
        }
        if (st.outline) {
            const float o = std::max(1.0f, layout.size * st.outlinePct * 0.01f);
            // The outline is the same text drawn eight times around the final position, so it has
            // to come before the text itself, which covers the middle.
            const float offsets[8][2] = {{-o, 0}, {o, 0}, {0, -o}, {0, o}, {-o, -o}, {o, -o}, {-o, o}, {o, o}};
            for (const auto& d : offsets)
                list->AddText(font, layout.size, ImVec2(tx + d[0], top + d[1]), st.outlineColor, begin, end, wrap);
        }
        list->AddText(font, layout.size, ImVec2(tx, top), st.color, begin, end, wrap);
        top += layout.lineHeight;
    }
}

} // namespace ui

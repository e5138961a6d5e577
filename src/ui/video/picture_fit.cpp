/*
 * Computes where a film's picture lies in a window and lets the user change that through a menu or
 * the Alt+arrow keys. Settings are kept per film in AppUiState::videoPicture under a key; a film
 * without an entry takes the shared defaults from the same AppUiState. The menu looks up and
 * stores by itself, while the key handler only edits the settings it is handed, so its caller has
 * to keep the result. The rectangle is worked out afresh from the settings on each call.
 */
#include "ui/video/picture_fit.h"

#include "ui/lang/translate.h"
#include "ui/main/widgets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

// Zoom as used for drawing: zero, negative or NaN counts as 1, so an unset value never collapses
// the picture.
float EffectiveZoom(float z) {
    return z > 0.0f ? std::min(std::max(z, 0.1f), 4.0f) : 1.0f;
}

// One zoom step: a result <= 0 (or NaN) goes back to 1, anything else is kept in 0.1 .. 4.
float StepZoom(float z, float delta) {
    // At the lower end 0.10 - 0.01 gives 0.09, which is still positive and so is held at 0.1
    // instead of jumping back to 1.
    const float v = z + delta;
    if (!(v > 0.0f)) return 1.0f;
    return std::min(std::max(v, 0.1f), 4.0f);
}

} // namespace

// Web addresses lose everything from the '?' on, so the same film asked for with other query
// parameters finds its settings again. Without a '?' find gives npos and substr keeps the whole
// text.
std::string FilmSettingsKey(const std::string& path) {
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return path.substr(0, path.find('?'));
    return path;
}

// Returns a copy and adds no entry, so a film nobody has adjusted keeps following later changes of
// the defaults.
video::PictureSettings LookupPictureSettings(const AppUiState& ui, const std::string& key) {
    auto it = ui.videoPicture.find(key);
    if (it != ui.videoPicture.end()) return it->second;
    video::PictureSettings defaults;
    defaults.fit = ui.videoFit;
    defaults.zoomX = ui.videoZoomX;
    defaults.zoomY = ui.videoZoomY;
    defaults.keepAspect = ui.videoKeepAspect;
    return defaults;
}

void StorePictureSettings(AppUiState& ui, const std::string& key, const video::PictureSettings& settings) {
    if (key.empty()) return;
    ui.videoPicture[key] = settings;
}

// The aspect is width / height; zero or less counts as 1. Without keepAspect the fit mode is
// ignored and the picture takes the whole area, but the zoom still applies.
PictureRect FitPictureRect(ImVec2 areaPos, ImVec2 areaSize, float aspect, int pictureWidth, int /*pictureHeight*/,
                           const video::PictureSettings& s) {
    const float W = areaSize.x, H = areaSize.y;
    const float r = aspect > 0.0f ? aspect : 1.0f;
    const float zx = EffectiveZoom(s.zoomX), zy = EffectiveZoom(s.zoomY);
    float w = W, h = H;
    if (s.keepAspect) {
        switch (s.fit) {
        // Fill: the smallest picture that covers the area. For 1000 x 1000 and aspect 2, W / r is
        // 500, less than H, so the picture becomes 2000 x 1000 and its sides are cut.
        case 1:
            if (H > W / r) {
                w = H * r;
                h = H;
            } else {
                w = W;
                h = W / r;
            }
            break;
        case 2:
            w = W;
            h = H;
            break;
        // The picture's own width, with the height taken from the aspect so that non-square pixels
        // keep their shape. While the width is unknown (0) the area's width is used.
        case 3:
            w = W;
            h = W / r;
            if (pictureWidth != 0) {
                w = float(pictureWidth);
                h = float(pictureWidth) / r;
            }
            break;
        // Fit whole, also for unknown modes. For 1920 x 1080 and aspect 2.4, W / r is 800, so the
        // picture is 1920 x 800 with bars of 140 above and below.
        default:
            if (H < W / r) {
                w = H * r;
                h = H;
            } else {
                w = W;
                h = W / r;
            }
            break;
        }
    }
    w *= zx;
    h *= zy;
    PictureRect out;
    // Centred; a picture larger than the area gets a negative offset and sticks out equally on
    // both sides.
    out.left = areaPos.x + (W - w) / 2;
    out.top = areaPos.y + (H - h) / 2;
    out.right = out.left + w;
    out.bottom = out.top + h;
    // The half pixel keeps float rounding from counting as overflow.
    out.overflow = w > W + 0.5f || h > H + 0.5f;
    return out;
}

void DrawPictureFitMenu(AppUiState& ui, const std::string& key) {
    if (!ImGui::BeginMenu(Translate("Přizpůsobení obrazu"))) return;
    const video::PictureSettings before = LookupPictureSettings(ui, key);
    // An unknown mode is shown as 0, just as FitPictureRect draws it. Changes are later measured
    // against this value, so the correction alone stores nothing.
    const int fitBefore = before.fit >= 0 && before.fit <= 3 ? before.fit : 0;
    video::PictureSettings s = before;
    int f = fitBefore;
    if (ImGui::MenuItem(Translate("Poměr stran podle filmu"), nullptr, s.keepAspect)) {
        s.keepAspect = !s.keepAspect;
        // Mode 2 fills the area even with the aspect kept, so leaving it would make the switch do
        // nothing.
        if (s.keepAspect && f == 2) f = 0;
    }
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Vypnuto: obraz vyplní celé okno. Zapnuto: zachová tvar podle filmu"));
    ImGui::Separator();
    struct Row {
        int value;
        const char* label;
        const char* tip;
    };
    static const Row kRows[] = {{0, "Vejít se celý", "celý obraz, po stranách pruhy"},
                                {1, "Vyplnit plochu", "bez pruhů, kraje se oříznou"},
                                {3, "Bez zvětšení", "jeden pixel obrazu = jeden pixel obrazovky"}};
    for (const Row& row : kRows) {
        if (ImGui::MenuItem(Translate(row.label), nullptr, f == row.value, s.keepAspect)) f = row.value;
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            Tooltip("%s",
                    s.keepAspect ? Translate(row.tip) : Translate("Platí jen se zapnutým poměrem stran podle filmu"));
    }
    ImGui::Separator();
    ImGui::TextUnformatted(Translate("Ruční zvětšení"));
    ImGui::PushItemWidth(8.0f * ImGui::GetFontSize());
    // Edited in percent on copies and written back only when a field reports a change, so
    // converting there and back can't alter an untouched zoom.
    float zx = s.zoomX * 100.0f, zy = s.zoomY * 100.0f;
    if (ImGui::DragFloat(Translate("Šířka"), &zx, 0.5f, 10.0f, 400.0f, "%.0f %%", ImGuiSliderFlags_AlwaysClamp))
        s.zoomX = zx / 100.0f;
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Násobí šířku, kterou vybralo přizpůsobení výše"));
    if (ImGui::DragFloat(Translate("Výška"), &zy, 0.5f, 10.0f, 400.0f, "%.0f %%", ImGuiSliderFlags_AlwaysClamp))
        s.zoomY = zy / 100.0f;
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Násobí výšku, kterou vybralo přizpůsobení výše"));
    ImGui::PopItemWidth();
    if (ImGui::MenuItem(Translate("Zpět na 100 %"), nullptr, false, s.zoomX != 1.0f || s.zoomY != 1.0f))
        s.zoomX = s.zoomY = 1.0f;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ImGui::IsWindowHovered())
        Tooltip("%s", Translate("Klávesami: Alt+←/→ šířka, Alt+↑/↓ výška"));
    ImGui::Separator();
    // Only the defaults change here; films with an entry of their own are found first by the
    // lookup.
    if (ImGui::MenuItem(Translate("Použít jako výchozí pro ostatní filmy"))) {
        ui.videoFit = f;
        ui.videoZoomX = s.zoomX;
        ui.videoZoomY = s.zoomY;
        ui.videoKeepAspect = s.keepAspect;
    }
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Filmy s vlastním nastavením si to své nechají"));
    s.fit = f;
    // Stored only on a real change: an entry made by merely opening the menu would cut the film
    // off from the defaults.
    if (s.keepAspect != before.keepAspect || f != fitBefore || s.zoomX != before.zoomX || s.zoomY != before.zoomY)
        StorePictureSettings(ui, key, s);
    ImGui::EndMenu();
}

// Returns true when a step was applied. Opposite arrows pressed together cancel out and count as
// nothing; holding a key repeats the step of one percentage point.
bool HandleZoomKeys(video::PictureSettings& s) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyAlt || io.KeyCtrl || io.KeyShift) return false;
    float dx = 0, dy = 0;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true)) dx -= 0.01f;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true)) dx += 0.01f;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true)) dy -= 0.01f;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true)) dy += 0.01f;
    if (dx == 0 && dy == 0) return false;
    s.zoomX = StepZoom(s.zoomX, dx);
    s.zoomY = StepZoom(s.zoomY, dy);
    return true;
}

// Seconds of a monotonic clock with an arbitrary start, unaffected by changes of the system time.
// An end time for DrawZoomOverlay must be built from this clock.
double ZoomOverlayClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DrawZoomOverlay(const video::PictureSettings& s, double until) {
    if (ZoomOverlayClock() >= until) return;
    char text[96];
    std::snprintf(text, sizeof text, "%s %.0f %%   %s %.0f %%", Translate("Šířka"), s.zoomX * 100.0f,
                  Translate("Výška"), s.zoomY * 100.0f);
    const ImVec2 pos(ImGui::GetWindowPos().x + 24, ImGui::GetWindowPos().y + 24);
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The box goes into the draw list before the text, since later entries are painted over
    // earlier ones.
    list->AddRectFilled(ImVec2(pos.x - 8, pos.y - 6), ImVec2(pos.x + size.x + 8, pos.y + size.y + 6),
                        IM_COL32(0, 0, 0, 170), 4.0f);
    list->AddText(pos, IM_COL32(235, 210, 120, 255), text);
}

} // namespace ui

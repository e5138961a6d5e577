/*
 * Collects the rectangles painted during a frame and shows which palette entry colours the one
 * under the mouse. A frame runs in a fixed order: InspectorBeginFrame empties the list and sets
 * the switch, drawing code adds regions, and DrawPaletteInspector then hit-tests the list, draws
 * the marker and passes a clicked key index to AppUiState. The switch and the list are statics
 * shared by these functions.
 */
#include "ui/main/palette_probe.h"

#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <cstring>

namespace ui {

namespace {

bool g_on = false;

ImVector<InspectorRegion>& Regions() {
    static ImVector<InspectorRegion> regions;
    return regions;
}

} // namespace

void InspectorBeginFrame(bool on) {
    g_on = on;
    // resize(0) keeps the vector's allocation, so the next frame refills the same memory.
    Regions().resize(0);
}

bool InspectorIsOn() {
    return g_on;
}

void InspectorAddRegion(ImVec2 min, ImVec2 max, const char* key, const char* note) {
    if (!g_on || min.x >= max.x || min.y >= max.y) return;
    InspectorRegion r;
    r.minX = min.x;
    r.minY = min.y;
    r.maxX = max.x;
    r.maxY = max.y;
    r.key = key;
    r.note = note;
    Regions().push_back(r);
}

// The smallest area wins whatever the registration order: a 40 x 20 button (800) beats the 200 x
// 100 panel around it (20000).
int InspectorHitTest(ImVec2 p) {
    const ImVector<InspectorRegion>& regions = Regions();
    int best = -1;
    float bestArea = 0.0f;
    for (int i = 0; i < regions.Size; ++i) {
        const InspectorRegion& r = regions[i];
        if (p.x < r.minX || p.x > r.maxX || p.y < r.minY || p.y > r.maxY) continue;
        const float area = (r.maxX - r.minX) * (r.maxY - r.minY);
        if (best < 0 || area < bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

const ImVector<InspectorRegion>& InspectorRegions() {
    return Regions();
}

const char* InspectorLabel(const InspectorRegion& region, int* keyIndex) {
    if (keyIndex) *keyIndex = -1;
    if (region.key) {
        const PaletteKey* entries = PaletteKeys();
        // A key absent from the palette falls through to the note, with *keyIndex still -1.
        for (int i = 0; i < kPaletteColorCount; ++i) {
            if (std::strcmp(entries[i].key, region.key) != 0) continue;
            if (keyIndex) *keyIndex = i;
            return Translate(entries[i].label);
        }
    }
    return Translate(region.note ? region.note : "(barvu neřídí paleta)");
}

float InspectorLabelTop(const InspectorRegion& region, float textHeight) {
    const float above = region.minY - 8.0f - textHeight;
    return above < 2.0f ? region.maxY + 4.0f : above;
}

bool DrawPaletteInspector(AppUiState& ui) {
    if (!g_on) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const int hit = InspectorHitTest(mouse);
    if (hit < 0) return false;
    const InspectorRegion r = Regions()[hit];
    int keyIndex = -1;
    const char* text = InspectorLabel(r, &keyIndex);
    const bool found = keyIndex >= 0;
    const ImU32 fill = found ? IM_COL32(255, 200, 60, 40) : IM_COL32(160, 165, 175, 30);
    const ImU32 outline = found ? IM_COL32(255, 200, 60, 255) : IM_COL32(150, 155, 165, 255);
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(r.minX, r.minY), ImVec2(r.maxX, r.maxY), fill, 2.0f);
    dl->AddRect(ImVec2(r.minX, r.minY), ImVec2(r.maxX, r.maxY), outline, 2.0f, 0, 2.0f);
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 at(r.minX, InspectorLabelTop(r, size.y));
    // With the label above, the box ends 5 pixels over the region (8 minus 3 of padding); with the
    // label below, the box starts 1 pixel under it.
    const ImVec2 boxMin(at.x - 4.0f, at.y - 3.0f), boxMax(at.x + size.x + 6.0f, at.y + size.y + 3.0f);
    dl->AddRectFilled(boxMin, boxMax, IM_COL32(20, 22, 26, 235), 3.0f);
    dl->AddRect(boxMin, boxMax, outline, 3.0f, 0, 1.0f);
    dl->AddText(at, IM_COL32(240, 242, 246, 255), text);
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return false;
    // A region without a known key still reports the click: the result is true, but the earlier
    // choice in inspectedPaletteKey stays.
    if (found) ui.inspectedPaletteKey = keyIndex;
    return true;
}

} // namespace ui

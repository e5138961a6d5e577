/*
 * Draws the skin being edited and turns mouse input over it into changes of the document. One
 * invisible button covers the drawing area: its activation starts a gesture, mouse movement while
 * it is held feeds that gesture, and its deactivation ends it. The gesture, the selection and the
 * start of the rubber band are kept in EditorState, so they last from one frame to the next. Input
 * is handled before drawing, so a frame already shows the changes made in it.
 */
#include "editor/editor_state.h"

#include <algorithm>
#include <cmath>

namespace Velloq {

namespace {

bool Valid(const EditorState& state, int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(state.document.elements.size());
}

// The size an element shows with on the canvas: 40 x 20 stands in for a
// missing width or height, so such an element can still be seen and resized.
ImVec2 EffectiveSize(const ui::SkinElement& e) {
    // Each side is replaced on its own: w = 0 with h = 50 gives 40 x 50. The element's stored w
    // and h stay as they are.
    return ImVec2(e.w > 0 ? e.w : 40.0f, e.h > 0 ? e.h : 20.0f);
}

// The first match decides what a press begins: the selected element's corner, an element under the
// mouse, a region of the template, and last a rubber band. mx and my are skin pixels counted from
// the canvas origin.
void Press(EditorState& state, float mx, float my) {
    state.gesture = CanvasGesture::Idle;
    if (Valid(state, state.selected)) {
        const ui::SkinElement& e = state.document.elements[static_cast<size_t>(state.selected)];
        const ImVec2 size = EffectiveSize(e);
        const float right = e.x + size.x, bottom = e.y + size.y;
        // The grip reaches 8 pixels inside the corner and 4 outside. For a 100 x 50 element at 10,
        // 10 the corner is 110, 60, so x from 102 to 114 and y from 52 to 64 resize. This must
        // come before hitTest, because the outer part of the grip lies off the element.
        if (mx >= right - 8 && mx <= right + 4 && my >= bottom - 8 && my <= bottom + 4) {
            state.gesture = CanvasGesture::Resize;
            return;
        }
    }
    const int32_t hit = state.document.hitTest(mx, my);
    if (hit >= 0) {
        state.selected = hit;
        state.gesture = CanvasGesture::Move;
        return;
    }
    const TemplatePicture& t = state.tmpl;
    if (t.tracing && t.texture && mx >= 0 && my >= 0 && mx < t.width && my < t.height) {
        const int px = static_cast<int>(mx), py = static_cast<int>(my);
        int x = 0, y = 0, w = 0, h = 0;
        if (TraceRegion(t.pixels.data(), t.width, t.height, px, py, t.tolerance, x, y, w, h)) {
            const int32_t index =
                state.document.addElement(ui::kSkinRect, static_cast<float>(x), static_cast<float>(y));
            ui::SkinElement& e = state.document.elements[static_cast<size_t>(index)];
            e.w = static_cast<float>(w);
            e.h = static_cast<float>(h);
            // Four bytes per pixel, row after row: the seed 3, 2 in a picture 10 wide starts at
            // byte (2 * 10 + 3) * 4 = 92. The rectangle takes the colour of this one pixel, not an
            // average of the region.
            const uint8_t* p = &t.pixels[(static_cast<size_t>(py) * t.width + px) * 4];
            e.color = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                      static_cast<uint32_t>(p[2]) << 16 | 0xFFu << 24;
            state.selected = index;
        }
        // Leaves even when no region was found, so while tracing is on a press on the template
        // never begins a rubber band. The gesture stays Idle, so dragging on does not move the new
        // rectangle.
        return;
    }
    state.gesture = CanvasGesture::RubberBand;
    state.bandStartX = mx;
    state.bandStartY = my;
    state.selected = -1;
}

void Release(EditorState& state, float mx, float my) {
    if (state.gesture == CanvasGesture::RubberBand) {
        const float ax = std::fabs(mx - state.bandStartX), ay = std::fabs(my - state.bandStartY);
        // Both sides must reach 6 pixels, so a plain click on empty canvas only clears the
        // selection, which Press has already done.
        if (ax >= 6 && ay >= 6) {
            // The band may be drawn in any direction: from 100, 80 to 40, 120 it gives a rectangle
            // at 40, 80 of 60 x 40.
            const int32_t index = state.document.addElement(ui::kSkinRect, std::min(mx, state.bandStartX),
                                                            std::min(my, state.bandStartY));
            state.document.elements[static_cast<size_t>(index)].w = ax;
            state.document.elements[static_cast<size_t>(index)].h = ay;
            state.selected = index;
        }
    }
    state.gesture = CanvasGesture::Idle;
}

} // namespace

void DrawCanvas(EditorState& state) {
    const float width = std::max(200.0f, ImGui::GetContentRegionAvail().x - 330.0f - 8.0f);
    ImGui::BeginChild("canvas", ImVec2(width, 0), true, ImGuiWindowFlags_HorizontalScrollbar);
    // The cursor position moves with the child's scrolling, so mouse positions taken relative to
    // it stay skin pixels when the canvas is scrolled.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    state.canvasOrigin = origin;
    ImVec2 area = ImGui::GetContentRegionAvail();
    if (state.tmpl.texture) {
        area.x = std::max(area.x, static_cast<float>(state.tmpl.width));
        area.y = std::max(area.y, static_cast<float>(state.tmpl.height));
    }
    // ImGui does not accept an invisible button with a side of zero.
    area.x = std::max(area.x, 1.0f);
    area.y = std::max(area.y, 1.0f);
    ImGui::InvisibleButton("canvas_area", area);
    const bool active = ImGui::IsItemActive();
    const ImGuiIO& io = ImGui::GetIO();
    const float mx = io.MousePos.x - origin.x, my = io.MousePos.y - origin.y;
    if (ImGui::IsItemActivated()) Press(state, mx, my);
    if (active && state.gesture != CanvasGesture::RubberBand && state.selected >= 0 &&
        (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
        if (state.gesture == CanvasGesture::Resize)
            state.document.resizeElement(state.selected, io.MouseDelta.x, io.MouseDelta.y);
        else if (state.gesture == CanvasGesture::Move)
            state.document.moveElement(state.selected, io.MouseDelta.x, io.MouseDelta.y);
    }
    if (ImGui::IsItemDeactivated()) Release(state, mx, my);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(origin, ImVec2(origin.x + area.x, origin.y + area.y), IM_COL32(0x12, 0x14, 0x18, 255));
    const TemplatePicture& t = state.tmpl;
    if (t.texture && t.shown) {
        const int alpha = static_cast<int>(t.opacity * 255.0f + 0.5f);
        dl->AddImage(t.texture, origin, ImVec2(origin.x + t.width, origin.y + t.height), ImVec2(0, 0), ImVec2(1, 1),
                     IM_COL32(255, 255, 255, std::clamp(alpha, 0, 255)));
    }
    state.document.render(
        origin, state.context, state.preview ? state.previewBindings : state.defaultBindings, false,
        [&state](const std::string& name, int& w, int& h) { return ImageLoader(state, name, w, h); }, state.preview);
    if (active && state.gesture == CanvasGesture::RubberBand) {
        const ImVec2 a(origin.x + std::min(mx, state.bandStartX), origin.y + std::min(my, state.bandStartY));
        const ImVec2 b(origin.x + std::max(mx, state.bandStartX), origin.y + std::max(my, state.bandStartY));
        dl->AddRect(a, b, IM_COL32(0x78, 0xDC, 0x8C, 255), 0.0f, 0, 1.5f);
    }
    // Drawn after the skin so that the frame and grip lie over it. The visible grip is smaller
    // than the area Press accepts.
    if (Valid(state, state.selected)) {
        const ui::SkinElement& e = state.document.elements[static_cast<size_t>(state.selected)];
        const ImVec2 size = EffectiveSize(e);
        const ImVec2 a(origin.x + e.x, origin.y + e.y), b(a.x + size.x, a.y + size.y);
        const ImU32 colour = IM_COL32(0xFF, 0xBE, 0x3C, 255);
        dl->AddRect(a, b, colour, 0.0f, 0, 2.0f);
        dl->AddRectFilled(ImVec2(b.x - 5, b.y - 5), ImVec2(b.x + 1, b.y + 1), colour);
    }
    ImGui::EndChild();
}

void HandleDeleteKey(EditorState& state) {
    // While a text field has the keyboard, Delete edits its text and must not remove the element.
    if (!Valid(state, state.selected) || ImGui::GetIO().WantTextInput) return;
    if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false)) return;
    state.document.removeElement(state.selected);
    state.selected = -1;
    state.panelIndex = -2;
}

} // namespace Velloq

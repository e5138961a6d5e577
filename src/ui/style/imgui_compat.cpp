/*
 * Draws a labelled separator and fills simple polygons that may be concave. AddConcavePolyFilled
 * has TriangulatePolygon cut the outline into index triples, then writes the points and those
 * indices straight into the draw list. The triangulation touches no ImGui context, so it also
 * serves without a window.
 */
#include "ui/style/imgui_compat.h"

#include <imgui_internal.h>

namespace ui {
namespace {

// Twice the signed area of a, b, c: (0,0), (1,0), (0,1) gives 1, and swapping two corners gives
// -1.
float Cross(const ImVec2& a, const ImVec2& b, const ImVec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The edges count as inside, so a point lying on an ear's edge also keeps that ear from being cut.
bool InTriangle(const ImVec2& p, const ImVec2& a, const ImVec2& b, const ImVec2& c, float sign) {
    return Cross(a, b, p) * sign >= 0.0f && Cross(b, c, p) * sign >= 0.0f && Cross(c, a, p) * sign >= 0.0f;
}

} // namespace

void SeparatorText(const char* label) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float y = pos.y + ImGui::GetTextLineHeight() * 0.5f;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (right > pos.x)
        ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator));
    // SameLine left the cursor on the label's row; this ends the row so that the next item starts
    // below.
    ImGui::NewLine();
}

void TriangulatePolygon(const ImVec2* points, int count, ImVector<int>& indices) {
    indices.clear();
    if (points == nullptr || count < 3) return;
    // Twice the signed area gives the winding; ears are the corners that turn the same way.
    float area = 0.0f;
    for (int i = 0; i < count; ++i) {
        const ImVec2& a = points[i];
        const ImVec2& b = points[(i + 1) % count];
        area += a.x * b.y - b.x * a.y;
    }
    const float sign = area >= 0.0f ? 1.0f : -1.0f;
    ImVector<int> left;
    left.resize(count);
    for (int i = 0; i < count; ++i)
        left[i] = i;
    int guard = 0;
    // Each pass removes one point, as an ear or as a dropped one, so count - 3 passes reach the
    // last triangle.
    while (left.Size > 3 && guard < 4 * count * count) {
        ++guard;
        bool clipped = false;
        for (int i = 0; i < left.Size; ++i) {
            const int ia = left[(i + left.Size - 1) % left.Size], ib = left[i], ic = left[(i + 1) % left.Size];
            const ImVec2 &a = points[ia], &b = points[ib], &c = points[ic];
            if (Cross(a, b, c) * sign <= 0.0f) continue; // reflex or straight corner
            bool empty = true;
            for (int k = 0; k < left.Size && empty; ++k) {
                const int ip = left[k];
                // The ear's own corners lie on its edges and would otherwise always block it.
                if (ip == ia || ip == ib || ip == ic) continue;
                if (InTriangle(points[ip], a, b, c, sign)) empty = false;
            }
            if (!empty) continue;
            indices.push_back(ia);
            indices.push_back(ib);
            indices.push_back(ic);
            left.erase(left.Data + i);
            clipped = true;
            break;
        }
        // Only collinear runs are left: drop a middle point, which adds no area.
        if (!clipped) left.erase(left.Data + 1 % left.Size);
    }
    if (left.Size == 3) {
        indices.push_back(left[0]);
        indices.push_back(left[1]);
        indices.push_back(left[2]);
    }
}

int AddConcavePolyFilled(ImDrawList* drawList, const ImVec2* points, int count, ImU32 colour) {
    if (drawList == nullptr || count < 3 || (colour & IM_COL32_A_MASK) == 0) return 0;
    ImVector<int> triangles;
    TriangulatePolygon(points, count, triangles);
    if (triangles.empty()) return 0;
    const ImVec2 uv = drawList->_Data->TexUvWhitePixel;
    drawList->PrimReserve(triangles.Size, count);
    // Read after PrimReserve, which may start a new vertex offset and reset the index, and before
    // PrimWriteVtx, which advances it.
    const unsigned int base = drawList->_VtxCurrentIdx;
    for (int i = 0; i < count; ++i)
        drawList->PrimWriteVtx(points[i], uv, colour);
    for (int index : triangles)
        drawList->PrimWriteIdx(static_cast<ImDrawIdx>(base + static_cast<unsigned int>(index)));
    return triangles.Size / 3;
}

} // namespace ui

#pragma once

#include <imgui.h>

// Calls of newer Dear ImGui versions that the interface uses, written over the 1.86 the program builds with.
// UI thread, with a current context.
namespace ui {

// A separator with a label at its left (as newer ImGui's SeparatorText): the text, then a line across the rest of
// the row.
void SeparatorText(const char* label);

// Fills a simple polygon (convex or concave, not self-intersecting, either winding) without anti-aliasing, by ear
// clipping into triangles. Fewer than three points draw nothing. Returns the number of triangles written.
int AddConcavePolyFilled(ImDrawList* drawList, const ImVec2* points, int count, ImU32 colour);

// The triangles of the ear clipping above as index triples into points (3 × (count − 2) indices for a simple
// polygon); for tests and for callers that fill themselves. Empty for fewer than three points.
void TriangulatePolygon(const ImVec2* points, int count, ImVector<int>& indices);

} // namespace ui

#pragma once

// What of the last ImGui frame the user cannot read whole, found from ImGui's own bookkeeping and from the glyphs
// the frame drew:
// - a window that cannot scroll that way whose items reach past its content area (ImGui keeps how far every item,
//   label included, reached in CursorMaxPos);
// - a table cell or header reaching past its column (tables keep what their cells and headers reach per column;
//   a header that does not fit is shortened with an ellipsis);
// - a glyph cut by its clipping rectangle: drawn partly outside it, or trimmed to it (a combo's preview, a
//   button's label and any text drawn clipped are trimmed glyph by glyph; the trimmed glyph's texture corners are no
//   longer those of a glyph of the font).
// The glyphs also give the text as drawn, line by line, for checks of where lines were broken.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace testsupport {

using WindowFilter = std::function<bool(const ImGuiWindow& window)>;

// The window of this name and every child window and table inside it.
inline WindowFilter WindowNamed(const std::string& name) {
    return [name](const ImGuiWindow& w) { return w.RootWindow && name == w.RootWindow->Name; };
}

namespace cuttext {

struct Glyph {
    ImWchar codepoint = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // as drawn
    float pen = 0, base = 0, advance = 0; // pen position and top of the line box, scaled advance
    float space = 0;                      // the scaled advance of a space of its font
    // More than a pixel and a half of it is cut away (trimmed to a clipping rectangle, or drawn outside it),
    // across or down; less is the transparent fringe of the glyph.
    bool cutX = false, cutY = false;
};

// The advance of a space in the font that holds the glyph.
inline float SpaceOf(const ImFontGlyph* glyph) {
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (glyph >= font->Glyphs.begin() && glyph < font->Glyphs.end())
            if (const ImFontGlyph* space = font->FindGlyphNoFallback(' ')) return space->AdvanceX;
    return 0.0f;
}

// A glyph of the atlas and the advance of a space of its font, copied (a cached table outlives its context).
struct FontGlyph {
    ImFontGlyph glyph;
    float space = 0;
};

// Every font glyph of the atlas by its texture rectangle in texels. The table is kept while the atlas looks the
// same (contexts of one test program load the same fonts).
inline const FontGlyph* FindByTexels(int u0, int v0, int u1, int v1) {
    static std::map<std::tuple<int, int, int, int>, FontGlyph> table;
    static std::tuple<const void*, int, int, size_t> builtFor;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    size_t glyphs = 0;
    for (ImFont* font : atlas->Fonts)
        glyphs += static_cast<size_t>(font->Glyphs.Size);
    const std::tuple<const void*, int, int, size_t> key{atlas, atlas->TexWidth, atlas->TexHeight, glyphs};
    if (key != builtFor || table.empty()) {
        table.clear();
        builtFor = key;
        for (ImFont* font : atlas->Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                if (g.Visible)
                    table[{static_cast<int>(std::lround(g.U0 * atlas->TexWidth)),
                           static_cast<int>(std::lround(g.V0 * atlas->TexHeight)),
                           static_cast<int>(std::lround(g.U1 * atlas->TexWidth)),
                           static_cast<int>(std::lround(g.V1 * atlas->TexHeight))}] = FontGlyph{g, SpaceOf(&g)};
    }
    auto it = table.find({u0, v0, u1, v1});
    return it == table.end() ? nullptr : &it->second;
}

// The glyph a trimmed quad was cut from: the one whose texture rectangle holds the quad's.
inline const ImFontGlyph* FindHolding(int u0, int v0, int u1, int v1) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (ImFont* font : atlas->Fonts)
        for (const ImFontGlyph& g : font->Glyphs) {
            if (!g.Visible) continue;
            const long gu0 = std::lround(g.U0 * atlas->TexWidth), gv0 = std::lround(g.V0 * atlas->TexHeight);
            const long gu1 = std::lround(g.U1 * atlas->TexWidth), gv1 = std::lround(g.V1 * atlas->TexHeight);
            if (u0 >= gu0 && u1 <= gu1 && v0 >= gv0 && v1 <= gv1) return &g;
        }
    return nullptr;
}

// The glyph quads of one window's draw list, in the order they were drawn (the order of the text).
inline std::vector<Glyph> GlyphsOf(const ImGuiWindow& window) {
    std::vector<Glyph> out;
    const ImDrawList* list = window.DrawList;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (!list || !atlas->TexWidth) return out;
    const float tw = static_cast<float>(atlas->TexWidth), th = static_cast<float>(atlas->TexHeight);
    // Baked anti-aliased lines live in a band of the atlas of their own; shapes use the white texel.
    ImVec4 lines(1e9f, 1e9f, -1e9f, -1e9f);
    for (const ImVec4& l : atlas->TexUvLines) {
        lines.x = std::min(lines.x, l.x), lines.y = std::min(lines.y, l.y);
        lines.z = std::max(lines.z, l.z), lines.w = std::max(lines.w, l.w);
    }
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback || cmd.TextureId != atlas->TexID) continue;
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
        for (unsigned i = 0; i + 6 <= cmd.ElemCount;) {
            const unsigned a = idx[i];
            const bool quad = idx[i + 1] == a + 1 && idx[i + 2] == a + 2 && idx[i + 3] == a && idx[i + 4] == a + 2 &&
                              idx[i + 5] == a + 3;
            if (!quad) {
                i += 3;
                continue;
            }
            i += 6;
            const ImDrawVert& tl = vtx[a];
            const ImDrawVert& br = vtx[a + 2];
            if (tl.uv.x == br.uv.x || tl.uv.y == br.uv.y) continue; // a shape on the white texel
            if (tl.uv.x >= lines.x && br.uv.x <= lines.z && tl.uv.y >= lines.y && br.uv.y <= lines.w) continue;
            if (vtx[a + 1].pos.y != tl.pos.y || vtx[a + 3].pos.x != tl.pos.x) continue;
            const int u0 = static_cast<int>(std::lround(tl.uv.x * tw)),
                      v0 = static_cast<int>(std::lround(tl.uv.y * th));
            const int u1 = static_cast<int>(std::lround(br.uv.x * tw)),
                      v1 = static_cast<int>(std::lround(br.uv.y * th));
            Glyph g;
            g.x0 = tl.pos.x, g.y0 = tl.pos.y, g.x1 = br.pos.x, g.y1 = br.pos.y;
            const FontGlyph* whole = FindByTexels(u0, v0, u1, v1);
            const bool trimmed = whole == nullptr;
            const ImFontGlyph* font = whole ? &whole->glyph : FindHolding(u0, v0, u1, v1);
            const float space = whole ? whole->space : font ? SpaceOf(font) : 0.0f;
            if (font && trimmed) {
                const float lostX = (font->U1 - font->U0) * tw - static_cast<float>(u1 - u0);
                const float lostY = (font->V1 - font->V0) * th - static_cast<float>(v1 - v0);
                g.cutX = lostX > 1.5f;
                g.cutY = lostY > 1.5f;
            }
            if (font) {
                g.codepoint = static_cast<ImWchar>(font->Codepoint);
                const float scale = font->Y1 > font->Y0 ? (g.y1 - g.y0) / (font->Y1 - font->Y0) : 1.0f;
                const float s = trimmed ? 1.0f : scale;
                g.pen = g.x0 - font->X0 * s;
                g.base = g.y0 - font->Y0 * s;
                g.advance = font->AdvanceX * s;
                g.space = space * s;
            } else {
                g.codepoint = '?';
                g.pen = g.x0, g.base = g.y0;
            }
            const ImVec4& c = cmd.ClipRect;
            g.cutX = g.cutX || g.x0 < c.x - 1.5f || g.x1 > c.z + 1.5f;
            g.cutY = g.cutY || g.y0 < c.y - 1.5f || g.y1 > c.w + 1.5f;
            out.push_back(g);
        }
    }
    return out;
}

inline void AppendUtf8(std::string& s, ImWchar c) {
    const unsigned u = c;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// The text around glyph i, the cut glyph marked with [].
inline std::string Context(const std::vector<Glyph>& glyphs, size_t i) {
    std::string s;
    const size_t from = i > 24 ? i - 24 : 0, to = std::min(glyphs.size(), i + 6);
    for (size_t k = from; k < to; ++k) {
        if (k > from && std::fabs(glyphs[k].base - glyphs[k - 1].base) > 2.0f) s += " / ";
        if (k == i) s += "[";
        AppendUtf8(s, glyphs[k].codepoint);
        if (k == i) s += "]";
    }
    return s;
}

} // namespace cuttext

// One line per fault of the last frame in the windows the filter takes (all active windows without a filter);
// empty when everything shows whole.
inline std::vector<std::string> CutOffContent(const WindowFilter& which = {}) {
    std::vector<std::string> faults;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    char line[512];
    for (ImGuiWindow* w : g.Windows) {
        if (!w->Active || w->Hidden || (which && !which(*w))) continue;
        const ImRect& r = w->ContentRegionRect;
        if (!w->ScrollbarX && w->DC.CursorMaxPos.x > r.Max.x + w->Scroll.x + 0.5f) {
            std::snprintf(line, sizeof line, "%s: items reach %.1f px past its right edge", w->Name,
                          w->DC.CursorMaxPos.x - r.Max.x - w->Scroll.x);
            faults.push_back(line);
        }
        if (!w->ScrollbarY && w->DC.CursorMaxPos.y > r.Max.y + w->Scroll.y + 0.5f) {
            std::snprintf(line, sizeof line, "%s: items reach %.1f px past its bottom edge", w->Name,
                          w->DC.CursorMaxPos.y - r.Max.y - w->Scroll.y);
            faults.push_back(line);
        }
        const std::vector<cuttext::Glyph> glyphs = cuttext::GlyphsOf(*w);
        int reported = 0;
        for (size_t i = 0; i < glyphs.size() && reported < 4; ++i) {
            const cuttext::Glyph& gl = glyphs[i];
            // Rows scrolled partly out of view are cut on purpose.
            if (!(gl.cutX && !w->ScrollbarX) && !(gl.cutY && !w->ScrollbarY)) continue;
            std::snprintf(line, sizeof line, "%s: text cut at (%.0f, %.0f): %s", w->Name, gl.x0, gl.y0,
                          cuttext::Context(glyphs, i).c_str());
            faults.push_back(line);
            ++reported;
        }
    }
    for (int t = 0; t < g.Tables.GetMapSize(); ++t) {
        ImGuiTable* table = g.Tables.TryGetMapData(t);
        if (!table || table->LastFrameActive != g.FrameCount) continue;
        if (which && (!table->OuterWindow || !which(*table->OuterWindow))) continue;
        for (int c = 0; c < table->ColumnsCount; ++c) {
            const ImGuiTableColumn& column = table->Columns[c];
            if (!column.IsEnabled) continue;
            const char* name = ImGui::TableGetColumnName(table, c);
            if (column.ContentMaxXUnfrozen > column.MaxX + 0.5f) {
                std::snprintf(line, sizeof line, "table %08X column %d \"%s\": a cell reaches %.1f px past its edge",
                              table->ID, c, name ? name : "", column.ContentMaxXUnfrozen - column.MaxX);
                faults.push_back(line);
            }
            if (column.ContentMaxXHeadersIdeal > column.MaxX + 0.5f) {
                std::snprintf(line, sizeof line, "table %08X column %d: the header \"%s\" needs %.1f px more",
                              table->ID, c, name ? name : "", column.ContentMaxXHeadersIdeal - column.MaxX);
                faults.push_back(line);
            }
        }
    }
    return faults;
}

// The text the filtered windows drew, one entry per line as it shows on screen (lines of different windows and
// widgets in the order they were drawn); spaces are read from the gaps between glyphs.
inline std::vector<std::string> DrawnLines(const WindowFilter& which = {}) {
    std::vector<std::string> lines;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!w->Active || w->Hidden || (which && !which(*w))) continue;
        const std::vector<cuttext::Glyph> glyphs = cuttext::GlyphsOf(*w);
        for (size_t i = 0; i < glyphs.size(); ++i) {
            const cuttext::Glyph& gl = glyphs[i];
            const bool newLine = i == 0 || std::fabs(gl.base - glyphs[i - 1].base) > 2.0f || gl.pen < glyphs[i - 1].pen;
            if (newLine) {
                lines.emplace_back();
            } else {
                const cuttext::Glyph& prev = glyphs[i - 1];
                if (gl.pen - (prev.pen + prev.advance) > 0.5f * prev.space) lines.back() += ' ';
            }
            cuttext::AppendUtf8(lines.back(), gl.codepoint);
        }
    }
    return lines;
}

} // namespace testsupport

#include "ui/main/widgets.h"

#include "app/app_ui_state.h"
#include "platform/log.h"
#include "ui/style/style.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <imgui_internal.h>

namespace ui {

namespace {

bool g_yesNoFirst = false;

// Length in UTF-8 bytes of the first n UTF-16 code units of text.
size_t BytesForUnits(const std::string& text, size_t units) {
    size_t i = 0, u = 0;
    while (i < text.size() && u < units) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        size_t unitCount = len == 4 ? 2 : 1;
        if (u + unitCount > units) break;
        i += len;
        u += unitCount;
    }
    return std::min(i, text.size());
}

size_t CountUnits(const std::string& text) {
    size_t i = 0, u = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        u += len == 4 ? 2 : 1;
        i += len;
    }
    return u;
}

void Triangle(ImDrawList* dl, float a, float b, float cy, float half, ImU32 col) {
    dl->AddTriangleFilled(ImVec2(a, cy - half), ImVec2(a, cy + half), ImVec2(b, cy), col);
}

} // namespace

void Tooltip(const char* format, ...) {
    const TooltipSettings& set = GetTooltipSettings();
    if (!set.enabled || !format || !ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    ImGuiStyle& style = ImGui::GetStyle();
    bool pushedAlpha = set.alpha < 0.999f;
    if (pushedAlpha) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, set.alpha);
    float wrap = set.maxWidth;
    if (io.DisplaySize.x - 32.0f >= 140.0f) wrap = std::min(io.DisplaySize.x - 32.0f, set.maxWidth);
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ImVec2 ts = ImGui::CalcTextSize(text, nullptr, false, wrap - style.WindowPadding.x);
    float w = ts.x + 2 * (style.WindowPadding.x + style.WindowBorderSize);
    float h = ts.y + 2 * (style.WindowPadding.y + style.WindowBorderSize);
    float scale = 1.0f; // cursor scale
    ImVec2 mouse = io.MousePos;
    float x = mouse.x + 16 * scale;
    if (x + w > io.DisplaySize.x) {
        x = mouse.x - 10 * scale - w;
        if (x < 0) x = std::max(0.0f, io.DisplaySize.x - w);
    }
    ImVec2 itemMin = ImGui::GetItemRectMin(), itemMax = ImGui::GetItemRectMax();
    float y;
    bool placed = false;
    if (itemMax.y - itemMin.y > 0 && mouse.y >= itemMin.y - 1 && mouse.y <= itemMax.y + 1) {
        if (itemMax.y + 4 + h <= io.DisplaySize.y) {
            y = itemMax.y + 4;
            placed = true;
        } else if (itemMin.y - 4 - h >= 0) {
            y = itemMin.y - 4 - h;
            placed = true;
        } else {
            y = itemMax.y + 4;
        }
    } else if (mouse.y + 10 * scale + h <= io.DisplaySize.y) {
        y = mouse.y + 10 * scale;
        placed = true;
    } else if (mouse.y - 10 * scale - h >= 0) {
        y = mouse.y - 10 * scale - h;
        placed = true;
    } else {
        y = mouse.y + 10 * scale;
    }
    if (!placed && !set.inPopup) y = std::max(0.0f, io.DisplaySize.y - h);
    ImGui::SetNextWindowPos(ImVec2(std::floor(x), std::floor(y)), ImGuiCond_Always);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap - style.WindowPadding.x);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    if (pushedAlpha) ImGui::PopStyleVar();
}

ImVec2 SizedTextSize(ImFont* font, float size, const char* text) {
    if (!font || !text) return ImVec2(0, 0);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
}

void DrawSizedText(ImDrawList* drawList, ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* text) {
    if (drawList && font && text) drawList->AddText(font, size, pos, colour, text);
}

std::string EllipsizeToWidth(const std::string& text, float maxWidth) {
    if (maxWidth <= 0) return {};
    if (ImGui::CalcTextSize(text.c_str()).x <= maxWidth) return text;
    const char* dots = "...";
    if (ImGui::CalcTextSize(dots).x > maxWidth) return {};
    size_t lo = 0, hi = CountUnits(text);
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        std::string candidate = text.substr(0, BytesForUnits(text, mid)) + dots;
        if (ImGui::CalcTextSize(candidate.c_str()).x <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo > 0 ? text.substr(0, BytesForUnits(text, lo)) + dots : std::string(dots);
}

ImU32 ScaleColour(ImU32 colour, float factor) {
    auto channel = [&](int shift) {
        float v = static_cast<float>((colour >> shift) & 0xFF) * factor;
        return static_cast<ImU32>(std::clamp(v, 0.0f, 255.0f));
    };
    return channel(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT | channel(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT |
           channel(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT | 0xFFu << IM_COL32_A_SHIFT;
}

void DrawArrow(ImDrawList* dl, ImU32 colour, ImVec2 from, ImVec2 to, float L) {
    dl->AddLine(from, to, colour, 2.0f);
    float dx = to.x - from.x, dy = to.y - from.y;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.001f) return;
    float ux = dx / len, uy = dy / len;
    ImVec2 base(to.x - ux * L, to.y - uy * L);
    dl->AddTriangleFilled(to, ImVec2(base.x - uy * 0.6f * L, base.y + ux * 0.6f * L),
                          ImVec2(base.x + uy * 0.6f * L, base.y - ux * 0.6f * L), colour);
}

void DrawPlayTriangle(ImDrawList* dl, ImU32 colour, float cy, float r, float x) {
    dl->AddTriangleFilled(ImVec2(x, cy - 0.75f * r), ImVec2(x, cy + 0.75f * r), ImVec2(x + 0.75f * r, cy), colour);
}

void DrawGlyph(ImDrawList* dl, int glyph, ImVec2 c, float s, ImU32 col) {
    if (!dl || s <= 0 || glyph < 0 || glyph > 7) return;
    const float x = c.x, y = c.y;
    const float top = y + 0.16f * s, bottom = y + 0.84f * s, mid = (top + bottom) * 0.5f;
    const float e = 0.1f * s, bar = std::max(1.6f, 0.15f * s), line = std::max(1.4f, 0.11f * s);
    const float half = (bottom - top) * 0.5f;
    switch (glyph) {
    case 0:
        dl->AddRectFilled(ImVec2(x + e, top), ImVec2(x + e + bar, bottom), col);
        Triangle(dl, x + 2 * e + bar, x + 0.92f * s, mid, half, col);
        break;
    case 1:
        Triangle(dl, x + 0.08f * s, x + 0.92f * s - bar - e, mid, half, col);
        dl->AddRectFilled(ImVec2(x + 0.92f * s - bar, top), ImVec2(x + 0.92f * s, bottom), col);
        break;
    case 2: {
        const float R = 0.34f * s, cx = x + 0.5f * s, a = -0.942478f;
        dl->PathArcTo(ImVec2(cx, mid), R, a, 4.39823f, 22);
        dl->PathStroke(col, 0, std::max(1.6f, 0.13f * s));
        ImVec2 P(cx + R * std::cos(a), mid + R * std::sin(a));
        ImVec2 t(std::sin(a), -std::cos(a)), n(std::cos(a), std::sin(a));
        ImVec2 tip(P.x + 0.6f * R * t.x, P.y + 0.6f * R * t.y);
        ImVec2 b(P.x - 0.3f * R * t.x, P.y - 0.3f * R * t.y);
        dl->AddTriangleFilled(tip, ImVec2(b.x + 0.46f * R * n.x, b.y + 0.46f * R * n.y),
                              ImVec2(b.x - 0.46f * R * n.x, b.y - 0.46f * R * n.y), col);
        break;
    }
    case 3:
        dl->AddTriangleFilled(ImVec2(x + e, bottom), ImVec2(x + 0.9f * s, bottom), ImVec2(x + 0.9f * s, top), col);
        break;
    case 4:
        dl->AddTriangleFilled(ImVec2(x + e, bottom), ImVec2(x + 0.9f * s, bottom), ImVec2(x + e, top), col);
        break;
    case 5: {
        const float rho = 0.36f * s, cx = x + 0.5f * s;
        dl->AddCircle(ImVec2(cx, mid), rho, col, 20, line);
        dl->AddLine(ImVec2(cx, mid), ImVec2(cx, mid - 0.62f * rho), col, line);
        dl->AddLine(ImVec2(cx, mid), ImVec2(cx + 0.6f * rho, mid + 0.34f * rho), col, line);
        break;
    }
    case 6:
        dl->AddLine(ImVec2(x + 0.08f * s, top), ImVec2(x + 0.92f * s, bottom), col, line);
        dl->AddLine(ImVec2(x + 0.08f * s, bottom), ImVec2(x + 0.92f * s, top), col, line);
        break;
    case 7: {
        const float H = 0.72f * (bottom - top);
        dl->AddRect(ImVec2(x + e, top), ImVec2(x + e + 0.56f * s, top + H), col, 0, 0, std::max(1.2f, 0.09f * s));
        ImVec2 m(x + e + 0.26f * s, top + 0.38f * H);
        dl->AddRectFilled(m, ImVec2(m.x + 0.56f * s, m.y + H), col);
        break;
    }
    default:
        break;
    }
}

void DrawSpinner(ImDrawList* dl, ImVec2 centre, float radius, ImU32 colour, float thickness) {
    if (!dl || radius <= 0) return;
    dl->AddCircle(centre, radius, (colour & ~IM_COL32_A_MASK) | (40u << IM_COL32_A_SHIFT), 32, thickness);
    float t = static_cast<float>(ImGui::GetTime());
    float a0 = 2.6f * t;
    dl->PathArcTo(centre, radius, a0, a0 + 0.9f + 0.7f * std::sin(2.0f * t), 32);
    dl->PathStroke(colour, 0, thickness);
}

int YesNoButtons(const char* first, const char* second, float firstWidth, float secondWidth) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window && window->Appearing) g_yesNoFirst = false;
    auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); };
    bool left = pressed(ImGuiKey_LeftArrow), right = pressed(ImGuiKey_RightArrow);
    if (left && !right)
        g_yesNoFirst = true;
    else if (right && !left)
        g_yesNoFirst = false;
    else if (pressed(ImGuiKey_Tab) || pressed(ImGuiKey_UpArrow) || pressed(ImGuiKey_DownArrow))
        g_yesNoFirst = !g_yesNoFirst;
    auto button = [](const char* label, float width, bool chosen) {
        if (chosen) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered]);
            ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetStyle().Colors[ImGuiCol_Text]);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
        }
        bool clicked = ImGui::Button(label, ImVec2(width, 0));
        if (chosen) {
            ImGui::PopStyleVar();
            ImGui::PopStyleColor(2);
        }
        return clicked;
    };
    bool firstClicked = button(first, firstWidth, g_yesNoFirst);
    ImGui::SameLine();
    bool secondClicked = button(second, secondWidth, !g_yesNoFirst);
    if (secondClicked) return 2;
    if (firstClicked) return 1;
    if (pressed(ImGuiKey_Escape)) return 2;
    if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter)) return g_yesNoFirst ? 1 : 2;
    return 0;
}

void OpenAnchoredPopup(AppUiState& ui, ImVec2 min, ImVec2 max, std::function<void()> content, bool closeOnDeactivate,
                       int clientOriginX, int clientOriginY) {
    int topX = static_cast<int>(min.x + 0.5f) + clientOriginX, topY = static_cast<int>(min.y + 0.5f) + clientOriginY;
    int botX = topX, botY = static_cast<int>(max.y + 0.5f) + clientOriginY;
    ui.popupAnchorX = static_cast<float>(topX);
    ui.popupAnchorY = static_cast<float>(topY);
    ui.popupAnchorBottomY = static_cast<float>(botY);
    ui.popupRequest = std::move(content);
    ui.popupRequestClosesOnDeactivate = closeOnDeactivate;
    platform::Log("popup kotva: hwnd=%p anchor klient=(%.0f,%.0f)-(%.0f,%.0f) -> obrazovka top=(%d,%d) bot=(%d,%d)",
                  static_cast<void*>(nullptr), min.x, min.y, max.x, max.y, topX, topY, botX, botY);
}

} // namespace ui

#include "app/popup_window.h"

#include "app/frame_body.h"
#include "app/guarded_draw.h"
#include "app/tool_windows.h"
#include "app/window_frames.h"
#include "platform/clock.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <string>

namespace {

PopupRect WindowRect(const ImGuiWindow* w) {
    return PopupRect{static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y), static_cast<int>(w->Pos.x + w->Size.x),
                     static_cast<int>(w->Pos.y + w->Size.y)};
}

// The width a menu window wants: its size once ImGui has measured it, its
// content's size in the frame it appears (while it is still hidden).
float WantedWidth(const ImGuiWindow* w, const ImGuiStyle& style) {
    return std::max(w->Size.x, 2 * style.WindowPadding.x + w->ContentSizeIdeal.x);
}

// The height a window that sizes itself wants, which may be more than ImGui gives it within the OS window.
float WantedHeight(const ImGuiWindow* w, const ImGuiStyle& style) {
    if (!(w->Flags & ImGuiWindowFlags_AlwaysAutoResize)) return w->Size.y;
    return std::max(w->Size.y, 2 * style.WindowPadding.y + w->ContentSizeIdeal.y + w->TitleBarHeight());
}

// Sides of the open submenus: each cascade keeps to one side of the screen
// while it has room there, so a submenu never opens over a menu it belongs
// to (ImGui alone would put a second level back over the first menu after
// the first level had to open to the left). The side is handed to ImGui as
// the direction it tries first when it places the menu in the next frame.
class SubmenuSides {
public:
    SubmenuSides(FrameContext& ctx, const ImGuiStyle& style) : style_(style) {
        int w = 0, h = 0;
        const PopupWindowState& st = ctx.popup;
        known_ = ctx.popupWindow && ctx.popupWindow->clientRect(originX_, originY_, w, h) &&
                 platform::WorkAreaAt(st.bottomX, st.bottomY, work_.left, work_.top, work_.right, work_.bottom);
    }
    // A menu opened from an entry of the content or of another menu.
    static bool IsSubmenu(const ImGuiWindow* w) {
        return (w->Flags & ImGuiWindowFlags_ChildMenu) && w->ParentWindow != nullptr;
    }
    SubmenuSide sideOf(ImGuiWindow* w) {
        if (!IsSubmenu(w)) return SubmenuSide::Right;
        if (const auto it = sides_.find(w); it != sides_.end()) return it->second.side;
        const SubmenuSide parentSide = sideOf(w->ParentWindow);
        Choice choice;
        if (known_) {
            const ImGuiWindow* parent = w->ParentWindow;
            const float left = static_cast<float>(originX_) + parent->Pos.x;
            const float right = left + parent->Size.x - parent->ScrollbarSizes.x;
            const float width = WantedWidth(w, style_), overlap = style_.ItemInnerSpacing.x;
            choice.side = ChooseSubmenuSide(parentSide, left, right, width, overlap, work_);
            choice.fits = choice.side == SubmenuSide::Right ? right - overlap + width <= work_.right
                                                            : left + overlap - width >= work_.left;
        }
        sides_[w] = choice;
        return choice.side;
    }
    // The submenu has room on its side of the screen, yet ImGui placed it
    // over its parent menu: the popup's window has not grown to it yet.
    bool misplaced(ImGuiWindow* w) {
        const SubmenuSide side = sideOf(w);
        if (!IsSubmenu(w) || !sides_[w].fits) return false;
        const ImGuiWindow* parent = w->ParentWindow;
        const float overlap = style_.ItemInnerSpacing.x + 1.0f;
        return side == SubmenuSide::Right
                   ? w->Pos.x < parent->Pos.x + parent->Size.x - parent->ScrollbarSizes.x - overlap
                   : w->Pos.x + w->Size.x > parent->Pos.x + overlap;
    }

private:
    const ImGuiStyle& style_;
    int originX_ = 0, originY_ = 0;
    PopupRect work_;
    bool known_ = false;
    struct Choice {
        SubmenuSide side = SubmenuSide::Right;
        bool fits = false;
    };
    std::map<const ImGuiWindow*, Choice> sides_;
};

// Extent and outline of everything the popup's context drew this frame.
void MeasurePopup(FrameContext& ctx, ImGuiWindow* host) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiStyle& style = g.Style;
    PopupWindowState& st = ctx.popup;
    st.measuredRects.clear();
    SubmenuSides sides(ctx, style);
    float right = 0, bottom = 0;
    bool any = false;
    for (ImGuiWindow* w : g.Windows) {
        if (!w->Active || w->SkipItems || w->IsFallbackWindow) continue;
        if ((w->Flags & ImGuiWindowFlags_ChildWindow) &&
            !(w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)))
            continue; // children lie inside their parents
        const bool submenu = SubmenuSides::IsSubmenu(w);
        // A submenu in the frame it appears is hidden while ImGui measures it;
        // its side is chosen already, so that it shows in its place at once.
        const SubmenuSide side = submenu ? sides.sideOf(w) : SubmenuSide::Right;
        if (submenu) w->AutoPosLastDirection = side == SubmenuSide::Right ? ImGuiDir_Right : ImGuiDir_Left;
        // Left out of the picture for the frame or two until the window has
        // grown: a user would see it flash over the menu it belongs to.
        if (submenu && !w->Hidden && sides.misplaced(w)) w->Hidden = true;
        if (!w->Hidden) {
            st.measuredRects.push_back(WindowRect(w));
            any = true;
        } else if (!submenu) {
            continue;
        }
        if (!submenu || side == SubmenuSide::Left) {
            if (!w->Hidden) {
                // ImGui keeps a window that sizes itself within the OS window: content that has become larger
                // (a dialog that wraps its text narrower once the window is narrow) is measured whole, so the
                // window grows to it instead of showing it cut with a scroll bar.
                right = std::max(right, w->Pos.x + WantedWidth(w, style));
                bottom = std::max(bottom, w->Pos.y + WantedHeight(w, style));
            }
            continue;
        }
        // Room right of the parent menu, even when ImGui had to open the
        // submenu elsewhere this frame because the window was too small.
        ImGuiWindow* parent = w->ParentWindow;
        const float left = parent->Pos.x + parent->Size.x - style.ItemInnerSpacing.x - parent->ScrollbarSizes.x;
        const float width = WantedWidth(w, style) + style.DisplaySafeAreaPadding.x;
        const float height =
            std::max(w->Size.y, 2 * style.WindowPadding.y + w->ContentSizeIdeal.y) + style.DisplaySafeAreaPadding.y;
        right = std::max(right, left + width);
        bottom = std::max(bottom, w->Pos.y + height);
    }
    if (!any && host) {
        right = host->Size.x;
        bottom = host->Size.y;
    }
    st.measuredW = right;
    st.measuredH = bottom;
    st.measuredRadius = static_cast<int>(std::max(style.WindowRounding, style.PopupRounding) + 0.5f);
}

void DrawUntilStable(FrameContext& ctx) {
    float lastW = -1, lastH = -1;
    ctx.popup.measuredW = ctx.popup.measuredH = 0;
    for (int i = 0; i < 5; ++i) {
        DrawPopupFrame(ctx);
        if (ctx.popup.measuredW == lastW && ctx.popup.measuredH == lastH) break;
        lastW = ctx.popup.measuredW;
        lastH = ctx.popup.measuredH;
    }
}

// One frame of the popup's context without the host window: new content then
// finds its window appearing again (a dialog's field takes the keyboard as it
// opens, lists scroll to their start) instead of continuing the last one's.
void ForgetPreviousContent(FrameContext& ctx) {
    platform::GuiWindow& w = *ctx.popupWindow;
    w.makeCurrent();
    if (!w.beginFrame()) return;
    w.endFrame(kWindowClearColor);
}

int NeedSize(float measured) {
    return std::max(8, static_cast<int>(measured) + 1);
}

void ClosePopup(FrameContext& ctx) {
    UpdatePopupRegion(ctx, true);
    ctx.popupWindow->hide();
    ctx.ui.popupActiveContent = nullptr;
    ctx.ui.popupCloseRequested = false;
}

// The window the user asked from (the main window, the detached playlist, a tool window): it gets the keyboard back
// when the menu or dialog closes, and with it stays in front of the others, so that a window or file dialog the
// menu opens comes up in front of it rather than behind the main window.
platform::GuiWindow* AskingWindow(FrameContext& ctx) {
    platform::GuiWindow* asking = &ctx.mainWindow;
    ForEachOpenWindow(ctx, [&](platform::GuiWindow& w, SlotRole role) {
        if ((role == SlotRole::PlaylistWindow || role == SlotRole::ToolWindow) && w.hasFocus()) asking = &w;
    });
    return asking;
}

void OpenPendingPopup(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!EnsurePopupWindow(ctx)) {
        ui.popupRequest = nullptr;
        platform::ReleaseKeysForTextField(); // a dialog's field asked for will not come
        return;
    }
    PopupWindowState& st = ctx.popup;
    ui.popupActiveContent = std::move(ui.popupRequest);
    ui.popupRequest = nullptr;
    ui.popupClosesOnDeactivate = ui.popupRequestClosesOnDeactivate;
    ui.popupCloseRequested = false;
    st.shrinkW = st.shrinkH = -1;
    ctx.popupWindow->isPopup = ui.popupClosesOnDeactivate;
    // A popup that is open already (a menu turning into its dialog) keeps the window it was asked from.
    if (!ctx.popupWindow->isVisible()) ctx.popupWindow->focusOwner = AskingWindow(ctx);
    // New content in a popup that is open (a menu turning into the dialog chosen in it) keeps the keyboard in the
    // popup: it is not handed to the main window for the moment the popup is hidden.
    ctx.popupWindow->hide(!ctx.popupWindow->isVisible());
    ForgetPreviousContent(ctx);

    st.bottomX = st.topX = static_cast<int>(ui.popupAnchorX + 0.5f);
    st.bottomY = static_cast<int>(ui.popupAnchorBottomY + 0.5f);
    st.topY = static_cast<int>(ui.popupAnchorY + 0.5f);
    ui.popupLeftMargin = 0;

    SetPopupSize(ctx, 700, 1000);
    DrawUntilStable(ctx);

    PopupRect work;
    if (platform::WorkAreaAt(st.bottomX, st.bottomY, work.left, work.top, work.right, work.bottom)) {
        std::string line;
        ui.popupLeftMargin = ComputePopupLeftMargin(ui.popupAnchorX, st.measuredW, ui.menuFontSize, work, &line);
        if (!line.empty()) platform::Log("%s", line.c_str());
    }
    SetPopupSize(ctx, static_cast<int>(ui.popupLeftMargin) + 700, 1000);
    DrawUntilStable(ctx);
    SetPopupSize(ctx, NeedSize(st.measuredW), NeedSize(st.measuredH));
    DrawPopupFrame(ctx);
    PlacePopup(ctx, st.bottomX, st.bottomY, st.topY);
    ctx.popupWindow->showNoActivate();
}

void KeepPopupSize(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    PopupWindowState& st = ctx.popup;
    platform::GuiWindow& w = *ctx.popupWindow;
    if (w.closeRequested || ui.popupCloseRequested) {
        if (ui.popupActiveContent || w.isVisible()) ClosePopup(ctx);
        w.closeRequested = false;
        return;
    }
    if (!ui.popupActiveContent) return;
    const int needW = NeedSize(st.measuredW), needH = NeedSize(st.measuredH);
    int x = 0, y = 0, cw = 0, ch = 0;
    w.clientRect(x, y, cw, ch);
    if (cw + 2 < needW || ch + 2 < needH) {
        // A window that has to grow is placed anew beside its control, so that all of it stays on the screen.
        st.shrinkW = st.shrinkH = -1;
        SetPopupSize(ctx, needW, needH);
        PlacePopup(ctx, st.bottomX, st.bottomY, st.topY);
    } else if (needW < cw - 2 || needH < ch - 2) {
        // Shrinking waits until the wanted size has held still for the delay, and keeps the window's top-left
        // corner where it is: what the content still shows stays where the user saw it. Placed anew, a menu that
        // opened above its row (its bottom at the row) would jump down by the lines it lost, half a second after it
        // showed, just as the user clicks one of its entries.
        if (std::abs(needW - st.shrinkW) > 2 || std::abs(needH - st.shrinkH) > 2) {
            st.shrinkW = static_cast<float>(needW);
            st.shrinkH = static_cast<float>(needH);
            st.shrinkTickMs = static_cast<uint64_t>(platform::NowMs());
        } else if (static_cast<uint64_t>(platform::NowMs()) - st.shrinkTickMs >= st.shrinkDelayMs) {
            st.shrinkW = st.shrinkH = -1;
            SetPopupSize(ctx, needW, needH);
        }
    } else {
        st.shrinkW = st.shrinkH = -1;
    }
    DrawPopupFrame(ctx);
    UpdatePopupRegion(ctx, false);
    if (ui.popupCloseRequested) ClosePopup(ctx);
}

} // namespace

bool EnsurePopupWindow(FrameContext& ctx) {
    if (ctx.popupWindow) return true;
    auto window = platform::GuiWindow::Make();
    window->setStepNames("popup");
    if (!window->createPopup(&ctx.mainWindow, 0, 0, 700, 1000)) {
        window->destroy();
        return false;
    }
    window->makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    ui::UseInterfaceFonts(false);
    // Menus are walked with the arrow keys and chosen with Enter or Space.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ctx.popupWindow = std::move(window);
    DrawPopupFrame(ctx);
    return true;
}

bool DrawPopupFrame(FrameContext& ctx) {
    if (!ctx.popupWindow) return false;
    platform::GuiWindow& w = *ctx.popupWindow;
    AppUiState& ui = ctx.ui;
    w.makeCurrent();
    ImGui::GetIO().FontGlobalScale = ui.menuFontSize / 17.0f;
    if (!w.beginFrame()) return false;
    ui::ApplyPalette(ui.palette);
    ui::ApplyWindowBorder(ui.experimentalBorders, ui.borderColor, false);
    // The OS window is exactly as large as the content; ImGui's safe-area
    // margin would clamp the auto-sized content below the window's size on
    // every pass, and the popup would shrink itself away.
    ImGui::GetStyle().DisplaySafeAreaPadding = ImVec2(0, 0);
    ImGui::SetNextWindowPos(ImVec2(ui.popupLeftMargin, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::Begin("##popup", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGuiWindow* host = ImGui::GetCurrentWindow();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (host->Appearing) {
        // New content (a menu, the dialog chosen in one) starts with nothing highlighted, even after a menu walked
        // with the keys: the first Down lands on its first entry, and Enter chooses nothing before an arrow key has
        // shown what it would choose.
        g.NavInitRequest = false;
        g.NavAnyRequest = g.NavMoveScoringItems;
        g.NavId = 0;
        g.NavDisableHighlight = true;
        g.NavDisableMouseHover = false;
        host->NavLastIds[0] = 0;
    }
    // The popup has the keyboard but nothing of it is focused in ImGui (it was shown for new content, or a click
    // went beside the content): the arrow keys would go nowhere. With the content focused the first arrow press
    // lands on its first entry.
    if (w.hasFocus() && g.NavWindow == nullptr) ImGui::FocusWindow(host);
    ui::SetTooltipInPopup(true);
    if (ui.popupActiveContent) {
        // A copy: the content may replace itself (a menu opening a dialog).
        std::function<void()> content = ui.popupActiveContent;
        if (!DrawGuarded("popupActiveContent", content)) WriteSkippedFrameLine("popupActiveContent");
    }
    ui::SetTooltipInPopup(false);
    MeasurePopup(ctx, host);
    if (ui.popupClosesOnDeactivate && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        w.closeRequested = true;
    ImGui::End();
    w.endFrame(kWindowClearColor);
    return true;
}

void SetPopupSize(FrameContext& ctx, int width, int height) {
    if (ctx.popupWindow) ctx.popupWindow->setClientSize(width, height);
}

void PlacePopup(FrameContext& ctx, int x, int yb, int yt) {
    if (!ctx.popupWindow) return;
    int wx = 0, wy = 0, w = 0, h = 0;
    ctx.popupWindow->clientRect(wx, wy, w, h);
    PopupRect work;
    if (!platform::WorkAreaAt(x, yb, work.left, work.top, work.right, work.bottom)) return;
    PopupPlacement p = ComputePopupPlacement(w, h, x, yb, yt, work, ctx.ui.popupLeftMargin);
    platform::Log("popup umisteni: kotva dole=(%d,%d) nahore_y=%d okno=%dx%d monitor=(%d,%d)-(%d,%d) -> (%d,%d)", x, yb,
                  yt, w, h, work.left, work.top, work.right, work.bottom, p.left, p.top);
    ctx.popupWindow->setPosition(p.left, p.top);
}

void UpdatePopupRegion(FrameContext& ctx, bool closing) {
    PopupWindowState& st = ctx.popup;
    if (!ctx.popupWindow) return;
    if (closing) {
        if (!st.appliedRects.empty()) {
            ctx.popupWindow->setShape({});
            st.appliedRects.clear();
            st.appliedRadius = -1;
        }
        return;
    }
    if (st.measuredRadius == st.appliedRadius && st.measuredRects == st.appliedRects) return;
    st.appliedRects = st.measuredRects;
    st.appliedRadius = st.measuredRadius;
    ctx.popupWindow->setShape(BuildRoundedRegion(st.appliedRects, st.appliedRadius));
}

void UpdatePopupWindow(FrameContext& ctx) {
    if (ctx.ui.popupRequest) OpenPendingPopup(ctx);
    if (ctx.popupWindow) KeepPopupSize(ctx);
}

void PrecreatePopupWindow(FrameContext& ctx) {
    EnsurePopupWindow(ctx);
}

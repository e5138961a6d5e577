/*
 * Opens, places, draws and closes the program's secondary windows from a table that gives each
 * tool window its slot in FrameContext, the fields that ask for it and the function that draws it.
 * RunToolWindowSlots goes through one group of that table in a pass: an existing window is closed
 * or drawn first, then a flag, an id or a request may open one through OpenToolWindow and
 * CreateToolWindow. Size and place come from the stored geometry, or are worked out from the main
 * window, the monitors and the tools already open. A second table lists the window slots, for
 * searches and for the final teardown.
 */
#include "app/tool_windows.h"

#include "app/audio_services.h"
#include "app/frame_body.h"
#include "app/sampler_services.h"
#include "app/video_windows.h"
#include "app/window_frames.h"
#include "platform/log.h"
#include "platform/monitors.h"
#include "platform/system_info.h"
#include "platform/texture_cache.h"
#include "ui/emby/emby_posters.h"
#include "ui/emby/emby_window.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"
#include "ui/tools/effect_rack.h"
#include "ui/tools/eq_editor.h"
#include "ui/tools/ffmpeg_install.h"
#include "ui/tools/help_window.h"
#include "ui/tools/lighting_window.h"
#include "ui/tools/normalizer_editor.h"
#include "ui/tools/recorder_window.h"
#include "ui/tools/sampler_pad_window.h"
#include "ui/tools/settings_window.h"
#include "ui/tools/vst_browser.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <imgui.h>

#ifndef ULVO_VERSION
// Used when the build does not define the version itself; EmbyWindowTitle shows it.
#define ULVO_VERSION "1.0.0"
#endif

namespace {

// CloseToolWindow calls this while the window still exists, so the eyedropper field is back at 0
// before the slot is emptied.
void SettingsClosed(FrameContext& ctx) {
    ctx.ui.paletteEyedropper = 0;
}

void DrawSettingsBody(FrameContext& ctx) {
    ui::DrawSettingsWindow(ctx.player, ctx.ui, *ctx.settingsWindow, ProcessMeasurement(), ProcessRecorder());
}

void DrawEmbyBody(FrameContext& ctx) {
    ui::DrawEmbyWindow(ctx.player, ctx.ui, platform::CurrentShareGroup());
}
// The posters' textures go before the window and its context do.
void EmbyClosed(FrameContext&) {
    ui::EmbyReleaseTextures();
}

// Asked once, when the window opens: RunToolWindowSlot refreshes only context titles, so a change
// of showBuildTime shows the next time the window is opened.
std::string EmbyTitle(const AppUiState& ui) {
    return EmbyWindowTitle("Ulvo — Emby", ui.showBuildTime);
}

// The effect windows: the rack, the EQ editor and the normaliser editor, each on the rack its fields name.
int RackWindowId(const AppUiState& ui) {
    return ui::CurrentEffectRackId(ui);
}
int EqWindowId(const AppUiState& ui) {
    return ui.eqEditorRack;
}
int NormWindowId(const AppUiState& ui) {
    return ui.normEditorRack;
}
// The rack is looked up anew on each call, which is how its current name reaches a window that is
// already open.
std::string RackTitleOf(FrameContext& ctx, int rackId, const char* czechTitle) {
    return ToolWindowTitle(czechTitle, ui::ResolveEffectRack(ctx.player, ui::GetMixFxRack(), rackId).title);
}
std::string RackWindowTitle(FrameContext& ctx) {
    return RackTitleOf(ctx, ui::CurrentEffectRackId(ctx.ui), "Efekty");
}
std::string EqWindowTitle(FrameContext& ctx) {
    return RackTitleOf(ctx, ctx.ui.eqEditorRack, "Ekvalizér");
}
std::string NormWindowTitle(FrameContext& ctx) {
    return RackTitleOf(ctx, ctx.ui.normEditorRack, "Srovnání hlasitosti");
}
void RackClosed(AppUiState& ui) {
    ui.fxRackPlaylist = ui.fxRackInput = ui.fxRackBus = -1;
}
// Runs through onUserClose and not onClose: when the program closes the editor to show another
// rack, eqEditorRack already names that rack and must survive. After a close by the user it has to
// become -1, or RunToolWindowSlot would still find an id of 0 or more and open the editor again in
// the same call.
void EqClosed(AppUiState& ui) {
    ui.eqEditorRack = ui.eqEditorSlot = -1;
}
void NormClosed(AppUiState& ui) {
    ui.normEditorRack = ui.normEditorSlot = -1;
}
void DrawRackBody(FrameContext& ctx) {
    ui::DrawEffectRack(ctx.player, ctx.ui, ui::GetMixFxRack());
}
void DrawEqBody(FrameContext& ctx) {
    ui::DrawEqEditor(ctx.player, ctx.ui, ui::GetMixFxRack());
}
void DrawNormBody(FrameContext& ctx) {
    ui::DrawNormalizerEditor(ctx.player, ctx.ui, ui::GetMixFxRack());
}
// The shortcuts are processed even when there is no recorder; the window's own content is then
// left out.
void DrawRecorderBody(FrameContext& ctx) {
    ui::ProcessShortcutsAndSamplerKeys(ctx.player, ctx.ui);
    if (audio::Recorder* recorder = ProcessRecorder()) ui::DrawRecorderWindow(ctx.ui, *recorder);
}
void DrawSamplerPadBody(FrameContext& ctx) {
    ui::ProcessShortcutsAndSamplerKeys(ctx.player, ctx.ui);
    if (audio::Sampler* sampler = RunningSampler()) ui::DrawSamplerSettingsWindow(*sampler, ctx.ui);
}
void DrawBrowserBody(FrameContext& ctx) {
    ui::ProcessShortcutsAndSamplerKeys(ctx.player, ctx.ui);
    ui::DrawVstBrowserWindow(ctx.ui);
}
void DrawHelpBody(FrameContext& ctx) {
    ui::ProcessShortcutsAndSamplerKeys(ctx.player, ctx.ui);
    ui::DrawHelpWindow(ctx.ui, *ctx.helpWindow);
}
void DrawLightingBody(FrameContext& ctx) {
    ui::DrawLightingWindow(ctx.player, ctx.ui, *ctx.lightingWindow);
}
void DrawFfmpegInstallBody(FrameContext& ctx) {
    ui::ProcessShortcutsAndSamplerKeys(ctx.player, ctx.ui);
    ui::DrawFfmpegInstallWindow(ctx.ui);
}

// The tool windows of the program. Their contents come with the windows
// themselves; a kind whose body is still null is not opened.
const ToolWindowKind kToolWindows[] = {
    {.label = "DrawSettingsWindow",
     .slot = &FrameContext::settingsWindow,
     .group = 1,
     .requestGroup = 2,
     .openRequest = &AppUiState::settingsOpenRequested,
     .placement = &WindowGeometry::settings,
     .savePlacementOnClose = true,
     .spec = {.stepName = "nastaveni", .fixedTitle = "Ulvo — Nastavení", .defaultWidth = 705, .defaultHeight = 659},
     .body = DrawSettingsBody,
     .onClose = SettingsClosed},
    {.label = "DrawHelpWindow",
     .slot = &FrameContext::helpWindow,
     .group = 1,
     .requestGroup = 2,
     .openRequest = &AppUiState::openHelpRequest,
     .spec = {.fixedTitle = "Ulvo — Nápověda",
              .defaultWidth = 720,
              .defaultHeight = 640,
              .alwaysDefaultSize = true,
              .usesPlacement = false},
     .body = DrawHelpBody},
    {.label = "DrawRecorderWindow",
     .slot = &FrameContext::recorderWindow,
     .group = 1,
     .openFlag = &AppUiState::recorderWindowOpen,
     .openRequest = &AppUiState::recorderWindowRaiseRequested,
     .placement = &WindowGeometry::recorder,
     .spec = {.fixedTitle = "Ulvo — Nahrávání", .defaultWidth = 440, .defaultHeight = 520},
     .body = DrawRecorderBody},
    {.label = "DrawLightingWindow",
     .slot = &FrameContext::lightingWindow,
     .group = 1,
     .openFlag = &AppUiState::lightingOpen,
     .placement = &WindowGeometry::lighting,
     .savePlacementOnClose = true,
     .spec = {.fixedTitle = "Ulvo — Osvětlovač", .minWidth = 520, .minHeight = 320, .onSecondMonitor = true},
     .body = DrawLightingBody},
    {.label = "DrawSamplerSettingsWindow",
     .slot = &FrameContext::samplerPadWindow,
     .group = 2,
     .openFlag = &AppUiState::samplerPadSettingsOpen,
     .spec = {.fixedTitle = "Ulvo — Nastavení samplu",
              .defaultWidth = 580,
              .defaultHeight = 520,
              .alwaysDefaultSize = true,
              .usesPlacement = false},
     .body = DrawSamplerPadBody},
    {.label = "DrawEffectRack",
     .slot = &FrameContext::effectRackWindow,
     .group = 2,
     .placement = &WindowGeometry::effectRack,
     .savePlacementOnClose = true,
     .spec = {.czechTitle = "Efekty", .defaultWidth = 620, .defaultHeight = 460},
     .body = DrawRackBody,
     .openId = RackWindowId,
     .contextTitle = RackWindowTitle,
     .onUserClose = RackClosed},
    {.label = "DrawEqEditor",
     .slot = &FrameContext::eqEditorWindow,
     .group = 2,
     .placement = &WindowGeometry::eqEditor,
     .savePlacementOnClose = true,
     .spec = {.czechTitle = "Ekvalizér", .defaultWidth = 900, .defaultHeight = 360},
     .body = DrawEqBody,
     .openId = EqWindowId,
     .contextTitle = EqWindowTitle,
     .onUserClose = EqClosed},
    {.label = "DrawNormalizerEditor",
     .slot = &FrameContext::normEditorWindow,
     .group = 2,
     .placement = &WindowGeometry::normEditor,
     .savePlacementOnClose = true,
     // The Vyx editor's canvas has a fixed size; its controls under it need the whole default height.
     .spec = {.czechTitle = "Srovnání hlasitosti",
              .defaultWidth = 660,
              .defaultHeight = 740,
              .minHeight = 740,
              .brandFonts = true},
     .body = DrawNormBody,
     .openId = NormWindowId,
     .contextTitle = NormWindowTitle,
     .onUserClose = NormClosed},
    {.label = "DrawVstBrowserWindow",
     .slot = &FrameContext::vstBrowserWindow,
     .group = 2,
     .openFlag = &AppUiState::vstBrowserOpen,
     .placement = &WindowGeometry::vstBrowser,
     .spec = {.fixedTitle = "Ulvo — Pluginy", .defaultWidth = 640, .defaultHeight = 560},
     .body = DrawBrowserBody},
    {.label = "DrawEmbyWindow",
     .slot = &FrameContext::embyWindow,
     .group = 2,
     .openFlag = &AppUiState::embyWindowOpen,
     .placement = &WindowGeometry::emby,
     .savePlacementOnClose = true,
     .spec = {.stepName = "emby", .defaultWidth = 980, .defaultHeight = 640, .minWidth = 640, .minHeight = 420},
     .body = DrawEmbyBody,
     .onClose = EmbyClosed,
     .title = EmbyTitle},
    {.label = "DrawFfmpegInstallWindow",
     .slot = &FrameContext::ffmpegInstallWindow,
     .group = 2,
     .openFlag = &AppUiState::ffmpegInstallWindowOpen,
     .spec = {.fixedTitle = "Ulvo — FFmpeg", .defaultWidth = 640, .defaultHeight = 420, .usesPlacement = false},
     .body = DrawFfmpegInstallBody},
};

// An entry's position is also the index of its remembered id in ctx.toolWindowIds (see ShownId)
// and the order in which KeyboardWindow searches. OpenToolRects, ForEachOpenWindow and
// DestroyAllToolWindows see only the slots listed here, so a new window needs an entry or the
// teardown passes it by. The main window is not in the list.
const WindowSlotEntry kAllSlots[] = {
    {&FrameContext::playlistWindow, SlotRole::PlaylistWindow},
    {&FrameContext::settingsWindow, SlotRole::ToolWindow},
    {&FrameContext::helpWindow, SlotRole::ToolWindow},
    {&FrameContext::recorderWindow, SlotRole::ToolWindow},
    {&FrameContext::lightingWindow, SlotRole::ToolWindow},
    {&FrameContext::samplerPadWindow, SlotRole::ToolWindow},
    {&FrameContext::vstBrowserWindow, SlotRole::ToolWindow},
    {&FrameContext::effectRackWindow, SlotRole::ToolWindow},
    {&FrameContext::eqEditorWindow, SlotRole::ToolWindow},
    {&FrameContext::normEditorWindow, SlotRole::ToolWindow},
    {&FrameContext::embyWindow, SlotRole::ToolWindow},
    {&FrameContext::ffmpegInstallWindow, SlotRole::ToolWindow},
    {&FrameContext::popupWindow, SlotRole::Popup},
    {&FrameContext::videoWindow, SlotRole::Picture},
    {&FrameContext::videoControlWindow, SlotRole::Picture},
};

// A tool window without a stored place goes beside the main window, on the main window's monitor. Its frame is
// taken to be as thick as the main window's (the same window manager decorates both).
void PlaceBesideMainWindow(platform::GuiWindow& window, platform::GuiWindow& main, int transport, int w, int h,
                           int minHeight, const std::vector<ScreenRect>& openTools) {
    ScreenRect m, client;
    // Without both rectangles, or without a work area below, nothing is moved and the window stays
    // where it was created.
    if (!main.outerRect(m.x, m.y, m.w, m.h) || !main.clientRect(client.x, client.y, client.w, client.h)) return;
    ScreenRect area;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!platform::WorkAreaAt(m.x + m.w / 2, m.y + m.h / 2, left, top, right, bottom)) return;
    area = ScreenRect{left, top, right - left, bottom - top};
    // Outer size minus client size gives the frame: a main window of 1016 by 639 outside and 1000
    // by 600 inside gives 16 and 39, so a tool of 620 by 460 is placed as 636 by 499.
    const int frameW = m.w - client.w, frameH = m.h - client.h;
    const ScreenRect place = ToolWindowClearOfOthers(
        ToolWindowPlaceBesideMain(m, transport, area, w + frameW, h + frameH, minHeight + frameH), area, openTools,
        minHeight + frameH);
    // The size is passed on only when the placing changed the height; otherwise zeros go in, as
    // the window was already created at the wanted size.
    window.setOuterRect(place.x, place.y, place.h != h + frameH ? place.w : 0, place.h != h + frameH ? place.h : 0);
}

// The monitor for a window that belongs on a second screen: the first one
// that does not hold the main window's centre, else the first one.
const platform::MonitorInfo* SecondMonitor(const std::vector<platform::MonitorInfo>& monitors,
                                           platform::GuiWindow* main) {
    if (monitors.empty()) return nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    if (main && main->clientRect(x, y, w, h)) {
        // The centre decides for a main window that spans two screens. With two screens side by
        // side, each 1920 wide, a client area 1000 wide at x 1800 has its centre at 2300, on the
        // right one, so the left one is returned.
        const int cx = x + w / 2, cy = y + h / 2;
        for (const auto& m : monitors)
            if (!(cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height)) return &m;
    }
    return &monitors.front();
}

// The slot must hold a window. Its place is read and onClose runs before destroy(), while the
// window is still there. Clearing the open flag matters as much as emptying the slot: with the
// flag still set, RunToolWindowSlot would open the window again at once.
void CloseToolWindow(FrameContext& ctx, const ToolWindowKind& kind) {
    std::unique_ptr<platform::GuiWindow>& slot = ctx.*kind.slot;
    if (kind.savePlacementOnClose && kind.placement) SaveWindowPlacement(slot.get(), ctx.ui.windowGeom.*kind.placement);
    if (kind.onClose) kind.onClose(ctx);
    slot->destroy();
    slot.reset();
    if (kind.openFlag) ctx.ui.*kind.openFlag = false;
}

// Where the open tool windows are (outer rectangles).
std::vector<ScreenRect> OpenToolRects(FrameContext& ctx) {
    std::vector<ScreenRect> rects;
    // Playlist, popup and picture windows are left out, so they do not push a new tool window
    // aside.
    for (const WindowSlotEntry& entry : kAllSlots) {
        const platform::GuiWindow* window = (ctx.*entry.slot).get();
        ScreenRect r;
        if (entry.role == SlotRole::ToolWindow && window && window->outerRect(r.x, r.y, r.w, r.h)) rects.push_back(r);
    }
    return rects;
}

// The slot is filled only after the creation succeeded, so the window being made is not among the
// OpenToolRects it has to keep clear of, and a filled slot holds a window that can be drawn.
void OpenToolWindow(FrameContext& ctx, const ToolWindowKind& kind) {
    std::unique_ptr<platform::GuiWindow>& slot = ctx.*kind.slot;
    // The window the user asked from (a rack asking for an editor or the plug-in browser) gets the keyboard back
    // when this one closes, and so stays in front of the main window.
    platform::GuiWindow& askedFrom = KeyboardWindow(ctx);
    auto window = platform::GuiWindow::Make();
    const WindowPlacement* placement = kind.placement ? &(ctx.ui.windowGeom.*kind.placement) : nullptr;
    if (!kind.body) {
        platform::Log("okno %s: zatim nema obsah - neotviram", kind.label);
    } else if (CreateToolWindow(*window, kind.spec, placement, &ctx.mainWindow, {},
                                static_cast<int>(ctx.ui.playerOnlyWindowHeight), OpenToolRects(ctx))) {
        // Replaces the main window, which CreateToolWindow set as the owner. The title functions
        // below likewise replace the title made from the spec.
        window->focusOwner = &askedFrom;
        if (kind.title) window->setTitle(kind.title(ctx.ui));
        if (kind.contextTitle) window->setTitle(kind.contextTitle(ctx));
        window->liveRender = ctx.liveRender;
        slot = std::move(window);
        return;
    }
    // Reached for a kind without a body as well as for a failed creation; either way the slot
    // stays empty.
    window->destroy();
    if (kind.openFlag) ctx.ui.*kind.openFlag = false;
    // Not retried every pass: the request goes.
    if (kind.onUserClose) kind.onUserClose(ctx.ui);
}

// The id an id-named window was made for, kept per window slot.
int& ShownId(FrameContext& ctx, const ToolWindowKind& kind) {
    // Handed out for a slot that is not in kAllSlots or stands at index 16 or later, so such
    // windows would share one id. The table's 15 entries use indexes 0 to 14 and each has its own.
    static int spare = -1;
    int index = 0;
    for (const WindowSlotEntry& entry : kAllSlots) {
        if (entry.slot == kind.slot) return index < 16 ? ctx.toolWindowIds[index] : spare;
        ++index;
    }
    return spare;
}

} // namespace

std::string EmbyWindowTitle(const std::string& text, bool withBuildDate) {
    // Both texts are made on the first call and kept for later titles. With version 1.0.0, "Ulvo —
    // Emby" becomes "Ulvo — Emby  v1.0.0", followed by the date in brackets when it is asked for
    // and not empty.
    static const std::string version = std::string("  v") + ULVO_VERSION;
    static const std::string date = platform::BuildDateText();
    std::string title = text + version;
    if (withBuildDate && !date.empty()) title += " (" + date + ")";
    return title;
}

// Only czechTitle goes through the translation; name is added as it is. "Efekty" with the name Mix
// gives the translated word followed by ": Mix".
std::string ToolWindowTitle(const char* czechTitle, const std::string& name) {
    std::string title = std::string("Ulvo — ") + ui::Translate(czechTitle ? czechTitle : "");
    if (!name.empty()) title += ": " + name;
    return title;
}

// Here m is the main window's outer rectangle, a the work area, and w and h the wanted outer size.
// A side with room for the full width is used, the right one first; if neither has it, the tool
// overlaps the main window but starts below its transport where the height allows.
ScreenRect ToolWindowPlaceBesideMain(ScreenRect m, int transport, ScreenRect a, int w, int h, int minHeight) {
    constexpr int kGap = 8;
    const int right = a.x + a.w, bottom = a.y + a.h;
    const int roomRight = right - (m.x + m.w + kGap);
    const int roomLeft = m.x - kGap - a.x;
    if (roomRight >= w || roomLeft >= w) {
        // In a work area of 1920 by 1040 at 0,0, a main window at 100,100 of 800 by 600 leaves
        // 1920 - 908 = 1012 on the right, so a tool of 600 by 500 goes to x 908 and keeps the main
        // window's y of 100.
        const int x = roomRight >= w ? m.x + m.w + kGap : m.x - kGap - w;
        // The top edge wins: a window higher than the work area starts at its top and runs over
        // the bottom.
        const int y = std::max(a.y, std::min(m.y, bottom - h));
        return ScreenRect{x, y, w, h};
    }
    // For a main window at x 300, 1200 wide, in an area 1920 wide, the right side has 412 and the
    // left 292. A tool 620 wide fits neither and is set against the right edge, at x 1300.
    const int x = roomRight >= roomLeft ? std::max(a.x, right - w) : a.x;
    const int y = std::max(a.y, m.y + std::max(0, transport));
    // The height shrinks to the room below the transport, but not under minHeight, for which the
    // next line moves the window up. From y 250 with the bottom at 1040, a wanted 900 becomes 790
    // and y stays; with a minHeight of 850 the height is 850 and y becomes 190.
    const int height = std::max(std::min(h, bottom - y), std::max(1, minHeight));
    return ScreenRect{x, std::max(a.y, std::min(y, bottom - height)), w, height};
}

ScreenRect ToolWindowClearOfOthers(ScreenRect place, ScreenRect a, const std::vector<ScreenRect>& open, int minHeight) {
    constexpr int kStep = 32;
    // Only the top left corners are compared, whatever the sizes: windows collide when the corners
    // are less than 32 apart both across and down. One full step in either direction is therefore
    // enough to clear a window.
    auto covers = [&](const ScreenRect& r) {
        for (const ScreenRect& o : open)
            if (std::abs(o.x - r.x) < kStep && std::abs(o.y - r.y) < kStep) return true;
        return false;
    };
    // Bounded: each window passed moves it one step on, and a work area holds only so many steps.
    for (size_t step = 0; step <= open.size() && covers(place); ++step) {
        // The step goes right while the right edge stays inside the work area, else left, but not
        // past the area's left edge.
        const bool right = place.x + kStep + place.w <= a.x + a.w;
        place.x = right ? place.x + kStep : std::max(a.x, place.x - kStep);
        // Stepping down may cost height: with the bottom at 1040, a window at y 540 and 500 high
        // moves to 572 and becomes 468 high. Where that would fall below minHeight, y and height
        // stay and only the sideways step is made.
        const int height = std::min(place.h, a.y + a.h - (place.y + kStep));
        if (height >= minHeight) {
            place.y += kStep;
            place.h = height;
        }
    }
    return place;
}

// Returns false only when the window itself cannot be created. main may be null: a window with
// neither a stored place nor a second monitor is then not moved at all.
bool CreateToolWindow(platform::GuiWindow& window, const ToolWindowSpec& spec, const WindowPlacement* placement,
                      platform::GuiWindow* main, const std::string& titleName, int mainTransportHeight,
                      const std::vector<ScreenRect>& openTools) {
    // A kind that does not use its placement gets a default one here, so the tests below need not
    // look at usesPlacement again.
    const WindowPlacement stored = placement && spec.usesPlacement ? *placement : WindowPlacement{};
    int w = spec.defaultWidth, h = spec.defaultHeight;
    const std::vector<platform::MonitorInfo> monitors = platform::ListMonitors();
    const platform::MonitorInfo* second = spec.onSecondMonitor ? SecondMonitor(monitors, main) : nullptr;
    if (spec.onSecondMonitor) {
        // Goes with the position set below, 40 in from the monitor's corner: a screen of 1920 by
        // 1080 gives 1840 by 1000, leaving 40 on each side, frame aside. With no monitor listed,
        // the size comes out as 1200 by 720.
        w = (second ? second->width : 1280) - 80;
        h = (second ? second->height : 800) - 80;
    }
    if (!spec.alwaysDefaultSize && stored.w > 0 && stored.h > 0) {
        w = stored.w;
        h = stored.h;
    }
    // The minimum is applied after the stored size and so lifts that too: a normaliser window
    // saved 600 high is asked for at 740.
    w = std::max(w, spec.minWidth);
    h = std::max(h, spec.minHeight);
    const std::string title =
        spec.fixedTitle ? std::string(spec.fixedTitle) : ToolWindowTitle(spec.czechTitle, titleName);
    if (!window.create(title, w, h, true)) return false;
    // A tool window borrows the main window's keyboard while it is open.
    window.focusOwner = main;
    if (spec.stepName) window.setStepNames(spec.stepName);
    // A stored place goes before both the second monitor and the place beside the main window.
    if (stored.x >= 0 && stored.y >= 0) {
        int x = stored.x, y = stored.y;
        platform::KeepOnMonitors(x, y, w, h, monitors);
        // SaveWindowPlacement stores outer rectangles, so the stored size is set as an outer one.
        // Without a stored size only the position is given.
        window.setOuterRect(x, y, stored.w > 0 && stored.h > 0 ? w : 0, stored.w > 0 && stored.h > 0 ? h : 0);
    } else if (second) {
        window.setPosition(second->x + 40, second->y + 40);
    } else if (main) {
        PlaceBesideMainWindow(window, *main, mainTransportHeight, w, h, spec.minHeight, openTools);
    }
    // ImGui's style calls act on the current context, so this window has to be current before the
    // palette and the fonts are set.
    window.makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    if (spec.brandFonts)
        ui::LoadFonts(true);
    else
        ui::UseInterfaceFonts(false);
    return true;
}

// Leaves out untouched when there is no window, when it is minimised or maximised, or when its
// rectangle cannot be read, so the last normal place is kept.
void SaveWindowPlacement(const platform::GuiWindow* window, WindowPlacement& out) {
    if (!window || window->isMinimized() || window->isMaximized()) return;
    int x = 0, y = 0, w = 0, h = 0;
    if (!window->outerRect(x, y, w, h)) return;
    out = WindowPlacement{x, y, w, h};
}

std::span<const ToolWindowKind> ProgramToolWindows() {
    return kToolWindows;
}

std::span<const WindowSlotEntry> AllWindowSlots() {
    return kAllSlots;
}

void ForEachOpenWindow(FrameContext& ctx, const std::function<void(platform::GuiWindow&, SlotRole)>& fn) {
    for (const WindowSlotEntry& entry : kAllSlots)
        if (auto& slot = ctx.*entry.slot) fn(*slot, entry.role);
}

// Only a focused tool window is preferred to the main one; with the focus in the playlist, a popup
// or a picture window, the main window is returned.
platform::GuiWindow& KeyboardWindow(FrameContext& ctx) {
    for (const WindowSlotEntry& entry : kAllSlots)
        if (auto& slot = ctx.*entry.slot; slot && entry.role == SlotRole::ToolWindow && slot->hasFocus()) return *slot;
    return ctx.mainWindow;
}

// A requestGroup of 0 stands for the kind's own group. Settings and help have group 1 but
// requestGroup 2, so a run of group 2 opens them and the next run of group 1 draws them.
int RequestGroup(const ToolWindowKind& kind) {
    return kind.requestGroup ? kind.requestGroup : kind.group;
}

namespace {

// Here draws allows closing, drawing and opening by flag or id, and asks allows taking
// openRequest. When a window made for rack 2 finds the id changed to 5, it is closed without
// onUserClose; the id is still set, so a new window for 5 is opened in the same call.
void RunToolWindowSlot(FrameContext& ctx, const ToolWindowKind& kind, bool draws, bool asks) {
    AppUiState& ui = ctx.ui;
    std::unique_ptr<platform::GuiWindow>& slot = ctx.*kind.slot;
    const int id = kind.openId ? kind.openId(ui) : -1;
    // Close or draw the window that exists.
    if (draws && slot) {
        const bool idGone = kind.openId && (id < 0 || id != ShownId(ctx, kind));
        if (slot->closeRequested || (kind.openFlag && !(ui.*kind.openFlag)) || idGone) {
            // Copied first, because CloseToolWindow destroys the window that holds the field.
            const bool byUser = slot->closeRequested;
            CloseToolWindow(ctx, kind);
            if (byUser && kind.onUserClose) kind.onUserClose(ui);
        } else if (kind.body) {
            // A renamed playlist renames its rack's windows.
            if (kind.contextTitle) slot->setTitle(kind.contextTitle(ctx));
            RunWindowFrame(slot, ui, kind.label, BorderMode::Tool, nullptr, [&] { kind.body(ctx); });
        }
    }
    // A request brings an open window forward instead of opening a second one.
    bool wanted = draws && ((kind.openFlag && ui.*kind.openFlag) || (kind.openId && kind.openId(ui) >= 0));
    // The request is cleared before anything opens, so it acts once. The open flag is set along
    // with it, since the next drawing run closes a window whose flag is off.
    if (asks && kind.openRequest && ui.*kind.openRequest) {
        ui.*kind.openRequest = false;
        if (kind.openFlag) ui.*kind.openFlag = true;
        if (slot)
            slot->raise();
        else
            wanted = true;
    }
    if (wanted && !slot) {
        // The id is asked for again, as drawing the window or onUserClose may have changed it
        // since the start of the call. It is noted for the comparison with later ids.
        ShownId(ctx, kind) = kind.openId ? kind.openId(ui) : -1;
        OpenToolWindow(ctx, kind);
    }
}

} // namespace

// A kind is handled at most once in a call, and its open request is taken only in the group that
// RequestGroup names.
void RunToolWindowSlots(FrameContext& ctx, std::span<const ToolWindowKind> kinds, int group) {
    // The group's windows first; then the open requests taken here of windows drawn in another group, so that a
    // request made while one of this group's windows drew is taken in the same pass.
    for (const ToolWindowKind& kind : kinds)
        if (kind.group == group) RunToolWindowSlot(ctx, kind, true, RequestGroup(kind) == group);
    for (const ToolWindowKind& kind : kinds)
        if (kind.group != group && RequestGroup(kind) == group) RunToolWindowSlot(ctx, kind, false, true);
}

// Returns the new client height, or 0 when the window should stay as it is; it does not shrink a
// window. Zero, negative and NaN values of wanted all fail the first test.
int SamplerPadGrowHeight(float wanted, int workAreaHeight, int clientHeight) {
    if (!(wanted > 0)) return 0;
    int height = static_cast<int>(wanted + 0.5f);
    const int limit = workAreaHeight - 80;
    // A limit of 200 or less is ignored, which covers a work area passed as 0 because it could not
    // be read. With 900 wanted, a work area 800 high and a client height of 520, the result is
    // 720.
    if (limit > 200 && limit < height) height = limit;
    // Differences of up to 2 are left alone: for a height of 720, a window 718 high stays and one
    // 717 high grows.
    return clientHeight + 2 < height ? height : 0;
}

void CarryOutToolWindowRequests(FrameContext& ctx, int group) {
    AppUiState& ui = ctx.ui;
    if (group == 1 && ui.lightingToggleMaximise) {
        // Cleared even when no lighting window is open, so an old toggle does not act on a window
        // opened later.
        ui.lightingToggleMaximise = false;
        if (ctx.lightingWindow) {
            if (ctx.lightingWindow->isMaximized())
                ctx.lightingWindow->restore();
            else
                ctx.lightingWindow->maximize();
        }
    }
    if (group != 2) return;
    if (ui.samplerPadSettingsRaise) {
        ui.samplerPadSettingsRaise = false;
        if (ctx.samplerPadWindow) ctx.samplerPadWindow->raise();
    }
    if (ctx.samplerPadWindow && ui.samplerPadSettingsHeight > 0) {
        int x = 0, y = 0, w = 0, h = 0, left = 0, top = 0, right = 0, bottom = 0;
        if (ctx.samplerPadWindow->clientRect(x, y, w, h)) {
            const int workHeight = platform::WorkAreaAt(x, y, left, top, right, bottom) ? bottom - top : 0;
            // The width goes back as it was read, so only the height grows.
            if (int grow = SamplerPadGrowHeight(ui.samplerPadSettingsHeight, workHeight, h))
                ctx.samplerPadWindow->setClientSize(w, grow);
        }
        // Cleared also when nothing was resized, so one request is weighed once against the open
        // window.
        ui.samplerPadSettingsHeight = 0;
    }
}

// Draws the windows that are already there. Opening, closing and taking requests are left to
// RunToolWindowSlots, so a close asked for meanwhile waits for its next run.
void RenderAllWindowsLive(FrameContext& ctx) {
    ++ctx.passCounter;
    if (ctx.drawMainWindowFrame) ctx.drawMainWindowFrame();
    DrawPlaylistWindowFrame(ctx);
    // The tool windows of the start of a pass, the video windows, then those of its end: the order of a pass.
    auto drawToolWindows = [&ctx](int group) {
        for (const ToolWindowKind& kind : ProgramToolWindows())
            if (kind.group == group && kind.body && ctx.*kind.slot)
                RunWindowFrame(ctx.*kind.slot, ctx.ui, kind.label, BorderMode::Tool, nullptr, [&] { kind.body(ctx); });
    };
    drawToolWindows(1);
    RenderVideoWindowsLive(ctx);
    drawToolWindows(2);
}

// The places are read while the windows still exist; then the listed slots are destroyed and
// emptied, popup and picture windows included. Unlike CloseToolWindow, this leaves the open flags
// as they are. A second call finds empty slots and changes no stored place.
void DestroyAllToolWindows(FrameContext& ctx) {
    for (const ToolWindowKind& kind : ProgramToolWindows())
        if (kind.savePlacementOnClose && kind.placement && ctx.*kind.slot)
            SaveWindowPlacement((ctx.*kind.slot).get(), ctx.ui.windowGeom.*kind.placement);
    if (ctx.playlistWindow) SaveWindowPlacement(ctx.playlistWindow.get(), ctx.ui.windowGeom.playlist);
    for (const WindowSlotEntry& entry : kAllSlots) {
        if (auto& slot = ctx.*entry.slot) {
            slot->destroy();
            slot.reset();
        }
    }
}

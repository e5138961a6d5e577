/*
 * Draws the main window and the separate playlist window by calling replaceable parts held in one
 * shared MainWindowParts. DrawMainWindow clears the layout record, handles shortcuts, reloads a
 * changed skin and then takes one of three paths: a full-window skin, the player docked above the
 * playlists, or the player alone. The panel height measured in one frame sizes the panel in the
 * next, so a layout may need more than one frame to settle. The geometry goes into g_mainLayout,
 * while wishes such as detaching, minimizing or closing are left as flags in AppUiState.
 */
#include "ui/main/main_window.h"

#include "audio/engine/player.h"
#include "platform/clock.h"
#include "platform/drawn_text.h"
#include "platform/gui_window.h"
#include "platform/process_monitor.h"
#include "platform/system_info.h"
#include "ui/lang/translate.h"
#include "ui/main/palette_probe.h"
#include "ui/main/player_pane.h"
#include "ui/main/playlist_tabs.h"
#include "ui/main/sampler_strip.h"
#include "ui/main/shortcuts.h"
#include "ui/main/state_notice.h"
#include "ui/main/text_format.h"
#include "ui/main/top_bar.h"
#include "ui/main/track_table.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

const char* kVersion = "1.0.0";

// A clearly marked area standing in for a part another subsystem draws.
void PlaceholderArea(const char* czechName) {
    ImGui::TextDisabled("[%s]", Translate(czechName));
}

// Fills the parts with defaults, most of which call the real drawing functions. The drawing code
// calls the parts without testing for an empty function, so a part it uses must be set here.
void InstallPlaceholders(MainWindowParts& p) {
    // Without the process's recorder the top bar shows one that does not record.
    p.topBar = [](Player& player, AppUiState& ui) { DrawTopBar(player, ui, RecorderStatus{}); };
    p.playerPane = [](Player& player, AppUiState& ui, int index) {
        DrawPlayerPane(player.playlist(index), player, ui);
    };
    p.samplerStrip = [](Player& player, AppUiState& ui) {
        // Asked for at draw time and not captured, so a sampler part installed later takes effect
        // without replacing the strip.
        if (audio::Sampler* sampler = GetMainWindowParts().sampler())
            DrawSamplerStrip(*sampler, player, ui, ui.samplerSettings);
        else
            PlaceholderArea("Sampler");
    };
    p.sampler = []() -> audio::Sampler* { return nullptr; };
    p.tickMeasurement = [] {};
    p.playlistTabs = [](Player& player, AppUiState& ui) {
        // Turns the tab bar's playlist into an index; the callers treat a negative one as no
        // playlist to show.
        return player.indexOfPlaylist(DrawPlaylistTabs(player, ui));
    };
    p.tracksPane = [](Player& player, AppUiState& ui, int index, platform::PendingFileDrop* drop) {
        if (Playlist* playlist = player.playlist(index)) DrawTracksPane(*playlist, drop, ui, player);
    };
    // No skin reader yet: every skin counts as unreadable, so the player pane shows.
    p.loadSkin = [](const std::string&, MainWindowSkin&) { return false; };
    p.renderSkin = [](const MainWindowSkin&, ImVec2) {};
    p.isForeground = [] { return platform::AnyOwnWindowFocused(); };
    p.hasPlaylist = [](Player& player, int index) { return index >= 0 && index < player.playlistCount(); };
    p.titleCounts = [](Player&, int& recorderRate, int& pluginLoads) { recorderRate = pluginLoads = 0; };
}

// Function-local state of the main window, kept for the life of the process.
struct MainWindowState {
    MainWindowSkin skin;
    // The path last tried, whether or not it loaded, so an unreadable skin is not read again in
    // each frame.
    std::string loadedSkinPath;
    bool skinLoaded = false;
    std::string title;
    platform::GuiWindow* titleWindow = nullptr;
    std::string buildDate = platform::BuildDateText();
    // The recording folder's free space, asked off this thread (a network folder may stop answering).
    platform::FreeSpaceWatch freeSpace;
    bool freeSpaceOk = false;
    uint64_t freeBytes = 0;
    // The content height measured in the previous frame of each layout; 240 is the starting guess
    // for the first one. They are kept apart because the docked height is clamped to the window
    // and the solo one is not.
    float dockedPlayerHeight = 240.0f;
    float soloPlayerHeight = 240.0f;
};

MainWindowState& State() {
    static MainWindowState state;
    return state;
}

// Cleared at the start of DrawMainWindow and filled while drawing, so the values describe the
// latest main window frame.
MainWindowLayout g_mainLayout;

// Outer height of the OS window; the display height where there is none (tests).
float OuterHeight(platform::GuiWindow& window) {
    int x = 0, y = 0, w = 0, h = 0;
    if (window.clientRect(x, y, w, h)) return static_cast<float>(h);
    return ImGui::GetIO().DisplaySize.y;
}

// Adds the client area's screen origin and rounds to whole pixels: with the origin at 200, a
// client x of 100.6 gives 200 + 101 = 301. Without a client rectangle the origin is taken as 0, 0.
void ClientToScreen(platform::GuiWindow& window, ImVec2 client, int& sx, int& sy) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!window.clientRect(x, y, w, h)) x = y = 0;
    sx = x + static_cast<int>(client.x + 0.5f);
    sy = y + static_cast<int>(client.y + 0.5f);
}

constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoSavedSettings;

// Bundles what the layout functions need for one frame. It holds references to the caller's
// objects and locals, so it must not be kept past DrawMainWindow.
struct FrameValues {
    Player& player;
    AppUiState& ui;
    MainWindowParts& parts;
    MainWindowState& st;
    bool skinActive;
    ImVec2 canvas;
    bool inactive;
};

// An active skin comes first, then the pane of the selected playlist, and the message is shown
// when the selection names no existing playlist.
void DrawPlayerArea(FrameValues& f, const char* message) {
    if (f.skinActive) {
        ImVec2 pos = ImGui::GetCursorScreenPos();
        f.parts.renderSkin(f.st.skin, pos);
        // The skin's controls move the cursor; the canvas is reserved from its origin.
        ImGui::SetCursorScreenPos(pos);
        ImGui::Dummy(f.canvas);
    } else if (f.parts.hasPlaylist(f.player, f.ui.selected)) {
        f.parts.playerPane(f.player, f.ui, f.ui.selected);
    } else {
        ImGui::TextDisabled("%s", Translate(message));
    }
}

void UpdateTitle(Player& player, AppUiState& ui, const MainWindowParts& parts, platform::GuiWindow& window,
                 MainWindowState& st) {
    platform::ProcessMonitor& monitor = platform::ProcessMonitor::instance();
    // With no folder set the old result stays in the state, which is why the folder is tested
    // again when the title is built.
    if (!ui.recording.folder.empty()) st.freeSpaceOk = st.freeSpace.poll(ui.recording.folder, st.freeBytes, 2000);
    int recorderRate = 0, pluginLoads = 0;
    parts.titleCounts(player, recorderRate, pluginLoads);
    std::string title =
        BuildMainWindowTitle(ui, kVersion, st.buildDate, monitor.cpuPercent(), monitor.workingSetMb(),
                             !ui.recording.folder.empty() && st.freeSpaceOk, st.freeBytes, recorderRate, pluginLoads);
    // Recorded even when there is no OS window to carry the title.
    g_mainLayout.title = title;
    // The OS title is set only when the text or the window changed, not in each frame.
    if (window.window && (st.titleWindow != &window || st.title != title)) {
        window.setTitle(title);
        st.titleWindow = &window;
        st.title = title;
    }
}

// Draws the strip under the docked player and turns a downward pull on it into a request to detach
// the playlists. The strip is 6 pixels high to catch the pointer, with a 3 pixel line drawn at its
// middle.
void DrawDetachHandle(AppUiState& ui, platform::GuiWindow& window) {
    ImGui::InvisibleButton("detach_handle", ImVec2(ImGui::GetContentRegionAvail().x, 6.0f));
    platform::NoteDrawnItem("##detach_handle");
    bool hovered = ImGui::IsItemHovered();
    bool held = ImGui::IsItemActive();
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    float cy = (mn.y + mx.y) * 0.5f;
    ImGuiCol col = held ? ImGuiCol_SeparatorActive : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(mn.x, cy - 1.5f), ImVec2(mx.x, cy + 1.5f),
                                              ImGui::GetColorU32(col));
    if (held) {
        // The sum is signed, so moving back up takes distance off: steps of 12, -5 and 12 give 19,
        // which passes the limit of 18. Letting go sets it back to zero.
        ui.detachDragDistance += ImGui::GetIO().MouseDelta.y;
        if (ui.detachDragDistance > 18.0f && !ui.playlistDetachRequested) {
            // Measured from the press, not from where this frame found the pointer: on a slow frame the pointer may
            // be far past the tear already, and the window is to move as far as the hand did.
            ClientToScreen(window, ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left], ui.detachMouseScreenX,
                           ui.detachMouseScreenY);
            // Also stops the block from running again while the button stays down, so the recorded
            // press position is written once per request.
            ui.playlistDetachRequested = true;
            ui.detachAtMouseRequest = true;
        }
    } else {
        ui.detachDragDistance = 0.0f;
    }
}

// The framed player panel at the given height, with the sampler strip below
// it when shown. Returns the height the panel's content needed.
float DrawPlayerPanel(FrameValues& f, float height, const char* emptyMessage) {
    ImGui::BeginChild("player", ImVec2(0, height), true);
    DrawPlayerArea(f, emptyMessage);
    // Read before EndChild, while the cursor still belongs to the child; the cursor's end position
    // plus the bottom padding is the height that would show all content.
    const float needed = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    // After EndChild the last item is the child itself, so its rectangle is the panel's. It has to
    // be read before the sampler strip adds further items.
    g_mainLayout.playerMin = ImGui::GetItemRectMin();
    g_mainLayout.playerMax = ImGui::GetItemRectMax();
    InspectorAddRegion(g_mainLayout.playerMin, g_mainLayout.playerMax, "panelBg");
    DrawGlowFrame(f.ui.playerSkin == 1);
    DrawInactiveOverlay(g_mainLayout.playerMin, g_mainLayout.playerMax, f.inactive);
    if (f.ui.samplerVisible) f.parts.samplerStrip(f.player, f.ui);
    return needed;
}

// Splits the window between the player on top and the playlists below, using the height the
// player's content needed last time. The new measurement is stored for the next frame.
void DrawDockedLayout(FrameValues& f, platform::GuiWindow& window) {
    AppUiState& ui = f.ui;
    const float h = ImGui::GetContentRegionAvail().y;
    // Leaves 90 pixels for the lower part where possible: with h at 600, a wish of 700 becomes
    // 510. The lower bound is applied last, so at h = 150 the player still gets 90 although only
    // 60 remain.
    const auto heightFor = [h](float wanted) { return std::max(90.0f, std::min(h - 90.0f, wanted)); };
    const float playerHeight = heightFor(f.st.dockedPlayerHeight);
    f.st.dockedPlayerHeight = DrawPlayerPanel(f, playerHeight, "Vytvoř nebo vyber playlist dole.");
    // Settled means the next frame would use the same height. Both sides are clamped, so content
    // taller than the window can settle too.
    g_mainLayout.settled = std::abs(heightFor(f.st.dockedPlayerHeight) - playerHeight) < 0.5f;
    // Replaces the available content height by what the player needs: an outer height of 800 with
    // 700 available and 300 needed gives 400. The unclamped need is used, so a squeezed player
    // still reports its full height.
    ui.playerOnlyWindowHeight = OuterHeight(window) - h + f.st.dockedPlayerHeight;
    DrawDetachHandle(ui, window);

    ImGui::BeginChild("bottom", ImVec2(0, 0), true);
    int shown = f.parts.playlistTabs(f.player, ui);
    ImGui::Separator();
    if (shown >= 0)
        f.parts.tracksPane(f.player, ui, shown, &window.drop);
    else
        ImGui::TextDisabled("%s", Translate("Vytvoř playlist."));
    ImGui::EndChild();
    g_mainLayout.bottomMin = ImGui::GetItemRectMin();
    g_mainLayout.bottomMax = ImGui::GetItemRectMax();
    InspectorAddRegion(g_mainLayout.bottomMin, g_mainLayout.bottomMax, "panelBg");
    DrawGlowFrame(ui.playerSkin == 1);
}

// Ends the frame of every layout while the palette inspector is on. The pick overlay lies over the whole window,
// child areas and popups included, so that hovers and clicks do not reach the controls beneath; Escape ends it.
void DrawPaletteInspectorOverlay(AppUiState& ui, const ImGuiViewport* vp) {
    if (!ui.paletteInspectorOn) return;
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##palette_pick", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar();
    // The window does not take focus when it appears, so focus would not raise it; it is put in
    // front explicitly in each frame.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::SetCursorScreenPos(vp->WorkPos);
    ImGui::InvisibleButton("##palette_pick_overlay", vp->WorkSize);
    DrawPaletteInspector(ui);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ui.paletteInspectorOn = false;
    ImGui::End();
}

// Gives the player the height its content needed last time, without the docked layout's clamp, and
// works out the window height that would fit it.
void DrawSoloLayout(FrameValues& f, platform::GuiWindow& window) {
    AppUiState& ui = f.ui;
    const float h = ImGui::GetContentRegionAvail().y;
    const float startY = ImGui::GetCursorPosY();
    const float playerHeight = f.st.soloPlayerHeight;
    f.st.soloPlayerHeight = DrawPlayerPanel(f, playerHeight, "Vyber playlist v okně Playlisty.");
    g_mainLayout.settled = std::abs(f.st.soloPlayerHeight - playerHeight) < 0.5f;
    // The distance the cursor moved covers the panel and a visible sampler strip, less the spacing
    // after the last item. With an outer height of 500, 460 available, 308 moved and a spacing of
    // 8, the result is 500 - 460 + 300 = 340.
    ui.playerOnlyWindowHeight =
        OuterHeight(window) - h + (ImGui::GetCursorPosY() - startY - ImGui::GetStyle().ItemSpacing.y);
}

void DrawFullWindowSkin(FrameValues& f, platform::GuiWindow& window, ImGuiViewport* vp) {
    AppUiState& ui = f.ui;
    ImGui::SetCursorScreenPos(vp->WorkPos);
    ImGui::InvisibleButton("##skin_drag", f.canvas);
    // After the drag button, so the skin's own controls drawn over it take their clicks.
    ImGui::SetItemAllowOverlap();
    // Read before the skin is drawn, because the skin's own items would replace the drag button as
    // the last item.
    bool dragActive = ImGui::IsItemActive();
    f.parts.renderSkin(f.st.skin, vp->WorkPos);
    // The 4 pixel threshold keeps a plain click from starting a window move.
    if (dragActive && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 4.0f) && window.window) window.beginMoveDrag();
    // While the palette inspector is on, Escape ends the inspector and leaves the mode alone.
    if (!ui.paletteInspectorOn && !ShortcutsBlocked() &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        ui.skinFullWindow = false;
    // The flag keeps the window counted as hovered while the drag button or another item is
    // active, so a right click still opens the menu then.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Right))
        ImGui::OpenPopup("##skinwinmenu");
    if (ImGui::BeginPopup("##skinwinmenu")) {
        if (ImGui::MenuItem(Translate("Minimalizovat"))) ui.minimizeMainRequested = true;
        if (ImGui::MenuItem(Translate("Ukončit režim celého okna"))) ui.skinFullWindow = false;
        if (ImGui::MenuItem(Translate("Otevřít Nastavení"))) ui.settingsOpenRequested = true;
        ImGui::Separator();
        if (ImGui::MenuItem(Translate("Zavřít Ulvo"))) ui.closeMainRequested = true;
        ImGui::EndPopup();
    }
}

void DrawGraphiteHeader(AppUiState& ui) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Ulvo  /  PLAYER");
    ImGui::SameLine();
    // Takes 45 % of the free width up to 210 pixels: 400 gives 180, while 600 would give 270 and
    // is cut to 210. The combo sits at the right edge, but does not start left of the cursor, so
    // it cannot cover the heading in a narrow window.
    float w = std::min(0.45f * ImGui::GetContentRegionAvail().x, 210.0f);
    float x = std::max(ImGui::GetWindowContentRegionMax().x - w, ImGui::GetCursorPosX());
    ImGui::SetCursorPosX(x);
    ImGui::SetNextItemWidth(w);
    // The preview text can be fixed, because this header is drawn only while the graphite theme is
    // on.
    if (ImGui::BeginCombo("##player_skin", "Graphite")) {
        // The position in this array is the value stored in playerSkin, and other code here tests
        // for 1 and 2, so the order must not change.
        static const char* names[3] = {"Původní", "Záře", "Graphite"};
        for (int i = 0; i < 3; ++i) {
            // The skin name "Graphite" is shown as it stands.
            const char* label = i == 2 ? names[i] : Translate(names[i]);
            if (ImGui::Selectable(label, ui.playerSkin == i)) ui.playerSkin = i;
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Skin přehrávače"));
    ImGui::Separator();
}

} // namespace

// The defaults are installed once, on the first call. Their functions call back into this one,
// which works because they run later and not while the static is being initialized.
MainWindowParts& GetMainWindowParts() {
    static MainWindowParts parts = [] {
        MainWindowParts p;
        InstallPlaceholders(p);
        return p;
    }();
    return parts;
}

// Overwrites the parts in place, so references from GetMainWindowParts stay valid.
void ResetMainWindowParts() {
    InstallPlaceholders(GetMainWindowParts());
}

const MainWindowLayout& LastMainWindowLayout() {
    return g_mainLayout;
}

// Builds the title from its arguments and the UI state alone, with no window or monitor involved.
// Each optional section brings its own leading spaces, so leaving one out leaves no gap.
std::string BuildMainWindowTitle(const AppUiState& ui, const std::string& version, const std::string& buildDate,
                                 float cpuPercent, double ramMb, bool haveFreeSpace, uint64_t freeBytes,
                                 int recorderRate, int pluginLoads) {
    std::string title = "Ulvo v" + version;
    if (ui.showCpuRam) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "  —  CPU: %.1f %%   RAM: %.0f MB", cpuPercent, ramMb);
        title += buffer;
    }
    if (ui.showBuildTime && !buildDate.empty()) title += "  (" + buildDate + ")";
    if (haveFreeSpace) {
        int armed = 0;
        for (const auto& channel : ui.recording.channels)
            if (channel.armed) ++armed;
        // A recorder rate of 0 or less falls back to 48000, so a time can be estimated before a
        // rate is known.
        uint64_t rate = recorderRate > 0 ? static_cast<uint64_t>(recorderRate) : 48000u;
        // Bytes written per second over all armed channels, at 4 bytes a sample for format 1 and 3
        // otherwise. Two armed channels in format 1 at 48000 give 384000, so 3840000000 free bytes
        // last 10000 seconds.
        uint64_t perSecond =
            armed >= 1 ? (ui.recording.format == 1 ? 4u : 3u) * rate * static_cast<uint64_t>(armed) : 0;
        double seconds = SafeRatio(freeBytes, perSecond);
        title += "   HDD: " + FormatByteSize(freeBytes);
        if (seconds >= 0) title += " / " + FormatTimeSpan(seconds);
    }
    if (pluginLoads >= 1) {
        title += "  -  ";
        title += Translate("nahrávám efekty…");
    }
    return title;
}

// Selects the playlist and moves its cursor, leaving the tab focus and the scrolling to request
// flags. A playlist that is not among the player's changes nothing, so selected cannot be set to a
// negative index here.
void JumpToTrack(Player& player, AppUiState& ui, Playlist* playlist, int track) {
    const int index = player.indexOfPlaylist(playlist);
    if (!playlist || index < 0) return;
    ui.selected = index;
    ui.focusSelectedTab = true;
    playlist->setCursor(track);
    ui.scrollToCursorRequest = true;
}

void DrawInactiveOverlay(ImVec2 min, ImVec2 max, bool inactive) {
    if (!inactive) return;
    g_mainLayout.inactiveOverlayDrawn = true;
    ImVec2 a(min.x + 4, min.y + 4), b(max.x - 4, max.y - 4);
    // A panel too small for the 4 pixel inset to leave 60 by 40 is covered to its edges instead.
    if (b.x - a.x < 60.0f || b.y - a.y < 40.0f) {
        a = min;
        b = max;
    }
    // The foreground list is drawn over all windows, so the notice also covers the child areas and
    // their content.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(a, b, IM_COL32(182, 36, 36, 235), 8.0f);
    dl->AddRect(a, b, IM_COL32(238, 128, 128, 255), 8.0f, 0, 2.0f);
    ImFont* font = ImGui::GetFont();
    const char* line1 = Translate("Okno přehrávače není aktivní");
    const char* line2 = Translate("Nefungují klávesové zkratky");
    float size1 = 34.0f;
    float width = b.x - a.x;
    float w1 = SizedTextSize(font, size1, line1).x;
    // Shrinks the first line to fit with 20 pixels free on each side: a width of 440 and a text of
    // 500 give 34 * 400 / 500 = 27.2. The first condition avoids a zero or negative font size in a
    // very narrow panel, where 34 is kept.
    if (width - 40.0f > 1.0f && width - 40.0f < w1) size1 = 34.0f * (width - 40.0f) / w1;
    float size2 = std::max(12.0f, size1 * 0.5f);
    ImVec2 s1 = SizedTextSize(font, size1, line1), s2 = SizedTextSize(font, size2, line2);
    float gap = 0.32f * size1;
    float cx = (a.x + b.x) * 0.5f, cy = (a.y + b.y) * 0.5f;
    // Centres the two lines and the gap between them as one block.
    float top1 = cy - (gap + s1.y + s2.y) * 0.5f;
    float top2 = top1 + s1.y + gap;
    DrawSizedText(dl, font, size1, ImVec2(cx - s1.x * 0.5f, top1), IM_COL32(255, 255, 255, 255), line1);
    DrawSizedText(dl, font, size2, ImVec2(cx - s2.x * 0.5f, top2), IM_COL32(255, 205, 205, 240), line2);
}

void DrawMainWindow(Player& player, AppUiState& ui, platform::GuiWindow& window) {
    MainWindowParts& parts = GetMainWindowParts();
    MainWindowState& st = State();
    g_mainLayout = MainWindowLayout{};
    parts.tickMeasurement();

    ImGuiViewport* vp = ImGui::GetMainViewport();
    GraphiteStyleScope graphite(ui.playerSkin == 2 && !ui.useSkinPlayer);
    ImGui::SetNextWindowPos(vp->WorkPos, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##host", nullptr, kHostFlags);
    InspectorBeginFrame(ui.paletteInspectorOn);
    InspectorAddRegion(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y), "windowBg");
    ProcessGlobalShortcuts(player, ui);
    // The keypad plays the pads whether or not the strip is shown.
    if (audio::Sampler* sampler = parts.sampler()) HandleSamplerKeys(*sampler, ui);

    // Skin reload, only while the skin player is on.
    if (ui.useSkinPlayer && ui.activeSkinPath != st.loadedSkinPath) {
        // Stored before the load is tried, and the old skin is cleared, so a failed load neither
        // repeats nor leaves the previous skin showing.
        st.loadedSkinPath = ui.activeSkinPath;
        st.skin = MainWindowSkin{};
        st.skinLoaded = !st.loadedSkinPath.empty() && parts.loadSkin(st.loadedSkinPath, st.skin);
    }
    // A skin that loaded without elements counts as inactive, and the normal player pane is drawn
    // instead.
    const bool skinActive = ui.useSkinPlayer && st.skinLoaded && !st.skin.elements.empty();
    ImVec2 canvas(0, 0);
    if (skinActive) {
        canvas = ImVec2(st.skin.width, st.skin.height);
        // Widens the canvas to the furthest right and bottom edges: in a skin 400 wide, an element
        // at x 380 with width 50 makes it 430.
        for (const ImVec4& e : st.skin.elements) {
            canvas.x = std::max(canvas.x, e.x + e.z);
            canvas.y = std::max(canvas.y, e.y + e.w);
        }
        // The canvas is later the size of an InvisibleButton, which does not accept a zero size.
        if (canvas.x < 1.0f) canvas.x = 320.0f;
        if (canvas.y < 1.0f) canvas.y = 240.0f;
    }
    g_mainLayout.skinCanvas = canvas;

    FrameValues f{player, ui, parts, st, skinActive, canvas, false};
    // This mode returns early, so the title, the top bar and the playlists are not touched, and
    // the inspector overlay needs its own call here.
    if (ui.skinFullWindow && skinActive) {
        g_mainLayout.fullWindowSkin = true;
        DrawFullWindowSkin(f, window, vp);
        ImGui::End();
        DrawPaletteInspectorOverlay(ui, vp);
        return;
    }

    UpdateTitle(player, ui, parts, window, st);
    const ImVec2 headerTop = ImGui::GetCursorScreenPos();
    if (GetThemeColors()->graphite) {
        g_mainLayout.graphiteHeader = true;
        DrawGraphiteHeader(ui);
    }
    parts.topBar(player, ui);
    DrawStateFileNotice(ui);
    g_mainLayout.headerMin = headerTop;
    g_mainLayout.headerMax = ImVec2(headerTop.x + ImGui::GetContentRegionAvail().x, ImGui::GetCursorScreenPos().y);

    // Filled in only now because the full-window path does not use it. The foreground is queried
    // only when the overlay is enabled.
    f.inactive = ui.inactiveOverlay && !parts.isForeground();
    if (!ui.playlistDetached && ui.playlistVisible) {
        g_mainLayout.docked = true;
        DrawDockedLayout(f, window);
    } else {
        DrawSoloLayout(f, window);
    }
    ImGui::End();
    DrawPaletteInspectorOverlay(ui, vp);
}

// Draws the playlists in a window of their own, with the same tabs and track parts as the docked
// layout. It handles shortcuts and sampler keys itself and passes this window's own file drop on.
// It leaves g_mainLayout uncleared, so the main window's record survives.
void DrawPlaylistWindow(Player& player, AppUiState& ui, platform::GuiWindow& window) {
    MainWindowParts& parts = GetMainWindowParts();
    GraphiteStyleScope graphite(ui.playerSkin == 2 && !ui.useSkinPlayer);
    ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##playlisthost", nullptr, kHostFlags);
    ProcessShortcutsAndSamplerKeys(player, ui);
    int shown = parts.playlistTabs(player, ui);
    ImGui::Separator();
    if (shown >= 0)
        parts.tracksPane(player, ui, shown, &window.drop);
    else
        ImGui::TextDisabled("%s", Translate("Vytvoř playlist."));
    ImGui::End();
}

} // namespace ui

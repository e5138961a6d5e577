/*
 * Draws the row of playlist tabs with the search, scroll and new-playlist buttons once per frame,
 * and returns the playlist whose tracks the window should show. Other parts of the interface leave
 * requests as indices in AppUiState (rename, close, refresh, reset, output switch);
 * DrawPlaylistTabs picks them up, draws the tabs through the ImGui tab bar and then paints its own
 * decoration over them. Closing a playlist waits until the tabs are drawn, and the modal dialogs
 * come last. The rename, the file check of a refresh, the template list and the layout of the last
 * frame live in file-level variables. Since playlists are addressed by index, a removal has to
 * shift the stored indices, while the slow file check remembers a serial instead.
 */
#include "ui/main/playlist_tabs.h"

#include "audio/engine/file_look_worker.h"
#include "audio/engine/player.h"
#include "platform/clock.h"
#include "platform/drawn_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "plugins/plugin_chain.h"
#include "state/playlist_templates.h"
#include "ui/lang/translate.h"
#include "ui/main/palette_probe.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/track_drag_drop.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <imgui_internal.h>
#include <iterator>
#include <memory>
#include <utility>

namespace ui {

namespace {

// The inline rename, kept between frames.
struct RenameState {
    int index = -1;        // playlist being renamed, -1 none
    bool focus = false;    // give the field the keyboard focus on its next frame
    char buffer[260] = {}; // 259 bytes of UTF-8 at most
};

// Holds an index, not a playlist, so closing a playlist must shift or drop it; DrawPlaylistTabs
// does this right after the removal.
RenameState g_rename;
PlaylistTabsLayout g_tabsLayout;

// Compared with the sum of frame times spent over one tab, so the delay does not depend on the
// frame rate: at 60 frames per second it is about 69 frames.
constexpr float kDragHoverSwitchSeconds = 1.15f;

// Components are clamped to 0..1 and rounded to the nearest byte, so 0.5 becomes 128 and a value
// above 1 becomes 255. Alpha is fixed at opaque.
ImU32 PackRgb(const float rgb[3]) {
    auto byte = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(byte(rgb[0]), byte(rgb[1]), byte(rgb[2]), 255);
}

// Counts of the "FX" badge: built-in effects present and not being removed,
// plug-ins (loaded ones, plus the loads still queued or under way, so that a
// chain coming back from the saved state shows at once), and whether any
// present effect or loaded plug-in is not bypassed.
struct FxCounts {
    int builtins = 0;
    int plugins = 0;
    bool active = false;
};

// Walks both slot lists and skips empty slots in each; a built-in effect marked as being removed
// is not counted even though its slot still exists.
FxCounts CountEffects(Playlist& playlist) {
    FxCounts counts;
    for (const auto& slot : playlist.engine.effects().slots()) {
        if (!slot || slot->removing.load()) continue;
        ++counts.builtins;
        if (!slot->bypass.load()) counts.active = true;
    }
    const vst::PluginChain& plugins = playlist.engine.plugins();
    for (const auto& slot : plugins.slots()) {
        if (!slot.plugin) continue;
        ++counts.plugins;
        if (!slot.bypass) counts.active = true;
    }
    // Pending loads raise the count but leave the active flag alone: one queued plug-in and
    // nothing else gives a badge with plugins = 1 drawn in the dimmed colour.
    counts.plugins += static_cast<int>(plugins.pendingCount());
    return counts;
}

// The files of a refresh (F4), or of the removal of the missing ones, are looked at on a worker: a dead disk must
// not freeze the window. The answers are taken on a later frame, for the playlist they were asked for.
struct RefreshLook {
    // Held by pointer so that SetRefreshFileLook can swap in a worker with another look function.
    std::unique_ptr<FileLookWorker> worker = std::make_unique<FileLookWorker>();
    // A serial and not an index, because indices move when a playlist closes while the disk is
    // still answering.
    uint64_t playlistSerial = 0;
    bool removeMissing = false; // "Odstranit z playlistu": the rows missing when the answers come are removed
    int networkQueued = 0;
    int64_t startedMicros = 0; // when the refresh was asked for: its log line times the background check too
};
RefreshLook g_refreshLook;

// Starts both kinds of check; the flag decides what TakeRefreshRequest does with the answers.
// There is one record for the whole program, so a later call overwrites the serial and mode of an
// earlier one.
void StartRefreshLook(Playlist& playlist, bool removeMissing) {
    g_refreshLook.playlistSerial = playlist.serial;
    g_refreshLook.removeMissing = removeMissing;
    // Removing the missing ones, the network files not looked at yet are asked about for a later removal.
    const int queued = playlist.queueNetworkRefresh(removeMissing);
    // The count is meant for the report. A removal shows no report, so it stores 0.
    g_refreshLook.networkQueued = removeMissing ? 0 : queued;
    if (!removeMissing) {
        g_refreshLook.startedMicros = platform::NowMicros();
        platform::Log("> obnoveni seznamu souboru (F4)");
    }
    g_refreshLook.worker->start(playlist.refreshPaths());
}

} // namespace

// Replaces the worker together with its look function. An empty function brings back the default
// worker, so a caller can undo its own replacement by passing nullptr.
void SetRefreshFileLook(std::function<FileFingerprint(const std::string& path)> look) {
    g_refreshLook.worker =
        look ? std::make_unique<FileLookWorker>(std::move(look)) : std::make_unique<FileLookWorker>();
}

namespace {

// Called once per frame, it does two separate jobs: it starts a check when one was requested, then
// polls the worker for answers of a check started now or on an earlier frame. Nothing here waits
// for the disk.
void TakeRefreshRequest(Player& player, AppUiState& ui) {
    const int index = ui.refreshFilesRequest;
    // Cleared before use so that one request starts one check. In frames without a request the
    // index is -1, for which the lookup below is expected to give null.
    ui.refreshFilesRequest = -1;
    if (Playlist* playlist = player.playlist(index)) StartRefreshLook(*playlist, false);

    FileLooks looks;
    if (!g_refreshLook.worker->take(&looks)) return;
    // The serial is turned back into the present index; it stays -1 when no playlist carries that
    // serial any more, and the answers are then dropped.
    int at = -1;
    for (int i = 0; i < player.playlistCount(); ++i)
        if (player.playlist(i) != nullptr && player.playlist(i)->serial == g_refreshLook.playlistSerial) at = i;
    Playlist* playlist = player.playlist(at);
    if (!playlist) return; // closed meanwhile
    if (g_refreshLook.removeMissing) {
        std::vector<int> rows = playlist->missingAmong(looks);
        // Sorting through reverse iterators puts the rows in descending order. Removing a row
        // shifts the ones after it, so rows 2, 5 and 7 must go as 7, 5, 2; in ascending order the
        // second removal would already hit the wrong track.
        std::sort(rows.rbegin(), rows.rend());
        for (int row : rows)
            if (playlist->good(row)) playlist->removeTrack(row);
        return;
    }
    // Both lists are rebuilt from nothing, so the report never mixes names of an earlier refresh
    // with this one.
    ui.missingFileNames.clear();
    for (int row : playlist->missingAmong(looks))
        if (playlist->good(row)) ui.missingFileNames.push_back(::FileNameFromPath(playlist->tracks[row].path));
    ui.changedFileNames.clear();
    for (int row : playlist->applyFingerprints(looks))
        if (playlist->good(row)) ui.changedFileNames.push_back(::FileNameFromPath(playlist->tracks[row].path));
    ui.networkFilesPending = g_refreshLook.networkQueued;
    // Setting the index is what makes the report appear: DrawPlaylistTabs tests it at its end,
    // after this function has run.
    ui.refreshReportPlaylist = at;
    platform::Log("< obnoveni seznamu souboru (F4) (%.0f ms)",
                  static_cast<double>(platform::NowMicros() - g_refreshLook.startedMicros) / 1000.0);
}

// A modal popup that is opened again every frame while its request stands,
// centred when it first appears. The caller ends it with EndPopup when true.
bool BeginStandingModal(const char* title) {
    // Callers must reset their request as well as close the popup; closing alone would let this
    // line open it again on the next frame.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's own centre on the centre of the work area. The condition
    // applies it when the dialog appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// The request is the index of the playlist to reset. It stands until a button is pressed or the
// index no longer leads to a playlist.
void DrawResetConfirmation(Player& player, AppUiState& ui) {
    Playlist* playlist = player.playlist(ui.resetPlaylistRequest);
    if (!playlist) {
        ui.resetPlaylistRequest = -1;
        return;
    }
    if (!BeginStandingModal(Translate("Vrátit playlist do výchozího nastavení?"))) return;
    // The wrap width follows the font: at a font size of 17 the text breaks at 544 pixels. The
    // dialog sizes itself to its content, so without a limit a long playlist name would stretch
    // it.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::Text(
        Translate("Vrátí VŠECHNA nastavení playlistu \"%s\" (%d skladeb) na\nvýchozí - prolínání, detekci ticha, "
                  "fade při Play/Stop/\nkonci skladby, loop/shuffle, co po dohrání, barvu záložky,\nparalelní "
                  "přehrávání, výstupní zařízení a VST pluginy.\nZruší i fade, cue body a loop oblast u všech "
                  "skladeb.\nNázev a skladby zůstanou. Akci nelze vzít zpět."),
        playlist->name.c_str(), playlist->count());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // The answer is 0 while no button has been pressed, 1 for yes and another value for cancel.
    // Both answers end the request below, but the reset runs for 1 alone.
    const int answer = YesNoButtons(Translate("Ano, vrátit výchozí"), Translate("Zrušit"), 160, 100);
    if (answer == 1) ResetPlaylistSettings(*playlist, player);
    if (answer != 0) {
        ui.resetPlaylistRequest = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The chosen route waits in the outputSwitch fields of AppUiState and reaches the player when the
// user agrees; cancelling leaves the playlist's output as it was.
void DrawOutputSwitchConfirmation(Player& player, AppUiState& ui) {
    Playlist* playlist = player.playlist(ui.outputSwitchPlaylist);
    if (!playlist) {
        ui.outputSwitchPlaylist = -1;
        return;
    }
    if (!BeginStandingModal(Translate("Přepnout výstupní zařízení?"))) return;
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::Text(Translate("Playlist \"%s\" bude hrát na: %s"), playlist->name.c_str(), ui.outputSwitchLabel.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    const int answer = YesNoButtons(Translate("Ano, přepnout"), Translate("Zrušit"), 140, 100);
    if (answer == 1) {
        // A driver route needs the driver name, first channel and mono flag, so it travels as an
        // OutputSelection of kind 2. An ordinary device is passed as its index in the device list.
        if (ui.outputSwitchAsio) {
            OutputSelection selection;
            selection.kind = 2;
            selection.asioDriver = ui.outputSwitchAsioDriver;
            selection.startChannel = ui.outputSwitchAsioChannel;
            selection.mono = ui.outputSwitchMono;
            player.setPlaylistOutput(playlist, selection, false);
        } else {
            player.setPlaylistDevice(playlist, ui.outputSwitchDevice, false);
        }
    }
    if (answer != 0) {
        ui.outputSwitchPlaylist = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Shows the result TakeRefreshRequest stored in AppUiState. When the playlist is gone the lists
// are emptied too, so no names remain without a report to show them.
void DrawRefreshReport(Player& player, AppUiState& ui) {
    Playlist* playlist = player.playlist(ui.refreshReportPlaylist);
    if (!playlist) {
        ui.refreshReportPlaylist = -1;
        ui.missingFileNames.clear();
        ui.changedFileNames.clear();
        ui.networkFilesPending = 0;
        return;
    }
    if (!BeginStandingModal(Translate("Obnovit seznam souborů"))) return;
    // Taken before any button is drawn, because CloseRefreshReport empties the lists in the middle
    // of this function. Testing the lists again further down could switch the button layout within
    // the same frame.
    const bool missing = !ui.missingFileNames.empty(), changed = !ui.changedFileNames.empty();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    if (!missing && !changed) ImGui::TextUnformatted(Translate("Seznam obnoven — všechny soubory jsou na svém místě."));
    if (changed) {
        ImGui::Text(
            Translate("Tyto soubory se na disku ZMĚNILY (%d) — jejich waveforma\ni metadata byly znovu načteny:"),
            static_cast<int>(ui.changedFileNames.size()));
        ImGui::Spacing();
        DrawFileNameList("changedFilesList", ui.changedFileNames);
        if (missing) {
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
        }
    }
    if (missing) {
        ImGui::Text(
            Translate("Tyto soubory byly smazány nebo přesunuty ze zdrojové\nsložky (%d) a v playlistu \"%s\" už "
                      "nejsou dostupné:"),
            static_cast<int>(ui.missingFileNames.size()), playlist->name.c_str());
        ImGui::Spacing();
        DrawFileNameList("missingFilesList", ui.missingFileNames);
    }
    // Independent of the two lists: the report can say that the files are in place and still
    // announce network files whose check goes on.
    if (ui.networkFilesPending > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::Text(Translate("Skladby ze síťových disků (%d) se dokontrolují na pozadí —\nprogram kvůli nim nečeká. "
                              "Změněným se waveforma i délka\nobnoví samy, jak výsledky dorazí."),
                    ui.networkFilesPending);
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (!missing) {
        if (ImGui::Button("OK", ImVec2(120, 0))) CloseRefreshReport(ui);
    } else {
        if (ImGui::Button(Translate("Odstranit z playlistu"), ImVec2(180, 0))) {
            // Which files are missing is looked at again after the click; the rows go when the answers come.
            StartRefreshLook(*playlist, true);
            CloseRefreshReport(ui);
        }
        ImGui::SameLine();
        if (ImGui::Button(Translate("Ponechat"), ImVec2(120, 0))) CloseRefreshReport(ui);
    }
    ImGui::EndPopup();
}

// The templates menu of the new-playlist button: import a playlist document,
// or create a playlist from a saved template. The list is read from its file
// each time the menu opens and lives for the process.
std::vector<PlaylistTemplate> g_templatesMenu;

// Drawn inside the popup opened by a right click on the "+" button. Choosing a template creates a
// playlist, while the import entry merely leaves a flag for another part of the program.
void DrawNewPlaylistMenu(Player& player, AppUiState& ui) {
    std::vector<PlaylistTemplate>& templates = g_templatesMenu;
    ImGui::SetWindowFontScale(ui.menuFontSize / 17.0f);
    // The file is read on the frame the popup appears; later frames draw from g_templatesMenu, so
    // an open menu costs no disk access.
    if (ImGui::IsWindowAppearing()) templates = LoadPlaylistTemplates(PlaylistTemplatesPath());
    // The menu opens beside the button at the window's right edge and is placed only then: when its content grows
    // while it is open (the last template deleted, a longer name), it moves left instead of running off the window.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // How far the right edge sticks out of the work area: a menu at x = 1800 with width 200 in an
    // area ending at 1920 gives 80, and the menu moves to 1720.
    const float overflow =
        ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - (viewport->WorkPos.x + viewport->WorkSize.x);
    // Half a pixel of tolerance ignores rounding. The std::max below keeps the left edge visible
    // when the menu is wider than the whole area.
    if (overflow > 0.5f)
        ImGui::SetWindowPos(
            ImVec2(std::max(viewport->WorkPos.x, ImGui::GetWindowPos().x - overflow), ImGui::GetWindowPos().y));
    if (ImGui::Selectable(Translate("Importovat playlist ze souboru…"))) ui.importPlaylistRequested = true;
    ImGui::Separator();
    ImGui::TextDisabled("%s", Translate("Nový playlist ze šablony"));
    ImGui::Separator();
    if (templates.empty()) ImGui::TextDisabled("%s", Translate("(žádné šablony — ulož ji z menu záložky)"));
    // The deletion waits until the loop is over, because the loop holds a reference into the
    // vector and indexes it.
    int remove = -1;
    for (int i = 0; i < static_cast<int>(templates.size()); ++i) {
        const PlaylistTemplate& item = templates[static_cast<size_t>(i)];
        // The rows need an ID of their own: two templates may share a name, and the "X" button has
        // the same label in each row.
        ImGui::PushID(i);
        float width = ImGui::GetContentRegionAvail().x;
        const float button = ImGui::GetFrameHeight() + 8.0f;
        // Leaves room for the "X": with 300 pixels available and a frame height of 25, the button
        // takes 33 and the name gets 267. A menu narrower than the button keeps its full width, so
        // the value never turns negative.
        if (width > button) width -= button;
        // The overlap flag lets the "X", drawn after this row, take the mouse where the two areas
        // touch.
        if (ImGui::Selectable(item.name.c_str(), false, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(width, 0.0f))) {
            if (Playlist* playlist = NewPlaylist(player, ui)) {
                // The template is applied to a playlist that NewPlaylist has already created,
                // selected and given the default output. The name is set last and replaces the
                // numbered one.
                item.applyTo(*playlist);
                playlist->name = item.name;
            }
        }
        ImGui::SameLine(width + 4.0f);
        if (ImGui::SmallButton("X")) remove = i;
        if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Smazat šablonu ze seznamu"));
        ImGui::PopID();
    }
    if (remove >= 0) {
        // A copy, because the entry is compared or erased within the same vector it comes from; a
        // reference would point at a shifted or destroyed element during the deletion.
        const PlaylistTemplate doomed = templates[static_cast<size_t>(remove)];
        DeletePlaylistTemplate(templates, doomed);
        // Written at once, since the next opening of the menu reads the file again and would
        // otherwise bring the deleted template back.
        SavePlaylistTemplates(templates, PlaylistTemplatesPath());
    }
}

// Values of the tab row that every tab shares.
struct RowValues {
    int requested = -1; // the tab forced open this frame, -1 none
    int renameNow = -1; // the tab whose rename starts this frame
    ImFont* boldFont = nullptr;
    float padY = 0.0f;
    std::string label;
};

// Paints everything visible on one tab over the blank one the library made, in this order: fill,
// outline, badge, name or rename field, meter. Later parts cover earlier ones, so the fill must
// stay first. It also handles the click on the badge and the end of a rename.
void DrawTabDecoration(Player& player, AppUiState& ui, Playlist& playlist, int idx, ImVec2 min, ImVec2 max, bool open,
                       const RowValues& row) {
    (void)player;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ThemeColors* theme = GetThemeColors();

    // Fill and text colour.
    ImU32 textColour = theme->tabSelectedText;
    const float* fill = nullptr;
    // Declared outside the branch that fills it, because the fill pointer may refer to it until
    // the end of the colour code.
    float defaultFill[3];
    // An index outside the presets, such as one left from a longer list, is treated like no colour
    // and falls through to the theme's default background.
    if (playlist.tabColorIdx >= 0 && playlist.tabColorIdx < static_cast<int>(ui.tabColorPresets.size())) {
        fill = ui.tabColorPresets[playlist.tabColorIdx].color;
    } else if (!ui.palette.tabDefaultBg.isAutomatic()) {
        defaultFill[0] = ui.palette.tabDefaultBg.r;
        defaultFill[1] = ui.palette.tabDefaultBg.g;
        defaultFill[2] = ui.palette.tabDefaultBg.b;
        fill = defaultFill;
    }
    // The open tab is reported as tabSelectedBg even when it has its own colour, since that entry
    // colours the frame drawn around it.
    if (open)
        InspectorAddRegion(min, max, "tabSelectedBg");
    else if (playlist.tabColorIdx >= 0 && fill)
        InspectorAddRegion(min, max, nullptr, "vlastní barva záložky (Nastavení -> Téma)");
    else
        InspectorAddRegion(min, max, "tabDefaultBg");
    if (fill) {
        dl->AddRectFilled(min, max, PackRgb(fill));
        // The text colour follows the brightness of the fill: yellow (1, 1, 0) gives about 0.93
        // and dark text, blue (0, 0, 1) gives 0.07 and light text. Green weighs most because the
        // eye finds it brightest.
        const float luminance = 0.2126f * fill[0] + 0.7152f * fill[1] + 0.0722f * fill[2];
        textColour = luminance > 0.5f ? IM_COL32(20, 20, 24, 255) : IM_COL32(245, 245, 245, 255);
    }

    // Outline without the bottom edge, and the frame of the open tab.
    const ImU32 outline = IM_COL32(255, 255, 255, 60);
    // The inset of 0.75 is half the line thickness, which keeps the stroke inside the tab's
    // rectangle.
    dl->AddLine(ImVec2(min.x + 0.75f, max.y), ImVec2(min.x + 0.75f, min.y + 0.75f), outline, 1.5f);
    dl->AddLine(ImVec2(min.x + 0.75f, min.y + 0.75f), ImVec2(max.x - 0.75f, min.y + 0.75f), outline, 1.5f);
    dl->AddLine(ImVec2(max.x - 0.75f, min.y + 0.75f), ImVec2(max.x - 0.75f, max.y), outline, 1.5f);
    if (open) {
        const ImU32 frame = theme->tabSelectedBg;
        // The graphite theme marks the open tab with a bar along the bottom; the other themes
        // frame the left, top and right sides and leave the bottom open towards the content.
        if (theme->graphite) {
            dl->AddLine(ImVec2(min.x + 1.5f, max.y - 1.5f), ImVec2(max.x - 1.5f, max.y - 1.5f), frame, 3.0f);
        } else {
            dl->AddLine(ImVec2(min.x + 1.5f, max.y), ImVec2(min.x + 1.5f, min.y + 1.5f), frame, 3.0f);
            dl->AddLine(ImVec2(min.x + 1.5f, min.y + 1.5f), ImVec2(max.x - 1.5f, min.y + 1.5f), frame, 3.0f);
            dl->AddLine(ImVec2(max.x - 1.5f, min.y + 1.5f), ImVec2(max.x - 1.5f, max.y), frame, 3.0f);
        }
    }

    const ImVec2 origin(min.x + 6.0f, min.y + row.padY);
    // Six pixels of margin on each side; the badge takes its share from this width further down.
    float textWidth = (max.x - min.x) - 12.0f;

    // The "FX" badge.
    const FxCounts fx = CountEffects(playlist);
    if (fx.builtins + fx.plugins > 0) {
        const ImVec2 fxSize = ImGui::CalcTextSize("FX");
        const float fxX = max.x - 6.0f - fxSize.x;
        // The clickable area is larger than the letters: it starts 3 pixels left of them and runs
        // to the right edge and the top of the tab.
        const ImVec2 badgeMin(fxX - 3.0f, min.y), badgeMax(max.x, origin.y + fxSize.y + 3.0f);
        ImU32 fxColour =
            fx.active ? (theme->light ? IM_COL32(200, 30, 30, 255) : IM_COL32(255, 105, 105, 255)) : theme->textDim;
        // The badge lies on its tab, which takes the press as its own (it selects the tab and may start a drag of
        // it): the tab being active must not hide the badge from the click.
        const bool inside = ImGui::IsMouseHoveringRect(badgeMin, badgeMax) &&
                            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        if (inside) {
            dl->AddRectFilled(badgeMin, badgeMax, theme->buttonHover, 3.0f);
            fxColour = theme->contrastText;
        }
        dl->AddText(ImVec2(fxX, origin.y), fxColour, "FX");
        // The name gives up the badge's width plus 9 pixels: in a tab 150 wide with an "FX" of 16,
        // 138 shrinks to 113. The lower bound of 0 covers tabs too narrow for both.
        textWidth = std::max(0.0f, textWidth - (fxSize.x + 3.0f + 6.0f));
        if (inside) {
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ui.fxRackPlaylist = idx;
            if (fx.active)
                Tooltip(Translate("Signálový řetězec je aktivní: %d vestavěných efektů, %d pluginů.\nKlik = otevřít "
                                  "Efekty a pluginy."),
                        fx.builtins, fx.plugins);
            else
                Tooltip(Translate("Řetězec je celý bypassnutý: %d vestavěných efektů, %d pluginů.\nZvuk zatím nemění. "
                                  "Klik = otevřít Efekty a pluginy."),
                        fx.builtins, fx.plugins);
        }
    }

    // The rename field or the label.
    if (row.renameNow == idx) {
        // Starts the rename from the current name. TruncateUtf8 limits it to 259 bytes, so the
        // copy including its terminating zero fits the 260-byte buffer exactly.
        g_rename.index = idx;
        g_rename.focus = true;
        const std::string name = TruncateUtf8(playlist.name, sizeof g_rename.buffer - 1);
        std::memcpy(g_rename.buffer, name.c_str(), name.size() + 1);
    }
    if (g_rename.index == idx) {
        ImGui::SetCursorScreenPos(origin);
        ImGui::SetNextItemWidth(std::max(textWidth, 40.0f));
        // Without padding, border and background the field's text stands exactly where the label
        // stood, in the colour chosen for this fill.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, textColour);
        // The focus is requested once. Asking again on each frame would pull it back to the field,
        // and losing the focus is what ends the rename.
        if (g_rename.focus) {
            FocusTextFieldHere();
            g_rename.focus = false;
        }
        ImGui::InputText("##renameInline", g_rename.buffer, sizeof g_rename.buffer,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        // This covers Enter, Escape and a click elsewhere alike, which is why the return value of
        // InputText is not used. It refers to the last item, so it must be read before another one
        // is drawn.
        const bool finished = ImGui::IsItemDeactivated();
        ImGui::PopStyleColor(4);
        ImGui::PopStyleVar(2);
        if (finished) {
            // Escape has already put the starting text back into the buffer.
            g_rename.index = -1;
            // An empty field keeps the old name, so a rename cannot leave a playlist nameless.
            if (g_rename.buffer[0]) playlist.name = SanitizeUtf8(g_rename.buffer);
        }
    } else {
        // Nothing here copies or measures more of the name than a tab can show (no tab shows 4 KiB of text).
        const std::string text = playlist.parallel
                                     ? EllipsizeToWidth(ui.parallelTabMarker + playlist.name.substr(0, 4096), textWidth)
                                     : EllipsizeToWidth(playlist.name, textWidth);
        // Bold marks the active playlist. A parallel one carries its marker in the text and keeps
        // the normal font, as does any tab when the bold font is not loaded.
        ImFont* font = (!playlist.parallel && playlist.active && row.boldFont) ? row.boldFont : ImGui::GetFont();
        dl->AddText(font, ImGui::GetFontSize(), origin, textColour, text.c_str());
    }

    // The level meter along the bottom; a playlist whose route is not connected says so there instead.
    const float x0 = min.x + 6.0f, x1 = max.x - 6.0f;
    // Tabs of 12 pixels or less have no room between the margins and get neither the notice nor
    // the meter.
    if (x1 > x0 && playlist.outputNotConnected()) {
        // The notice uses 62 % of the current font size but at least 8 pixels: a size of 17 gives
        // about 10.5.
        const float size = std::max(8.0f, 0.62f * ImGui::GetFontSize());
        const std::string text = Translate("nepřipojeno");
        const ImVec2 extent = SizedTextSize(ImGui::GetFont(), size, text.c_str());
        const ImU32 colour = theme->danger != 0 ? theme->danger : IM_COL32(240, 110, 100, 255);
        // The translated text may be wider than the tab; clipping keeps it off the neighbouring
        // tabs.
        dl->PushClipRect(ImVec2(x0, min.y), ImVec2(x1, max.y), true);
        DrawSizedText(dl, ImGui::GetFont(), size, ImVec2(x0, max.y - row.padY - extent.y + 1.0f), colour, text.c_str());
        dl->PopClipRect();
    } else if (x1 > x0) {
        // The meter is an item and moves the layout cursor, so the position is saved here and put
        // back afterwards.
        const ImVec2 saved = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(x0, max.y - row.padY - 7.0f));
        const bool playing = playlist.isPlaying();
        // A playlist that is not playing shows an empty meter whatever values its engine last
        // stored.
        DrawTabLevelMeter(playing ? playlist.engine.meter().level.load() : 0.0f, ImVec2(x1 - x0, 7.0f),
                          playing ? playlist.engine.meter().clip.load() : 0.0f);
        ImGui::SetCursorScreenPos(saved);
    }
}

} // namespace

// The reference stays valid, but DrawPlaylistTabs clears and refills the layout on each call; a
// caller that needs the rectangles for longer must copy them.
const PlaylistTabsLayout& LastPlaylistTabsLayout() {
    return g_tabsLayout;
}

// Turns any list into a permutation of 0..count-1: unknown and repeated indices are dropped, the
// rest keep their order, and missing ones are appended in ascending order. With count 4, {2, 7, 0,
// 2} becomes {2, 0, 1, 3}, so new playlists appear at the end.
void NormalizeTabOrder(std::vector<int>& order, int count) {
    if (count <= 0) {
        order.clear();
        return;
    }
    std::vector<char> seen(static_cast<size_t>(count), 0);
    std::vector<int> repaired;
    repaired.reserve(static_cast<size_t>(count));
    for (int index : order) {
        if (index < 0 || index >= count || seen[index]) continue;
        seen[index] = 1;
        repaired.push_back(index);
    }
    for (int index = 0; index < count; ++index)
        if (!seen[index]) repaired.push_back(index);
    order = std::move(repaired);
}

// Matches the order to a player that has already dropped the playlist, whose later indices move
// down by one. Removing 1 from {2, 0, 3, 1} leaves {2, 0, 3} and then {1, 0, 2}, the same tabs in
// the same places.
void RemoveFromTabOrder(std::vector<int>& order, int removed) {
    order.erase(std::remove(order.begin(), order.end(), removed), order.end());
    for (int& index : order)
        if (index > removed) --index;
}

// Creates a playlist on the default output and selects it; returns null, with the selection
// unchanged, when the player refuses. The number in the name is the present count plus one, so a
// name can repeat after a playlist was closed.
Playlist* NewPlaylist(Player& player, AppUiState& ui) {
    char name[48];
    std::snprintf(name, sizeof name, "Playlist %d", player.playlistCount() + 1);
    Playlist* playlist = player.createPlaylist(name, false);
    if (!playlist) return nullptr;
    const OutputSelection& wanted = ui.defaultOutput;
    // A driver route without a driver name cannot be set up, so it is passed over and the device
    // name, if there is one, is tried instead.
    if (wanted.kind == 2 && !wanted.asioDriver.empty()) {
        OutputSelection selection;
        selection.kind = 2;
        selection.asioDriver = wanted.asioDriver;
        selection.startChannel = wanted.startChannel;
        selection.mono = wanted.mono;
        player.setPlaylistOutput(playlist, selection, false);
    } else if (!wanted.deviceName.empty()) {
        // The first listed device of that name; when none is listed the playlist stays on the default device.
        for (size_t i = 0; i < player.outputDevices.size(); ++i)
            if (player.outputDevices[i].name == wanted.deviceName) {
                player.setPlaylistDevice(playlist, static_cast<int>(i), false);
                break;
            }
    }
    // The new playlist is taken to be the last one in the player. Its tab opens on a later frame,
    // because the requested tab of the current frame was fixed before this call.
    ui.selected = player.playlistCount() - 1;
    ui.focusSelectedTab = true;
    return playlist;
}

// Applies the defaults at once to the tracks, the engine, the output and the plug-ins, and cannot
// be undone, hence the confirmation before it. A setting added to the playlist has to be added
// here too, or it survives a reset; name and track list are left alone on purpose.
void ResetPlaylistSettings(Playlist& playlist, Player& player) {
    for (size_t i = 0; i < playlist.tracks.size(); ++i) {
        PlaylistTrack& track = playlist.tracks[i];
        track.fadeInSec = track.fadeOutSec = 0.0;
        track.fadeInShape = track.fadeOutShape = 3;
        // Negative times, which no position in a track can have, replace the cue points here and
        // the loop region below.
        track.startOffset = track.endOffset = -1.0;
        track.loopEnabled = false;
        track.loopStart = track.loopEnd = -1.0;
    }
    // The engine is given the cleared region directly as well, since the loop above changes just
    // the track records. Without a valid current row there is no track to do this for.
    if (playlist.good(playlist.current)) playlist.engine.setLoopRegion(-1.0, -1.0, false);
    playlist.loop = false;
    playlist.shuffle = false;
    playlist.endOfTrackAction = 0;
    playlist.crossfade = false;
    playlist.crossfadeSeconds = 3.0f;
    playlist.crossfadeCurve = 1;
    playlist.crossfadeOnManualSwitch = false;
    playlist.seekCrossfade = false;
    playlist.seekCrossfadeSeconds = 1.0f;
    playlist.seekCrossfadeCurve = 1;
    playlist.skipLeadingSilence = false;
    playlist.skipSilenceDb = -40.0f;
    playlist.skipTrailingSilence = false;
    playlist.tailSilenceWindowSec = 30.0f;
    playlist.endFadeout = false;
    playlist.endFadeoutSeconds = 3.0f;
    playlist.stopFadeout = false;
    playlist.stopFadeoutSeconds = 1.5f;
    playlist.stopFadeoutShape = 0;
    playlist.stopHardOnSecondPress = false;
    playlist.playFadeIn = false;
    playlist.playFadeInSeconds = 1.5f;
    playlist.seekLocked = false;
    playlist.stopSkipToNext = false;
    playlist.tabColorIdx = -1;
    playlist.parallel = false;
    // Index -1 stands for the default device and also replaces a driver route.
    player.setPlaylistDevice(&playlist, -1, false);
    playlist.engine.plugins().clear();
}

// Must be called while the report's popup is being drawn, because CloseCurrentPopup acts on the
// popup in progress. Resetting the index belongs with it: otherwise BeginStandingModal would open
// the report again on the next frame.
void CloseRefreshReport(AppUiState& ui) {
    ui.refreshReportPlaylist = -1;
    ui.missingFileNames.clear();
    ui.changedFileNames.clear();
    ui.networkFilesPending = 0;
    ImGui::CloseCurrentPopup();
}

// Returns true on the frame of a click and keeps no state: the caller owns the open flag and
// passes it in as active. The look comes entirely from the draw list over an invisible button.
bool SearchToggleButton(const char* id, float side, bool active) {
    ImGui::PushID(id);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##search", ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    ImGui::PopID();
    // From here on nothing adds an item, so callers can still ask for the rectangle and hover
    // state of the button after this function returns.
    const ThemeColors* theme = GetThemeColors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 far(corner.x + side, corner.y + side);
    if (active || held)
        dl->AddRectFilled(corner, far, theme->buttonActive, 0.18f * side);
    else if (hovered)
        dl->AddRectFilled(corner, far, theme->buttonHover, 0.18f * side);
    const ImU32 glyph = active    ? theme->accentBright
                        : hovered ? IM_COL32(220, 223, 226, 255)
                                  : IM_COL32(170, 174, 178, 255);
    // The magnifier scales with the button: a side of 30 gives a radius of 6, a stroke of 2.7 and
    // a centre at 13.2. The factor 0.72 on both axes is just over the cosine of 45 degrees, so the
    // handle, running from about 17.5 to 24, begins at the rim of the circle.
    const float radius = 0.2f * side, thickness = std::max(1.5f, 0.09f * side);
    const ImVec2 centre(corner.x + 0.44f * side, corner.y + 0.44f * side);
    dl->AddCircle(centre, radius, glyph, 20, thickness);
    dl->AddLine(ImVec2(centre.x + 0.72f * radius, centre.y + 0.72f * radius),
                ImVec2(corner.x + 0.8f * side, corner.y + 0.8f * side), glyph, thickness);
    return clicked;
}

// Maps a linear level to a bar length over a range of 60 dB: 1.0 fills the bar, 0.1 is -20 dB and
// fills two thirds, 0.001 is -60 dB and leaves it empty.
float TabMeterFill(float level) {
    const float x = std::clamp(level, 0.0f, 1.0f);
    // Zero has no logarithm, so very small levels go straight to the bottom of the scale.
    const float db = x <= 0.0008f ? -60.0f : 20.0f * std::log10(x);
    return (std::clamp(db, -60.0f, 0.0f) + 60.0f) / 60.0f;
}

namespace {

struct RampStop {
    float at, r, g, b;
};
// The stops must rise strictly, since the interpolation divides by their distance. On the 60 dB
// scale the bar is plain green up to 0.70 (-18 dB), turns yellow by 0.85 (-9 dB) and red at full
// scale.
constexpr RampStop kMeterRamp[] = {
    {0.00f, 70, 190, 70}, {0.70f, 70, 190, 70}, {0.85f, 210, 190, 60}, {1.00f, 225, 70, 55}};

} // namespace

// Finds the first stop at or above the position and blends it with the one before. At 0.775,
// halfway between 0.70 and 0.85, the result is (140, 190, 65). Positions outside 0..1 take the
// colour of the nearer end.
ImU32 TabMeterColour(float t) {
    auto pack = [](float r, float g, float b) {
        return IM_COL32(static_cast<int>(r + 0.5f), static_cast<int>(g + 0.5f), static_cast<int>(b + 0.5f), 255);
    };
    if (t <= kMeterRamp[0].at) return pack(kMeterRamp[0].r, kMeterRamp[0].g, kMeterRamp[0].b);
    for (size_t i = 1; i < std::size(kMeterRamp); ++i) {
        const RampStop& a = kMeterRamp[i - 1];
        const RampStop& b = kMeterRamp[i];
        if (b.at >= t) {
            const float f = (t - a.at) / (b.at - a.at);
            return pack(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f);
        }
    }
    const RampStop& last = kMeterRamp[std::size(kMeterRamp) - 1];
    return pack(last.r, last.g, last.b);
}

// Draws at the layout cursor. The colours belong to positions on the bar and not to the level, so
// a rising level uncovers yellow and red instead of recolouring the whole bar.
void DrawTabLevelMeter(float level, ImVec2 size, float clip) {
    const float f = TabMeterFill(level);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), IM_COL32(16, 17, 18, 255));
    // One rectangle can blend just two colours across its width, so each ramp section gets its
    // own. A fill of 0.8 draws 0..0.70 and 0.70..0.80, the latter ending in the ramp's colour at
    // 0.8; a fill of 0 draws none.
    for (size_t i = 1; i < std::size(kMeterRamp); ++i) {
        const float start = kMeterRamp[i - 1].at;
        if (start >= f) break;
        const float end = std::min(f, kMeterRamp[i].at);
        const ImU32 left = TabMeterColour(start), right = TabMeterColour(end);
        dl->AddRectFilledMultiColor(ImVec2(p.x + start * size.x, p.y + 1.0f),
                                    ImVec2(p.x + end * size.x, p.y + size.y - 1.0f), left, right, right, left);
    }
    // The mark at the right end takes 6 % of the width but at least 3 pixels, so it stays visible
    // on narrow tabs.
    if (clip > 0.05f) // the output was clipped at full scale
        dl->AddRectFilled(ImVec2(p.x + size.x - std::max(3.0f, size.x * 0.06f), p.y),
                          ImVec2(p.x + size.x, p.y + size.y), IM_COL32(230, 40, 30, 255));
    dl->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), IM_COL32(60, 62, 64, 255));
    // Draw-list shapes take no room in the layout; this reserves it.
    ImGui::Dummy(size);
}

// The box grows with the list up to 160 pixels and scrolls beyond that: at 21 pixels a line, 5
// names need 113, while 8 would need 176 and are cut to 160.
void DrawFileNameList(const char* id, const std::vector<std::string>& names) {
    const float height =
        std::min(static_cast<float>(names.size()) * ImGui::GetTextLineHeightWithSpacing() + 8.0f, 160.0f);
    ImGui::BeginChild(id, ImVec2(460.0f, height), true);
    // The name is passed as an argument and not as the format, so a percent sign in a file name is
    // printed as it is.
    for (const std::string& name : names)
        ImGui::BulletText("%s", name.c_str());
    ImGui::EndChild();
}

// Call once per frame from the window that holds the tabs. The result may be null when there is no
// playlist, and after a close it is looked up anew, so callers should use it in place of a pointer
// kept from an earlier frame.
Playlist* DrawPlaylistTabs(Player& player, AppUiState& ui) {
    Playlist* result = nullptr;
    RowValues row;
    g_tabsLayout = PlaylistTabsLayout{};

    // Requests left since the last frame.
    if (ui.renameTabRequest >= 0) {
        row.renameNow = ui.renameTabRequest;
        ui.renameTabRequest = -1;
    }
    // The request is taken now but carried out after the tabs are drawn, because the loop below
    // works with playlist pointers and indices that a removal would upset.
    int closeNow = -1;
    if (ui.closePlaylistRequest >= 0) {
        closeNow = ui.closePlaylistRequest;
        ui.closePlaylistRequest = -1;
    }
    TakeRefreshRequest(player, ui);

    // Layout of the row.
    row.requested = ui.focusSelectedTab ? ui.selected : -1;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // The bold font is expected as the third font of the atlas; with fewer fonts the tabs do
    // without it.
    row.boldFont = atlas && atlas->Fonts.Size > 2 ? atlas->Fonts[2] : nullptr;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Must be read before the push below: style is a reference to the live style, which the push
    // changes.
    row.padY = style.FramePadding.y;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, style.FramePadding.y + 4.5f));
    const float fontScale = ui.tabFontSize / 17.0f;
    ImGui::SetWindowFontScale(fontScale);
    const float rowHeight = ImGui::GetFrameHeight();
    // The buttons are 10 pixels lower than the row and are later placed 5 below its top, which
    // centres them: a row of 36 gives buttons of 26.
    const float side = std::max(10.0f, rowHeight - 10.0f);
    const float y0 = ImGui::GetCursorPosY();

    const float w15 = ImGui::CalcTextSize("MMMMMMMMMMMMMMM").x, ws = ImGui::CalcTextSize(" ").x;
    // The tab's width comes from a label of spaces, about 60 % of fifteen letters M. If those
    // measure 210 and a space 4, 126 / 4 = 31.5 rounds up to 32 spaces. The real name is painted
    // later, so its length does not change the tab.
    int spaces = ws > 0.0f ? static_cast<int>(w15 * 2.0f / 3.0f * 0.9f / ws + 0.999f) : 10;
    row.label.assign(static_cast<size_t>(std::max(1, spaces)), ' ');
    // ImGui takes the ID from "###" on, so a tab keeps its identity when a new font size changes
    // the number of spaces. PushID with the playlist index tells the tabs apart.
    row.label += "###tab";

    // The scrolling area leaves room on the right for four buttons, their gaps and 5 spare pixels:
    // with buttons of 26 that is 125.
    ImGui::BeginChild("tabbar_scroll_region",
                      ImVec2(ImGui::GetContentRegionAvail().x - (4.0f * side + 16.0f + 5.0f), rowHeight), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::SetWindowFontScale(fontScale);
    // A copy, since the pushes overwrite the style entry itself. The five states share one colour,
    // so the library shows no difference between them and the decoration marks the open tab. The
    // number of pushes must match the PopStyleColor(5) below.
    const ImVec4 tabColour = style.Colors[ImGuiCol_Tab];
    for (ImGuiCol col :
         {ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive, ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive})
        ImGui::PushStyleColor(col, tabColour);

    // Playlists may have been added or removed since the last frame; after this each index occurs
    // exactly once.
    NormalizeTabOrder(ui.playlistTabOrder, player.playlistCount());
    // The library opens the first tab of a new tab bar; the selection the
    // player starts with (or comes back to) opens instead.
    if (!GImGui->TabBars.GetByKey(ImGui::GetID("playlist_tabs")) && player.playlist(ui.selected)) {
        ui.focusSelectedTab = true;
        row.requested = ui.selected;
    }
    ImGuiTabBar* tabBar = nullptr;
    // Links the library's tab IDs to playlist indices, so that the dragged order can be read back
    // after the bar is finished.
    std::vector<std::pair<ImGuiID, int>> pairs;
    if (ImGui::BeginTabBar("playlist_tabs", ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_NoTabListScrollingButtons |
                                                ImGuiTabBarFlags_FittingPolicyScroll)) {
        tabBar = GImGui->CurrentTabBar;
        // A copy, so that a handler called in the loop may change the stored order without
        // disturbing the iteration.
        const std::vector<int> order = ui.playlistTabOrder;
        for (int idx : order) {
            Playlist* playlist = player.playlist(idx);
            if (!playlist) continue;
            ImGui::PushID(idx);
            const bool open = ImGui::BeginTabItem(row.label.c_str(), nullptr,
                                                  idx == row.requested ? ImGuiTabItemFlags_SetSelected : 0);
            // Rectangle, ID and hover state belong to the last item and must be read before
            // anything else is drawn. The tab item then ends at once, because the tracks are shown
            // outside the tab bar.
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            pairs.emplace_back(ImGui::GetItemID(), idx);
            g_tabsLayout.tabs.push_back({idx, min, max});
            const bool hovered = ImGui::IsItemHovered();
            if (open) ImGui::EndTabItem();

            if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                // The decoration of this same tab is drawn further down in the iteration, so the
                // field appears on the frame of the double click.
                row.renameNow = idx;
                ExpectTextField();
            }
            if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
                Player* playerPtr = &player;
                AppUiState* uiPtr = &ui;
                OpenAnchoredPopup(
                    ui, min, max,
                    [playerPtr, uiPtr, idx] {
                        // The playlist may be gone by the time the menu draws.
                        if (Playlist* target = playerPtr->playlist(idx))
                            DrawPlaylistTabMenu(*target, idx, *uiPtr, *playerPtr);
                    },
                    true);
            }
            // A track row dropped on this tab goes to this playlist.
            AcceptTrackDropOnTab(player, ui, idx);

            // A track dragged over another playlist's tab switches to it after a while.
            const ImGuiPayload* payload = ImGui::GetDragDropPayload();
            // During a drag the dragged item is active and blocks the normal hover test of other
            // items, so the pointer is tested against the rectangle instead.
            if (payload && payload->IsDataType("TRACK_REORDER") && ImGui::IsMouseHoveringRect(min, max, false) &&
                idx != ui.selected) {
                // Moving on to another tab starts the count again from zero.
                if (ui.dragHoverTab != idx) {
                    ui.dragHoverTab = idx;
                    ui.dragHoverSeconds = 0.0f;
                }
                ui.dragHoverSeconds += ImGui::GetIO().DeltaTime;
                if (ui.dragHoverSeconds >= kDragHoverSwitchSeconds) {
                    ui.selected = idx;
                    ui.focusSelectedTab = true;
                    ui.dragHoverTab = -1;
                    ui.dragHoverSeconds = 0.0f;
                }
            }

            if (open) {
                result = playlist;
                // A pending request keeps the old tab from taking the selection
                // until the requested tab has opened.
                if (!ui.focusSelectedTab || idx == row.requested) ui.selected = idx;
                // The flag stays up until the library reports the requested tab as open, so the
                // request is repeated on following frames if one was not enough.
                if (idx == row.requested) ui.focusSelectedTab = false;
            }
            // Still inside the PushID of this tab, which gives the rename field an ID of its own.
            DrawTabDecoration(player, ui, *playlist, idx, min, max, open, row);
            ImGui::PopID();
        }
        ImGui::EndTabBar();
    }
    // A rename asked for a tab that is not there: keys held for its field go on as typed.
    if (row.renameNow >= 0 && g_rename.index != row.renameNow) DropExpectedTextField();

    // The library opens a requested tab one frame later; meanwhile the
    // requested playlist is the one shown, so the track table does not blink.
    if (!result && row.requested >= 0) result = player.playlist(row.requested);

    // The library keeps the tabs in the order the user dragged them to.
    if (tabBar) {
        // Tabs are read in the library's order and matched by ID; one without a playlist drawn
        // this frame finds no pair and drops out. NormalizeTabOrder then adds indices that have no
        // tab yet.
        std::vector<int> dragged;
        for (const ImGuiTabItem& tab : tabBar->Tabs)
            for (const auto& [id, idx] : pairs)
                if (id == tab.ID) {
                    dragged.push_back(idx);
                    break;
                }
        NormalizeTabOrder(dragged, player.playlistCount());
        ui.playlistTabOrder = std::move(dragged);
    }
    ImGui::PopStyleColor(5);
    ImGui::EndChild();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleVar();

    // The four buttons right of the tabs.
    ImGui::SameLine(0.0f, 4.0f);
    ImGui::SetCursorPosY(y0 + 5.0f);
    g_tabsLayout.searchButtonMin = ImGui::GetCursorScreenPos();
    if (SearchToggleButton("tab_search", side, ui.searchOpen)) {
        ui.searchOpen = !ui.searchOpen;
        // Opening the search asks for the focus of its field; closing it also discards the text
        // typed so far.
        if (ui.searchOpen) {
            ui.searchFocusRequest = true;
            ExpectTextField();
        } else {
            ui.searchText.clear();
        }
    }
    g_tabsLayout.searchButtonMax = ImGui::GetItemRectMax();
    platform::NoteDrawnItem("##tab_search");
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Hledat v aktuálním playlistu (Ctrl+F)"));
    int scroll = 0;
    ImGui::SameLine(0.0f, 4.0f);
    ImGui::PushID("tab_scroll_left");
    if (ImGui::ArrowButtonEx("##left", ImGuiDir_Left, ImVec2(side, side))) scroll = -1;
    platform::NoteDrawnItem("##tab_scroll_left");
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Posunout záložky vlevo"));
    ImGui::PopID();
    ImGui::SameLine(0.0f, 4.0f);
    ImGui::PushID("tab_scroll_right");
    if (ImGui::ArrowButtonEx("##right", ImGuiDir_Right, ImVec2(side, side))) scroll = +1;
    platform::NoteDrawnItem("##tab_scroll_right");
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Posunout záložky vpravo"));
    ImGui::PopID();
    // One click moves by the width of the first tab plus the gap. That fits the others as well,
    // because they share the same label of spaces. The size check protects the access to the first
    // tab.
    if (scroll != 0 && tabBar && tabBar->Tabs.Size > 0)
        tabBar->ScrollingTarget += scroll * (tabBar->Tabs[0].Width + style.ItemInnerSpacing.x);
    ImGui::SameLine(0.0f, 4.0f);
    ImGui::PushID("new_playlist_btn");
    if (ImGui::Button("+", ImVec2(side, side))) NewPlaylist(player, ui);
    g_tabsLayout.newButtonMin = ImGui::GetItemRectMin();
    g_tabsLayout.newButtonMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered()) {
        Tooltip("%s", Translate("Nový playlist (pravý klik = ze šablony)"));
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("pltpl");
    }
    // Opening and drawing the popup must happen under the same PushID, or the names would lead to
    // different popups.
    if (ImGui::BeginPopup("pltpl")) {
        DrawNewPlaylistMenu(player, ui);
        ImGui::EndPopup();
    }
    ImGui::PopID();

    // Closing a playlist.
    if (closeNow >= 0 && closeNow < player.playlistCount()) {
        // An open popup may have captured a playlist index, as the tab menu does. After the
        // removal that index can mean another playlist, so the popup is dropped before the list
        // changes.
        ui.popupRequest = nullptr;
        ui.popupActiveContent = nullptr;
        ui.popupCloseRequested = true;
        player.removePlaylist(closeNow);
        RemoveFromTabOrder(ui.playlistTabOrder, closeNow);
        // A rename in progress stays with its playlist.
        if (g_rename.index == closeNow)
            g_rename.index = -1;
        else if (g_rename.index > closeNow)
            --g_rename.index;
        const int count = player.playlistCount();
        // Keeps the selection in range: closing the last of three while it is selected gives 1,
        // and closing the sole playlist gives -1, for which no playlist is found.
        if (ui.selected >= count) ui.selected = count - 1;
        result = player.playlist(ui.selected);
        // Tabs are known to the library by playlist index, so the open tab may
        // now belong to another playlist or to none: the selection opens its tab.
        if (result) ui.focusSelectedTab = true;
    }

    // Confirmations and the report.
    if (ui.resetPlaylistRequest >= 0) DrawResetConfirmation(player, ui);
    if (ui.outputSwitchPlaylist >= 0) DrawOutputSwitchConfirmation(player, ui);
    if (ui.refreshReportPlaylist >= 0) DrawRefreshReport(player, ui);
    return result;
}

} // namespace ui

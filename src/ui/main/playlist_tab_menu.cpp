/*
 * Draws the context menu of one playlist tab. Most entries do no work themselves: they store the
 * tab's index as a request in AppUiState and ask for the popup to be closed, while a few, such as
 * colour, parallel playback and saving a template, act at once. The output submenu switches
 * between a device list and the channel list of one driver, remembering the chosen driver in
 * g_outputMenu from frame to frame. A choice in either list only fills the outputSwitch fields, so
 * no output is opened from here. Grouping of devices and building of labels are plain functions
 * that take their input as arguments.
 */
#include "ui/main/playlist_tab_menu.h"

#include "audio/engine/player.h"
#include "platform/drawn_text.h"
#include "platform/text_convert.h"
#include "state/playlist_templates.h"
#include "ui/lang/translate.h"
#include "ui/main/network_dialogs.h"
#include "ui/main/output_drivers.h"
#include "ui/main/playlist_tabs.h"
#include "ui/main/track_sort.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>

namespace ui {

namespace {

// Ties a piece of text looked for in a device name to the heading under which such a device is
// listed.
struct FamilyPattern {
    const char* pattern;
    const char* family;
};

// The order matters twice: the first matching row decides a device's family, and the headings
// appear in the order of the rows. Several rows may name the same family, as the first two do.
constexpr FamilyPattern kFamilies[] = {
    {"VB-Audio", "VB-Audio Matrix"},
    {"VBMatrix", "VB-Audio Matrix"},
    {"Virtual Audio Cable", "Virtual Audio Cable"},
    {"Steam Streaming", "Steam Streaming"},
    {"SoundGrid", "Waves SoundGrid"},
    {"Realphones", "Realphones"},
};

// The output submenu's memory between frames.
struct OutputMenuState {
    std::vector<OutputDriverEntry> drivers; // taken anew every frame: servers that start or end show at once
    std::string chosenDriver;               // empty: the device list is shown
    const Playlist* lastPlaylist = nullptr;
};

// One state serves the submenu of all tabs, so DrawOutputMenu resets it when the submenu appears
// or belongs to another playlist. lastPlaylist is only compared with an address and never
// followed.
OutputMenuState g_outputMenu;

// A menu entry that only leaves its request and closes the popup.
bool ClosingItem(AppUiState& ui, const char* label, const char* shortcut = nullptr, bool checked = false) {
    // True only in the frame of the click, so the caller has to leave its request inside the same
    // if. Since exactly one item is submitted, IsItemHovered right after the call still refers to
    // this entry.
    if (!ImGui::MenuItem(label, shortcut, checked)) return false;
    ui.popupCloseRequested = true;
    return true;
}

// The playlist's playback settings under its own name, replacing a template of
// that name. A failed write is logged by the writer; the menu says nothing.
void SavePlaylistAsTemplate(const Playlist& playlist) {
    // The whole list is read, changed and written back, which keeps the templates stored under
    // other names.
    const std::string path = PlaylistTemplatesPath();
    std::vector<PlaylistTemplate> templates = LoadPlaylistTemplates(path);
    UpdatePlaylistTemplate(templates, PlaylistTemplate::fromPlaylist(playlist, playlist.name));
    SavePlaylistTemplates(templates, path);
}

// Fills in a complete driver request for a later switch. The channel counts from 0 and is the
// first of the pair unless mono is set, so channel 2 means outputs 3 and 4 in stereo and output 3
// in mono. The device field keeps its old value and has no meaning while outputSwitchAsio is true.
void ChooseChannel(AppUiState& ui, int index, const std::string& driver, int channel, bool mono) {
    ui.outputSwitchPlaylist = index;
    ui.outputSwitchAsio = true;
    ui.outputSwitchAsioDriver = driver;
    ui.outputSwitchAsioChannel = channel;
    ui.outputSwitchMono = mono;
    ui.outputSwitchLabel = DriverRouteLabel(driver, channel, mono);
    ui.popupCloseRequested = true;
}

// The counterpart for ordinary devices. -1 stands for the default device, other values are
// positions in player.outputDevices. The driver fields are left as they were, so outputSwitchAsio
// must be looked at before them.
void ChooseDevice(AppUiState& ui, int index, int device, const std::string& label) {
    ui.outputSwitchPlaylist = index;
    ui.outputSwitchAsio = false;
    ui.outputSwitchDevice = device;
    ui.outputSwitchLabel = label;
    ui.popupCloseRequested = true;
}

// Shows the way back, the driver's name and then its stereo pairs and single outputs. The first
// two stay above the scrolling child, so they remain reachable however long the channel list is.
void DrawChannelView(Playlist& playlist, int index, AppUiState& ui, Player& player, float maxHeight) {
    // Back to the devices: the submenu stays open (an entry of a menu closes it unless told otherwise).
    ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
    // Clearing the name is all it takes to go back: DrawOutputMenu picks the view by it on the
    // next frame.
    if (ImGui::MenuItem(Translate("< Zpět"))) g_outputMenu.chosenDriver.clear();
    ImGui::PopItemFlag();
    ImGui::Separator();
    // Copied only after the back entry was handled, so a click on it yields an empty name here and
    // the rest of the view is skipped for this frame.
    const std::string driver = g_outputMenu.chosenDriver;
    if (driver.empty()) return;
    ImGui::TextDisabled("%s", DriverDisplayName(driver).c_str());
    const OutputSelection& route = playlist.output;
    // The driver name is compared too; otherwise the same channel number of a different driver
    // would be ticked.
    const bool onDriver = route.kind == 2 && route.asioDriver == driver;
    const int n = OutputDriverChannels(player, driver);
    // Pending is tested apart from the failure case below, so a count that is still on its way
    // does not show up as an error.
    if (n == kDriverChannelsPending) {
        // The count comes from the driver watch's worker on a later frame.
        ImGui::TextDisabled("%s", Translate("Zjišťuji počet kanálů…"));
        return;
    }

    const char* stereoTitle = Translate("Stereo (2 kanály)");
    const char* monoTitle = Translate("Mono (1 kanál)");
    const char* failure = Translate("Nepodařilo se zjistit počet kanálů\n(ovladač nedostupný nebo zaneprázdněný).");
    // Entry j of either list belongs to start channel j. A driver with 2 outputs gives one pair,
    // "Out 1 / Out 2", and two singles.
    const std::vector<std::string> pairs = DriverChannelLabels(n, false), singles = DriverChannelLabels(n, true);
    float width = MenuListWidth({stereoTitle, monoTitle, failure});
    // Both lists are measured before the child is opened, because its width has to be given up
    // front. The frame height added to the text leaves room for the tick.
    for (const auto* list : {&pairs, &singles})
        for (const std::string& text : *list)
            width = std::max(width, ImGui::CalcTextSize(text.c_str()).x + ImGui::GetFrameHeight());
    // Counts n - 1 pairs, n singles, two headings and a separator: 2 outputs make 6 lines, while 8
    // make 18 and are cut to the 16 lines of maxHeight, with scrolling. The 2 lines are for the
    // failure text, which has a line break.
    const int lines = n > 0 ? (n - 1) + n + 3 : 2;
    const float height = std::min(maxHeight, lines * ImGui::GetTextLineHeightWithSpacing());
    ImGui::BeginChild("##asioChannelList", ImVec2(width, height));
    if (n > 0) {
        ImGui::TextDisabled("%s", stereoTitle);
        // Pairs overlap by one output, so any neighbouring two can be chosen. A driver with a
        // single output has no pair and this loop does not run.
        for (int j = 0; j < n - 1; ++j)
            if (ImGui::MenuItem(pairs[j].c_str(), nullptr, onDriver && !route.mono && route.startChannel == j))
                ChooseChannel(ui, index, driver, j, false);
        ImGui::Separator();
        ImGui::TextDisabled("%s", monoTitle);
        for (int j = 0; j < n; ++j)
            if (ImGui::MenuItem(singles[j].c_str(), nullptr, onDriver && route.mono && route.startChannel == j))
                ChooseChannel(ui, index, driver, j, true);
    } else {
        ImGui::TextDisabled("%s", failure);
    }
    ImGui::EndChild();
}

// Lists the default device, the devices outside a family, the families under their headings and
// finally the drivers. Its size is worked out first from the same groups and rows that are drawn
// afterwards.
void DrawDeviceView(Playlist& playlist, int index, AppUiState& ui, Player& player, float maxHeight) {
    const OutputSelection& route = playlist.output;
    // -2 none (a driver route), -1 the default device, else the device's index.
    int current = -1;
    // A device that is not found is raised to -1 by the max, so a lookup result can never be
    // mistaken for the -2 of a driver route.
    if (route.kind == 2)
        current = -2;
    else if (route.kind != 0)
        current = std::max(-1, player.findOutputDevice(route.deviceId.data()));

    const char* defaultLabel = Translate("Výchozí zařízení");
    // A chosen device that is absent stays the route, so that the playlist goes back to it when it appears; it is
    // named above the list, and the default device it plays on meanwhile is the one ticked.
    const bool absentDevice = route.kind == 1 && current < 0;
    if (absentDevice || playlist.outputNotConnected()) {
        ImGui::TextDisabled("%s", NotConnectedRouteText(player, route).c_str());
        // The two texts tell apart a playlist that has nothing to play on from one that plays on
        // the default device for now.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", playlist.outputMissing
                                        ? Translate("Výstup nejde otevřít, playlist nemá na čem hrát.\nAž se "
                                                    "zařízení otevře, playlist půjde zase pustit.")
                                        : Translate("Zvolený výstup není připojen, hraje se na výchozím zařízení.\nAž "
                                                    "se objeví, playlist se na něj vrátí sám."));
        ImGui::Separator();
    }
    if (ImGui::MenuItem(defaultLabel, nullptr, current == -1))
        ChooseDevice(ui, index, -1, defaultLabel);

    std::vector<int> ungrouped;
    std::map<std::string, std::vector<int>> families;
    std::vector<std::string> familyOrder;
    // The groups hold positions in player.outputDevices and not copies, so they are valid only for
    // this frame's list and are built anew on each one.
    GroupOutputDevices(player.outputDevices, ungrouped, families, familyOrder);

    // Row i is made from drivers[i], and the click handler below relies on this to get from the
    // row back to the driver's name.
    std::vector<std::string> driverRows;
    for (const OutputDriverEntry& driver : g_outputMenu.drivers)
        driverRows.push_back(DriverMenuRow(driver.name, route.kind, route.asioDriver, route.startChannel, route.mono));

    float width = MenuListWidth({defaultLabel});
    const float frame = ImGui::GetFrameHeight();
    for (const OutputDeviceInfo& device : player.outputDevices)
        width = std::max(width, ImGui::CalcTextSize(device.name.c_str()).x + frame);
    for (const std::string& text : driverRows)
        width = std::max(width, ImGui::CalcTextSize(text.c_str()).x + frame);
    // A family takes its members plus a separator and a heading, the drivers one separator. Three
    // loose devices, a family of two and two drivers come to 3 + 4 + 3 = 10 lines.
    int lines = static_cast<int>(ungrouped.size());
    for (const auto& [family, members] : families)
        lines += static_cast<int>(members.size()) + 2;
    if (!driverRows.empty()) lines += static_cast<int>(driverRows.size()) + 1;
    // Keeps the height above zero, since ImGui reads a child size of 0 as "use the remaining
    // space".
    lines = std::max(lines, 1);
    const float height = std::min(maxHeight, lines * ImGui::GetTextLineHeightWithSpacing());

    // Two devices can carry the same name, so the position is pushed as the ID to keep their
    // entries separate.
    auto deviceItem = [&](int device) {
        ImGui::PushID(device);
        const std::string& name = player.outputDevices[device].name;
        if (ImGui::MenuItem(name.c_str(), nullptr, route.kind != 2 && device == current))
            ChooseDevice(ui, index, device, name);
        ImGui::PopID();
    };
    ImGui::BeginChild("##outputDeviceList", ImVec2(width, height));
    for (int device : ungrouped)
        deviceItem(device);
    // Goes by familyOrder because the map itself would iterate alphabetically. The lookup below
    // adds no empty entry, as familyOrder holds only names present in the map.
    for (const std::string& family : familyOrder) {
        ImGui::Separator();
        ImGui::TextDisabled("%s", family.c_str());
        for (int device : families[family])
            deviceItem(device);
    }
    if (!driverRows.empty()) {
        ImGui::Separator();
        for (size_t i = 0; i < driverRows.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            // Opens the channel view on the next frame instead of choosing an output. The row lies
            // in a child window, which is not a popup itself, so a click here leaves the submenu
            // open without the item flag that the back entry needs.
            if (ImGui::MenuItem(driverRows[i].c_str(), nullptr, false))
                g_outputMenu.chosenDriver = g_outputMenu.drivers[i].name;
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}

// Picks the view once per frame, so a click that changes chosenDriver takes effect on the next
// one. EndMenu may only be called when BeginMenu returned true, hence the early return.
void DrawOutputMenu(Playlist& playlist, int index, AppUiState& ui, Player& player) {
    if (!ImGui::BeginMenu(Translate("Výstupní zařízení"))) return;
    // A newly opened submenu, or one for another tab, starts at the device list. The refresh is
    // asked for only then, whereas the list below is read on every frame.
    if (ImGui::IsWindowAppearing() || g_outputMenu.lastPlaylist != &playlist) {
        g_outputMenu.chosenDriver.clear();
        g_outputMenu.lastPlaylist = &playlist;
        RefreshOutputDrivers(player);
    }
    g_outputMenu.drivers = ListOutputDrivers(player);
    // The same limit of 16 text lines applies to both views; longer lists scroll.
    const float maxHeight = 16.0f * ImGui::GetTextLineHeightWithSpacing();
    if (!g_outputMenu.chosenDriver.empty())
        DrawChannelView(playlist, index, ui, player, maxHeight);
    else
        DrawDeviceView(playlist, index, ui, player, maxHeight);
    ImGui::EndMenu();
}

// The tab stores a position in the preset list and not a colour, so editing a preset recolours the
// tabs that use it. A negative position means no colour.
void DrawColourMenu(Playlist& playlist, AppUiState& ui) {
    if (!ImGui::BeginMenu(Translate("Barva záložky"))) return;
    if (ClosingItem(ui, Translate("Bez barvy"), nullptr, playlist.tabColorIdx < 0)) playlist.tabColorIdx = -1;
    ImGui::Spacing();
    if (ui.tabColorPresets.empty()) {
        ImGui::TextDisabled("%s", Translate("(žádné předvolby - přidej v Nastavení -> Vzhled)"));
    } else {
        const float swatch = 20.0f * ui.controlScale;
        for (size_t i = 0; i < ui.tabColorPresets.size(); ++i) {
            const TabColorPreset& preset = ui.tabColorPresets[i];
            // Presets may share a name, so the position is what makes the swatch IDs unique.
            ImGui::PushID(static_cast<int>(i));
            if (i > 0) ImGui::SameLine();
            const ImVec4 colour(preset.color[0], preset.color[1], preset.color[2], 1.0f);
            // ImGui's own colour tooltip is switched off because the preset's name is shown below
            // instead. Unlike "Bez barvy", a swatch does not request closing, so several colours
            // can be tried in a row.
            if (ImGui::ColorButton(preset.name.c_str(), colour,
                                   ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip, ImVec2(swatch, swatch)))
                playlist.tabColorIdx = static_cast<int>(i);
            platform::NoteDrawnItem(("##tab_colour:" + preset.name).c_str());
            if (ImGui::IsItemHovered()) Tooltip("%s", Translate(preset.name.c_str()));
            ImGui::PopID();
        }
    }
    ImGui::EndMenu();
}

} // namespace

// The object is created on the first call and kept until the program ends. It is returned by
// reference so that callbacks can be put in; one left empty has to be tested before it is called.
PlaylistTabMenuServices& GetPlaylistTabMenuServices() {
    static PlaylistTabMenuServices services;
    return services;
}

// Looks for the patterns anywhere in the name, ignoring the case of ASCII letters. An empty result
// means that no row matched, and GroupOutputDevices takes it as "no family".
std::string OutputDeviceFamily(const std::string& deviceName) {
    const std::string name = platform::ToLowerAscii(deviceName);
    for (const FamilyPattern& row : kFamilies)
        if (name.find(platform::ToLowerAscii(row.pattern)) != std::string::npos) return row.family;
    return {};
}

// Puts each device position into either ungrouped or one family, keeping the order of the input.
// The results are cleared first, so containers from an earlier call can be passed again.
void GroupOutputDevices(const std::vector<OutputDeviceInfo>& devices, std::vector<int>& ungrouped,
                        std::map<std::string, std::vector<int>>& families, std::vector<std::string>& familyOrder) {
    ungrouped.clear();
    families.clear();
    familyOrder.clear();
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string family = OutputDeviceFamily(devices[i].name);
        if (family.empty())
            ungrouped.push_back(static_cast<int>(i));
        else
            families[family].push_back(static_cast<int>(i));
    }
    // Walks the pattern table to fix the order of the headings and leaves out families without a
    // device. The search in familyOrder is needed because two rows can name one family, which
    // would otherwise be listed twice.
    for (const FamilyPattern& row : kFamilies)
        if (families.count(row.family) &&
            std::find(familyOrder.begin(), familyOrder.end(), row.family) == familyOrder.end())
            familyOrder.push_back(row.family);
}

// Adds the current channel only to the driver that the playlist is routed to. A driver X with
// start channel 2 gives "X  (Out 3+)..." in stereo and "X  (Out 3 mono)..." in mono; other drivers
// show just the name and the dots.
std::string DriverMenuRow(const std::string& driver, int routeKind, const std::string& routeDriver, int startChannel,
                          bool mono) {
    std::string text = DriverDisplayName(driver);
    if (routeKind == 2 && routeDriver == driver) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "  (Out %d%s)", startChannel + 1, mono ? " mono" : "+");
        text += suffix;
    }
    return text + "...";
}

std::vector<std::string> DriverChannelLabels(int outputs, bool mono) {
    std::vector<std::string> labels;
    char label[64];
    // With 4 outputs, mono gives "Out 1" to "Out 4" and stereo gives three pairs, the last being
    // "Out 3 / Out 4". For zero or a negative count the loop does not run and the list is empty,
    // so callers may pass a failed count.
    for (int c = 1; c <= (mono ? outputs : outputs - 1); ++c) {
        if (mono)
            std::snprintf(label, sizeof label, "Out %d", c);
        else
            std::snprintf(label, sizeof label, "Out %d / Out %d", c, c + 1);
        labels.emplace_back(label);
    }
    return labels;
}

// Writes the channel counted from 1, so channel 0 in stereo reads "(Out 1+)". The length limit
// applies to the finished text, so with a very long driver name it is the channel part at the end
// that gets cut.
std::string DriverRouteLabel(const std::string& driver, int channel, bool mono) {
    const std::string text =
        DriverDisplayName(driver) + " (Out " + std::to_string(channel + 1) + (mono ? " mono" : "+") + ")";
    return TruncateUtf8(text, 79);
}

// Widest text plus the window padding on both sides and one frame height for the tick. An empty
// list gives just these margins.
float MenuListWidth(const std::vector<std::string>& texts) {
    float widest = 0.0f;
    for (const std::string& text : texts)
        widest = std::max(widest, ImGui::CalcTextSize(text.c_str()).x);
    return widest + 2.0f * ImGui::GetStyle().WindowPadding.x + ImGui::GetFrameHeight();
}

// index must be the position of this same playlist: the requests carry only the index, while
// colour, template and parallel playback use the reference, and a mismatch would split the menu
// between two playlists.
void DrawPlaylistTabMenu(Playlist& playlist, int index, AppUiState& ui, Player& player) {
    if (ClosingItem(ui, Translate("Načíst soubory..."))) ui.addFilesToPlaylist = index;
    if (ClosingItem(ui, Translate("Přidat video z adresy..."))) OpenStreamDialog(ui, index);
    if (ImGui::IsItemHovered())
        Tooltip("%s",
                Translate("Přidá do playlistu adresu videa nebo toku (http nebo https):\nsoubor MKV/MP4 ze "
                          "serveru, MPEG-TS nebo HLS. Obraz se otevře\nv okně s obrazem jako u souboru na disku."));
    if (ClosingItem(ui, Translate("Importovat seznam kanálů IPTV (M3U)..."))) OpenIptvDialog(ui, index);
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Načte seznam kanálů M3U (soubor na disku nebo adresa od\nposkytovatele či z "
                                "TVHeadendu) a přidá kanály do playlistu\njako živé toky. Skupiny ze seznamu jdou "
                                "vybrat zvlášť."));
    if (ClosingItem(ui, Translate("Přidat internetové rádio..."))) OpenRadioDialog(ui, index);
    if (ImGui::IsItemHovered())
        Tooltip("%s",
                Translate("Přidá do playlistu adresu streamu (http nebo https) jako\nsamostatný řádek. Název "
                          "skladby se pak bere z metadat\nstanice. U živého zdroje nejde převíjet ani prolínat."));
    const auto& services = GetPlaylistTabMenuServices();
    // The callback is tested before the call because calling an empty std::function throws.
    // Without it the entry and its separator are left out.
    if (services.mediaServerSignedIn && services.mediaServerSignedIn()) {
        if (ClosingItem(ui, Translate("Emby (filmy a seriály)…"))) ui.embyWindowOpen = true;
        ImGui::Separator();
    }
    if (ClosingItem(ui, Translate("Přejmenovat"))) {
        ui.renameTabRequest = index;
        ExpectTextField();
    }
    if (ClosingItem(ui, Translate("Uložit jako šablonu"))) SavePlaylistAsTemplate(playlist);
    if (ClosingItem(ui, Translate("Exportovat playlist…"))) ui.exportPlaylist = index;
    if (ClosingItem(ui, Translate("Exportovat playlist se soubory…"))) ui.exportPlaylistPacked = index;
    if (ImGui::IsItemHovered())
        Tooltip("%s",
                Translate("Přenos na jiný počítač: balíček pojmenuješ a Ulvo k němu\nudělá složku téhož jména i se "
                          "soubory skladeb. Playlist\npak najde svoje skladby i bez stejné cesty jako tady."));
    DrawColourMenu(playlist, ui);
    DrawSortDialog(playlist, &ui);
    // The "F4" is only displayed; ImGui does not react to a shortcut text given to a menu entry,
    // so the key has to be handled elsewhere.
    if (ClosingItem(ui, Translate("Obnovit seznam souborů"), "F4")) ui.refreshFilesRequest = index;
    if (ClosingItem(ui, Translate("Vrátit playlist do výchozího nastavení"))) ui.resetPlaylistRequest = index;
    if (ClosingItem(ui, Translate("Zavřít playlist"))) ui.closePlaylistRequest = index;
    ImGui::Separator();
    // Changes the playlist directly instead of leaving a request. The tick shows the state from
    // before the click, and the menu closes right after it.
    if (ImGui::MenuItem(Translate("Paralelní přehrávání"), nullptr, playlist.parallel)) {
        playlist.parallel = !playlist.parallel;
        ui.popupCloseRequested = true;
    }
    ImGui::TextDisabled("%s", Translate("Hraje bez ohledu na ostatní playlisty"));
    ImGui::Separator();
    if (ClosingItem(ui, Translate("Efekty a pluginy..."))) ui.fxRackPlaylist = index;
    ImGui::Separator();
    DrawOutputMenu(playlist, index, ui, player);
}

} // namespace ui

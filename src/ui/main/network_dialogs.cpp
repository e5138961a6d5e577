/*
 * Runs three modal dialogs that add network sources to a playlist: a radio station, a video
 * address and an imported channel list. The Open functions store the target playlist's index and
 * clear the inputs; an index of 0 or more makes DrawNetworkDialogs open the matching popup, a
 * negative one makes it close. Typed text and messages live in AppUiState, the radio jobs and
 * their results in one shared RadioDialogState. A radio address is normally probed in the
 * background first, and ApplyRadioProbeResult turns the answer into a message or a list of streams
 * before the station is added.
 */
#include "ui/main/network_dialogs.h"

#include "audio/engine/player.h"
#include "net/http_open.h"
#include "net/url_redact.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/iptv_import.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <imgui.h>

namespace ui {

namespace {

const char* kInvalidAddress =
    "Tohle není použitelná adresa. Musí začínat http:// nebo https:// a nesmí obsahovat mezery.";
const ImVec4 kErrorColour(0.95f, 0.45f, 0.4f, 1.0f);

// Fills a fixed text buffer of the interface state. The cut to N - 1 bytes leaves room for the
// terminator, which the zero fill supplies; the fill also wipes what is left of a longer earlier
// text.
template <size_t N> void CopyInto(char (&buffer)[N], const std::string& text) {
    const std::string cut = platform::TruncateUtf8(text, N - 1);
    std::memset(buffer, 0, N);
    std::memcpy(buffer, cut.data(), cut.size());
}

// A theme whose danger colour is 0 counts as having none, and the built-in red is used instead, as
// it is without a theme.
ImVec4 DangerColour() {
    const ThemeColors* theme = GetThemeColors();
    return theme != nullptr && theme->danger != 0 ? ImGui::ColorConvertU32ToFloat4(theme->danger) : kErrorColour;
}

// The list and the selection are reset together, because selectedStream is an index into
// streamList. The checked flag and the message are left to the caller, as they live in the
// interface state.
void DropProbe(RadioDialogState& d) {
    d.probeJob.abandon();
    d.streamList.clear();
    d.selectedStream = -1;
}

// Starts a directory search from the filter fields; a request made while one is running is
// ignored. A search with no name, country or genre is refused before the old results are cleared,
// so an earlier station list stays on screen.
void StartSearch(AppUiState& ui, RadioDialogState& d) {
    if (d.searchJob.running()) return;
    const auto& countries = net::RadioCountryFilters();
    // The country index is kept in the interface state, so it is checked against the list before
    // use; an index outside it falls back to the first entry.
    if (ui.radioSearchCountry < 0 || ui.radioSearchCountry >= static_cast<int>(countries.size()))
        ui.radioSearchCountry = 0;
    net::RadioSearchRequest request;
    request.name = ui.radioSearchName;
    request.countryCode = countries[static_cast<size_t>(ui.radioSearchCountry)].value;
    request.tag = ui.radioSearchTag;
    request.limit = 40;
    if (request.name.empty() && request.countryCode.empty() && request.tag.empty()) {
        d.statusText = Translate("Vyplň aspoň název, zemi nebo žánr.");
        return;
    }
    d.stations.clear();
    d.statusText.clear();
    d.searchJob.start(request, d.directoryServers);
}

// The station search; true when Enter in its name field started it.
bool DrawDirectorySearch(AppUiState& ui, RadioDialogState& d) {
    ImGui::TextUnformatted(Translate("Neznáš adresu? Najdi stanici podle názvu:"));
    ImGui::SetNextItemWidth(180);
    const bool enterInSearch = ImGui::InputTextWithHint("##radiosearch", Translate("název stanice"), ui.radioSearchName,
                                                        sizeof ui.radioSearchName, ImGuiInputTextFlags_EnterReturnsTrue);
    bool search = enterInSearch;
    ImGui::SameLine();
    const auto& countries = net::RadioCountryFilters();
    if (ui.radioSearchCountry < 0 || ui.radioSearchCountry >= static_cast<int>(countries.size()))
        ui.radioSearchCountry = 0;
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##radiocountry", Translate(countries[static_cast<size_t>(ui.radioSearchCountry)].label))) {
        for (size_t i = 0; i < countries.size(); ++i)
            if (ImGui::Selectable(Translate(countries[i].label), static_cast<int>(i) == ui.radioSearchCountry))
                ui.radioSearchCountry = static_cast<int>(i);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90);
    ImGui::InputTextWithHint("##radiotag", Translate("žánr"), ui.radioSearchTag, sizeof ui.radioSearchTag);
    ImGui::SameLine(0, 2);
    if (ImGui::ArrowButton("##radiotagpick", ImGuiDir_Down)) ImGui::OpenPopup("##radiogenres");
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate("Vybrat ze seznamu žánrů"));
    ImGui::SameLine();
    if (ImGui::Button(Translate("Hledat"))) search = true;

    const auto& genres = net::RadioGenreFilters();
    // The grid holds one cell more than there are genres, for the entry that clears the field, and
    // (n + 1) / 4 is rounded up. Seven genres make 8 cells and 11 / 4 = 2 rows; eight make 9 cells
    // and 12 / 4 = 3 rows.
    const float lines = static_cast<float>((genres.size() + 4) / 4);
    // The size applies to the next window begun. BeginPopup uses it up even while the popup is
    // closed, so it does not reach the station list below.
    ImGui::SetNextWindowSize(
        ImVec2(520, lines * ImGui::GetTextLineHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y));
    if (ImGui::BeginPopup("##radiogenres")) {
        if (ImGui::BeginTable("##zanrytab", 4, ImGuiTableFlags_SizingStretchSame)) {
            ImGui::TableNextColumn();
            if (ImGui::Selectable(Translate("— žádný —"))) {
                ui.radioSearchTag[0] = '\0';
                ImGui::CloseCurrentPopup();
            }
            for (const net::RadioFilterOption& g : genres) {
                ImGui::TableNextColumn();
                if (ImGui::Selectable(Translate(g.label))) {
                    // The field receives the genre's value, which the search sends, while the list
                    // shows its translated label.
                    CopyInto(ui.radioSearchTag, g.value);
                    ImGui::CloseCurrentPopup();
                }
            }
            ImGui::EndTable();
        }
        ImGui::EndPopup();
    }

    // The search starts after the filter widgets have been drawn, so a genre or country picked in
    // this frame is already in the request.
    if (search) StartSearch(ui, d);
    if (d.searchJob.running()) ImGui::TextUnformatted(Translate("Hledám…"));
    net::RadioSearchResult found;
    if (d.searchJob.poll(found)) {
        // Stations that arrived are shown even if the result is not marked ok. The flag matters
        // just for an empty answer, where it separates "nothing found" from a directory that
        // failed to answer.
        d.stations = std::move(found.stations);
        if (!d.stations.empty())
            d.statusText.clear();
        else if (found.ok)
            d.statusText = Translate("Nic se nenašlo — zkus jiný název nebo míň filtrů.");
        else
            d.statusText = std::string(Translate("Databáze stanic neodpověděla: ")) + found.error + ".";
    }
    if (!d.statusText.empty()) ImGui::TextDisabled("%s", d.statusText.c_str());
    if (d.stations.empty()) return enterInSearch;
    if (ImGui::BeginChild("##radiodir", ImVec2(460, 132), true)) {
        for (size_t i = 0; i < d.stations.size(); ++i) {
            const net::RadioDirStation& s = d.stations[i];
            std::string label = s.name;
            const std::string line = net::FormatRadioStationLine(s);
            if (!line.empty()) label += "   —   " + line;
            // ImGui hides what follows ## but counts it in the item's id, so two stations with the
            // same name and details remain separate rows.
            label += "##dir" + std::to_string(i);
            if (ImGui::Selectable(label.c_str(), s.url == ui.radioUrlInput)) {
                CopyInto(ui.radioUrlInput, s.url);
                CopyInto(ui.radioNameInput, s.name);
                // The address has just been replaced, so a probe of the previous one, its streams
                // and its message no longer apply. Clearing radioChecked makes the next "Přidat"
                // probe the picked address.
                DropProbe(d);
                ui.radioChecked = false;
                ui.radioMessage.clear();
            }
            if (ImGui::IsItemHovered()) Tooltip("%s", s.url.c_str());
        }
    }
    // ImGui wants EndChild even when BeginChild returned false, unlike EndPopup and EndCombo,
    // which belong inside the condition.
    ImGui::EndChild();
    return enterInSearch;
}

// Adds the station; true when the dialog closed.
bool AddRadio(AppUiState& ui, Player& player, RadioDialogState& d) {
    // The dialog remembers an index, not a pointer, so the playlist is looked up at the moment of
    // adding. If it is gone by then, the dialog closes without adding anything.
    Playlist* playlist = player.playlist(ui.radioDialogPlaylist);
    if (playlist == nullptr) {
        CloseRadioDialog(ui);
        return true;
    }
    std::string url = ui.radioUrlInput;
    std::string name = ui.radioNameInput;
    // A stream chosen from the probed list replaces the typed address, which was that of the list.
    // A name typed by the user wins over the stream's title.
    if (d.selectedStream >= 0 && d.selectedStream < static_cast<int>(d.streamList.size())) {
        const RadioStreamChoice& c = d.streamList[static_cast<size_t>(d.selectedStream)];
        url = c.url;
        if (name.empty()) name = c.title;
    }
    // A negative result means the address was refused; the dialog stays open with its texts so
    // that the user can correct them.
    if (playlist->addRadio(url, name) < 0) {
        ui.radioMessage = Translate(kInvalidAddress);
        return false;
    }
    // A stream address can carry a login or a token, so it goes through RedactUrlForLog before it
    // is logged.
    platform::Log("radio: pridano do playlistu '%s' (%s)", playlist->name.c_str(), net::RedactUrlForLog(url).c_str());
    CloseRadioDialog(ui);
    return true;
}

// Adding usually takes two presses of "Přidat": the first starts the probe, and once its answer
// has set radioChecked the next one adds the station. Editing the address returns to the first
// step, and "Přidat" does nothing while a probe is running.
void DrawRadioDialog(AppUiState& ui, Player& player) {
    RadioDialogState& d = RadioDialog();
    // Cleans up when the playlist index was reset from outside while a stream list was loaded.
    // CloseRadioDialog empties the list, so this does not repeat in the following frames.
    if (ui.radioDialogPlaylist < 0 && !d.streamList.empty()) CloseRadioDialog(ui);
    const char* title = Translate("Přidat internetové rádio");
    // The translated title is also the popup's id, so the same string must reach all three calls.
    // The check keeps OpenPopup from being repeated each frame while the dialog is up.
    if (ui.radioDialogPlaylist >= 0 && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The index was reset elsewhere while the popup was still open. CloseCurrentPopup works on the
    // popup being drawn, so this can be done only after BeginPopupModal, and EndPopup has to
    // balance it.
    if (ui.radioDialogPlaylist < 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::TextUnformatted(Translate("Adresa streamu (http:// nebo https://):"));
    ImGui::SetNextItemWidth(460);
    // The dialog opens with the keyboard in its address field: what the user types goes there.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enterInUrl =
        ImGui::InputText("##radiourl", ui.radioUrlInput, sizeof ui.radioUrlInput, ImGuiInputTextFlags_EnterReturnsTrue);
    // What was checked was the address before the edit: its answer, its streams and a check still running are
    // dropped, so that the next "Přidat" checks the address as it is now.
    if (ImGui::IsItemEdited()) {
        DropProbe(d);
        ui.radioChecked = false;
        ui.radioMessage.clear();
    }
    ImGui::TextUnformatted(Translate("Název (nepovinný — jinak se vezme z metadat stanice):"));
    ImGui::SetNextItemWidth(460);
    ImGui::InputText("##radioname", ui.radioNameInput, sizeof ui.radioNameInput);
    ImGui::Spacing();
    ImGui::Separator();
    const bool enterInSearch = DrawDirectorySearch(ui, d);
    ImGui::Separator();

    if (d.probeJob.running()) {
        ImGui::Spacing();
        ImGui::TextUnformatted(Translate("Zjišťuji, co je na té adrese…"));
    }
    net::RadioResolveResult checked;
    // The probe is polled before the stream list and the message are drawn, so its answer appears
    // in the same frame.
    if (d.probeJob.poll(checked)) ApplyRadioProbeResult(ui, checked);
    if (!d.streamList.empty()) {
        ImGui::Spacing();
        ImGui::TextUnformatted(Translate("Na adrese je seznam — vyber stream:"));
        if (ImGui::BeginChild("##radiostreams", ImVec2(460, 132), true)) {
            for (size_t i = 0; i < d.streamList.size(); ++i) {
                const RadioStreamChoice& c = d.streamList[i];
                // A stream without a title is listed by its address; the tooltip with the address
                // is then left out as it would repeat the row.
                std::string label = c.title.empty() ? c.url : c.title;
                if (!c.detail.empty()) label += "  (" + c.detail + ")";
                label += "##stream" + std::to_string(i);
                if (ImGui::Selectable(label.c_str(), static_cast<int>(i) == d.selectedStream))
                    d.selectedStream = static_cast<int>(i);
                if (!c.title.empty() && ImGui::IsItemHovered()) Tooltip("%s", c.url.c_str());
            }
        }
        ImGui::EndChild();
    }
    if (!ui.radioMessage.empty()) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, DangerColour());
        ImGui::TextWrapped("%s", ui.radioMessage.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    // The answer is read as 1 for adding, 2 for cancelling and 0 for no choice. The two lines
    // below must come after it, since they overrule the buttons for a frame in which Enter was
    // pressed in a text field.
    int choice = YesNoButtons(Translate("Přidat"), Translate("Zrušit##radio"), 140, 100);
    if (enterInUrl) choice = 1; // Enter in the address field is "Přidat", not the buttons' keyboard choice
    if (enterInSearch) choice = 0; // Enter in the search field was "Hledat": the dialog stays
    bool addAnyway = false;
    if (ui.radioChecked) {
        ImGui::SameLine();
        addAnyway = ImGui::Button(Translate("Přidat i tak"));
        if (ImGui::IsItemHovered())
            Tooltip("%s", Translate("Přidá adresu tak, jak je — bez ohledu na to, co server odpověděl."));
    }
    bool closed = false;
    if (addAnyway) {
        closed = AddRadio(ui, player, d);
    } else if (choice == 1 && !d.probeJob.running()) {
        // The playlist is checked before a probe starts, because the answer would have nowhere to
        // go without it.
        if (player.playlist(ui.radioDialogPlaylist) == nullptr) {
            CloseRadioDialog(ui);
            closed = true;
        } else if (ui.radioChecked) {
            closed = AddRadio(ui, player, d);
        } else {
            ui.radioMessage.clear();
            if (net::IsValidHttpUrl(ui.radioUrlInput)) {
                d.probeJob.start(ui.radioUrlInput);
            } else {
                ui.radioMessage = Translate(kInvalidAddress);
                // A malformed address counts as checked without a probe. The next "Přidat" then
                // goes straight to AddRadio, until an edit of the address clears the flag.
                ui.radioChecked = true;
            }
        }
    } else if (choice == 2) {
        CloseRadioDialog(ui);
        closed = true;
    }
    // CloseRadioDialog has already set the playlist index to -1. Both steps are needed: with the
    // index still set, the next frame would open the popup again.
    if (closed) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Works like the radio dialog but without a probe or background job: the address goes to the
// playlist on the first "Přidat", and addStream decides whether it is acceptable.
void DrawStreamDialog(AppUiState& ui, Player& player) {
    const char* title = Translate("Přidat video z adresy");
    if (ui.streamDialogPlaylist >= 0 && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (ui.streamDialogPlaylist < 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::TextUnformatted(Translate("Adresa videa nebo toku (http:// nebo https://):"));
    ImGui::SetNextItemWidth(560);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText("##streamurl", ui.streamUrlInput, sizeof ui.streamUrlInput,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::TextUnformatted(Translate("Název (nepovinný):"));
    ImGui::SetNextItemWidth(560);
    ImGui::InputText("##streamname", ui.streamNameInput, sizeof ui.streamNameInput);
    ImGui::Checkbox(Translate("živý tok (televize) — bez délky a převíjení"), &ui.streamLiveInput);
    if (!ui.streamMessage.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
        ImGui::TextWrapped("%s", ui.streamMessage.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    int choice = YesNoButtons(Translate("Přidat"), Translate("Zrušit##stream"), 140, 100);
    if (enter) choice = 1;
    bool closed = false;
    if (choice == 1) {
        Playlist* playlist = player.playlist(ui.streamDialogPlaylist);
        // Closing is assumed first, and just a refused address takes it back. A playlist that no
        // longer exists therefore closes the dialog with nothing added.
        closed = true;
        if (playlist != nullptr) {
            const bool live = ui.streamLiveInput;
            if (playlist->addStream(ui.streamUrlInput, ui.streamNameInput, 0.0, live, live ? "TV" : "URL", "") < 0) {
                ui.streamMessage = Translate(kInvalidAddress);
                closed = false;
            } else {
                // The log gets the kind of source, live stream or file, and not the address.
                platform::Log("video z adresy: pridano do playlistu '%s' (%s)", playlist->name.c_str(),
                              live ? "zivy tok" : "soubor");
            }
        }
    } else if (choice == 2) {
        closed = true;
    }
    if (closed) {
        ui.streamDialogPlaylist = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Import has two steps, loading a list from a file or an address and then adding the channels of
// the chosen group. The load runs across frames, so this function starts it, polls it and draws
// whatever list is there at the moment.
void DrawIptvDialog(AppUiState& ui, Player& player) {
    const char* title = Translate("Importovat seznam kanálů IPTV");
    if (ui.iptvDialogPlaylist >= 0 && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (ui.iptvDialogPlaylist < 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::TextUnformatted(Translate("Soubor M3U na disku nebo adresa seznamu (http:// nebo https://):"));
    ImGui::SetNextItemWidth(460);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enterInSource = ImGui::InputText("##iptvsrc", ui.iptvImportSource, sizeof ui.iptvImportSource,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    bool load = enterInSource;
    ImGui::SameLine();
    // The button just leaves a request in the interface state, so choosing a file does not hold up
    // the drawing of this frame.
    if (ImGui::Button(Translate("Procházet...##iptv"))) ui.openM3uRequested = true;
    ImGui::SameLine();
    if (ImGui::Button(Translate("Načíst seznam"))) load = true;
    if (load) IptvStartLoad(ui, ui.iptvImportSource);
    if (IptvIsLoading()) ImGui::TextDisabled("%s", Translate("Načítám seznam…"));
    // Polling comes before the list is fetched, so a load that has just finished is shown in this
    // frame.
    IptvPollLoad(ui);

    const IptvImportList& list = IptvLoadedList();
    if (list.ok) {
        ImGui::Text(Translate("Nalezeno %d kanálů, %d skupin"), static_cast<int>(list.channels.size()),
                    static_cast<int>(list.groups.size()));
        if (list.skipped > 0) {
            ImGui::SameLine();
            ImGui::TextDisabled(Translate("(%d položek bez http adresy přeskočeno)"), static_cast<int>(list.skipped));
        }
        // Index 0 stands for all groups and index g + 1 for groups[g], so the upper bound is
        // inclusive. With 3 groups, 3 selects groups[2], and a leftover 4 from a longer list
        // returns to 0. This has to precede the lookup of the shown name below.
        if (ui.iptvGroupIndex < 0 || ui.iptvGroupIndex > static_cast<int>(list.groups.size())) ui.iptvGroupIndex = 0;
        if (!list.groups.empty()) {
            ImGui::TextUnformatted(Translate("Skupina:"));
            ImGui::SameLine();
            ImGui::SetNextItemWidth(320);
            const char* shown = ui.iptvGroupIndex == 0
                                    ? Translate("— všechny —")
                                    : list.groups[static_cast<size_t>(ui.iptvGroupIndex) - 1].c_str();
            if (ImGui::BeginCombo("##iptvgroup", shown)) {
                if (ImGui::Selectable(Translate("— všechny —"), ui.iptvGroupIndex == 0)) ui.iptvGroupIndex = 0;
                for (size_t g = 0; g < list.groups.size(); ++g) {
                    // The pushed number keeps groups with identical names apart for ImGui.
                    ImGui::PushID(static_cast<int>(g));
                    if (ImGui::Selectable(list.groups[g].c_str(), ui.iptvGroupIndex == static_cast<int>(g) + 1))
                        ui.iptvGroupIndex = static_cast<int>(g) + 1;
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::Text(Translate("K přidání: %d kanálů"), IptvCountInGroup(ui));
        if (ImGui::BeginChild("##iptvpreview", ImVec2(600, 180), true)) {
            int shownCount = 0;
            for (size_t c = 0; c < list.channels.size(); ++c) {
                const IptvImportChannel& ch = list.channels[c];
                if (!IptvChannelInGroup(ui, ch)) continue;
                // The preview stops after 500 matching channels to limit the work of a frame. The
                // test sits after the group filter, so the dots appear only if a 501st match
                // exists. The count above and the import do not depend on this limit.
                if (shownCount == 500) {
                    ImGui::TextDisabled("...");
                    break;
                }
                ++shownCount;
                ImGui::PushID(static_cast<int>(c));
                ImGui::TextUnformatted(ch.name.c_str());
                if (ImGui::IsItemHovered()) Tooltip("%s", ch.url.c_str());
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
    }
    if (!ui.iptvMessage.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
        ImGui::TextWrapped("%s", ui.iptvMessage.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    int choice = YesNoButtons(Translate("Přidat do playlistu##iptv"), Translate("Zavřít##iptv"), 140, 100);
    if (enterInSource) choice = 0; // Enter in the source field was "Načíst seznam": the dialog stays
    bool closed = false;
    // A frame that requested a load does not add as well, so one frame cannot both replace the
    // list and import from it.
    if (choice == 1 && !load) {
        Playlist* playlist = player.playlist(ui.iptvDialogPlaylist);
        closed = true;
        if (playlist != nullptr) {
            int added = 0;
            // A failed import keeps the dialog open, with the loaded list and the chosen group as
            // they were in the interface.
            if (!IptvAddChannels(ui, *playlist, &added, nullptr)) {
                closed = false;
            } else if (added > 0 && ui.iptvDialogPlaylist == ui.selected) {
                // The track table is scrolled to its end just when the target playlist is the
                // selected one and something was added; otherwise the user's view would jump for
                // no visible reason.
                ui.scrollTracksToEnd = true;
            }
        }
    } else if (choice == 2) {
        closed = true;
    }
    if (closed) {
        // The import state is reset on closing, so the loaded channel list does not outlive the
        // dialog.
        IptvResetImport(ui);
        ui.iptvDialogPlaylist = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

// One state is shared by the drawing code, CloseRadioDialog and ApplyRadioProbeResult. It is
// created on the first call, lasts until the process ends and is used here without a lock, so it
// belongs to the UI thread.
RadioDialogState& RadioDialog() {
    static RadioDialogState state;
    return state;
}

// Ends the dialog's work and clears its results, but does not touch the ImGui popup: a caller
// inside it closes it too, otherwise the next DrawRadioDialog does. Replacing searchJob with a new
// object drops a search still under way. The typed address and name stay until OpenRadioDialog
// empties them.
void CloseRadioDialog(AppUiState& ui) {
    RadioDialogState& d = RadioDialog();
    DropProbe(d);
    d.searchJob = net::RadioDirSearcher{};
    d.stations.clear();
    d.statusText.clear();
    ui.radioDialogPlaylist = -1;
    ui.radioChecked = false;
    ui.radioMessage.clear();
}

// Turns the probe's answer into what the dialog shows. Whatever the outcome, the address counts as
// checked, so even after a web page or a failure the user can add it anyway. Old streams are
// cleared first, so they cannot mix with the new ones.
void ApplyRadioProbeResult(AppUiState& ui, const net::RadioResolveResult& result) {
    RadioDialogState& d = RadioDialog();
    ui.radioChecked = true;
    d.streamList.clear();
    d.selectedStream = -1;
    switch (result.kind) {
    case net::RadioAddressKind::Stream:
        // The station's own name is taken just when the user left the field empty, so a typed name
        // is not overwritten.
        if (ui.radioNameInput[0] == '\0' && !result.stationName.empty())
            CopyInto(ui.radioNameInput, result.stationName);
        ui.radioMessage.clear();
        break;
    case net::RadioAddressKind::StreamList:
        for (const net::RadioStreamCandidate& c : result.candidates)
            d.streamList.push_back({c.url, c.title, c.info});
        // The first stream is preselected, so "Přidat" works without a pick; an empty list leaves
        // -1, and AddRadio then uses the typed address.
        d.selectedStream = d.streamList.empty() ? -1 : 0;
        ui.radioMessage.clear();
        break;
    case net::RadioAddressKind::WebPage:
        ui.radioMessage = std::string(Translate("Na téhle adrese není stream, ale ")) + result.detail + ".\n" +
                          Translate("Bývá to stránka přehrávače, která si adresu skládá až v prohlížeči. Potřebuješ "
                                    "přímou adresu streamu (končí .mp3, .aac, .m3u nebo .pls) — hledej ji na stránce "
                                    "stanice pod „poslech ve vlastním přehrávači“.");
        break;
    case net::RadioAddressKind::Failed:
        ui.radioMessage = std::string(Translate("Adresu se nepodařilo prověřit: ")) + result.detail + ".\n" +
                          Translate("Jestli víš, že je správná, dej „Přidat i tak“.");
        break;
    }
}

// Prepares the state; the popup itself opens in the next DrawRadioDialog, which sees the index. A
// probe left from an earlier opening is dropped so that its answer is not taken for the new
// address. The search filters keep their text.
void OpenRadioDialog(AppUiState& ui, int playlist) {
    ui.radioDialogPlaylist = playlist;
    ui.radioUrlInput[0] = '\0';
    ui.radioNameInput[0] = '\0';
    ui.radioMessage.clear();
    ui.radioChecked = false;
    DropProbe(RadioDialog());
}

void OpenStreamDialog(AppUiState& ui, int playlist) {
    ui.streamDialogPlaylist = playlist;
    ui.streamUrlInput[0] = '\0';
    ui.streamNameInput[0] = '\0';
    ui.streamLiveInput = false;
    ui.streamMessage.clear();
}

void OpenIptvDialog(AppUiState& ui, int playlist) {
    // The earlier import is reset first, so the dialog does not open with the previous list or its
    // message.
    IptvResetImport(ui);
    ui.iptvImportSource[0] = '\0';
    ui.iptvDialogPlaylist = playlist;
}

// Belongs in each frame of an open ImGui frame, even when no dialog is showing, because opening,
// polling of the background jobs and closing all happen inside these calls.
void DrawNetworkDialogs(AppUiState& ui, Player& player) {
    DrawRadioDialog(ui, player);
    DrawStreamDialog(ui, player);
    DrawIptvDialog(ui, player);
}

} // namespace ui

/*
 * Draws the browser window anew in every frame from the shared state and turns clicks into calls
 * that change that state or start a job. DrawEmbyWindow first takes over finished results, then
 * draws the left panel, where a library, a search or the resumable items are opened, and the right
 * panel, which shows the last entry of s.levels as an item list or a channel list. Each list has a
 * detail pane below it for the selected row, and from there or by double click an item goes to the
 * player. Since the calls get the whole state and may replace its lists, rows are copied before
 * they are passed on.
 */
#include "ui/emby/emby_window.h"

#include "audio/engine/player.h"
#include "net/emby/emby_stream_cache.h"
#include "ui/emby/emby_labels.h"
#include "ui/emby/emby_playback.h"
#include "ui/emby/emby_posters.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/state/settings_sections.h"

#include <cstdio>
#include <cstring>
#include <imgui.h>

namespace ui {

namespace {

const ImVec4 kWarning(0.95f, 0.45f, 0.40f, 1.0f);

// The text goes through "%s", so a percent sign in a server's title or error message is printed
// and not taken as a format.
void Dimmed(const char* text) {
    ImGui::TextDisabled("%s", text);
}

// Refers to the widget submitted last, so it has to follow that widget directly; another item in
// between would get the tip instead.
void HoverTip(const char* text) {
    if (ImGui::IsItemHovered()) Tooltip("%s", text);
}

// Pushes the colour for this one text only; each push needs its pop, otherwise the rest of the
// window would turn red as well.
void Warning(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kWarning);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// Gives the width a button with this label will take. ImGui does not show what follows "##", so
// for "Hledat##emby" only "Hledat" is measured, plus the frame padding on the left and right.
// Without "##" strstr returns null, which CalcTextSize takes as the end of the whole string.
float VisibleLabelWidth(const char* label) {
    const char* end = std::strstr(label, "##");
    return ImGui::CalcTextSize(label, end).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Returns the Czech source text, not a translation; the caller passes it through Translate. A type
// that is not listed, the empty one included, gets the last text.
const char* LibraryTip(const std::string& type) {
    if (type == "movies") return "filmy";
    if (type == "tvshows") return "seriály";
    if (type == "boxsets") return "kolekce";
    if (type == "musicvideos") return "hudební klipy";
    if (type == "playlists") return "playlisty";
    if (type == "livetv") return "živá TV";
    return "složky a podcasty";
}

// Gives a whole percentage from 0 to 100. 1800 s of 5400 s is 33.33, plus 0.5 and cut to 33; 10 s
// of 5400 s is 0.19 and gives 0, which the detail pane treats as not started. The conditions are
// written as !(x > 0) so that a NaN also ends up as 0, and a position past the end is held at 100.
int WatchedPercent(double position, double runTime) {
    if (!(position > 0 && runTime > 0)) return 0;
    const double p = position * 100.0 / runTime;
    if (!(p > 0)) return 0;
    return p >= 100.0 ? 100 : static_cast<int>(p + 0.5);
}

} // namespace

// The order inside a frame matters: shortcuts first, then the bitrate limit from the settings,
// then finished results and posters, and only then the panels, so they draw the state as it is
// after those steps.
void DrawEmbyWindow(Player& player, AppUiState& ui, uint64_t device) {
    Stav& s = EmbyBrowserState();
    const float scale = ui.controlScale;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The window is set to the viewport's work area in every frame, so it fills its host window
    // and follows it when that is resized.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
    if (!ImGui::Begin("##embyhost", nullptr, flags)) {
        // ImGui requires End after every Begin, also when Begin returns false and nothing is to be
        // drawn.
        ImGui::End();
        return;
    }
    ProcessShortcutsAndSamplerKeys(player, ui);
    // Copied over in each frame before anything below can start a request, so a limit changed in
    // the settings is in the state by the next click.
    s.maxBitrateKbps = ui.embyMaxBitrateKbps;
    PrevzitVysledky(s, player, ui);
    PrevezmiPlakat(s, device);
    if (s.signedIn) {
        // Covers a signed-in state whose libraries have not been asked for. A stored error blocks
        // it, because otherwise a failing server would be asked again in frame after frame; the
        // refresh button in the left panel is then the way to retry.
        if (!s.librariesLoaded && !s.librariesLoading && s.librariesError.empty()) NactiKnihovny(s);
        // The left panel has a fixed width that grows with the control scale; a height of 0 takes
        // all that is left. EndChild is called whatever BeginChild returns, as ImGui demands.
        ImGui::BeginChild("##embylevy", ImVec2(250.0f * scale, 0.0f), true);
        KresliLevyPanel(s, ui);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##embypravy", ImVec2(0.0f, 0.0f), false);
        KresliPravyPanel(s, player, ui, device);
        ImGui::EndChild();
    } else {
        ImGui::TextWrapped("%s", Translate("Nejste přihlášeni k serveru Emby.\nPřihlaste se v Nastavení → Přehrávání "
                                           "→ Emby."));
        ImGui::Spacing();
        if (ImGui::Button(Translate("Otevřít Nastavení##emby"))) {
            // Only leaves a request and the section to show in the UI state; the settings window
            // is not drawn from here.
            ui.settingsOpenRequested = true;
            ui.settingsSection = kSectionPlayback;
        }
    }
    ImGui::End();
}

// Draws the account line, the search, the resumable items and the libraries. What is highlighted
// follows from s.levels.front(), the start of the current path, so an entry stays marked while the
// user goes deeper into it.
void KresliLevyPanel(Stav& s, AppUiState&) {
    Dimmed(s.client.userName.empty() ? Translate("Přihlášen") : s.client.userName.c_str());
    if (ImGui::IsItemHovered()) Tooltip("%s", s.client.serverUrl.c_str());
    const char* searchLabel = Translate("Hledat##emby");
    // The search field gets what is left of the row after the button and the gap between them, so
    // the button stays on the same line whatever the length of its translated label.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - VisibleLabelWidth(searchLabel) -
                            ImGui::GetStyle().ItemSpacing.x);
    const bool entered = ImGui::InputTextWithHint("##embyhledat", Translate("název filmu nebo seriálu"), s.searchText,
                                                  sizeof s.searchText, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    const bool clicked = ImGui::Button(searchLabel);
    // Enter and the button do the same. An empty field starts nothing, so there is no search
    // without a text.
    if ((entered || clicked) && s.searchText[0] != '\0') OtevriHledani(s, s.searchText);
    ImGui::Separator();
    const bool resumeShown = !s.levels.empty() && s.levels.front().kind == kUrovenResume;
    if (ImGui::Selectable(Translate("Rozkoukané"), resumeShown)) OtevriRozkoukane(s);
    HoverTip(Translate("Filmy a díly, které jsou na serveru rozkoukané —\nu každého jde pokračovat od místa, kde "
                       "skončil."));
    ImGui::Separator();
    if (s.librariesLoading) {
        Dimmed(Translate("Načítám knihovny…"));
    } else if (!s.librariesError.empty()) {
        // Same colour as Dimmed, but the error text comes from outside and may be long, so it is
        // wrapped to the narrow panel instead of being cut off.
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", s.librariesError.c_str());
        ImGui::PopStyleColor();
    } else if (s.librariesLoaded && s.libraries.empty()) {
        Dimmed(Translate("Server nenabízí žádnou knihovnu videí ani živou TV."));
    }
    for (size_t i = 0; i < s.libraries.size(); ++i) {
        // A copy, because OtevriKnihovnu also receives the whole state; a reference into
        // s.libraries would dangle if the list were replaced during the call.
        const net::EmbyView view = s.libraries[i];
        // The index keeps the ImGui ids apart when two libraries have the same name.
        ImGui::PushID(static_cast<int>(i));
        const std::string label = view.name.empty() ? view.id : view.name;
        // A library counts as open when the path starts with a library or live TV level that has
        // the same title as this label. The label falls back to the id for a nameless library, so
        // the title of the level has to be made the same way.
        const bool selected = !s.levels.empty() &&
                              (s.levels.front().kind == kUrovenLibrary || s.levels.front().kind == kUrovenLiveTv) &&
                              s.levels.front().title == label;
        if (ImGui::Selectable(label.c_str(), selected)) OtevriKnihovnu(s, view);
        HoverTip(Translate(LibraryTip(view.collectionType)));
        ImGui::PopID();
    }
    ImGui::Spacing();
    // The button comes first in the condition so that it is drawn in every frame; with the loading
    // test first it would vanish during loading. A click while loading has no effect.
    if (ImGui::SmallButton(Translate("Obnovit##embyknihovny")) && !s.librariesLoading) NactiKnihovny(s);
}

// Shows the path and below it the view of its last level. The two drawing functions it calls read
// s.levels.back(), so the early return for an empty path is what lets them do so.
void KresliPravyPanel(Stav& s, Player& player, AppUiState& ui, uint64_t device) {
    if (s.levels.empty()) {
        Dimmed(Translate("Vlevo vyberte knihovnu, rozkoukané, nebo zadejte, co hledat."));
        return;
    }
    // Back is offered only from the second level on. The code below still uses the last level
    // after the click, so at least one must remain.
    if (s.levels.size() > 1) {
        if (ImGui::Button(Translate("< Zpět##emby"))) ZpetOUroven(s);
        ImGui::SameLine();
    }
    // Joins the titles from the first level to the last; the separator goes in only when something
    // already precedes it, so levels A and B give "A  ›  B" with no leading mark. The escaped
    // bytes are that mark in UTF-8.
    std::string crumbs;
    for (const Uroven& level : s.levels) {
        if (!crumbs.empty()) crumbs += "  \xE2\x80\xBA  ";
        crumbs += level.title;
    }
    ImGui::TextUnformatted(crumbs.c_str());
    ImGui::Separator();
    if (s.levels.back().kind == kUrovenLiveTv)
        KresliKanaly(s, player, ui, device);
    else
        KresliSeznam(s, player, ui, device);
}

// Needs at least one level in s.levels. The status line shows just one thing, by priority:
// loading, error, empty, or the count. The rows below it are drawn in every case, so items already
// present stay usable while more are being loaded.
void KresliSeznam(Stav& s, Player& player, AppUiState& ui, uint64_t device) {
    const float scale = ui.controlScale;
    // Taken before the rows are drawn: a double click can open another level, and the rest of this
    // frame should still go by the one it started with.
    const int32_t kind = s.levels.back().kind;
    if (s.listLoading) {
        Dimmed(Translate("Načítám…"));
    } else if (!s.listError.empty()) {
        Dimmed(s.listError.c_str());
    } else if (s.items.empty()) {
        Dimmed(kind == kUrovenSearch ? Translate("Nic se nenašlo.") : Translate("Prázdné."));
    } else {
        // The translated text serves as the printf format, so each translation has to keep two
        // integer placeholders in this order: items loaded so far, then the server's total.
        ImGui::TextDisabled(Translate("%d z %d"), static_cast<int>(s.items.size()), s.totalRecordCount);
    }
    // Leaves 190 scaled pixels at the bottom for the detail pane.
    ImGui::BeginChild("##embyseznam", ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 190.0f * scale), false);
    for (size_t i = 0; i < s.items.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string text = RadekSeznamu(s.items[i]);
        // Without the double-click flag, Selectable would not report the second click and the
        // branch below could not see it.
        const bool clicked = ImGui::Selectable(text.c_str(), static_cast<int32_t>(i) == s.selectedItem,
                                               ImGuiSelectableFlags_AllowDoubleClick);
        const size_t overview = s.items[i].overview.size();
        // Tips are limited to overviews of 1 to 399 bytes, so a long text does not cover the list;
        // the detail pane shows it in full once the row is selected.
        if (ImGui::IsItemHovered() && overview >= 1 && overview <= 399) Tooltip("%s", s.items[i].overview.c_str());
        ImGui::PopID();
        // Handled after PopID so that the break below leaves the id stack balanced.
        if (clicked) {
            s.selectedItem = static_cast<int32_t>(i);
            s.detailMessage.clear();
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                // A copy, since both calls get the state that owns s.items and a reference could
                // dangle inside them.
                const net::EmbyItem item = s.items[i];
                if (JePrehratelna(item))
                    PridatPolozku(s, player, ui, item, true, 0.0);
                else
                    OtevriPolozku(s, item);
                // After a double click the list may no longer be the one being walked, so the loop
                // ends here and the next frame draws whatever is there then.
                break;
            }
        }
    }
    // Further pages exist only for library and search levels. With 50 of 120 items the button
    // shows; at 120 of 120, or while a load is running, it does not.
    if (!s.listLoading && (kind == kUrovenLibrary || kind == kUrovenSearch) &&
        static_cast<int32_t>(s.items.size()) < s.totalRecordCount)
        if (ImGui::Button(Translate("Načíst další##emby"))) NactiSeznam(s, true);
    ImGui::EndChild();
    ImGui::BeginChild("##embydetail", ImVec2(0.0f, 0.0f), true);
    // The index is checked against the current size as well as against -1, because the list can
    // become shorter than the row chosen earlier.
    if (s.selectedItem >= 0 && s.selectedItem < static_cast<int32_t>(s.items.size())) {
        // Copied for the same reason as in the double click: the buttons of the pane hand the item
        // on together with the state that owns it.
        const net::EmbyItem item = s.items[static_cast<size_t>(s.selectedItem)];
        KresliDetailPolozky(s, player, ui, device, item);
    } else {
        Dimmed(Translate("Klepnutím vyberte položku, dvojklik ji přehraje (seriál otevře)."));
    }
    ImGui::EndChild();
}

// Live TV counterpart of KresliSeznam, with the same split into rows and a detail pane. The list
// carries no address to play, so starting a channel goes through ZjistiAdresuKanalu first.
void KresliKanaly(Stav& s, Player& player, AppUiState& ui, uint64_t device) {
    const float scale = ui.controlScale;
    if (s.channelsLoading)
        Dimmed(Translate("Načítám kanály a program…"));
    else if (!s.channelsError.empty())
        Dimmed(s.channelsError.c_str());
    else
        ImGui::TextDisabled(Translate("Kanálů: %d"), static_cast<int>(s.channels.size()));
    ImGui::SameLine();
    // Drawn in every frame, but a click is ignored while a load is already running.
    if (ImGui::SmallButton(Translate("Obnovit##embytv")) && !s.channelsLoading) NactiKanaly(s);
    HoverTip(Translate("Znovu načte kanály i to, co na nich právě běží."));
    ImGui::BeginChild("##embykanaly", ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 130.0f * scale), false);
    for (size_t i = 0; i < s.channels.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // Programmes are kept apart from the channels and looked up by channel id; a channel
        // without an entry is described with an empty programme.
        const auto programme = s.programmes.find(s.channels[i].id);
        const std::string text =
            PopisKanalu(s.channels[i], programme != s.programmes.end() ? programme->second : std::string());
        if (ImGui::Selectable(text.c_str(), static_cast<int32_t>(i) == s.selectedChannel,
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            s.selectedChannel = static_cast<int32_t>(i);
            s.channelMessage.clear();
            // A second double click during a running address lookup only selects the row and does
            // not start another lookup.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !s.channelUrlJob.running()) {
                const net::EmbyChannel channel = s.channels[i];
                ZjistiAdresuKanalu(s, channel, true, &player, &ui);
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::BeginChild("##embykanaldetail", ImVec2(0.0f, 0.0f), true);
    // The range check covers -1 as well as an index left over from a longer channel list.
    if (s.selectedChannel >= 0 && s.selectedChannel < static_cast<int32_t>(s.channels.size())) {
        const net::EmbyChannel channel = s.channels[static_cast<size_t>(s.selectedChannel)];
        KresliDetailKanalu(s, player, ui, device, channel);
    } else {
        Dimmed(Translate("Klepnutím vyberte kanál, dvojklik ho spustí."));
    }
    ImGui::EndChild();
}

// Both buttons start the same address lookup and differ only in the flag: true plays the channel
// once it is known, false just adds it to the playlist.
void KresliDetailKanalu(Stav& s, Player& player, AppUiState& ui, uint64_t device, const net::EmbyChannel& channel) {
    const float scale = ui.controlScale;
    // SameLine follows only when a poster was drawn; without one the text group starts at the left
    // edge instead of beside an empty place.
    if (KresliPlakat(s, device, channel.id, 110.0f * scale, 80.0f * scale)) ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::TextUnformatted(PopisKanalu(channel, std::string()).c_str());
    const auto programme = s.programmes.find(channel.id);
    if (programme != s.programmes.end() && !programme->second.empty())
        ImGui::TextDisabled(Translate("Teď běží: %s"), programme->second.c_str());
    ImGui::Spacing();
    // The buttons give way to a note for as long as the lookup runs, so a second request cannot be
    // started from here.
    if (!s.channelUrlJob.running()) {
        if (ImGui::Button(Translate("Přehrát##embytv"))) ZjistiAdresuKanalu(s, channel, true, &player, &ui);
        HoverTip(Translate("Živý tok kanálu (bez délky a převíjení) do vybraného playlistu.\nPřímý MPEG-TS má "
                           "přednost, jinak HLS ze serveru."));
        ImGui::SameLine();
        if (ImGui::Button(Translate("Přidat do playlistu##embytv")))
            ZjistiAdresuKanalu(s, channel, false, &player, &ui);
    } else {
        Dimmed(Translate("Zjišťuji adresu toku…"));
    }
    if (!s.channelMessage.empty()) Warning(s.channelMessage);
    ImGui::EndGroup();
}

// Builds the description from whatever the server supplied, leaving out parts that are empty or
// zero, and then the buttons. The item given to the player is a copy of the shown one that also
// carries the chosen version.
void KresliDetailPolozky(Stav& s, Player& player, AppUiState& ui, uint64_t device, const net::EmbyItem& shown) {
    const float scale = ui.controlScale;
    if (KresliPlakat(s, device, shown.id, 110.0f * scale, 160.0f * scale)) ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::TextUnformatted(PopisPolozky(shown).c_str());
    if (shown.type == "Episode" && !shown.seriesName.empty()) Dimmed(shown.seriesName.c_str());

    std::string info;
    // Collects the pieces of the technical line. An empty piece is dropped together with its
    // separator, so an unknown value leaves no gap in the line.
    auto part = [&info](const std::string& text) {
        if (text.empty()) return;
        if (!info.empty()) info += "   ";
        info += text;
    };
    part(FormatujCas(shown.runTimeSeconds));
    if (shown.videoWidth > 0 && shown.videoHeight > 0) {
        // The escaped bytes are the multiplication sign in UTF-8, so 1920 by 1080 with codec h264
        // reads "1920×1080 h264".
        std::string v = std::to_string(shown.videoWidth) + "\xC3\x97" + std::to_string(shown.videoHeight);
        if (!shown.videoCodec.empty()) v += " " + shown.videoCodec;
        part(v);
    }
    if (!shown.audioCodecs.empty()) {
        std::string a = "zvuk:";
        for (size_t i = 0; i < shown.audioCodecs.size(); ++i) {
            a += (i == 0 ? " " : ", ") + shown.audioCodecs[i];
            // Languages are matched to codecs by index, and their list may be shorter or have
            // empty entries: codecs ac3 and aac with the single language cze give "zvuk: ac3 cze,
            // aac".
            if (i < shown.audioLanguages.size() && !shown.audioLanguages[i].empty()) a += " " + shown.audioLanguages[i];
        }
        part(a);
    }
    if (!shown.subtitleLanguages.empty()) {
        std::string t = "titulky:";
        // A track without a language appears as "?", so the number of subtitle tracks can still be
        // read from the line.
        for (size_t i = 0; i < shown.subtitleLanguages.size(); ++i)
            t += (i == 0 ? " " : ", ") +
                 (shown.subtitleLanguages[i].empty() ? std::string("?") : shown.subtitleLanguages[i]);
        part(t);
    }
    if (shown.size > 0) {
        char buf[32];
        // The divisor is 1024 to the third power, so 2147483648 bytes show as "2.0 GB".
        std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(shown.size) / 1073741824.0);
        part(buf);
    }
    if (!info.empty()) Dimmed(info.c_str());
    const int watched = WatchedPercent(shown.playbackPositionSeconds, shown.runTimeSeconds);
    // Tests the rounded percentage, not the position, so an item watched for only a few seconds
    // does not show a line with 0 %. The doubled percent sign in the format prints as one and must
    // stay doubled in a translation.
    if (watched > 0)
        ImGui::TextDisabled(Translate("Rozkoukáno: %d %% (%s)"), watched,
                            FormatujCas(shown.playbackPositionSeconds).c_str());
    if (!shown.overview.empty()) ImGui::TextWrapped("%s", shown.overview.c_str());

    const bool playable = JePrehratelna(shown);
    // The shown item is const and is also the one the list holds; the version choice goes only
    // into this copy.
    net::EmbyItem item = shown;
    if (playable) {
        // Reached in every frame in which a playable item is shown, not only when the selection
        // changes.
        NactiVerze(s, shown.id);
        if (s.detailVersions.size() > 1) {
            // Points into s.detailVersions and is used only for the label just below. It stays
            // null when the chosen id matches none of the versions, and the combo then shows the
            // default text.
            const net::EmbyMediaSource* chosen = nullptr;
            for (const net::EmbyMediaSource& v : s.detailVersions)
                if (v.id == s.selectedVersionId) chosen = &v;
            const std::string preview = chosen ? net::EmbyMediaSourceLabel(*chosen) : Translate("výchozí");
            ImGui::SetNextItemWidth(360.0f * scale);
            if (ImGui::BeginCombo(Translate("Verze##embyverze"), preview.c_str())) {
                for (size_t i = 0; i < s.detailVersions.size(); ++i) {
                    // Versions may have equal labels, so the index keeps their ids distinct.
                    ImGui::PushID(static_cast<int>(i));
                    const net::EmbyMediaSource& v = s.detailVersions[i];
                    if (ImGui::Selectable(net::EmbyMediaSourceLabel(v).c_str(), v.id == s.selectedVersionId))
                        s.selectedVersionId = v.id;
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            HoverTip(Translate("Server má tenhle film v několika souborech (jiný rip, jiné\nrozlišení, jiné stopy). "
                               "Vyber se pustí; za běhu se dá\npřepnout i v nabídce u obrazu."));
        }
        // The choice is applied only when the state's version data belong to the shown item;
        // otherwise an id picked for one film could be sent with another.
        if (!s.selectedVersionId.empty() && s.detailItemId == shown.id) {
            item.mediaSourceId = s.selectedVersionId;
            // The list goes along so that the item also knows its other versions; when it is
            // empty, the sources the item already had are kept.
            if (!s.detailVersions.empty()) item.mediaSources = s.detailVersions;
        }
    }
    ImGui::Spacing();
    if (playable) {
        // The last two arguments are whether to play at once and the start in seconds. This button
        // plays from 0.0 even for a partly watched item; continuing has its own button below.
        if (ImGui::Button(Translate("Přehrát##emby"))) PridatPolozku(s, player, ui, item, true, 0.0);
        HoverTip(Translate("Přidá položku do vybraného playlistu a hned ji spustí.\nHraje se ze serveru (zvuk i "
                           "obraz); kvalitu a převíjení\nřídí volba streamu v Nastavení → Přehrávání → Emby."));
        ImGui::SameLine();
        if (ImGui::Button(Translate("Přidat do playlistu##emby"))) PridatPolozku(s, player, ui, item, false, 0.0);
        if (shown.playbackPositionSeconds > 0) {
            ImGui::SameLine();
            char label[96];
            // The translated text is the format here, so it has to keep its one %s. The "##emby"
            // suffix becomes part of the label and stays invisible on the button.
            std::snprintf(label, sizeof label, Translate("Pokračovat od %s##emby"),
                          FormatujCas(shown.playbackPositionSeconds).c_str());
            if (ImGui::Button(label)) PridatPolozku(s, player, ui, item, true, shown.playbackPositionSeconds);
        }
    } else if (ImGui::Button(Translate("Otevřít##emby"))) {
        // An item that cannot be played itself is opened as a further level instead, the same
        // split as for a double click in the list.
        OtevriPolozku(s, shown);
    }
    if (!s.detailMessage.empty()) Warning(s.detailMessage);
    ImGui::EndGroup();
}

} // namespace ui

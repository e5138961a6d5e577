/*
 * Draws the context menu of a track row, rebuilt on every frame it is open. OpenTrackMenu stores a
 * callback in an anchored popup, and that callback runs DrawTrackMenu, which first checks that the
 * playlist and row still exist. Audio streams, subtitle sources and the presence of ffmpeg come
 * from background lookups; until an answer is in, a disabled line takes the entry's place and a
 * shared flag records it for TrackMenuShowsLookup. Larger jobs are handed on through request
 * fields of AppUiState or through dialogs, while small settings are written straight to the
 * playlist. The transition submenus share one walk over the categories and write to a list of
 * target rows given by the caller.
 */
#include "ui/main/track_menu.h"

#include "audio/decode/ffmpeg_reader.h"
#include "audio/engine/player.h"
#include "media/containers/track_lists.h"
#include "net/emby/emby_stream_cache.h"
#include "platform/key_codes.h"
#include "platform/show_in_folder.h"
#include "ui/lang/translate.h"
#include "ui/main/emby_stream_menus.h"
#include "ui/main/picture_transitions.h"
#include "ui/main/playlist_tab_menu.h"
#include "ui/main/renumber_dialog.h"
#include "ui/main/track_bulk_settings.h"
#include "ui/main/track_confirmations.h"
#include "ui/main/track_display.h"
#include "ui/main/track_sort.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "video/subtitle_load_queue.h"
#include "video/subtitle_sources.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <imgui.h>
#include <optional>
#include <string>
#include <vector>

namespace ui {

namespace {

// Whether the frame being drawn shows a line saying a background lookup is still under way.
bool gShowsLookup = false;

// Must directly follow the item it explains, since ImGui's hover test refers to the last item
// drawn. Disabled entries show their tip too, and passing the text through "%s" keeps a percent
// sign in it from being read as a format.
void HoverTip(const char* czech) {
    const char* text = Translate(czech); // looked up every frame, so a missing translation shows at once
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) Tooltip("%s", text);
}

// "Ctrl+Shift+Alt+" prefixes and the key's name of a binding (as the shortcut settings name keys), empty when unbound.
std::string BindingText(const KeyShortcut& b) {
    // A negative key means unbound. DrawTrackMenu turns the empty result into a null shortcut, so
    // no text is drawn beside the entry.
    if (b.key < 0) return {};
    // The first operand is made a std::string so that the chain joins text instead of adding
    // pointers. With ctrl and alt set the result is "Ctrl+Alt+" followed by the key name.
    return std::string(b.ctrl ? "Ctrl+" : "") + (b.shift ? "Shift+" : "") + (b.alt ? "Alt+" : "") +
           platform::key::KeyName(b.key);
}

// Narrows the rows an action applies to down to pictures, so that a selection mixing songs and
// pictures gets picture settings on its pictures alone.
std::vector<int> TargetPictures(const Playlist& playlist, int row) {
    std::vector<int> pictures;
    for (int r : TargetRows(playlist, row))
        if (playlist.isImageItem(r)) pictures.push_back(r);
    return pictures;
}

// The fields show the values of the clicked row, while a change is written to every targeted
// picture. Values are read from the playlist again each frame, so the fields follow what was
// stored.
void PictureEntries(Playlist& playlist, int row) {
    const std::vector<int> targets = TargetPictures(playlist, row);
    const float width = 7.0f * ImGui::GetFontSize();
    double seconds = playlist.getImageSeconds(row);
    ImGui::SetNextItemWidth(width);
    // True on a frame in which the value was edited. The clamp applies to typed numbers as well as
    // to the step buttons: 0 is stored as 0.5 s and 5000 as 3600 s.
    if (ImGui::InputDouble(Translate("Doba zobrazení (s)"), &seconds, 0.5, 5.0, "%.1f"))
        for (int r : targets)
            playlist.setImageSeconds(r, std::clamp(seconds, 0.5, 3600.0));
    HoverTip("Jak dlouho obrázek zůstane zobrazený, než playlist\npřejde na další položku. Platí pro vybrané obrázky.");

    // Type and length are set by one call, so the type is read here to be passed back when the
    // length is edited. A negative type stands for the random mode.
    const int type = playlist.getImageTransition(row);
    double transition = playlist.getImageTransitionMs(row) / 1000.0;
    ImGui::SetNextItemWidth(width);
    // The playlist keeps milliseconds and the field shows seconds: 2.4 typed is stored as 2400,
    // and 12 is first cut to 10 and stored as 10000. Rounding keeps a product that falls just
    // below a whole number from losing a millisecond.
    if (ImGui::InputDouble(Translate("Doba prolnutí (s)"), &transition, 0.1, 0.5, "%.1f")) {
        // A picture's transition lasts 0 to 10 s; a number typed past that is taken at the nearer end before it
        // becomes milliseconds.
        const int ms = static_cast<int>(std::lround(std::clamp(transition, 0.0, 10.0) * 1000.0));
        for (int r : targets)
            playlist.setImageTransition(r, type, ms);
    }
    HoverTip("Jak dlouho trvá prolnutí do DALŠÍHO obrázku.\n0 = tvrdý střih. Platí pro vybrané obrázky.");

    // The result is kept so that the tip can be attached to the menu's own entry before the
    // submenu draws items that would take its place as the last item.
    const bool open = ImGui::BeginMenu(Translate("Přechod na další obrázek"));
    HoverTip("Kterou prolínačkou přejde TENTO obrázek do dalšího\nobrázku (setření, přísun, zoom, žaluzie…). Náhodný "
             "režim losuje\npři každém střídání z podnabídky Náhodný výběr přechodů;\nprázdný výběr se bere jako "
             "prolnutí. Platí pro vybrané.");
    // EndMenu may be called only when BeginMenu returned true, hence its place inside this branch.
    if (open) {
        if (ImGui::MenuItem(Translate("Náhodný (z výběru níže)"), nullptr, type < 0))
            for (int r : targets)
                playlist.setImageTransition(r, -1, playlist.getImageTransitionMs(row));
        // Edits the set the random mode draws from. It can be opened whatever the current type is,
        // so the set can be prepared before switching to random.
        if (ImGui::BeginMenu(Translate("Náhodný výběr přechodů"))) {
            // The flag keeps the menu open after a click, so that one can start from all or none
            // and then tick single transitions.
            if (ImGui::Selectable(Translate("Všechny"), false, ImGuiSelectableFlags_DontClosePopups))
                for (int r : targets)
                    playlist.setImageRandomMask(r, kChoosableTransitions);
            if (ImGui::Selectable(Translate("Žádný"), false, ImGuiSelectableFlags_DontClosePopups))
                for (int r : targets)
                    playlist.setImageRandomMask(r, 0);
            ImGui::Separator();
            // The two switches offer type 0 and leave out type 17, the same choice as in the list
            // of fixed types below.
            RandomTransitionMenus(playlist, targets, playlist.getImageRandomMask(row), true, false);
            ImGui::EndMenu();
        }
        ImGui::Separator();
        // In random mode the type is negative and matches no entry, so nothing is ticked here. The
        // length is passed along because picking a type stores both.
        TransitionTypeMenus(playlist, targets, type, playlist.getImageTransitionMs(row), true, false);
        ImGui::EndMenu();
    }
    ImGui::Separator();
}

// The subtitle sources of the last film the menu was opened on, listed in the background so that a slow disk or
// network never holds up a frame. One copy for the program: opening the menu again on the same film shows the list
// at once. The queue is made on first use and never destroyed, as its worker may still be inside such a read when
// the program ends.
struct MenuSubtitleSources {
    // The film the last request was made for, set as soon as the request is sent, so it can be
    // ahead of the sources.
    std::string path;
    std::vector<video::SubtitleSource> sources;
    // Number of the newest request; a result carrying another number belongs to a film the menu
    // has since left.
    uint64_t requestId = 0;
    // True from the request until its own result arrives. It tells an empty list that is still
    // being looked up from one that is final.
    bool pending = false;
    video::SubtitleLoadQueue* queue = nullptr;
};

MenuSubtitleSources& SubtitleSourcesOfMenu() {
    static MenuSubtitleSources cache;
    return cache;
}

// Called on every frame the subtitle entry is drawn. A new path starts a request, and the same
// path keeps the list it has without asking again; neither case waits for the result.
void RefreshSubtitleSources(const std::string& path) {
    MenuSubtitleSources& cache = SubtitleSourcesOfMenu();
    if (path != cache.path) {
        cache.path = path;
        // Emptied at once, so that the previous film's subtitles cannot be offered for the new one
        // while its lookup runs.
        cache.sources.clear();
        if (!cache.queue) cache.queue = new video::SubtitleLoadQueue();
        cache.requestId = cache.queue->requestSources(path);
        cache.pending = true;
    }
    if (!cache.pending) return;
    // Polled once a frame while pending. If film A was request 1 and film B request 2, a result
    // numbered 1 leaves pending set and a later frame polls again for 2.
    std::vector<video::SubtitleSource> received;
    uint64_t id = 0;
    // A result of an older request (the menu was on another film meanwhile) is dropped.
    if (cache.queue->takeSources(received, id) && id == cache.requestId) {
        cache.sources = std::move(received);
        cache.pending = false;
    }
}

// Joins the known facts and skips the empty ones. Id 0 with codec aac, language cze, title Dub and
// 6 channels gives "1. aac, cze - Dub, 6 ch"; the number shown is one above the id that is stored.
std::string AudioTrackLabel(const audio::AudioTrackInfo& t) {
    std::string label = std::to_string(t.id + 1) + ". " + (t.codec.empty() ? Translate("neznámý kodek") : t.codec);
    if (!t.language.empty()) label += ", " + t.language;
    if (!t.title.empty()) label += " - " + t.title;
    if (t.channels > 0) label += ", " + std::to_string(t.channels) + " ch";
    if (!t.decodable) label += Translate(" (neumíme přehrát)");
    return label;
}

// The audio streams of a file or an address with several, listed by the background probe (a first look shows that it
// is busy).
void AudioTrackMenu(Playlist& pl, int row) {
    const PlaylistTrack& track = pl.tracks[static_cast<size_t>(row)];
    std::vector<audio::AudioTrackInfo> tracks;
    // False means the probe has no answer yet. The entry is then a disabled line, and the call is
    // repeated on the next frame.
    if (!audio::RequestAudioTracks(track.path, tracks)) {
        gShowsLookup = true;
        ImGui::MenuItem(Translate("Zvuková stopa — zjišťuje se…"), nullptr, false, false);
        return;
    }
    // With one stream or none there is nothing to choose, so the entry disappears once the answer
    // is known.
    if (tracks.size() < 2) return;
    const bool open = ImGui::BeginMenu(Translate("Zvuková stopa"));
    HoverTip("Který jazyk (stopu) přehrávat u souborů s víc zvukovými\nstopami. U PRÁVĚ HRAJÍCÍ skladby se stopa "
             "přepne HNED a\npokračuje se ze stejného místa — soubor se kvůli tomu\notevře znovu, takže je krátce "
             "(pod 10 ms) ticho.\nVolba má přednost před preferovaným jazykem v Nastavení.");
    if (!open) return;
    // Holds a stream id, or -1 for the default choice, which is why the default is compared and
    // written as -1.
    const int chosen = track.audioTrack;
    if (ImGui::MenuItem(Translate("Výchozí (první použitelná)"), nullptr, chosen == -1)) pl.setTrackAudioTrack(row, -1);
    ImGui::Separator();
    for (const audio::AudioTrackInfo& t : tracks) {
        ImGui::PushID(t.id);
        // A stream that cannot be decoded stays listed with its note but is greyed out, so the
        // user sees that it exists.
        if (ImGui::MenuItem(AudioTrackLabel(t).c_str(), nullptr, t.id == chosen, t.decodable))
            pl.setTrackAudioTrack(row, t.id);
        ImGui::PopID();
    }
    ImGui::EndMenu();
}

// Has three outcomes: a disabled line while the lookup runs, nothing when it found no source, and
// the submenu when it found some. The refresh has to come first, because it ties the shared list
// to this path.
void SubtitleMenu(Playlist& pl, int row) {
    const std::string path = pl.tracks[static_cast<size_t>(row)].path;
    RefreshSubtitleSources(path);
    const MenuSubtitleSources& cache = SubtitleSourcesOfMenu();
    if (cache.sources.empty()) {
        if (cache.pending) {
            gShowsLookup = true;
            ImGui::MenuItem(Translate("Titulky (zjišťuji…)"), nullptr, false, false);
        }
        return;
    }
    const bool open = ImGui::BeginMenu(Translate("Titulky"));
    HoverTip("Které titulky zobrazit v okně s obrazem. Nabízejí se stopy\nz kontejneru i soubory .srt/.ass vedle "
             "filmu.\nVolba má přednost před preferovaným jazykem v Nastavení\na ukládá se ke skladbě. Titulky se "
             "musí mít zapnuté\n(Nastavení -> Video), jinak se nezobrazí nic.");
    if (!open) return;
    // Empty means automatic, "off" means no subtitles, and other values are the key of one source.
    const std::string selection = pl.getSubtitleSel(row);
    if (ImGui::MenuItem(Translate("Automaticky (podle jazyka)"), nullptr, selection.empty()))
        pl.setSubtitleSel(row, "");
    if (ImGui::MenuItem(Translate("Vypnuto"), nullptr, selection == "off")) pl.setSubtitleSel(row, "off");
    ImGui::Separator();
    for (const video::SubtitleSource& source : cache.sources) {
        // The choice is stored as the source's key and not as its position in the list, so the
        // tick is found by comparing keys. The key also separates the ImGui ids of sources with
        // equal names.
        const std::string key = video::SubtitleSourceKey(source);
        ImGui::PushID(key.c_str());
        if (ImGui::MenuItem(source.name.c_str(), nullptr, selection == key, source.supported))
            pl.setSubtitleSel(row, key);
        ImGui::PopID();
    }
    ImGui::EndMenu();
}

} // namespace

namespace {

// Types 27 and 28 are not offered in either kind of menu; types 0 and 17 depend on the caller's
// switches, and all others pass.
bool OfferedTransition(int type, bool includeCut, bool includeStinger) {
    if (type == 27 || type == 28) return false;
    if (type == 0) return includeCut;
    if (type == 17) return includeStinger;
    return true;
}

// Draws each category as a submenu and calls item for every offered type of it, inside the type's id scope.
template <typename Item> void TransitionCategoryMenus(bool includeCut, bool includeStinger, Item item) {
    // Covers categories 0 to 7 and types 0 to 44. A type numbered beyond that, or placed in a
    // further category, would not appear until these bounds are raised.
    for (int category = 0; category < 8; ++category) {
        ImGui::PushID(category);
        if (ImGui::BeginMenu(TransitionCategoryName(category))) {
            // Runs only while the category's submenu is open. Each type is drawn in the one
            // category that TransitionCategory returns for it.
            for (int type = 0; type <= 44; ++type) {
                if (!OfferedTransition(type, includeCut, includeStinger) || TransitionCategory(type) != category)
                    continue;
                ImGui::PushID(type);
                item(type);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::PopID();
    }
}

} // namespace

// The ticks show the mask passed in, which for the picture menu is that of the clicked row, while
// a click changes the masks of all targets.
void RandomTransitionMenus(Playlist& playlist, const std::vector<int>& targets, uint64_t mask, bool includeCut,
                           bool includeStinger) {
    TransitionCategoryMenus(includeCut, includeStinger, [&](int type) {
        // Type n is bit n, so type 5 is the value 32. The 64-bit one is needed because types run
        // to 44, past the width of a 32-bit integer.
        const uint64_t bit = uint64_t{1} << type;
        bool on = (mask & bit) != 0;
        if (!ImGui::Checkbox(TransitionName(type), &on)) return;
        // Flips this bit in each target's own mask, so the rest of each picture's selection is
        // kept instead of being replaced by the clicked one. The final AND removes bits outside
        // the choosable set.
        for (int r : targets)
            playlist.setImageRandomMask(r, (playlist.getImageRandomMask(r) ^ bit) & kChoosableTransitions);
    });
}

// Writes the picked type together with the given length to every target, so callers pass the
// length they want kept.
void TransitionTypeMenus(Playlist& playlist, const std::vector<int>& targets, int type, int lengthMs, bool includeCut,
                         bool includeStinger) {
    TransitionCategoryMenus(includeCut, includeStinger, [&](int candidate) {
        if (ImGui::MenuItem(TransitionName(candidate), nullptr, candidate == type))
            for (int r : targets)
                playlist.setImageTransition(r, candidate, lengthMs);
    });
}

// Describes the most recent DrawTrackMenu call, which resets the flag at its start, so it is
// meaningful only after the menu has been drawn in the frame.
bool TrackMenuShowsLookup() {
    return gShowsLookup;
}

// The callback runs on later frames, after this call has returned, so it captures pointers and the
// row number. The playlist may be closed in between, which DrawTrackMenu checks; player and ui
// must outlive the popup.
void OpenTrackMenu(Player& player, Playlist& playlist, AppUiState& ui, int row) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    Player* owner = &player;
    Playlist* target = &playlist;
    AppUiState* state = &ui;
    OpenAnchoredPopup(
        ui, mouse, mouse, [owner, target, state, row] { DrawTrackMenu(target, *state, row, *owner); }, true);
}

void DrawTrackMenu(Playlist* playlist, AppUiState& ui, int row, Player& player) {
    gShowsLookup = false;
    // The order matters: membership in the player is tested by pointer before the playlist itself
    // is used, so a playlist closed while the menu was open is not touched. A row that no longer
    // exists closes the menu as well.
    if (playlist == nullptr || player.indexOfPlaylist(playlist) < 0 || !playlist->good(row)) {
        ui.popupCloseRequested = true;
        return;
    }
    Playlist& pl = *playlist;
    // A reference into the track vector, not to be used after anything that adds, removes or
    // reorders tracks. Deleting is left to a confirmation popup and does not happen during this
    // draw.
    const PlaylistTrack& track = pl.tracks[row];
    const bool isFile = track.isFileItem();
    const bool isRadio = track.radio;

    if (ImGui::MenuItem(Translate("Načíst soubor"))) {
        RequestLoadTrack(pl, ui, row);
        ui.popupCloseRequested = true;
    }
    HoverTip("Načte skladbu do přehrávače a zobrazí její waveform,\nale nespustí přehrávání. Když playlist hraje nebo "
             "je na\npauze, zeptá se na potvrzení — načtením by se rozehraná\nskladba zahodila.");

    // Radio entries skip this whole block: picture window, server streams, audio track, decoder
    // switch and subtitles.
    if (!isRadio) {
        const std::string videoKey = BindingText(ui.shortcuts.videoWindow.primary);
        if (ImGui::MenuItem(Translate("Otevřít okno s obrazem"), videoKey.empty() ? nullptr : videoKey.c_str())) {
            // Open only: from the menu the window is never closed, even when it already shows this playlist.
            ui.togglePictureWindow = player.indexOfPlaylist(&pl);
            ui.pictureWindowOpenOnly = true;
            ui.popupCloseRequested = true;
        }
        HoverTip("Otevře samostatné okno s obrazem pro tenhle playlist.\nFilm hraje jako zvuk i bez něj — obraz se "
                 "začne dekódovat\nteprve tímhle. Okno zavřeš křížkem nebo touž zkratkou.\nNačtenou skladbu to "
                 "nemění.");
        const auto& services = GetPlaylistTabMenuServices();
        // The sign-in callback is optional, so it is checked for presence before it is called. The
        // server menus need a streamed track from that source and a signed-in server.
        if (track.stream && track.streamSource == "EMBY" && services.mediaServerSignedIn &&
            services.mediaServerSignedIn()) {
            static const EmbyStreamMenuTips tips{
                "Server má tenhle film v několika souborech (jiný rip,\njiné rozlišení, jiné stopy). U PRÁVĚ HRAJÍCÍ "
                "položky se\ntok otevře znovu na téže pozici, u ostatních se jen\npřepíše adresa. Je to jiný soubor, "
                "ne jen jiná kvalita.",
                "Který jazyk filmu ze serveru přehrávat. U PRÁVĚ HRAJÍCÍ\npoložky se tok otevře znovu na téže pozici "
                "(server jinou\nstopu doprostřed přenosu podstrčit neumí), takže je krátce\nticho; u ostatních se "
                "volba jen zapíše k adrese.\nVýchozí stopu vybírá preferovaný jazyk v Nastavení."};
            if (DrawEmbyStreamMenus(pl, player.indexOfPlaylist(&pl), row, ui, tips)) ui.popupCloseRequested = true;
        }
        AudioTrackMenu(pl, row);
        // Whether an ffmpeg program is there is looked up on a thread of its own; until the first answer a line
        // stands in for the switch, so that the menu does not grow (and, opened above its row, move) under the
        // pointer when the answer comes.
        const std::optional<bool> ffmpeg = audio::FfmpegAvailability();
        // The answer is unknown, yes or no. A track that already forces the external decoder gets
        // the switch in all three cases, so the setting can still be turned off when ffmpeg is not
        // found.
        if (!ffmpeg && !track.forceExternalDecoder) {
            gShowsLookup = true;
            ImGui::MenuItem(Translate("Externí ffmpeg dekodér — zjišťuje se…"), nullptr, false, false);
        } else if (ffmpeg.value_or(false) || track.forceExternalDecoder) {
            if (ImGui::MenuItem(Translate("Vynutit externí ffmpeg dekodér"), nullptr, track.forceExternalDecoder))
                pl.setTrackForceExternalDecoder(row, !track.forceExternalDecoder);
            HoverTip("Pro tuhle skladbu vždy použít externí ffmpeg (zvuk i obraz) — i když nativní dekodér soubor "
                     "přehraje, jen s chybami.");
        }
        SubtitleMenu(pl, row);
    }

    if (ImGui::MenuItem(Translate("Otevřít umístění souboru"), nullptr, false, isFile)) {
        platform::ShowInExplorerLater(track.path);
        ui.popupCloseRequested = true;
    }
    HoverTip("Otevře složku se souborem ve správci souborů\na soubor v ní rovnou označí.");
    if (ImGui::MenuItem(Translate("Vlastnosti souboru"), nullptr, false, isFile)) {
        platform::ShowFilePropertiesLater(track.path);
        ui.popupCloseRequested = true;
    }
    HoverTip("Otevře systémový dialog Vlastnosti souboru\n(velikost, umístění, datum, oprávnění...).");

    // The item rectangle is that of the last drawn item, so it is read right after the entry to
    // anchor the dialog beside it.
    if (ImGui::MenuItem(Translate("Přejmenovat soubor..."), "Shift+F2", false, isFile))
        OpenTrackRenameFile(player, pl, ui, row, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    HoverTip("Přejmenuje soubor skladby PŘÍMO NA DISKU (ne jen\nzobrazovaný název) - beze změny umístění/přípony na "
             "výběr.");
    if (ImGui::MenuItem(Translate("Sjednotit číslování názvů..."), nullptr, false, isFile))
        OpenRenumberDialog(player, pl, ui, TargetRows(pl, row), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    HoverTip("Čísla na začátku názvů souborů doplní nulami na stejnou\nšířku (1, 2, 10, 1033 -> 0001, 0002, 0010, "
             "1033), takže se\nsoubory řadí správně. Před přejmenováním ukáže seznam se\nzaškrtávátky. Platí na "
             "vybrané skladby.");

    std::vector<std::string> paths = TargetFilePaths(pl, row);
    // Zero and one path share the singular label, and with zero the entry is greyed out. Three
    // paths give the plural label ending in "(3)".
    std::string copyLabel = paths.size() < 2
                                ? std::string(Translate("Kopírovat soubor"))
                                : std::string(Translate("Kopírovat soubory (")) + std::to_string(paths.size()) + ")";
    // ImGui does not display a label from "##" on; the suffix only feeds the entry's id.
    copyLabel += "##copyfiles";
    if (ImGui::MenuItem(copyLabel.c_str(), "Ctrl+C", false, !paths.empty())) {
        // Moving is fine because the list is not read again in this frame and is rebuilt on the
        // next. The paths are only handed over here; the clipboard is not touched.
        ui.clipboardCopyPaths = std::move(paths);
        ui.popupCloseRequested = true;
    }
    HoverTip("Zkopíruje soubory na schránku. Ve správci souborů nebo na\nploše je pak vlož (Ctrl+V) — vytvoří se kopie "
             "souborů.");
    ImGui::Separator();

    if (pl.isImageItem(row)) PictureEntries(pl, row);

    std::string bulkLabel = Translate("Start, konec a fady...");
    // The count is added from two selected rows up, so a single selected row keeps the plain
    // label.
    if (pl.selection.size() >= 2) bulkLabel += " (" + std::to_string(pl.selection.size()) + ")";
    bulkLabel += "##bulk";
    if (ImGui::MenuItem(bulkLabel.c_str())) OpenTrackBulkEdit(player, pl, row, ui);
    HoverTip("Jeden dialog pro vlastní začátek, konec a fady (délka i tvar\nkřivky) — nastaví se jen zaškrtnuté "
             "položky, a to VŠEM\nvybraným skladbám najednou. Zrušit start/konec/fady jde\ntlačítky uvnitř.");
    ImGui::Separator();

    if (ImGui::MenuItem(Translate("Označit jako nepřehranou"), nullptr, false,
                        track.played || pl.selection.size() >= 2)) {
        // With fewer than two rows selected the clicked row is meant; from two up the selection is
        // used. That is also why the entry is enabled for a larger selection even when the clicked
        // track itself is unplayed.
        if (pl.selection.size() < 2) {
            pl.setPlayed(row, false);
        } else {
            // A copy of the selection, so that the loop does not depend on the selection staying
            // unchanged while tracks are being updated.
            const std::vector<int> selected(pl.selection.begin(), pl.selection.end());
            for (int r : selected)
                pl.setPlayed(r, false);
        }
        ui.popupCloseRequested = true;
    }
    HoverTip("Zruší příznak \"přehráno\" (viz Nastavení -> Playlist,\npráh pro označení jako přehrané) - název zase "
             "zbělá a\nskladba se přičte do zbývajícího času playlistu. Aktivní\nvýběr (Ctrl+A) se zruší na CELÉM "
             "výběru najednou.");
    ImGui::Separator();

    DrawSortDialog(pl, &ui);
    if (ImGui::MenuItem(Translate("Obnovit seznam souborů"), "F4")) {
        // Leaves the playlist's index as a request instead of checking files here, so the frame
        // does not wait for the disk.
        ui.refreshFilesRequest = player.indexOfPlaylist(&pl);
        ui.popupCloseRequested = true;
    }
    HoverTip("Zkontroluje, jestli soubory skladeb pořád existují na\ndisku. Pokud některé zmizely ze zdrojové složky "
             "(smazání/\npřesun), upozorní dialogem se seznamem a nabídne jejich\nodstranění z playlistu.");
    // The same dialog as the entry further up, but given every row of the playlist instead of the
    // targeted ones.
    if (ImGui::MenuItem(Translate("Sjednotit číslování názvů (celý playlist)..."))) {
        std::vector<int> all;
        for (int i = 0; i < pl.count(); ++i)
            all.push_back(i);
        OpenRenumberDialog(player, pl, ui, all, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    HoverTip("Čísla na začátku názvů souborů doplní nulami na stejnou\nšířku podle nejvyššího čísla v playlistu, aby "
             "se soubory\nřadily 1, 2, 10, 100. Nejdřív ukáže náhled se zaškrtávátky.");
    ImGui::Separator();

    // Needs a second playlist to copy to, so with one the submenu is greyed out.
    if (ImGui::BeginMenu(Translate("Kopírovat vybrané do playlistu"), player.playlistCount() >= 2)) {
        for (int i = 0; i < player.playlistCount(); ++i) {
            Playlist* other = player.playlist(i);
            if (other == &pl) continue;
            // Playlists may share a name, so the index keeps their entries' ids apart.
            ImGui::PushID(i);
            if (ImGui::MenuItem(other->name.c_str())) {
                CopyTracksToPlaylist(&pl, other, row, -1);
                ui.popupCloseRequested = true;
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();

    // Nothing is removed yet: a confirmation popup opens beside the entry. Its callback receives
    // the playlist as an argument and captures only the ui state and the row, so it holds no
    // reference to this function's locals.
    if (ImGui::MenuItem(Translate("Odstranit"))) {
        AppUiState* state = &ui;
        OpenPlaylistPopup(player, ui, pl, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                          [state, row](Playlist& p) { DrawTrackDeleteConfirm(p, *state, row); });
    }
}

} // namespace ui

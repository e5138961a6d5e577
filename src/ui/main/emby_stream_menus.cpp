/*
 * Draws up to two submenus for a playlist row from the stream details cached under its address,
 * and turns a click into request fields in AppUiState instead of switching anything itself. A row
 * whose address has no cache entry gets no submenu.
 */
#include "ui/main/emby_stream_menus.h"

#include "net/emby/emby_stream_cache.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"

#include <imgui.h>
#include <string>
#include <vector>

namespace ui {

namespace {

void MenuTip(const char* czech) {
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(czech));
}

} // namespace

bool DrawEmbyStreamMenus(const Playlist& playlist, int playlistIndex, int row, AppUiState& ui,
                         const EmbyStreamMenuTips& tips) {
    // The track is indexed without a further check, so the row has to pass this first.
    if (!playlist.good(row)) return false;
    const PlaylistTrack& track = playlist.tracks[static_cast<size_t>(row)];
    net::EmbyStreamCacheEntry known;
    if (!net::FindCachedEmbyStreams(track.path, known)) return false;
    bool chosen = false;
    if (known.versions.size() > 1) {
        const bool open = ImGui::BeginMenu(Translate("Verze filmu (Emby)"));
        // Asked before the submenu's items are submitted, because the hover test refers to the
        // last item.
        MenuTip(tips.versions);
        if (open) {
            const std::string current = net::QueryParamValue(track.path, "MediaSourceId");
            for (size_t i = 0; i < known.versions.size(); ++i) {
                // Two versions may carry the same label; the position keeps their ImGui ids apart.
                ImGui::PushID(static_cast<int>(i));
                const net::EmbyMediaSource& v = known.versions[i];
                if (ImGui::MenuItem(net::EmbyMediaSourceLabel(v).c_str(), nullptr, v.id == current)) {
                    ui.embyVersionRequestId = v.id;
                    ui.embyVersionRequestPlaylist = playlistIndex;
                    ui.embyVersionRequestRow = row;
                    chosen = true;
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
    }
    const bool transcoded = track.stream && !track.streamLive && track.path.size() > 10 &&
                            track.path.find("master.m3u8") != std::string::npos;
    const std::vector<net::EmbyMediaStream> audio =
        transcoded ? net::FilterEmbyStreams(known.streams, "Audio") : std::vector<net::EmbyMediaStream>{};
    if (audio.size() > 1) {
        const bool open = ImGui::BeginMenu(Translate("Zvuková stopa (Emby)"));
        MenuTip(tips.audio);
        if (open) {
            // An index found in the address wins; when that is negative, the one cached with the
            // streams is ticked.
            const int ticked = UrlAudioStreamIndex(track) >= 0 ? UrlAudioStreamIndex(track) : known.audioStreamIndex;
            for (const net::EmbyMediaStream& stream : audio) {
                ImGui::PushID(stream.index);
                // A stream with a negative index is still listed, but clicking it leaves no
                // request.
                if (ImGui::MenuItem(net::EmbyStreamLabel(stream).c_str(), nullptr, stream.index == ticked) &&
                    stream.index >= 0) {
                    ui.embyAudioRequestIndex = stream.index;
                    ui.embyAudioRequestPlaylist = playlistIndex;
                    ui.embyAudioRequestRow = row;
                    chosen = true;
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
    }
    return chosen;
}

} // namespace ui

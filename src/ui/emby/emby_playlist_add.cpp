// Items and live channels of the media server become playlist rows.
#include "audio/engine/player.h"
#include "net/emby/emby_stream_cache.h"
#include "net/emby/emby_urls.h"
#include "platform/log.h"
#include "ui/emby/emby_labels.h"
#include "ui/emby/emby_playback.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <utility>

namespace ui {

namespace {

// The playlist chosen in the main window, else playlist 0; null when there is none.
Playlist* TargetPlaylist(Player& player, const AppUiState& ui, int32_t& index) {
    if (Playlist* p = player.playlist(ui.selected)) {
        index = ui.selected;
        return p;
    }
    // The index is written even when the result is null, so callers must test the pointer first.
    index = 0;
    return player.playlist(0);
}

void ShowPlaylist(AppUiState& ui, int32_t index) {
    ui.selected = index;
    ui.focusSelectedTab = true;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// Live channels are added by PridatKanal with the source "TV", so this is false for them even
// though they carry an item id. The range check comes first, which lets callers pass a row that
// may be gone.
bool JeEmbyRadek(const Playlist& playlist, int32_t row) {
    if (!playlist.good(row)) return false;
    const PlaylistTrack& t = playlist.tracks[static_cast<size_t>(row)];
    return t.stream && t.streamSource == "EMBY" && !t.streamItemId.empty();
}

std::string PrehratelnaAdresaTranskodu(const net::EmbyClient& client, const net::EmbyPlaybackSource& source) {
    if (source.transcodingUrl.empty()) return std::string();
    const std::string absolute = client.absoluteUrl(source.transcodingUrl);
    // Empty stays empty instead of being given parameters, because DokoncitPolozku reads an empty
    // result as "no transcode, keep the direct address".
    if (absolute.empty()) return std::string();
    return net::SetEmbyMinSegments(net::DisableEmbySubtitleBurnIn(absolute), 1);
}

// A fallback list of versions for an item that brought none itself. Only id, name and container
// are filled in; other fields keep their defaults. Sources without an id are dropped, since a
// version is addressed by its id.
std::vector<net::EmbyMediaSource> VerzeZPlaybackInfo(const net::EmbyPlaybackInfo& info) {
    std::vector<net::EmbyMediaSource> out;
    for (const net::EmbyPlaybackSource& src : info.sources) {
        if (src.id.empty()) continue;
        net::EmbyMediaSource m;
        m.id = src.id;
        m.name = src.name;
        m.container = src.container;
        out.push_back(std::move(m));
    }
    return out;
}

namespace {
// Has no lock and relies on being set and read on the UI thread. Either function in it may be
// empty, so test before calling.
EmbySubtitleSink g_subtitleSink;
}

void SetEmbySubtitleSink(EmbySubtitleSink sink) {
    g_subtitleSink = std::move(sink);
}

const EmbySubtitleSink& GetEmbySubtitleSink() {
    return g_subtitleSink;
}

std::vector<video::SubtitleSource> EmbySubtitleSources(const net::EmbyClient& client, const std::string& itemId,
                                                       const std::string& mediaSourceId,
                                                       const std::vector<net::EmbyMediaStream>& streams) {
    std::vector<video::SubtitleSource> out;
    for (const net::EmbyMediaStream& st : streams) {
        if (st.type != "Subtitle" || st.index < 0) continue;
        video::SubtitleSource src;
        src.name = net::EmbyStreamLabel(st);
        src.language = st.language;
        src.codec = st.codec;
        src.forced = st.isForced;
        // The stream index must stay the last part: the loop for equal labels below cuts it out
        // again after the last slash. Item 12, source ab, stream 3 give "emby:12/ab/3".
        src.id = "emby:" + itemId + "/" + mediaSourceId + "/" + std::to_string(st.index);
        src.supported = false; // picture subtitles are listed but never loaded
        if (net::IsEmbyTextSubtitle(st)) {
            // The server's own delivery address comes first. The address built for "srt" is used
            // when there is none, or when adding the key gives an empty result.
            if (!st.deliveryUrl.empty()) src.url = net::EmbyUrlWithApiKey(client, st.deliveryUrl, client.accessToken);
            if (src.url.empty())
                src.url = net::EmbySubtitleUrl(client, itemId, mediaSourceId, st.index, client.accessToken, "srt");
            src.supported = !src.url.empty();
        }
        out.push_back(std::move(src));
    }
    // Equal labels: each one examined in order gets its stream index while another source still shows the same text.
    for (size_t i = 0; i < out.size(); ++i) {
        // Names change while the loop runs, so the last of a group keeps its plain label. Two
        // streams "Czech" with indexes 2 and 5: the first becomes "Czech #2", after which the
        // second has no twin left and stays "Czech".
        bool twin = false;
        for (size_t j = 0; j < out.size() && !twin; ++j)
            twin = j != i && out[j].name == out[i].name;
        if (!twin) continue;
        const size_t slash = out[i].id.rfind('/');
        out[i].name += " #" + (slash == std::string::npos ? std::to_string(i) : out[i].id.substr(slash + 1));
    }
    return out;
}

// The cache is keyed by the stream address, so this must be called again whenever a row gets a new
// address, as DokoncitPolozku does for a transcode. Without an address or an item id nothing is
// recorded.
void ZapsatStopyToku(Stav& s, const std::string& address, const std::string& itemId, const std::string& mediaSourceId,
                     const std::vector<net::EmbyMediaStream>& streams, int32_t audioStreamIndex,
                     const std::vector<net::EmbyMediaSource>& versions) {
    if (address.empty() || itemId.empty()) return;
    net::EmbyStreamCacheEntry entry;
    entry.itemId = itemId;
    entry.mediaSourceId = mediaSourceId;
    entry.streams = streams;
    entry.audioStreamIndex = audioStreamIndex;
    for (const net::EmbyMediaSource& v : versions)
        if (!v.id.empty()) entry.versions.push_back(v);
    // A caller that knows no versions must not wipe out those recorded earlier for the same
    // address, so they are read back before the new entry is stored.
    if (entry.versions.empty()) {
        net::EmbyStreamCacheEntry old;
        if (net::FindCachedEmbyStreams(address, old)) entry.versions = old.versions;
    }
    net::CacheEmbyStreams(address, entry);

    // The subtitle sources the video window can offer for this address.
    const std::vector<video::SubtitleSource> subtitles = EmbySubtitleSources(s.client, itemId, mediaSourceId, streams);
    if (g_subtitleSink.set) g_subtitleSink.set(address, subtitles);
    size_t audio = 0;
    for (const net::EmbyMediaStream& st : streams)
        if (st.type == "Audio") ++audio;
    platform::Log("emby: stopy toku zapsany (zvuk %zu, titulky %zu, zvolena stopa %d, verzi %zu, zdroj '%s')", audio,
                  subtitles.size(), audioStreamIndex, entry.versions.size(), mediaSourceId.c_str());
}

// The row gets the direct address at once, so it exists before the server has answered anything.
// With a bitrate cap and an item that is not audio, playback waits for the PlaybackInfo job and is
// started by DokoncitPolozku. Otherwise it starts here, and the job only looks for further
// versions. True means the row was added, not that it is playing.
bool PridatPolozku(Stav& s, Player& player, AppUiState& ui, const net::EmbyItem& item, bool play, double startSeconds) {
    int32_t index = 0;
    Playlist* pl = TargetPlaylist(player, ui, index);
    if (!pl) {
        s.detailMessage = Translate("Není žádný playlist, kam položku přidat.");
        return false;
    }
    const bool isAudio = item.type == "Audio";
    const bool checkTranscode = ui.embyMaxBitrateKbps >= 1 && !isAudio;
    const std::string url =
        net::EmbyStreamUrl(s.client, item.id, s.client.accessToken, item.container, item.mediaSourceId, isAudio);
    const std::string title = TitulekPolozky(item);
    const int row = pl->addStream(url, title, item.runTimeSeconds, false, "EMBY", item.id);
    if (row < 0) {
        s.detailMessage = Translate("Adresu položky se nepodařilo sestavit (neplatné Id ze serveru).");
        return false;
    }
    s.detailMessage.clear();

    if (startSeconds > 0) {
        pl->tracks[static_cast<size_t>(row)].startOffset = startSeconds;
        ResumePending& r = s.resumePending;
        // There is one resume record, so a new request replaces the old one. The old row's offset
        // is cleared first, because EndPendingResume will no longer watch that row and the offset
        // would stay on it.
        if (r.active)
            if (Playlist* old = player.playlist(static_cast<int>(r.playlistIndex)))
                if (old->good(r.rowIndex)) old->clearStartOffset(r.rowIndex);
        r.active = true;
        r.playlistIndex = static_cast<uint32_t>(index);
        r.rowIndex = row;
        r.rowItemId = item.id;
        r.startSeconds = startSeconds;
        // After 20 s EndPendingResume drops the offset even if the row never got to play.
        r.deadline = MonotonicSeconds() + 20.0;
        // Makes EndPendingResume check the position too, since a loaded deck alone does not show
        // that the new start was reached.
        r.rowWasCurrent = row == pl->current;
    }
    platform::Log("emby: '%s' -> playlist '%s' (%s%s%s)", title.c_str(), pl->name.c_str(), play ? "prehrat" : "pridat",
                  startSeconds > 0 ? ", pokracovat" : "", checkTranscode ? ", zjistuji transkod na pozadi" : "");

    const int32_t audioIndex = net::PickEmbyAudioStream(item.streams, ui.preferredAudioLangs);
    // Recorded before any job runs, so the audio streams, subtitles and versions of the direct
    // address are known even if the server never answers.
    ZapsatStopyToku(s, url, item.id, item.mediaSourceId, item.streams, audioIndex, item.mediaSources);
    if (item.mediaSources.size() >= 2) {
        platform::Log("emby: polozka '%s' ma %zu verzi, pousti se vychozi od serveru (MediaSourceId=%s)",
                      item.id.c_str(), item.mediaSources.size(), item.mediaSourceId.c_str());
        for (const net::EmbyMediaSource& v : item.mediaSources)
            platform::Log("emby:   verze %s = %s", v.id.c_str(), net::EmbyMediaSourceLabel(v).c_str());
    }

    // Shared by the state and the job. The job writes to it on its own thread, so the UI thread
    // should read it only after poll has reported the end, as PrevzitVysledky does.
    auto result = std::make_shared<PolozkaVysledek>();
    result->item = item;
    result->playlistIndex = index;
    result->rowIndex = row;
    result->url = url;
    result->audioStreamIndex = audioIndex;
    s.addResult = result;
    if (checkTranscode) {
        result->maxBitrateKbps = ui.embyMaxBitrateKbps;
        result->play = play;
        // Remembered so that a STOP given while the server is being asked cancels the start in
        // DokoncitPolozku.
        result->stopCount = static_cast<int64_t>(pl->stopCount);
        // The client is copied into the job, so its calls and its lastError do not touch the one
        // the UI thread uses. The lambda is mutable because those calls may change the copy.
        s.addJob.start([client = s.client, result]() mutable {
            net::EmbyItem fresh;
            // The item in hand may list fewer versions than the server has, so it is fetched again
            // and the longer list wins. A failed fetch is no error here; the question about
            // playback still goes out with the old list.
            if (client.getItem(result->item.id, fresh) && fresh.mediaSources.size() > result->item.mediaSources.size())
                result->item.mediaSources = fresh.mediaSources;
            result->ok = client.getPlaybackInfo(result->item.id, result->info, result->maxBitrateKbps,
                                                result->item.mediaSourceId, result->audioStreamIndex);
            if (!result->ok) result->error = client.lastError;
        });
        if (play) ShowPlaylist(ui, index);
    } else {
        // Here ok means "more versions were found", not "the server answered". A failure therefore
        // stays silent, and DokoncitPolozku writes the cache only when there is something new.
        result->versionsOnly = true;
        s.addJob.start([client = s.client, result]() mutable {
            net::EmbyItem fresh;
            if (client.getItem(result->item.id, fresh) &&
                fresh.mediaSources.size() > result->item.mediaSources.size()) {
                result->item.mediaSources = fresh.mediaSources;
                result->ok = true;
            }
        });
        if (play) {
            // The item about to play is passed along as the one to keep, and the others are ended
            // before its playback starts.
            UkoncitJinePolozky(s, player, item, "prepnuto na jinou polozku");
            pl->playTrack(row, pl->playFadeIn, false);
            ShowPlaylist(ui, index);
        }
    }
    return true;
}

// Runs on the UI thread once the job of PridatPolozku has ended. It moves the row to the
// transcoding address if one was offered, and then starts playback if that was asked for. A failed
// question or a missing transcode does not stop playback: the row still holds its direct address
// and plays from it.
void DokoncitPolozku(Stav& s, Player& player, AppUiState& ui, const PolozkaVysledek& r) {
    Playlist* pl = player.playlist(r.playlistIndex);
    if (!pl || !pl->good(r.rowIndex)) return;
    const PlaylistTrack& row = pl->tracks[static_cast<size_t>(r.rowIndex)];
    // Rows can be removed, moved or given another address while the server is answering. An index
    // alone could then hit a different row, so address and item id must match too; otherwise the
    // answer is dropped, along with its play request.
    if (row.path != r.url || row.streamItemId != r.item.id) return;
    if (r.versionsOnly) {
        if (r.ok && r.item.mediaSources.size() > 1)
            ZapsatStopyToku(s, row.path, r.item.id, r.item.mediaSourceId, r.item.streams, r.audioStreamIndex,
                            r.item.mediaSources);
        return;
    }
    if (r.ok) {
        const net::EmbyPlaybackSource* src = net::FindEmbyPlaybackSource(r.info.sources, r.item.mediaSourceId);
        // The lookup can return a source other than the one asked for. The streams and the id
        // recorded below are then those of the returned source.
        if (src && !r.item.mediaSourceId.empty() && src->id != r.item.mediaSourceId)
            platform::Log("emby: POZOR - server nevratil zadany zdroj %s, v odpovedi je %s (verze na serveru zmizela "
                          "nebo se prejmenovala)",
                          r.item.mediaSourceId.c_str(), src->id.c_str());
        std::string fresh;
        if (src) fresh = PrehratelnaAdresaTranskodu(s.client, *src);
        if (fresh.empty())
            platform::Log("emby: zdroj %s transkod nenabidl - zustava PRIME prehravani tehoz souboru",
                          src ? src->id.c_str() : r.item.mediaSourceId.c_str());
        // A source that lists no streams falls back to those of the item, so the audio and
        // subtitle choices do not vanish.
        const std::vector<net::EmbyMediaStream>& streams = src && !src->streams.empty() ? src->streams : r.item.streams;
        const std::vector<net::EmbyMediaSource> versions =
            !r.item.mediaSources.empty() ? r.item.mediaSources : VerzeZPlaybackInfo(r.info);
        const std::string sourceId = src && !src->id.empty() ? src->id : r.item.mediaSourceId;
        if (!fresh.empty()) {
            // The cache is filled before the row changes its address, so a lookup by the new
            // address finds its streams at once. If the row refuses the address, it keeps the one
            // it had.
            ZapsatStopyToku(s, fresh, r.item.id, sourceId, streams, r.audioStreamIndex, versions);
            if (!pl->setStreamUrl(r.rowIndex, fresh))
                platform::Log("emby: adresu transkodu se nepodarilo zapsat do radku (hraje se, nebo neplatna)");
        } else {
            ZapsatStopyToku(s, row.path, r.item.id, sourceId, streams, r.audioStreamIndex, versions);
        }
    } else {
        s.detailMessage = !r.error.empty() ? r.error : Translate("Server neodpověděl na dotaz na přehrání.");
        platform::Log("emby: PlaybackInfo polozky selhalo (%s) - zustava prime prehravani", r.error.c_str());
    }
    if (r.play) {
        // The count differs if playback was stopped since the request: 4 then and 5 now means no
        // start. The row itself stays in the playlist.
        if (static_cast<int64_t>(pl->stopCount) == r.stopCount) {
            UkoncitJinePolozky(s, player, r.item, "prepnuto na jinou polozku");
            pl->playTrack(r.rowIndex, pl->playFadeIn, false);
            ShowPlaylist(ui, r.playlistIndex);
        } else {
            platform::Log("emby: polozka %s se nespousti - mezitim byl STOP", r.item.id.c_str());
        }
    }
}

// Only asks the server; no row is added until PridatKanal gets the answer, because a channel has
// no address before that. Player and ui may be null. The stop count and playlist index then keep
// their defaults.
void ZjistiAdresuKanalu(Stav& s, const net::EmbyChannel& channel, bool play, Player* player, AppUiState* ui) {
    auto result = std::make_shared<PlaybackVysledek>();
    result->channel = channel;
    if (player && ui) {
        int32_t index = 0;
        if (Playlist* pl = TargetPlaylist(*player, *ui, index)) {
            // Taken now, before the job starts, so PridatKanal can tell whether STOP came while
            // the server was answering.
            result->stopCount = static_cast<int64_t>(pl->stopCount);
            result->playlistIndex = index;
        }
    }
    result->maxBitrateKbps = s.maxBitrateKbps;
    s.channelUrlResult = result;
    s.channelPlay = play;
    s.channelMessage.clear();
    s.channelUrlJob.start([client = s.client, result]() mutable {
        result->ok =
            client.getPlaybackInfo(result->channel.id, result->info, result->maxBitrateKbps, std::string(), -1);
        if (!result->ok) result->error = client.lastError;
    });
}

// Turns the answer about a channel into a row. Every failure leaves its reason in channelMessage
// and adds nothing, and a row that was only to be added is not started.
void PridatKanal(Stav& s, Player& player, AppUiState& ui, const PlaybackVysledek& r) {
    if (!r.ok) {
        s.channelMessage = !r.error.empty() ? r.error : Translate("Server neodpověděl na dotaz na kanál.");
        return;
    }
    std::string direct, transcode;
    for (const net::EmbyPlaybackSource& src : r.info.sources) {
        // The first suitable address of each kind is kept. A direct path counts only when it is a
        // web address, since a server may also report a path that only it can open.
        if (direct.empty() && src.protocol == "Http" &&
            (StartsWith(src.path, "http://") || StartsWith(src.path, "https://")))
            direct = src.path;
        if (transcode.empty() && !src.transcodingUrl.empty()) transcode = s.client.absoluteUrl(src.transcodingUrl);
    }
    // With a cap the transcode comes first, without one the direct address does, and the other
    // kind is the fallback. A cap of 8000 on a channel with only a direct address therefore still
    // plays, without the limit.
    std::string url = r.maxBitrateKbps >= 1 ? transcode : direct;
    if (url.empty()) url = r.maxBitrateKbps >= 1 ? direct : transcode;
    if (url.empty()) {
        s.channelMessage = Translate("Server pro tenhle kanál nenabídl žádnou použitelnou adresu toku.");
        return;
    }
    int32_t index = 0;
    // Looked up again, so the row goes to the playlist selected now, which may not be the one
    // selected when the question was asked.
    Playlist* pl = TargetPlaylist(player, ui, index);
    if (!pl) {
        s.channelMessage = Translate("Není žádný playlist, kam položku přidat.");
        return;
    }
    const std::string title = PopisKanalu(r.channel, std::string());
    const int row = pl->addStream(url, title, 0.0, true, "TV", r.channel.id);
    if (row < 0) {
        s.channelMessage = Translate("Adresa toku ze serveru neprošla kontrolou (schéma, řídicí znaky).");
        return;
    }
    platform::Log("emby: kanal '%s' -> playlist '%s' (%s)", title.c_str(), pl->name.c_str(),
                  s.channelPlay ? "prehrat" : "pridat");
    if (!s.channelPlay) return;
    // Each playlist counts its own stops, so the counts can be compared only within the same
    // playlist. If another one has been selected since, the check is skipped and the channel
    // starts.
    if (index == r.playlistIndex && static_cast<int64_t>(pl->stopCount) != r.stopCount) {
        platform::Log("emby: kanal %s se nespousti - mezitim byl STOP", r.channel.id.c_str());
        return;
    }
    // A channel has no item record, so a blank one carrying just its id stands for what is to be
    // kept.
    net::EmbyItem keep;
    keep.id = r.channel.id;
    UkoncitJinePolozky(s, player, keep, "prepnuto na jiny kanal");
    pl->playTrack(row, false, false);
    ShowPlaylist(ui, index);
}

} // namespace ui

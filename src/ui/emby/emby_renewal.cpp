// Keeping Emby rows playable: dead and stale sessions renewed, a transcode
// that cannot keep up switched to the original file, and the user's quality,
// audio-stream and version requests carried out.
#include "audio/engine/player.h"
#include "net/emby/emby_playback_info.h"
#include "net/emby/emby_stream_cache.h"
#include "net/emby/emby_urls.h"
#include "net/hls_registry.h"
#include "platform/log.h"
#include "ui/emby/emby_playback.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <utility>

namespace ui {

namespace {

// True also for a playlist that is not active but still holds an open deck; such a row has to be
// reopened, not just given a new address.
bool Loaded(const Playlist& pl) {
    return pl.active || pl.engine.deckLoaded();
}

// Reads the audio stream number out of a stream address, or gives -1 when it is missing, not
// purely digits or above 4096. The limit of five characters keeps the sum far from overflow: "12"
// goes 1, then 1 * 10 + 2 = 12, while "99999" is still computed and then refused.
int32_t AudioIndexOf(const std::string& address) {
    const std::string v = net::QueryParamValue(address, "AudioStreamIndex");
    if (v.empty() || v.size() > 5) return -1;
    int32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n <= 4096 ? n : -1;
}

// Restarts the opening of a row that was being opened when its address changed.
void RestartOpening(Playlist& pl, int32_t row, bool play) {
    if (play)
        pl.playTrack(row, false, false);
    else
        pl.loadTrack(row);
}

} // namespace

// Only marks rows whose HLS session has died; ObnovMrtvouRelaci finds the needsFreshUrl flag and
// does the renewal. One row is looked at per playlist, the one being opened or else the current
// one.
void OznacMrtveRelace(Stav& s, Player& player) {
    if (!s.signedIn) return;
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist& pl = *player.playlist(i);
        const int32_t row = pl.asyncIndex >= 0 ? pl.asyncIndex : pl.current;
        if (!pl.good(row)) continue;
        PlaylistTrack& t = pl.tracks[static_cast<size_t>(row)];
        if (t.needsFreshUrl || !t.stream) continue;
        // An idle playlist is left alone unless it is just opening this row, as nothing is reading
        // its stream.
        if (!pl.active && row != pl.asyncIndex) continue;
        if (!JeEmbyRadek(pl, row)) continue;
        if (!net::HlsSessionLooksDead(t.path)) continue;
        platform::Log("emby: tok polozky %s se nehne (server odpovida 404 na segment, ktery uz nevyrabi) - zada se o "
                      "NOVOU relaci",
                      t.streamItemId.c_str());
        t.needsFreshUrl = true;
    }
}

// Handles flagged rows in one of two ways: a direct address gets the present access token at once,
// an HLS address needs a new session from the server and goes through renewJob to PouzijObnovu.
void ObnovMrtvouRelaci(Stav& s, Player& player) {
    if (!s.signedIn || s.renewJob.running()) return;
    const std::string prefix = s.client.serverUrl + "/emby/";
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist& pl = *player.playlist(i);
        int32_t row = pl.current;
        // A flagged row that is being opened goes before the current one, because it is the one
        // about to be played.
        if (pl.good(pl.asyncIndex) && pl.tracks[static_cast<size_t>(pl.asyncIndex)].needsFreshUrl) row = pl.asyncIndex;
        if (!JeEmbyRadek(pl, row)) continue;
        const PlaylistTrack& t = pl.tracks[static_cast<size_t>(row)];
        if (!t.needsFreshUrl) continue;
        // The address must belong to the server signed in to; otherwise this client's token would
        // be put into an address of another server. With an empty serverUrl the prefix would be
        // just "/emby/", hence the separate test.
        if (s.client.serverUrl.empty() || t.path.compare(0, prefix.size(), prefix) != 0) continue;
        // A direct file address has no transcode to renew, so replacing its api_key is enough and
        // the server is not asked.
        if (!t.isHlsMaster()) {
            const std::string fresh =
                net::EmbyUrlWithApiKey(s.client, net::RemoveUrlQueryParam(t.path, "api_key"), s.client.accessToken);
            if (row == pl.current && Loaded(pl)) {
                pl.reopenStreamAt(pl.position(), &fresh);
            } else {
                const bool opening = row == pl.asyncIndex;
                // Read before setStreamUrl, so that the restarted opening plays or only loads just
                // as the interrupted one would have.
                const bool play = pl.startWhenOpened;
                if (pl.setStreamUrl(row, fresh) && opening) RestartOpening(pl, row, play);
            }
            // No job was started, so the remaining playlists can still be served in this call.
            continue;
        }
        const double now = MonotonicSeconds();
        // Keeps a renewal that fails from being repeated on every call. Only the last item asked
        // for is remembered, so the pause does not hold back a different item.
        if (t.streamItemId == s.lastRenewedItemId && now - s.lastRenewalTime < kRenewalPauseSeconds) continue;
        s.lastRenewedItemId = t.streamItemId;
        s.lastRenewalTime = now;
        auto result = std::make_shared<ObnovaVysledek>();
        // The job knows the row only by these copies. The playlist may change while the server
        // answers, and PouzijObnovu compares the item and session with the row before it touches
        // anything.
        result->playlistIndex = i;
        result->rowIndex = row;
        result->itemId = t.streamItemId;
        result->playSessionId = net::QueryParamValue(t.path, "PlaySessionId");
        result->mediaSourceId = net::QueryParamValue(t.path, "MediaSourceId");
        result->maxBitrateKbps = s.maxBitrateKbps;
        s.renewResult = result;
        platform::Log("emby: polozka '%s' ma adresu z minuleho behu - zjistuji novou relaci", t.title.c_str());
        s.renewJob.start([client = s.client, result]() mutable {
            result->ok =
                client.getPlaybackInfo(result->itemId, result->info, result->maxBitrateKbps, result->mediaSourceId, -1);
            if (!result->ok) result->error = client.lastError;
        });
        // There is one renewJob, so further rows wait for a later call.
        return;
    }
}

// Puts the answer of the renewal job into the row: picks a source, builds its address, swaps it in
// and only then ends the old session. On failure the row keeps its address and its needsFreshUrl
// flag is not cleared here.
void PouzijObnovu(Stav& s, Player& player, const ObnovaVysledek& r) {
    Playlist* pl = player.playlist(r.playlistIndex);
    if (!pl || !pl->good(r.rowIndex)) return;
    const PlaylistTrack& t = pl->tracks[static_cast<size_t>(r.rowIndex)];
    // An item moved to another index, or a row already given another session, makes the answer
    // outdated; it is dropped without a message.
    if (t.streamItemId != r.itemId || net::QueryParamValue(t.path, "PlaySessionId") != r.playSessionId) return;
    const net::EmbyPlaybackSource* src = nullptr;
    std::string fresh;
    if (r.ok) {
        src = net::FindEmbyPlaybackSource(r.info.sources, r.mediaSourceId);
        // A different source than the one asked for is only logged; the renewal goes on with what
        // the server gave.
        if (src && !r.mediaSourceId.empty() && src->id != r.mediaSourceId)
            platform::Log("emby: POZOR - obnova relace: server nevratil zdroj %s, v odpovedi je %s",
                          r.mediaSourceId.c_str(), src->id.c_str());
        // With a bitrate cap a transcode address is taken; a cap below 1 means no limit, and the
        // row goes over to the original file.
        if (src && r.maxBitrateKbps >= 1) {
            fresh = PrehratelnaAdresaTranskodu(s.client, *src);
        } else if (src) {
            fresh = net::EmbyStreamUrl(s.client, r.itemId, s.client.accessToken, src->container, src->id, false);
            if (!fresh.empty())
                platform::Log("emby: obnova relace bez stropu (Original) - misto transkodu se bere primo puvodni "
                              "soubor");
        }
    }
    if (fresh.empty()) {
        platform::Log("emby: relaci polozky se nepodarilo obnovit (%s) - zustava ulozena adresa",
                      r.error.empty() ? "server nenabidl transkod" : r.error.c_str());
        return;
    }
    // The audio track recorded is the one the new address names, and the record is written before
    // the address is put to use.
    if (src)
        ZapsatStopyToku(s, fresh, r.itemId, src->id, src->streams, AudioIndexOf(fresh), VerzeZPlaybackInfo(r.info));
    bool done = false;
    const char* step = "adresa vymenena";
    // Only a current row with an open stream has a position to keep. For others the address is
    // replaced, and an opening already under way is restarted, as it began with the old address.
    if (r.rowIndex == pl->current && Loaded(*pl)) {
        done = pl->reopenStreamAt(pl->position(), &fresh);
        step = "tok znovuotevren na teze pozici";
    } else {
        const bool opening = r.rowIndex == pl->asyncIndex;
        const bool play = pl->startWhenOpened;
        done = pl->setStreamUrl(r.rowIndex, fresh);
        if (done && opening) {
            RestartOpening(*pl, r.rowIndex, play);
            step = play ? "adresa vymenena a otevirani spusteno znovu" : "adresa vymenena a nacitani spusteno znovu";
        }
    }
    // The old session is ended only after the row has really left it, and not when it is already
    // marked as ended.
    if (done && !r.playSessionId.empty() && !net::HlsIsPlaySessionEnded(r.playSessionId))
        UkoncitRelaci(s, r.itemId, r.playSessionId, r.mediaSourceId, "obnova mrtve relace");
    platform::Log("emby: relace polozky %s obnovena (nove PlaySessionId) - %s", done ? "byla" : "NEBYLA", step);
}

// Asks the server for a new stream of the row and returns; true means the job was started, not
// that the stream was switched. DokoncitPrepnuti finishes the work with the answer. The messages
// travel in the result, so one finishing step serves the quality, audio, version and
// slow-transcode switches alike. False comes back for a bad row or while an earlier switch still
// runs.
bool PrepnoutTok(Stav& s, Player& player, Playlist& pl, int32_t row, int32_t capKbps, int32_t audioStreamIndex,
                 const std::string& noAnswerText, const std::string& noAddressText, const std::string& noOpenText,
                 const std::string& versionId, const std::string& doneLog, const std::string& doneMessage) {
    if (!pl.good(row) || s.switchJob.running()) return false;
    const PlaylistTrack& track = pl.tracks[static_cast<size_t>(row)];
    auto r = std::make_shared<PrepnutiVysledek>();
    r->playlistIndex = player.indexOfPlaylist(&pl);
    r->row = row;
    r->itemId = track.streamItemId;
    // The whole old address serves as the row's fingerprint: DokoncitPrepnuti drops the answer if
    // the row's path differs by then.
    r->oldPath = track.path;
    // A version the user picked wins; otherwise the source named in the present address is kept,
    // so that a change of quality or audio does not change the version too.
    r->mediaSourceId = !versionId.empty() ? versionId : net::QueryParamValue(track.path, "MediaSourceId");
    r->versionId = versionId;
    r->capKbps = capKbps;
    r->audioStreamIndex = audioStreamIndex;
    r->noAnswerText = noAnswerText;
    r->noAddressText = noAddressText;
    r->noOpenText = noOpenText;
    r->doneLog = doneLog;
    r->doneMessage = doneMessage;
    s.switchResult = r;
    s.switchJob.start([client = s.client, r]() mutable {
        r->ok = client.getPlaybackInfo(r->itemId, r->info, r->capKbps, r->mediaSourceId, r->audioStreamIndex);
    });
    return true;
}

// Carries out the switch prepared by PrepnoutTok. Each failure before the reopening leaves the
// present stream as it was and, except for a changed row, puts the caller's own text into
// detailMessage. True is returned only once the new stream has been opened.
bool DokoncitPrepnuti(Stav& s, Player& player, const PrepnutiVysledek& r) {
    Playlist* found = player.playlist(r.playlistIndex);
    // The row went, or plays something else by now: its answer is of no use.
    if (!found || !found->good(r.row) || found->tracks[static_cast<size_t>(r.row)].path != r.oldPath) {
        platform::Log("emby: prepnuti toku zahozeno - radek se mezitim zmenil");
        return false;
    }
    Playlist& pl = *found;
    const std::string& item = r.itemId;
    const std::string& m = r.mediaSourceId;
    if (!r.ok) {
        s.detailMessage = r.noAnswerText;
        return false;
    }
    net::EmbyStreamCacheEntry cached;
    // The track and version lists are cached by address, so they are looked up under the old one
    // and written again below under the new one.
    const bool haveCached = net::FindCachedEmbyStreams(r.oldPath, cached);
    const net::EmbyPlaybackSource* src = net::FindEmbyPlaybackSource(r.info.sources, m);
    if (src && !m.empty() && src->id != m)
        platform::Log("emby: POZOR - server nevratil zdroj %s, v odpovedi je %s", m.c_str(), src->id.c_str());
    std::string fresh;
    if (src) {
        const std::string direct =
            net::EmbyStreamUrl(s.client, item, s.client.accessToken, src->container, src->id, false);
        // A cap of 0, which HlidatTranskod passes, goes straight to the original file. With a cap
        // the transcode comes first, and the direct address serves when the server offers no
        // transcode.
        if (r.capKbps > 0) {
            fresh = PrehratelnaAdresaTranskodu(s.client, *src);
            if (fresh.empty()) {
                fresh = direct;
                if (!fresh.empty())
                    platform::Log("emby: zdroj %s transkod nenabidl - prehrava se primo (plna kvalita)",
                                  src->id.c_str());
            }
        } else {
            fresh = direct;
        }
    }
    if (fresh.empty()) {
        s.detailMessage = r.noAddressText;
        return false;
    }
    std::vector<net::EmbyMediaStream> streams;
    // The answer's own tracks are preferred. Cached ones stand in only when the version stays the
    // same, since they describe the old version and could name tracks the new one does not have.
    if (src && !src->streams.empty())
        streams = src->streams;
    else if (haveCached && r.versionId.empty())
        streams = cached.streams;
    const std::vector<net::EmbyMediaSource> versions =
        haveCached && !cached.versions.empty() ? cached.versions : VerzeZPlaybackInfo(r.info);
    ZapsatStopyToku(s, fresh, item, src && !src->id.empty() ? src->id : m, streams, r.audioStreamIndex, versions);
    const std::string old = net::QueryParamValue(r.oldPath, "PlaySessionId");
    // Taken now and not when the switch was asked for, because playback went on while the server
    // was answering.
    const double t = pl.position();
    if (!pl.reopenStreamAt(t, &fresh)) {
        s.detailMessage = r.noOpenText;
        return false;
    }
    // Runs after the reopening, so a failed switch does not end the session still in use. When the
    // new address carries the same PlaySessionId the session lives on and must not be cancelled.
    if (!old.empty() && net::QueryParamValue(fresh, "PlaySessionId") != old)
        UkoncitRelaci(s, item, old, m, "vymena adresy");
    platform::Log("emby: tok znovuotevren na %.1f s (strop %d kbps, zvukova stopa %d, zdroj %s%s)", t, r.capKbps,
                  r.audioStreamIndex, m.c_str(), r.versionId.empty() ? " - beze zmeny verze" : " - VOLBA OBSLUHY");
    if (!r.doneMessage.empty()) s.detailMessage = r.doneMessage;
    if (!r.doneLog.empty()) platform::Log("%s", r.doneLog.c_str());
    return true;
}

// Switches a playing transcode to the original file when the server produces it too slowly and the
// buffer is nearly used up. Both conditions are needed: a slow transcode with plenty in reserve is
// left to run.
void HlidatTranskod(Stav& s, Player& player, AppUiState&) {
    if (!s.signedIn) return;
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist& pl = *player.playlist(i);
        if (!pl.isPlaying() || !JeEmbyRadek(pl, pl.current)) continue;
        const PlaylistTrack& t = pl.tracks[static_cast<size_t>(pl.current)];
        // One attempt per item: directSwitchedItemId is set before the attempt, so a switch that
        // fails is not started again on the next call.
        if (!t.isHlsMaster() || t.streamItemId == s.directSwitchedItemId) continue;
        const double speed = net::HlsTranscodeSpeed(t.path);
        // A negative speed is passed over like a sufficient one; no decision is made without a
        // usable measurement.
        if (speed < 0 || speed >= kSlowTranscodeSpeed) continue;
        // What is buffered ahead of playback: the media downloaded since the session's start, less how far into the
        // session playback has got.
        const double downloaded = net::HlsPlaylistSeconds(t.path);
        if (downloaded < 0) continue;
        // Position counts from the start of the film, downloaded from the start of the session.
        // With position 1500 s, offset 1000 s and 620 s downloaded, playback is 500 s into the
        // session and 120 s are ahead. The max keeps playback past the downloaded part at 0.
        const double ahead = std::max(0.0, downloaded - (pl.position() - pl.sessionOffset()));
        if (ahead > kSlowTranscodeAheadSeconds) continue;
        s.directSwitchedItemId = t.streamItemId;
        platform::Log("emby: server prekodovava %.2fx realneho casu (pod %.2f) a zasoba uz je jen %.1f s - prepinam "
                      "na prime prehravani",
                      speed, kSlowTranscodeSpeed, ahead);
        net::MarkEmbyTranscodeTooSlow(speed);
        // The audio track is read from the running address, so the original file is asked for with
        // the same one.
        const int32_t audio = AudioIndexOf(t.path);
        PrepnoutTok(s, player, pl, pl.current, 0, audio,
                    Translate("Server překódování nestíhá a přímé přehrávání se nepodařilo zapnout."),
                    Translate("Server překódování nestíhá a nenabídl adresu původního souboru."),
                    Translate("Server překódování nestíhá a původní soubor se nepodařilo otevřít."), std::string(),
                    "emby: prepnuto na prime prehravani (zvukova stopa " + std::to_string(audio) + ")",
                    Translate("Server tenhle film překódovává pomaleji, než se hraje — přepnuto na původní "
                              "kvalitu. Trvalé řešení je nastavit kvalitu na „Originál\"."));
        return;
    }
}

// Stores the requested quality as the new setting and applies it to the first active playlist
// playing an Emby row. The setting is kept even when nobody is signed in or nothing plays, and it
// then counts for later streams.
void PrepnoutKvalitu(Stav& s, Player& player, AppUiState& ui) {
    if (ui.embyQualityRequestKbps == kNoEmbyQualityRequest) return;
    const int32_t kbps = ui.embyQualityRequestKbps;
    const int32_t height = ui.embyQualityRequestHeight;
    // The request is cleared before anything else can return, so it is acted on once.
    ui.embyQualityRequestKbps = kNoEmbyQualityRequest;
    ui.embyQualityRequestHeight = 0;
    ui.embyMaxBitrateKbps = kbps;
    ui.embyMaxHeight = height;
    s.maxBitrateKbps = kbps;
    net::SetEmbyMaxHeight(height);
    if (!s.signedIn) return;
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist& pl = *player.playlist(i);
        if (!pl.active || !JeEmbyRadek(pl, pl.current)) continue;
        const int32_t audio = AudioIndexOf(pl.tracks[static_cast<size_t>(pl.current)].path);
        PrepnoutTok(
            s, player, pl, pl.current, kbps, audio, Translate("Kvalitu se nepodařilo přepnout — server neodpověděl."),
            Translate("Server pro tuhle kvalitu nenabídl žádnou adresu toku."),
            Translate("Tok se v nové kvalitě nepodařilo otevřít."), std::string(),
            "emby: kvalita prepnuta na " + std::to_string(kbps) + " kbps (zvukova stopa " + std::to_string(audio) + ")",
            std::string());
        return;
    }
}

// Changes the audio track in one of three ways: a direct stream is left to the player, a playing
// transcode is reopened through PrepnoutTok, and an idle transcode row only has its address
// rewritten.
void PrepnoutZvukovouStopu(Stav& s, Player& player, AppUiState& ui) {
    if (ui.embyAudioRequestIndex < 0) return;
    const int32_t index = ui.embyAudioRequestIndex;
    Playlist* pl = player.playlist(ui.embyAudioRequestPlaylist);
    const int32_t row = ui.embyAudioRequestRow;
    // Cleared before the row is checked, so a request for a row that has gone does not come back
    // on every call.
    ui.embyAudioRequestIndex = ui.embyAudioRequestPlaylist = ui.embyAudioRequestRow = -1;
    if (!pl || !JeEmbyRadek(*pl, row)) return;
    const PlaylistTrack& t = pl->tracks[static_cast<size_t>(row)];
    if (!t.isHlsMaster()) {
        platform::Log("emby: zvukova stopa se u primeho prehravani neprepina na serveru (vybira se u nas)");
        return;
    }
    if (row == pl->current && pl->active) {
        if (!s.signedIn) {
            s.detailMessage = Translate("Zvukovou stopu jde přepnout jen po přihlášení k Emby.");
            return;
        }
        PrepnoutTok(s, player, *pl, row, s.maxBitrateKbps, index,
                    Translate("Zvukovou stopu se nepodařilo přepnout — server neodpověděl."),
                    Translate("Server pro tuhle zvukovou stopu nenabídl žádnou adresu toku."),
                    Translate("Tok se s novou zvukovou stopou nepodařilo otevřít."), std::string(),
                    "emby: zvukova stopa prepnuta na " + std::to_string(index) + " (tok znovuotevren)", std::string());
        return;
    }
    // The server need not be asked here: nothing is open yet, and the changed stream number in the
    // address takes effect when the row is opened.
    const std::string fresh = net::SetEmbyAudioStreamIndex(t.path, index);
    // A track that is already selected leaves the address unchanged and counts as success without
    // calling setStreamUrl.
    if (fresh == t.path || pl->setStreamUrl(row, fresh))
        platform::Log("emby: zvukova stopa nehrajiciho radku prepsana na %d", index);
    else
        s.detailMessage = Translate("Zvukovou stopu se u téhle položky nepodařilo přepnout.");
}

// Switches a row to another version of the same item. A playing row goes through the server and
// keeps its position; an idle one gets a direct address built here.
void PrepnoutVerzi(Stav& s, Player& player, AppUiState& ui) {
    if (ui.embyVersionRequestId.empty()) return;
    const std::string id = std::move(ui.embyVersionRequestId);
    // A moved-from string has no guaranteed content, and the empty id is what marks that no
    // request is waiting.
    ui.embyVersionRequestId.clear();
    Playlist* pl = player.playlist(ui.embyVersionRequestPlaylist);
    const int32_t row = ui.embyVersionRequestRow;
    ui.embyVersionRequestPlaylist = ui.embyVersionRequestRow = -1;
    if (!pl || !JeEmbyRadek(*pl, row)) return;
    const PlaylistTrack& t = pl->tracks[static_cast<size_t>(row)];
    if (id == net::QueryParamValue(t.path, "MediaSourceId")) return;
    if (!s.signedIn) {
        s.detailMessage = Translate("Verzi filmu jde přepnout jen po přihlášení k Emby.");
        return;
    }
    if (row == pl->current && pl->active) {
        // Audio index -1 names no track: stream numbers belong to one version and may mean
        // something else in another.
        PrepnoutTok(s, player, *pl, row, s.maxBitrateKbps, -1,
                    Translate("Verzi filmu se nepodařilo přepnout — server neodpověděl."),
                    Translate("Server pro tuhle verzi filmu nenabídl žádnou adresu toku."),
                    Translate("Tok se v nové verzi filmu nepodařilo otevřít."), id,
                    "emby: verze prepnuta na " + id + " (tok znovuotevren, volba obsluhy)", std::string());
        return;
    }
    net::EmbyStreamCacheEntry cached;
    // The return value is not needed: without a cache entry the version list stays empty, and so
    // does the container passed on.
    net::FindCachedEmbyStreams(t.path, cached);
    std::string container;
    for (const net::EmbyMediaSource& v : cached.versions)
        if (v.id == id) container = v.container;
    // Copied because setStreamUrl changes the row that t refers to, while the id is still needed
    // after it.
    const std::string item = t.streamItemId;
    const std::string fresh = net::EmbyStreamUrl(s.client, item, s.client.accessToken, container, id, false);
    if (!fresh.empty() && pl->setStreamUrl(row, fresh)) {
        // Recorded only after the row has accepted the address. The tracks of the new version are
        // not known yet, hence the empty list and no audio index; the version list is carried over
        // so that the choice remains available.
        ZapsatStopyToku(s, fresh, item, id, {}, -1, cached.versions);
        platform::Log("emby: verze nehrajiciho radku prepsana na %s", id.c_str());
    } else {
        s.detailMessage = Translate("Verzi filmu se u téhle položky nepodařilo přepnout.");
    }
}

} // namespace ui

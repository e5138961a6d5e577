// The play session the server is told about: which Emby row plays, its
// start, progress and stop, and the end of every transcode left behind.
#include "audio/engine/player.h"
#include "net/emby/emby_stream_cache.h"
#include "net/hls_registry.h"
#include "platform/log.h"
#include "ui/emby/emby_playback.h"
#include "ui/emby/emby_posters.h"

#include <cmath>
#include <utility>

namespace ui {

namespace {

// Names for the failure log only. A stop of transcoding has none, as OdesliFrontu returns before
// logging for that kind.
const char* KindName(int32_t kind) {
    switch (kind) {
    case kHlaseniPlaying:
        return "Playing";
    case kHlaseniProgress:
        return "Progress";
    case kHlaseniStopped:
        return "Stopped";
    default:
        return "";
    }
}

// Takes the row index as valid; the callers pass it through JeEmbyRadek first.
HranaPolozka FromRow(const Playlist& pl, int32_t playlistIndex, int32_t row, double position, bool paused) {
    const PlaylistTrack& t = pl.tracks[static_cast<size_t>(row)];
    HranaPolozka c;
    c.found = true;
    c.playlist = playlistIndex;
    c.itemId = t.streamItemId;
    c.url = t.path;
    c.mediaSourceId = net::QueryParamValue(t.path, "MediaSourceId");
    c.positionSeconds = position;
    c.paused = paused;
    return c;
}

// The row the playlist is opening: the one opened in the background, or the one waiting for the current row's
// fade-out before it is opened (-1 none).
int32_t RowBeingOpened(const Playlist& pl) {
    return pl.asyncIndex >= 0 ? pl.asyncIndex : pl.pendingSwitch;
}

} // namespace

// Picks the one row to report on, in two passes. A row being opened in any playlist wins over rows
// already loaded, so a switch is noticed before the old row has faded out.
HranaPolozka NajdiHranouPolozku(Player& player) {
    HranaPolozka none;
    for (int i = 0; i < player.playlistCount(); ++i) {
        const Playlist& pl = *player.playlist(i);
        const int32_t opening = RowBeingOpened(pl);
        if (!JeEmbyRadek(pl, opening)) continue;
        const PlaylistTrack& t = pl.tracks[static_cast<size_t>(opening)];
        if (t.needsFreshUrl || net::HlsIsPlaySessionEndedForUrl(t.path)) {
            // The row cannot be played with this address, so it is not reported. The flag goes out
            // only if no other row is found, and lets HlasitPrehravani tell waiting for an address
            // from a real stop.
            none.awaitingFreshAddress = true;
            continue;
        }
        // position() belongs to the current row, so it is used only when that same row is being
        // reopened; another row starts at 0.
        return FromRow(pl, i, opening, opening == pl.current ? pl.position() : 0.0, !pl.isPlaying());
    }
    for (int i = 0; i < player.playlistCount(); ++i) {
        const Playlist& pl = *player.playlist(i);
        if (!pl.active && !pl.engine.deckLoaded()) continue;
        if (!pl.good(pl.current)) continue;
        const int32_t opening = RowBeingOpened(pl);
        // This playlist is already leaving its current row, and the first pass has dealt with the
        // row it is going to.
        if (opening >= 0 && opening != pl.current) continue;
        if (!JeEmbyRadek(pl, pl.current)) continue;
        return FromRow(pl, i, pl.current, pl.position(), !pl.isPlaying());
    }
    return none;
}

// Queues a report under the play session id held in s.session at this moment. A Stopped must
// therefore be queued before that id is replaced, and a Playing after it.
void ZaraditHlaseni(Stav& s, int32_t kind, const std::string& itemId, const std::string& mediaSourceId,
                    double positionSeconds, bool paused) {
    Hlaseni h;
    h.kind = kind;
    h.report.itemId = itemId;
    h.report.mediaSourceId = mediaSourceId;
    h.report.playSessionId = s.session.playSessionId;
    // Negative, infinite and NaN positions are sent as 0.
    h.report.positionSeconds = positionSeconds > 0 && std::isfinite(positionSeconds) ? positionSeconds : 0.0;
    h.report.isPaused = paused;
    std::deque<Hlaseni>& q = s.session.reports;
    // With a full queue the oldest Progress goes first, since a later one replaces its
    // information, while a lost Playing or Stopped would leave the server with a wrong picture.
    if (q.size() >= kMaxQueuedReports) {
        for (auto it = q.begin(); it != q.end(); ++it)
            if (it->kind == kHlaseniProgress) {
                q.erase(it);
                break;
            }
    }
    // A loop, because UkoncitRelaci appends without regard to the cap and more than one entry may
    // be over it.
    while (q.size() >= kMaxQueuedReports)
        q.pop_front();
    q.push_back(std::move(h));
}

// Sends the oldest report in the background. One job at a time keeps the order, so a Stopped
// cannot overtake its Playing. A report leaves the queue before it is sent, and one that fails is
// logged but not repeated.
void OdesliFrontu(Stav& s) {
    PlaySession& session = s.session;
    if (session.reports.empty() || session.reportJob.running()) return;
    session.reportJob.reset();
    Hlaseni h = std::move(session.reports.front());
    session.reports.pop_front();
    session.reportJob.start([client = s.client, h]() mutable {
        bool ok = true;
        switch (h.kind) {
        case kHlaseniPlaying:
            ok = client.reportPlaybackStart(h.report);
            break;
        case kHlaseniProgress:
            ok = client.reportPlaybackProgress(h.report);
            break;
        case kHlaseniStopped:
            ok = client.reportPlaybackStopped(h.report);
            break;
        case kHlaseniStopTranscoding:
            client.stopTranscoding(h.report.itemId, h.report.playSessionId);
            return;
        default:
            return;
        }
        if (!ok)
            platform::Log("emby: hlaseni %s selhalo (stav %d): %s", KindName(h.kind), client.lastHttpStatus,
                          client.lastError.c_str());
    });
}

// Ends a play session on both sides: the local HLS requests are cancelled at once, the stop of the
// transcode on the server is queued. Without an item or session id there is nothing to end.
void UkoncitRelaci(Stav& s, const std::string& itemId, const std::string& playSessionId,
                   const std::string& mediaSourceId, const std::string& reason) {
    if (playSessionId.empty() || itemId.empty()) return;
    const int n = net::HlsCancelPlaySession(playSessionId);
    // The reason is compared as text, so "zastaveno" here and in HlasitPrehravani must stay
    // identical. A plain stop that cancelled nothing leaves the session unmarked; any other reason
    // marks it as ended, and NajdiHranouPolozku then no longer accepts its address.
    if (n > 0 || reason != "zastaveno") net::HlsMarkPlaySessionEnded(playSessionId);
    const std::string key = itemId + "/" + playSessionId;
    // Several paths can end the same session; the server is asked once as long as no other session
    // was ended in between.
    if (key == s.session.lastEndedSessionKey) {
        if (n > 0)
            platform::Log("emby: zrusena relace polozky %s (%s) - %d, prekodovani uz bylo ukonceno drive",
                          itemId.c_str(), reason.c_str(), n);
        return;
    }
    s.session.lastEndedSessionKey = key;
    platform::Log("emby: konec prehravani polozky %s (%s) - zruseno relaci %d, zada se ukonceni prekodovani na serveru",
                  itemId.c_str(), reason.c_str(), n);
    // The end of a transcode is appended as it is: no waiting report is shed for it (the next queued report trims
    // the queue back to its cap).
    Hlaseni h;
    h.kind = kHlaseniStopTranscoding;
    h.report.itemId = itemId;
    h.report.mediaSourceId = mediaSourceId;
    h.report.playSessionId = playSessionId;
    s.session.reports.push_back(std::move(h));
}

// Stops every active Emby row except the item to keep; with an empty keep.id none is spared.
void UkoncitJinePolozky(Stav& s, Player& player, const net::EmbyItem& keep, const std::string& reason) {
    for (int i = 0; i < player.playlistCount(); ++i) {
        Playlist& pl = *player.playlist(i);
        if (!pl.active || !JeEmbyRadek(pl, pl.current)) continue;
        const PlaylistTrack& t = pl.tracks[static_cast<size_t>(pl.current)];
        if (!keep.id.empty() && t.streamItemId == keep.id) continue;
        const bool followed = s.session.active && s.session.itemId == t.streamItemId;
        std::string p = net::QueryParamValue(t.path, "PlaySessionId");
        // An address without a PlaySessionId is known to the server only by the id that
        // HlasitPrehravani made up.
        if (p.empty() && followed) p = s.session.playSessionId;
        const std::string m = net::QueryParamValue(t.path, "MediaSourceId");
        if (followed) {
            ZaraditHlaseni(s, kHlaseniStopped, s.session.itemId, s.session.mediaSourceId, pl.position(), false);
            // Cleared so that HlasitPrehravani does not queue a second Stopped for the same
            // session.
            s.session.active = false;
        }
        UkoncitRelaci(s, t.streamItemId, p, m, reason);
        OdesliFrontu(s);
    }
}

// Compares the row found now with the session last reported and queues what has changed: a Stopped
// for one that is gone, a Playing for a new one, a Progress in between. It has to be called
// regularly, as each call also sends at most one queued report.
void HlasitPrehravani(Stav& s, Player& player) {
    PlaySession& session = s.session;
    if (!s.signedIn) {
        session.active = false;
        session.reports.clear();
        return;
    }
    const HranaPolozka c = NajdiHranouPolozku(player);
    const double now = MonotonicSeconds();
    const bool same = c.found && c.itemId == session.itemId && c.playlist == session.playlistIndex;
    if (session.active && !same) {
        // Uses the remembered position, because c already describes another row or none at all.
        ZaraditHlaseni(s, kHlaseniStopped, session.itemId, session.mediaSourceId, session.lastPositionSeconds, false);
        const char* reason = c.found                  ? "prepnuto na jinou polozku"
                             : c.awaitingFreshAddress ? "prepnuto - ceka se na cerstvou adresu"
                                                      : "zastaveno";
        UkoncitRelaci(s, session.itemId, session.playSessionId, session.mediaSourceId, reason);
        session.active = false;
    }
    if (c.found) {
        if (session.active) {
            const std::string p = net::QueryParamValue(c.url, "PlaySessionId");
            // Same item under a new session, as after a renewal or a quality switch. It is
            // reported as a stop of the old session and a start of the new one. An address without
            // an id does not count as a change.
            if (!p.empty() && p != session.playSessionId) {
                ZaraditHlaseni(s, kHlaseniStopped, session.itemId, session.mediaSourceId, session.lastPositionSeconds,
                               false);
                const std::string old = session.playSessionId;
                UkoncitRelaci(s, session.itemId, old, session.mediaSourceId, "vymena relace");
                platform::Log("emby: relace polozky %s vymenena (%s -> %s) - prehlasuji", c.itemId.c_str(), old.c_str(),
                              p.c_str());
                session.playSessionId = p;
                session.mediaSourceId = c.mediaSourceId;
                ZaraditHlaseni(s, kHlaseniPlaying, c.itemId, c.mediaSourceId, c.positionSeconds, c.paused);
                session.lastProgressTime = now;
                session.lastPaused = c.paused;
            } else if (c.paused != session.lastPaused || now - session.lastProgressTime >= kProgressIntervalSeconds) {
                ZaraditHlaseni(s, kHlaseniProgress, c.itemId, c.mediaSourceId, c.positionSeconds, c.paused);
                session.lastProgressTime = now;
                session.lastPaused = c.paused;
            }
            session.lastPositionSeconds = c.positionSeconds;
        } else {
            session.playSessionId = net::QueryParamValue(c.url, "PlaySessionId");
            // Direct streams may carry no session id, so one is made from the item and the clock:
            // item 42 at 12.5 s gives "ulvo-42-12500". It must be set before the Playing report,
            // which copies it.
            if (session.playSessionId.empty())
                session.playSessionId = "ulvo-" + c.itemId + "-" + std::to_string(static_cast<long long>(now * 1000.0));
            platform::Log(
                "emby: relace OTEVRENA na polozce %s (playlist %d, radek se otevira, pozice %.1f s, pauza %d)",
                c.itemId.c_str(), c.playlist, c.positionSeconds, c.paused ? 1 : 0);
            ZaraditHlaseni(s, kHlaseniPlaying, c.itemId, c.mediaSourceId, c.positionSeconds, c.paused);
            session.active = true;
            session.playlistIndex = c.playlist;
            session.itemId = c.itemId;
            session.mediaSourceId = c.mediaSourceId;
            session.lastPaused = c.paused;
            session.lastProgressTime = now;
            session.lastPositionSeconds = c.positionSeconds;
        }
    }
    OdesliFrontu(s);
}

// Runs at exit, so the last Stopped is sent directly and not through the queue. The short timeout
// is set on a copy of the client and bounds how long an unresponsive server can delay the exit.
void EmbyShutdown() {
    Stav& s = EmbyBrowserState();
    UvolniPlakaty(s);
    if (s.signedIn && s.session.active) {
        net::EmbyClient client = s.client;
        client.timeoutMs = 1500;
        net::EmbyPlaybackReport report;
        report.itemId = s.session.itemId;
        report.mediaSourceId = s.session.mediaSourceId;
        report.playSessionId = s.session.playSessionId;
        report.positionSeconds = s.session.lastPositionSeconds;
        client.reportPlaybackStopped(report);
        s.session.active = false;
    }
    // Nothing sends the queue after this point, so reports still waiting are dropped.
    s.session.reports.clear();
    // Browser jobs still asking the server get a moment to end; one that does not is left behind.
    if (!net::EmbyAsync::WaitForAllJobs(1500))
        platform::Log("emby: nektere ulohy serveru nedobehly, program je opousti");
}

} // namespace ui

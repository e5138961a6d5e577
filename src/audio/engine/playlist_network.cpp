// Network items and background opening: cues and stream loads run on the playlist's TrackOpenWorker and are taken
// by the tick; network files play from their local copies when those are ready.

#include "audio/engine/playlist.h"
#include "net/emby/emby_urls.h"
#include "net/http_open.h"
#include "platform/log.h"
#include "platform/network_path.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace {

// Guards both hook sets below. Readers take a copy under the lock and call the hooks after
// releasing it, so a slow hook does not hold up the setters, and a set replaced meanwhile stays
// usable by whoever already copied it.
std::mutex gCopyServiceMutex;
Playlist::NetworkCopyService gCopyService;
Playlist::HlsSessionQueries gHlsQueries;

Playlist::HlsSessionQueries HlsQueries() {
    std::lock_guard<std::mutex> lock(gCopyServiceMutex);
    return gHlsQueries;
}

// Smallest gap between two reopenings made by seekStream: a seek that needs a new address 150 ms
// after the last reopening waits in deferredStreamSeek.
constexpr auto kReopenSpacing = std::chrono::milliseconds(400);

Playlist::NetworkCopyService CopyService() {
    std::lock_guard<std::mutex> lock(gCopyServiceMutex);
    return gCopyService;
}

} // namespace

void Playlist::SetNetworkCopyService(NetworkCopyService service) {
    std::lock_guard<std::mutex> lock(gCopyServiceMutex);
    gCopyService = std::move(service);
}

void Playlist::SetHlsSessionQueries(HlsSessionQueries queries) {
    std::lock_guard<std::mutex> lock(gCopyServiceMutex);
    gHlsQueries = std::move(queries);
}

// The reference holds only until openWorker is replaced, so callers use it at once. A worker that
// is merely busy is returned as it is, unlike in idleWorker, which lets a busy one go.
TrackOpenWorker& Playlist::ensureWorker() {
    if (openWorker && openWorker->abandoned()) {
        // Its thread may still hang on the network: destroying it would wait again. It ends on its own time.
        (void)openWorker.release();
    }
    if (!openWorker) openWorker = std::make_unique<TrackOpenWorker>();
    return *openWorker;
}

// A ready local copy wins. Without one, a copy is requested and the item's own path is returned,
// so this opening still reads from the network. Callers later compare the opened path with the
// item's path to tell whether a copy was used.
std::string Playlist::resolvePlayPath(const PlaylistTrack& item) const {
    if (!item.isFileItem() || !platform::IsNetworkPathKnown(item.path)) return item.path;
    const NetworkCopyService service = CopyService();
    if (service.readyCopy) {
        std::string copy = service.readyCopy(item.path);
        if (!copy.empty()) return copy;
    }
    if (service.requestBackground) service.requestBackground(item.path);
    return item.path;
}

// Takes over the length the session query reports. Live streams are left out, and an HLS master
// item that already has a length keeps it. Without a query the value is -1, which changes nothing.
void Playlist::takeStreamLength(int i) {
    if (!good(i)) return;
    const PlaylistTrack& t = std::as_const(tracks)[static_cast<size_t>(i)];
    if (!t.stream || t.streamLive || (t.isHlsMaster() && t.length > 0.0)) return;
    const HlsSessionQueries queries = HlsQueries();
    const double seconds = queries.titleSeconds ? queries.titleSeconds(t.path) : -1.0;
    if (seconds > 0.0 && t.length != seconds) tracks[static_cast<size_t>(i)].length = seconds;
}

// Looks at the item directly after i in the list, not at the one the play order would choose. The
// path is remembered only once a request was really made, so calls without a copy service do not
// use up the item's turn.
void Playlist::requestCopyOfNext(int i) {
    const int k = i + 1;
    if (!good(k)) return;
    const PlaylistTrack& t = tracks[static_cast<size_t>(k)];
    if (!t.isFileItem() || t.path.empty() || t.availability == 2 || t.path == lastCopyRequestPath) return;
    if (!platform::IsNetworkPathKnown(t.path)) return;
    const NetworkCopyService service = CopyService();
    if (!service.requestBackground) return;
    service.requestBackground(t.path);
    lastCopyRequestPath = t.path;
}

// True from the background branch means only that the opening was started; takeCueResult loads the
// track later. Live sources, pictures and an engine without an output go through loadTrack
// instead.
bool Playlist::loadTrackAsync(int i) {
    if (!good(i)) return false;
    const PlaylistTrack& t = tracks[i];
    if (t.radio || t.receiver || (t.stream && t.streamLive) || t.isPicture()) return loadTrack(i);
    // A waiting route change has to come first: the file is opened for the engine's channel count,
    // which the new route may change.
    applyPendingOutput();
    if (!engine.initialised() || engine.channels() == 0) return loadTrack(i);
    TrackOpenWorker& worker = ensureWorker();
    // cuePath is what gets opened and may be a local copy. cueOriginalPath is the item's own path,
    // by which takeCueResult recognises that index i still holds the same item.
    cuePath = resolvePlayPath(t);
    cueOriginalPath = t.path;
    cueJob = worker.start(cuePath, engine.channels());
    cueIndex = i;
    return true;
}

void Playlist::takeCueResult() {
    if (cueIndex < 0 || !openWorker) return;
    OpenedTrack track;
    OpenResultSlot slot;
    slot.track = &track;
    if (!openWorker->takeResult(slot) || slot.job != cueJob) return;
    const int i = cueIndex;
    // Cleared before the checks, so each early return leaves no cue pending; only the retry below
    // sets it again.
    cueIndex = -1;
    if (!good(i) || tracks[i].path != cueOriginalPath) return; // moved, removed or changed meanwhile
    if (track.ok) {
        if (engine.loadOpened(std::move(track), tracks[i].path)) onTrackLoaded(i);
        return;
    }
    // The local copy did not open: the item's own path is tried once.
    if (slot.path != tracks[i].path && !tracks[i].path.empty()) {
        // The retry opens the item's own path, so if it fails too, the comparison above no longer
        // holds and no third attempt follows.
        cuePath = tracks[i].path;
        cueJob = ensureWorker().start(cuePath, engine.channels());
        cueIndex = i;
    }
}

void Playlist::takeOpenResult() {
    if (asyncIndex < 0 || !openWorker) return;
    OpenedTrack track;
    OpenResultSlot slot;
    slot.track = &track;
    if (!openWorker->takeResult(slot) || slot.job != asyncJob) return;
    // The request is copied and its fields are cleared before anything acts on it, because the
    // branches below that keep the opening pending fill the same fields again. Clearing them later
    // would wipe the new request.
    const int i = asyncIndex;
    const bool start = startWhenOpened;
    const bool fadeIn = startFadeIn;
    const double seekTo = seekAfterOpen;
    const bool pause = pauseAfterOpen;
    asyncIndex = -1;
    startWhenOpened = false;
    startFadeIn = false;
    seekAfterOpen = -1.0;
    pauseAfterOpen = false;
    const bool file = asyncFile;
    const bool reopen = reopenAfterOpen;
    const bool switched = reopenAfterSwitch;
    const bool crossfaded = crossfadeWhenOpened;
    asyncFile = false;
    reopenAfterOpen = false;
    reopenAfterSwitch = false;
    crossfadeWhenOpened = false;
    if (!good(i) || tracks[i].path != asyncPath) return;
    if (file && !track.ok && !tracks[i].path.empty() && slot.path != tracks[i].path) {
        // The local copy of a network file did not open: the item's own path is tried, the opening otherwise the same.
        const int left = skipAttemptsLeft;
        asyncJob = idleWorker(openWorker, tracks[i].path, engine.channels()).start(tracks[i].path, engine.channels());
        asyncIndex = i;
        asyncFile = true;
        asyncSince = std::chrono::steady_clock::now();
        startWhenOpened = start;
        startFadeIn = fadeIn;
        seekAfterOpen = seekTo;
        pauseAfterOpen = pause;
        reopenAfterOpen = reopen;
        reopenAfterSwitch = switched;
        crossfadeWhenOpened = crossfaded;
        skipAttemptsLeft = left;
        return;
    }
    if (file) {
        if (track.ok && crossfaded && isPlaying() &&
            engine.crossfadeToOpened(std::move(track), tracks[i].path, effectiveStart(i), crossfadeSeconds,
                                     crossfadeCurve)) {
            skipAttemptsLeft = -1;
            crossfadedInto(i);
            prefetchNeighbourWaveforms(i);
            trailingSilenceSeconds(i);
            return;
        }
        if (track.ok && engine.loadOpened(std::move(track), tracks[i].path)) {
            skipAttemptsLeft = -1;
            // A reopened item continues rather than starts: resumeReopened returns it to its old
            // position, and onTrackLoaded is not called.
            if (reopen) {
                resumeReopened(i, seekTo, start);
                return;
            }
            onTrackLoaded(i);
            if (start) fadeInStart(i, fadeIn);
            return;
        }
        if (reopen) {
            failedReopen(i, switched);
            return;
        }
        // Reason and path are copied first because handling the failure may move on to other
        // items. The reason is stored only if index i still holds that path.
        const std::string failure = track.failure;
        const std::string path = tracks[i].path;
        failedBackgroundOpen(i, start, fadeIn, crossfaded);
        if (good(i) && tracks[i].path == path && !failure.empty()) tracks[i].failure = failure;
        return;
    }
    const std::string title = tracks[i].title;
    // An Emby address whose play session ended is dead: a fresh one is asked for (twice), the load stays pending.
    const HlsSessionQueries queries = HlsQueries();
    if (!track.ok && tracks[i].stream && tracks[i].streamSource == "EMBY" && !tracks[i].needsFreshUrl &&
        queries.playSessionEnded && queries.playSessionEnded(tracks[i].path)) {
        // The count belongs to one index at a time; a different failing stream starts again from
        // zero.
        if (i != deadStreamIndex) {
            deadStreamIndex = i;
            deadStreamAttempts = 0;
        }
        // The first and second failure ask for a new address; the third makes the count 3 and
        // falls through to marking the item unavailable. A successful load resets the count.
        if (++deadStreamAttempts <= 2) {
            platform::Log("stream: '%s' se nepodarilo otevrit - adresa je nejspis mrtva, zada se o cerstvou (pokus %d)",
                          title.c_str(), deadStreamAttempts);
            tracks[i].needsFreshUrl = true;
            // The item stays pending although no job runs. asyncFile is false here, so
            // checkOpenTimeouts does not give it up.
            asyncIndex = i;
            startWhenOpened = start;
            startFadeIn = fadeIn;
            seekAfterOpen = seekTo;
            pauseAfterOpen = pause;
            return;
        }
    }
    if (!track.ok) {
        platform::Log("stream: '%s' se nepodarilo otevrit (server neodpovedel nebo tok neumime)", title.c_str());
        markUnavailable(i);
        if (!track.failure.empty()) tracks[i].failure = track.failure;
        playing = false;
        return;
    }
    if (!engine.loadOpened(std::move(track), asyncPath)) {
        platform::Log("stream: '%s' se otevrel, ale nesel napojit do enginu", title.c_str());
        markUnavailable(i);
        return;
    }
    onTrackLoaded(i);
    deadStreamAttempts = 0;
    // The seek comes before the start, so that the fade-in begins at the target. The pause comes
    // last and is checked against isPlaying, since a toggle on a silent item would start it.
    if (seekTo > 0.0) seekInSession(i, seekTo);
    if (start) fadeInStart(i, fadeIn);
    if (pause && isPlaying()) togglePlayPause();
}

// Refuses the current item while it is active or loaded, because its position is reckoned from the
// old address and offset; reopenStreamAt changes both together with the playback.
bool Playlist::setStreamUrl(int i, const std::string& url) {
    if (!good(i) || !tracks[i].stream) return false;
    if (i == current && (active || engine.deckLoaded())) return false;
    if (!net::IsValidHttpUrl(url)) return false;
    tracks[i].path = url;
    tracks[i].sessionOffset = 0.0;
    tracks[i].needsFreshUrl = false;
    return true;
}

// x is a position in the whole title. The negated comparison also turns away NaN.
void Playlist::seekInSession(int i, double x) {
    if (!good(i) || !(x > 0.0)) return;
    if (!tracks[i].isHlsMaster()) {
        engine.seek(x);
        return;
    }
    const HlsSessionQueries queries = HlsQueries();
    // The server may begin the stream at a segment boundary before the target. With x = 100 and a
    // stream starting at 96, the offset becomes 96 and the engine seeks to 4. An unknown start
    // leaves the offset and position alone.
    const double s = queries.streamStartTime ? queries.streamStartTime(tracks[i].path) : -1.0;
    if (s < 0.0) return;
    tracks[i].sessionOffset = s;
    double d = x - s;
    if (d > 0.01)
        engine.seek(d);
    else
        d = 0.0;
    platform::Log("emby: tok zacina na %.2f s (hranice segmentu), cil %.2f s - dojizdi se %.2f s uvnitr toku", s, x, d);
}

// Tries the cheapest way first: a short jump within what is loaded, then a seek in the source, and
// last a reopening at the target.
void Playlist::seekStream(double x) {
    if (!good(current)) return;
    PlaylistTrack& t = tracks[current];
    const double L = t.length;
    double f = std::max(x, 0.0);
    // Stays a second short of the end: for a length of 200, a target of 250 becomes 199.
    if (L > 1.0 && f > L - 1.0) f = L - 1.0;
    // Both values count from the start of the stream, not of the title: with an offset of 600, a
    // target of 630 gives d = 30.
    const double P = position() - t.sessionOffset;
    const double d = f - t.sessionOffset;
    const HlsSessionQueries queries = HlsQueries();
    const double B = queries.playlistSeconds ? queries.playlistSeconds(t.path) : -1.0;
    const bool C = queries.canSeekInSource && queries.canSeekInSource(t.path);
    const char* kind = nullptr;
    // With B = 60 and P = 10, a target of d = 20 qualifies. d = 30 does not, being 20 seconds
    // ahead, and needs a source that can seek.
    if (B >= 0.0 && d >= 0.0 && P < d && d <= B - 1.0 && d - P <= 12.0)
        kind = "preskoceni v zasobe";
    else if (C && d >= 0.0)
        kind = "skok ve zdroji";
    const auto now = std::chrono::steady_clock::now();
    if (kind == nullptr) {
        if (streamReopened && now - lastStreamReopen < kReopenSpacing && now >= lastStreamReopen) {
            deferredStreamSeek = f; // only the latest target waits
            return;
        }
        // An older waiting target is dropped, or it would later override this newer one.
        deferredStreamSeek = -1.0;
        streamReopened = true;
        lastStreamReopen = now;
        reopenStreamAt(f);
        return;
    }
    deferredStreamSeek = -1.0;
    double landed = 0.0;
    if (engine.seekExact(d, &landed)) {
        platform::Log(
            "emby: skok na %.2f s se udelal UVNITR relace (%s; v toku %.2f s, dosedlo na %.2f s, nacteno %.1f s) "
            "- novy transkod se NESTARTUJE",
            f, kind, d, landed, B);
        return;
    }
    platform::Log("emby: skok uvnitr relace na %.2f s neprosel (%s; v toku %.2f s, nacteno %.1f s) - znovuotevira se "
                  "adresa",
                  f, kind, d, B);
    // The time is noted here too, so that the next seek needing a reopening keeps its distance
    // from this one.
    streamReopened = true;
    lastStreamReopen = now;
    reopenStreamAt(f);
}

// Without newUrl only an HLS master item can be reopened; with it, any stream item can. False
// means nothing was changed or started, apart from needsFreshUrl, which a new address clears
// early.
bool Playlist::reopenStreamAt(double x, const std::string* newUrl) {
    if (!good(current)) return false;
    PlaylistTrack& t = tracks[current];
    if (!t.isHlsMaster() && !(newUrl != nullptr && t.stream)) return false;
    const std::string u = newUrl != nullptr ? *newUrl : t.path;
    if (u.empty()) return false;
    double c = std::max(x, 0.0);
    if (t.length > 1.0 && c > t.length - 1.0) c = t.length - 1.0;
    if (newUrl != nullptr) t.needsFreshUrl = false;
    std::string address = u;
    double offset = 0.0;
    // Only a master playlist address can carry the start time. Others open from zero with offset
    // 0, and the whole distance is sought after loading.
    if (u.size() >= 11 && u.find("master.m3u8") != std::string::npos) {
        address = net::SetEmbyStartTimeTicks(u, c);
        offset = c;
    }
    if (address.empty()) return false;
    // Read before startTrack, which changes the playing state; the end of the method needs the old
    // one to leave a paused item paused.
    const bool wasPlaying = isPlaying();
    const bool wasMeant = playing;
    const int item = current;
    t.path = address;
    t.sessionOffset = offset;
    keepSessionUrl = true;
    startTrack(item, false, false);
    keepSessionUrl = false;
    if (c > 0.0) {
        // If the item is still opening, the seek is left for takeOpenResult; otherwise it is
        // already loaded and can be moved now. The pause below is split the same way.
        if (asyncIndex == item)
            seekAfterOpen = c;
        else
            seekInSession(item, c);
    }
    if (!wasPlaying && !wasMeant) {
        if (asyncIndex == item)
            pauseAfterOpen = true;
        else
            togglePlayPause();
    }
    return true;
}

// Network items and background opening: cues and stream loads run on the playlist's TrackOpenWorker and are taken
// by the tick; network files play from their local copies when those are ready.

#include "audio/engine/playlist.h"
#include "net/emby/emby_urls.h"
#include "net/http_open.h"
#include "platform/log.h"
#include "platform/network_path.h"

#include <mutex>

namespace {

std::mutex gCopyServiceMutex;
Playlist::NetworkCopyService gCopyService;

Playlist::NetworkCopyService CopyService() {
    std::lock_guard<std::mutex> lock(gCopyServiceMutex);
    return gCopyService;
}

} // namespace

void Playlist::SetNetworkCopyService(NetworkCopyService service) {
    std::lock_guard<std::mutex> lock(gCopyServiceMutex);
    gCopyService = std::move(service);
}

TrackOpenWorker& Playlist::ensureWorker() {
    if (openWorker && openWorker->abandoned()) {
        // Its thread may still hang on the network: destroying it would wait again. It ends on its own time.
        (void)openWorker.release();
    }
    if (!openWorker) openWorker = std::make_unique<TrackOpenWorker>();
    return *openWorker;
}

std::string Playlist::resolvePlayPath(const PlaylistTrack& item) const {
    if (!item.isFileItem() || !platform::IsNetworkPath(item.path)) return item.path;
    const NetworkCopyService service = CopyService();
    if (service.readyCopy) {
        std::string copy = service.readyCopy(item.path);
        if (!copy.empty()) return copy;
    }
    if (service.requestBackground) service.requestBackground(item.path);
    return item.path;
}

bool Playlist::loadTrackAsync(int i) {
    if (!good(i)) return false;
    const PlaylistTrack& t = tracks[i];
    if (t.radio || t.receiver || (t.stream && t.streamLive) || t.isPicture()) return loadTrack(i);
    applyPendingOutput();
    if (!engine.initialised() || engine.channels() == 0) return loadTrack(i);
    TrackOpenWorker& worker = ensureWorker();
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
    cueIndex = -1;
    if (!good(i) || tracks[i].path != cueOriginalPath) return; // moved, removed or changed meanwhile
    if (track.ok) {
        if (engine.loadOpened(std::move(track), tracks[i].path)) onTrackLoaded(i);
        return;
    }
    // The local copy did not open: the item's own path is tried once.
    if (slot.path != tracks[i].path && !tracks[i].path.empty()) {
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
    if (!good(i) || tracks[i].path != asyncPath) return;
    const std::string title = tracks[i].title.empty() ? tracks[i].path : tracks[i].title;
    if (!track.ok) {
        platform::Log("stream: '%s' se nepodarilo otevrit (server neodpovedel nebo tok neumime)", title.c_str());
        markUnavailable(i);
        playing = false;
        return;
    }
    if (!engine.loadOpened(std::move(track), asyncPath)) {
        platform::Log("stream: '%s' se otevrel, ale nesel napojit do enginu", title.c_str());
        markUnavailable(i);
        return;
    }
    onTrackLoaded(i);
    if (seekTo > 0.0) engine.seek(seekTo);
    if (start) fadeInStart(i, fadeIn);
    if (pause && isPlaying()) togglePlayPause();
}

bool Playlist::setStreamUrl(int i, const std::string& url) {
    if (!good(i) || !tracks[i].stream) return false;
    if (i == current && (active || engine.deckLoaded())) return false;
    if (!net::IsValidHttpUrl(url)) return false;
    tracks[i].path = url;
    tracks[i].sessionOffset = 0.0;
    tracks[i].needsFreshUrl = false;
    return true;
}

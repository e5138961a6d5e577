// Background opening of file items: the next item is opened ahead on a worker of its own while the current one
// plays, an item that has to be opened now is opened on the playlist's worker, and the tick takes the results. An
// opening that does not finish in time (a hung mount, a FIFO nobody writes) is given up: its worker is let go, the
// item is marked unavailable and the show goes on with the following item.

#include "audio/engine/playlist.h"
#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace {

std::atomic<bool> gBackgroundOpening{true};
std::atomic<double> gOpenLimitSeconds{10.0};

// How long before the end of an item the next one is asked for: enough for a slow disk, far less than an item.
constexpr double kPrepareLeadSeconds = 20.0;

std::mutex gOpenerMutex;
TrackOpenWorker::Opener gOpener;

TrackOpenWorker::Opener CurrentOpener() {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    return gOpener ? gOpener : TrackOpenWorker::Opener(OpenTrackFile);
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

void Playlist::SetBackgroundOpening(bool on) {
    gBackgroundOpening.store(on);
}

bool Playlist::BackgroundOpening() {
    return gBackgroundOpening.load();
}

void Playlist::SetTrackOpener(TrackOpenWorker::Opener opener) {
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    gOpener = std::move(opener);
}

void Playlist::SetOpenTimeLimit(double seconds) {
    gOpenLimitSeconds.store(seconds > 0.0 ? seconds : 10.0);
}

TrackOpenWorker& Playlist::idleWorker(std::unique_ptr<TrackOpenWorker>& worker, const std::string& path,
                                      uint32_t channels) {
    // A worker still inside an opening would run the new request only after it: it is let go instead (its thread
    // owns what it uses and ends on its own time), unless it opens the very file asked for, which then answers.
    if (worker && !worker->abandoned() && worker->busy() && !worker->opening(path, channels)) worker->abandon();
    if (worker && worker->abandoned()) worker.reset();
    if (!worker) worker = std::make_unique<TrackOpenWorker>(CurrentOpener());
    return *worker;
}

bool Playlist::opensAhead(const PlaylistTrack& t) {
    if (t.isFileItem()) return !t.isPicture();
    return BackgroundOpening() && t.stream && !t.streamLive && !t.isHlsMaster() && t.streamSource != "EMBY";
}

double Playlist::currentStreamLength() const {
    if (!good(current)) return 0.0;
    const PlaylistTrack& t = tracks[static_cast<size_t>(current)];
    if (!t.stream || t.streamLive || !(t.length > 0.0)) return 0.0;
    return t.isHlsMaster() ? std::max(0.0, t.length - t.sessionOffset) : t.length;
}

void Playlist::dropPrepared() {
    preparedIndex = -1;
    preparedDone = false;
    prepared = OpenedTrack();
    preparedPath.clear();
}

void Playlist::prepareNextItem(double remaining) {
    if (!BackgroundOpening() || preparedFor == current || !good(current)) return;
    // A crossfade longer than the usual lead needs its item earlier.
    const double lead = std::max(kPrepareLeadSeconds, (crossfade ? crossfadeSeconds : 0.0) + 5.0);
    if (!(remaining > 0.0) || remaining > lead) return;
    if (!engine.initialised() || engine.channels() == 0) return;
    preparedFor = current;
    const int m = upcomingIndex();
    dropPrepared();
    if (!good(m) || m == current) return;
    const PlaylistTrack& t = tracks[m];
    if (!opensAhead(t) || t.availability == 2 || t.path.empty()) return;
    preparedIndex = m;
    preparedPath = t.path;
    preparedSince = std::chrono::steady_clock::now();
    const std::string path = resolvePlayPath(t);
    preparedJob = idleWorker(nextWorker, path, engine.channels()).start(path, engine.channels());
    // Its silences are measured ahead as well (asking is all these calls do here).
    effectiveStart(m);
    trailingSilenceSeconds(m);
}

void Playlist::startFileOpening(int i) {
    const PlaylistTrack& t = tracks[i];
    const std::string path = resolvePlayPath(t);
    asyncJob = idleWorker(openWorker, path, engine.channels()).start(path, engine.channels());
    asyncIndex = i;
    asyncPath = t.path;
    asyncFile = true;
    asyncSince = std::chrono::steady_clock::now();
    skipAttemptsLeft = -1;
    reopenAfterSwitch = false;
}

void Playlist::reopenInBackground(int i, double position, bool start) {
    if (!good(i)) return;
    cueIndex = -1;
    startFileOpening(i);
    reopenAfterOpen = true;
    crossfadeWhenOpened = false;
    startWhenOpened = start;
    startFadeIn = false;
    seekAfterOpen = position;
    pauseAfterOpen = false;
    current = i;
    if (start) {
        playing = true;
        active = true;
        stopped = false;
    }
}

void Playlist::resumeReopened(int i, double position, bool start) {
    if (good(i)) tracks[i].failure.clear();
    current = i;
    leavePicture();
    endFadeStarted = false;
    gaplessTriedFor = -1;
    preparedFor = -1;
    applyLoopRegion();
    if (position > 0.0) engine.seek(position);
    if (start) {
        engine.startWithFadeIn(0.02, 0);
        playing = true;
    }
}

void Playlist::prepareTwin() {
    if (!good(current) || !engine.initialised() || engine.channels() == 0) return;
    const PlaylistTrack& t = tracks[current];
    if (!t.isFileItem() || t.isPicture() || t.path.empty() || t.availability == 2) return;
    // Asked once per item: a failed or hung opening is not repeated every frame.
    if (twinPath == t.path) return;
    dropTwin();
    twinPath = t.path;
    const std::string path = resolvePlayPath(t);
    twinJob = idleWorker(twinWorker, path, engine.channels()).start(path, engine.channels());
}

void Playlist::takeTwinResult() {
    if (twinPath.empty() || twinDone || !twinWorker) return;
    OpenResultSlot slot;
    slot.track = &twin;
    if (!twinWorker->takeResult(slot) || slot.job != twinJob) return;
    twinDone = true;
}

bool Playlist::takeTwin(OpenedTrack* track) {
    if (!twinDone || !twin.ok || !good(current) || tracks[current].path != twinPath) return false;
    *track = std::move(twin);
    dropTwin(); // the next frame asks for another
    return true;
}

void Playlist::dropTwin() {
    twinPath.clear();
    twinDone = false;
    twin = OpenedTrack();
}

void Playlist::takePreparedResult() {
    if (preparedIndex < 0 || preparedDone || !nextWorker) return;
    OpenResultSlot slot;
    slot.track = &prepared;
    if (!nextWorker->takeResult(slot) || slot.job != preparedJob) return;
    if (!good(preparedIndex) || tracks[preparedIndex].path != preparedPath) {
        dropPrepared(); // the list changed meanwhile
        return;
    }
    if (!prepared.ok && slot.path != preparedPath && !preparedPath.empty()) {
        // The local copy of a network file did not open: the item's own path is opened ahead instead.
        preparedJob = idleWorker(nextWorker, preparedPath, engine.channels()).start(preparedPath, engine.channels());
        preparedSince = std::chrono::steady_clock::now();
        return;
    }
    preparedDone = true;
    // A stream opened ahead shows its length from now on, as a file read by the metadata loader does.
    if (prepared.ok) takeStreamLength(preparedIndex);
    if (!prepared.ok) {
        platform::Log("prehravani: \"%s\" nejde otevrit, bude preskocena", preparedPath.c_str());
        markUnavailable(preparedIndex);
        passOverPrepared();
    }
}

void Playlist::passOverPrepared() {
    // The item after it is opened ahead at once, so that the join (crossfade or gapless) goes to the next item that
    // plays, as it would have gone to this one.
    if (aheadFailedFor != current) aheadFailed.clear();
    aheadFailedFor = current;
    aheadFailed.push_back(preparedPath);
    dropPrepared();
    preparedFor = -1;
}

bool Playlist::openForJoin(int i, OpenedTrack* track) {
    if (BackgroundOpening()) return takePrepared(i, track);
    if (!good(i)) return false;
    *track = OpenTrackFile(tracks[i].path, engine.channels());
    if (track->ok) return true;
    platform::Log("prehravani: \"%s\" nejde otevrit, bude preskocena", tracks[i].path.c_str());
    markUnavailable(i);
    if (tracks[i].isFileItem()) tracks[i].failure = track->failure;
    preparedPath = tracks[i].path;
    passOverPrepared();
    return false;
}

bool Playlist::takePrepared(int i, OpenedTrack* track) {
    if (preparedIndex != i || !preparedDone || !prepared.ok || !good(i) || tracks[i].path != preparedPath) return false;
    *track = std::move(prepared);
    dropPrepared();
    return true;
}

void Playlist::checkOpenTimeouts() {
    const double limit = gOpenLimitSeconds.load();
    if (preparedIndex >= 0 && !preparedDone && SecondsSince(preparedSince) > limit) {
        if (good(preparedIndex) && tracks[preparedIndex].path == preparedPath) {
            platform::Log("prehravani: \"%s\" se neotevrela do %.0f s (soubor neodpovida), preskakuji",
                          preparedPath.c_str(), limit);
            markUnavailable(preparedIndex);
        }
        if (nextWorker) nextWorker->abandon();
        nextWorker.reset();
        passOverPrepared();
    }
    if (asyncIndex >= 0 && asyncFile && SecondsSince(asyncSince) > limit) {
        const int i = asyncIndex;
        const bool start = startWhenOpened;
        const bool fadeIn = startFadeIn;
        asyncIndex = -1;
        asyncFile = false;
        startWhenOpened = false;
        if (openWorker) openWorker->abandon();
        openWorker.reset();
        const bool crossfaded = crossfadeWhenOpened;
        const bool reopen = reopenAfterOpen;
        const bool switched = reopenAfterSwitch;
        reopenAfterOpen = false;
        reopenAfterSwitch = false;
        crossfadeWhenOpened = false;
        if (good(i) && tracks[i].path == asyncPath) {
            platform::Log("prehravani: \"%s\" se neotevrela do %.0f s (soubor neodpovida), preskakuji",
                          asyncPath.c_str(), limit);
            if (reopen) {
                failedReopen(i, switched);
                return;
            }
            failedBackgroundOpen(i, start, fadeIn, crossfaded);
            if (good(i)) tracks[i].failure = TrackOpenWorker::kFileNotAnswering;
        }
    }
}

void Playlist::failedBackgroundOpen(int i, bool start, bool fadeIn, bool crossfaded) {
    const int left = skipAttemptsLeft;
    skipAttemptsLeft = -1;
    markUnavailable(i);
    if (!start || !playing) return;
    if (!pendingSkip) {
        if (crossfaded) return; // the playing item goes on
        // Started without skipping: nothing else is tried, and nothing plays.
        playing = false;
        active = false;
        return;
    }
    if (left >= 0) {
        platform::Log("prehravani: \"%s\" taky nejde otevrit", tracks[i].path.c_str());
        tryFollowingItems(i, left, fadeIn, crossfaded);
        return;
    }
    platform::Log("prehravani: \"%s\" nejde otevrit, zkousim dalsi skladbu", tracks[i].path.c_str());
    if (count() < 2) {
        if (!(crossfaded && isPlaying())) stopNothingOpens();
        return;
    }
    tryFollowingItems(i, count() - 1, fadeIn, crossfaded);
}

void Playlist::failedReopen(int i, bool switched) {
    // The item stays where it is (the choice may be taken back); nothing else is tried.
    if (switched) platform::Log("zvukova stopa: \"%s\" po prepnuti nejde otevrit", tracks[i].path.c_str());
    playing = false;
    active = false;
}

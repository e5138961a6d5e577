#include "audio/engine/playlist.h"

#include "audio/decode/decoder_settings.h"
#include "audio/decode/ffmpeg_reader.h"
#include "audio/engine/meta_loader.h"
#include "audio/engine/player.h"
#include "audio/engine/track_analysis.h"
#include "audio/engine/track_probe.h"
#include "audio/engine/waveform_cache.h"
#include "net/emby/emby_urls.h"
#include "net/failure_text.h"
#include "platform/log.h"
#include "platform/network_path.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

std::atomic<uint64_t> TrackRemovalCount{0};

namespace {
// How long before the end of an item the next one is queued for a gapless hand-over: enough for the next file to be
// opened and its beginning decoded.
constexpr double kGaplessLeadSeconds = 2.0;
// Less than this left of a crossfade's fade-out that ran alone: the next item follows the end instead of coming in.
constexpr double kLateCrossfadeSeconds = 0.1;
} // namespace

namespace {
std::atomic<uint64_t> gPlaylistSerial{0};
}

Playlist::Playlist(std::string playlistName) : serial(++gPlaylistSerial), name(std::move(playlistName)) {}

Playlist::~Playlist() {
    if (!tracks.empty()) TrackRemovalCount.fetch_add(1);
    // The workers share what their threads touch: one inside an opening is let go, an idle one ends at once.
    openWorker.reset();
    nextWorker.reset();
    twinWorker.reset();
    abandonRouteOpening();
    detachOutput();
}

// ---- accessors ----

bool Playlist::isPlaying() const {
    if (showingPicture) return playing;
    return engine.isPlaying() && !pausing && !hardStopped;
}

bool Playlist::isPlayingOrStarting() const {
    return isPlaying() || (asyncIndex >= 0 && startWhenOpened && !pauseAfterOpen && !hardStopped);
}

bool Playlist::isImageItem(int i) const {
    return good(i) && tracks[i].isPicture();
}

void Playlist::selectAll() {
    selection.clear();
    for (int i = 0; i < count(); ++i)
        selection.push_back(i);
}

void Playlist::toggleSelected(int i) {
    auto it = std::find(selection.begin(), selection.end(), i);
    if (it != selection.end())
        selection.erase(it);
    else
        selection.push_back(i);
}

void Playlist::setStartOffset(int i, double s) {
    if (good(i)) tracks[i].startOffset = s < 0.0 ? -1.0 : s;
}
void Playlist::setEndOffset(int i, double s) {
    if (good(i)) tracks[i].endOffset = s < 0.0 ? -1.0 : s;
}
void Playlist::clearStartOffset(int i) {
    if (good(i)) tracks[i].startOffset = -1.0;
}
void Playlist::setFadeOutSeconds(int i, double s) {
    if (good(i)) tracks[i].fadeOutSec = s > 0.0 ? s : 0.0;
}
void Playlist::setFadeInShape(int i, int v) {
    if (good(i)) tracks[i].fadeInShape = v;
}
void Playlist::setFadeOutShape(int i, int v) {
    if (good(i)) tracks[i].fadeOutShape = v;
}
void Playlist::setPlayed(int i, bool v) {
    if (good(i)) tracks[i].played = v;
}

void Playlist::setImageSeconds(int i, double s) {
    if (good(i)) tracks[i].imageSeconds = std::clamp(s, 0.5, 3600.0);
}
void Playlist::setImageTransition(int i, int type, int ms) {
    if (!good(i)) return;
    tracks[i].imageTransition = type;
    tracks[i].imageTransitionMs = std::clamp(ms, 0, 10000);
}
void Playlist::setImageRandomMask(int i, uint64_t mask) {
    if (good(i)) tracks[i].imageRandomMask = mask & 0x1FFFE7FDFFFFull;
}
void Playlist::setSubtitleSel(int i, const std::string& text) {
    if (good(i)) tracks[i].subtitleSel = text;
}

void Playlist::setLoopRegion(int i, double start, double end, bool enabled) {
    if (!good(i)) return;
    tracks[i].loopStart = start;
    tracks[i].loopEnd = end;
    tracks[i].loopEnabled = enabled;
    if (i == current) applyLoopRegion();
}

void Playlist::applyLoopRegion() {
    if (good(current)) {
        const PlaylistTrack& t = tracks[current];
        if (t.loopStart >= 0.0 && t.loopStart < t.loopEnd) {
            engine.setLoopRegion(t.loopStart, t.loopEnd, t.loopEnabled);
            return;
        }
    }
    engine.setLoopRegion(0.0, 0.0, false);
}

bool Playlist::takePlayStateFlag() {
    const bool v = scrollToCurrent;
    scrollToCurrent = false;
    return v;
}

void Playlist::refreshSums() const {
    if (sums_.revision == tracks.revision()) return;
    auto contribution = [](const PlaylistTrack& t) {
        return std::pair<double, double>(t.isLocal() ? t.length : 0.0, t.isLocal() && t.played ? t.length : 0.0);
    };
    std::vector<int32_t>& rows = sums_.changedRows;
    rows.clear();
    if (sums_.rows.size() == tracks.size() && tracks.changedRowsSince(sums_.revision, rows)) {
        for (int32_t r : rows) {
            const auto now = contribution(tracks[static_cast<size_t>(r)]);
            auto& was = sums_.rows[static_cast<size_t>(r)];
            sums_.total += now.first - was.first;
            sums_.played += now.second - was.second;
            was = now;
        }
    } else {
        sums_.rows.resize(tracks.size());
        sums_.total = sums_.played = 0.0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            sums_.rows[i] = contribution(tracks[i]);
            sums_.total += sums_.rows[i].first;
            sums_.played += sums_.rows[i].second;
        }
    }
    sums_.revision = tracks.revision();
}

double Playlist::totalDuration() const {
    refreshSums();
    return sums_.total;
}

double Playlist::elapsedSeconds() const {
    refreshSums();
    double sum = sums_.played;
    if (good(current) && tracks[current].isLocal()) {
        if (tracks[current].played) sum -= tracks[current].length;
        sum += engine.position();
    }
    return sum;
}

double Playlist::remainingSeconds() const {
    return std::max(0.0, totalDuration() - elapsedSeconds());
}

double Playlist::selectedDuration() const {
    double sum = 0.0;
    for (int i : selection)
        if (good(i) && tracks[i].isLocal()) sum += tracks[i].length;
    return sum;
}

// ---- playback control ----

double Playlist::effectiveStart(int i) {
    if (!good(i)) return 0.0;
    const PlaylistTrack& t = tracks[i];
    if (t.radio || t.receiver || (t.stream && t.streamLive)) return 0.0;
    if (t.startOffset >= 0.0) return t.startOffset;
    if (!skipLeadingSilence) return 0.0;
    if (t.leadingSilenceEnd >= 0.0 && t.leadingSilenceDb == skipSilenceDb) return t.leadingSilenceEnd;
    const float threshold = std::pow(10.0f, skipSilenceDb / 20.0f);
    // In the background mode no file is read on the interface thread, network files in no mode: the analyzer
    // measures them and the tick applies it (a leading silence still playing is skipped then).
    if (BackgroundOpening() || platform::IsNetworkPath(t.path)) {
        TrackAnalyzer::instance().request(t.path, threshold, tailSilenceWindowSec);
        return 0.0;
    }
    PlaylistTrack& item = tracks[i];
    item.leadingSilenceEnd = audio::MeasureLeadingSilence(item.path, threshold, 60.0f);
    item.leadingSilenceDb = skipSilenceDb;
    return item.leadingSilenceEnd;
}

double Playlist::trailingSilenceSeconds(int i) {
    if (!skipTrailingSilence || !good(i) || !tracks[i].isLocal()) return 0.0;
    const PlaylistTrack& t = tracks[i];
    if (t.trailingSilence >= 0.0 && t.trailingSilenceDb == skipSilenceDb && t.trailingWindowSec == tailSilenceWindowSec)
        return t.trailingSilence;
    const float threshold = std::pow(10.0f, skipSilenceDb / 20.0f);
    if (BackgroundOpening() || platform::IsNetworkPath(t.path)) {
        TrackAnalyzer::instance().request(t.path, threshold, tailSilenceWindowSec);
        return 0.0;
    }
    PlaylistTrack& item = tracks[i];
    item.trailingSilence = audio::MeasureTrailingSilence(item.path, threshold, tailSilenceWindowSec);
    item.trailingSilenceDb = skipSilenceDb;
    item.trailingWindowSec = tailSilenceWindowSec;
    return item.trailingSilence;
}

void Playlist::prefetchNeighbourWaveforms(int i) {
    if (count() < 2) return;
    for (int k : {i - 2, i + 2, i - 1, i + 1}) {
        if (!good(k)) continue;
        const PlaylistTrack& t = tracks[k];
        if (t.isLocal() && !t.path.empty() && !t.isPicture()) WaveformCache::instance().requestSoon(t.path);
    }
}

void Playlist::preferInView(const std::vector<int>& rows) const {
    // Back to front: each goes to the front of its queue, so the first row in view ends up first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!good(*it)) continue;
        const PlaylistTrack& t = tracks[static_cast<size_t>(*it)];
        if (!t.isFileItem() || t.path.empty()) continue;
        library::MetaLoader::instance().requestSoon(t.path);
        if (t.isLocal() && !t.isPicture()) WaveformCache::instance().requestSoon(t.path);
    }
}

std::shared_ptr<const audio::WaveformEnvelope> Playlist::currentWaveform() const {
    if (!good(current) || !tracks[current].isFileItem() || tracks[current].path.empty()) return {};
    return WaveformCache::instance().get(tracks[current].path);
}

void Playlist::noteStarted(int i) const {
    if (good(i))
        platform::Log("prehravani: playlist '%s' hraje radek %d \"%s\"", name.c_str(), i + 1,
                      tracks[static_cast<size_t>(i)].path.c_str());
}

void Playlist::notePassedOver(int i) const {
    const int n = count();
    if (!good(i) || !good(current) || i == current) return;
    for (int j = (current + 1) % n, steps = 0; j != i && steps < n; j = (j + 1) % n, ++steps) {
        const PlaylistTrack& t = tracks[static_cast<size_t>(j)];
        if (t.availability == 2)
            platform::Log("prehravani: \"%s\" je znama jako nedostupna, preskakuji bez otevirani", t.path.c_str());
    }
}

void Playlist::fadeInStart(int i, bool wantPlayFadeIn) {
    noteStarted(i);
    if (good(i) && tracks[i].fadeInSec > 0.0) {
        engine.startWithFadeIn(tracks[i].fadeInSec, tracks[i].fadeInShape);
        return;
    }
    engine.startWithFadeIn(wantPlayFadeIn && playFadeIn ? playFadeInSeconds : 0.02, 0);
}

void Playlist::followCurrent() {
    if (followActiveTrack && good(current)) {
        cursor = current;
        anchor = current;
        scrollToCurrent = true;
    }
}

void Playlist::takeDecodedLength(int i) {
    const double len = engine.length();
    if (len <= 0.0 || !good(i)) return;
    const PlaylistTrack& t = std::as_const(tracks)[static_cast<size_t>(i)];
    // A length measured by decoding the file stands against the header's guess the engine starts with again.
    if (t.lengthDecoded && len > t.length) return;
    // Data that ended because its source failed (a network share gone) is no measure of the file.
    std::string failure;
    if (engine.sourceFailed(&failure)) return;
    setDecodedLength(i, len);
}

void Playlist::setDecodedLength(int i, double seconds) {
    if (!good(i) || !(seconds > 0.0)) return;
    const PlaylistTrack& t = std::as_const(tracks)[static_cast<size_t>(i)];
    if (t.lengthDecoded && t.length == seconds) return;
    PlaylistTrack& item = tracks[static_cast<size_t>(i)];
    // The average bit rate read with the header was worked out over the length the header promised.
    if (item.length > 0.0 && item.bitrateKbps > 0 && std::fabs(item.length - seconds) > 0.5)
        item.bitrateKbps = static_cast<uint32_t>(std::lround(item.bitrateKbps * item.length / seconds));
    item.length = seconds;
    item.lengthDecoded = true;
}

void Playlist::leavePicture() {
    showingPicture = false;
    pictureElapsed = 0.0;
    pictureDuration = 0.0;
}

void Playlist::onTrackLoaded(int i) {
    if (good(i)) tracks[i].failure.clear();
    current = i;
    leavePicture();
    endFadeStarted = false;
    gaplessTriedFor = -1;
    preparedFor = -1;
    takeDecodedLength(i);
    takeStreamLength(i);
    if (tracks[i].isFileItem()) {
        prefetchNeighbourWaveforms(i);
        WaveformCache::instance().requestNow(tracks[i].path);
    }
    const double start = effectiveStart(i);
    if (start > 0.01) engine.seek(start);
    trailingSilenceSeconds(i);
    applyLoopRegion();
    requestCopyOfNext(i);
}

void Playlist::followHandOver() {
    if (!engine.takeHandOver()) {
        if (!engine.nextQueued()) gaplessIndex = -1;
        return;
    }
    const int m = gaplessIndex;
    gaplessIndex = -1;
    gaplessTriedFor = -1;
    preparedFor = -1;
    std::string failure;
    noteDamage(current, engine.takeHandOverDamage());
    if (engine.takeHandOverFailure(&failure) && good(current)) {
        // The item ended because its source failed (a network failure after the reconnects): it counts as failing.
        markUnavailable(current);
        tracks[current].failure = net::DescribeSourceFailure(failure);
        platform::Log("prehravani: \"%s\" selhalo behem prehravani: %s", tracks[current].path.c_str(),
                      tracks[current].failure.c_str());
    }
    if (good(current)) tracks[current].played = true;
    if (!good(m)) return;
    // The engine started the item at its effective start already; no seek (it would dip).
    notePassedOver(m);
    noteStarted(m);
    current = m;
    leavePicture();
    endFadeStarted = false;
    takeDecodedLength(m);
    takeStreamLength(m);
    if (tracks[m].isFileItem()) WaveformCache::instance().requestNow(tracks[m].path);
    trailingSilenceSeconds(m);
    applyLoopRegion();
    followCurrent();
}

void Playlist::crossfadedInto(int i) {
    notePassedOver(i);
    noteStarted(i);
    lastCrossfadeWasSeek = false;
    current = i;
    applyLoopRegion();
    endFadeStarted = false;
    gaplessTriedFor = -1;
    preparedFor = -1;
    takeDecodedLength(i);
    takeStreamLength(i);
    if (tracks[i].isFileItem()) WaveformCache::instance().requestNow(tracks[i].path);
    followCurrent();
}

double Playlist::endPoint(double L) {
    if (!good(current)) return 0.0;
    const PlaylistTrack& t = tracks[current];
    if (t.endOffset >= 0.0 && L > t.endOffset && t.endOffset > effectiveStart(current) + 0.05) return t.endOffset;
    if (skipTrailingSilence) {
        const double h = trailingSilenceSeconds(current);
        if (h > 0.05 && L > h) return L - h;
    }
    return 0.0;
}

bool Playlist::openFileItem(int i) {
    return engine.load(tracks[i].path);
}

bool Playlist::loadTrack(int i) {
    if (!good(i)) return false;
    cueIndex = -1;
    stopped = false;
    PlaylistTrack& t = tracks[i];
    if (t.isPicture()) {
        engine.unload();
        current = i;
        showingPicture = true;
        pictureElapsed = 0.0;
        pictureLastTick = std::chrono::steady_clock::now();
        pictureDuration = t.imageSeconds;
        return true;
    }
    // Whatever this item is, the picture before it is over: its timer and its elapsed time belong to it alone. Kept
    // until the item's opening arrives, they would make the playlist's start wait for a picture's timer (the item
    // would open but never start) and the picture's time would be read as the new item's position.
    leavePicture();
    applyPendingOutput();
    asyncIndex = -1;
    asyncFile = false;
    reopenAfterOpen = false;
    crossfadeWhenOpened = false;
    startWhenOpened = false;
    seekAfterOpen = -1.0;
    pauseAfterOpen = false;
    bool ok = false;
    if (t.radio) {
        if (!engine.openRadio(t.path)) {
            platform::Log("radio: '%s' nelze otevrit - engine nema vystup", t.path.c_str());
            return false;
        }
        radioPendingIndex = i;
        ok = true;
    } else if (t.receiver) {
        engine.openReceiver(ReceiverName());
        return false;
    } else if (t.stream) {
        // An ordinary load starts an HLS session item from its beginning.
        if (!keepSessionUrl && t.isHlsMaster()) {
            t.path = net::SetEmbyStartTimeTicks(t.path, 0.0);
            t.sessionOffset = 0.0;
        }
        OpenedTrack ready;
        if (BackgroundOpening() && takePrepared(i, &ready)) {
            // Opened ahead for its turn.
            ok = engine.loadOpened(std::move(ready), t.path);
        } else if (engine.initialised() && engine.channels() != 0) {
            // Addresses open on the worker: a slow server never holds up the interface.
            TrackOpenWorker& worker = ensureWorker();
            engine.unload();
            asyncJob = worker.start(t.path, engine.channels());
            asyncIndex = i;
            asyncPath = t.path;
            startWhenOpened = false;
            ok = true;
        } else {
            ok = engine.load(t.path);
        }
    } else if (BackgroundOpening() && engine.initialised() && engine.channels() != 0) {
        // Files open on a worker as well: a hung mount or a FIFO must not hold up the interface. The item opened
        // ahead is attached at once; any other is taken by the tick when it is open (or skipped after the limit).
        OpenedTrack ready;
        if (takePrepared(i, &ready)) {
            ok = engine.loadOpened(std::move(ready), t.path);
        } else {
            engine.unload();
            startFileOpening(i);
            ok = true;
        }
    } else {
        ok = openFileItem(i);
    }
    if (!ok) return false;
    if (asyncIndex != i) onTrackLoaded(i);
    return true;
}

bool Playlist::openTrack(int i) {
    // A film without sound opens as silence of its picture's length (OpenTrackFile), so it needs no timed fallback.
    return loadTrack(i);
}

void Playlist::noteDamage(int i, bool damaged) {
    if (!damaged || !good(i) || std::as_const(tracks)[static_cast<size_t>(i)].damaged) return;
    tracks[static_cast<size_t>(i)].damaged = true;
    platform::Log("prehravani: \"%s\" je poskozeny soubor (useknuty nebo s vadnymi daty) - hraje se dal",
                  tracks[static_cast<size_t>(i)].path.c_str());
}

void Playlist::markUnavailable(int i) {
    if (good(i) && !engine.lastOpenFailure().empty()) tracks[i].failure = engine.lastOpenFailure();
    if (good(i) && tracks[i].isFileItem()) {
        tracks[i].availability = 2;
        library::MetaLoader::instance().request(tracks[i].path);
    }
}

void Playlist::startTrack(int i, bool wantPlayFadeIn, bool skipFailing) {
    if (!good(i)) return;
    // Without any output the items would all fail to open, be marked unplayable and the list reported run out: the
    // fault is the route's, said so once, and nothing is tried until a device opens.
    if (outputMissing && !engine.initialised() && !tracks[i].isPicture()) {
        platform::Log("prehravani: playlist '%s' nema vystup (%s nejde otevrit) - nehraje", name.c_str(),
                      RouteLogName(routePlayer, output).c_str());
        playing = false;
        active = false;
        return;
    }
    cueIndex = -1;
    pausing = false;
    hardStopped = false;
    if (skipFailing && tracks[i].availability == 2) {
        platform::Log("prehravani: \"%s\" je znama jako nedostupna, preskakuji bez otevirani", tracks[i].path.c_str());
    } else if (openTrack(i)) {
        if (asyncIndex == i) pendingSkip = skipFailing; // the opening's failure is met by the tick
        startOpenedItem(i, wantPlayFadeIn);
        return;
    } else {
        markUnavailable(i);
        if (!skipFailing) return;
    }
    platform::Log("prehravani: \"%s\" nejde otevrit, zkousim dalsi skladbu", tracks[i].path.c_str());
    if (count() < 2) {
        stopNothingOpens();
        return;
    }
    tryFollowingItems(i, count() - 1, wantPlayFadeIn, false);
}

void Playlist::stopNothingOpens() {
    platform::Log("prehravani: zadna skladba v playlistu nejde otevrit, zastavuji");
    playing = false;
    active = false;
}

void Playlist::tryFollowingItems(int from, int left, bool wantPlayFadeIn, bool crossfaded) {
    const int n = count();
    int j = from;
    while (left > 0) {
        --left;
        if (++j >= n) {
            if (!loop) break;
            j = 0;
        }
        if (tracks[j].availability == 2) continue; // known unavailable: passed over without a word
        if (crossfaded && isPlaying()) {
            // Something still plays: the next item is crossfaded into as the failed one would have been.
            playTrack(j, wantPlayFadeIn, true);
            if (asyncIndex == j && crossfadeWhenOpened) skipAttemptsLeft = left;
            return;
        }
        if (openTrack(j)) {
            startOpenedItem(j, wantPlayFadeIn);
            if (asyncIndex == j) {
                skipAttemptsLeft = left;
                pendingSkip = true;
            }
            return;
        }
        markUnavailable(j);
        platform::Log("prehravani: \"%s\" taky nejde otevrit", tracks[j].path.c_str());
    }
    if (crossfaded && isPlaying()) return; // the playing item goes on
    stopNothingOpens();
}

void Playlist::startOpenedItem(int k, bool wantPlayFadeIn) {
    if (!showingPicture) {
        if (k == asyncIndex) {
            startWhenOpened = true;
            startFadeIn = wantPlayFadeIn;
        } else {
            fadeInStart(k, wantPlayFadeIn);
        }
    } else {
        noteStarted(k);
    }
    playing = true;
    active = true;
    stopped = false;
    followCurrent();
}

void Playlist::playTrack(int i, bool wantPlayFadeIn, bool skipFailing) {
    if (!good(i)) return;
    followHandOver();
    const PlaylistTrack& t = tracks[i];
    if (!t.isPicture()) applyPendingOutput();
    OpenedTrack ahead;
    if (crossfade && crossfadeOnManualSwitch && t.isLocal() && !showingPicture && !t.isPicture() && isPlaying()) {
        bool crossed = false;
        if (!BackgroundOpening()) {
            crossed = engine.crossfadeTo(t.path, effectiveStart(i), crossfadeSeconds, crossfadeCurve);
        } else if (takePrepared(i, &ahead)) {
            crossed =
                engine.crossfadeToOpened(std::move(ahead), t.path, effectiveStart(i), crossfadeSeconds, crossfadeCurve);
        } else if (t.isFileItem() && t.availability != 2 && !t.path.empty() && engine.initialised() &&
                   engine.channels() != 0) {
            // The item opens on the worker while the current one goes on; the tick crossfades into it when it is
            // there (or gives it up after the limit).
            cueIndex = -1;
            pendingSwitch = -1;
            startFileOpening(i);
            reopenAfterOpen = false;
            crossfadeWhenOpened = true;
            startWhenOpened = true;
            startFadeIn = wantPlayFadeIn;
            pendingSkip = skipFailing;
            seekAfterOpen = -1.0;
            pauseAfterOpen = false;
            playing = true;
            active = true;
            stopped = false;
            return;
        }
        if (crossed) {
            crossfadedInto(i);
            prefetchNeighbourWaveforms(i);
            trailingSilenceSeconds(i);
            playing = true;
            active = true;
            stopped = false;
            return;
        }
    }
    if (showingPicture || !isPlaying()) {
        startTrack(i, wantPlayFadeIn, skipFailing);
        return;
    }
    engine.fadeOut(0.012, 0);
    pendingSwitch = i;
    pendingFadeIn = wantPlayFadeIn;
    pendingSkip = skipFailing;
    pendingTicks = 0;
    playing = true;
    active = true;
    stopped = false;
}

int Playlist::nextIndex() {
    const int n = count();
    if (n == 0) return -1;
    const int ref = pendingSwitch >= 0 ? pendingSwitch : current;
    if (!shuffle || n < 2) return ref + 1;
    if (BackgroundOpening()) {
        if (shuffleAheadFor == ref && good(shuffleAhead) && shuffleAhead != ref) return shuffleAhead;
        shuffleAhead = -1;
    }
    // The pick is kept (background mode) for the item opened ahead and whatever takes the next item after it.
    auto keep = [&](int pick) {
        if (BackgroundOpening()) {
            shuffleAhead = pick;
            shuffleAheadFor = ref;
        }
        return pick;
    };
    if (!shuffleNoRepeat) {
        int m;
        do {
            m = std::rand() % n;
        } while (m == ref);
        return keep(m);
    }
    if (shufflePlayedSize != static_cast<size_t>(n)) {
        shufflePlayed.assign(n, false);
        shufflePlayedSize = n;
    }
    if (good(ref)) shufflePlayed[ref] = true;
    std::vector<int> candidates;
    for (int k = 0; k < n; ++k)
        if (k != ref && !shufflePlayed[k]) candidates.push_back(k);
    if (candidates.empty()) {
        shufflePlayed.assign(n, false);
        for (int k = 0; k < n; ++k)
            if (k != ref) candidates.push_back(k);
    }
    const int pick = candidates[std::rand() % static_cast<int>(candidates.size())];
    shufflePlayed[pick] = true;
    return keep(pick);
}

int Playlist::upcomingIndex() {
    const int n = count();
    int m = nextIndex();
    if (m >= n) m = loop ? 0 : -1;
    if (!good(m)) return -1;
    auto passedOver = [&](int k) {
        const PlaylistTrack& t = tracks[k];
        return t.availability == 2 || (aheadFailedFor == current &&
                                       std::find(aheadFailed.begin(), aheadFailed.end(), t.path) != aheadFailed.end());
    };
    for (int tries = 1; tries < n && passedOver(m); ++tries) {
        if (++m >= n) {
            if (!loop) return -1;
            m = 0;
        }
    }
    return passedOver(m) ? -1 : m;
}

void Playlist::next() {
    if (tracks.empty()) return;
    followHandOver();
    int m = nextIndex();
    shuffleAhead = -1; // taken: another press picks anew
    if (m >= count()) {
        if (!loop) {
            stop();
            return;
        }
        m = 0;
    }
    if (playing)
        playTrack(m, false, true);
    else
        loadTrack(m);
}

void Playlist::previous() {
    if (tracks.empty()) return;
    followHandOver();
    if (playing && engine.deckLoaded() && engine.position() > 3.0) {
        engine.seek(effectiveStart(current));
        return;
    }
    const int ref = pendingSwitch >= 0 ? pendingSwitch : current;
    int target;
    if (ref <= 0)
        target = loop ? count() - 1 : 0;
    else
        target = ref - 1;
    if (playing)
        playTrack(target, false, true);
    else
        loadTrack(target);
}

void Playlist::togglePlayPause() {
    followHandOver();
    if (showingPicture) {
        playing = !playing;
        active = true;
        stopped = false;
        // A picture started from its beginning starts as any item does; one resumed from a pause goes on.
        if (playing && pictureElapsed <= 0.0) noteStarted(current);
        return;
    }
    applyPendingOutput();
    if (pausing) {
        pausing = false;
        engine.resume();
        playing = true;
        return;
    }
    if (isPlaying()) {
        engine.pauseWithFade(0.008);
        pausing = true;
        playing = false;
        return;
    }
    if (engine.deckLoaded()) {
        pausing = false;
        hardStopped = false;
        double seconds = 0.008;
        int shape = 0;
        if (engine.position() <= effectiveStart(current) + 0.25) {
            if (good(current) && tracks[current].fadeInSec > 0.0) {
                seconds = tracks[current].fadeInSec;
                shape = tracks[current].fadeInShape;
            } else if (playFadeIn) {
                seconds = playFadeInSeconds;
            }
        }
        engine.startWithFadeIn(seconds, shape);
        playing = true;
        active = true;
        stopped = false;
        return;
    }
    if (!tracks.empty()) playTrack(std::max(current, 0), true, true);
}

void Playlist::stop(const char* reason) {
    followHandOver();
    if (active || engine.deckLoaded())
        platform::Log("playlist '%s': STOP (%s), pozice %.1f s", name.c_str(),
                      reason != nullptr ? reason : "duvod neuveden", position());
    ++stopCount;
    stopped = true;
    asyncIndex = -1;
    asyncFile = false;
    reopenAfterOpen = false;
    crossfadeWhenOpened = false;
    startWhenOpened = false;
    seekAfterOpen = -1.0;
    pauseAfterOpen = false;
    pendingSwitch = -1;
    pausing = false;
    if (showingPicture) {
        pictureElapsed = 0.0;
        playing = false;
        active = false;
        return;
    }
    if (engine.isPlaying()) {
        if (stopFadeoutPerTrack && good(current) && tracks[current].fadeOutSec > 0.0) {
            engine.stopWithFade(tracks[current].fadeOutSec, tracks[current].fadeOutShape, stopHardOnSecondPress);
        } else if (stopFadeout) {
            engine.stopWithFade(stopFadeoutSeconds, stopFadeoutShape, stopHardOnSecondPress);
        } else {
            engine.stopWithFade(0.01, 0, true);
            hardStopped = true;
        }
    } else {
        engine.stopNow();
        afterStop(false);
    }
    playing = false;
    active = false;
}

void Playlist::afterStop(bool skipAllowed) {
    // A stopped station is let go as well: kept, it would go on receiving (and its decoder decoding) into a backlog
    // that a later Play would hear minutes late.
    if (good(current) && (tracks[current].stream || tracks[current].radio)) {
        platform::Log("playlist '%s': STOP uvolnil sitovy tok (odpojeno)", name.c_str());
        engine.unload();
    }
    if (skipAllowed && stopSkipToNext && !tracks.empty()) {
        int m = nextIndex();
        if (m >= count()) m = loop ? 0 : -1;
        if (m >= 0) {
            if (!tracks[m].stream) {
                const bool wasStopped = stopped;
                const bool ok = loadTrack(m);
                stopped = wasStopped;
                if (ok) followCurrent();
                return;
            }
            platform::Log("playlist '%s': po Stopu se na sitovy radek %d nepreskakuje (neotviral by se tok)",
                          name.c_str(), m);
        }
    }
    const double start = effectiveStart(current);
    if (start > 0.01) engine.seek(start);
}

void Playlist::seek(double seconds) {
    followHandOver();
    if (showingPicture) {
        pictureElapsed = std::max(seconds, 0.0);
        return;
    }
    if (isCurrentHlsSession()) {
        seekStream(seconds);
        return;
    }
    if (seekCrossfade && isPlaying()) {
        // The crossfade plays the file twice: in the background mode from its second opening, asked for while the
        // item plays; until that is there the seek is a plain one (no file is opened here).
        OpenedTrack copy;
        const bool crossed =
            BackgroundOpening()
                ? takeTwin(&copy) && engine.crossfadeToOpened(std::move(copy), tracks[current].path, seconds,
                                                              seekCrossfadeSeconds, seekCrossfadeCurve)
                : engine.crossfadeToPosition(seconds, seekCrossfadeSeconds, seekCrossfadeCurve);
        if (crossed) {
            lastCrossfadeWasSeek = true;
            return;
        }
    }
    engine.seek(seconds);
}

double Playlist::position() const {
    if (showingPicture) return pictureElapsed;
    if (good(current) && tracks[current].isHlsMaster()) return engine.position() + tracks[current].sessionOffset;
    return engine.position();
}

double Playlist::length() const {
    if (showingPicture) return pictureDuration;
    if (!good(current)) return engine.length();
    const PlaylistTrack& t = tracks[static_cast<size_t>(current)];
    if (t.isHlsMaster() && t.length > 0.0) return t.length;
    // A file whose decoding ended short of what its header promised: the decoded length, as its row shows it.
    if (t.isFileItem() && t.lengthDecoded && t.length > 0.0 && engine.deckLoaded()) return t.length;
    const double len = engine.length();
    // A stream that does not tell its decoder its length (HLS) has it from its playlist.
    if (len <= 0.0 && t.stream && !t.streamLive && t.length > 0.0 && engine.deckLoaded()) return t.length;
    return len;
}

bool Playlist::startedPlaying() {
    const bool now = showingPicture ? playing : (engine.isPlaying() && !pausing && !hardStopped);
    if (!now) {
        startedPlayingMemory = false;
        return false;
    }
    const bool edge = !startedPlayingMemory;
    startedPlayingMemory = true;
    return edge;
}

bool Playlist::reopenCurrent() {
    followHandOver();
    if (!good(current) || !tracks[current].isLocal() || !(active || engine.deckLoaded())) return false;
    dropTwin(); // opened with the earlier choice
    if (BackgroundOpening() && engine.initialised() && engine.channels() != 0) {
        if (!engine.deckLoaded()) return false; // nothing to reopen (an opening on its way takes the choice)
        const double pos = engine.position();
        const bool wasPlaying = engine.isPlaying();
        engine.fadeOutAndUnload();
        reopenInBackground(current, pos, wasPlaying);
        reopenAfterSwitch = true;
        return true;
    }
    if (engine.reopenAtPosition(tracks[current].path)) {
        applyLoopRegion();
        endFadeStarted = false;
        return true;
    }
    platform::Log("zvukova stopa: \"%s\" po prepnuti nejde otevrit", tracks[current].path.c_str());
    playing = false;
    active = false;
    return false;
}

void Playlist::setTrackAudioTrack(int i, int stream) {
    if (!good(i)) return;
    const int value = std::max(stream, -1);
    const bool changed = tracks[i].audioTrack != value;
    tracks[i].audioTrack = value;
    // Registered for the path, so that every decoder opening it (the reopen below among them) uses the choice.
    audio::SetAudioTrackChoice(tracks[i].path, value);
    tracks[i].length = 0.0;
    tracks[i].lengthDecoded = false;
    tracks[i].leadingSilenceEnd = -1.0;
    tracks[i].trailingSilence = -1.0;
    library::MetaLoader::instance().request(tracks[i].path);
    WaveformCache::instance().invalidate(tracks[i].path);
    if (i == current && changed) reopenCurrent();
}

void Playlist::setTrackForceExternalDecoder(int i, bool on) {
    if (!good(i)) return;
    const bool changed = tracks[i].forceExternalDecoder != on;
    tracks[i].forceExternalDecoder = on;
    audio::SetExternalDecoderForced(tracks[i].path, on);
    if (i == current && changed) reopenCurrent();
}

int Playlist::startReceiver() {
    int index = -1;
    for (int i = 0; i < count() && index < 0; ++i)
        if (tracks[i].receiver) index = i;
    if (index < 0) {
        PlaylistTrack t;
        t.receiver = true;
        tracks.push_back(std::move(t));
        selection.clear();
        anchor = -1;
        if (current == -1) current = 0;
        index = count() - 1;
    }
    playTrack(index, false, false);
    return -1;
}

// ---- per-frame tick ----

void Playlist::tick(double playedAfterSeconds) {
    // 0. The effect chain frees the snapshots its edits retired and drops removed effects once they faded out.
    engine.effects().collectGarbage();
    // 1. Results of background work (the cue, the radio connection, the load), and a seek of an HLS session item that
    // waits for the reopen spacing.
    takeCueResult();
    if (radioPendingIndex >= 0) {
        const int r = engine.pollRadioOpen();
        if (r == 0 && !engine.holdsRadio()) radioPendingIndex = -1;
        if (r != 0) {
            const int idx = radioPendingIndex;
            radioPendingIndex = -1;
            if (r > 0) {
                // The station is on the deck: it starts sounding when the playlist meant to play.
                if (playing) engine.resume();
            } else {
                if (good(idx) && tracks[idx].radio)
                    platform::Log("radio: '%s' se nepodarilo otevrit (server neodpovida, nevydava zvuk, nebo je to "
                                  "neznamy format)",
                                  tracks[idx].path.c_str());
                if (current == idx) {
                    // Nothing will ever play on the deck: the playlist must not stay "playing" on an empty engine.
                    playing = false;
                    active = false;
                }
            }
        }
    }
    takeOpenResult();
    takePreparedResult();
    takeTwinResult();
    checkOpenTimeouts();
    if (deferredStreamSeek >= 0.0) {
        if (!isCurrentHlsSession()) {
            deferredStreamSeek = -1.0;
        } else {
            const auto since = std::chrono::steady_clock::now() - lastStreamReopen;
            if (!streamReopened || since >= std::chrono::milliseconds(400) || since < std::chrono::milliseconds(0)) {
                const double target = deferredStreamSeek;
                deferredStreamSeek = -1.0;
                seekStream(target);
            }
        }
    }
    // The engine may have handed over to the queued item on its own.
    followHandOver();
    if (gaplessIndex < 0 && engine.nextQueued()) engine.cancelNext(); // the queued item was removed
    // 2. Timed item.
    const auto nowTime = std::chrono::steady_clock::now();
    if (showingPicture) {
        const double dt = std::chrono::duration<double>(nowTime - pictureLastTick).count();
        pictureLastTick = nowTime;
        if (playing) pictureElapsed += std::clamp(dt, 0.0, 0.5);
        // The item after a picture is opened ahead as after any other item, so that it starts when the picture ends.
        if (playing && effectiveEndOfTrackAction() == 0 && !loopOne) prepareNextItem(pictureDuration - pictureElapsed);
    }
    // 3. Pending switch.
    if (pendingSwitch >= 0) {
        ++pendingTicks;
        if (engine.fadeLevel() <= 0.02f || pendingTicks >= 30) {
            const int item = pendingSwitch;
            pendingSwitch = -1;
            startTrack(item, pendingFadeIn, pendingSkip);
        }
        return;
    }
    const bool loaded = engine.deckLoaded();
    // 4. Played mark.
    if (loaded && good(current) && tracks[current].isLocal() && !tracks[current].played &&
        engine.position() >= playedAfterSeconds)
        tracks[current].played = true;
    // 5. Crossfade and fade-to-stop completion.
    engine.tickCrossfade();
    const bool wasFadingToStop = engine.fadeToStop();
    engine.tickFadeStop();
    if (wasFadingToStop && !engine.fadeToStop()) {
        if (pausing) {
            pausing = false;
        } else {
            hardStopped = false;
            afterStop(true);
        }
    }
    const bool deck = engine.deckLoaded();
    const bool streamy = engine.radioActive() || engine.receiverActive();
    // The length of a file decoded ahead is its decoded one once the decoding is done.
    if (deck && !streamy && good(current) && std::as_const(tracks)[static_cast<size_t>(current)].isFileItem()) {
        takeDecodedLength(current);
        noteDamage(current, engine.sourceDamaged());
    }
    // 6. End point. A stream that does not tell its decoder its length (HLS) ends where its item's length says, so
    // that the next item is opened ahead and joined as after a file.
    double L = engine.length();
    const bool lengthFromItem = L <= 0.0 && deck && !streamy && good(current) && currentStreamLength() > 0.0;
    if (lengthFromItem) L = currentStreamLength();
    double E = playing && deck && !streamy ? endPoint(L) : 0.0;
    // 7. Loop region. A region under 1 ms is no loop, as the engine sees it.
    bool looping = false;
    if (good(current)) {
        const PlaylistTrack& t = tracks[current];
        if (t.loopEnabled && LoopRegionUsable(t.loopStart, t.loopEnd)) {
            looping = true;
            E = 0.0;
            engine.setLooping(!seekCrossfade);
            if (seekCrossfade && engine.isPlaying() && !engine.crossfading() &&
                engine.position() >= t.loopEnd - seekCrossfadeSeconds)
                seek(t.loopStart);
        }
    }
    double pos = engine.position();
    double R = (E > 0.0 ? E : L) - pos;
    if (playing && deck && !streamy && !looping && !loopOne && effectiveEndOfTrackAction() == 0 && L > 0.0 &&
        engine.isPlaying())
        prepareNextItem(R);
    if (seekCrossfade && playing && deck && !streamy && engine.isPlaying()) prepareTwin();
    // Gapless hand-over: when an item plays to the end of its file and the next one simply follows, the next one is
    // queued on the engine ahead of time and starts on the frame after the last one. Fades at the end, a crossfade,
    // a cue-out, a loop or a fade-in of the next item take the usual way. In the background mode the item must have
    // been opened ahead; until it is, the hand-over is tried again, and an item not ready at the end takes the usual
    // way as well.
    // A crossfade whose next item came too late for it (its first half ran alone) ends as a gapless hand-over.
    const bool lateForCrossfade = crossfade && engine.fadingOutForCrossfade() && R <= kLateCrossfadeSeconds;
    if ((!crossfade || lateForCrossfade) && effectiveEndOfTrackAction() == 0 && !loopOne && !looping && playing &&
        deck && !streamy && E <= 0.0 && L > 0.0 && R > 0.0 && R <= kGaplessLeadSeconds && good(current) &&
        gaplessTriedFor != current && tracks[current].fadeOutSec <= 0.0 && !endFadeout && engine.isPlaying() &&
        !engine.crossfading() && !engine.fadeToStop() && !engine.nextQueued()) {
        const int m = upcomingIndex();
        const bool candidate = good(m) && opensAhead(tracks[m]) && tracks[m].availability != 2 &&
                               tracks[m].fadeInSec <= 0.0;
        if (!BackgroundOpening()) {
            gaplessTriedFor = current;
            OpenedTrack ahead;
            if (candidate && !openForJoin(m, &ahead))
                gaplessTriedFor = -1; // passed over: the item after it is tried on the next frame
            else if (candidate && engine.queueNextOpened(std::move(ahead), tracks[m].path, effectiveStart(m)))
                gaplessIndex = m;
        } else if (!candidate || preparedIndex != m || preparedDone) {
            // Ready (or not coming): one try.
            gaplessTriedFor = current;
            OpenedTrack ahead;
            if (candidate && takePrepared(m, &ahead) &&
                engine.queueNextOpened(std::move(ahead), tracks[m].path, effectiveStart(m)))
                gaplessIndex = m;
        }
    }
    // 8. Fades before the end.
    const bool gate = playing && deck && !streamy && engine.isPlaying() && !engine.crossfading() &&
                      (!crossfade || effectiveEndOfTrackAction() != 0);
    if (good(current)) {
        const PlaylistTrack& t = tracks[current];
        if (t.fadeOutSec > 0.0) {
            if (gate && !endFadeStarted && L > 0.0 && R > 0.02 && R <= t.fadeOutSec && engine.fadeLevel() > 0.99f) {
                engine.fadeOut(R, t.fadeOutShape);
                endFadeStarted = true;
            }
        } else if (endFadeout) {
            if (gate && !endFadeStarted && L > 0.0 && R > 0.02 && R <= endFadeoutSeconds &&
                engine.fadeLevel() > 0.99f) {
                engine.fadeOut(R, 0);
                endFadeStarted = true;
            }
        } else if (gate && !lengthFromItem && !engine.nextQueued() && L > 0.0 && R > 0.001 && R <= 0.04 &&
                   engine.fadeLevel() > 0.99f && engine.fadeTarget() > 0.0f) {
            // Against a click at the end point; a queued next item continues the sound instead. Asked for once: the
            // level the audio side reports trails its fade by a block, and a fade asked for again from a later
            // position, with the length of a whole fade but from a level already lowered, would end before the end.
            engine.fadeOut(R, 0);
        }
    }
    // 9. Automatic crossfade.
    if (crossfade && effectiveEndOfTrackAction() == 0 && playing && deck && !streamy && engine.isPlaying() &&
        !engine.crossfading() && !lateForCrossfade && L > 0.0 && R > 0.05 && R <= crossfadeSeconds) {
        const int m = upcomingIndex();
        OpenedTrack ahead;
        const bool candidate = good(m) && tracks[m].isLocal() && !tracks[m].isPicture();
        if (candidate && !openForJoin(m, &ahead)) {
            // Not opened yet (it may yet fail and leave its turn to the one after it): the fade-out does not wait for
            // it. The item comes in over what is left of the fade when it is there, or follows the end.
            if (BackgroundOpening()) engine.fadeOutForCrossfade(R, crossfadeCurve);
        } else if (candidate) {
            const double seconds = std::min<double>(R, crossfadeSeconds);
            // Damage the decoding found since this frame's look belongs to the item that goes.
            noteDamage(current, engine.sourceDamaged());
            if (engine.crossfadeToOpened(std::move(ahead), tracks[m].path, effectiveStart(m), seconds,
                                         crossfadeCurve)) {
                if (good(current)) tracks[current].played = true;
                crossfadedInto(m);
                // The end point belongs to the item that is current now: the old item's cue-out tested against the
                // new item's position would end an item whose cue-in lies after it at once.
                L = engine.length();
                E = endPoint(L);
                if (tracks[m].loopEnabled && LoopRegionUsable(tracks[m].loopStart, tracks[m].loopEnd)) E = 0.0;
            }
        }
    }
    // 10. End of item.
    bool ended = false;
    if (engine.atEnd() && engine.nextQueued()) {
        // The audio side is handing over to the queued item at this moment: settle it (the item it started becomes
        // current; one that did not start is dropped and the item ends the usual way).
        engine.cancelNext();
        followHandOver();
        E = playing && engine.deckLoaded() && !streamy ? endPoint(engine.length()) : 0.0;
    }
    if (engine.deckLoaded()) ended = engine.atEnd() || (E > 0.0 && engine.isPlaying() && engine.position() >= E);
    if (showingPicture && pictureDuration > 0.0 && pictureElapsed >= pictureDuration) ended = true;
    // 11. End-of-track action.
    if (!playing || !ended) return;
    noteDamage(current, engine.sourceDamaged());
    std::string failure;
    bool failedNow = good(current) && engine.atEnd() && engine.sourceFailed(&failure);
    // A station has no end of its own: one that FFmpeg played by its address and that stopped failed, whether or
    // not its decoder got to say why.
    if (!failedNow && good(current) && engine.atEnd() && tracks[current].radio && engine.radioByAddress()) {
        failure = audio::kStationStoppedReason;
        failedNow = true;
    }
    if (failedNow) {
        // The data ended because its source failed (a network failure after the reconnects), not because the item
        // was over: the item counts as failing, the playlist goes on as after any other end.
        markUnavailable(current);
        tracks[current].failure = net::DescribeSourceFailure(failure);
        platform::Log("prehravani: \"%s\" selhalo behem prehravani: %s", tracks[current].path.c_str(),
                      tracks[current].failure.c_str());
    }
    // Played to the end of its data: that is its length, whatever its header promised.
    if (good(current) && !showingPicture && engine.atEnd() && failure.empty() &&
        std::as_const(tracks)[static_cast<size_t>(current)].isFileItem()) {
        const double end = engine.position();
        if (end > 0.0 && end < engine.length() - 0.25) setDecodedLength(current, end);
    }
    if (good(current)) tracks[current].played = true;
    if (loopOne) {
        playTrack(current, false, false);
        return;
    }
    switch (effectiveEndOfTrackAction()) {
    case 0:
        next();
        break;
    case 1: {
        playing = false;
        int m = nextIndex();
        if (m >= count()) {
            if (!loop) {
                stop();
                return;
            }
            m = 0;
        }
        loadTrack(m);
        if (followActiveTrack && good(current)) {
            cursor = current;
            anchor = current;
            scrollToCurrent = true;
        }
        break;
    }
    case 2:
        playing = false;
        if (showingPicture) {
            pictureElapsed = 0.0;
        } else {
            engine.pauseNow();
            endFadeStarted = false;
            engine.seek(effectiveStart(current));
        }
        break;
    default:
        break;
    }
}

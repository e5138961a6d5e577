#pragma once

#include "audio/engine/audio_engine.h"
#include "audio/engine/output_selection.h"
#include "audio/engine/playlist_track.h"
#include "audio/engine/track_list.h"
#include "audio/engine/track_open_worker.h"
#include "audio/engine/waveform_envelope.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Player;
namespace audio {
class AsioBus;
class AsioBusRegistry;
class AudioMix;
} // namespace audio

// A finished metadata record of one file, handed to the playlists once per frame. A fingerprint of {0, 0} means the
// file could not be read.
struct TrackMetadata {
    std::string path;
    std::string title;
    std::string artist;
    double length = 0.0;
    uint32_t trackNumber = 0;
    uint32_t bitrateKbps = 0;
    uint32_t sampleRate = 0;
    FileFingerprint fingerprint;
    // The length of a stream by its playlist: it reaches only the stream items of the path that have none.
    bool streamLength = false;
};

// A finished silence analysis of one file: the linear threshold and the window it was computed for, the end of the
// leading silence and the length of the trailing silence (seconds).
struct TrackAnalysis {
    std::string path;
    float threshold = 0.0f;
    float window = 0.0f;
    double leadingSilenceEnd = -1.0;
    double trailingSilence = -1.0;
};

// The receiver's name (process-wide, "Ulvo" when none is set) and its second option. UI thread.
std::string ReceiverName();
void SetReceiverName(const std::string& name);
void SetReceiverOption(const std::string& option);

// Bumped whenever playlist items are removed or a non-empty playlist is destroyed; the frame body compares it with
// its last value to prune caches. Any thread may read it.
extern std::atomic<uint64_t> TrackRemovalCount;

// A route as the log names it: "vychozi zarizeni", "zarizeni '<name>'" (the player's listed name when it has it),
// "ovladac '<driver>'" or "audio mix".
std::string RouteLogName(const Player* player, const OutputSelection& route);

// A named list of items with its own playback settings, its own engine and its own output route.
//
// Threading: UI thread only; audio threads only pull audio from `engine`. Indices are plain ints with -1 for none;
// setters ignore a bad index and getters answer a fixed default. Playback never throws: failures are false or -1
// results plus a log line, and playback moves on to the next item.
class Playlist {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    explicit Playlist(std::string name);
    ~Playlist();
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    // Settings (stored with the playlist).
    bool loop = false;
    bool loopOne = false;
    bool shuffle = false;
    bool shuffleNoRepeat = false;
    bool parallel = false;
    int32_t tabColorIdx = -1;
    bool followActiveTrack = false;
    int32_t endOfTrackAction = 0; // 0 continue, 1 cue the next item and wait, 2 stay and rewind
    // Whether action 2 may be used (the interface's switch); while it may not, the interface resets a 2 to 0 every
    // frame, and until it has, a 2 acts as 0.
    bool stayOnTrackAllowed = true;
    int32_t effectiveEndOfTrackAction() const {
        return endOfTrackAction == 2 && !stayOnTrackAllowed ? 0 : endOfTrackAction;
    }
    bool crossfade = false;
    float crossfadeSeconds = 3.0f;
    int32_t crossfadeCurve = 1;
    bool crossfadeOnManualSwitch = false;
    bool crossfadeVideo = false;
    bool seekCrossfade = false;
    float seekCrossfadeSeconds = 1.0f;
    int32_t seekCrossfadeCurve = 1;
    bool seekCrossfadeVideo = false;
    bool skipLeadingSilence = false;
    float skipSilenceDb = -40.0f;
    bool skipTrailingSilence = false;
    float tailSilenceWindowSec = 30.0f;
    bool endFadeout = false;
    float endFadeoutSeconds = 3.0f;
    bool stopFadeout = false;
    float stopFadeoutSeconds = 1.5f;
    int32_t stopFadeoutShape = 0;
    bool stopFadeoutPerTrack = false;
    bool stopHardOnSecondPress = false;
    bool playFadeIn = false;
    float playFadeInSeconds = 1.5f;
    bool seekLocked = false;
    bool stopSkipToNext = false;

    // Runtime state. serial: a number no other playlist of this run has, for windows that follow a playlist and must
    // notice when it is closed (they keep the number, never the pointer).
    const uint64_t serial;
    std::string name;
    // The items; changes are counted (see TrackList).
    TrackList tracks;
    AudioEngine engine;
    int32_t current = -1;
    int32_t cursor = -1;
    int32_t anchor = -1;
    std::vector<int32_t> selection;
    std::vector<bool> shufflePlayed;
    size_t shufflePlayedSize = 0;
    bool showingPicture = false;
    double pictureElapsed = 0.0;
    SteadyTime pictureLastTick{};
    double pictureDuration = 0.0;
    bool playing = false;
    bool active = false;
    bool stopped = false;
    bool lastCrossfadeWasSeek = false;
    bool startedPlayingMemory = false;
    bool scrollToCurrent = false;
    bool pausing = false;
    bool hardStopped = false;
    bool endFadeStarted = false;
    std::unique_ptr<TrackOpenWorker> openWorker;
    // The next item, opened ahead on its own worker while the current one plays (gapless hand-over, crossfade and
    // the ordinary advance take it from there): its index (-1 none), the path it was asked for, the job, when it was
    // asked for, and the result once the worker handed it over.
    std::unique_ptr<TrackOpenWorker> nextWorker;
    int32_t preparedIndex = -1;
    int32_t preparedFor = -1; // the current item for which the next one was asked for
    std::string preparedPath;
    uint64_t preparedJob = 0;
    SteadyTime preparedSince{};
    bool preparedDone = false;
    OpenedTrack prepared;
    // Paths that could not be opened ahead while aheadFailedFor was current: passed over by upcomingIndex even when
    // the metadata loader finds the file there again (a file that exists but does not decode).
    int32_t aheadFailedFor = -1;
    std::vector<std::string> aheadFailed;
    SteadyTime asyncSince{}; // when the background load of asyncIndex started
    bool asyncFile = false;  // that load is of a file item
    // That load reopens the current item (a changed route, audio track or decoder): when it arrives the item goes on
    // at seekAfterOpen with a short fade-in, starting only when startWhenOpened.
    bool reopenAfterOpen = false;
    bool reopenAfterSwitch = false; // that reopen follows a change of the item's audio track or decoder
    // That load is a switch with a crossfade: when it arrives the playing item crossfades into it (or, when nothing
    // plays any more, it starts the ordinary way); pendingSkip says whether a failing item passes on to the next.
    bool crossfadeWhenOpened = false;
    // That load is a further item tried after others failed to open: the attempts left after it (-1: it is the first
    // item tried).
    int32_t skipAttemptsLeft = -1;
    // A second opening of the current file item for the seek crossfade and the crossfaded loop (they play the file
    // twice at once), asked for on twinWorker while the item plays and taken at the seek. Not there yet: the seek is
    // a plain one.
    std::unique_ptr<TrackOpenWorker> twinWorker;
    std::string twinPath;
    uint64_t twinJob = 0;
    bool twinDone = false;
    OpenedTrack twin;
    // Shuffle in the background mode: the item picked to follow shuffleAheadFor, kept so that the item opened ahead,
    // the gapless hand-over, the crossfade and the advance all take the same one (-1 none).
    int32_t shuffleAhead = -1;
    int32_t shuffleAheadFor = -1;
    int32_t cueIndex = -1;
    int32_t asyncIndex = -1;
    bool startWhenOpened = false;
    bool startFadeIn = false;
    double seekAfterOpen = -1.0;
    bool pauseAfterOpen = false;
    int32_t radioPendingIndex = -1;
    int32_t pendingSwitch = -1;
    bool pendingFadeIn = false;
    bool pendingSkip = false;
    int32_t pendingTicks = 0;
    // Gapless hand-over: the item queued on the engine to follow the current one without a gap (-1 none), and the
    // current item for which queueing was tried already (-1 none; a failed try is not repeated every frame).
    int32_t gaplessIndex = -1;
    int32_t gaplessTriedFor = -1;
    uint64_t stopCount = 0;
    double deferredStreamSeek = -1.0;
    // Background opening on openWorker: the cue of an item (cued, not started) and the load of a stream item, each
    // matched to its job by number and to its item by path (the list may change while a job runs).
    uint64_t cueJob = 0;
    std::string cuePath;         // what the cue opens (a local copy of a network file, or the item's path)
    std::string cueOriginalPath; // the item's path when the cue started
    uint64_t asyncJob = 0;
    std::string asyncPath;
    bool keepSessionUrl = false; // a reopen keeps the HLS session item's start time in its address
    // HLS session items (transcodes): the last reopen (none yet when not set), and the Emby item whose address
    // seemed dead with the fresh addresses asked for it so far.
    bool streamReopened = false;
    SteadyTime lastStreamReopen{};
    int32_t deadStreamIndex = -1;
    int32_t deadStreamAttempts = 0;
    std::string lastCopyRequestPath;
    // Routing. `output` always holds the last selection requested or applied (the interface and the state writer
    // read it); only a new request replaces it. When its device or driver is absent the engine plays on the default
    // device meanwhile and `outputFallback` is set; Player::tick takes the route back once it can be opened. The engine
    // plays on its own device (kinds 0 and 1), is pulled by a multichannel driver's bus (kind 2: asioBus, with the use
    // taken from asioRegistry) or by a player strip of the mix (kind 3: routedMix).
    OutputSelection output;
    audio::AsioBus* asioBus = nullptr;
    audio::AsioBusRegistry* asioRegistry = nullptr;
    audio::AudioMix* routedMix = nullptr;
    bool routePending = false;
    bool outputFallback = false;
    // Nothing could be opened for the route, not even the default device: the playlist has no output and does not
    // try its items (they are not at fault); the device is asked for again on the route watch's worker until one
    // opens. Shown as not connected, as a route played on the default device is.
    bool outputMissing = false;
    bool outputNotConnected() const { return outputFallback || outputMissing; }
    Player* routePlayer = nullptr;
    audio::AsioBusRegistry* routeRegistry = nullptr;
    audio::AudioMix* routeMix = nullptr;
    SteadyTime lastDeviceRecovery{}; // a device that keeps going away is reopened at most once a second
    OutputSelection recoveringFor;   // the route a lost-route question was asked for
    SteadyTime lastReconnectTry{};   // an absent route is looked for at most every reconnectInterval()
    SteadyTime lastReconnect{};
    // The look's interval (a driver's 250 ms, a device's 2 s) is doubled this many times (up to 60 s) while a route
    // that came back is lost again at once.
    int reconnectDoublings = 0;
    // A driver route opened off the interface thread (Player::openDriversInBackground): `output` names it while the
    // engine plays on where it was, and finishRouteOpening takes it over once the driver runs. routeTicket is the
    // registry's opening waited for (routeOpeningRegistry, routeOpeningDriver); routeOpeningFromDefault: the engine
    // was on the default device when it began, so a failure needs no reopening. routeFailing: the opening failed and
    // the default device is being opened on the route watch (under the key &output), or a chosen device is being
    // opened there (the default device when it cannot be).
    bool routeOpening = false;
    bool routeFailing = false;
    bool routeOpeningFromDefault = false;
    uint64_t routeTicket = 0;
    std::string routeOpeningDriver;
    audio::AsioBusRegistry* routeOpeningRegistry = nullptr;

    // Accessors.
    bool isPlaying() const;
    // Playing, or opening an item that starts as soon as it is open (a stream reopened for another audio track, a
    // slow file): to the user the show goes on.
    bool isPlayingOrStarting() const;
    bool isImageItem(int i) const;
    bool good(int i) const { return i >= 0 && i < static_cast<int>(tracks.size()); }
    int count() const { return static_cast<int>(tracks.size()); }
    void setCursor(int i) { cursor = good(i) ? i : -1; }
    void setSelectionAnchor(int i) { anchor = good(i) ? i : -1; }
    void clearSelection() { selection.clear(); }
    void selectAll();
    void toggleSelected(int i);
    void setStartOffset(int i, double s);
    void setEndOffset(int i, double s);
    void clearStartOffset(int i);
    double getStartOffset(int i) const { return good(i) ? tracks[i].startOffset : -1.0; }
    double getEndOffset(int i) const { return good(i) ? tracks[i].endOffset : -1.0; }
    void setFadeOutSeconds(int i, double s);
    void setFadeInShape(int i, int v);
    void setFadeOutShape(int i, int v);
    void setLoopRegion(int i, double start, double end, bool enabled);
    void applyLoopRegion();
    void setPlayed(int i, bool v);
    void setImageSeconds(int i, double s);
    void setImageTransition(int i, int type, int ms);
    void setImageRandomMask(int i, uint64_t mask);
    double getImageSeconds(int i) const { return good(i) ? tracks[i].imageSeconds : 5.0; }
    int getImageTransition(int i) const { return good(i) ? tracks[i].imageTransition : 1; }
    int getImageTransitionMs(int i) const { return good(i) ? tracks[i].imageTransitionMs : 500; }
    uint64_t getImageRandomMask(int i) const { return good(i) ? tracks[i].imageRandomMask : 0x1FFFE7FDFFFFull; }
    int getAudioTrack(int i) const { return good(i) ? tracks[i].audioTrack : -1; }
    void setSubtitleSel(int i, const std::string& text);
    std::string getSubtitleSel(int i) const { return good(i) ? tracks[i].subtitleSel : std::string(); }
    bool isCurrentHlsSession() const { return good(current) && tracks[current].isHlsMaster(); }
    double sessionOffset() const { return isCurrentHlsSession() ? tracks[current].sessionOffset : 0.0; }
    // The waveform of the current file item from the waveform cache (null while it is not computed, and for radio,
    // receiver and stream items). Counts as a use of the cached envelope.
    std::shared_ptr<const audio::WaveformEnvelope> currentWaveform() const;
    bool takePlayStateFlag();
    double totalDuration() const;
    double elapsedSeconds() const;
    double remainingSeconds() const;
    double selectedDuration() const;

    // Playback control.
    void playTrack(int i, bool wantPlayFadeIn, bool skipFailing);
    void togglePlayPause();
    void stop(const char* reason = nullptr);
    void next();
    void previous();
    void seek(double seconds);
    bool loadTrack(int i);
    // Network items and background opening. loadTrackAsync cues an item in the background (file and non-live stream
    // items; the others load at once); the tick takes the results (takeCueResult, takeOpenResult). resolvePlayPath
    // gives a network file's local copy when one is ready (and asks for one otherwise). setStreamUrl changes a
    // stream item's address unless it is the one loaded.
    bool loadTrackAsync(int i);
    void takeCueResult();
    void takeOpenResult();
    std::string resolvePlayPath(const PlaylistTrack& item) const;
    bool setStreamUrl(int i, const std::string& url);
    // The local copies of network files, provided by the program's copy service (none: items play from their path).
    struct NetworkCopyService {
        std::function<std::string(const std::string& path)> readyCopy;
        std::function<void(const std::string& path)> requestBackground;
    };
    static void SetNetworkCopyService(NetworkCopyService service);
    // Seeking HLS session items: seekStream jumps inside the downloaded session or reopens it at the target (at
    // most one reopen per 400 ms; a later target waits in deferredStreamSeek); seekInSession places a freshly
    // opened session's position; reopenStreamAt starts the current item again at a position (with a new address
    // when given). They ask the HLS session layer through these queries (none: nothing is known, every seek reopens).
    void seekStream(double seconds);
    void seekInSession(int i, double seconds);
    bool reopenStreamAt(double seconds, const std::string* newUrl = nullptr);
    // Media times in seconds, below 0 when unknown: where the address's transcode starts, and how much of it was
    // downloaded.
    struct HlsSessionQueries {
        std::function<double(const std::string& address)> streamStartTime;
        std::function<double(const std::string& address)> playlistSeconds;
        std::function<bool(const std::string& address)> canSeekInSource;
        std::function<bool(const std::string& address)> playSessionEnded;
        // The length of the address's title by its finished playlist; -1 when unknown (live, not open).
        std::function<double(const std::string& address)> titleSeconds;
    };
    static void SetHlsSessionQueries(HlsSessionQueries queries);
    bool openTrack(int i);
    void startTrack(int i, bool wantPlayFadeIn, bool skipFailing);
    int nextIndex();
    // The item that plays after the current one when it ends by itself: nextIndex, past the end the first item with
    // loop (none without), then on past the items known not to open (marked unavailable, or found not to open ahead
    // of this current item), as the advance passes over them. -1 when none follows.
    int upcomingIndex();
    double position() const;
    double length() const;
    bool startedPlaying();
    double effectiveStart(int i);
    double trailingSilenceSeconds(int i);
    void fadeInStart(int i, bool wantPlayFadeIn);
    // The log line of an item that starts playing (whatever its kind and however it starts).
    void noteStarted(int i) const;
    // Logs each item between the current one and `i` that is passed over because it is known not to open.
    void notePassedOver(int i) const;
    void afterStop(bool skipAllowed);
    void followCurrent();
    // Queues the waveforms of the items around i (i-2, i+2, i-1, i+1) ahead of the rest.
    void prefetchNeighbourWaveforms(int i);
    // Rows that came into view in the track table: their lengths and tags are read, and their waveforms computed,
    // before the rows out of view (which wait for room in the waveform cache). UI thread; costs a lookup per row and
    // changes no row.
    void preferInView(const std::vector<int>& rows) const;
    bool reopenCurrent();
    void setTrackAudioTrack(int i, int stream);
    void setTrackForceExternalDecoder(int i, bool on);
    int startReceiver();

    // Files open on workers (true, the program) or on the calling thread (false: code that needs the track loaded when
    // the call returns). Process-wide, set before playlists play.
    static void SetBackgroundOpening(bool on);
    static bool BackgroundOpening();
    // How long an opening may take before its item is skipped and marked unavailable (seconds; 10 by default).
    static void SetOpenTimeLimit(double seconds);
    // What the background opening of file items runs (null: OpenTrackFile); tests put a source that hangs before it.
    static void SetTrackOpener(TrackOpenWorker::Opener opener);

    // Per-frame state machine. Without a crossfade, the next item is queued on the engine shortly before the end of
    // the current one and follows it without a gap (the tick takes over what the engine started).
    void tick(double playedAfterSeconds);

    // Editing and bookkeeping.
    void addFile(const std::string& path) { insertFile(count(), path); }
    void insertFile(int index, const std::string& path);
    void appendTrack(const PlaylistTrack& track) { insertTrack(count(), track); }
    void insertTrack(int index, const PlaylistTrack& track);
    int addRadio(const std::string& url, const std::string& title);
    int addStream(const std::string& url, const std::string& title, double length, bool live, const std::string& source,
                  const std::string& itemId);
    void removeTrack(int i);
    void moveTrack(int from, int to);
    bool moveSelection(int direction);
    void reorder(const std::vector<int>& order);
    bool renameTrackFile(int i, const std::string& newName);
    // The file-list refresh, in steps so that no file is looked at on the interface thread: refreshPaths lists the
    // local files to look at, a FileLookWorker looks at them, and missingAmong / applyFingerprints take the answers
    // (items are matched by path; one added meanwhile waits for the next refresh). queueNetworkRefresh hands the
    // network items to the metadata loader and returns how many (uncheckedOnly: those whose availability is not known
    // yet, as the removal of the missing ones asks).
    std::vector<std::string> refreshPaths() const;
    int queueNetworkRefresh(bool uncheckedOnly = false);
    std::vector<int> missingAmong(const std::unordered_map<std::string, FileFingerprint>& looks) const;
    std::vector<int> applyFingerprints(const std::unordered_map<std::string, FileFingerprint>& looks);
    void markUnavailable(int i);
    // Item i's file met damage while it played (`damaged`, the engine's word for the deck that plays it): its row says
    // so, and the log names it once.
    void noteDamage(int i, bool damaged);
    void applyMetadata(const TrackMetadata& result);
    void applyAnalysis(const TrackAnalysis& result);
    // The same for many results, in their order, with one pass over the items: opening a large library brings
    // results by the thousand, and a pass per result would stall the frame for minutes.
    void applyMetadata(const std::vector<TrackMetadata>& results);
    void applyAnalysis(const std::vector<TrackAnalysis>& results);

    // Routing. applyOutput routes now and reopens what was playing (from its position, with a 0.02 s fade-in);
    // true when the requested output opened, false when the default device had to be used instead (then `output`
    // still names the requested route and outputFallback is set) or nothing opened (the route is kept all the same). A
    // driver route without a registry or a mix route without a mix falls back to the default device. The two-argument
    // forms use the player's registry and mix. requestOutput only stores a deferred route (output shows it at once);
    // applyPendingOutput applies it.
    // With Player::openDriversInBackground, a driver that does not run yet is opened on a thread of its own instead:
    // applyOutput returns false at once with routeOpening set and `output` naming the route, the engine plays on
    // where it was, and a later frame takes the route over (finishRouteOpening). When the driver cannot be opened,
    // the playlist moves to the default device (opened on the route watch's worker) with the route kept, as above.
    // A chosen device (not `prepared`) opens on the route watch's worker the same way.
    bool setOutputDevice(Player& player, const audio::core::DeviceId* id, bool asDefault);
    // `prepared`: the device of a device route, already opened for this engine off the interface thread
    // (AudioEngine::PrepareDevice): taken over instead of opening it here.
    bool applyOutput(Player& player, const OutputSelection& selection, audio::AsioBusRegistry* registry,
                     audio::AudioMix* mix, std::shared_ptr<audio::core::Device> prepared = nullptr);
    bool applyOutput(Player& player, const OutputSelection& selection);
    void requestOutput(Player& player, const OutputSelection& selection, audio::AsioBusRegistry* registry,
                       audio::AudioMix* mix);
    void requestOutput(Player& player, const OutputSelection& selection);
    bool applyPendingOutput();
    // Takes the engine out of its driver bus or mix strip. When it returns, no audio thread reads the engine any
    // more: a mix strip that does not hand the engine back within about 100 ms (the mix output stalled or never
    // ran) has it taken off by force (audio::AudioMix::dropSource).
    void detachOutput();
    // Once per frame: a playlist whose driver went away moves to the default device, unless the look finds the
    // driver running again (or `back` already names it): then it is added to `back` and takeRouteBack takes it. One
    // whose device went away opens it again while it is there, else the default device (asked at most once a
    // second). The device list is read and the device opened on the player's routeWatch worker (under the key
    // &engine); a later frame takes the answer. What was playing continues. True when the route moved.
    bool recoverLostRoute(std::vector<OutputSelection>& back);
    // Once per frame: a route that is in fallback is taken back when its device or driver is there. The player's
    // routeWatch looks on its worker (a driver asked about every quarter of a second, a device every two seconds, less
    // often while the route keeps going away again) and opens a device route's device there; this call only asks and
    // takes the answer. A route found there is added to `back`; a device route that another playlist found there in
    // this frame (in `back`) is asked about at once. A driver route found there is taken back by takeRouteBack. True
    // when the route is live again.
    bool reconnectRoute(std::vector<OutputSelection>& back);
    // Once per frame, after the two above: a driver route named in `back` (found running again in this frame) is
    // taken back by a playlist that waits for it on the default device or on the driver's lost bus; its own looks
    // are dropped. True when the route changed.
    bool takeRouteBack(const std::vector<OutputSelection>& back);
    // Once per frame: a driver route that is opening is taken over once its driver runs, or on failure the default
    // device (opened on the route watch's worker) takes over with the route kept. True when the route changed.
    bool finishRouteOpening();
    // Gives up an opening under way (another route was chosen, or the playlist goes).
    void abandonRouteOpening();

private:
    void noteRouteLost(SteadyTime now);
    std::chrono::milliseconds reconnectInterval() const;
    // The driver of a route opened in the background could not be opened: the default device takes over.
    bool driverOpeningFailed(Player& player, const OutputSelection& wanted, bool fromDefault);
    void onTrackLoaded(int i);
    // The item after i, a file on a network share, is copied to the local cache in the background while i plays, so
    // that it plays from the copy (asked once per path in a row).
    void requestCopyOfNext(int i);
    // Ends the timed state of a picture item: from here on the position, the length and the play state are the
    // engine's.
    void leavePicture();
    // Item i's length as the engine that now plays it measured it (kept over a header's estimate).
    void takeDecodedLength(int i);
    // A stream item that is not live takes the length its open HLS session knows from its finished playlist (a
    // length the media server gave an HLS session item stays).
    void takeStreamLength(int i);
    // The length the current stream item's own record gives on the engine's time axis (an HLS session item's session
    // starts at its offset); 0 for any other item or without one.
    double currentStreamLength() const;
    // Whether an item is opened ahead of its turn for the join into it: a file, and with background opening a stream
    // that is not live (not a media server's item, whose address may have to be asked for afresh when it is due).
    static bool opensAhead(const PlaylistTrack& t);
    // Item i's length is `seconds`, measured by decoding it (its header's average bit rate is scaled to it).
    void setDecodedLength(int i, double seconds);
    // The background opener, created on demand; an abandoned one is let go (its thread may hang on the network).
    TrackOpenWorker& ensureWorker();
    // Takes over a hand-over the engine made on its own: the queued item becomes current. Runs at the start of the
    // tick and of every transport operation, so that they act on the item that is heard.
    void followHandOver();
    // The end point of the current item (its cue-out, or where its trailing silence begins); 0 when it plays to the
    // end of its file.
    double endPoint(double length);
    bool openFileItem(int i);
    // Background opening of file items: the worker for a new request (a busy one is let go), asking for the next
    // item ahead, taking its result, and the ends of an opening that failed or did not finish in time. A busy worker
    // opening the same path for the same channels is kept: its opening answers the new request.
    TrackOpenWorker& idleWorker(std::unique_ptr<TrackOpenWorker>& worker, const std::string& path, uint32_t channels);
    void prepareNextItem(double remaining);
    void takePreparedResult();
    void dropPrepared();
    // The item opened ahead did not open (or not in time): it is passed over and the one after it is asked for.
    void passOverPrepared();
    bool takePrepared(int i, OpenedTrack* track);
    // Item i opened for a crossfade or a gapless hand-over: the one opened ahead (false while it is not there yet), or,
    // with files opened on the calling thread, opened now. An item that does not open is passed over from then on.
    bool openForJoin(int i, OpenedTrack* track);
    void checkOpenTimeouts();
    // An item that could not be opened (or not in time): marked, and when it was to play the next openable one
    // starts (crossfaded into when `crossfaded` and something still plays).
    void failedBackgroundOpen(int i, bool start, bool fadeIn, bool crossfaded = false);
    // Skipping after item `from` failed to open: the items after it are tried in order, `left` of them at most,
    // wrapping to the first only with loop; the first that opens starts (or, opening in the background, starts when it
    // arrives, the attempts still left kept for it). When none opens the playlist stops.
    void tryFollowingItems(int from, int left, bool wantPlayFadeIn, bool crossfaded);
    // Item k opened (or is opening in the background): it starts, the playlist plays and follows it.
    void startOpenedItem(int k, bool wantPlayFadeIn);
    void stopNothingOpens();
    // Background reopening of item i (current) at a position: the deck stays empty until the tick takes the result.
    void reopenInBackground(int i, double position, bool start);
    // Starts opening item i's file on the playlist's worker; the tick takes the result.
    void startFileOpening(int i);
    // The reopen of item i did not open (switched: after a change of its audio track or decoder): the playlist stops.
    void failedReopen(int i, bool switched);
    // The current item went on at a position after its reopen arrived.
    void resumeReopened(int i, double position, bool start);
    // Bookkeeping after the engine crossfaded into item i.
    void crossfadedInto(int i);
    // The second opening of the current item (see twinWorker): asking for it, taking its result, dropping it.
    void prepareTwin();
    void takeTwinResult();
    bool takeTwin(OpenedTrack* track);
    void dropTwin();
    int remapAfterMove(int index, int from, int to) const;
    // The lengths of the local items and of those played, kept until the items change.
    // Kept per item too, so that a change of a few items costs a few items.
    struct DurationSums {
        uint64_t revision = 0;
        double total = 0.0, played = 0.0;
        std::vector<std::pair<double, double>> rows; // each item's share of total and played
        std::vector<int32_t> changedRows;
    };
    mutable DurationSums sums_;
    void refreshSums() const;
    // Carries the items waiting to start or to finish opening (pending switch, background open, cue,
    // radio) through an edit: map gives an item's new index, or -1 when the item is gone.
    template <typename Map> void remapPendingItems(Map map) {
        for (int32_t* index : {&pendingSwitch, &asyncIndex, &cueIndex, &radioPendingIndex, &gaplessIndex, &shuffleAhead,
                               &shuffleAheadFor})
            if (*index >= 0) *index = map(*index);
    }
};

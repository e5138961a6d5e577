#pragma once

#include "audio/core/device.h"
#include "audio/core/engine.h"
#include "audio/core/sound.h"
#include "audio/effects/effect_chain.h"
#include "audio/engine/audio_readable.h"
#include "audio/engine/fade_curves.h"
#include "audio/engine/opened_track.h"
#include "plugins/plugin_chain.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RadioStream;

// True when a loop region can loop: it starts at 0 or later and ends more than 1 ms after its start. A shorter region
// means no loop (the engine and the playlist's tick agree on this).
bool LoopRegionUsable(double start, double end);

// The sound engine of one playlist: one track at a time on a mixing engine with two decks, so that the next track
// can start on the other deck while the current one fades out (a crossfade). Each block of the mix passes the
// built-in effects phase 0, the hosted plug-ins, the built-in effects phase 1, a master fade with shaped curves, an
// output meter and the playlist volume.
//
// The engine either owns a playback device (openDevice) or is pulled through read (openWithoutDevice).
//
// Threading: every public call except read runs on the UI thread. The audio thread (the device's, or read's caller)
// only runs the block processing. What the two share is atomic: the fade word (level, change counter and jump flag
// in one 64-bit word; the audio side writes it back with a compare-and-swap that loses against any UI change), the
// fade target, step and curve, the hold word (frames left of "hold the fade-in while the decks are silent"; the audio
// side counts it down with a compare-and-swap), the volume and the meter. The UI thread waits for the audio side only
// in bounded loops (at most 30 ms around seeks, 40 x 1 ms at shutdown).
// Gains never step: the master fade moves per frame, crossfade gains follow their curve per frame on the mixing side
// (timed by the engine's frames, so a slow interface frame cannot step them), and deck volumes and the playlist
// volume move to a new value in a straight line over audio::core::VolumeRampFrames frames on the audio side.
// Gapless hand-over: queueNext loads the next track into the other deck ahead of time; the audio side starts it on
// the frame after the current track's last frame; takeHandOver (once per interface frame) then makes it current.
// Units: seconds as doubles for positions, frames at the engine's rate for steps; levels and gains linear.
// Failures: operations that need a loaded deck do nothing or answer false/0 without one; nothing throws.
class AudioEngine : public audio::IAudioReadable {
public:
    using Clock = std::chrono::steady_clock;

    AudioEngine();
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Opening. An open engine is shut down first. With `prepared` (a device PrepareDevice opened for this engine) that
    // device is taken over and nothing is opened here.
    bool openDevice(audio::core::Context* context, const audio::core::DeviceId* device,
                    std::shared_ptr<audio::core::Device> prepared = nullptr);
    // What PrepareDevice needs to open a device for this engine (its sound engine's address). UI thread.
    audio::core::Engine* deviceTarget() { return &engine_; }
    // Opens the playback device (null: the default) for the engine `target` names, off the interface thread (a
    // device may take long to open, or hang); null when it does not open. Touches nothing of the engine: safe on any
    // thread, also after the engine is gone.
    static std::shared_ptr<audio::core::Device>
    PrepareDevice(audio::core::Engine* target, audio::core::Context* context, const audio::core::DeviceId* device);
    bool openWithoutDevice(uint32_t sampleRate, uint32_t channels);
    void shutdown();

    // Loading (UI thread; local files open synchronously).
    bool load(const std::string& path);
    bool loadOpened(OpenedTrack&& track, const std::string& path);
    // Why the last track handed to a deck could not be opened (OpenedTrack::failure); empty after a success.
    const std::string& lastOpenFailure() const { return lastOpenFailure_; }
    bool reopenAtPosition(const std::string& path);
    void unload();
    // Fades what plays out quickly (waiting for the audio side as a seek does) and unloads: the first half of a reopen
    // whose file opens elsewhere.
    void fadeOutAndUnload();
    // Gapless hand-over. Loads `path` into the other deck at `startSeconds` and chains it to the current deck, which
    // must be playing (not radio, not crossfading, not fading to stop): the audio side starts it on the frame after
    // the current track's last frame. False (nothing queued) when refused or when the file cannot be opened.
    bool queueNext(const std::string& path, double startSeconds);
    // The same with a track opened off the interface thread (no file is touched here).
    bool queueNextOpened(OpenedTrack&& track, const std::string& path, double startSeconds);
    // Whether queueNext would accept a track now.
    bool canQueueNext() const;
    bool nextQueued() const { return nextQueued_; }
    // Drops a queued track that has not started. When the hand-over already happened, the new deck becomes current.
    void cancelNext();
    // True once after a hand-over (found now, or by an operation that settled it before): the queued track is
    // current and the finished one is unloaded. Call once per interface frame before reading the transport state.
    bool takeHandOver();
    // Internet radio: openRadio unloads the decks and opens the station on a worker thread (up to about 19 s); when
    // the station's own connection cannot play it, the worker hands the address to the external FFmpeg (up to about
    // 15 s more), whose output is then streamed like a file's, without titles. pollRadioOpen, once per frame, answers
    // 0 while it opens (or nothing is pending), 1 when the station is on the current deck (loaded, not started), -1
    // when it failed (logged with the reason). The receiver has no service yet: its opening fails.
    bool openRadio(const std::string& url);
    int pollRadioOpen();
    // True while a station opens or plays.
    bool holdsRadio() const { return radioJob_ != nullptr || radio_ != nullptr; }
    bool openReceiver(const std::string& name);

    // Transport.
    void startWithFadeIn(double seconds, int curve);
    void resume();
    void pauseNow();
    void pauseWithFade(double seconds);
    void stopNow();
    void stopWithFade(double seconds, int curve, bool stopNowIfFading);
    void fadeOut(double seconds, int curve);
    void seek(double seconds);
    bool seekExact(double seconds, double* landed);
    bool crossfadeTo(const std::string& path, double startSeconds, double durationSeconds, int curve);
    // The same with a track opened off the interface thread.
    bool crossfadeToOpened(OpenedTrack&& track, const std::string& path, double startSeconds, double durationSeconds,
                           int curve);
    bool crossfadeToPosition(double startSeconds, double durationSeconds, int curve);
    // The first half of a crossfade whose next track is not there yet: the current deck fades out along the
    // crossfade curve over `durationSeconds` (at least 0.05 s) from the next block, the master level untouched. A
    // crossfadeToOpened while it runs brings the new track in over what is left of it; a track queued for a gapless
    // hand-over follows the faded end at full level; a seek or a new start brings the level back. False when nothing
    // plays (or radio, a crossfade or a fade to stop runs).
    bool fadeOutForCrossfade(double durationSeconds, int curve);
    bool fadingOutForCrossfade() const { return loneFadeDeck_ >= 0 && loneFadeDeck_ == current_; }
    void tickCrossfade();
    void tickFadeStop();
    void finishCrossfade();
    void setLoopRegion(double start, double end, bool enabled);
    void setLooping(bool on);
    void setVolume(float volume);

    // Queries.
    bool isPlaying() const;
    bool atEnd() const;
    // True when the current deck's source failed while it was read (a network failure after the source's
    // reconnects), so its end is a failure; text gets the source's error. UI thread.
    bool sourceFailed(std::string* text) const;
    // The same for the deck a gapless hand-over left (reported once, after takeHandOver said it happened).
    bool takeHandOverFailure(std::string* text);
    // True when the current deck's file met damage in what was decoded of it so far (sound lost or muted as damaged)
    // and plays on. UI thread.
    bool sourceDamaged() const;
    // The same for the deck a gapless hand-over left (reported once, after takeHandOver said it happened).
    bool takeHandOverDamage();
    double position() const;
    double length() const;
    float fadeLevel() const;
    float crossfadeProgress() const;
    double outputLatency() const;
    // The own device's buffer, or for an engine without a device the latency of the route that pulls it.
    double deviceLatency() const;
    // The latency of the route pulling an engine without a device (a multichannel driver's period and rings), in
    // seconds; 0 when none. UI thread.
    void setRouteLatency(double seconds) { routeLatency_.store(seconds); }
    // The station's current title ("" when none came or no station plays), its reconnect state.
    std::string radioTitle() const;
    int radioReconnectAttempt() const;
    bool isRadioReconnecting() const;

    bool initialised() const { return initialised_.load(); }
    bool deckLoaded() const { return deckLoaded_[current_]; }
    bool deckLoaded(int deck) const { return deckLoaded_[deck & 1]; }
    const std::string& deckPath(int deck) const { return deckPath_[deck & 1]; }
    int currentDeck() const { return current_; }
    bool crossfading() const { return crossfading_; }
    bool fadeToStop() const { return fadeToStop_; }
    bool stoppedByFade() const { return stoppedByFade_; }
    bool radioActive() const { return radioActive_; }
    // A station the external FFmpeg plays by its address (not through the station's own connection).
    bool radioByAddress() const { return radioActive_ && !radio_; }
    bool receiverActive() const { return receiverActive_; }
    bool hasDevice() const { return hasDevice_.load(); }
    // The engine's own device went away (unplugged, server gone, write failure): the route must be opened anew.
    bool deviceLost();
    uint32_t channels() const { return channels_.load(); }
    uint32_t sampleRate() const;
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    int fadeCurve() const { return fadeCurve_.load(std::memory_order_relaxed); }
    float fadeTarget() const { return fadeTarget_.load(std::memory_order_relaxed); }
    bool holdUntilSound() const { return holdFrames_.load(std::memory_order_relaxed) > 0; }
    audio::OutputMeter& meter() { return meter_; }
    audio::EffectChain& effects() { return effects_; }
    // The hosted plug-ins between the two phases of the built-in effects (configured whenever the engine opens).
    vst::PluginChain& plugins() { return plugins_; }
    const vst::PluginChain& plugins() const { return plugins_; }
    // Blocks the audio side handed on untouched because nothing played and nothing was left ringing (diagnostics,
    // tests; any thread).
    uint64_t idleBlocks() const { return idleBlocks_.load(std::memory_order_relaxed); }
    // The deck decodes through a decoder of its own (streamed) rather than from data decoded whole.
    bool deckStreamed(int deck) const { return deckStream_[deck & 1] != nullptr; }
    // The deck's sound (tests and the interface's diagnostics).
    audio::core::Sound& deck(int deck) { return decks_[deck & 1]; }

    // Waits until the current deck's file is decoded (files the deck loads itself decode in the background), and a
    // queued next one's; a streamed file until its first data is there. True when that came within the limit.
    bool waitUntilDecoded(int timeoutMs);

    // Audio side: mixes `frames` frames and runs the block processing. Zeros (scaled as usual) when closed; plain
    // zeros while the engine plays on its own device. The puller must be detached before the engine is opened again
    // or shut down.
    void read(float* out, uint64_t frames) override;

    // Replaces the steady clock of the crossfade timing (tests); null restores it.
    void setClockForTesting(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // Silent blocks the own device slept through, waiting for the interface (diagnostics, tests; any thread).
    uint64_t deviceSleeps() const;

private:
    // Sleeping through silence. While nothing on the decks plays and nothing else could sound, the device's thread
    // may sleep on an idle block instead of taking one every period; every call that changes what plays holds it
    // awake (an Awake at its start wakes it and withdraws the permission, the outermost one's end grants it again
    // when all is quiet), so the first block with sound is filled at once. takeHandOver, once an interface frame,
    // looks again for what changes by itself (a track ended, a plug-in added).
    struct Awake {
        explicit Awake(AudioEngine& engine);
        ~Awake();
        Awake(const Awake&) = delete;
        Awake& operator=(const Awake&) = delete;
        AudioEngine& engine_;
    };
    void keepAwake();
    void restWhenQuiet();
    int awakeDepth_ = 0;                    // UI side
    std::atomic<bool> sleepAllowed_{false}; // written by the UI side, read by the audio side

    // Ends the engine; keepManager leaves the resource manager and its job threads running for the next device.
    void close(bool keepManager);
    bool ManagerKeptForAnyDevice() const;
    static void ProcessCallback(void* user, float* frames, uint64_t frameCount, uint32_t channels);
    static void BlockStartCallback(void* user);
    void processBlock(float* samples, uint64_t frames);
    // True when the block (count samples) may go out as it is: silence in after a quiet spell of idleAfterFrames_,
    // and nothing the block processing would still move. silentIn gets whether the block was all zeros.
    bool idleBlock(const float* samples, uint64_t count, bool* silentIn);

    bool attach(int deck, OpenedTrack&& track, const std::string& path);
    bool loadIntoDeck(const std::string& path, int deck);
    void unloadDeck(int deck);
    void applyLoopPoints();
    bool seekDeckSeconds(int deck, double seconds);
    double rate() const;
    float stepFor(double seconds) const;
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    // Fade control (UI thread).
    void storeWord(float level, bool jump);
    float storedLevel() const;
    void setFadeTarget(float target, double seconds, bool bump);
    void fadeTowardsZero(double seconds, int curve);
    void setSilent();
    void quickFadeAndWait();
    // Settles a queued hand-over before an operation on the decks: a track that has not started is dropped; one that
    // has becomes current (and takeHandOver reports it).
    void settleNext();
    void completeHandOver();

    // Decodes with the program's back-ends (the probe's list); outlives every deck, torn down after the engine.
    audio::core::ResourceManager resourceManager_;
    audio::core::Engine engine_;
    std::array<audio::core::Sound, 2> decks_;
    std::array<bool, 2> deckLoaded_{false, false};
    std::array<bool, 2> deckFromFile_{false, false};
    // A deck fed by a decoder of its own reads it through this stream, decoded ahead on the resource manager's job
    // thread: file and network reads never run on the audio thread.
    // The deck's sound owns these sources (they go when no block of the mix can read them any more); kept here to
    // look at them.
    std::array<audio::core::ResourceDataSource*, 2> deckStream_{nullptr, nullptr};
    // A deck decoded whole into memory reads this source (the manager's shared copy of the file).
    std::array<audio::core::ResourceDataSource*, 2> deckDecoded_{nullptr, nullptr};
    std::array<std::string, 2> deckPath_;
    std::string lastOpenFailure_;
    int current_ = 0;
    bool nextQueued_ = false;      // the other deck is chained to the current one
    bool handOverPending_ = false; // a hand-over took place that takeHandOver has not reported yet
    bool handOverFailed_ = false;  // the deck that hand-over left had a failed source...
    std::string handOverFailure_;  // ...with this text
    bool handOverDamaged_ = false; // the deck that hand-over left met damage in its file
    bool deckSourceFailed(int deck, std::string* text) const;
    bool deckSourceDamaged(int deck) const;
    int retiringDeck_ = -1; // the old deck of a finished crossfade, ramping to silence before it is unloaded
    int loneFadeDeck_ = -1; // the deck fading out for a crossfade whose next track is not there yet
    void endLoneFadeOut();
    // Starts the current deck down the crossfade curve over durationSeconds, timed by the engine's frames.
    void beginCurrentFadeOut(double durationSeconds, int curve);
    uint64_t retireAfter_ = 0; // engine time from which it is silent
    // Read by read() on the puller's thread.
    std::atomic<bool> initialised_{false};
    std::atomic<bool> hasDevice_{false};
    std::atomic<double> routeLatency_{0.0};
    bool radioActive_ = false;
    bool receiverActive_ = false;
    std::atomic<float> volume_{1.0f};
    std::atomic<uint32_t> channels_{0};
    audio::OutputMeter meter_;
    audio::EffectChain effects_;
    vst::PluginChain plugins_;
    // The station on the current deck, and the opening in progress (shared with its worker thread).
    struct RadioOpenJob;
    std::shared_ptr<RadioStream> radio_;
    std::shared_ptr<RadioOpenJob> radioJob_;
    void releaseRadio();
    static void runRadioOpen(const std::shared_ptr<RadioOpenJob>& job); // the opening thread's body

    // Shared with the audio side.
    std::atomic<uint64_t> fadeWord_;
    std::atomic<float> fadeTarget_{1.0f};
    std::atomic<float> fadeStep_{1.0f};
    std::atomic<int> fadeCurve_{0};
    // Audio side only: the fade's target and step as they stood when the block's mixing began. A fade asked for
    // while a block is mixed (its length worked out from the position that block moved to) starts with the next.
    float blockFadeTarget_ = 1.0f;
    float blockFadeStep_ = 1.0f;
    std::atomic<int64_t> holdFrames_{0}; // > 0: hold the ramp while the decks are silent, for this many frames more
    std::atomic<uint64_t> idleBlocks_{0};      // blocks that went out untouched (nothing played, nothing rang)

    // Audio side only: the playlist volume as the ramp has reached it.
    float appliedVolume_ = 1.0f;
    float volumeFrom_ = 1.0f;
    float volumeAim_ = 1.0f;
    uint32_t volumeRampPos_ = audio::core::VolumeRampFrames;
    // Frames in a row that came in silent and went out quiet; the idle path starts once a second of them (at the
    // device's rate, set when the engine opens) has passed, long enough for the built-in effects to ring out.
    uint64_t quietFrames_ = 0;
    uint64_t idleAfterFrames_ = 48000;

    // UI side only.
    bool fadeToStop_ = false;
    bool rewindAfterFadeStop_ = true;
    double loopStart_ = 0.0, loopEnd_ = 0.0;
    bool loopEnabled_ = false;
    bool stoppedByFade_ = false;
    bool crossfading_ = false;
    Clock::time_point crossfadeStart_{};
    float crossfadeSeconds_ = 0.0f;
    float crossfadeOldVolume_ = 1.0f;
    uint64_t crossfadeStartFrame_ = 0; // engine time at which the mixing side's curves start
    uint64_t crossfadeFrames_ = 0;
    int crossfadeCurve_ = 1;
    std::function<Clock::time_point()> clock_;
};

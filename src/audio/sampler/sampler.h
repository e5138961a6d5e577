#pragma once

#include "audio/core/engine.h"
#include "audio/core/resource_manager.h"
#include "audio/core/sound.h"
#include "audio/engine/audio_readable.h"
#include "audio/engine/output_selection.h"
#include "audio/engine/track_open_worker.h"
#include "audio/sampler/sampler_records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Player;
class SampleCache;

namespace audio {

class AsioBus;
class AsioBusRegistry;

// The nine-pad sampler: its own engine on a playback device, or without a device on a channel pair of a
// multichannel driver, which pulls it through read(). Each pad has a main voice and, while it crossfades its loop, a
// second voice on the same file. Files up to 4 MiB are decoded into memory at load, larger ones streamed; files on
// network paths are played only from the sample cache's local copies. Loading a pad only asks for it: the file is
// looked at and opened on the pad's worker, and update() attaches the result; the pad is loaded (a press plays it)
// once its sound is there (decoded whole, or a stream's first data), and until then a press does nothing. A pad that
// has played has its file looked at
// again while it rests, on a worker of its own (a rewritten or newly copied file is opened there), and update() puts
// the fresh voice in while the pad is silent: a press never opens or even looks at a file. The second voice opens
// on a worker too and is put in by update().
//
// Threading: everything except read() on the UI thread; read() on the driver thread of the bus. The sound calls used
// by the setters and triggers are safe while the engine mixes; the sampler has no lock. Failures: a pad that cannot
// be opened stays not loaded; setOutput returns false when the chosen output failed (it then plays on the default
// device); read() always fills every frame. Indices outside 0..8 (groups 0..7) are ignored, queries give zero values.
//
// An output that plays nothing sleeps: once no pad sounds (update() looks once a pass) and the device has had a
// second of silence, its thread stops asking for blocks. Every press wakes it as the pad starts (a press is the only
// way a resting pad starts: the strip, the keys, the pad window and update's restarts all go through triggerPad),
// and the block the device slept on carries the pad's first frames.
class Sampler : public IAudioReadable {
public:
    Sampler();
    ~Sampler() override;
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Output and engine. applySettings opens the output only when a pad it applies has a file: an empty sampler
    // keeps no device running (its thread would wake a hundred times a second for nothing). Its output then stays
    // chosen, and opens with the first pad given a file.
    // With Player::openDriversInBackground, a driver that does not run yet is opened on a thread of its own instead:
    // setOutput returns false at once with outputOpening() set and output() naming the choice, the sampler plays on
    // where it was, and reconnectOutput takes the driver over once it runs. When it cannot be opened, the sampler
    // stays on the default device it played on (or moves there) with the choice kept, as above.
    bool setOutput(const OutputSelection& selection, Player& player, AsioBusRegistry* registry);
    // An engine without a device or bus, mixed only by read() (tests, offline use). Reloads the pads with paths.
    bool openWithoutOutput(uint32_t sampleRate, uint32_t channels);
    void read(float* out, uint64_t frames) override;
    bool engineReady() const { return engine_.isInitialised(); }
    uint32_t engineChannels() const { return engineChannels_; }
    uint32_t engineSampleRate() const;
    core::Engine& engine() { return engine_; }

    // Records.
    void applySettings(Player& player, const SamplerSettings& settings);
    void applyBank(const SamplerBank& bank);
    void applyPads(const SamplerPad* pads, const SamplerGroup* groups);
    void storePads(SamplerPad* pads, SamplerGroup* groups) const;
    void storeToBank(SamplerBank& bank) const;

    // Loading. loadPad sets the pad's file and reloadPad opens it again; both return at once, true when the opening
    // was asked (false: no engine, no file, a pad out of range). The outcome comes with update(): loaded(), or a
    // log line "sampler: pad <n> se nepodarilo nacist (<path>)" when the file cannot be played.
    bool loadPad(int pad, const std::string& path);
    bool reloadPad(int pad);
    void resetPad(int pad);

    // Setters of the live values (clamped as the records allow).
    void setMasterGain(float gain);
    void setPadGain(int pad, float gain);
    void setPadLabel(int pad, const std::string& label);
    void setPadLoop(int pad, bool loop);
    void setPadGate(int pad, bool gate);
    void setPadRetrigger(int pad, int mode);
    void setPadRegion(int pad, double startSec, double endSec);
    void setPadLoopRegion(int pad, double startSec, double endSec, bool on);
    void setPadLoopCrossfade(int pad, bool on, float ms);
    void setPadLoopCrossfadeShape(int pad, int shape);
    void setPadFadeTimes(int pad, float inMs, float outMs);
    void setPadFadeShapes(int pad, int inShape, int outShape);
    void setPadGroup(int pad, int group);
    void setGroupName(int group, const std::string& name);
    void setGroupCrossfade(int group, bool on, float ms);

    // Playback.
    void triggerPad(int pad);
    void releasePad(int pad);
    void stopPad(int pad);
    void stopGroup(int group);
    void stopAll();
    // Once per pass of the main loop: pending restarts, network pads whose copy arrived, loop seams, fade envelopes.
    void update();

    // Queries.
    bool isPadPlaying(int pad) const;
    bool anyPadPlaying() const;
    double padLength(int pad) const;
    double padMemoryMiB(int pad) const;
    float padProgress(int pad) const;
    const SamplerGroup& getGroup(int group) const;
    int groupPadCount(int group) const;
    int playingPadInGroup(int group) const;
    const SamplerPad& pad(int index) const;
    // The chosen output; it stays chosen while its device or driver is absent (outputFallback: the sampler plays on
    // the default device meanwhile).
    const OutputSelection& output() const { return output_; }
    bool outputFallback() const { return outputFallback_; }
    // Once per pass: takes a chosen output back when its device or driver is there again. The player's routeWatch
    // looks on its worker (asked at most every two seconds); this call only asks and takes the answer. True when the
    // output is live again.
    // With Player::openDriversInBackground it also takes over a driver output that was opening (see setOutput).
    bool reconnectOutput(Player& player);
    // A chosen driver output is being opened on a thread of its own; the sampler plays on where it was meanwhile.
    bool outputOpening() const { return outputOpening_; }
    float masterGain() const { return masterGain_; }
    bool loaded(int pad) const { return valid(pad) && loaded_[pad]; }
    bool streamed(int pad) const { return valid(pad) && streamed_[pad]; }
    bool fromNetwork(int pad) const { return valid(pad) && fromNetwork_[pad]; }
    bool usingLocalCopy(int pad) const { return valid(pad) && usingLocalCopy_[pad]; }
    bool secondLoaded(int pad) const { return valid(pad) && secondLoaded_[pad]; }

    // The test that tells network paths (their pads play only from local copies); default platform::IsNetworkPath.
    // Tests give one that reads their own mount table. Called on the pads' workers; set it before loading pads.
    void setNetworkPathTest(std::function<bool(const std::string&)> test);
    // The sample cache network pads use; default SampleCache::instance(). Used by the pads' workers as well: it must
    // outlive the sampler; set it before loading pads.
    void setSampleCache(SampleCache* cache);

    // True from loadPad/reloadPad until update() has the pad loaded or the opening has failed (a network pad then
    // waits for its local copy: fromNetwork() and not usingLocalCopy()).
    bool loadPending(int pad) const { return valid(pad) && loadPending_[pad]; }
    // True while a played pad's file is being looked at again on its worker (tests wait for the answer).
    bool refreshPending(int pad) const { return valid(pad) && refreshPending_[pad]; }
    // True while the second voice of a pad whose loop crossfades is being opened on the pad's worker; update() puts
    // it in when it is there (the loop plays plainly meanwhile).
    bool secondPending(int pad) const { return valid(pad) && secondPending_[pad]; }

    // Files up to this size are decoded into memory at load; larger ones are streamed.
    static constexpr uint64_t kDecodeLimitBytes = 4194304;

private:
    // Sleeping through silence: triggerPad withdraws the permission before it starts anything and wakes the device
    // after; restWhenQuiet grants it while no pad sounds, or else withdraws it and wakes the device (keepAwake). The
    // device's thread asks to sleep on a silent block once the output has been silent for a second and the
    // permission stands.
    static void ProcessCallback(void* user, float* frames, uint64_t frameCount, uint32_t channels);
    void afterMix(const float* samples, uint64_t frames, uint32_t channels);
    void keepAwake();
    void restWhenQuiet();
    std::atomic<bool> sleepAllowed_{false}; // written by the UI side, read by the device's thread
    uint64_t quietFrames_ = 0;              // the device's thread (reset before its device starts)

    static bool valid(int pad) { return pad >= 0 && pad < kSamplerPadCount; }
    static bool validGroup(int g) { return g >= 0 && g < kSamplerGroupCount; }
    bool openDevice(core::Context* context, const core::DeviceId* id);
    bool openDeviceless(uint32_t sampleRate, uint32_t channels);
    bool openEngine(core::EngineConfig config, uint32_t channels);
    // Keeps the selection as the output without opening it; openDeferredOutput opens it (true when it did).
    void deferOutput(const OutputSelection& selection, Player& player);
    bool openDeferredOutput();
    void closeEngine();
    SampleCache& cache() const;
    void detachFromBus();
    // Gives up a driver opening under way.
    void abandonOpening();
    void afterOpen();
    void unloadPad(int pad);
    // Takes the pad's opening from its worker and attaches it; the pad is loaded once its sound is there.
    void takeLoad(int pad);
    void dropLoad(int pad);
    // Asks for the second voice on the pad's worker; takeSecondVoice (in update) attaches it.
    void loadSecondVoice(int pad);
    void takeSecondVoice(int pad);
    void unloadSecondVoice(int pad);
    void applyPlayRegion(int pad);
    void applyLooping(int pad);
    void fadeOutPad(int pad, float ms);
    // Puts the pad's fade-in (when asked) and its fade-out before the end on its main voice, for the press now.
    void applyEnvelope(int pad, bool fadeIn);
    static void stopVoice(core::Sound& voice, float ms);
    void requestRefresh(int pad);
    void takeRefresh(int pad);
    void dropRefresh(int pad);
    void finishLoad(int pad);
    double cursorSeconds(const core::Sound& voice) const;
    double lengthSeconds(const core::Sound& voice) const;

    core::Engine engine_;
    core::ResourceManager resourceManager_;
    bool resourceManagerReady_ = false;
    uint32_t engineChannels_ = 0;
    core::Sound voices_[kSamplerPadCount];
    bool loaded_[kSamplerPadCount] = {};
    core::Sound secondVoices_[kSamplerPadCount];
    bool secondLoaded_[kSamplerPadCount] = {};
    bool secondActive_[kSamplerPadCount] = {};
    bool loopXfadeRunning_[kSamplerPadCount] = {};
    bool stopping_[kSamplerPadCount] = {};
    float groupFadeSec_[kSamplerPadCount] = {};
    bool groupFadeIn_[kSamplerPadCount] = {};
    bool pendingRestart_[kSamplerPadCount] = {};
    bool played_[kSamplerPadCount] = {};   // its file is looked at again while the pad rests
    bool checkNow_[kSamplerPadCount] = {}; // played since the last look
    uint64_t lengthFrames_[kSamplerPadCount] = {};
    uint32_t fileRate_[kSamplerPadCount] = {};
    bool streamed_[kSamplerPadCount] = {};
    bool fromNetwork_[kSamplerPadCount] = {};
    bool usingLocalCopy_[kSamplerPadCount] = {};
    std::string resolvedPath_[kSamplerPadCount];
    std::string loadedStamp_[kSamplerPadCount]; // core::ResourceFileIdentity of resolvedPath_ when opened
    std::unique_ptr<TrackOpenWorker> loadWorkers_[kSamplerPadCount];
    uint64_t loadJob_[kSamplerPadCount] = {};
    bool loadPending_[kSamplerPadCount] = {};
    bool readying_[kSamplerPadCount] = {}; // the main voice is attached, its sound not there yet
    std::chrono::steady_clock::time_point lastLoadTry_[kSamplerPadCount] = {};
    std::unique_ptr<TrackOpenWorker> refreshWorkers_[kSamplerPadCount];
    std::unique_ptr<TrackOpenWorker> secondWorkers_[kSamplerPadCount];
    uint64_t secondJob_[kSamplerPadCount] = {};
    bool secondPending_[kSamplerPadCount] = {};
    uint64_t refreshJob_[kSamplerPadCount] = {};
    bool refreshPending_[kSamplerPadCount] = {};
    std::chrono::steady_clock::time_point lastRefresh_[kSamplerPadCount] = {};
    SamplerPad pads_[kSamplerPadCount];
    SamplerGroup groups_[kSamplerGroupCount];
    float masterGain_ = 1.0f;
    OutputSelection output_;
    bool outputFallback_ = false;
    Player* deferredFor_ = nullptr; // the output is chosen and not opened yet
    std::chrono::steady_clock::time_point lastReconnectTry_{};
    AsioBus* asioBus_ = nullptr;
    AsioBusRegistry* asioRegistry_ = nullptr;
    // The driver output opening beside the frame: the registry's ticket, and whether the engine played on the default
    // device when it began (a failure then leaves it there).
    bool outputOpening_ = false;
    bool openingFromDefault_ = false;
    uint64_t openingTicket_ = 0;
    std::string openingDriver_;
    AsioBusRegistry* openingRegistry_ = nullptr;
    std::function<bool(const std::string&)> networkPathTest_;
    SampleCache* cache_ = nullptr;
};

} // namespace audio

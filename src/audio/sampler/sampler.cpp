/*
 * Plays a fixed set of sample pads through one audio engine, which feeds a device, a driver bus or
 * a caller that pulls read(). A pad's record outlives its voice: the setters change the record at
 * once and touch the voice only if one is loaded. Pad files are opened on worker threads. Repeated
 * calls of update() collect the results, attach the voices, restart pads, swap in changed files,
 * play the two-voice loop seams and let the device sleep. Per-pad state sits in parallel arrays
 * under one index, so a pad's flags have to change together. Voices go before the engine, and the
 * engine before the resource manager.
 */
#include "audio/sampler/sampler.h"

#include "audio/core/data_source.h"
#include "audio/engine/asio_bus.h"
#include "audio/engine/fade_curves.h"
#include "audio/engine/player.h"
#include "audio/engine/track_probe.h"
#include "audio/sampler/sample_cache.h"
#include "platform/log.h"
#include "platform/network_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace audio {

namespace {

// The getters return references, so an index out of range needs an object that outlives the call.
// These two stand in for it and hold the default values.
const SamplerGroup kDefaultGroup;
const SamplerPad kDefaultPad;

// Shapes are stored as 0..6; 6 and anything unknown act as linear.
float Curve(int shape, double t) {
    // Both ends are pinned, so a fade starts at exactly 0 and finishes at exactly 1 whatever the
    // shape; only values strictly between them reach the curve table. A t outside 0..1 is
    // therefore allowed.
    if (t <= 0.0) return 0.0f;
    if (t >= 1.0) return 1.0f;
    return FadeCurve(shape, static_cast<float>(t));
}

// update() sets the gains of a shaped seam only once per pass. Each step is stretched into a ramp
// of this length, so the gain slides between passes instead of jumping.
constexpr uint64_t kSeamRampMs = 12;
constexpr std::chrono::seconds kRefreshInterval{2};
// A network pad whose copy the cache reports is opened again at most this often (should the copy not be usable).
constexpr std::chrono::milliseconds kCopyRecheck{100};

// Whole milliseconds, cut and not rounded: 7.9 gives 7 and 0.9 gives 0. Zero, negative and NaN
// input give 0, which stopVoice() turns into its shortest fade.
uint64_t Ms(float ms) {
    return ms > 0.0f ? static_cast<uint64_t>(ms) : 0;
}

// Opens a pad's file on a worker: the decoder, whether the file is small enough to be decoded whole, and its
// identity for the shared decoded copy. Not ok when it cannot be opened.
OpenedTrack OpenPadFile(const std::string& path, const core::DecoderConfig& config) {
    OpenedTrack fresh;
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing on the worker
    // thread. The size means nothing while ec is set, so ec is tested before anything is opened.
    const uintmax_t size = std::filesystem::file_size(path, ec);
    auto decoder = std::make_unique<core::Decoder>();
    if (ec || decoder->initFile(path.c_str(), &config) != core::Result::Success) return fresh;
    fresh.decoder = std::move(decoder);
    // A file of exactly the limit is still decoded whole; one byte more makes the pad stream from
    // disk.
    fresh.viaResourceManager = size <= Sampler::kDecodeLimitBytes;
    fresh.path = path;
    fresh.fileIdentity = core::ResourceFileIdentity(path.c_str());
    fresh.identityKnown = true;
    fresh.ok = true;
    return fresh;
}

// What a pad's opening answers (in OpenedTrack::failure) for a network pad whose local copy is not there yet.
const char* const kAwaitingCopy = "ceka na mistni kopii";

} // namespace

Sampler::Sampler() = default;

void Sampler::setNetworkPathTest(std::function<bool(const std::string&)> test) {
    // An empty function is allowed: reloadPad() then falls back to platform::IsNetworkPath. The
    // test runs on the worker threads, so it must not depend on the caller's thread.
    networkPathTest_ = std::move(test);
    for (auto& worker : loadWorkers_)
        worker.reset(); // the next opening makes a worker with the new test
}

void Sampler::setSampleCache(SampleCache* cache) {
    // The cache is not owned. Openers keep its plain address and use it from their own threads, so
    // it has to outlive them; the workers are dropped because they hold the earlier address. Null
    // goes back to the shared instance.
    cache_ = cache;
    for (auto& worker : loadWorkers_)
        worker.reset();
}

SampleCache& Sampler::cache() const {
    return cache_ ? *cache_ : SampleCache::instance();
}

Sampler::~Sampler() {
    abandonOpening();
    detachFromBus();
    closeEngine();
}

uint32_t Sampler::engineSampleRate() const {
    return engine_.isInitialised() ? engine_.sampleRate() : 0;
}

// ---- Output and engine ----

bool Sampler::openEngine(core::EngineConfig config, uint32_t channels) {
    // The resource manager comes first because the engine's config points at it. When the engine
    // fails to start, the manager is taken down here and its flag cleared, so that closeEngine()
    // does not take it down a second time.
    if (!InitDecoderResourceManager(resourceManager_, 0)) return false;
    resourceManagerReady_ = true;
    config.resourceManager = &resourceManager_;
    config.onProcess = &Sampler::ProcessCallback;
    config.processUserData = this;
    // The device starts within init: what its thread keeps is set before. update() grants the sleep again.
    sleepAllowed_.store(false, std::memory_order_seq_cst);
    quietFrames_ = 0;
    if (engine_.init(config) != core::Result::Success) {
        UninitDecoderResourceManager(resourceManager_);
        resourceManagerReady_ = false;
        return false;
    }
    // A count of 0 means the caller left the choice to the device, so the number is read back from
    // the running engine.
    engineChannels_ = channels ? channels : engine_.channels();
    return true;
}

bool Sampler::openDevice(core::Context* context, const core::DeviceId* id) {
    core::EngineConfig config = core::EngineConfigInit();
    config.context = context;
    config.playbackDeviceId = id;
    return openEngine(config, 0);
}

bool Sampler::openDeviceless(uint32_t sampleRate, uint32_t channels) {
    // There is no device to supply a rate or a channel count, so both must come from the caller.
    // Nothing drives this engine by itself; it advances only when read() pulls it.
    if (sampleRate == 0 || channels == 0) return false;
    core::EngineConfig config = core::EngineConfigInit();
    config.noDevice = true;
    config.channels = channels;
    config.sampleRate = sampleRate;
    return openEngine(config, channels);
}

void Sampler::closeEngine() {
    // Can be called repeatedly and on an engine that never opened. Only what came from the files
    // is cleared: the pad records stay, and afterOpen() loads them again into the next engine.
    if (engine_.isInitialised()) {
        for (int i = 0; i < kSamplerPadCount; ++i) {
            dropLoad(i);
            unloadSecondVoice(i);
            if (loaded_[i]) voices_[i].uninit();
            loaded_[i] = false;
            lengthFrames_[i] = 0;
            fileRate_[i] = 0;
            streamed_[i] = fromNetwork_[i] = usingLocalCopy_[i] = false;
            pendingRestart_[i] = played_[i] = checkNow_[i] = false;
            resolvedPath_[i].clear();
            dropRefresh(i);
        }
        engine_.uninit();
    }
    engineChannels_ = 0;
    if (resourceManagerReady_) UninitDecoderResourceManager(resourceManager_);
    resourceManagerReady_ = false;
}

void Sampler::detachFromBus() {
    if (!asioBus_) return;
    // The source is removed before the bus is given back, as the bus calls read() on this object
    // for as long as it is listed there.
    asioBus_->removeSource(this);
    if (asioRegistry_) asioRegistry_->release(asioBus_);
    asioBus_ = nullptr;
    asioRegistry_ = nullptr;
}

void Sampler::abandonOpening() {
    if (outputOpening_ && openingRegistry_ != nullptr) openingRegistry_->abandon(openingDriver_, openingTicket_);
    outputOpening_ = false;
    openingTicket_ = 0;
    openingRegistry_ = nullptr;
    openingDriver_.clear();
}

void Sampler::afterOpen() {
    // A new engine knows nothing of the earlier one, so the gain is set again and the pads are
    // asked for again. The loads only start here; the pads become playable in later passes of
    // update().
    engine_.setVolume(masterGain_);
    for (int i = 0; i < kSamplerPadCount; ++i)
        if (!pads_[i].path.empty()) reloadPad(i);
}

void Sampler::deferOutput(const OutputSelection& selection, Player& player) {
    abandonOpening();
    detachFromBus();
    closeEngine();
    output_ = selection;
    outputFallback_ = false;
    // The player is kept by address until the output opens or another choice replaces this one, so
    // it must live that long. The first reloadPad() of a pad with a path leads to
    // openDeferredOutput().
    deferredFor_ = &player;
    platform::Log("sampler: zadny pad nema soubor - vystup se otevre s prvnim");
}

bool Sampler::openDeferredOutput() {
    if (deferredFor_ == nullptr || engine_.isInitialised()) return false;
    Player& player = *deferredFor_;
    // A copy, because setOutput() takes its selection by reference and writes output_ itself. It
    // also clears deferredFor_ first, so the pad loads it starts cannot come back in here. The
    // result is false while a driver is still opening in the background; reconnectOutput()
    // finishes that case.
    const OutputSelection wanted = output_;
    setOutput(wanted, player, &player.asioRegistry);
    return engine_.isInitialised();
}

// Kind 2 goes through a driver bus, kind 1 to the device with the given id, anything else to the
// default device. True means the chosen output itself is open. False covers three other states:
// the driver is still starting, the default device plays in its place, or nothing could be opened.
bool Sampler::setOutput(const OutputSelection& selection, Player& player, AsioBusRegistry* registry) {
    deferredFor_ = nullptr;
    const bool inBackground = selection.kind == 2 && registry != nullptr && player.openDriversInBackground;
    // Another choice replaces an opening still under way; the same driver chosen again keeps waiting for it.
    if (outputOpening_ && !(inBackground && registry == openingRegistry_ && selection.asioDriver == openingDriver_))
        abandonOpening();
    AsioBus* opened = nullptr;
    if (inBackground) {
        if (!outputOpening_) {
            // Noted when the opening begins, because output_ takes the new selection while the
            // driver starts, and later calls could no longer tell that the default device had been
            // playing.
            openingFromDefault_ =
                engine_.isInitialised() && asioBus_ == nullptr && (output_.kind == 0 || outputFallback_);
            openingTicket_ = 0;
        }
        bool failed = false;
        opened = registry->acquireNow(selection.asioDriver, openingTicket_, &failed);
        if (opened == nullptr && !failed) {
            // The engine plays on where it was until the driver runs.
            outputOpening_ = true;
            // Driver and registry are remembered so that reconnectOutput() can repeat the same
            // request. The repeated call matches them at the top and goes on waiting instead of
            // abandoning the opening.
            openingDriver_ = selection.asioDriver;
            openingRegistry_ = registry;
            output_ = selection;
            return false;
        }
        outputOpening_ = false;
        openingTicket_ = 0;
        openingRegistry_ = nullptr;
        openingDriver_.clear();
        // The driver failed while the default device was already playing. Closing the engine to
        // open the same device again would unload all pads for nothing, so the engine is kept and
        // only marked as a fallback.
        if (opened == nullptr && openingFromDefault_ && engine_.isInitialised()) {
            platform::Log("sampler: vystup se nepodarilo otevrit, zkousim vychozi zarizeni");
            output_ = selection;
            outputFallback_ = true;
            lastReconnectTry_ = std::chrono::steady_clock::now();
            return false;
        }
    }
    // The bus must stop pulling read() before the engine goes away.
    detachFromBus();
    closeEngine();
    OutputSelection chosen = selection;
    bool ok = false;
    if (selection.kind == 2) {
        if (registry) {
            AsioBus* bus = opened;
            // In the background case a null bus at this point means that the driver has failed; it
            // is not tried again here, where the call would wait for it.
            if (bus == nullptr && !inBackground) bus = registry->acquire(selection.asioDriver);
            if (bus != nullptr) {
                // The engine takes the bus's sample rate and always mixes two channels. It has to
                // be open before addSource(), since the bus may call read() from then on. If it
                // does not open, the bus is handed back so that the registry's count stays right.
                if (openDeviceless(static_cast<uint32_t>(bus->sampleRate()), 2)) {
                    bus->addSource(this, selection.startChannel, selection.mono);
                    asioBus_ = bus;
                    asioRegistry_ = registry;
                    ok = true;
                } else {
                    registry->release(bus);
                }
            }
        }
    } else {
        core::DeviceId id;
        if (selection.kind == 1) std::memcpy(id.bytes, selection.deviceId.data(), core::DeviceIdSize);
        ok = openDevice(&player.context, selection.kind == 1 ? &id : nullptr);
    }
    if (!ok) {
        // The chosen output stays chosen and comes back when it appears.
        platform::Log("sampler: vystup se nepodarilo otevrit, zkousim vychozi zarizeni");
        if (!openDevice(&player.context, nullptr)) {
            platform::Log("sampler: ANI VYCHOZI ZARIZENI NEJDE OTEVRIT - sampler je zticha");
            // Silent until the chosen output is there: it stays chosen and is asked for again, as while the default
            // device plays in its place.
            if (chosen.kind != 0) {
                output_ = chosen;
                outputFallback_ = true;
                lastReconnectTry_ = std::chrono::steady_clock::now();
            }
            return false;
        }
    }
    output_ = chosen;
    // With kind 0 there is no other output to return to, so a default device that opened on the
    // second try is not a fallback and reconnectOutput() leaves it alone.
    outputFallback_ = !ok && chosen.kind != 0;
    if (outputFallback_) lastReconnectTry_ = std::chrono::steady_clock::now();
    afterOpen();
    return ok;
}

// Meant to be called repeatedly. True is returned only when the sampler has moved to the chosen
// output in this call.
bool Sampler::reconnectOutput(Player& player) {
    if (outputOpening_) {
        const OutputSelection wanted = output_;
        setOutput(wanted, player, openingRegistry_);
        return !outputOpening_ && asioBus_ != nullptr;
    }
    if (!outputFallback_) return false;
    const auto now = std::chrono::steady_clock::now();
    RouteCheck check;
    // Question and answer fall into different calls: one asks the route watch, a later one
    // collects the reply. Both reset the timer, so a negative answer 0.5 s after a question at 0 s
    // puts the next question at 2.5 s at the earliest.
    if (player.routeWatch.answer(this, check)) {
        lastReconnectTry_ = now;
        if (!check.available || !SameOutputDevice(check.route, output_)) return false;
    } else {
        if (player.routeWatch.asking(this) || now - lastReconnectTry_ < std::chrono::seconds(2)) return false;
        lastReconnectTry_ = now;
        if (output_.kind == 2 || (output_.kind == 1 && player.isAudioReady())) player.routeWatch.ask(this, output_);
        return false;
    }
    OutputSelection wanted = output_;
    // The id comes from the route just found, not from the stored selection, so a device that
    // returned under another id is opened by the id it has now.
    if (wanted.kind == 1) wanted.deviceId = check.route.deviceId;
    platform::Log("sampler: zvoleny vystup je zase k dispozici - vraci se na nej");
    return setOutput(wanted, player, asioRegistry_ != nullptr ? asioRegistry_ : &player.asioRegistry);
}

bool Sampler::openWithoutOutput(uint32_t sampleRate, uint32_t channels) {
    deferredFor_ = nullptr;
    abandonOpening();
    detachFromBus();
    closeEngine();
    // The caller has to pull read() itself after this. Pads load as with a real output, through
    // update().
    if (!openDeviceless(sampleRate, channels)) return false;
    afterOpen();
    return true;
}

// ---- Sleeping through silence ----

void Sampler::ProcessCallback(void* user, float* frames, uint64_t frameCount, uint32_t channels) {
    static_cast<Sampler*>(user)->afterMix(frames, frameCount, channels);
}

// Runs on the audio thread after each mixed block. Sleep needs a full second of exact zeros and
// the permission from restWhenQuiet(): a silent passage inside a playing file may last longer than
// a second, and the permission keeps the device running through it. At 48000 Hz with blocks of 480
// frames, the hundredth silent block asks for the sleep.
void Sampler::afterMix(const float* samples, uint64_t frames, uint32_t channels) {
    // A bus pulls the deviceless engine on its own thread, which goes on regardless.
    core::Device* device = engine_.device();
    if (device == nullptr) return;
    const uint64_t count = frames * channels;
    for (uint64_t i = 0; i < count; ++i)
        if (samples[i] != 0.0f) {
            // A block filled in parts: an earlier part may have asked for the sleep.
            quietFrames_ = 0;
            device->stayAwakeAfterThisCallback();
            return;
        }
    quietFrames_ += frames;
    if (quietFrames_ >= engine_.sampleRate() && sleepAllowed_.load(std::memory_order_seq_cst))
        device->sleepAfterThisCallback();
}

void Sampler::keepAwake() {
    // Withdrawn before the device is woken: once awake, its thread cannot fall asleep again on a block that was
    // filled before the change.
    sleepAllowed_.store(false, std::memory_order_seq_cst);
    if (core::Device* device = engine_.device()) device->wake();
}

// A pad waiting for its restart counts as active although its voice may already have ended, or the
// device could fall asleep between the two. keepAwake() runs only when the permission had been
// given, so the device is not woken on each pass.
void Sampler::restWhenQuiet() {
    bool quiet = !anyPadPlaying();
    for (int i = 0; i < kSamplerPadCount && quiet; ++i)
        quiet = !pendingRestart_[i];
    if (quiet)
        sleepAllowed_.store(true, std::memory_order_seq_cst);
    else if (sleepAllowed_.load(std::memory_order_relaxed))
        keepAwake();
}

// Fills the whole buffer in every case, as the caller plays it unchecked. out must hold frames
// times channels floats. If a stereo engine delivers 200 of 256 frames, floats 400 to 511 are
// zeroed; a closed or failing engine gives pure silence.
void Sampler::read(float* out, uint64_t frames) {
    const uint32_t channels = engineChannels_ ? engineChannels_ : 2;
    uint64_t done = 0;
    if (engine_.isInitialised() && engine_.readPcmFrames(out, frames, &done) != core::Result::Success) done = 0;
    if (done < frames) std::fill(out + done * channels, out + frames * channels, 0.0f);
}

// ---- Records ----

void Sampler::applySettings(Player& player, const SamplerSettings& settings) {
    platform::LogScope scope("sampler: nacteni padu");
    setMasterGain(settings.masterGain);
    OutputSelection sel = player.resolveOutput(settings.outputSelection(player));
    const SamplerPad* pads = settings.pads;
    const SamplerGroup* groups = settings.groups;
    // With banks present the active one supplies the pads, and an index out of range falls back to
    // the first. Without banks the records held directly in the settings are used.
    if (!settings.banks.empty()) {
        int i = settings.activeBank;
        if (i < 0 || i >= static_cast<int>(settings.banks.size())) i = 0;
        const SamplerBank& bank = settings.banks[static_cast<size_t>(i)];
        pads = bank.pads;
        groups = bank.groups;
    }
    // An output is opened only if some pad will need it. It is set up before the pads, so that
    // their loads find an engine to attach to.
    const bool anyFile =
        std::any_of(pads, pads + kSamplerPadCount, [](const SamplerPad& p) { return !p.path.empty(); });
    if (anyFile)
        setOutput(sel, player, &player.asioRegistry);
    else
        deferOutput(sel, player);
    applyPads(pads, groups);
}

// The order of the setters matters. loadPad() clears the label, so the label comes after it. Plain
// loop and loop region switch each other off, so a record with both turned on ends with the
// region. A record without a path leaves the pad's present file alone, which is why applyBank()
// resets the pads first.
void Sampler::applyPads(const SamplerPad* pads, const SamplerGroup* groups) {
    // The cast to unsigned checks both ends at once: -1 becomes 4294967295, which is above 6 and
    // gives shape 0.
    auto shape = [](int32_t s) { return static_cast<uint32_t>(s) <= 6u ? s : 0; };
    for (int i = 0; i < kSamplerPadCount; ++i) {
        const SamplerPad& p = pads[i];
        if (!p.path.empty()) loadPad(i, p.path);
        setPadLabel(i, p.label);
        setPadGain(i, p.gain);
        setPadLoop(i, p.loop);
        setPadGate(i, p.gate);
        setPadRetrigger(i, static_cast<uint32_t>(p.retrigger) <= 3u ? p.retrigger : 2);
        setPadRegion(i, p.startSec, p.endSec);
        setPadLoopRegion(i, p.loopStartSec, p.loopEndSec, p.loopRegion);
        setPadLoopCrossfade(i, p.loopXfade, p.loopXfadeMs);
        setPadLoopCrossfadeShape(i, shape(p.loopXfadeShape));
        setPadFadeTimes(i, p.fadeInMs, p.fadeOutMs);
        setPadFadeShapes(i, shape(p.fadeInShape), shape(p.fadeOutShape));
        setPadGroup(i, p.group);
    }
    for (int g = 0; g < kSamplerGroupCount; ++g) {
        setGroupName(g, groups[g].name);
        setGroupCrossfade(g, groups[g].crossfade, groups[g].crossfadeMs);
    }
}

void Sampler::applyBank(const SamplerBank& bank) {
    for (int i = 0; i < kSamplerPadCount; ++i)
        resetPad(i);
    applyPads(bank.pads, bank.groups);
}

void Sampler::storePads(SamplerPad* pads, SamplerGroup* groups) const {
    for (int i = 0; i < kSamplerPadCount; ++i)
        pads[i] = pads_[i];
    for (int g = 0; g < kSamplerGroupCount; ++g)
        groups[g] = groups_[g];
}

void Sampler::storeToBank(SamplerBank& bank) const {
    storePads(bank.pads, bank.groups);
}

// ---- Loading ----

bool Sampler::loadPad(int pad, const std::string& path) {
    if (!valid(pad)) return false;
    // The label belonged to the previous file and is dropped with it. True means that an opening
    // was started, not that the file is readable; that shows in a later update().
    pads_[pad].path = path;
    pads_[pad].label.clear();
    return reloadPad(pad);
}

bool Sampler::reloadPad(int pad) {
    if (!valid(pad)) return false;
    if (!engine_.isInitialised() && !pads_[pad].path.empty() && openDeferredOutput())
        return loadPending_[pad] || loaded_[pad]; // opening the output asked for every pad with a file
    if (!engine_.isInitialised() || !resourceManagerReady_) return false;
    // Read before unloadPad(), which clears both flags.
    const bool awaitingCopy = fromNetwork_[pad] && !usingLocalCopy_[pad];
    unloadPad(pad);
    if (pads_[pad].path.empty()) return false;
    fromNetwork_[pad] = awaitingCopy; // until the worker answers
    if (loadWorkers_[pad] && loadWorkers_[pad]->busy()) {
        // An opening still running (a hung mount) is let go; the new one gets a worker of its own.
        loadWorkers_[pad].reset();
    }
    if (!loadWorkers_[pad]) {
        // Everything that looks at the file runs here: the network test (it reads the mount table), the local copy
        // (it looks at the network file), the opening. A network pad never plays from the network itself: without
        // its local copy the copy is asked for and the answer is kAwaitingCopy (update() asks again).
        const core::DecoderConfig config = resourceManager_.decoderConfig();
        // The opener captures copies and no pointer to the sampler, so a worker that was let go
        // can finish after the pad has changed or the sampler is gone.
        std::function<bool(const std::string&)> onNetwork = networkPathTest_;
        if (!onNetwork) onNetwork = platform::IsNetworkPath;
        SampleCache* copies = &cache();
        auto opener = [config, onNetwork, copies](const std::string& path, uint32_t) {
            std::string use = path;
            if (onNetwork(path)) {
                use = copies->findCopy(path);
                if (use.empty()) {
                    copies->request(path, false);
                    OpenedTrack waiting;
                    waiting.failure = kAwaitingCopy;
                    return waiting;
                }
            }
            OpenedTrack fresh = OpenPadFile(use, config);
            if (!fresh.ok) fresh.failure = "soubor nejde otevrit";
            return fresh;
        };
        loadWorkers_[pad] = std::make_unique<TrackOpenWorker>(opener);
    }
    // takeLoad() compares this job number with the one in the result, so an answer to an earlier
    // path is thrown away.
    loadJob_[pad] = loadWorkers_[pad]->start(pads_[pad].path, 0);
    loadPending_[pad] = true;
    lastLoadTry_[pad] = std::chrono::steady_clock::now();
    return true;
}

// Works in two stages across passes. First it waits for the worker's opened decoder and attaches
// it to the voice; then, with readying_ set, it waits until the resource manager has data. loaded_
// stays false until the second stage succeeds, so a pad cannot be triggered half ready.
void Sampler::takeLoad(int pad) {
    if (!loadPending_[pad]) return;
    if (readying_[pad]) {
        // Attached: the pad is ready once its first sound is there (a decoded pad: decoded whole).
        auto* source = reinterpret_cast<core::ResourceDataSource*>(voices_[pad].dataSource());
        const core::Result r = source != nullptr ? source->loadResult() : core::Result::InvalidOperation;
        if (r == core::Result::Busy) return;
        readying_[pad] = false;
        loadPending_[pad] = false;
        if (r != core::Result::Success) {
            voices_[pad].uninit();
            platform::Log("sampler: pad %d se nepodarilo nacist (%s)", pad + 1, pads_[pad].path.c_str());
            return;
        }
        finishLoad(pad);
        return;
    }
    if (!loadWorkers_[pad]) return;
    OpenedTrack fresh;
    OpenResultSlot slot;
    slot.track = &fresh;
    if (!loadWorkers_[pad]->takeResult(slot) || slot.job != loadJob_[pad]) return;
    const bool awaitingCopy = !fresh.ok && fresh.failure == kAwaitingCopy;
    // The worker decides whether the path is on a network, and the sampler learns it from the
    // result: either it waits for a copy, or the path opened differs from the one in the record.
    // With a local copy both flags are set, and update() stops asking.
    fromNetwork_[pad] = awaitingCopy || (fresh.ok && fresh.path != pads_[pad].path);
    usingLocalCopy_[pad] = fresh.ok && fromNetwork_[pad];
    if (!fresh.ok || !fresh.decoder) {
        loadPending_[pad] = false;
        if (!awaitingCopy) platform::Log("sampler: pad %d se nepodarilo nacist (%s)", pad + 1, pads_[pad].path.c_str());
        return;
    }
    // The opened decoder goes to the resource manager's job thread, which decodes or fills it: nothing is read here.
    auto source = std::make_unique<core::ResourceDataSource>();
    const core::Result r =
        fresh.viaResourceManager
            ? source->initDecodedFrom(&resourceManager_, fresh.path.c_str(), *fresh.decoder,
                                      resourceManager_.decoderConfig(),
                                      core::ResourceFlagDecode | core::ResourceFlagAsync, &fresh.fileIdentity)
            : source->initStream(&resourceManager_, *fresh.decoder);
    if (r != core::Result::Success ||
        voices_[pad].initFromDataSource(&engine_, &source->base, core::SoundFlagNoSpatialization) !=
            core::Result::Success) {
        loadPending_[pad] = false;
        platform::Log("sampler: pad %d se nepodarilo nacist (%s)", pad + 1, pads_[pad].path.c_str());
        return;
    }
    // Ownership passes to the voice only after both inits succeeded. On the failing paths above,
    // the unique_ptr still frees the source.
    voices_[pad].adoptDataSource(source.release());
    streamed_[pad] = !fresh.viaResourceManager;
    resolvedPath_[pad] = fresh.path;
    loadedStamp_[pad] = fresh.fileIdentity;
    readying_[pad] = true;
    takeLoad(pad); // ready at once when the copy was shared and decoded already
}

void Sampler::dropLoad(int pad) {
    // A voice in the second stage is attached although loaded_ is false, so the usual check on
    // loaded_ would miss it. Workers are not stopped here; with loadPending_ cleared, their result
    // is not picked up.
    if (readying_[pad]) voices_[pad].uninit();
    readying_[pad] = false;
    loadPending_[pad] = false;
}

void Sampler::finishLoad(int pad) {
    // Set first, because loadSecondVoice() and applyPlayRegion() do nothing for a pad that is not
    // loaded. An unreadable length or rate is stored as 0, and the region is then left unset. The
    // record's gain, region and loop reach the voice here, having been set while the file was
    // still opening.
    loaded_[pad] = true;
    uint64_t length = 0;
    if (voices_[pad].getLengthInPcmFrames(&length) != core::Result::Success) length = 0;
    lengthFrames_[pad] = length;
    uint32_t rate = 0, channels = 0;
    core::SampleFormat format{};
    if (voices_[pad].getDataFormat(&format, &channels, &rate) != core::Result::Success) rate = 0;
    fileRate_[pad] = rate;
    voices_[pad].setVolume(pads_[pad].gain);
    if (pads_[pad].loopXfade) {
        if (!secondLoaded_[pad]) loadSecondVoice(pad);
    } else if (secondLoaded_[pad]) {
        unloadSecondVoice(pad);
    }
    applyPlayRegion(pad);
}

void Sampler::requestRefresh(int pad) {
    if (resolvedPath_[pad].empty() || !resourceManagerReady_) return;
    if (!refreshWorkers_[pad]) {
        // The request is the path and, after its last line break, the identity the pad was opened with. The answer:
        // ok with an opened decoder when the file changed; not ok when it is unchanged, gone or unreadable (the
        // loaded voice stays).
        const core::DecoderConfig config = resourceManager_.decoderConfig();
        auto opener = [config](const std::string& request, uint32_t) {
            OpenedTrack fresh;
            // The last line break is the separator, so a path that contains one itself still
            // splits correctly.
            const size_t cut = request.rfind('\n');
            if (cut == std::string::npos) return fresh;
            const std::string path = request.substr(0, cut);
            const std::string now = core::ResourceFileIdentity(path.c_str());
            // An unchanged file ends here without a decoder being opened, which keeps the repeated
            // look cheap.
            if (now.empty() || now == request.substr(cut + 1)) return fresh;
            return OpenPadFile(path, config);
        };
        refreshWorkers_[pad] = std::make_unique<TrackOpenWorker>(opener);
    }
    refreshJob_[pad] = refreshWorkers_[pad]->start(resolvedPath_[pad] + '\n' + loadedStamp_[pad], 0);
    refreshPending_[pad] = true;
    lastRefresh_[pad] = std::chrono::steady_clock::now();
}

void Sampler::dropRefresh(int pad) {
    refreshWorkers_[pad].reset(); // a busy worker is let go; it owns what it uses
    refreshPending_[pad] = false;
}

void Sampler::takeRefresh(int pad) {
    if (!refreshPending_[pad] || !refreshWorkers_[pad] || !loaded_[pad]) return;
    // Swapped in only while the pad is silent.
    if (isPadPlaying(pad) || pendingRestart_[pad]) return;
    OpenedTrack fresh;
    OpenResultSlot slot;
    slot.track = &fresh;
    // Reached only while the pad is silent. Until then the result stays with the worker, and
    // refreshPending_ keeps a second request from being sent.
    if (!refreshWorkers_[pad]->takeResult(slot) || slot.job != refreshJob_[pad]) return;
    refreshPending_[pad] = false;
    if (!fresh.ok || !fresh.decoder || fresh.path != resolvedPath_[pad]) return;
    // The opened decoder goes to the resource manager's job thread: no file is opened here. The old voice stays until
    // the new source is there.
    auto source = std::make_unique<core::ResourceDataSource>();
    const core::DecoderConfig config = resourceManager_.decoderConfig();
    const core::Result r =
        fresh.viaResourceManager
            ? source->initDecodedFrom(&resourceManager_, fresh.path.c_str(), *fresh.decoder, config,
                                      core::ResourceFlagDecode | core::ResourceFlagAsync, &fresh.fileIdentity)
            : source->initStream(&resourceManager_, *fresh.decoder);
    if (r != core::Result::Success) {
        platform::Log("sampler: pad %d - zmeneny soubor \"%s\" nejde otevrit, hraje puvodni", pad + 1,
                      fresh.path.c_str());
        return;
    }
    // The second voice still plays the old file, and a seam must not mix two versions, so it goes
    // first; finishLoad() asks for a new one. loaded_ is cleared before the attach, so a failure
    // leaves the pad unloaded rather than pointing at a voice already taken down.
    unloadSecondVoice(pad);
    voices_[pad].uninit();
    loaded_[pad] = false;
    if (voices_[pad].initFromDataSource(&engine_, &source->base, core::SoundFlagNoSpatialization) !=
        core::Result::Success) {
        platform::Log("sampler: pad %d - zmeneny soubor \"%s\" nejde pripojit", pad + 1, fresh.path.c_str());
        return;
    }
    voices_[pad].adoptDataSource(source.release());
    streamed_[pad] = !fresh.viaResourceManager;
    loadedStamp_[pad] = fresh.fileIdentity;
    finishLoad(pad);
}

void Sampler::unloadPad(int pad) {
    // dropLoad() has to come before loaded_ is looked at, as it covers the voice that is attached
    // but not yet loaded. The record in pads_ is kept, so reloadPad() can start from it again;
    // resetPad() clears that too.
    dropLoad(pad);
    unloadSecondVoice(pad);
    if (loaded_[pad]) voices_[pad].uninit();
    loaded_[pad] = false;
    lengthFrames_[pad] = 0;
    fileRate_[pad] = 0;
    streamed_[pad] = fromNetwork_[pad] = usingLocalCopy_[pad] = false;
    pendingRestart_[pad] = played_[pad] = checkNow_[pad] = false;
    stopping_[pad] = groupFadeIn_[pad] = false;
    groupFadeSec_[pad] = 0.0f;
    resolvedPath_[pad].clear();
    loadedStamp_[pad].clear();
    dropRefresh(pad);
}

void Sampler::resetPad(int pad) {
    if (!valid(pad)) return;
    unloadPad(pad);
    pads_[pad] = SamplerPad{};
}

void Sampler::loadSecondVoice(int pad) {
    if (!engine_.isInitialised() || !loaded_[pad] || !resourceManagerReady_) return;
    unloadSecondVoice(pad);
    if (resolvedPath_[pad].empty()) return;
    if (!secondWorkers_[pad]) {
        const core::DecoderConfig config = resourceManager_.decoderConfig();
        secondWorkers_[pad] = std::make_unique<TrackOpenWorker>(
            [config](const std::string& path, uint32_t) { return OpenPadFile(path, config); });
    }
    // A newer request makes an older result worthless; one that hangs is left to itself by the worker.
    secondJob_[pad] = secondWorkers_[pad]->start(resolvedPath_[pad], 0);
    secondPending_[pad] = true;
}

void Sampler::takeSecondVoice(int pad) {
    if (!secondPending_[pad] || !secondWorkers_[pad] || !loaded_[pad]) return;
    OpenedTrack fresh;
    OpenResultSlot slot;
    slot.track = &fresh;
    if (!secondWorkers_[pad]->takeResult(slot) || slot.job != secondJob_[pad]) return;
    secondPending_[pad] = false;
    // The pad may have changed while the worker was busy. A result for another file, or one that
    // arrives after the crossfade was switched off, is dropped.
    if (!fresh.ok || !fresh.decoder || fresh.path != resolvedPath_[pad] || !pads_[pad].loopXfade) return;
    // The voice decodes the way the main one does: a decoded pad shares its copy, a streamed one streams.
    auto source = std::make_unique<core::ResourceDataSource>();
    const core::Result r = !streamed_[pad] ? source->initDecodedFrom(&resourceManager_, fresh.path.c_str(),
                                                                     *fresh.decoder, resourceManager_.decoderConfig(),
                                                                     core::ResourceFlagDecode | core::ResourceFlagAsync,
                                                                     &fresh.fileIdentity)
                                           : source->initStream(&resourceManager_, *fresh.decoder);
    if (r != core::Result::Success ||
        secondVoices_[pad].initFromDataSource(&engine_, &source->base, core::SoundFlagNoSpatialization) !=
            core::Result::Success) {
        platform::Log("sampler: pad %d - druhy hlas \"%s\" nejde pripojit", pad + 1, fresh.path.c_str());
        return;
    }
    secondVoices_[pad].adoptDataSource(source.release());
    secondLoaded_[pad] = true;
    secondActive_[pad] = loopXfadeRunning_[pad] = false;
    secondVoices_[pad].setVolume(pads_[pad].gain);
    // With the second voice present, this gives it the same range and takes the main voice off its
    // plain loop, so update() can play the seams.
    applyPlayRegion(pad);
}

void Sampler::unloadSecondVoice(int pad) {
    if (secondLoaded_[pad]) secondVoices_[pad].uninit();
    secondLoaded_[pad] = secondActive_[pad] = loopXfadeRunning_[pad] = false;
    secondPending_[pad] = false;
}

void Sampler::applyPlayRegion(int pad) {
    // Without a known rate and length, seconds cannot be turned into frames. The setters may
    // therefore be called before the file is loaded; finishLoad() comes here again with the
    // numbers.
    if (!loaded_[pad] || fileRate_[pad] == 0 || lengthFrames_[pad] == 0) return;
    uint64_t begin = 0, end = 0;
    pads_[pad].playRegionFrames(fileRate_[pad], lengthFrames_[pad], &begin, &end);
    core::DataSourceSetRange(voices_[pad].dataSource(), begin, end);
    if (secondLoaded_[pad]) core::DataSourceSetRange(secondVoices_[pad].dataSource(), begin, end);
    applyLooping(pad);
}

// Picks one of three modes. For a seam, the engine's own looping must be off, or the main voice
// would jump back before it could fade. A plain window sets loop points: 0.5 s to 2 s at 44100 Hz
// gives frames 22050 and 88200. Otherwise the whole play region repeats if the loop flag is on.
void Sampler::applyLooping(int pad) {
    if (!loaded_[pad]) return;
    core::DataSource* main = voices_[pad].dataSource();
    double s = 0, e = 0;
    const bool window = pads_[pad].loopWindow(fileRate_[pad], lengthFrames_[pad], &s, &e);
    // A region too short for a seam plays once, whether or not the second voice is there yet; a longer one loops
    // plainly until it is.
    if (window && pads_[pad].loopXfade && (secondLoaded_[pad] || e - s <= 0.02)) {
        // The seam is played by update() with two voices.
        core::DataSourceSetLoopPoints(main, 0, core::FrameRangeEnd);
        voices_[pad].setLooping(false);
    } else if (window) {
        const double rate = fileRate_[pad];
        core::DataSourceSetLoopPoints(main, static_cast<uint64_t>(std::floor(rate * s)),
                                      static_cast<uint64_t>(std::floor(rate * e)));
        voices_[pad].setLooping(true);
    } else {
        core::DataSourceSetLoopPoints(main, 0, core::FrameRangeEnd);
        voices_[pad].setLooping(pads_[pad].loop);
    }
    if (secondLoaded_[pad]) {
        core::DataSourceSetLoopPoints(secondVoices_[pad].dataSource(), 0, core::FrameRangeEnd);
        secondVoices_[pad].setLooping(false);
    }
}

// ---- Setters ----

void Sampler::setMasterGain(float gain) {
    masterGain_ = std::clamp(gain, 0.0f, 1.0f);
    if (engine_.isInitialised()) engine_.setVolume(masterGain_);
}

void Sampler::setPadGain(int pad, float gain) {
    if (!valid(pad)) return;
    pads_[pad].gain = std::clamp(gain, 0.0f, 1.0f);
    if (loaded_[pad]) voices_[pad].setVolume(pads_[pad].gain);
    if (secondLoaded_[pad]) secondVoices_[pad].setVolume(pads_[pad].gain);
}

void Sampler::setPadLabel(int pad, const std::string& label) {
    if (valid(pad)) pads_[pad].label = label;
}

void Sampler::setPadLoop(int pad, bool loop) {
    if (!valid(pad)) return;
    pads_[pad].loop = loop;
    // Loop and loop region exclude each other, and the one switched on last wins. Switching one
    // off does not bring the other back.
    if (loop) pads_[pad].loopRegion = false;
    applyLooping(pad);
}

void Sampler::setPadGate(int pad, bool gate) {
    if (valid(pad)) pads_[pad].gate = gate;
}

void Sampler::setPadRetrigger(int pad, int mode) {
    // Stored unchecked. Values outside 0..3 make triggerPad() restart a sounding pad at once,
    // without the short fade of mode 0; applyPads() turns them into 2 before they get here.
    if (valid(pad)) pads_[pad].retrigger = mode;
}

void Sampler::setPadRegion(int pad, double startSec, double endSec) {
    if (!valid(pad)) return;
    pads_[pad].startSec = std::max(0.0, startSec);
    pads_[pad].endSec = std::max(0.0, endSec);
    applyPlayRegion(pad);
}

void Sampler::setPadLoopRegion(int pad, double startSec, double endSec, bool on) {
    if (!valid(pad)) return;
    SamplerPad& p = pads_[pad];
    p.loopStartSec = std::max(0.0, startSec);
    p.loopEndSec = std::max(0.0, endSec);
    // A region counts only if it is longer than 1 ms: 2.0 to 2.0005 s is stored but stays off, and
    // the plain loop flag is then left as it was.
    p.loopRegion = on && p.loopEndSec > p.loopStartSec + 0.001;
    if (p.loopRegion) p.loop = false;
    applyLooping(pad);
}

void Sampler::setPadLoopCrossfade(int pad, bool on, float ms) {
    if (!valid(pad)) return;
    pads_[pad].loopXfadeMs = std::max(0.0f, ms);
    pads_[pad].loopXfade = on;
    loopXfadeRunning_[pad] = false;
    // Switched on before the file is loaded, the flag is only stored and finishLoad() asks for the
    // second voice. Switched off while that voice is still opening, takeSecondVoice() drops the
    // result. applyPlayRegion() comes last, as the looping mode depends on whether the second
    // voice exists.
    if (on && loaded_[pad]) {
        if (!secondLoaded_[pad]) loadSecondVoice(pad);
    } else if (secondLoaded_[pad]) {
        unloadSecondVoice(pad);
    }
    applyPlayRegion(pad);
}

void Sampler::setPadLoopCrossfadeShape(int pad, int shape) {
    if (!valid(pad)) return;
    pads_[pad].loopXfadeShape = shape;
    loopXfadeRunning_[pad] = false;
}

void Sampler::setPadFadeTimes(int pad, float inMs, float outMs) {
    if (!valid(pad)) return;
    // Fade times are read when a pad starts or stops. A sounding pad keeps the envelope it started
    // with, while a later stop already uses the new fade-out time.
    pads_[pad].fadeInMs = std::max(0.0f, inMs);
    pads_[pad].fadeOutMs = std::max(0.0f, outMs);
}

void Sampler::setPadFadeShapes(int pad, int inShape, int outShape) {
    if (!valid(pad)) return;
    pads_[pad].fadeInShape = inShape;
    pads_[pad].fadeOutShape = outShape;
}

void Sampler::setPadGroup(int pad, int group) {
    if (valid(pad)) pads_[pad].group = validGroup(group) ? group : -1;
}

void Sampler::setGroupName(int group, const std::string& name) {
    if (validGroup(group)) groups_[group].name = name;
}

void Sampler::setGroupCrossfade(int group, bool on, float ms) {
    if (!validGroup(group)) return;
    groups_[group].crossfade = on;
    groups_[group].crossfadeMs = std::max(0.0f, ms);
}

// ---- Playback ----

void Sampler::stopVoice(core::Sound& voice, float ms) {
    // A playing voice fades for at least 5 ms, as a cut in the middle of a wave clicks. A voice
    // that is not playing is rewound, so it is ready at its start.
    if (voice.isPlaying()) {
        const uint64_t m = Ms(ms);
        voice.stopWithFadeInMilliseconds(m > 0 ? m : 5);
    } else {
        voice.stop();
        voice.seekToPcmFrame(0);
    }
}

// Returns at once while the voices fade on the audio side. It also cancels a waiting restart, so a
// caller that wants one has to set pendingRestart_ after this call, as triggerPad() does.
void Sampler::fadeOutPad(int pad, float ms) {
    if (!loaded_[pad]) return;
    stopping_[pad] = true;
    groupFadeSec_[pad] = 0.0f;
    pendingRestart_[pad] = false;
    stopVoice(voices_[pad], ms);
    if (secondLoaded_[pad]) stopVoice(secondVoices_[pad], ms);
}

void Sampler::stopPad(int pad) {
    if (valid(pad)) fadeOutPad(pad, pads_[pad].fadeOutMs);
}

void Sampler::stopGroup(int group) {
    if (!validGroup(group)) return;
    for (int i = 0; i < kSamplerPadCount; ++i)
        if (pads_[i].group == group) fadeOutPad(i, pads_[i].fadeOutMs);
}

void Sampler::releasePad(int pad) {
    if (valid(pad) && loaded_[pad] && pads_[pad].gate && isPadPlaying(pad)) fadeOutPad(pad, pads_[pad].fadeOutMs);
}

void Sampler::stopAll() {
    // Stops without any fade. Restarts are cancelled for pads without a voice too, so nothing
    // starts again in the next update().
    for (int i = 0; i < kSamplerPadCount; ++i) {
        stopping_[i] = true;
        groupFadeSec_[i] = 0.0f;
        pendingRestart_[i] = false;
        if (loaded_[i]) {
            voices_[i].stop();
            voices_[i].seekToPcmFrame(0);
        }
        if (secondLoaded_[i]) {
            secondVoices_[i].stop();
            secondVoices_[i].seekToPcmFrame(0);
        }
    }
}

void Sampler::triggerPad(int pad) {
    if (!valid(pad) || !loaded_[pad]) return;
    // The device may not fall asleep from here on, and is woken once the pad has started: the block it slept on
    // carries the pad's first frames.
    sleepAllowed_.store(false, std::memory_order_seq_cst);
    // The destructor wakes the device on every way out, the early returns of the switch included,
    // and only after the voices have been changed.
    struct WakeOnReturn {
        core::Engine& engine;
        ~WakeOnReturn() {
            if (core::Device* device = engine.device()) device->wake();
        }
    } wakeOnReturn{engine_};
    SamplerPad& p = pads_[pad];
    if (isPadPlaying(pad)) {
        // Mode 0 fades for 5 ms and leaves the start to update(), which calls back here once both
        // voices have ended. Mode 1 stops with the pad's own fade, mode 2 with the shortest one,
        // and mode 3 lets the pad play on.
        switch (p.retrigger) {
        case 0:
            fadeOutPad(pad, 5);
            pendingRestart_[pad] = true;
            return;
        case 1:
            fadeOutPad(pad, p.fadeOutMs);
            return;
        case 2:
            fadeOutPad(pad, 0);
            return;
        case 3:
            return;
        default:
            break;
        }
    }
    float groupFadeMs = 0.0f;
    if (validGroup(p.group)) {
        const SamplerGroup& g = groups_[p.group];
        // Other sounding pads of the group make room for this one. The crossfade time reaches the
        // new pad only if some pad was actually sounding; otherwise groupFadeMs stays 0 and the
        // pad's own fade-in applies.
        const bool crossfade = g.crossfade && g.crossfadeMs > 0.0f;
        for (int i = 0; i < kSamplerPadCount; ++i) {
            if (i == pad || pads_[i].group != p.group || !isPadPlaying(i)) continue;
            fadeOutPad(i, crossfade ? g.crossfadeMs : pads_[i].fadeOutMs);
            if (crossfade) groupFadeMs = g.crossfadeMs;
        }
    }
    if (secondLoaded_[pad]) {
        secondVoices_[pad].stop();
        secondVoices_[pad].seekToPcmFrame(0);
        secondActive_[pad] = loopXfadeRunning_[pad] = false;
    }
    core::Sound& v = voices_[pad];
    // An earlier fade-out left a stop time on the voice, which would end the new start too.
    v.setStopTimeInPcmFrames(core::NoScheduledTime);
    v.stop();
    v.seekToPcmFrame(0);
    stopping_[pad] = false;
    groupFadeSec_[pad] = 0.0f;
    groupFadeIn_[pad] = false;
    // The shaped fade-in and the fade-out before the end run on the audio side along the pad's cursor (again on
    // every pass of a loop): slow interface passes cannot step them.
    const bool seamVoices = p.loopXfade && secondLoaded_[pad];
    bool shapedIn = false;
    if (groupFadeMs > 0.0f) {
        v.setFadeInMilliseconds(0.0f, 1.0f, Ms(groupFadeMs));
        groupFadeSec_[pad] = groupFadeMs / 1000.0f;
        groupFadeIn_[pad] = true;
    } else if (seamVoices || p.fadeInMs <= 0.0f) {
        v.setFadeInMilliseconds(0.0f, 1.0f, p.fadeInMs > 0.0f ? Ms(p.fadeInMs) : 5);
    } else {
        // Puts the engine's fade back to full gain, as an earlier stop may have left it at zero.
        // The envelope alone shapes this start.
        v.setFadeInMilliseconds(1.0f, 1.0f, 0);
        shapedIn = true;
    }
    applyEnvelope(pad, shapedIn && !seamVoices);
    v.start();
    // checkNow_ makes update() look at the file as soon as the pad falls silent, without waiting
    // for the interval.
    played_[pad] = checkNow_[pad] = true;
}

void Sampler::applyEnvelope(int pad, bool fadeIn) {
    const SamplerPad& p = pads_[pad];
    const double rate = fileRate_[pad];
    uint64_t inFrames = fadeIn ? static_cast<uint64_t>(rate * p.fadeInMs / 1000.0) : 0;
    uint64_t outFrames = 0, outStart = 0;
    // The fade-out is met before the end of the play region, on every pass of a looping pad too; a pad whose loop
    // seams two voices play has none (its fade-out is the one when it stops).
    if (p.fadeOutMs > 0.0f && !(p.loopXfade && secondLoaded_[pad]) && fileRate_[pad] > 0 && lengthFrames_[pad] > 0) {
        uint64_t begin = 0, end = 0;
        p.playRegionFrames(fileRate_[pad], lengthFrames_[pad], &begin, &end);
        // The fade-out cannot be longer than the region. At 48000 Hz a region of 96000 frames with
        // 500 ms fades over 24000 frames from frame 72000, counted from the region's start. A
        // region of 14400 frames with the same setting fades from its first frame to its last.
        outFrames = std::min<uint64_t>(static_cast<uint64_t>(rate * p.fadeOutMs / 1000.0), end - begin);
        outStart = end - begin - outFrames;
    }
    if (inFrames == 0 && outFrames == 0)
        voices_[pad].clearEnvelope();
    else
        voices_[pad].setEnvelope(&FadeCurve, p.fadeInShape, inFrames, p.fadeOutShape, outStart, outFrames);
}

double Sampler::cursorSeconds(const core::Sound& voice) const {
    float s = 0.0f;
    return voice.getCursorInSeconds(&s) == core::Result::Success ? s : 0.0;
}

double Sampler::lengthSeconds(const core::Sound& voice) const {
    float s = 0.0f;
    return voice.getLengthInSeconds(&s) == core::Result::Success ? s : 0.0;
}

// Has to be called regularly, as loads, restarts and loop seams advance only here. Finished loads
// are taken first, so the later steps see the voices that have just arrived.
void Sampler::update() {
    for (int i = 0; i < kSamplerPadCount; ++i) {
        takeLoad(i);
        takeSecondVoice(i);
    }
    for (int i = 0; i < kSamplerPadCount; ++i) {
        if (!pendingRestart_[i]) continue;
        if (!loaded_[i]) {
            pendingRestart_[i] = false;
        } else if (!voices_[i].isPlaying() && (!secondLoaded_[i] || !secondVoices_[i].isPlaying())) {
            pendingRestart_[i] = false;
            triggerPad(i);
        }
    }
    // A pad that has played has its file looked at again while it rests (at once, then every two seconds), so that
    // a rewritten or newly copied file is picked up; the fresh voice goes in while the pad stays silent. A look that
    // does not come back (a hung mount) is not repeated.
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamplerPadCount; ++i) {
        if (!loaded_[i] || pendingRestart_[i] || isPadPlaying(i)) continue;
        takeRefresh(i);
        // Asked again because takeRefresh() may have failed to attach the new file and left the
        // pad unloaded.
        if (!loaded_[i] || !played_[i] || refreshPending_[i]) continue;
        if (checkNow_[i] || now - lastRefresh_[i] >= kRefreshInterval) {
            checkNow_[i] = false;
            requestRefresh(i);
        }
    }
    // A network pad waiting for its local copy is opened again when the cache reports the copy (a question without
    // disk access), or every two seconds otherwise; the worker looks for the copy.
    for (int i = 0; i < kSamplerPadCount; ++i) {
        if (!fromNetwork_[i] || usingLocalCopy_[i] || loadPending_[i] || loaded_[i]) continue;
        const auto waited = now - lastLoadTry_[i];
        if (waited >= kRefreshInterval || (waited >= kCopyRecheck && !cache().readyCopy(pads_[i].path).empty()))
            reloadPad(i);
    }
    for (int i = 0; i < kSamplerPadCount; ++i) {
        const SamplerPad& p = pads_[i];
        if (!p.loopXfade || !loaded_[i] || !secondLoaded_[i]) continue;
        double s = 0, e = 0;
        if (!p.loopWindow(fileRate_[i], lengthFrames_[i], &s, &e) || e - s <= 0.02) continue;
        // The overlap is at most 90 percent of the window, so the incoming voice has some time
        // alone before the next seam. A loop of 0.4 s with a 500 ms crossfade overlaps for 0.36 s.
        const double h = std::min(0.9 * (e - s), p.loopXfadeMs / 1000.0);
        if (h <= 0.0) continue;
        // The two voices swap roles at each seam, and secondActive_ tells which one carries the
        // loop now.
        core::Sound& current = secondActive_[i] ? secondVoices_[i] : voices_[i];
        core::Sound& other = secondActive_[i] ? voices_[i] : secondVoices_[i];
        if (p.loopXfadeShape != 0 && loopXfadeRunning_[i]) {
            // The roles are already swapped, so current is the incoming voice and its cursor
            // measures the seam. With s = 1.0, h = 0.5 and the cursor at 1.125, o is 0.25: the
            // incoming voice gets the curve at 0.25 and the outgoing one at 0.75. A late pass
            // lands at the right place on the curve, since no passes are counted.
            const double o = std::max(0.0, (cursorSeconds(current) - s) / h);
            if (o < 1.0 && current.isPlaying()) {
                current.setFadeInMilliseconds(-1.0f, Curve(p.loopXfadeShape, o), kSeamRampMs);
                other.setFadeInMilliseconds(-1.0f, Curve(p.loopXfadeShape, 1.0 - o), kSeamRampMs);
                continue;
            }
            current.setFadeInMilliseconds(-1.0f, 1.0f, kSeamRampMs);
            // Faded rather than cut: the ramps trail the curve, so a cut at the gain left would click.
            if (other.isPlaying()) other.stopWithFadeInMilliseconds(kSeamRampMs);
            loopXfadeRunning_[i] = false;
        }
        // For a window of 1.0 to 3.0 s with a 0.5 s overlap, the other voice starts at 1.0 when
        // this one reaches 2.5, so the loop repeats every 1.5 s. Shape 0 leaves both fades to the
        // engine; other shapes start at zero gain and are stepped by the branch above.
        if (current.isPlaying() && cursorSeconds(current) >= e - h) {
            other.setStopTimeInPcmFrames(core::NoScheduledTime);
            other.seekToPcmFrame(static_cast<uint64_t>(std::floor(fileRate_[i] * s)));
            const uint64_t hMs = static_cast<uint64_t>(h * 1000.0);
            if (p.loopXfadeShape != 0) {
                other.setFadeInMilliseconds(0.0f, 0.0f, 0);
                other.start();
                loopXfadeRunning_[i] = true;
            } else {
                other.setFadeInMilliseconds(0.0f, 1.0f, hMs);
                other.start();
                current.stopWithFadeInMilliseconds(hMs);
            }
            secondActive_[i] = !secondActive_[i];
        } else if (!current.isPlaying()) {
            loopXfadeRunning_[i] = false;
        }
    }
    // A pad that ended since the last pass lets the device sleep once the silence has lasted.
    restWhenQuiet();
}

// ---- Queries ----

bool Sampler::isPadPlaying(int pad) const {
    // A pad that is fading out still counts as playing, and so does one where only the second
    // voice sounds.
    return valid(pad) && loaded_[pad] &&
           (voices_[pad].isPlaying() || (secondLoaded_[pad] && secondVoices_[pad].isPlaying()));
}

bool Sampler::anyPadPlaying() const {
    for (int pad = 0; pad < kSamplerPadCount; ++pad)
        if (isPadPlaying(pad)) return true;
    return false;
}

double Sampler::padLength(int pad) const {
    if (!valid(pad) || lengthFrames_[pad] == 0 || fileRate_[pad] == 0) return 0.0;
    return static_cast<double>(lengthFrames_[pad]) / fileRate_[pad];
}

double Sampler::padMemoryMiB(int pad) const {
    if (!valid(pad) || !loaded_[pad] || streamed_[pad]) return 0.0;
    // Counts four bytes per sample in the engine's channel count: 480000 frames in stereo are
    // 3840000 bytes, about 3.66 MiB. Streamed pads are reported as 0.
    const double bytes = static_cast<double>(lengthFrames_[pad]) * (engineChannels_ ? engineChannels_ : 2) * 4.0;
    return bytes / 1048576.0 * (secondLoaded_[pad] ? 2.0 : 1.0);
}

float Sampler::padProgress(int pad) const {
    if (!valid(pad) || !loaded_[pad]) return 0.0f;
    // Follows the voice that carries the loop, and falls back to the other one if that has ended.
    // During a seam the value therefore jumps back with the incoming voice. An unknown length
    // gives 0.
    const bool second = secondActive_[pad] && secondLoaded_[pad];
    const core::Sound* active = second ? &secondVoices_[pad] : &voices_[pad];
    const core::Sound* otherVoice = second ? &voices_[pad] : (secondLoaded_[pad] ? &secondVoices_[pad] : nullptr);
    if (!active->isPlaying()) {
        if (!otherVoice || !otherVoice->isPlaying()) return 0.0f;
        active = otherVoice;
    }
    const double length = lengthSeconds(*active);
    if (length <= 0.0) return 0.0f;
    const double ratio = cursorSeconds(*active) / length;
    return ratio < 0.0 ? 0.0f : static_cast<float>(std::min(1.0, ratio));
}

const SamplerGroup& Sampler::getGroup(int group) const {
    return validGroup(group) ? groups_[group] : kDefaultGroup;
}

int Sampler::groupPadCount(int group) const {
    if (!validGroup(group)) return 0;
    int n = 0;
    for (const SamplerPad& p : pads_)
        n += p.group == group;
    return n;
}

int Sampler::playingPadInGroup(int group) const {
    if (!validGroup(group)) return -1;
    // During a crossfade two pads of a group can sound together. The lowest index is returned
    // then, which need not be the pad started last.
    for (int i = 0; i < kSamplerPadCount; ++i)
        if (pads_[i].group == group && isPadPlaying(i)) return i;
    return -1;
}

const SamplerPad& Sampler::pad(int index) const {
    return valid(index) ? pads_[index] : kDefaultPad;
}

} // namespace audio

#include "audio/engine/audio_engine.h"

#include "audio/core/format.h"
#include "audio/core/resource_manager.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/radio_stream.h"
#include "audio/engine/track_probe.h"
#include "media/containers/decoder_backends.h"
#include "net/url_redact.h"
#include "platform/log.h"
#include "platform/threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

using audio::core::Result;

constexpr uint64_t kJumpBit = 1ull << 63;
constexpr uint64_t kCounterMask = 0x7FFFFFFFull;
constexpr uint32_t kMaxBlock = 4096;

// Frames of a duration: one no 64-bit frame count holds (a crossfade stored as 3e38 s) is the longest signed count,
// which an engine time can still be added to without wrapping.
uint64_t DurationFrames(double seconds, double rate) {
    const double frames = std::round(seconds * rate);
    if (!(frames > 0.0)) return 0;
    constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
    return frames < static_cast<double>(kLongest) ? static_cast<uint64_t>(frames) : static_cast<uint64_t>(kLongest);
}

uint32_t FloatBits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float LevelOf(uint64_t word) {
    const uint32_t b = static_cast<uint32_t>(word & 0xFFFFFFFFull);
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

uint64_t PackWord(float level, uint64_t counter, bool jump) {
    return (jump ? kJumpBit : 0) | ((counter & kCounterMask) << 32) | FloatBits(level);
}

// Samples this small are silence to the idle path (-140 dBFS, below any converter's noise).
constexpr float kQuietSample = 1e-7f;

// A falling meter or clip light reaches exactly zero once it is far below what the meter can show, rather than
// creeping through the denormals for seconds.
float FallenToRest(float v) {
    return v < 1e-6f ? 0.0f : v;
}

float CrossfadeCurveGain(int curve, float t) {
    return audio::CrossfadeOutGain(curve, t);
}

} // namespace

bool LoopRegionUsable(double start, double end) {
    return start >= 0.0 && end > start + 0.001;
}

AudioEngine::AudioEngine() : fadeWord_(PackWord(1.0f, 0, false)) {}

AudioEngine::~AudioEngine() {
    shutdown();
}

double AudioEngine::rate() const {
    const uint32_t r = initialised_ ? engine_.sampleRate() : 0;
    return r == 0 ? 48000.0 : static_cast<double>(r);
}

uint32_t AudioEngine::sampleRate() const {
    return initialised_ ? engine_.sampleRate() : 0;
}

float AudioEngine::stepFor(double seconds) const {
    const double frames = rate() * seconds;
    return frames > 1.0 ? static_cast<float>(1.0 / frames) : 1.0f;
}

// ---- sleeping through silence (UI thread) ----

AudioEngine::Awake::Awake(AudioEngine& engine) : engine_(engine) {
    if (engine_.awakeDepth_++ == 0) engine_.keepAwake();
}

AudioEngine::Awake::~Awake() {
    if (--engine_.awakeDepth_ == 0) engine_.restWhenQuiet();
}

void AudioEngine::keepAwake() {
    // Withdrawn before the device is woken: once awake, its thread cannot fall asleep again on a block that was
    // filled before the change.
    sleepAllowed_.store(false, std::memory_order_seq_cst);
    if (initialised_ && hasDevice_)
        if (audio::core::Device* d = engine_.device()) d->wake();
}

void AudioEngine::restWhenQuiet() {
    // Nothing on the decks plays and nothing plays by itself (a station, a hand-over, a crossfade's old deck, a
    // plug-in that sounds without input): only another call of this engine can make a sound.
    const bool quiet = !(deckLoaded_[0] && decks_[0].isPlaying()) && !(deckLoaded_[1] && decks_[1].isPlaying()) &&
                       !crossfading_ && !fadeToStop_ && !nextQueued_ && retiringDeck_ < 0 && radio_ == nullptr &&
                       radioJob_ == nullptr && !plugins_.hasAudible();
    if (quiet)
        sleepAllowed_.store(true, std::memory_order_seq_cst);
    else if (sleepAllowed_.load(std::memory_order_relaxed))
        keepAwake();
}

// ---- fade control (UI thread) ----

void AudioEngine::storeWord(float level, bool jump) {
    const uint64_t old = fadeWord_.load(std::memory_order_acquire);
    fadeWord_.store(PackWord(level, ((old >> 32) & kCounterMask) + 1, jump), std::memory_order_release);
}

float AudioEngine::storedLevel() const {
    return LevelOf(fadeWord_.load(std::memory_order_acquire));
}

void AudioEngine::setFadeTarget(float target, double seconds, bool bump) {
    fadeStep_.store(stepFor(seconds), std::memory_order_relaxed);
    fadeTarget_.store(target, std::memory_order_relaxed);
    holdFrames_.store(0, std::memory_order_relaxed);
    if (bump)
        storeWord(storedLevel(), true);
    else
        std::atomic_thread_fence(std::memory_order_release);
}

void AudioEngine::fadeTowardsZero(double seconds, int curve) {
    const float level = storedLevel();
    // Changing the shape mid-fade would make the gain jump; only a level at rest takes a new shape.
    if (level <= 0.001f || level >= 0.999f) fadeCurve_.store(curve, std::memory_order_relaxed);
    fadeStep_.store(stepFor(seconds), std::memory_order_relaxed);
    fadeTarget_.store(0.0f, std::memory_order_relaxed);
    holdFrames_.store(0, std::memory_order_release);
}

void AudioEngine::setSilent() {
    storeWord(0.0f, false);
}

void AudioEngine::quickFadeAndWait() {
    fadeTowardsZero(0.006, 0);
    // The 6 ms fade runs on the audio side; the interface waits for it 30 ms at most. A route pulled in periods
    // longer than that (a JACK server with long periods) makes its next block only a period later: the wait covers
    // that period and the fade, or the level would drop to silence from full (a click at every seek).
    const double routeMs = hasDevice_.load() ? 0.0 : routeLatency_.load() * 1000.0;
    const auto limit = std::chrono::microseconds(static_cast<int64_t>(std::max(30.0, routeMs + 6.0) * 1000.0));
    const auto deadline = Clock::now() + limit;
    while (storedLevel() > 0.001f && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    setSilent();
}

// ---- block processing (audio thread) ----

void AudioEngine::ProcessCallback(void* user, float* frames, uint64_t frameCount, uint32_t) {
    platform::RegisterProAudioThread();
    static_cast<AudioEngine*>(user)->processBlock(frames, frameCount);
}

void AudioEngine::BlockStartCallback(void* user) {
    auto* engine = static_cast<AudioEngine*>(user);
    engine->blockFadeTarget_ = engine->fadeTarget_.load(std::memory_order_relaxed);
    engine->blockFadeStep_ = engine->fadeStep_.load(std::memory_order_relaxed);
}

bool AudioEngine::idleBlock(const float* samples, uint64_t count, bool* silentIn) {
    // A NaN compares unequal to zero: it counts as sound and takes the full path, which clears it.
    for (uint64_t i = 0; i < count; ++i)
        if (samples[i] != 0.0f) {
            *silentIn = false;
            quietFrames_ = 0;
            return false;
        }
    *silentIn = true;
    if (quietFrames_ < idleAfterFrames_) return false;
    // Anything the full path would still move keeps it running: a fade or a jump, the fade-in's hold, the volume
    // ramp, a meter or clip light still falling, and hosted plug-ins (they may ring or sound on their own).
    const uint64_t word = fadeWord_.load(std::memory_order_acquire);
    if ((word & kJumpBit) != 0 || LevelOf(word) != fadeTarget_.load(std::memory_order_relaxed)) return false;
    if (holdFrames_.load(std::memory_order_relaxed) > 0) return false;
    if (volume_.load(std::memory_order_relaxed) != volumeAim_ || volumeRampPos_ < audio::core::VolumeRampFrames)
        return false;
    if (plugins_.hasAudible()) return false;
    if (meter_.level.load(std::memory_order_relaxed) != 0.0f || meter_.clip.load(std::memory_order_relaxed) != 0.0f)
        return false;
    return true;
}

void AudioEngine::processBlock(float* samples, uint64_t frames) {
    const uint32_t engineChannels = channels_.load(std::memory_order_relaxed);
    const uint32_t ch = engineChannels == 0 ? 1 : engineChannels;
    const uint64_t count = frames * ch;

    // 0. Nothing plays and nothing rings on: the device gets the silence the decks made, untouched. The first block
    // with sound takes the full path from its first frame, with the effects' state as silence left it.
    bool silentIn = false;
    if (idleBlock(samples, count, &silentIn)) {
        idleBlocks_.fetch_add(1, std::memory_order_relaxed);
        // With nothing that could sound before the interface calls again, the device's thread sleeps until then.
        if (sleepAllowed_.load(std::memory_order_seq_cst) && hasDevice_.load(std::memory_order_relaxed))
            if (audio::core::Device* d = engine_.device()) d->sleepAfterThisCallback();
        return;
    }

    // 1. Hold the fade-in while the decks deliver digital silence (a track that starts silent).
    bool holdRamp = false;
    int64_t hold = holdFrames_.load(std::memory_order_acquire);
    if (hold > 0) {
        bool sound = false;
        for (uint64_t i = 0; i < count && !sound; ++i)
            sound = samples[i] != 0.0f; // a NaN counts as sound too
        const int64_t left = hold - static_cast<int64_t>(frames);
        const int64_t next = (sound || left <= 0) ? 0 : left;
        holdFrames_.compare_exchange_strong(hold, next, std::memory_order_acq_rel);
        holdRamp = next > 0;
    }

    // 2-3. Built-in effects around the hosted plug-ins.
    effects_.process(0, samples, static_cast<int>(ch), static_cast<size_t>(frames));
    plugins_.process(samples, static_cast<int>(ch), frames);
    effects_.process(1, samples, static_cast<int>(ch), static_cast<size_t>(frames));

    // 4. Master fade.
    uint64_t word = fadeWord_.load(std::memory_order_acquire);
    float level = LevelOf(word);
    int shape = fadeCurve_.load(std::memory_order_relaxed);
    if (shape > 6) shape = 0;
    if ((word & kJumpBit) != 0) {
        const float g = audio::FadeCurve(shape, level);
        if (g != 1.0f)
            for (uint64_t i = 0; i < count; ++i)
                samples[i] *= g;
        fadeWord_.compare_exchange_strong(word, word & ~kJumpBit, std::memory_order_acq_rel);
    } else {
        const float target = blockFadeTarget_;
        if (!(level == 1.0f && target == 1.0f)) {
            float step = blockFadeStep_;
            if (!(step > 0.0f)) step = 1.0f;
            uint64_t f = 0;
            if (!holdRamp) {
                for (; f < frames && level != target; ++f) {
                    level = level < target ? std::min(level + step, target) : std::max(level - step, target);
                    const float g = audio::FadeCurve(shape, level);
                    float* p = samples + f * ch;
                    for (uint32_t c = 0; c < ch; ++c)
                        p[c] *= g;
                }
            }
            // The rest of the block at a constant gain, in one pass.
            const float g = audio::FadeCurve(shape, level);
            if (g != 1.0f)
                for (uint64_t i = f * ch; i < count; ++i)
                    samples[i] *= g;
            const uint64_t next = (word & ~0xFFFFFFFFull) | FloatBits(level);
            fadeWord_.compare_exchange_strong(word, next, std::memory_order_acq_rel);
        }
    }

    // 5. Meter.
    if (meter_.enabled.load(std::memory_order_relaxed)) {
        float peak = 0.0f;
        for (uint64_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (uint32_t c = 0; c < ch; ++c)
                sum += samples[f * ch + c];
            peak = std::max(peak, std::fabs(sum / static_cast<float>(ch)));
        }
        const float stored = meter_.level.load(std::memory_order_relaxed);
        meter_.level.store(peak > stored ? peak : FallenToRest(stored * 0.9f), std::memory_order_relaxed);
    }

    // 6. Volume, moving to a new value in a straight line rather than stepping at the block edge.
    const float v = volume_.load(std::memory_order_relaxed);
    constexpr uint32_t kRamp = audio::core::VolumeRampFrames;
    if (v != volumeAim_) {
        volumeFrom_ = appliedVolume_;
        volumeAim_ = v;
        volumeRampPos_ = 0;
    }
    uint64_t f = 0;
    for (; f < frames && volumeRampPos_ < kRamp; ++f) {
        float* p = samples + f * ch;
        for (uint32_t c = 0; c < ch; ++c)
            p[c] *= appliedVolume_;
        appliedVolume_ = ++volumeRampPos_ == kRamp
                             ? volumeAim_
                             : volumeFrom_ + (volumeAim_ - volumeFrom_) * (static_cast<float>(volumeRampPos_) / kRamp);
    }
    if (appliedVolume_ != 1.0f)
        for (uint64_t i = f * ch; i < count; ++i)
            samples[i] *= appliedVolume_;

    // 7. Never a non-number out. Every route (a float device of its own, a JACK port, a mix strip with its fader)
    // takes float samples and gets the others as they are; samples beyond full scale are counted and lit on the meter.
    const uint32_t clipped = audio::core::ClearNonNumbers(samples, count);
    if (clipped > 0) meter_.clippedSamples.fetch_add(clipped, std::memory_order_relaxed);
    const float light = meter_.clip.load(std::memory_order_relaxed);
    meter_.clip.store(clipped > 0 ? 1.0f : FallenToRest(light * 0.9f), std::memory_order_relaxed);

    // 8. Silence in and (next to) silence out: counted towards the idle path. An effect's tail below -140 dBFS is
    // as good as gone; anything louder keeps the block processing going.
    if (silentIn) {
        bool quiet = true;
        for (uint64_t i = 0; i < count && quiet; ++i)
            quiet = std::fabs(samples[i]) < kQuietSample;
        quietFrames_ = quiet ? quietFrames_ + frames : 0;
    }
}

void AudioEngine::read(float* out, uint64_t frames) {
    if (out == nullptr || frames == 0) return;
    const uint32_t engineChannels = channels_.load(std::memory_order_relaxed);
    const uint32_t ch = engineChannels == 0 ? 1 : engineChannels;
    if (hasDevice_.load()) {
        // The device's thread runs the block processing of this engine; a second thread in it would race on the
        // effects and the fade word. A puller left attached gets silence.
        std::memset(out, 0, frames * ch * sizeof(float));
        return;
    }
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t n = std::min<uint64_t>(kMaxBlock, frames - done);
        float* block = out + done * ch;
        uint64_t got = 0;
        BlockStartCallback(this); // as the device's mixing does before each block
        if (initialised_ && engine_.readPcmFrames(block, n, &got) != Result::Success) got = 0;
        if (got < n) std::memset(block + got * ch, 0, (n - got) * ch * sizeof(float));
        processBlock(block, n);
        done += n;
    }
}

// ---- opening ----

std::shared_ptr<audio::core::Device> AudioEngine::PrepareDevice(audio::core::Engine* target,
                                                                audio::core::Context* context,
                                                                const audio::core::DeviceId* device) {
    auto opened = std::make_shared<audio::core::Device>();
    if (audio::core::Engine::PrepareDevice(target, context, device, *opened) != Result::Success) return nullptr;
    return opened;
}

bool AudioEngine::openDevice(audio::core::Context* context, const audio::core::DeviceId* device,
                             std::shared_ptr<audio::core::Device> prepared) {
    const Awake awake(*this);
    // A manager that keeps each file's own format serves the next device as well: it is kept, so that moving a
    // playlist to another device does not wait here while its job threads free the copies decoded so far.
    if (initialised_) close(ManagerKeptForAnyDevice());
    audio::core::EngineConfig config = audio::core::EngineConfigInit();
    config.context = context;
    config.playbackDeviceId = device;
    config.openedDevice = prepared.get();
    config.onProcess = &AudioEngine::ProcessCallback;
    config.onBlockStart = &AudioEngine::BlockStartCallback;
    config.processUserData = this;
    config.decoderSettingsKey = audio::DecoderSettingsKey;
    // The chains are configured for the device's format before the first callback runs.
    config.noAutoStart = true;
    // The device's format is known only once it is open: the manager keeps each file's own and the decks convert.
    if (ManagerKeptForAnyDevice() || audio::InitDecoderResourceManager(resourceManager_, 0))
        config.resourceManager = &resourceManager_;
    // On failure the manager stays for the next try (the destructor or another opening ends it).
    if (engine_.init(config) != Result::Success) return false;
    initialised_ = true;
    hasDevice_ = engine_.device() != nullptr;
    if (hasDevice_) {
        audio::core::Device* d = engine_.device();
        platform::Log("zarizeni: latence vystupu %.1f ms (perioda %u ramcu x %u, skutecny buffer %u ramcu, %u Hz, "
                      "backend %s)",
                      deviceLatency() * 1000.0, d->periodSizeInFrames(), d->periods(), 0u, d->sampleRate(),
                      context != nullptr ? context->backendName() : "?");
    }
    channels_ = engine_.channels();
    meter_.channels.store(channels_.load());
    meter_.enabled.store(true);
    effects_.configure(engine_.sampleRate(), static_cast<int>(channels_.load()), static_cast<int>(kMaxBlock));
    quietFrames_ = 0;
    idleAfterFrames_ = engine_.sampleRate() > 0 ? engine_.sampleRate() : 48000;
    // Plug-ins are announced the device's period (the chain caps it and splits longer blocks).
    const uint32_t period = hasDevice_ ? engine_.device()->periodSizeInFrames() : 0;
    plugins_.configure(engine_.sampleRate(), static_cast<int>(channels_.load()),
                       static_cast<int>(period > 0 ? std::min(period, kMaxBlock) : kMaxBlock));
    if (engine_.start() != Result::Success) {
        platform::Log("zarizeni: po konfiguraci efektu se nepodarilo znovu spustit, zaviram engine");
        shutdown();
        return false;
    }
    return true;
}

bool AudioEngine::openWithoutDevice(uint32_t sampleRate, uint32_t channels) {
    if (initialised_) shutdown();
    if (sampleRate == 0 || channels == 0) return false;
    audio::core::EngineConfig config = audio::core::EngineConfigInit();
    config.noDevice = true;
    config.channels = channels;
    config.sampleRate = sampleRate;
    config.decoderSettingsKey = audio::DecoderSettingsKey;
    if (audio::InitDecoderResourceManager(resourceManager_, channels)) config.resourceManager = &resourceManager_;
    if (engine_.init(config) != Result::Success) {
        audio::UninitDecoderResourceManager(resourceManager_);
        return false;
    }
    initialised_ = true;
    hasDevice_ = false;
    channels_ = engine_.channels();
    meter_.channels.store(channels_.load());
    meter_.enabled.store(true);
    effects_.configure(sampleRate, static_cast<int>(channels_.load()), static_cast<int>(kMaxBlock));
    quietFrames_ = 0;
    idleAfterFrames_ = sampleRate;
    plugins_.configure(sampleRate, static_cast<int>(channels_.load()), static_cast<int>(kMaxBlock));
    return true;
}

bool AudioEngine::deviceLost() {
    if (!initialised_ || !hasDevice_) return false;
    audio::core::Device* d = engine_.device();
    return d != nullptr && d->isLost();
}

bool AudioEngine::ManagerKeptForAnyDevice() const {
    const audio::core::ResourceManagerConfig& c = resourceManager_.config();
    return resourceManager_.isInitialised() && c.decodedChannels == 0 && c.decodedSampleRate == 0;
}

void AudioEngine::shutdown() {
    close(false);
}

void AudioEngine::close(bool keepManager) {
    const Awake awake(*this);
    if (initialised_ && hasDevice_ && isPlaying()) {
        if (fadeToStop_) {
            stopNow();
        } else {
            crossfading_ = false;
            fadeTowardsZero(0.025, 0);
            fadeToStop_ = true;
            rewindAfterFadeStop_ = true;
            for (int i = 0; i < 40 && fadeToStop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                tickFadeStop();
            }
        }
    }
    unload();
    if (initialised_) engine_.uninit();
    if (!keepManager) audio::UninitDecoderResourceManager(resourceManager_);
    meter_.enabled.store(false);
    initialised_ = false;
    hasDevice_ = false;
}

// ---- loading ----

bool AudioEngine::attach(int deck, OpenedTrack&& track, const std::string& path) {
    using namespace audio::core;
    lastOpenFailure_ = track.ok ? std::string() : track.failure;
    if (!track.ok) return false;
    Result r = Result::Error;
    if (track.viaResourceManager) {
        // Decoded whole into memory: the opened decoder is handed to the manager's job thread, so no file is opened
        // here. A track without its decoder (made elsewhere) is opened by path.
        auto source = std::make_unique<ResourceDataSource>();
        if (track.decoder && engine_.resourceManager() != nullptr) {
            const DecoderConfig openedWith = audio::ProgramDecoderConfig(track.decoderChannels, 0);
            r = source->initDecodedFrom(engine_.resourceManager(), track.path.c_str(), *track.decoder, openedWith,
                                        ResourceFlagDecode | ResourceFlagAsync,
                                        track.identityKnown ? &track.fileIdentity : nullptr);
        } else if (engine_.resourceManager() != nullptr) {
            r = source->init(engine_.resourceManager(), track.path.c_str(), ResourceFlagDecode | ResourceFlagAsync);
        }
        if (r == Result::Success)
            r = decks_[deck].initFromDataSource(&engine_, &source->base, SoundFlagNoSpatialization);
        if (r == Result::Success) {
            deckDecoded_[deck] = source.release();
            decks_[deck].adoptDataSource(deckDecoded_[deck]);
        }
        deckFromFile_[deck] = true;
    } else if (track.decoder) {
        auto stream = std::make_unique<ResourceDataSource>();
        r = stream->initStream(engine_.resourceManager(), *track.decoder);
        if (r == Result::Success)
            r = decks_[deck].initFromDataSource(&engine_, &stream->base, SoundFlagNoSpatialization);
        if (r == Result::Success) {
            deckStream_[deck] = stream.release();
            decks_[deck].adoptDataSource(deckStream_[deck]);
        }
        deckFromFile_[deck] = false;
    }
    if (r != Result::Success) return false;
    deckLoaded_[deck] = true;
    deckPath_[deck] = path;
    decks_[deck].setVolume(1.0f);
    return true;
}

bool AudioEngine::loadIntoDeck(const std::string& path, int deck) {
    return attach(deck, OpenTrackFile(path, channels_.load()), path);
}

bool AudioEngine::load(const std::string& path) {
    const Awake awake(*this);
    if (!initialised_) return false;
    unload();
    if (!loadIntoDeck(path, current_)) return false;
    applyLoopPoints();
    return true;
}

bool AudioEngine::loadOpened(OpenedTrack&& track, const std::string& path) {
    const Awake awake(*this);
    if (!initialised_ || !track.ok) return false;
    unload();
    if (!attach(current_, std::move(track), path)) return false;
    applyLoopPoints();
    return true;
}

bool AudioEngine::waitUntilDecoded(int timeoutMs) {
    if (!deckLoaded_[current_]) return false;
    // The other deck too: a queued next track must be ready when the current one ends.
    for (int deck : {current_, 1 - current_}) {
        if (!deckLoaded_[deck]) continue;
        // A streamed file: until its first data is there (the job thread fills it).
        audio::core::ResourceDataSource* source = deckFromFile_[deck] ? deckDecoded_[deck] : deckStream_[deck];
        if (source == nullptr) {
            if (deckFromFile_[deck]) return false;
            continue;
        }
        if (source->waitUntilLoaded(timeoutMs) != Result::Success) return false;
    }
    return true;
}

void AudioEngine::unloadDeck(int deck) {
    if (deck == retiringDeck_) retiringDeck_ = -1;
    if (deck == loneFadeDeck_) loneFadeDeck_ = -1;
    if (deckLoaded_[deck]) decks_[deck].uninit();
    deckLoaded_[deck] = false;
    deckFromFile_[deck] = false;
    deckStream_[deck] = nullptr;
    deckDecoded_[deck] = nullptr;
    deckPath_[deck].clear();
}

void AudioEngine::unload() {
    const Awake awake(*this);
    settleNext();
    handOverPending_ = false;
    crossfading_ = false;
    fadeToStop_ = false;
    setSilent();
    effects_.resetAll();
    unloadDeck(0);
    unloadDeck(1);
    fadeStep_.store(1.0f);
    fadeTarget_.store(1.0f);
    fadeCurve_.store(0);
    holdFrames_.store(0);
    stoppedByFade_ = false;
    storeWord(0.0f, true);
    releaseRadio();
    radioActive_ = false;
    receiverActive_ = false;
}

// ---- gapless hand-over ----

bool AudioEngine::queueNext(const std::string& path, double startSeconds) {
    const Awake awake(*this);
    if (!canQueueNext()) return false;
    return queueNextOpened(OpenTrackFile(path, channels_.load()), path, startSeconds);
}

bool AudioEngine::canQueueNext() const {
    return initialised_ && !radioActive_ && !receiverActive_ && !crossfading_ && !fadeToStop_ && isPlaying();
}

bool AudioEngine::queueNextOpened(OpenedTrack&& track, const std::string& path, double startSeconds) {
    const Awake awake(*this);
    if (!canQueueNext() || !track.ok) return false;
    settleNext();
    const int other = 1 - current_;
    unloadDeck(other);
    if (!attach(other, std::move(track), path)) return false;
    if (startSeconds > 0.0) seekDeckSeconds(other, startSeconds);
    decks_[other].setVolume(1.0f);
    decks_[current_].setNextSound(&decks_[other]);
    nextQueued_ = true;
    return true;
}

void AudioEngine::settleNext() {
    if (!nextQueued_) return;
    nextQueued_ = false;
    if (deckLoaded_[current_] && decks_[current_].unchainNextSound())
        completeHandOver();
    else
        unloadDeck(1 - current_);
}

void AudioEngine::cancelNext() {
    const Awake awake(*this);
    settleNext();
}

void AudioEngine::completeHandOver() {
    const int old = current_;
    // The deck that ended may have ended because its source failed; kept for the playlist before it goes.
    handOverFailure_.clear();
    handOverFailed_ = deckSourceFailed(old, &handOverFailure_);
    handOverDamaged_ = deckSourceDamaged(old);
    current_ = 1 - old;
    unloadDeck(old);
    handOverPending_ = true;
}

bool AudioEngine::takeHandOver() {
    if (nextQueued_ && deckLoaded_[current_] && decks_[current_].nextSoundStarted()) settleNext();
    const bool happened = handOverPending_;
    handOverPending_ = false;
    // Once an interface frame: a track that ended or a plug-in added since the last call changes whether the
    // device may sleep.
    if (awakeDepth_ == 0) restWhenQuiet();
    return happened;
}

bool AudioEngine::reopenAtPosition(const std::string& path) {
    const Awake awake(*this);
    settleNext();
    const double pos = position();
    const bool wasPlaying = isPlaying();
    if (wasPlaying) {
        finishCrossfade();
        quickFadeAndWait();
    }
    if (!initialised_) return false;
    unload();
    if (!loadIntoDeck(path, current_)) return false;
    applyLoopPoints();
    if (pos > 0.0) seekDeckSeconds(current_, pos);
    if (wasPlaying) startWithFadeIn(0.02, 0);
    return true;
}

void AudioEngine::fadeOutAndUnload() {
    const Awake awake(*this);
    settleNext();
    if (isPlaying()) {
        finishCrossfade();
        quickFadeAndWait();
    }
    unload();
}

struct AudioEngine::RadioOpenJob {
    std::shared_ptr<RadioStream> stream = std::make_shared<RadioStream>();
    std::string url;
    uint32_t channels = 2;
    // 0 opening, 1 the station's own connection plays it, 2 the external FFmpeg does (the address handed to it after
    // the connection failed), -1 failed.
    std::atomic<int> result{0};
    std::string streamFailure; // why the station's own connection did not play it
    std::unique_ptr<audio::core::Decoder> ffmpeg;
    uint32_t ffmpegRate = 0, ffmpegChannels = 0;
    audio::StationOpenCancel ffmpegCancel;
};

namespace {
// A station's last reference is dropped off the UI thread: its destructor joins the network and decoder threads.
void ReleaseStationInBackground(std::shared_ptr<RadioStream> stream) {
    if (!stream) return;
    stream->requestStop();
    std::thread([s = std::move(stream)]() mutable { s.reset(); }).detach();
}
} // namespace

void AudioEngine::releaseRadio() {
    if (radioJob_) {
        radioJob_->ffmpegCancel.cancel();
        ReleaseStationInBackground(radioJob_->stream);
    }
    radioJob_.reset();
    ReleaseStationInBackground(std::move(radio_));
    radio_.reset();
}

void AudioEngine::runRadioOpen(const std::shared_ptr<RadioOpenJob>& job) {
    if (job->stream->open(job->url)) {
        job->result.store(1, std::memory_order_release);
        return;
    }
    // Whatever kept the station's own connection from playing it (an HLS playlist's address, a server it cannot talk
    // to, bytes none of its decoders take), the address itself goes to the external FFmpeg, unless the opening was
    // given up.
    job->streamFailure = job->stream->lastError();
    job->stream->close();
    if (!job->ffmpegCancel.cancelled()) {
        auto decoder = std::make_unique<audio::core::Decoder>();
        const audio::core::DecoderConfig config =
            audio::core::DecoderConfigInit(audio::core::SampleFormat::F32, job->channels, 0);
        if (audio::OpenStationThroughFfmpeg(*decoder, job->url, config, &job->ffmpegCancel, &job->ffmpegRate,
                                            &job->ffmpegChannels) == Result::Success) {
            job->ffmpeg = std::move(decoder);
            job->result.store(2, std::memory_order_release);
            return;
        }
    }
    job->result.store(-1, std::memory_order_release);
}

bool AudioEngine::openRadio(const std::string& url) {
    const Awake awake(*this);
    if (!initialised_) return false;
    unload();
    auto job = std::make_shared<RadioOpenJob>();
    job->url = url;
    job->channels = channels_.load() == 0 ? 2 : channels_.load();
    std::thread([job] { runRadioOpen(job); }).detach();
    radioJob_ = std::move(job);
    return true;
}

int AudioEngine::pollRadioOpen() {
    if (!radioJob_) return 0;
    const int r = radioJob_->result.load(std::memory_order_acquire);
    if (r == 0) return 0;
    std::shared_ptr<RadioOpenJob> job = std::move(radioJob_);
    radioJob_.reset();
    const std::string redacted = net::RedactUrlForLog(job->url);
    if (r < 0 || !initialised_) {
        if (r < 0) platform::Log("radio: ani externi FFmpeg adresu neotevrel - %s", redacted.c_str());
        platform::Log("radio: %s se nepodarilo otevrit (%s)", redacted.c_str(),
                      (r < 0 ? job->streamFailure : std::string("prehravac je zavreny")).c_str());
        ReleaseStationInBackground(std::move(job->stream));
        return -1;
    }
    if (r == 2) {
        ReleaseStationInBackground(std::move(job->stream));
        // The decoder is streamed on the resource manager's job thread, like a file's: FFmpeg's pipe is never read on
        // the audio thread.
        OpenedTrack track;
        track.ok = true;
        track.decoder = std::move(job->ffmpeg);
        track.decoderChannels = job->channels;
        if (!attach(current_, std::move(track), job->url)) {
            platform::Log("radio: %s se otevrelo, ale nejde napojit do enginu", redacted.c_str());
            return -1;
        }
        platform::Log("radio: %s - vlastni spojeni stanici nehraje (%s)", redacted.c_str(), job->streamFailure.c_str());
        platform::Log("radio: hraje pres externi FFmpeg (%u Hz, %u kanalu) - bez nazvu skladeb", job->ffmpegRate,
                      job->ffmpegChannels);
        radioActive_ = true;
        return 1;
    }
    using namespace audio::core;
    audio::core::DataSource* source = job->stream->dataSource();
    if (source == nullptr ||
        decks_[current_].initFromDataSource(&engine_, source, SoundFlagNoSpatialization) != Result::Success) {
        platform::Log("radio: %s se otevrelo, ale nejde napojit do enginu", redacted.c_str());
        ReleaseStationInBackground(std::move(job->stream));
        return -1;
    }
    deckLoaded_[current_] = true;
    deckFromFile_[current_] = false;
    deckPath_[current_] = job->url;
    decks_[current_].setVolume(1.0f);
    radio_ = std::move(job->stream);
    radioActive_ = true;
    return 1;
}

std::string AudioEngine::radioTitle() const {
    return radio_ ? radio_->currentTitle() : std::string();
}

int AudioEngine::radioReconnectAttempt() const {
    return radio_ ? radio_->reconnectAttempt.load() : 0;
}

bool AudioEngine::isRadioReconnecting() const {
    return radio_ && radio_->reconnecting.load();
}

bool AudioEngine::openReceiver(const std::string&) {
    const Awake awake(*this);
    if (!initialised_) return false;
    unload();
    return false;
}

// ---- transport ----

bool AudioEngine::seekDeckSeconds(int deck, double seconds) {
    if (!deckLoaded_[deck]) return false;
    uint32_t r = 0;
    decks_[deck].getDataFormat(nullptr, nullptr, &r);
    if (r == 0) return false;
    if (!(seconds > 0.0)) seconds = 0.0;
    return decks_[deck].seekToPcmFrame(static_cast<uint64_t>(std::llround(seconds * r))) == Result::Success;
}

void AudioEngine::startWithFadeIn(double seconds, int curve) {
    const Awake awake(*this);
    settleNext();
    if (!deckLoaded_[current_]) return;
    fadeCurve_.store(curve);
    fadeToStop_ = false;
    unloadDeck(1 - current_);
    endLoneFadeOut();
    stoppedByFade_ = false;
    fadeStep_.store(1.0f);
    fadeTarget_.store(0.0f);
    setSilent();
    if (decks_[current_].atEnd()) decks_[current_].seekToPcmFrame(0);
    decks_[current_].start();
    // The first block after the bump is silent; the hold is in place before the word is published.
    fadeStep_.store(stepFor(std::max(0.02, seconds)));
    fadeTarget_.store(1.0f);
    holdFrames_.store(static_cast<int64_t>(30.0 * rate()));
    storeWord(storedLevel(), true);
}

void AudioEngine::resume() {
    const Awake awake(*this);
    settleNext();
    if (!deckLoaded_[current_]) return;
    endLoneFadeOut();
    if (fadeToStop_) {
        fadeToStop_ = false;
        unloadDeck(1 - current_);
        setFadeTarget(1.0f, 0.05, false);
    } else if (stoppedByFade_ || storedLevel() < 0.999f) {
        startWithFadeIn(0.02, 0);
        return;
    }
    if (decks_[current_].atEnd()) decks_[current_].seekToPcmFrame(0);
    decks_[current_].start();
}

void AudioEngine::pauseWithFade(double seconds) {
    const Awake awake(*this);
    settleNext();
    if (deckLoaded_[current_] && decks_[current_].isPlaying() && !fadeToStop_) {
        crossfading_ = false;
        fadeTowardsZero(std::max(0.005, seconds), 0);
        fadeToStop_ = true;
        rewindAfterFadeStop_ = false;
    } else {
        pauseNow();
    }
}

void AudioEngine::pauseNow() {
    const Awake awake(*this);
    settleNext();
    finishCrossfade();
    endLoneFadeOut();
    if (deckLoaded_[current_]) decks_[current_].stop();
    if (fadeToStop_) {
        fadeToStop_ = false;
        fadeStep_.store(1.0f);
        fadeTarget_.store(1.0f);
        fadeCurve_.store(0);
        holdFrames_.store(0);
        stoppedByFade_ = false;
        storeWord(storedLevel(), true);
    }
}

void AudioEngine::stopNow() {
    const Awake awake(*this);
    pauseNow();
    if (deckLoaded_[current_]) decks_[current_].seekToPcmFrame(0);
}

void AudioEngine::stopWithFade(double seconds, int curve, bool stopNowIfFading) {
    const Awake awake(*this);
    settleNext();
    if (deckLoaded_[current_] && decks_[current_].isPlaying()) {
        if (!fadeToStop_) {
            crossfading_ = false;
            fadeTowardsZero(std::max(0.02, seconds), curve);
            fadeToStop_ = true;
            rewindAfterFadeStop_ = true;
        } else if (stopNowIfFading) {
            stopNow();
        }
    } else {
        stopNow();
    }
}

void AudioEngine::fadeOut(double seconds, int curve) {
    const Awake awake(*this);
    settleNext();
    fadeTowardsZero(std::max(0.02, seconds), curve);
}

void AudioEngine::tickFadeStop() {
    if (!fadeToStop_) return;
    settleNext();
    const bool anyPlaying = (deckLoaded_[0] && decks_[0].isPlaying()) || (deckLoaded_[1] && decks_[1].isPlaying());
    if (storedLevel() > 0.002f && anyPlaying) return;
    unloadDeck(1 - current_);
    if (deckLoaded_[current_]) {
        decks_[current_].stop();
        decks_[current_].setVolume(1.0f);
        if (!radioActive_ && !receiverActive_ && rewindAfterFadeStop_) decks_[current_].seekToPcmFrame(0);
    }
    fadeStep_.store(1.0f);
    fadeTarget_.store(0.0f);
    setSilent();
    stoppedByFade_ = true;
    fadeToStop_ = false;
    rewindAfterFadeStop_ = true;
}

void AudioEngine::seek(double seconds) {
    const Awake awake(*this);
    settleNext();
    if (!(seconds > 0.0)) seconds = 0.0;
    endLoneFadeOut(); // the item goes on at full level from elsewhere; its end comes later
    if (isPlaying() && !fadeToStop_) {
        quickFadeAndWait();
        seekDeckSeconds(current_, seconds);
        setFadeTarget(1.0f, 0.006, true);
    } else {
        seekDeckSeconds(current_, seconds);
    }
}

bool AudioEngine::seekExact(double seconds, double* landed) {
    const Awake awake(*this);
    settleNext();
    if (landed != nullptr) *landed = seconds;
    if (!deckLoaded_[current_]) return false;
    endLoneFadeOut();
    uint32_t r = 0;
    decks_[current_].getDataFormat(nullptr, nullptr, &r);
    if (r == 0) return false;
    const uint64_t frame = static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * r));
    const bool faded = isPlaying() && !fadeToStop_;
    if (faded) quickFadeAndWait();
    const bool ok = decks_[current_].seekToPcmFrame(frame) == Result::Success;
    if (landed != nullptr) *landed = static_cast<double>(frame) / r;
    if (faded) setFadeTarget(1.0f, 0.006, true);
    return ok;
}

bool AudioEngine::crossfadeTo(const std::string& path, double startSeconds, double durationSeconds, int curve) {
    const Awake awake(*this);
    settleNext();
    if (!initialised_ || radioActive_ || receiverActive_ || !isPlaying()) return false;
    return crossfadeToOpened(OpenTrackFile(path, channels_.load()), path, startSeconds, durationSeconds, curve);
}

bool AudioEngine::crossfadeToOpened(OpenedTrack&& track, const std::string& path, double startSeconds,
                                    double durationSeconds, int curve) {
    const Awake awake(*this);
    settleNext();
    if (!initialised_ || radioActive_ || receiverActive_ || !isPlaying() || !track.ok) return false;
    const int other = 1 - current_;
    unloadDeck(other);
    if (!attach(other, std::move(track), path)) return false;
    if (startSeconds > 0.0) seekDeckSeconds(other, startSeconds);
    const uint64_t nowFrame = engine_.timeInPcmFrames();
    if (loneFadeDeck_ == current_ && crossfadeStartFrame_ + crossfadeFrames_ > nowFrame + kMaxBlock) {
        // The old track fades out already (it began when this one was not there yet): it goes on as it does, and
        // this one comes in over what is left of it.
        loneFadeDeck_ = -1;
        const uint64_t left = crossfadeStartFrame_ + crossfadeFrames_ - nowFrame;
        decks_[other].setCurveGain(&CrossfadeCurveGain, crossfadeCurve_, nowFrame, left, true, 1.0f);
        decks_[other].setVolume(1.0f);
        decks_[other].start();
        current_ = other;
        crossfading_ = true;
        return true;
    }
    endLoneFadeOut();
    beginCurrentFadeOut(durationSeconds, curve);
    decks_[other].setCurveGain(&CrossfadeCurveGain, curve, crossfadeStartFrame_, crossfadeFrames_, true, 1.0f);
    decks_[other].setVolume(1.0f);
    decks_[other].start();
    current_ = other;
    crossfading_ = true;
    return true;
}

bool AudioEngine::crossfadeToPosition(double startSeconds, double durationSeconds, int curve) {
    const Awake awake(*this);
    settleNext();
    if (deckPath_[current_].empty()) return false;
    const std::string path = deckPath_[current_];
    return crossfadeTo(path, startSeconds, durationSeconds, curve);
}

void AudioEngine::tickCrossfade() {
    if (retiringDeck_ >= 0 && engine_.timeInPcmFrames() >= retireAfter_) unloadDeck(retiringDeck_);
    if (!crossfading_) return;
    const int old = 1 - current_;
    if (!deckLoaded_[old]) {
        crossfading_ = false;
        if (deckLoaded_[current_]) decks_[current_].clearCurveGain();
        return;
    }
    // The mixing side shapes both gains; here only the end is noticed, by the engine's frames.
    if (engine_.timeInPcmFrames() < crossfadeStartFrame_ + crossfadeFrames_) return;
    // The old deck keeps its curve (at its end value) and goes to silence before it is unloaded, so that its end is
    // no step; the new deck plays at its own volume from now on.
    decks_[old].setVolume(0.0f);
    if (deckLoaded_[current_]) {
        decks_[current_].clearCurveGain();
        decks_[current_].setVolume(1.0f);
    }
    crossfading_ = false;
    retiringDeck_ = old;
    retireAfter_ = engine_.timeInPcmFrames() + kMaxBlock + audio::core::VolumeRampFrames;
}

void AudioEngine::beginCurrentFadeOut(double durationSeconds, int curve) {
    crossfadeOldVolume_ = decks_[current_].volume();
    crossfadeCurve_ = curve;
    crossfadeSeconds_ = static_cast<float>(std::max(0.05, durationSeconds));
    crossfadeStart_ = now();
    // The gains follow the curve per frame on the mixing side, timed by the engine's own frames from the next block:
    // a slow interface frame cannot step them.
    crossfadeStartFrame_ = engine_.timeInPcmFrames();
    crossfadeFrames_ = DurationFrames(crossfadeSeconds_, rate());
    decks_[current_].setCurveGain(&CrossfadeCurveGain, curve, crossfadeStartFrame_, crossfadeFrames_, false,
                                  crossfadeOldVolume_);
    decks_[current_].setVolume(1.0f);
}

bool AudioEngine::fadeOutForCrossfade(double durationSeconds, int curve) {
    const Awake awake(*this);
    settleNext();
    if (!initialised_ || radioActive_ || receiverActive_ || crossfading_ || fadeToStop_ || !isPlaying()) return false;
    if (loneFadeDeck_ == current_) return true;
    beginCurrentFadeOut(durationSeconds, curve);
    loneFadeDeck_ = current_;
    return true;
}

void AudioEngine::endLoneFadeOut() {
    if (loneFadeDeck_ < 0) return;
    // Taken away, the curve hands its gain to the deck's volume ramp: the level comes back without a step.
    if (deckLoaded_[loneFadeDeck_]) {
        decks_[loneFadeDeck_].clearCurveGain();
        decks_[loneFadeDeck_].setVolume(crossfadeOldVolume_);
    }
    loneFadeDeck_ = -1;
}

void AudioEngine::finishCrossfade() {
    const Awake awake(*this);
    if (!crossfading_) return;
    unloadDeck(1 - current_);
    if (deckLoaded_[current_]) {
        decks_[current_].clearCurveGain();
        decks_[current_].setVolume(1.0f);
    }
    crossfading_ = false;
}

float AudioEngine::crossfadeProgress() const {
    if (!crossfading_ || !(crossfadeSeconds_ > 0.0f)) return -1.0f;
    const double t = std::chrono::duration<double>(now() - crossfadeStart_).count() / crossfadeSeconds_;
    if (t <= 0.0) return 0.0f;
    if (t >= 1.0) return 1.0f;
    return audio::CrossfadeOutGain(crossfadeCurve_, static_cast<float>(1.0 - t));
}

void AudioEngine::setLoopRegion(double start, double end, bool enabled) {
    loopStart_ = start;
    loopEnd_ = end;
    loopEnabled_ = enabled;
    applyLoopPoints();
}

void AudioEngine::applyLoopPoints() {
    if (!deckLoaded_[current_] || radioActive_ || receiverActive_) return;
    audio::core::Sound& d = decks_[current_];
    if (!loopEnabled_ || !LoopRegionUsable(loopStart_, loopEnd_)) {
        d.setLooping(false);
        return;
    }
    audio::core::DataSource* source = d.dataSource();
    uint32_t r = 0;
    d.getDataFormat(nullptr, nullptr, &r);
    if (source == nullptr || r == 0) return;
    const uint64_t begin = static_cast<uint64_t>(std::llround(std::max(0.0, loopStart_) * r));
    const uint64_t end = static_cast<uint64_t>(std::llround(loopEnd_ * r));
    if (audio::core::DataSourceSetLoopPoints(source, begin, end) != Result::Success) return;
    d.setLooping(true);
}

void AudioEngine::setLooping(bool on) {
    if (deckLoaded_[current_] && !radioActive_ && !receiverActive_) decks_[current_].setLooping(on);
}

void AudioEngine::setVolume(float volume) {
    const float v = volume > 0.0f ? volume : 0.0f;
    if (v == volume_.load(std::memory_order_relaxed)) return;
    // The ramp to the new volume runs in the silence before the next sound, as on an engine that never slept.
    const Awake awake(*this);
    volume_.store(v, std::memory_order_relaxed);
}

// ---- queries ----

bool AudioEngine::isPlaying() const {
    return deckLoaded_[current_] && decks_[current_].isPlaying();
}

bool AudioEngine::atEnd() const {
    return deckLoaded_[current_] && decks_[current_].atEnd();
}

bool AudioEngine::deckSourceFailed(int deck, std::string* text) const {
    if (!deckLoaded_[deck]) return false;
    const audio::core::ResourceDataSource* source = deckStream_[deck];
    if (source == nullptr && deckFromFile_[deck])
        source = reinterpret_cast<const audio::core::ResourceDataSource*>(decks_[deck].dataSource());
    return source != nullptr && source->readFailure(text) == Result::IoError;
}

bool AudioEngine::sourceFailed(std::string* text) const {
    return deckSourceFailed(current_, text);
}

bool AudioEngine::deckSourceDamaged(int deck) const {
    if (!deckLoaded_[deck]) return false;
    const audio::core::ResourceDataSource* source = deckFromFile_[deck] ? deckDecoded_[deck] : deckStream_[deck];
    return source != nullptr && source->metDamage();
}

bool AudioEngine::sourceDamaged() const {
    return deckSourceDamaged(current_);
}

bool AudioEngine::takeHandOverDamage() {
    const bool damaged = handOverDamaged_;
    handOverDamaged_ = false;
    return damaged;
}

bool AudioEngine::takeHandOverFailure(std::string* text) {
    const bool failed = handOverFailed_;
    if (failed && text != nullptr) *text = handOverFailure_;
    handOverFailed_ = false;
    handOverFailure_.clear();
    return failed;
}

double AudioEngine::position() const {
    if (!deckLoaded_[current_]) return 0.0;
    uint64_t cursor = 0;
    uint32_t r = 0;
    if (decks_[current_].getCursorInPcmFrames(&cursor) != Result::Success) return 0.0;
    decks_[current_].getDataFormat(nullptr, nullptr, &r);
    return r == 0 ? 0.0 : static_cast<double>(cursor) / r;
}

double AudioEngine::length() const {
    if (!deckLoaded_[current_] || radioActive_ || receiverActive_) return 0.0;
    uint64_t frames = 0;
    uint32_t r = 0;
    if (decks_[current_].getLengthInPcmFrames(&frames) != Result::Success) return 0.0;
    decks_[current_].getDataFormat(nullptr, nullptr, &r);
    return r == 0 ? 0.0 : static_cast<double>(frames) / r;
}

float AudioEngine::fadeLevel() const {
    return deckLoaded_[current_] ? storedLevel() : 1.0f;
}

uint64_t AudioEngine::deviceSleeps() const {
    if (!initialised_ || !hasDevice_) return 0;
    const audio::core::Device* d = const_cast<audio::core::Engine&>(engine_).device();
    return d != nullptr ? d->sleepCount() : 0;
}

double AudioEngine::deviceLatency() const {
    if (!initialised_) return 0.0;
    if (!hasDevice_) return routeLatency_.load();
    audio::core::Device* d = const_cast<audio::core::Engine&>(engine_).device();
    if (d == nullptr) return 0.0;
    const uint32_t r = d->sampleRate();
    return r == 0 ? 0.0 : static_cast<double>(d->bufferSizeInFrames()) / r;
}

double AudioEngine::outputLatency() const {
    double latency = deviceLatency();
    const int samples = effects_.latencySamples() + plugins_.latencySamples();
    if (samples > 0) latency += samples / rate();
    return latency;
}

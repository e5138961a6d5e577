#include "audio/core/engine.h"

#include "audio/core/decoder.h"
#include "audio/core/engine_internal.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace audio::core {

namespace {

std::atomic<uint64_t> g_abandonedEngineStates{0};

void EngineDeviceCallback(Device* device, float* output, const float*, uint32_t frameCount) {
    auto* engine = static_cast<Engine*>(device->userData());
    // The device keeps its buffer between calls: a block the engine did not fill would play the last one again.
    if (engine->readPcmFrames(output, frameCount, nullptr) != Result::Success && output != nullptr)
        std::memset(output, 0, static_cast<size_t>(frameCount) * device->channels() * sizeof(float));
}

} // namespace

bool EngineState::attach(SoundState* sound, uint32_t* slot) {
    for (uint32_t i = 0; i < MaxSoundsPerEngine; ++i) {
        SoundState* expected = nullptr;
        if (slots[i].load(std::memory_order_relaxed) == nullptr &&
            slots[i].compare_exchange_strong(expected, sound, std::memory_order_seq_cst)) {
            uint32_t high = slotHigh.load();
            while (high < i + 1 && !slotHigh.compare_exchange_weak(high, i + 1)) {
            }
            *slot = i;
            return true;
        }
    }
    return false;
}

uint64_t EngineState::detach(uint32_t slot) {
    slots[slot].store(nullptr, std::memory_order_seq_cst);
    // A block that started before the store may still hold the pointer.
    const uint64_t pending = waitForRunningMix();
    freeRetired(false);
    return pending;
}

uint64_t EngineState::waitForRunningMix() {
    // The mixing side never waits for us; a block lasts milliseconds. A device thread stalled longer is not waited
    // for: the caller then keeps what the block may touch until the generation shows that the block ended.
    const uint64_t g = mixGeneration.load(std::memory_order_seq_cst);
    if ((g & 1) == 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mixGeneration.load(std::memory_order_seq_cst) == g) {
        if (std::chrono::steady_clock::now() >= deadline) return g;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

void EngineState::retire(uint64_t generation, std::function<void()> free) {
    if (generation == 0 || mixGeneration.load(std::memory_order_seq_cst) != generation) {
        free();
        return;
    }
    retired.push_back(Retired{generation, std::move(free)});
}

void EngineState::freeRetired(bool all) {
    if (retired.empty()) return;
    const uint64_t now = mixGeneration.load(std::memory_order_seq_cst);
    std::vector<Retired> keep;
    for (Retired& r : retired) {
        if (all || now != r.generation)
            r.free();
        else
            keep.push_back(std::move(r));
    }
    retired.swap(keep);
}

EngineConfig EngineConfigInit() {
    return EngineConfig{};
}

Engine::~Engine() {
    uninit();
}

Result Engine::init(const EngineConfig& config) {
    uninit();
    auto* s = new (std::nothrow) EngineState();
    if (s == nullptr) return Result::OutOfMemory;
    s->config = config;
    if (config.noDevice) {
        s->channels = config.channels != 0 ? config.channels : 2;
        s->sampleRate = config.sampleRate != 0 ? config.sampleRate : 48000;
    } else if (config.openedDevice != nullptr) {
        if (!config.openedDevice->isInitialised() || config.openedDevice->userData() != this ||
            config.openedDevice->isStarted()) {
            delete s;
            return Result::InvalidArgs;
        }
        s->device.takeFrom(*config.openedDevice);
        s->hasDevice = true;
        s->channels = s->device.channels();
        s->sampleRate = s->device.sampleRate();
    } else {
        if (config.context == nullptr || !config.context->isInitialised()) {
            delete s;
            return Result::DeviceNotInitialised;
        }
        DeviceConfig dc;
        dc.type = DeviceType::Playback;
        dc.id = config.playbackDeviceId;
        dc.channels = config.channels;
        dc.sampleRate = config.sampleRate;
        dc.periodSizeInFrames = config.periodSizeInFrames;
        dc.dataCallback = EngineDeviceCallback;
        dc.notificationCallback = config.onDeviceNotification;
        dc.userData = this;
        const Result r = s->device.init(config.context, dc);
        if (r != Result::Success) {
            delete s;
            return r;
        }
        s->hasDevice = true;
        s->channels = s->device.channels();
        s->sampleRate = s->device.sampleRate();
    }
    if (s->channels > MaxChannels) {
        if (s->hasDevice) s->device.uninit();
        delete s;
        return Result::InvalidArgs;
    }
    if (config.resourceManager != nullptr) {
        s->manager = config.resourceManager;
    } else {
        // The engine's own manager decodes to the engine's format, so its sounds need no conversion while mixing.
        ResourceManagerConfig rc = ResourceManagerConfigInit();
        rc.decodedChannels = s->channels;
        rc.decodedSampleRate = s->sampleRate;
        rc.decoderSettingsKey = config.decoderSettingsKey;
        // One thread for the streams, one for loading whole files: a file loading for the next track must not leave
        // a playing stream short of data.
        rc.jobThreadCount = 2;
        // The program's own file readers, as registered at start-up.
        const DecoderConfig registered = DecoderConfigWithRegisteredBackends(SampleFormat::F32, 0, 0);
        rc.customBackends = registered.customBackends;
        rc.customBackendCount = registered.customBackendCount;
        rc.customBackendUserData = registered.customBackendUserData;
        const Result r = s->ownManager.init(rc);
        if (r != Result::Success) {
            if (s->hasDevice) s->device.uninit();
            delete s;
            return r;
        }
        s->manager = &s->ownManager;
    }
    state_ = s;
    if (s->hasDevice && !config.noAutoStart) {
        const Result r = s->device.start();
        if (r != Result::Success) {
            uninit();
            return r;
        }
    }
    return Result::Success;
}

Result Engine::PrepareDevice(Engine* engine, Context* context, const DeviceId* id, Device& out) {
    if (engine == nullptr) return Result::InvalidArgs;
    if (context == nullptr || !context->isInitialised()) return Result::DeviceNotInitialised;
    DeviceConfig dc;
    dc.type = DeviceType::Playback;
    dc.id = id;
    dc.dataCallback = EngineDeviceCallback;
    dc.userData = engine;
    return out.init(context, dc);
}

void Engine::uninit() {
    if (state_ == nullptr) return;
    EngineState* s = state_;
    if (s->hasDevice) {
        // The device's thread still mixes from this state until it has ended; only then is the state let go. With
        // the state gone first, the blocks left before the close were never filled and the device played its last
        // block again (a stutter after a fade to silence).
        s->device.uninit();
        state_ = nullptr;
    } else {
        state_ = nullptr;
        if (s->waitForRunningMix() != 0) {
            // A puller is stuck inside a block of this engine: the state (and what its sounds left) stays allocated
            // for the rest of the run rather than being freed under it.
            ++g_abandonedEngineStates;
            return;
        }
    }
    s->freeRetired(true);
    delete s; // the own resource manager goes with it; sounds must be gone by now
}

uint64_t Engine::AbandonedStateCount() {
    return g_abandonedEngineStates.load();
}

size_t Engine::retiredCount() const {
    return state_ != nullptr ? state_->retired.size() : 0;
}

Result Engine::readPcmFrames(float* out, uint64_t frameCount, uint64_t* framesRead) {
    if (framesRead != nullptr) *framesRead = 0;
    EngineState* s = state_;
    if (s == nullptr) return Result::InvalidOperation;
    if (out == nullptr) return Result::InvalidArgs;
    const uint32_t ch = s->channels;
    s->mixGeneration.fetch_add(1, std::memory_order_seq_cst);
    std::memset(out, 0, frameCount * ch * sizeof(float));
    uint64_t done = 0;
    while (done < frameCount) {
        const uint64_t n = std::min<uint64_t>(EngineMaxBlockFrames, frameCount - done);
        const uint64_t t = s->time.load(std::memory_order_relaxed);
        float* block = out + done * ch;
        if (s->config.onBlockStart != nullptr) s->config.onBlockStart(s->config.processUserData);
        const uint32_t high = s->slotHigh.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < high; ++i) {
            SoundState* sound = s->slots[i].load(std::memory_order_seq_cst);
            if (sound != nullptr) MixSound(sound, block, n, t, ch);
        }
        const float v = s->volume.load(std::memory_order_relaxed);
        if (v != 1.0f)
            for (uint64_t k = 0; k < n * ch; ++k)
                block[k] *= v;
        if (s->config.onProcess != nullptr) s->config.onProcess(s->config.processUserData, block, n, ch);
        s->time.store(t + n, std::memory_order_relaxed);
        done += n;
    }
    s->mixGeneration.fetch_add(1, std::memory_order_seq_cst);
    if (framesRead != nullptr) *framesRead = frameCount;
    return Result::Success;
}

Result Engine::start() {
    if (state_ == nullptr) return Result::InvalidOperation;
    return state_->hasDevice ? state_->device.start() : Result::Success;
}

Result Engine::stop() {
    if (state_ == nullptr) return Result::InvalidOperation;
    return state_->hasDevice ? state_->device.stop() : Result::Success;
}

void Engine::setVolume(float volume) {
    if (state_ != nullptr) state_->volume.store(volume, std::memory_order_relaxed);
}

float Engine::volume() const {
    return state_ != nullptr ? state_->volume.load(std::memory_order_relaxed) : 0.0f;
}
uint32_t Engine::channels() const {
    return state_ != nullptr ? state_->channels : 0;
}
uint32_t Engine::sampleRate() const {
    return state_ != nullptr ? state_->sampleRate : 0;
}
uint64_t Engine::timeInPcmFrames() const {
    return state_ != nullptr ? state_->time.load() : 0;
}
Device* Engine::device() {
    return state_ != nullptr && state_->hasDevice ? &state_->device : nullptr;
}
ResourceManager* Engine::resourceManager() {
    return state_ != nullptr ? state_->manager : nullptr;
}

} // namespace audio::core

#pragma once

#include "audio/core/device.h"
#include "audio/core/resource_manager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace audio::core {

class Sound;

// Called after every mixed block with the interleaved f32 mix (frameCount frames of `channels`), on the thread that
// mixes (the device thread or the caller of readPcmFrames). It may change the samples in place. Never block there.
using EngineProcessCallback = void (*)(void* user, float* frames, uint64_t frameCount, uint32_t channels);

struct EngineConfig {
    Context* context = nullptr;                 // needed with a device
    const DeviceId* playbackDeviceId = nullptr; // null = the default device
    bool noDevice = false;                      // mix only on readPcmFrames
    uint32_t channels = 0;                      // 0: the device's own (2 without a device)
    uint32_t sampleRate = 0;                    // 0: the device's own (48000 without a device)
    uint32_t periodSizeInFrames = 0;            // device callback size; 0 = default
    ResourceManager* resourceManager = nullptr; // null: the engine makes its own, decoding to its channels and rate
    std::string (*decoderSettingsKey)(const char* path) = nullptr; // for the engine's own manager (see there)
    EngineProcessCallback onProcess = nullptr;
    // Called on the mixing thread at the start of each block, before its sounds are mixed (and their cursors move
    // past it): what the block's onProcess applies is taken here, so that it belongs to the block that starts where
    // the cursors stood before it. With processUserData.
    void (*onBlockStart)(void* user) = nullptr;
    void* processUserData = nullptr;
    DeviceNotificationCallback onDeviceNotification = nullptr; // the engine's device; Device::userData() is the Engine
    bool noAutoStart = false; // a device engine starts its device in init unless this is set
    // A playback device opened for this engine by Engine::PrepareDevice (not started): taken over instead of
    // opening one (context and playbackDeviceId are then not used for opening).
    Device* openedDevice = nullptr;
};

EngineConfig EngineConfigInit();

constexpr uint32_t MaxSoundsPerEngine = 1024;
constexpr uint32_t EngineMaxBlockFrames = 4096; // larger reads are mixed in pieces of this size

struct EngineState;

// Mixes its sounds into one output: on its own playback device, or pulled with readPcmFrames. Each mixed block
// goes through the process callback.
// Threading: init/uninit/start/stop and sound creation on the UI thread; mixing on the device thread or the reader's
// thread (one at a time). The mixing side takes no lock and allocates nothing.
class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Result init(const EngineConfig& config);
    // Opens the playback device for `engine` as init would (its format the device's own), stopped, for a later
    // init of that engine to take over through EngineConfig::openedDevice. Touches nothing of the engine (only its
    // address is kept): runs on any thread, also while the engine is in use or after it is gone (the device is then
    // only closed again).
    static Result PrepareDevice(Engine* engine, Context* context, const DeviceId* id, Device& out);
    void uninit();
    bool isInitialised() const { return state_ != nullptr; }

    // Mixes frameCount frames into `out` (interleaved f32, engine channels). Always fills every frame (silence where
    // nothing plays); framesRead (may be null) gets frameCount. InvalidOperation when not initialised.
    Result readPcmFrames(float* out, uint64_t frameCount, uint64_t* framesRead);

    Result start(); // device engines only
    Result stop();
    void setVolume(float volume);
    float volume() const;

    uint32_t channels() const;
    uint32_t sampleRate() const;
    // Frames mixed since init (the engine's clock, used for scheduled stop times).
    uint64_t timeInPcmFrames() const;
    // Sounds taken out while a block that may use them was stalled, not freed yet (tests, diagnostics).
    size_t retiredCount() const;
    // Engines closed while a puller was stuck inside a block: their state is kept for the rest of the run.
    static uint64_t AbandonedStateCount();
    Device* device();                   // null without a device
    ResourceManager* resourceManager(); // the manager sounds from files use

    EngineState* state() const { return state_; }

private:
    EngineState* state_ = nullptr;
};

} // namespace audio::core

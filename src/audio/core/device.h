#pragma once

#include "audio/core/result.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace audio::core {

// A device identifier: 256 bytes, compared byte for byte. Here it is the device's name, zero-padded.
constexpr size_t DeviceIdSize = 256;
struct DeviceId {
    char bytes[DeviceIdSize] = {};
    bool operator==(const DeviceId& other) const;
    // The name the identifier holds (up to the first zero byte).
    std::string name() const;
    static DeviceId FromName(const std::string& name);
};

enum class DeviceType : uint8_t { Playback = 1, Capture = 2 };

struct DeviceInfo {
    std::string name; // UTF-8, as the sound system reports it
    DeviceId id;
    bool isDefault = false;
};

struct ContextState;

// The sound system: owns the connection to SDL's audio subsystem and lists devices. One context serves any number
// of devices. init and uninit run on the UI thread; getDevices and deviceChannels on any thread (reads of the
// device list take turns under a lock of their own, held only while names are copied). With the disk driver
// (SDL_AUDIODRIVER=disk) a device name that is not in the list is taken as the file path of the device, so several
// devices can be open at once.
class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // NoBackend when no sound system could be started.
    Result init();
    void uninit();
    bool isInitialised() const { return initialised_; }

    // Lists devices in the system's order; either pointer may be null. Success with empty lists is possible.
    Result getDevices(std::vector<DeviceInfo>* playback, std::vector<DeviceInfo>* capture);
    // The channel count the device reports for itself (its native layout), looked up by name among the listed
    // devices, or the default's when id is null; 0 when the system does not say (the disk and dummy drivers).
    uint32_t deviceChannels(DeviceType type, const DeviceId* id) const;
    // Name of the active back-end ("pulseaudio", "alsa", "disk", ...), "?" when not initialised.
    const char* backendName() const;

private:
    bool initialised_ = false;
};

class Device;

// Data callback: interleaved f32. Playback fills `output` (frameCount frames of the device's channels) and gets a
// null input; capture reads `input` and gets a null output. Runs on the device's own thread: never block, allocate,
// lock or log there.
using DeviceDataCallback = void (*)(Device* device, float* output, const float* input, uint32_t frameCount);

enum class DeviceNotification : uint8_t {
    Started = 0,
    Stopped = 1,           // stopped by the application
    Lost = 2,              // the device went away or stopped delivering (unplugged, server gone, write failure)
    InterruptionBegan = 3, // reserved: not reported by this back-end
    InterruptionEnded = 4,
};
// Notification callback, may be null: Started and Stopped come on the thread that called start/stop, Lost on an
// internal watcher thread (never on the data-callback thread).
using DeviceNotificationCallback = void (*)(Device* device, DeviceNotification notification);

struct DeviceConfig {
    DeviceType type = DeviceType::Playback;
    const DeviceId* id = nullptr;    // null = the system default device
    uint32_t channels = 0;           // 0 = the device's own (playback default 2)
    uint32_t sampleRate = 0;         // 0 = the device's own (default 48000)
    uint32_t periodSizeInFrames = 0; // 0 = a default of about 10 ms
    uint32_t periods = 0;            // reported only; SDL keeps its own queue depth
    DeviceDataCallback dataCallback = nullptr;
    DeviceNotificationCallback notificationCallback = nullptr;
    void* userData = nullptr;
};

struct DeviceState;

// A playback or capture device delivering 32-bit float samples through a callback.
// init/start/stop/uninit of one device run on one thread at a time: the UI thread, or a worker that opens a device
// briefly to see whether it is there, or opens it for the UI thread to take over (takeFrom) and start (SDL lets one
// device open at a time, so the other thread's open waits for it). uninit waits until the callback has returned for
// the last time.
class Device {
public:
    Device() = default;
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // InvalidArgs without a data callback; DeviceNotInitialised without an initialised context; FailedToOpenDevice
    // when the system refuses the device. The device is created stopped.
    Result init(Context* context, const DeviceConfig& config);
    // Takes over other's open device, which must not be started (it was opened on another thread, say); other is
    // left uninitialised. What this one held is closed first.
    void takeFrom(Device& other);
    void uninit();
    bool isInitialised() const { return state_ != nullptr; }
    Result start();
    Result stop();
    bool isStarted() const;
    // True once the device was lost; a lost device cannot start again (uninit it and open it anew).
    bool isLost() const;

    DeviceType type() const;
    uint32_t channels() const;
    uint32_t sampleRate() const;
    uint32_t periodSizeInFrames() const; // the granted buffer size of one callback
    uint32_t periods() const;            // 1 with SDL: one granted buffer
    uint32_t bufferSizeInFrames() const; // periodSizeInFrames * periods
    const std::string& name() const;     // the name the device was opened with ("" = default)
    void* userData() const;
    // Callbacks served since start (diagnostics, any thread).
    uint64_t callbackCount() const;

    // Sleeping through silence. Called by the data callback (on the device's thread): the block it is filling is
    // silence and nothing will sound until another thread calls wake, so the thread sleeps once the callback returns
    // instead of asking for a block every period. On waking, the callback runs again for the same block before it
    // goes to the device: what woke the device plays from that block on. stop and uninit end a sleep themselves.
    void sleepAfterThisCallback();
    // Called by the data callback: withdraws a sleep it asked for earlier in the same call (a callback that fills its
    // block in parts found sound in a later part).
    void stayAwakeAfterThisCallback();
    // Any thread: ends a sleep (or, when the callback is running, the sleep it asked for). Call it after changing
    // what the callback plays. Never blocks.
    void wake();
    // Sleeps begun since the device opened (diagnostics, tests; any thread).
    uint64_t sleepCount() const;

private:
    friend struct DeviceState;
    DeviceState* state_ = nullptr;
};

} // namespace audio::core

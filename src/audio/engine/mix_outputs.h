#pragma once

#include "audio/core/device.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/mix_output_config.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class Player;
struct OutputDeviceInfo;

namespace audio {

class AsioBus;
class AsioBusRegistry;

// The feed of one auxiliary output: 16384 stereo frames written by the main device's thread (bus A or B) and read
// by the auxiliary device's thread, which follows the writer's clock by resampling within +-0.5 %. One writer, one
// reader; the positions and counters are atomics.
struct AuxOutputRing {
    static constexpr uint64_t kFrames = 16384;
    std::vector<float> frames = std::vector<float>(2 * kFrames, 0.0f);
    std::atomic<uint64_t> readPos{0}, writePos{0};
    std::atomic<uint64_t> overflowCount{0}, underrunCount{0};
    // Reader state.
    bool primed = false;
    double phase = 0.0;
    double ratio = 1.0;
    uint64_t seenOverflow = 0;

    // Reader (auxiliary device thread): n frames, silence until about n x 1.005 + 2050 frames are buffered.
    void read(float* out, uint32_t n);
    // Writer (main device thread): as many frames as fit; the rest counts as overflow.
    void write(const float* in, uint32_t n);
    void reset();
};

struct AuxOutputRings {
    std::array<AuxOutputRing, 2> rings; // A, B
    std::array<std::atomic<bool>, 2> ringEnabled{};
};
std::unique_ptr<AuxOutputRings> MakeAuxOutputRings();

// One playback device of the mix: the main output (renders the mix) or an auxiliary output (plays a ring).
// open/close on the UI thread; the data callback on the device's thread.
class MixOutput {
public:
    MixOutput() = default;
    ~MixOutput();
    MixOutput(const MixOutput&) = delete;
    MixOutput& operator=(const MixOutput&) = delete;

    // ringIndex -1 for the main output, 0 / 1 for the output of bus A / B. False with `error` set on failure.
    bool open(Player* player, AudioMix* mix, const core::DeviceId* id, AuxOutputRings* rings, int32_t ringIndex);
    void close();
    bool isOpenAndStarted() const;
    static void DataCallback(core::Device* device, float* out, const float* in, uint32_t frames);

    core::Device device;
    double latencySeconds = 0.0;
    bool open_ = false;
    bool hasDeviceId = false;
    core::DeviceId deviceId;
    std::atomic<AudioMix*> mix{nullptr};
    AuxOutputRings* rings = nullptr;
    int32_t ringIndex = -1;
    std::string deviceName;
    std::string error;
    std::atomic<uint64_t> callbackCount{0};
    std::atomic<int32_t> renderSource{0};
};

// The mix on channel pairs of one multichannel driver: three bus sources and the monitor source added to the shared
// bus. UI thread.
class MixAsioConsole {
public:
    explicit MixAsioConsole(AudioMix* mix);
    ~MixAsioConsole();
    MixAsioConsole(const MixAsioConsole&) = delete;
    MixAsioConsole& operator=(const MixAsioConsole&) = delete;

    bool start(const MixConsoleConfig& config, AsioBusRegistry* registry, std::string& error, bool& configError);
    // Never waits: true once the driver's bus is held (start then only puts the buses on it). A driver that does not
    // run yet is opened on a thread of its own (AsioBusRegistry::acquireNow) while the console stays where it was:
    // false with opening() set; asked again on a later frame. False without opening(): it failed, error tells why.
    bool prepare(const std::string& driver, AsioBusRegistry* registry, std::string& error);
    bool opening() const { return !openingDriver.empty(); }
    // Stops the console and gives up an opening under way.
    void stop();
    bool isRunning() const;
    const std::string& driverName() const { return driver; }

    AudioMix* mix = nullptr;
    AsioBusRegistry* registry = nullptr;
    AsioBus* bus = nullptr;
    std::string driver;
    std::array<MixBusSource, 3> busSources;
    std::array<bool, 3> busAdded{false, false, false};
    MixMonitorSource monitorOut;
    bool monitorAdded = false;
    int32_t monitorChannel = -1;
    // The driver opening beside the frame and the registry's ticket for it.
    std::string openingDriver;
    AsioBusRegistry* openingRegistry = nullptr;
    uint64_t openingTicket = 0;

private:
    void abandonOpening();
    void release();
};

// Resolves device names against the device list: empty names take the default device; a name must match exactly
// one device. Auxiliary outputs that fail are switched off with a warning in `error`; false only for the main one.
bool ResolveMixOutputConfig(const MixOutputConfig& config, const std::vector<OutputDeviceInfo>& list,
                            MixOutputConfig& out, std::string& error);
bool ValidateMixOutputDevices(const MixOutputConfig& config, const std::vector<OutputDeviceInfo>& list,
                              std::array<core::DeviceId, 3>& ids, std::array<const core::DeviceId*, 3>& idPointers,
                              std::string& error);

// Watch state of the mix outputs (inside MixOutputs).
struct MixOutputWatch {
    bool running = false;
    bool hasGood = false;
    std::string status;
    MixOutputConfig requested;
    MixOutputConfig good;
    bool hasRequested = false;
    bool active = false;
    bool configError = false;
    uint64_t seenRenderCount = 0;
    double seenAt = 0.0;
    double retryAt = 0.0;
};

// Where the mix is heard, kept open while some strip has a source: opens, reopens and closes the outputs, watches
// that they keep consuming blocks (1.5 s), retries failures every 3 s and keeps a status text for the interface.
// UI thread (tick once per frame, `now` in steady-clock seconds).
class MixOutputs {
public:
    MixOutputs(AudioMix* mix, MixOutput* mainOutput, MixAsioConsole* console, Player* player,
               AsioBusRegistry* registry);
    ~MixOutputs();
    MixOutputs(const MixOutputs&) = delete;
    MixOutputs& operator=(const MixOutputs&) = delete;

    void tick(const MixOutputConfig& config, bool enabled, bool force, double now);
    std::string statusText() const;
    void reset(bool keepDriver);
    void closeDevices();
    bool isActive() const;
    bool apply(const MixOutputConfig& config, std::string& error, bool& configError, bool force);

    const MixOutputWatch& state() const { return watch; }
    MixOutput& auxOutput(int i) { return auxOutputs[i]; }
    AuxOutputRings& auxRings() { return *rings; }

private:
    void update(const MixOutputConfig& config, bool enabled, bool force, double now);
    void tryApply(const MixOutputConfig& config, double now, bool fallback, bool force);

    AudioMix* mix;
    MixOutput* mainOutput;
    MixAsioConsole* console;
    Player* player;
    AsioBusRegistry* registry;
    MixOutputWatch watch;
    MixConsoleConfig consoleRunning;
    std::string lastStatus;
    std::string keptDriver;
    MixOutputConfig applied;
    bool devicesActive = false;
    std::unique_ptr<AuxOutputRings> rings;
    std::array<MixOutput, 2> auxOutputs;
    std::array<uint64_t, 2> auxSeenCount{0, 0};
    std::array<double, 2> auxSeenAt{0.0, 0.0};
    double nextRecovery = 0.0;
};

} // namespace audio

#pragma once

#include "audio/core/multichannel_driver.h"
#include "audio/engine/audio_readable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

// Sample types of a multichannel driver's channel buffers, with the driver's own numbering. JACK delivers 32-bit
// float (Float32LSB) only; the integer types stay for drivers that use them.
enum AsioSampleType : int {
    Int16LSB = 16,
    Int24LSB = 17, // packed, 3 bytes
    Int32LSB = 18,
    Float32LSB = 19,
    Float64LSB = 20,
    Int32LSB16 = 24, // 32-bit containers with 16, 18, 20 or 24 significant bits
    Int32LSB18 = 25,
    Int32LSB20 = 26,
    Int32LSB24 = 27,
};

// Converts `frames` float samples into the driver's sample type (integers clamped to -1..1 first, truncated towards
// zero; 64-bit float widened without clamping). Unknown types write nothing. Audio thread safe.
void ConvertFloatToSamples(int type, const float* in, void* out, int frames);
// Converts `frames` samples of the driver's type into floats; unknown types give zeros.
void ConvertSamplesToFloat(int type, const void* in, float* out, int frames);

// One source summed into the driver's outputs: a stereo reader at a 0-based first channel, or one channel (the
// average of left and right) when mono.
struct AsioSource {
    IAudioReadable* source = nullptr;
    int startChannel = 0;
    bool mono = false;
};

struct AsioInputTap {
    int key = 0;
    std::function<void(const float* interleaved, int frames, int channels)> callback;
};

// One running multichannel driver (a JACK server here) shared by several sources and input taps: playlists, the mix's
// console outputs, the recorder and the measurement input. At each buffer switch (the driver's process cycle) it
// sums every source into the output channels and hands the interleaved inputs to the taps; a block whose input was
// lost on the way from the server (counted in losses()) is not handed to the taps, its outputs are still rendered.
//
// Threading: open, start, stop, close and the source and tap lists run on the UI thread (taps also from the recorder
// and measurement code). The buffer switch runs on the driver's audio thread: it only tries the list lock and outputs
// silence for a cycle that finds the lists being edited, so it never waits. A source may be read until removeSource
// returns. At most four buses run at once (the number of driver callback slots the program keeps).
// Failures: false plus a Czech error text for the user (optional pointer); nothing is logged here.
class AsioBus {
public:
    AsioBus() = default;
    ~AsioBus();
    AsioBus(const AsioBus&) = delete;
    AsioBus& operator=(const AsioBus&) = delete;

    bool open(const std::string& name, std::string* error = nullptr);
    bool start(std::string* error = nullptr);
    // How long open and start wait for the server's client to answer (see MultichannelDriver::setAnswerLimit).
    void setAnswerLimit(int ms) { driver_.setAnswerLimit(ms); }
    void setGiveUp(const std::atomic<bool>* flag) { driver_.setGiveUp(flag); }
    void stop();
    void close();
    // Drivers here have no control panel.
    void openControlPanel() {}

    // Adds the source, or updates its channel and mono switch when already there. Null is ignored. The source
    // delivers two interleaved channels.
    void addSource(IAudioReadable* source, int startChannel, bool mono);
    void removeSource(IAudioReadable* source);
    int addInputTap(std::function<void(const float*, int, int)> callback);
    void removeInputTap(int key);

    int inputCount() const { return inputCount_; }
    int outputCount() const { return outputCount_; }
    double sampleRate() const { return sampleRate_; }
    int bufferSize() const { return bufferSize_; }
    // Running and not lost: a bus whose server went away reports false and delivers nothing until restarted.
    bool running() const { return running_ && !driver_.lost(); }
    // The server went away while the bus ran (UI thread polls this to move its users elsewhere).
    bool lost() const { return driver_.lost(); }
    const std::string& driverName() const { return driverName_; }
    const std::string& clientName() const { return driver_.clientName(); }
    // Buffer switches served and their total cost on the real path, in microseconds (see MultichannelDriver).
    void cycleStatistics(uint64_t* cycles, double* totalMicros) const { driver_.cycleStatistics(cycles, totalMicros); }
    int sourceCount();
    // Frames lost between the server and this program since the bus opened (see MultichannelDriver): input the
    // rings had no room for, and output rendered too late (silence was played in its place).
    core::MultichannelDriver::Losses losses() const { return driver_.losses(); }
    // What the rings add to the server's own output latency, in frames.
    int addedOutputLatencyFrames() const { return driver_.addedOutputLatencyFrames(); }
    // Output latency of a source on this bus: one period of the server plus the rings' lead, in seconds.
    double outputLatencySeconds() const {
        return sampleRate_ > 0.0 ? (bufferSize_ + driver_.addedOutputLatencyFrames()) / sampleRate_ : 0.0;
    }
    // Tests: the driver thread stalls for this many periods once.
    void stallForTest(int periods) { driver_.stallForTest(periods); }
    // How long output has to arrive in time before a grown lead steps down, and the least time between steps
    // (seconds; see MultichannelDriver::setLeadRecovery).
    void setLeadRecovery(double quietSeconds, double stepSeconds) {
        driver_.setLeadRecovery(quietSeconds, stepSeconds);
    }
    int captureRingPeriods() const { return driver_.captureRingPeriods(); }

    // The multichannel drivers installed (here: running servers), in name order.
    struct DriverEntry {
        std::string name;
        std::string clsid; // drivers here have no class id: empty
    };
    static std::vector<DriverEntry> listDrivers();
    // Opens the driver on a temporary bus and reports its channel counts.
    static bool probeChannels(const std::string& name, int& inputs, int& outputs);

    // Driver's audio thread: one buffer switch of `frames` frames (at most bufferSize; larger cycles are cut).
    void onBufferSwitch(uint32_t frames);
    // The output mix of the last buffer switch, channel after channel (tests and measurement).
    const std::vector<float>& outputPlanar() const { return outputPlanar_; }
    // Tests and benchmarks: sizes the buffers as start does, for a bus without a driver, so that onBufferSwitch can
    // be called directly (nothing is written to a driver).
    void prepareWithoutDriver(int inputs, int outputs, int bufferFrames);
    // Tests: holds the source list's lock as an editor would (the buffer switch then outputs silence).
    std::mutex& sourceListLock() { return sourcesMutex_; }

private:
    static void Process(void* self, uint32_t frames);
    void sizeBuffers();

    core::MultichannelDriver driver_;
    std::string driverName_;
    int slot_ = -1;
    int inputCount_ = 0, outputCount_ = 0;
    double sampleRate_ = 0.0;
    int bufferSize_ = 0;
    bool running_ = false;
    std::vector<int> inputTypes_, outputTypes_;
    std::vector<float> inputInterleaved_, outputPlanar_, sourceScratch_, convertScratch_;
    std::mutex sourcesMutex_;
    std::vector<AsioSource> sources_;
    std::vector<AsioInputTap> inputTaps_;
    int nextTapKey_ = 1;
};

struct AsioChannelCounts {
    int inputs = 0;
    int outputs = 0;
};

// Shares one running AsioBus per driver name among its users with a use count: the first acquire opens and starts
// the driver, the last release closes it (on a thread of its own: closing waits for the driver's helper). Remembers
// the channel counts of drivers for the interface's pickers.
//
// acquire opens a driver that does not run on the calling thread (bounded waits on the helper process); callers that
// must never wait (the interface) use acquireNow, which opens it on a thread of its own and hands the bus over on a
// later call. When a driver that went away runs again while users still hold its old bus, the bus opened anew takes
// its name and the old one stays with its users until they release it: users release the bus they hold.
// UI thread only; no lock of its own. Destroying the registry waits for openings and closings still under way and
// closes every bus still held.
class AsioBusRegistry {
public:
    AsioBusRegistry() = default;
    AsioBusRegistry(const AsioBusRegistry&) = delete;
    AsioBusRegistry& operator=(const AsioBusRegistry&) = delete;
    ~AsioBusRegistry();
    // Ends the openings under way and closes every bus, held or not (the owner's shutdown; the destructor does it
    // too).
    void closeAll();

    // The running bus of the driver with one use added, or null (error tells why). Pair every success with release.
    AsioBus* acquire(const std::string& name, std::string* error = nullptr);
    // Never waits: the running bus of the driver with one use added, else null. A driver that does not run is opened
    // and started on a thread of its own (one opening per driver at a time, shared by every caller waiting for it);
    // the caller keeps `ticket` (0 before its first call) and calls again later (a frame later): the bus comes once
    // the opening has succeeded. When the opening the caller waited for has failed, `failed` is set, `error` tells
    // why and the ticket goes back to 0. A caller that stops waiting gives its ticket back with abandon.
    AsioBus* acquireNow(const std::string& name, uint64_t& ticket, bool* failed = nullptr,
                        std::string* error = nullptr);
    // The caller of ticket waits no more: a bus opened for nobody is closed again.
    void abandon(const std::string& name, uint64_t ticket);
    // Takes over the openings that have ended (the frame calls it, so that a bus opened for a caller that went away
    // does not stay open).
    void settleOpenings();
    // An opening of the driver is under way (tests, diagnostics).
    bool opening(const std::string& name) const { return openings_.count(name) != 0; }
    // Gives back one use of the bus (as acquire returned it).
    void release(AsioBus* bus);
    AsioBus* find(const std::string& name) const;
    int users(const std::string& name) const;
    const AsioChannelCounts& channelCounts(const std::string& name);
    int outputChannels(const std::string& name) { return channelCounts(name).outputs; }

private:
    struct AsioBusUse {
        std::unique_ptr<AsioBus> bus;
        int users = 0;
        uint64_t opening = 0; // the acquireNow opening it came from (0: acquire)
    };
    // What an opening thread hands over once `done` is set.
    struct OpenOutcome {
        std::atomic<bool> done{false};
        std::atomic<bool> giveUp{false}; // set as the registry goes: the opening ends without waiting further
        std::unique_ptr<AsioBus> bus; // running, or null when the opening failed
        std::string error;
    };
    struct Opening {
        uint64_t serial = 0;
        int waiters = 0;
        std::thread thread;
        std::shared_ptr<OpenOutcome> outcome;
    };
    struct Closing {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void settle(const std::string& name);
    void adopt(const std::string& name, std::unique_ptr<AsioBus> bus, uint64_t serial);
    void closeAside(std::unique_ptr<AsioBus> bus);

    std::map<std::string, AsioBusUse> buses_;
    // Buses of drivers that went away and were opened anew while these were still held.
    std::vector<AsioBusUse> retired_;
    std::map<std::string, Opening> openings_;
    // The newest failed opening of each driver: its serial and error text.
    std::map<std::string, std::pair<uint64_t, std::string>> failures_;
    uint64_t nextOpening_ = 1;
    std::map<std::string, AsioChannelCounts> channelCache_;
    std::vector<Closing> closing_;
};

} // namespace audio

#pragma once

#include "audio/core/device.h"
#include "audio/engine/pending_bus.h"
#include "audio/measure/capture_device_info.h"
#include "audio/measure/loudness_meter.h"
#include "audio/measure/spl_meter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

class AsioBus;
class AsioBusRegistry;

// Captures one input device for the sound-level measurement and feeds the SPL meter and the loudness meter it owns:
// a capture device of the sound system, or all inputs of a multichannel driver ("ASIO: " + driver) through the shared
// bus. Measures one chosen channel or all channels together and keeps a peak per input channel (first 64).
//
// Threading: start, stop and the setters run on the control (UI) thread; process runs on the capture thread, takes no
// lock and allocates nothing (buffers are sized at start). stop returns only when no capture callback can run any more.
// Peaks and meter values are atomics any thread may read. Failures: start returns false (no message).
class MeasureInput {
public:
    static constexpr int kMaxPeaks = 64;
    static constexpr int kPiece = 4096;

    MeasureInput(core::Context* context, AsioBusRegistry* asioRegistry);
    ~MeasureInput();
    MeasureInput(const MeasureInput&) = delete;
    MeasureInput& operator=(const MeasureInput&) = delete;

    void refreshDevices();
    // The running multichannel drivers, as a watch found them: their entries in devices() are replaced (the sound
    // system's entries stay). Nothing without a driver registry.
    void setDrivers(const std::vector<std::string>& drivers);
    bool start(const std::string& deviceName);
    void stop();
    // With it on, a driver's inputs that are not open yet are opened on a thread of their own: start returns false
    // at once with opening() set, and finishOpening (once per frame) starts the capture once the driver runs; a
    // driver that cannot be opened ends the opening with the input not running. Off (default): start opens it itself.
    void setOpenInBackground(bool on) { openInBackground_ = on; }
    bool opening() const { return pending_.opening(); }
    // True when the opening under way has just started the capture.
    bool finishOpening();

    // Out-of-range values mean all channels together.
    void setChannel(int channel) { channel_.store(channel); }
    int channel() const { return channel_.load(); }
    // dBFS to dB SPL; also handed to the SPL meter for the doses.
    void setCalibrationDb(double db);
    double calibrationDb() const { return calibrationDb_; }

    float takePeak(int channel);
    bool running() const { return running_; }
    // The running device's name: its own (the default device's as the list names it), "JACK: " + server for a
    // multichannel driver; empty while stopped.
    const std::string& deviceName() const { return deviceName_; }
    int channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }
    const std::vector<CaptureDeviceInfo>& devices() const { return devices_; }
    const SplMeter& splMeter() const { return splMeter_; }
    SplMeter& splMeter() { return splMeter_; }
    const LoudnessMeter& loudnessMeter() const { return loudnessMeter_; }

    // Capture thread: interleaved samples.
    void process(const float* samples, int frames, int channelCount);

private:
    void prepareBuffers();
    void stopCapture();
    void abandonOpening();
    static void DataCallback(core::Device* device, float* output, const float* input, uint32_t frames);

    core::Context* context_ = nullptr;
    AsioBusRegistry* asioRegistry_ = nullptr;
    core::Device device_;
    bool running_ = false;
    AsioBus* asioBus_ = nullptr;
    std::string asioDriver_;
    int tapKey_ = 0;
    bool isAsio_ = false;
    bool openInBackground_ = false;
    PendingBus pending_; // the driver asked for while it opens
    std::vector<CaptureDeviceInfo> devices_;
    std::string deviceName_;
    SplMeter splMeter_;
    LoudnessMeter loudnessMeter_;
    int channels_ = 0;
    double sampleRate_ = 0.0;
    std::atomic<int> channel_{-1};
    double calibrationDb_ = 0.0;
    std::array<std::atomic<float>, kMaxPeaks> peaks_{};
    std::vector<float> planarBuffer_;
    std::vector<const float*> channelPointers_;
};

} // namespace audio

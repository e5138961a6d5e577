#pragma once

#include "audio/core/device.h"
#include "audio/engine/pending_bus.h"
#include "audio/measure/capture_device_info.h"
#include "audio/recorder/wav_writer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace audio {

class AsioBus;
class AsioBusRegistry;

// One input chosen for recording: 0-based input index and the name the user typed (may be empty).
struct RecordChannel {
    int channel = 0;
    std::string name;
};

// Records several inputs of one capture device (a sound-system device, or a multichannel driver "ASIO: NAME" through
// the shared bus) into one mono WAV file per chosen input, in a folder named after the start time under the chosen
// folder. The capture callback only measures peaks and copies frames into a lock-free ring of four seconds; a
// disk-writer thread empties it into the WAV writers, so a slow disk never blocks the audio thread.
//
// A sound-system device is opened with every input it reports. An armed input the device does not have, or one
// beyond the first 64 (the most recorded from one device), is refused before anything starts, with its number in the
// message. A recording never replaces an earlier one: a folder name already taken gets " (2)", " (3)" ... While it
// runs, the files' headers are brought up to the data twice a second. Stopping waits until no capture callback can
// touch the ring any more and writes every frame that was captured before the files are closed. Frames lost on the
// way (the ring full, or lost between a multichannel driver's server and this program) are counted as dropped.
//
// Threading: every call but the capture callbacks comes from one control thread (the UI thread). Status getters read
// atomics and may be called from any thread. Failures: start returns false with a Czech message for the user; lost
// input, stalls and failed disk writes are logged ("nahravani: ...") and shown through the flags; the recording goes
// on.
class Recorder {
public:
    static constexpr int kMaxChannels = 64;

    Recorder(core::Context* context, AsioBusRegistry* asioRegistry) : context_(context), asioRegistry_(asioRegistry) {}
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Capture devices of the sound system, then one "ASIO: " entry per multichannel driver.
    void refreshDevices();
    // The running multichannel drivers, as a watch found them: their entries in devices() are replaced (the sound
    // system's entries stay). Nothing without a driver registry.
    void setDrivers(const std::vector<std::string>& drivers);
    // The window's choice. With setOpenInBackground on, a driver's inputs that are not open yet are opened on a
    // thread of their own: selectDevice returns false at once with opening() set, and finishOpening (once per frame)
    // opens the input once the driver runs; a driver that cannot be opened ends the opening with no input open.
    bool selectDevice(const std::string& name) { return openDevice(name, openInBackground_); }
    void setOpenInBackground(bool on) { openInBackground_ = on; }
    bool opening() const { return pending_.opening(); }
    // True when the opening under way has just opened the input.
    bool finishOpening();
    void closeDevice();

    // format 1 = 32-bit float, anything else 24-bit PCM. On failure errorText (optional) gets the user message.
    bool start(const std::string& deviceName, const std::string& folder, const std::vector<RecordChannel>& channels,
               int format, std::string* errorText);
    void stop();

    double recordedSeconds() const;
    // Peak of input 0..63 since the last call (atomic exchange with 0); 0 for other indices.
    float takePeak(int channel);

    bool recording() const { return recording_.load(); }
    bool deviceOpen() const { return deviceOpen_; }
    bool isAsio() const { return isAsio_; }
    AsioBus* asioBus() const { return asioBus_; }
    const std::string& deviceName() const { return deviceName_; }
    // Channels recorded from (at most 64) and the device's own input count.
    int channels() const { return channels_; }
    int deviceChannels() const { return deviceChannels_; }
    int sampleRate() const { return sampleRate_; }
    const std::vector<CaptureDeviceInfo>& devices() const { return devices_; }
    // Frames lost from the recording: those the ring had no room for, and on a multichannel driver those lost
    // between the server and the program while recording.
    uint64_t droppedFrames() const { return droppedFrames_.load(); }
    uint64_t framesWritten() const { return framesWritten_.load(); }
    bool deviceLost() const { return deviceLost_.load(); }
    bool writeFailed() const { return writeFailed_.load(); }
    bool incomplete() const { return incomplete_.load(); }
    const std::string& folder() const { return folder_; }
    // Paths of the files of the current (last) recording's first parts, in selection order.
    const std::vector<std::string>& files() const { return files_; }
    // Where a running recording keeps the list of its files (one path a line; written when it starts, removed when
    // it stops), so that a take the process could not stop can be repaired at the next start
    // (RepairUnfinishedRecordings). Empty (the default): no list.
    void setUnfinishedListPath(const std::string& path) { unfinishedListPath_ = path; }

    // The capture procedure: `frames` interleaved frames of `stride` samples each, of which the first `channels()`
    // are recorded. Audio thread; public for the callback glue and tests.
    void capture(const float* data, uint32_t frames, int stride);

    // Tests: holds the disk writer as a stalled disk would (nothing is drained while held).
    void holdWriterForTest(bool held) { writerHeldForTest_.store(held); }


    // Inputs to open a sound-system device with when the system does not report how many it has (SDL's disk and
    // dummy drivers); 2 unless set. Takes effect at the next open.
    void setUnreportedDeviceChannels(int channels) { unreportedChannels_ = channels; }

    // Removes characters file names cannot hold and trailing dots and spaces.
    static std::string SafeFileName(const std::string& text);
    // Creates the folder and its parents; true when it exists as a folder afterwards.
    static bool CreateFolder(const std::string& path);

private:
    // background: a driver that does not run yet is opened as selectDevice describes; start opens it itself.
    bool openDevice(const std::string& name, bool background = false);
    void releaseDevice();
    void abandonOpening();
    void writerLoop();
    void countDriverLosses();
    uint64_t drain(uint64_t maxFrames);
    void markLost(const char* line);
    static void DataCallback(core::Device* device, float* output, const float* input, uint32_t frames);
    static void NotificationCallback(core::Device* device, core::DeviceNotification notification);

    core::Context* context_ = nullptr;
    AsioBusRegistry* asioRegistry_ = nullptr;
    core::Device device_;
    AsioBus* asioBus_ = nullptr;
    std::string asioDriver_;
    int tapKey_ = 0;
    bool isAsio_ = false;
    bool openInBackground_ = false;
    PendingBus pending_; // the driver asked for while it opens
    bool deviceOpen_ = false;
    std::vector<CaptureDeviceInfo> devices_;
    std::string deviceName_;
    std::string selectedName_;
    int channels_ = 0;
    int deviceChannels_ = 0;
    int sampleRate_ = 0;
    int unreportedChannels_ = 2;
    std::array<std::atomic<float>, kMaxChannels> peaks_{};

    std::vector<float> ring_;
    uint64_t ringFrames_ = 0;
    std::atomic<uint64_t> writePos_{0};
    std::atomic<uint64_t> readPos_{0};
    std::atomic<uint64_t> droppedFrames_{0};
    uint64_t driverLossSeen_ = 0; // the bus's capture losses already counted (writer thread while recording)
    std::atomic<uint64_t> framesWritten_{0};
    std::atomic<bool> recording_{false};
    std::atomic<bool> writerRun_{false};
    std::atomic<int> callbacksInFlight_{0};
    std::atomic<bool> writeFailed_{false};
    std::atomic<bool> deviceLost_{false};
    std::atomic<bool> incomplete_{false};
    std::atomic<bool> writerHeldForTest_{false};
    std::thread writerThread_;
    struct ChannelWriter {
        int column = 0; // its input's place in each frame of the ring
        std::unique_ptr<WavWriter> writer;
    };
    std::vector<int> recorded_; // the device input of each place in the ring's frames, set before a take starts
    std::vector<ChannelWriter> writers_;
    std::vector<float> scratch_;
    std::string folder_;
    std::vector<std::string> files_;
    std::string unfinishedListPath_;
};

// At start-up, before any recording: the files named in the list a recording left behind when its process ended
// before it stopped (a crash, a power cut) keep zero sizes in their headers; every part of each ("name.wav",
// "name (2).wav", ...) gets the sizes of the samples on disk, each logged. The list is removed afterwards. Returns
// the number of parts repaired; 0 when there is no list.
int RepairUnfinishedRecordings(const std::string& listPath);

} // namespace audio

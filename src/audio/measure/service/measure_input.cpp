/*
 * Captures a sound-system device or a multichannel driver's bus and sends its samples to the two
 * meters. Both sources end in the same process call, which takes interleaved samples, records a
 * peak per channel, and splits the samples into planar pieces for the meters. The control thread
 * sizes the buffers before it lets a callback run and ends the callback before it changes them,
 * which is why the capture path needs no lock. Starting again replaces a running capture.
 */
#include "audio/measure/service/measure_input.h"

#include "audio/engine/asio_bus.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

constexpr const char* kAsioPrefix = "ASIO: ";

// Raises the peak without losing a change made by another thread. If the value was changed
// meanwhile, for example taken and zeroed by takePeak, the failed exchange reloads old and the
// comparison is made again.
void RaisePeak(std::atomic<float>& peak, float value) {
    float old = peak.load(std::memory_order_relaxed);
    while (value > old && !peak.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
    }
}

} // namespace

MeasureInput::MeasureInput(core::Context* context, AsioBusRegistry* asioRegistry)
    : context_(context), asioRegistry_(asioRegistry) {
    loudnessMeter_.prepare(48000.0, 1);
}

MeasureInput::~MeasureInput() {
    stop();
}

// Rebuilds the list from nothing: the sound system's devices first, then the drivers, which are
// listed only when there is a registry.
void MeasureInput::refreshDevices() {
    devices_.clear();
    std::vector<core::DeviceInfo> capture;
    if (context_ != nullptr && context_->isInitialised() &&
        context_->getDevices(nullptr, &capture) == core::Result::Success)
        for (const core::DeviceInfo& d : capture)
            devices_.push_back({d.name, d.id, d.isDefault});
    if (asioRegistry_ != nullptr)
        for (const AsioBus::DriverEntry& e : AsioBus::listDrivers())
            devices_.push_back(DriverCaptureDevice(e.name));
}

void MeasureInput::setDrivers(const std::vector<std::string>& drivers) {
    if (asioRegistry_ != nullptr) ReplaceDriverEntries(devices_, drivers);
}

void MeasureInput::setCalibrationDb(double db) {
    calibrationDb_ = db;
    splMeter_.setCalibrationDb(db);
}

// Gives each channel its own stretch of kPiece floats: with 2 channels the buffer holds 8192 and
// channel 1 starts at 4096. The pointers are set after the assign because it may move the storage.
// Must not run while a callback can still use the buffers.
void MeasureInput::prepareBuffers() {
    planarBuffer_.assign(static_cast<size_t>(channels_) * kPiece, 0.0f);
    channelPointers_.resize(channels_);
    for (int c = 0; c < channels_; ++c)
        channelPointers_[c] = planarBuffer_.data() + static_cast<size_t>(c) * kPiece;
    splMeter_.prepare(sampleRate_, channels_);
    loudnessMeter_.prepare(sampleRate_, channels_);
    // The offset is handed over again after prepare, so a value set before the start applies to
    // this capture.
    splMeter_.setCalibrationDb(calibrationDb_);
}

bool MeasureInput::start(const std::string& name) {
    // The same driver asked for again keeps waiting for its opening.
    if (pending_.opening() && name != pending_.listedName()) abandonOpening();
    // The old callback must be gone before peaks, buffers and meters are set up for the new
    // source.
    stopCapture();
    for (auto& p : peaks_)
        p.store(0.0f);
    const size_t prefix = std::char_traits<char>::length(kAsioPrefix);
    // The bare prefix without a driver name does not count as a driver.
    if (asioRegistry_ != nullptr && name.size() > prefix && name.compare(0, prefix, kAsioPrefix) == 0) {
        const std::string driver = name.substr(prefix);
        AsioBus* bus = nullptr;
        // While the driver is still opening there is no bus yet, so start returns false and
        // finishOpening repeats the call with the same name.
        if (openInBackground_) {
            bus = pending_.acquire(*asioRegistry_, name, driver);
        } else {
            bus = asioRegistry_->acquire(driver);
        }
        if (bus == nullptr) return false;
        // A driver without inputs has nothing to measure; the bus just acquired is given back.
        if (bus->inputCount() <= 0) {
            asioRegistry_->release(bus);
            return false;
        }
        channels_ = bus->inputCount();
        sampleRate_ = bus->sampleRate() > 0.0 ? bus->sampleRate() : 48000.0;
        prepareBuffers();
        const int expected = channels_;
        // The tap may be called as soon as it is added, so buffers and meters are ready by now.
        // Blocks with another channel count than at the start are dropped.
        tapKey_ = bus->addInputTap([this, expected](const float* samples, int frames, int count) {
            if (count == expected) process(samples, frames, count);
        });
        asioBus_ = bus;
        asioDriver_ = driver;
        isAsio_ = true;
        deviceName_ = DriverInputName(bus->driverName());
        running_ = true;
        return true;
    }
    abandonOpening();
    if (context_ == nullptr) return false;
    core::DeviceId id;
    bool useId = false;
    // An empty name, or one that the list does not hold, leaves the id unset and so asks for the
    // default device.
    if (!name.empty()) {
        if (devices_.empty()) refreshDevices();
        useId = FindCaptureDevice(devices_, name, id);
    }
    core::DeviceConfig config;
    config.type = core::DeviceType::Capture;
    config.id = useId ? &id : nullptr;
    config.dataCallback = &MeasureInput::DataCallback;
    config.userData = this;
    if (device_.init(context_, config) != core::Result::Success) return false;
    channels_ = std::max<int>(1, static_cast<int>(device_.channels()));
    sampleRate_ = device_.sampleRate() > 0 ? device_.sampleRate() : 48000.0;
    // The real channel count and rate are known only after init, and callbacks begin with start,
    // so the buffers are sized between the two.
    prepareBuffers();
    if (device_.start() != core::Result::Success) {
        // running_ is still false here, so stopCapture would do nothing; the device has to be
        // closed on the spot.
        device_.uninit();
        channels_ = 0;
        sampleRate_ = 0.0;
        return false;
    }
    deviceName_ = device_.name();
    if (deviceName_.empty()) {
        // The system's default capture device: named as the device list names it.
        if (devices_.empty()) refreshDevices();
        for (const CaptureDeviceInfo& d : devices_)
            if (d.isDefault && !d.isDriver) deviceName_ = d.name;
    }
    if (deviceName_.empty()) deviceName_ = name;
    running_ = true;
    return true;
}

bool MeasureInput::finishOpening() {
    if (!pending_.opening()) return false;
    // The copy keeps the name valid while start works on pending_.
    const std::string name = pending_.listedName();
    return start(name);
}

void MeasureInput::abandonOpening() {
    pending_.abandon(asioRegistry_);
}

void MeasureInput::stop() {
    abandonOpening();
    stopCapture();
}

// Leaves an opening under way alone, so that start can call it and keep waiting for the same
// driver. The tap is removed before the bus is released, as the bus is still needed for that.
void MeasureInput::stopCapture() {
    if (!running_) return;
    if (isAsio_) {
        if (asioBus_ != nullptr) asioBus_->removeInputTap(tapKey_);
        if (asioRegistry_ != nullptr) asioRegistry_->release(asioBus_);
        asioBus_ = nullptr;
        asioDriver_.clear();
        isAsio_ = false;
        channels_ = 0;
    } else {
        device_.uninit();
    }
    sampleRate_ = 0.0;
    running_ = false;
    deviceName_.clear();
}

void MeasureInput::DataCallback(core::Device* device, float*, const float* input, uint32_t frames) {
    auto* self = static_cast<MeasureInput*>(device->userData());
    self->process(input, static_cast<int>(frames), static_cast<int>(device->channels()));
}

float MeasureInput::takePeak(int channel) {
    if (channel < 0 || channel >= kMaxPeaks) return 0.0f;
    // Reads and zeroes in one step, so each call returns the highest peak since the previous call
    // and nothing raised in between is lost. A second reader would share the peaks with the first.
    return peaks_[channel].exchange(0.0f);
}

void MeasureInput::process(const float* samples, int frames, int channelCount) {
    if (samples == nullptr || channelCount <= 0) return;
    const int peakChannels = std::min(channelCount, kMaxPeaks);
    for (int c = 0; c < peakChannels; ++c) {
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(samples[static_cast<size_t>(i) * channelCount + c]));
        RaisePeak(peaks_[c], peak);
    }
    // The buffers were sized for channels_; a block of another width is only metered for peaks.
    if (frames <= 0 || channelCount > channels_) return;
    const int chosen = channel_.load(std::memory_order_relaxed);
    // A chosen channel that the device does not have, such as 5 on a stereo input, falls back to
    // all channels.
    const bool all = chosen < 0 || chosen >= channelCount;
    for (int done = 0; done < frames;) {
        // The buffers hold kPiece frames per channel, so 10000 frames are handled as 4096, 4096
        // and 1808.
        const int n = std::min(kPiece, frames - done);
        const float* block = samples + static_cast<size_t>(done) * channelCount;
        if (all) {
            for (int c = 0; c < channelCount; ++c) {
                float* dst = planarBuffer_.data() + static_cast<size_t>(c) * kPiece;
                for (int i = 0; i < n; ++i)
                    dst[i] = block[static_cast<size_t>(i) * channelCount + c];
            }
            splMeter_.process(channelPointers_.data(), channelCount, n);
            loudnessMeter_.process(channelPointers_.data(), channelCount, n);
        } else {
            // The chosen channel is written to the first stretch and metered as a single channel.
            // The loudness meter therefore weighs it 1.0, even if it is the fourth or fifth, which
            // would count 1.41 among all channels.
            float* dst = planarBuffer_.data();
            for (int i = 0; i < n; ++i)
                dst[i] = block[static_cast<size_t>(i) * channelCount + chosen];
            splMeter_.process(channelPointers_.data(), 1, n);
            loudnessMeter_.process(channelPointers_.data(), 1, n);
        }
        done += n;
    }
}

} // namespace audio

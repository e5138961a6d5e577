/*
 * Opens a capture device, either through the sound-system layer or as a tap on a shared driver
 * bus, and turns its interleaved blocks into one WAV file per chosen input. Both sources end in
 * capture, which raises the peaks and, during a take, copies the chosen inputs into a ring;
 * writerLoop runs drain on its own thread to split the ring into files. The two sides share only
 * atomics and ring slots handed over through writePos_ and readPos_. start prepares everything
 * before setting recording_, and stop undoes it in the reverse order; changing or closing the
 * device always goes through stop first.
 */
#include "audio/recorder/recorder.h"

#include "audio/engine/asio_bus.h"
#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace audio {

namespace {

constexpr const char* kAsioPrefix = "ASIO: ";

// Atomic maximum. A failed exchange reloads old, so the comparison is repeated against the current
// value: with the peak at 0.5 and value 0.7, a takePeak that resets it to 0 in between makes the
// exchange fail, old becomes 0, and the next round stores 0.7.
void RaisePeak(std::atomic<float>& peak, float value) {
    float old = peak.load(std::memory_order_relaxed);
    while (value > old && !peak.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
    }
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// closeDevice also joins the writer thread; destroying a std::thread that is still joinable would
// end the process.
Recorder::~Recorder() {
    closeDevice();
}

// The list is emptied first, so when the context is not ready or the query fails it stays empty,
// without driver entries either.
void Recorder::refreshDevices() {
    devices_.clear();
    if (context_ == nullptr || !context_->isInitialised()) return;
    std::vector<core::DeviceInfo> capture;
    if (context_->getDevices(nullptr, &capture) != core::Result::Success) return;
    for (const core::DeviceInfo& d : capture)
        devices_.push_back({d.name, d.id, d.isDefault});
    if (asioRegistry_ != nullptr)
        for (const AsioBus::DriverEntry& e : AsioBus::listDrivers())
            devices_.push_back(DriverCaptureDevice(e.name));
}

void Recorder::setDrivers(const std::vector<std::string>& drivers) {
    if (asioRegistry_ != nullptr) ReplaceDriverEntries(devices_, drivers);
}

bool Recorder::openDevice(const std::string& name, bool background) {
    // Asking for the device already open keeps it, and a running take with it, unless the device
    // was marked lost; then it falls through and is opened anew. An opening still under way for
    // another driver is dropped, since the choice has returned to the open device.
    if (deviceOpen_ && selectedName_ == name && !deviceLost_.load()) {
        abandonOpening();
        return true;
    }
    // The same driver asked for again keeps waiting for its opening.
    if (pending_.opening() && (name != pending_.listedName() || !background)) abandonOpening();
    // The old device goes before the new one is tried, so a failure further down leaves no device
    // open. stop must come first: the writer thread still uses asioBus_ and the ring.
    stop();
    releaseDevice();
    if (context_ == nullptr) return false;
    const size_t prefix = std::char_traits<char>::length(kAsioPrefix);
    // Something must follow the prefix; the bare prefix is treated as a sound-system name.
    if (name.size() > prefix && name.compare(0, prefix, kAsioPrefix) == 0) {
        const std::string driver = name.substr(prefix);
        if (asioRegistry_ == nullptr) return false;
        AsioBus* bus = nullptr;
        // In the background case a null bus can simply mean the driver is not running yet;
        // pending_ remembers the request and finishOpening asks again.
        if (background) {
            bus = pending_.acquire(*asioRegistry_, name, driver);
        } else {
            bus = asioRegistry_->acquire(driver);
        }
        if (bus == nullptr) return false;
        deviceLost_ = false;
        // deviceOpen_ is still false here, so releaseDevice would skip this bus; it has to be
        // given back on the spot.
        if (bus->inputCount() <= 0) {
            asioRegistry_->release(bus);
            return false;
        }
        deviceChannels_ = bus->inputCount();
        channels_ = std::min(deviceChannels_, kMaxChannels);
        // Channel counts and rate are set and the peaks cleared before the tap is added, because
        // capture may run as soon as the tap exists.
        sampleRate_ = static_cast<int>(bus->sampleRate());
        for (auto& p : peaks_)
            p.store(0.0f);
        // The bus hands over all of its inputs; wider blocks are taken apart by stride in capture.
        const int expected = deviceChannels_;
        // expected is a copy of the input count at opening. Blocks with another count are ignored,
        // because the indices in recorded_ were checked against that count and could reach past a
        // narrower frame.
        tapKey_ = bus->addInputTap([this, expected](const float* samples, int frames, int count) {
            if (count == expected && frames > 0) capture(samples, static_cast<uint32_t>(frames), count);
        });
        asioBus_ = bus;
        asioDriver_ = driver;
        isAsio_ = deviceOpen_ = true;
        deviceName_ = kAsioPrefix + bus->driverName();
        selectedName_ = name;
        return true;
    }

    core::DeviceId id;
    bool useId = false;
    if (!name.empty()) {
        if (devices_.empty()) refreshDevices();
        // When the lookup returns false, the device is opened with a null id, just as for an empty
        // name, instead of being refused.
        useId = FindCaptureDevice(devices_, name, id);
    }
    core::DeviceConfig config;
    config.type = core::DeviceType::Capture;
    config.id = useId ? &id : nullptr;
    // Every input the device has, as it reports them; a driver that reports nothing gets the fallback count.
    const uint32_t reported = context_->deviceChannels(core::DeviceType::Capture, config.id);
    config.channels = reported > 0 ? reported : static_cast<uint32_t>(std::max(1, unreportedChannels_));
    config.dataCallback = &Recorder::DataCallback;
    config.notificationCallback = &Recorder::NotificationCallback;
    config.userData = this;
    if (device_.init(context_, config) != core::Result::Success) return false;
    deviceLost_ = false;
    deviceChannels_ = std::max<int>(1, static_cast<int>(device_.channels()));
    channels_ = std::min(deviceChannels_, kMaxChannels);
    sampleRate_ = device_.sampleRate() > 0 ? static_cast<int>(device_.sampleRate()) : 48000;
    for (auto& p : peaks_)
        p.store(0.0f);
    // deviceOpen_ is not set yet, so releaseDevice would do nothing; the initialised device and
    // the numbers are undone by hand.
    if (device_.start() != core::Result::Success) {
        device_.uninit();
        channels_ = deviceChannels_ = sampleRate_ = 0;
        return false;
    }
    deviceName_ = device_.name().empty() ? name : device_.name();
    selectedName_ = name;
    deviceOpen_ = true;
    return true;
}

// Repeats openDevice with the remembered name and background on, the one combination that does not
// abandon the pending opening. It returns false both while the driver is still opening and when
// nothing is pending; opening() tells the two apart.
bool Recorder::finishOpening() {
    if (!pending_.opening()) return false;
    const std::string name = pending_.listedName();
    return openDevice(name, true);
}

void Recorder::abandonOpening() {
    pending_.abandon(asioRegistry_);
}

void Recorder::closeDevice() {
    abandonOpening();
    stop();
    releaseDevice();
}

// Callers run stop first. The tap is removed before the bus is released, since its lambda holds
// this and the bus pointer must not be used after the release.
void Recorder::releaseDevice() {
    if (!deviceOpen_) return;
    if (isAsio_) {
        if (asioBus_ != nullptr) asioBus_->removeInputTap(tapKey_);
        if (asioRegistry_ != nullptr) asioRegistry_->release(asioBus_);
        asioBus_ = nullptr;
        asioDriver_.clear();
        isAsio_ = false;
    } else {
        device_.uninit();
    }
    deviceOpen_ = false;
    deviceName_.clear();
    selectedName_.clear();
    channels_ = deviceChannels_ = sampleRate_ = 0;
}

void Recorder::DataCallback(core::Device* device, float*, const float* input, uint32_t frames) {
    auto* self = static_cast<Recorder*>(device->userData());
    self->capture(input, frames, static_cast<int>(device->channels()));
}

// Loss and interruption are handled alike, and only during a take; without one the flag stays
// untouched.
void Recorder::NotificationCallback(core::Device* device, core::DeviceNotification notification) {
    if (notification != core::DeviceNotification::Lost && notification != core::DeviceNotification::InterruptionBegan)
        return;
    auto* self = static_cast<Recorder*>(device->userData());
    if (self->recording_.load())
        self->markLost("nahravani: VSTUPNI ZARIZENI SE ZTRATILO za behu (odpojeny pult?) - nahravka je od teto chvile "
                       "neuplna");
}

// Reached from the device notification and from the writer thread. The exchange lets only the
// first of them log, so a take reports one loss; start clears the flag for the next.
void Recorder::markLost(const char* line) {
    if (deviceLost_.exchange(true)) return;
    incomplete_ = true;
    platform::Log("%s", line);
}

// Peaks cover the first channels_ inputs, while the ring takes the inputs listed in recorded_,
// which may lie beyond them on a wide device. Samples are found by stride: with 8 per frame, input
// 3 of frame 2 is at 2 * 8 + 3 = 19.
void Recorder::capture(const float* data, uint32_t frames, int stride) {
    const int channels = channels_;
    if (data == nullptr || channels <= 0 || frames == 0 || stride < channels) return;
    for (int c = 0; c < channels; ++c) {
        float peak = 0.0f;
        for (uint32_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(data[static_cast<size_t>(i) * stride + c]));
        RaisePeak(peaks_[c], peak);
    }
    if (!recording_.load()) return;
    // Announce the visit before looking at the flag again: once stop has cleared the flag and then seen no visitor,
    // no callback can touch the ring any more (both sides use sequentially consistent operations).
    callbacksInFlight_.fetch_add(1);
    if (recording_.load() && ringFrames_ > 0) {
        // Only this thread moves writePos_, so a relaxed load is enough; the acquire on readPos_
        // pairs with the release in drain, so a slot is reused only after it was read. Positions
        // keep growing and are wrapped only when indexing. With 192000 ring frames, write 200000
        // and read 8200, 191800 are used and 200 free: of a 512-frame block the first 200 go in
        // from slot 8000 and 312 count as dropped.
        const uint64_t write = writePos_.load(std::memory_order_relaxed);
        const uint64_t used = write - readPos_.load(std::memory_order_acquire);
        const uint64_t free = used < ringFrames_ ? ringFrames_ - used : 0;
        const uint64_t n = std::min<uint64_t>(free, frames);
        if (n < frames) {
            droppedFrames_.fetch_add(frames - n, std::memory_order_relaxed);
            incomplete_.store(true, std::memory_order_relaxed);
        }
        float* ring = ring_.data();
        const size_t columns = recorded_.size();
        for (uint64_t j = 0; j < n; ++j) {
            const float* src = data + j * static_cast<uint64_t>(stride);
            float* dst = ring + ((write + j) % ringFrames_) * columns;
            for (size_t k = 0; k < columns; ++k)
                dst[k] = src[recorded_[k]];
        }
        // The release makes the copied samples visible to drain before the new position is.
        writePos_.store(write + n, std::memory_order_release);
    }
    callbacksInFlight_.fetch_sub(1);
}

// Each forbidden character becomes an underscore, then the end is trimmed: "A/B: 1. " turns into
// "A_B_ 1". A name of dots and spaces alone comes out empty, for which start puts in a numbered
// name.
std::string Recorder::SafeFileName(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Makes every prefix that ends before a separator, then the whole path: "/a/b" gives "/a", then
// "/a/b". The mkdir results are ignored because existing parents fail too; only the check at the
// end decides. Starting at 1 avoids an empty prefix for a leading slash.
bool Recorder::CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\') ::mkdir(platform::ToLongPath(path.substr(0, i)).c_str(), 0777);
    ::mkdir(platform::ToLongPath(path).c_str(), 0777);
    return IsFolder(path);
}

// Everything that can fail comes first and works on local variables; the members of the take are
// replaced only once all files are open. A failure after openDevice therefore leaves the device
// open and no take running.
bool Recorder::start(const std::string& deviceName, const std::string& folder,
                     const std::vector<RecordChannel>& channelList, int format, std::string* errorText) {
    auto fail = [errorText](const char* text) {
        if (errorText != nullptr) *errorText = text;
        return false;
    };
    // Must precede openDevice, which would stop the running take if another device were named.
    if (recording_.load()) return fail("Nahrávání už běží.");
    if (channelList.empty()) return fail("Není vybraný žádný kanál k nahrávání.");
    if (folder.empty()) return fail("Není nastavená cílová složka (Nastavení -> Nahrávání).");
    if (!openDevice(deviceName)) return fail("Vstupní zařízení se nepodařilo otevřít.");
    // The inputs taken into the ring, in the order first armed: any of the device's inputs, at most kMaxChannels.
    // An armed entry the device does not have, or one more than that many, is left out.
    std::vector<int> recorded;
    // On a device with 8 inputs, entries 5, 2, 5, 9 give {5, 2}: the second 5 shares the first
    // one's place and 9 is out of range.
    for (const RecordChannel& entry : channelList) {
        if (entry.channel < 0 || entry.channel >= deviceChannels_) continue;
        if (std::find(recorded.begin(), recorded.end(), entry.channel) != recorded.end()) continue;
        if (static_cast<int>(recorded.size()) < kMaxChannels) recorded.push_back(entry.channel);
    }

    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    const bool hasSeparator = folder.back() == '/' || folder.back() == '\\';
    std::string parent = folder;
    // The size check keeps the root folder "/" from becoming an empty path.
    if (hasSeparator && parent.size() > 1) parent.pop_back();
    const std::string base = folder + (hasSeparator ? "" : "/") + stamp;
    // The folder is made by this call alone: a name already taken (a take started within the same second) moves
    // on to " (2)", " (3)" ... so an earlier recording is never written into.
    std::string recordFolder;
    if (CreateFolder(parent)) {
        for (int n = 1; n < 1000 && recordFolder.empty(); ++n) {
            const std::string candidate = n == 1 ? base : base + " (" + std::to_string(n) + ")";
            if (::mkdir(platform::ToLongPath(candidate).c_str(), 0777) == 0)
                recordFolder = candidate;
            else if (errno != EEXIST)
                break;
        }
    }
    if (recordFolder.empty()) return fail("Nepodařilo se vytvořit složku nahrávky.");

    std::vector<ChannelWriter> writers;
    std::vector<std::string> files;
    for (const RecordChannel& entry : channelList) {
        const auto found = std::find(recorded.begin(), recorded.end(), entry.channel);
        if (found == recorded.end()) continue;
        const int column = static_cast<int>(found - recorded.begin());
        std::string fileName = SafeFileName(entry.name);
        if (fileName.empty()) fileName = "Kanal " + std::to_string(entry.channel + 1);
        char number[16];
        // Names are 1-based: input index 4 called "Vox" is written to "05 Vox.wav".
        std::snprintf(number, sizeof(number), "%02d", entry.channel + 1);
        const std::string path = recordFolder + "/" + number + " " + fileName + ".wav";
        auto writer = std::make_unique<WavWriter>();
        if (!writer->open(path, static_cast<uint32_t>(sampleRate_), format)) {
            for (ChannelWriter& w : writers)
                w.writer->close();
            return fail("Nepodařilo se založit WAV soubor (práva/disk?).");
        }
        files.push_back(path);
        writers.push_back({column, std::move(writer)});
    }
    if (writers.empty()) return fail("Žádný vybraný kanál není v rozsahu zařízení.");

    // Four seconds: 192000 frames at 48000 Hz, each holding one sample per entry of recorded_.
    // Resizing is allowed here because capture stays out of the ring while recording_ is false.
    ringFrames_ = 4 * static_cast<uint64_t>(sampleRate_);
    recorded_ = std::move(recorded);
    ring_.assign(recorded_.size() * ringFrames_, 0.0f);
    scratch_.clear();
    writePos_ = 0;
    readPos_ = 0;
    droppedFrames_ = 0;
    framesWritten_ = 0;
    writeFailed_ = false;
    deviceLost_ = false;
    incomplete_ = false;
    writers_ = std::move(writers);
    files_ = std::move(files);
    folder_ = recordFolder;
    // Written before any sound is stored, so a process that dies during the take leaves the list
    // behind.
    if (!unfinishedListPath_.empty()) {
        std::string list;
        for (const std::string& file : files_)
            list += file + "\n";
        platform::WriteFileAtomic(unfinishedListPath_, "seznam nahravanych souboru", true, list);
    }
    // The bus's count so far is the baseline, so earlier losses are not charged to this take. It
    // is read before the thread starts, which owns driverLossSeen_ from then on.
    driverLossSeen_ = asioBus_ != nullptr ? asioBus_->losses().captureFrames : 0;
    // Set before the thread is created, or its loop could end at once. recording_ comes last: it
    // lets capture into the ring, so the ring, its size and recorded_ must be complete by then.
    writerRun_ = true;
    writerThread_ = std::thread([this] { writerLoop(); });
    recording_ = true;
    return true;
}

// Takes up to maxFrames out of the ring and returns how many, 0 when it is empty. The acquire on
// writePos_ pairs with the release in capture.
uint64_t Recorder::drain(uint64_t maxFrames) {
    const uint64_t read = readPos_.load(std::memory_order_relaxed);
    const uint64_t n = std::min(maxFrames, writePos_.load(std::memory_order_acquire) - read);
    if (n == 0) return 0;
    if (scratch_.size() < n) scratch_.resize(n);
    const size_t columns = recorded_.size();
    // Each writer picks its own column out of the interleaved ring into scratch_. A failed write
    // sets the flags but does not hold up the other files, and the frames are still released, so
    // the ring keeps emptying.
    for (ChannelWriter& w : writers_) {
        for (uint64_t k = 0; k < n; ++k)
            scratch_[k] = ring_[((read + k) % ringFrames_) * columns + static_cast<size_t>(w.column)];
        if (!w.writer->write(scratch_.data(), n)) {
            writeFailed_ = true;
            incomplete_ = true;
        }
    }
    readPos_.store(read + n, std::memory_order_release);
    framesWritten_.fetch_add(n);
    return n;
}

// Input the multichannel driver lost on its way here never reaches capture; it is missing from the files all the same.
void Recorder::countDriverLosses() {
    if (asioBus_ == nullptr) return;
    // The bus count is treated as a running total, so only the growth is added: 100 seen before
    // and 160 now adds 60.
    const uint64_t lost = asioBus_->losses().captureFrames;
    if (lost <= driverLossSeen_) return;
    droppedFrames_.fetch_add(lost - driverLossSeen_);
    driverLossSeen_ = lost;
    incomplete_ = true;
}

void Recorder::writerLoop() {
    using Clock = std::chrono::steady_clock;
    // Dropped frames count as progress too: with the ring full writePos_ stands still although
    // input keeps arriving, and that must not look like a dead device.
    uint64_t progress = droppedFrames_.load() + writePos_.load();
    bool haveInput = progress != 0;
    Clock::time_point lastChange = Clock::now();
    // About a quarter of a second, 12001 frames at 48000 Hz, so a backlog cannot keep the loop
    // from its header updates and stall check for long. The + 1 keeps the step above zero.
    const uint64_t step = static_cast<uint64_t>(sampleRate_) / 4 + 1;
    Clock::time_point lastHeaders = Clock::now();
    while (writerRun_.load()) {
        // The hold skips the header and stall checks as well; writerRun_ is still read every 10
        // ms, so stop gets through.
        if (writerHeldForTest_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (drain(step) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The headers cover what is on disk at least once a second: a take whose process is killed stays readable.
        if (Clock::now() - lastHeaders >= std::chrono::milliseconds(500)) {
            lastHeaders = Clock::now();
            for (ChannelWriter& w : writers_)
                if (!w.writer->updateHeader()) {
                    writeFailed_ = true;
                    incomplete_ = true;
                }
        }
        countDriverLosses();
        const uint64_t now = droppedFrames_.load() + writePos_.load();
        if (now != progress) {
            progress = now;
            haveInput = true;
            lastChange = Clock::now();
        } else if (!deviceLost_.load()) {
            // Once input has flowed, 2 seconds of silence from the callbacks mean a loss; before
            // the first frame 15 seconds are allowed for a slow start. Quiet audio does not
            // trigger this, as frames are counted and not levels.
            const double idle = std::chrono::duration<double>(Clock::now() - lastChange).count();
            if (haveInput && idle > 2.0)
                markLost("nahravani: VSTUPNI ZARIZENI PRESTALO DODAVAT ZVUK (odpojeny pult?) - v nahravce od te "
                         "chvile chybi usek");
            else if (!haveInput && idle > 15.0)
                markLost("nahravani: VSTUPNI ZARIZENI NEDODALO ANI PRVNI RAMEC za 15 s - nahrava se TICHO, "
                         "zkontroluj vstup");
        }
    }
    // Final drain: everything captured until the callbacks stopped.
    while (drain(static_cast<uint64_t>(sampleRate_) + 1) != 0) {
    }
    // Picks up losses reported since the last pass of the loop.
    countDriverLosses();
}

// Does nothing without a take, so openDevice and closeDevice can call it freely. The device stays
// open, and the counters, flags, folder and file list keep the values of the finished take.
void Recorder::stop() {
    if (!recording_.load()) return;
    recording_ = false;
    // A capture callback never blocks, so the ones inside the ring section leave it promptly; after this no
    // callback touches the ring, and every frame it wrote is in writePos for the final drain.
    while (callbacksInFlight_.load() != 0)
        std::this_thread::yield();
    // Cleared only after the last callback has left, so the writer's final drain sees the final
    // writePos_. The files are closed after the join, because until then the thread writes to
    // them.
    writerRun_ = false;
    if (writerThread_.joinable()) writerThread_.join();
    for (ChannelWriter& w : writers_)
        w.writer->close();
    writers_.clear();
    // Every header is written: nothing is left to repair.
    if (!unfinishedListPath_.empty()) std::remove(unfinishedListPath_.c_str());
    ring_.clear();
    ring_.shrink_to_fit();
    ringFrames_ = 0;
}

// Parts are numbered from 1 and tried until the first one that does not exist. A failed repair is
// logged and does not stop the rest; the list is removed either way, so each file is tried at one
// start only.
int RepairUnfinishedRecordings(const std::string& listPath) {
    std::string list;
    if (listPath.empty() || !platform::ReadWholeFile(listPath, list)) return 0;
    int repaired = 0;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        const std::string base = list.substr(start, end - start);
        // Without a newline at the end, end equals the list's size, so start moves past it and the
        // loop finishes after this last path.
        start = end + 1;
        if (base.empty()) continue;
        for (int part = 1;; ++part) {
            const std::string path = WavWriter::PartPath(base, part);
            struct stat info {};
            if (::stat(platform::ToLongPath(path).c_str(), &info) != 0) break;
            if (RepairRecordingHeader(path)) {
                ++repaired;
                platform::Log("nahravani: hlavicka nahravky, ktera nebyla ukoncena, dopsana: %s", path.c_str());
            } else {
                platform::Log("nahravani: HLAVICKU NEUKONCENE NAHRAVKY SE NEPODARILO DOPSAT: %s", path.c_str());
            }
        }
    }
    std::remove(listPath.c_str());
    return repaired;
}

// Follows the drained frames, not the captured ones: 96000 at 48000 Hz is 2.0 s. Releasing the
// device zeroes sampleRate_, after which the result is 0.
double Recorder::recordedSeconds() const {
    return sampleRate_ > 0 ? static_cast<double>(framesWritten_.load()) / sampleRate_ : 0.0;
}

// Reading resets the peak, so two readers of one input would each see only part of the maxima.
float Recorder::takePeak(int channel) {
    if (channel < 0 || channel >= kMaxChannels) return 0.0f;
    return peaks_[channel].exchange(0.0f);
}

} // namespace audio

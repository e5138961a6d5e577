/*
 * Keeps the mix audible on playback devices or on channel pairs of a multichannel driver. Each
 * frame tick checks the auxiliary outputs and hands over to update, which opens, watches and
 * retries through tryApply and apply. On devices, the main output's callback renders the mix and
 * copies buses A and B into rings that the auxiliary callbacks drain at their own clock. On a
 * driver, the console puts its sources on a bus held from the registry. Device threads share the
 * rings and a few atomics with the UI thread, so outputs must be closed before the rings are reset
 * or destroyed.
 */
#include "audio/engine/mix_outputs.h"

#include "audio/core/format.h"
#include "audio/engine/asio_bus.h"
#include "audio/engine/player.h"
#include "platform/log.h"
#include "platform/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace audio {

namespace {

// How long the render count, or an auxiliary output's callback count, may stand still before that
// output is treated as stalled.
constexpr double kStallSeconds = 1.5;
// Spacing both of failed attempts to open and of forced recoveries of a stalled auxiliary output.
constexpr double kRetrySeconds = 3.0;
// Goes between the bus name and the reason, both when a device name cannot be resolved and when
// the device fails to open.
const char* const kAuxInactive = " — samostatný výstup není aktivní: ";

// Joins messages with a newline between them, so warnings for A and B can share one status text
// without a leading blank line.
void AppendLine(std::string& error, const std::string& text) {
    if (!error.empty()) error += "\n";
    error += text;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    // Longer results are cut to 511 characters plus the terminator.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

} // namespace

// Tells whether two configurations need the same things opened. As soon as either side names a
// driver the console fields decide and the device names are ignored.
bool MixOutputConfig::sameOutputs(const MixOutputConfig& o) const {
    if (!console.driver.empty() || !o.console.driver.empty()) {
        // Channels are compared for pairs that are off as well, so moving a disabled bus also
        // counts as a change.
        return console.driver == o.console.driver && console.enabled == o.console.enabled &&
               console.monitorChannel == o.console.monitorChannel && console.masterChannel == o.console.masterChannel &&
               console.aChannel == o.console.aChannel && console.bChannel == o.console.bChannel;
    }
    // Once the enabled flags are known to be equal, checking one side's flag in the loop is
    // enough. The name of a switched-off auxiliary device does not matter.
    if (deviceNames[0] != o.deviceNames[0] || auxEnabled != o.auxEnabled) return false;
    for (int i = 0; i < 2; ++i)
        if (auxEnabled[i] && deviceNames[i + 1] != o.deviceNames[i + 1]) return false;
    return true;
}

// ---- rings ----

std::unique_ptr<AuxOutputRings> MakeAuxOutputRings() {
    return std::make_unique<AuxOutputRings>();
}

// Call it with both device threads stopped: primed, phase, ratio and seenOverflow are plain fields
// owned by the reader. The samples need no clearing, because the reader touches only frames
// between readPos and writePos.
void AuxOutputRing::reset() {
    readPos = 0;
    writePos = 0;
    overflowCount = 0;
    underrunCount = 0;
    seenOverflow = 0;
    primed = false;
    phase = 0.0;
    ratio = 1.0;
}

// Positions count frames without wrapping and are reduced modulo kFrames only to find a slot, so
// writePos - readPos is the fill level. With readPos 100 and writePos 16400, 84 frames are free: a
// block of 256 stores 84 and counts 172 as overflow.
void AuxOutputRing::write(const float* in, uint32_t len) {
    const uint64_t w = writePos.load(std::memory_order_relaxed);
    const uint64_t free = readPos.load(std::memory_order_acquire) + kFrames - w;
    const uint64_t k = std::min<uint64_t>(free, len);
    for (uint64_t i = 0; i < k; ++i) {
        const uint64_t slot = (w + i) % kFrames;
        frames[2 * slot] = in[2 * i];
        frames[2 * slot + 1] = in[2 * i + 1];
    }
    // Published after the samples are in place; the release pairs with the reader's acquire, so a
    // frame is not read before it is written.
    writePos.store(w + k, std::memory_order_release);
    // Counted after writePos is stored, so a reader that sees the new count also sees at least the
    // position this block reached.
    if (k < len) overflowCount.fetch_add(len - k, std::memory_order_acq_rel);
}

// Plays n frames with linear interpolation, steering the read speed so the fill level stays near a
// target. Wherever it stops early, the rest of the block is the silence filled in here first.
void AuxOutputRing::read(float* out, uint32_t n) {
    if (out == nullptr || n == 0) return;
    std::fill(out, out + 2 * static_cast<size_t>(n), 0.0f);
    // The fill level to hold: one block at the fastest speed plus a reserve. For n = 480 that is
    // 483 + 2050 = 2533 frames. The cap at the ring size keeps the target reachable for very large
    // blocks.
    const uint64_t target = std::min<uint64_t>(static_cast<uint64_t>(std::ceil(n * 1.005)) + 2050, kFrames);
    const uint64_t overflow = overflowCount.load(std::memory_order_acquire);
    const uint64_t wp = writePos.load(std::memory_order_acquire);
    // Frames were dropped, so the buffered audio has a gap. The reader discards the backlog by
    // moving to the write position, plays silence and primes again from the start.
    if (overflow != seenOverflow) {
        seenOverflow = overflow;
        ratio = 1.0;
        primed = false;
        phase = 0.0;
        readPos.store(wp, std::memory_order_release);
        return;
    }
    uint64_t rp = readPos.load(std::memory_order_relaxed);
    // Cannot go below zero: the loop further down advances by at most two frames and only while
    // two are buffered, so readPos does not pass writePos.
    const uint64_t avail = wp - rp;
    if (!primed) {
        if (avail < target) return;
        primed = true;
        phase = 0.0;
        // Starts exactly target frames behind the writer, skipping anything older, so the speed
        // control begins with no error.
        rp = wp - target;
    } else if (avail > 3 * target) {
        // The backlog is more than three times the target, over 7599 frames for n = 480. Draining
        // it at half a percent would take very long, so the reader jumps back to the target
        // distance at normal speed.
        ratio = 1.0;
        phase = 0.0;
        rp = wp - target;
    }
    // A surplus gives a positive error and faster reading, a shortage a negative one. With 3045
    // frames buffered against a target of 2533, the 512 extra give 0.0025; the limit of 0.005 is
    // reached at 1024 frames off.
    const double err =
        std::clamp((static_cast<double>(wp - rp) - static_cast<double>(target)) / 2048.0 * 0.01, -0.005, 0.005);
    // One-pole smoothing with a time constant of 48000 frames: a block of 480 closes about 1 % of
    // the gap, so the pitch drifts gently rather than jumping with each block.
    const double a = 1.0 - std::exp(-static_cast<double>(n) / 48000.0);
    ratio += a * (1.0 + err - ratio);
    for (uint32_t i = 0; i < n; ++i) {
        // Interpolation needs the current frame and the next. When they run out, the remaining
        // output stays silent and the next calls wait until the target level is buffered again.
        if (wp - rp < 2) {
            primed = false;
            phase = 0.0;
            underrunCount.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        const uint64_t s0 = rp % kFrames, s1 = (rp + 1) % kFrames;
        for (int c = 0; c < 2; ++c)
            out[2 * i + c] = static_cast<float>(frames[2 * s0 + c] * (1.0 - phase) + frames[2 * s1 + c] * phase);
        // The whole part moves the read position, the fraction carries over. With ratio 1.0025 and
        // phase 0.999 the sum is 2.0015: two frames forward, phase 0.0015.
        const double s = ratio + phase;
        const double whole = std::trunc(s);
        rp += static_cast<uint64_t>(whole);
        phase = s - whole;
    }
    // Releases the consumed slots to the writer; until this store it counts them as occupied and
    // cannot overwrite frames still being read.
    readPos.store(rp, std::memory_order_release);
}

// Runs on the main device's thread. Each piece is rendered once and then copied to the rings and
// to the output, so all of them carry the same block.
void AudioMix::renderForOutput(int32_t source, float* out, uint32_t frames, AuxOutputRings* rings) {
    if (out == nullptr || frames == 0) return;
    if (!isConfigured()) {
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        return;
    }
    if (source < 0 || source > 3) source = 0;
    // A piece must fit both the mix's block limit and the local buffer of 1024 stereo frames. With
    // no limit set, 2500 frames are rendered as 1024, 1024 and 452.
    const uint32_t piece = maxBlock >= 1 && maxBlock <= 1023 ? static_cast<uint32_t>(maxBlock) : 1024u;
    float local[2 * 1024];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t len = std::min(piece, frames - done);
        render(len);
        if (rings != nullptr)
            for (int r = 0; r < 2; ++r)
                if (rings->ringEnabled[r].load(std::memory_order_acquire)) {
                    // Ring 0 carries bus 1 (A) and ring 1 bus 2 (B), whatever source the main
                    // output plays.
                    copyBus(r + 1, local, len);
                    rings->rings[r].write(local, len);
                }
        float* dst = out + 2 * static_cast<size_t>(done);
        if (source == 3)
            renderMonitor(dst, len);
        else
            copyBus(source, dst, len);
        done += len;
    }
}

// ---- MixOutput ----

MixOutput::~MixOutput() {
    // The device holds this object as its user data, so it has to be shut down before the members
    // go.
    close();
}

bool MixOutput::isOpenAndStarted() const {
    return open_ && device.isStarted() && !device.isLost();
}

// Opens and starts the device, or returns true at once when it already runs with the same mix,
// ring and device. On failure nothing stays open and mix is null again.
bool MixOutput::open(Player* player, AudioMix* m, const core::DeviceId* id, AuxOutputRings* r, int32_t index) {
    error.clear();
    if (player == nullptr || m == nullptr || !player->isAudioReady()) {
        error = "Audio mix nebo zvukový kontext není připravený.";
        return false;
    }
    // A null id stands for the default device, so it matches only an output that was itself opened
    // without an id.
    const bool sameDevice = (id == nullptr && !hasDeviceId) || (id != nullptr && hasDeviceId && *id == deviceId);
    if (isOpenAndStarted() && mix.load() == m && rings == r && ringIndex == index && sameDevice) return true;
    close();
    // These are set before the device starts because the callback may run as soon as it does.
    mix.store(m);
    rings = r;
    ringIndex = index;
    core::DeviceConfig config;
    config.type = core::DeviceType::Playback;
    config.channels = 2;
    config.sampleRate = m->getSampleRate() > 0 ? static_cast<uint32_t>(m->getSampleRate()) : 48000u;
    config.dataCallback = &MixOutput::DataCallback;
    config.userData = this;
    config.id = id;
    core::Result res = device.init(&player->context, config);
    if (res != core::Result::Success) {
        error = std::string("Audio device init: ") + core::ResultDescription(res);
        platform::Log("zvuk mixu:zarizeni se nepodarilo otevrit (%d: %s)", static_cast<int>(res),
                      core::ResultDescription(res));
        mix.store(nullptr);
        return false;
    }
    res = device.start();
    if (res != core::Result::Success) {
        error = std::string("Audio device start: ") + core::ResultDescription(res);
        platform::Log("zvuk mixu:zarizeni se otevrelo, ale nerozjelo (%d: %s)", static_cast<int>(res),
                      core::ResultDescription(res));
        device.uninit();
        mix.store(nullptr);
        return false;
    }
    open_ = true;
    hasDeviceId = id != nullptr;
    if (id) deviceId = *id;
    deviceName = device.name().empty() ? std::string("default") : device.name();
    callbackCount = 0;
    // Whole device buffer in seconds: 3 periods of 480 frames at 48000 Hz make 0.03.
    latencySeconds = device.sampleRate() > 0
                         ? static_cast<double>(device.periodSizeInFrames()) * device.periods() / device.sampleRate()
                         : 0.0;
    platform::Log("zvuk mixu:hraje na \"%s\" (%u Hz, %u kanalu, latence %.1f ms)", deviceName.c_str(),
                  device.sampleRate(), device.channels(), latencySeconds * 1000.0);
    return true;
}

void MixOutput::close() {
    // Makes closing repeatable, and leaves the error text of a failed open in place for the caller
    // to read.
    if (!open_) return;
    device.stop();
    device.uninit();
    open_ = false;
    hasDeviceId = false;
    latencySeconds = 0.0;
    mix.store(nullptr);
    deviceName.clear();
    platform::Log("zvuk mixu:vystup zavren");
}

// Fills one device block: silence without a configured mix, the ring for an auxiliary output,
// otherwise a fresh render. The mix advances only through the main output here; auxiliary
// callbacks never render.
void MixOutput::DataCallback(core::Device* device, float* out, const float*, uint32_t frames) {
    platform::RegisterProAudioThread();
    auto* self = device != nullptr ? static_cast<MixOutput*>(device->userData()) : nullptr;
    if (self == nullptr || out == nullptr || frames == 0) return;
    AudioMix* m = self->mix.load(std::memory_order_acquire);
    if (m == nullptr || !m->isConfigured()) {
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
    } else if (self->rings != nullptr && (self->ringIndex == 0 || self->ringIndex == 1)) {
        self->rings->rings[self->ringIndex].read(out, frames);
    } else {
        m->renderForOutput(self->renderSource.load(std::memory_order_relaxed), out, frames, self->rings);
    }
    // Counts silent blocks too, so tick can tell a device that still asks for data from one that
    // has stopped.
    self->callbackCount.fetch_add(1, std::memory_order_acq_rel);
}

// ---- MixAsioConsole ----

MixAsioConsole::MixAsioConsole(AudioMix* m) : mix(m) {
    for (int i = 0; i < 3; ++i) {
        busSources[i].mix = m;
        busSources[i].bus = i;
    }
    monitorOut.mix = m;
}

// The bus was given pointers to the sources inside this object, so they must be taken off it
// first.
MixAsioConsole::~MixAsioConsole() {
    stop();
}

bool MixAsioConsole::isRunning() const {
    return bus != nullptr && bus->running();
}

// Checks the layout, gets the driver's bus if it is not held yet, checks it against the mix and
// then places the sources. configError marks faults in the settings themselves, which update does
// not retry; the other failures may pass with time.
bool MixAsioConsole::start(const MixConsoleConfig& c, AsioBusRegistry* reg, std::string& error, bool& configError) {
    configError = false;
    if (mix == nullptr) {
        error = "audio mix neni pripraveny";
        stop();
        return false;
    }
    if (c.driver.empty()) {
        error = "sbernice potrebuji JACK server (pres zvukove zarizeni jde jen Master)";
        stop();
        return false;
    }
    if (!c.enabled[0] && !c.enabled[1] && !c.enabled[2] && !c.enabled[3]) {
        error = "neni zapnuta zadna sbernice ani odposlech";
        configError = true;
        return false;
    }
    const char* labels[4] = {"Master", "A", "B", "odposlech"};
    const int32_t channels[4] = {c.masterChannel, c.aChannel, c.bChannel, c.monitorChannel};
    // Pairs are two channels wide, so first channels must differ by at least two: 2 and 4 fit side
    // by side, 2 and 3 share a channel. Disabled pairs may overlap. This runs before the bus is
    // touched, so a running console plays on.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (c.enabled[i] && c.enabled[j] && std::abs(channels[i] - channels[j]) < 2) {
                error = Format("%s (%d-%d) a %s (%d-%d) maji spolecny kanal", labels[i], channels[i] + 1,
                               channels[i] + 2, labels[j], channels[j] + 1, channels[j] + 2);
                configError = true;
                return false;
            }
    // A bus of another driver, or one that no longer runs, is given back before a new one is
    // acquired.
    if (bus != nullptr && (driver != c.driver || !bus->running())) stop();
    if (bus == nullptr) {
        std::string why;
        AsioBus* acquired = reg != nullptr ? reg->acquire(c.driver, &why) : nullptr;
        if (acquired == nullptr) {
            error = why.empty() ? "pult se nepodarilo otevrit" : why;
            stop();
            return false;
        }
        registry = reg;
        bus = acquired;
        driver = c.driver;
    }
    // Sources go onto the bus without resampling here, so the rates must agree; half a hertz of
    // tolerance absorbs rounding in the reported rate.
    if (std::fabs(bus->sampleRate() - mix->getSampleRate()) > 0.5) {
        error = Format("pult bezi na %.0f Hz, audio mix na %.0f Hz - spustte JACK server na %.0f Hz (volba -r)",
                       bus->sampleRate(), mix->getSampleRate(), mix->getSampleRate());
        stop();
        return false;
    }
    // The mix must be able to render a whole driver block. A limit of zero means there is nothing
    // to compare.
    if (mix->getMaxBlock() > 0 && mix->getMaxBlock() < bus->bufferSize()) {
        error = Format("pult ma blok %d snimku, audio mix umi nejvys %d - zmensete blok JACK serveru (volba -p)",
                       bus->bufferSize(), mix->getMaxBlock());
        stop();
        return false;
    }
    const int outputs = bus->outputCount();
    // All enabled pairs are checked before any source changes. On 8 outputs the last valid first
    // channel is 6, as 6 + 2 = 8.
    for (int i = 0; i < 4; ++i) {
        if (!c.enabled[i]) continue;
        if (channels[i] < 0 || channels[i] + 2 > outputs) {
            error = i < 3 ? Format("sbernice %s: kanaly %d-%d nejsou na pultu (ma %d vystupu)", MixBusName(i),
                                   channels[i] + 1, channels[i] + 2, outputs)
                          : Format("odposlech: kanaly %d-%d nejsou na pultu (ma %d vystupu)", channels[i] + 1,
                                   channels[i] + 2, outputs);
            configError = true;
            return false;
        }
    }
    int added = 0;
    // busAdded remembers what is on the bus, so a bus switched off since the last start is removed
    // and release knows what to take back.
    for (int i = 0; i < 3; ++i) {
        if (c.enabled[i]) {
            bus->addSource(&busSources[i], channels[i], false);
            busAdded[i] = true;
            ++added;
        } else if (busAdded[i]) {
            bus->removeSource(&busSources[i]);
            busAdded[i] = false;
        }
    }
    if (c.enabled[3]) {
        bus->addSource(&monitorOut, c.monitorChannel, false);
        monitorAdded = true;
        monitorChannel = c.monitorChannel;
    } else if (monitorAdded) {
        bus->removeSource(&monitorOut);
        monitorAdded = false;
        monitorChannel = -1;
    }
    platform::Log("audio mix na pult %s (%d sbernic, kanaly %d/%d/%d, odposlech %d)", c.driver.c_str(), added,
                  c.masterChannel + 1, c.aChannel + 1, c.bChannel + 1, c.enabled[3] ? c.monitorChannel + 1 : 0);
    error.clear();
    return true;
}

// Polled with the same ticket until the registry reports a bus or a failure. The old bus is
// released only after the new one is in hand, so the mix plays on during the wait.
bool MixAsioConsole::prepare(const std::string& name, AsioBusRegistry* reg, std::string& error) {
    if (bus != nullptr && driver == name && bus->running()) return true;
    if (reg == nullptr) {
        error = "pult se nepodarilo otevrit";
        return false;
    }
    // One opening is tracked at a time; asking for another driver or registry gives up the
    // previous one.
    if (opening() && (openingDriver != name || openingRegistry != reg)) abandonOpening();
    bool failed = false;
    std::string why;
    AsioBus* acquired = reg->acquireNow(name, openingTicket, &failed, &why);
    // Neither a bus nor a failure means still opening. A non-empty openingDriver is what opening()
    // reports.
    if (acquired == nullptr && !failed) {
        openingDriver = name;
        openingRegistry = reg;
        return false;
    }
    openingDriver.clear();
    openingRegistry = nullptr;
    openingTicket = 0;
    if (acquired == nullptr) {
        error = why.empty() ? "pult se nepodarilo otevrit" : why;
        return false;
    }
    // The buses move over from where they were.
    release();
    registry = reg;
    bus = acquired;
    driver = name;
    return true;
}

void MixAsioConsole::abandonOpening() {
    if (opening() && openingRegistry != nullptr) openingRegistry->abandon(openingDriver, openingTicket);
    openingDriver.clear();
    openingRegistry = nullptr;
    openingTicket = 0;
}

void MixAsioConsole::stop() {
    abandonOpening();
    release();
}

// Takes the sources off before handing the bus back to the registry, since the bus pointer must
// not be used afterwards. Unlike stop, it leaves a pending opening alone.
void MixAsioConsole::release() {
    if (bus != nullptr) {
        for (int i = 0; i < 3; ++i)
            if (busAdded[i]) bus->removeSource(&busSources[i]);
        if (monitorAdded) bus->removeSource(&monitorOut);
    }
    busAdded = {false, false, false};
    monitorAdded = false;
    monitorChannel = -1;
    if (registry != nullptr && !driver.empty() && bus != nullptr) registry->release(bus);
    bus = nullptr;
    registry = nullptr;
    driver.clear();
}

// ---- resolving devices ----

bool ValidateMixOutputDevices(const MixOutputConfig& config, const std::vector<OutputDeviceInfo>& list,
                              std::array<core::DeviceId, 3>& ids, std::array<const core::DeviceId*, 3>& ptrs,
                              std::string& error) {
    // A pointer left null means the default device. The others point into ids, so the caller must
    // keep ids alive as long as it uses them.
    ptrs = {nullptr, nullptr, nullptr};
    const char* labels[3] = {"Hlavní výstup", "A", "B"};
    for (int o = 0; o < 3; ++o) {
        if (o > 0 && !config.auxEnabled[o - 1]) continue;
        const std::string& name = config.deviceNames[o];
        if (!name.empty()) {
            int matches = 0, index = -1;
            for (int i = 0; i < static_cast<int>(list.size()); ++i)
                if (list[i].name == name) {
                    ++matches;
                    index = i;
                }
            // Names are the sole key, so two devices with one name cannot be told apart and are
            // refused like a missing one.
            if (matches != 1) {
                error = std::string(labels[o]) + ": " +
                        (matches == 0 ? "Vybrané zařízení není dostupné." : "Více zařízení má stejný název.");
                return false;
            }
            std::memcpy(ids[o].bytes, list[index].id.data(), sizeof ids[o].bytes);
            ptrs[o] = &ids[o];
        } else {
            // The default device is turned into its real id so the comparison below also catches
            // it when another output selects it by name.
            for (const auto& d : list)
                if (d.isDefault) {
                    std::memcpy(ids[o].bytes, d.id.data(), sizeof ids[o].bytes);
                    ptrs[o] = &ids[o];
                    break;
                }
        }
    }
    auto same = [&](int a, int b) {
        return (ptrs[a] == nullptr && ptrs[b] == nullptr) ||
               (ptrs[a] != nullptr && ptrs[b] != nullptr && *ptrs[a] == *ptrs[b]);
    };
    // Each enabled auxiliary output must differ from the main one, and B also from A. Two null
    // pointers count as the same device.
    for (int o = 1; o < 3; ++o) {
        if (!config.auxEnabled[o - 1]) continue;
        if (same(o, 0) || (o == 2 && config.auxEnabled[0] && same(2, 1))) {
            error = "Pro A a B vyber odlišná zařízení než pro hlavní výstup.";
            return false;
        }
    }
    return true;
}

// Checks the main device alone, then adds A and B one at a time, so a failure is pinned to the
// output just added. If B names the same device as A, A stays on and B is switched off with a
// warning, and the result is still true.
bool ResolveMixOutputConfig(const MixOutputConfig& config, const std::vector<OutputDeviceInfo>& list,
                            MixOutputConfig& out, std::string& error) {
    error.clear();
    out = config;
    out.auxEnabled = {false, false};
    std::array<core::DeviceId, 3> ids;
    std::array<const core::DeviceId*, 3> ptrs{};
    if (!ValidateMixOutputDevices(out, list, ids, ptrs, error)) return false;
    for (int i = 0; i < 2; ++i) {
        if (!config.auxEnabled[i]) continue;
        out.auxEnabled[i] = true;
        std::string why;
        if (!ValidateMixOutputDevices(out, list, ids, ptrs, why)) {
            out.auxEnabled[i] = false;
            AppendLine(error, std::string(MixBusName(i + 1)) + kAuxInactive + why);
        }
    }
    return true;
}

// ---- MixOutputs ----

MixOutputs::MixOutputs(AudioMix* m, MixOutput* main, MixAsioConsole* c, Player* p, AsioBusRegistry* r)
    : mix(m), mainOutput(main), console(c), player(p), registry(r), rings(MakeAuxOutputRings()) {}

// The main output is not owned here but its callback uses the rings, so it is closed before they
// are destroyed.
MixOutputs::~MixOutputs() {
    reset(false);
}

bool MixOutputs::isActive() const {
    return (mainOutput != nullptr && mainOutput->isOpenAndStarted()) || (console != nullptr && console->isRunning());
}

// Devices are closed first, because resetting a ring touches reader fields that a running callback
// would still be using.
void MixOutputs::closeDevices() {
    devicesActive = false;
    if (mainOutput) mainOutput->close();
    for (auto& o : auxOutputs)
        o.close();
    for (int i = 0; i < 2; ++i) {
        rings->rings[i].reset();
        rings->ringEnabled[i] = false;
    }
}

void MixOutputs::reset(bool keepDriver) {
    // Read before the console stops, which clears its driver name. apply uses the kept name to
    // restart that driver.
    keptDriver = keepDriver && console ? console->driverName() : std::string();
    closeDevices();
    if (console) console->stop();
    consoleRunning = MixConsoleConfig{};
}

// Describes what is playing, not what was requested: the console first, then the devices. Channels
// are shown from one, so first channel 2 reads as 3-4.
std::string MixOutputs::statusText() const {
    if (console != nullptr && console->isRunning()) {
        std::string s = "JACK: " + console->driverName();
        const int32_t ch[3] = {consoleRunning.masterChannel, consoleRunning.aChannel, consoleRunning.bChannel};
        for (int i = 0; i < 3; ++i)
            if (consoleRunning.enabled[i]) s += Format(", %s %d-%d", MixBusName(i), ch[i] + 1, ch[i] + 2);
        if (consoleRunning.enabled[3])
            s += Format(", Cue %d-%d", consoleRunning.monitorChannel + 1, consoleRunning.monitorChannel + 2);
        return s;
    }
    if (mainOutput != nullptr && mainOutput->isOpenAndStarted()) {
        std::string s = mainOutput->deviceName;
        for (int i = 0; i < 2; ++i)
            if (auxOutputs[i].isOpenAndStarted())
                s += std::string(i == 0 ? ", A: " : ", B: ") + auxOutputs[i].deviceName;
        return s;
    }
    return {};
}

// Makes the outputs match config, on the driver if one is named and on devices otherwise. It can
// return true with error filled: the main output plays, and the text warns about A or B.
bool MixOutputs::apply(const MixOutputConfig& config, std::string& error, bool& configError, bool force) {
    error.clear();
    configError = false;
    if (!config.console.driver.empty()) {
        // A forced reopen first passes the settings through start, so overlapping pairs are
        // reported with the old console still playing. Then everything stops and the driver name
        // is kept for the restart below.
        if (force && console->isRunning()) {
            if (!console->start(config.console, registry, error, configError)) return false;
            reset(true);
        }
        if (player != nullptr && player->openDriversInBackground &&
            !console->prepare(config.console.driver, registry, error)) {
            // Opening beside the frame: the mix plays on where it was until the driver runs.
            if (console->opening()) return false;
            closeDevices();
            console->stop();
            keptDriver.clear();
            return false;
        }
        closeDevices();
        if (!keptDriver.empty() && keptDriver == config.console.driver && registry != nullptr) {
            // If the registry still has the kept driver, it is stopped and started again rather
            // than reused in the state it stalled in.
            if (AsioBus* held = registry->find(keptDriver)) {
                held->stop();
                if (!held->start(&error)) return false;
            }
        }
        keptDriver.clear();
        const bool ok = console->start(config.console, registry, error, configError);
        if (ok) consoleRunning = config.console;
        return ok;
    }
    player->refreshOutputDevices();
    const std::vector<OutputDeviceInfo> list = player->outputDevices;
    MixOutputConfig resolved;
    if (!ResolveMixOutputConfig(config, list, resolved, error)) {
        configError = true;
        return false;
    }
    std::array<core::DeviceId, 3> ids;
    std::array<const core::DeviceId*, 3> ptrs{};
    std::string why;
    // The resolved settings are checked once more to obtain the device ids, which the call above
    // does not hand out.
    if (!ValidateMixOutputDevices(resolved, list, ids, ptrs, why)) {
        error = why;
        configError = true;
        return false;
    }
    // A console driver still opening is given up.
    if (console != nullptr && console->opening()) console->stop();
    // Nothing differs from what is already open, so playback is not interrupted. The comparison
    // uses the resolved settings, where failed auxiliary outputs are off.
    if (!force && mainOutput->isOpenAndStarted() && devicesActive && resolved.sameOutputs(applied)) return true;
    if (console) console->stop();
    consoleRunning = MixConsoleConfig{};
    keptDriver.clear();
    closeDevices();
    // Auxiliary outputs open before the main one, whose callback fills the rings. A ring is
    // enabled only once its reader runs, so it does not overflow without one.
    for (int i = 0; i < 2; ++i) {
        if (!resolved.auxEnabled[i]) continue;
        if (auxOutputs[i].open(player, mix, ptrs[i + 1], rings.get(), i)) {
            rings->ringEnabled[i] = true;
            auxSeenCount[i] = auxOutputs[i].callbackCount.load();
            // Zero marks an output not observed yet; tick replaces it with the current time on its
            // first look.
            auxSeenAt[i] = 0.0;
        } else {
            AppendLine(error, std::string(MixBusName(i + 1)) + kAuxInactive + auxOutputs[i].error);
            resolved.auxEnabled[i] = false;
        }
    }
    if (mainOutput->open(player, mix, ptrs[0], rings.get(), -1)) {
        applied = resolved;
        devicesActive = true;
        return true;
    }
    // Without the main output nothing fills the rings, so the auxiliary outputs close too, and its
    // error replaces their warnings.
    error = mainOutput->error;
    closeDevices();
    return false;
}

void MixOutputs::tryApply(const MixOutputConfig& config, double now, bool fallback, bool force) {
    // Taken before opening, so the first block rendered by the new output already counts as
    // progress.
    const uint64_t count = mix->renders();
    std::string error;
    bool configError = false;
    const bool ok = apply(config, error, configError, force);
    watch.retryAt = now + kRetrySeconds;
    if (ok) {
        // A fallback leaves status and configError alone: the last good settings play while the
        // text still explains why the requested ones do not.
        if (!fallback) {
            watch.good = config;
            watch.hasGood = true;
            watch.status = error;
            watch.configError = false;
        }
        watch.seenRenderCount = count;
        watch.seenAt = now;
        watch.running = false;
    } else if (console != nullptr && console->opening()) {
        // The console's driver opens beside the frame: asked again next frame, the status as it was.
        watch.retryAt = now;
    } else {
        if (!fallback) {
            watch.status = error;
            watch.configError = configError;
        }
        // Rejected settings may leave the earlier output playing, so running is cleared only if
        // nothing is open.
        if (!mainOutput->isOpenAndStarted() && !(console && console->isRunning())) watch.running = false;
    }
}

void MixOutputs::update(const MixOutputConfig& config, bool enabled, bool force, double now) {
    const bool changed = !watch.hasRequested || !config.sameOutputs(watch.requested);
    watch.requested = config;
    watch.hasRequested = true;
    // The source is picked up by the next device block, so changing it reopens nothing.
    mainOutput->renderSource.store(config.mainSource);
    if (!enabled) {
        if (watch.active) reset(false);
        watch.active = watch.configError = watch.running = watch.hasGood = false;
        watch.status.clear();
        return;
    }
    // First use, changed outputs or a forced call apply at once; otherwise the branch below only
    // watches for progress.
    if (!watch.active || changed || force) {
        watch.active = true;
        watch.configError = false;
        tryApply(config, now, false, force);
    } else if (isActive()) {
        const uint64_t count = mix->renders();
        if (count != watch.seenRenderCount) {
            watch.seenRenderCount = count;
            watch.seenAt = now;
            watch.running = true;
        } else if (now - watch.seenAt >= kStallSeconds) {
            // An open output that renders nothing is closed and its driver remembered. With last
            // progress at 20.0 s this happens at 21.5 s, and the retry below can follow in the
            // same call.
            reset(true);
            watch.running = false;
            if (!watch.configError) watch.status = "Zvukový výstup přestal odebírat data.";
        }
    } else {
        watch.running = false;
    }
    // Settings found faulty are not tried again until they change or a call is forced; the last
    // good ones are used instead, if there are any. A driver still opening is polled here even
    // while the devices play.
    if ((!isActive() || (console != nullptr && console->opening())) && now >= watch.retryAt) {
        if (!watch.configError)
            tryApply(watch.requested, now, false, false);
        else if (watch.hasGood)
            tryApply(watch.good, now, true, false);
    }
}

// Watches the auxiliary outputs, which the render count cannot show: the main device goes on
// rendering when A or B has stopped.
void MixOutputs::tick(const MixOutputConfig& config, bool enabled, bool force, double now) {
    bool forceNow = force;
    if (enabled && config.console.driver.empty() && mainOutput->isOpenAndStarted()) {
        for (int i = 0; i < 2; ++i) {
            if (!rings->ringEnabled[i].load()) continue;
            const uint64_t count = auxOutputs[i].callbackCount.load();
            if (auxSeenAt[i] == 0.0 || count != auxSeenCount[i]) {
                auxSeenCount[i] = count;
                auxSeenAt[i] = now;
            }
            // A lost device is unhealthy at once, a silent one after the stall time.
            const bool healthy = auxOutputs[i].isOpenAndStarted() && now - auxSeenAt[i] < kStallSeconds;
            if (!healthy && now >= nextRecovery) {
                // One timer serves both outputs, because a recovery reopens all devices and should
                // not be repeated for the second one right away.
                nextRecovery = now + kRetrySeconds;
                platform::Log("audio mix: pomocny vystup %s neodebira bloky, obnova", MixBusName(i + 1));
                forceNow = true;
            }
        }
    }
    update(config, enabled, forceNow, now);
    // Logged on change only, since this runs each frame.
    if (watch.status != lastStatus) {
        lastStatus = watch.status;
        if (!lastStatus.empty())
            platform::Log("audio mix vystup: %s (zarizeni=%s, ASIO=%s)", lastStatus.c_str(),
                          config.deviceNames[0].c_str(), config.console.driver.c_str());
    }
}

} // namespace audio

/*
 * Mixes stereo sources into the output channels of a JACK server, hands the server's input to
 * taps, and shares the running buses by name. A bus is opened, then started; from then on the
 * driver calls Process, which mixes into planar buffers and copies them out. The registry counts
 * the users of each bus and closes it after the last release. Slow openings run on threads of
 * their own and are collected by settle on a later call, while closers run aside in closeAside.
 * The registry's maps have no lock, so its calls must not overlap; only the source and tap lists
 * are guarded by a mutex.
 */
#include "audio/engine/asio_bus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>

namespace audio {

namespace {

// The driver callback slots: at most four buses run at once.
constexpr int kSlots = 4;
// An opening on a thread of its own (acquireNow) waits this long for the server's client to answer.
constexpr int kBackgroundAnswerLimitMs = 30000;
// A slot holds the bus that claimed it in start and is null when free. The driver callback reads
// it while other threads claim and release, hence the atomics.
std::atomic<AsioBus*> gSlots[kSlots];

float Clamp1(float v) {
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

// Counts the bits in use of the formats that keep a shorter sample in the low end of a 32-bit
// word; 0 stands for every other type.
int SignificantBits(int type) {
    switch (type) {
    case Int32LSB16:
        return 16;
    case Int32LSB18:
        return 18;
    case Int32LSB20:
        return 20;
    case Int32LSB24:
        return 24;
    default:
        return 0;
    }
}

} // namespace

// Integer formats are clamped to -1..1, scaled by their largest positive value and cut towards
// zero: 0.5 as Int16LSB is 16383.5, stored as 16383, and -1 gives -32767. Float formats keep
// values beyond 1. An unknown type leaves out untouched.
void ConvertFloatToSamples(int type, const float* in, void* out, int frames) {
    if (in == nullptr || out == nullptr || frames <= 0) return;
    // The drivers here (JACK) take floats as they are: copied whole, not sample by sample.
    if (type == Float32LSB) {
        std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
        return;
    }
    auto* bytes = static_cast<uint8_t*>(out);
    for (int i = 0; i < frames; ++i) {
        switch (type) {
        case Int16LSB: {
            const auto v = static_cast<int16_t>(Clamp1(in[i]) * 32767.0f);
            std::memcpy(bytes + i * 2, &v, 2);
            break;
        }
        case Int24LSB: {
            const auto v = static_cast<int32_t>(Clamp1(in[i]) * 8388607.0f);
            // Three bytes, lowest first, with no padding: -1.0 becomes -8388607, written as 01 00
            // 80.
            bytes[i * 3] = static_cast<uint8_t>(v & 0xFF);
            bytes[i * 3 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
            bytes[i * 3 + 2] = static_cast<uint8_t>((v >> 16) & 0xFF);
            break;
        }
        case Int32LSB: {
            // Computed in double because 2147483647 has no exact float: it would round up to
            // 2147483648, and a full-scale sample would overflow the int32_t.
            const auto v = static_cast<int32_t>(static_cast<double>(Clamp1(in[i])) * 2147483647.0);
            std::memcpy(bytes + i * 4, &v, 4);
            break;
        }
        case Float32LSB:
            std::memcpy(bytes + i * 4, &in[i], 4);
            break;
        case Float64LSB: {
            const double v = in[i];
            std::memcpy(bytes + i * 8, &v, 8);
            break;
        }
        case Int32LSB16:
        case Int32LSB18:
        case Int32LSB20:
        case Int32LSB24: {
            // The largest positive value for the bits in use: 16 bits give 2^15 - 1 = 32767, 24
            // bits give 2^23 - 1 = 8388607.
            const double scale = std::ldexp(1.0, SignificantBits(type) - 1) - 1.0;
            const auto v = static_cast<int32_t>(static_cast<double>(Clamp1(in[i])) * scale);
            std::memcpy(bytes + i * 4, &v, 4);
            break;
        }
        default:
            return;
        }
    }
}

// Divides integers by the magnitude of their most negative value, so the result runs from -1 to
// just under 1. The scale differs from the one used for writing: 0.5 stored as 16383 comes back as
// about 0.49997.
void ConvertSamplesToFloat(int type, const void* in, float* out, int frames) {
    if (out == nullptr || frames <= 0) return;
    // A missing channel buffer reads as silence, so callers need no check of their own.
    if (in == nullptr) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    if (type == Float32LSB) {
        std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(in);
    for (int i = 0; i < frames; ++i) {
        switch (type) {
        case Int16LSB: {
            int16_t v;
            std::memcpy(&v, bytes + i * 2, 2);
            out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
            break;
        }
        case Int24LSB: {
            int32_t v = bytes[i * 3] | (bytes[i * 3 + 1] << 8) | (bytes[i * 3 + 2] << 16);
            // Extends the sign from bit 23: the bytes 01 00 80 form 8388609, and subtracting
            // 16777216 gives -8388607.
            if (v & 0x800000) v -= 0x1000000;
            out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
            break;
        }
        case Int32LSB: {
            int32_t v;
            std::memcpy(&v, bytes + i * 4, 4);
            out[i] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
            break;
        }
        case Float32LSB:
            std::memcpy(&out[i], bytes + i * 4, 4);
            break;
        case Float64LSB: {
            double v;
            std::memcpy(&v, bytes + i * 8, 8);
            out[i] = static_cast<float>(v);
            break;
        }
        case Int32LSB16:
        case Int32LSB18:
        case Int32LSB20:
        case Int32LSB24: {
            int32_t v;
            std::memcpy(&v, bytes + i * 4, 4);
            out[i] = static_cast<float>(static_cast<double>(v) * std::ldexp(1.0, -(SignificantBits(type) - 1)));
            break;
        }
        default:
            out[i] = 0.0f;
            break;
        }
    }
}

// ---- AsioBus ----

AsioBus::~AsioBus() {
    // The callback has to be stopped before the buffers and lists it uses are destroyed.
    close();
}

// Leaves the bus open but not running; start does the rest. Whatever was open before is closed
// first, even when the new name then fails.
bool AsioBus::open(const std::string& name, std::string* error) {
    close();
    // Only a listed server is tried: connecting to one that is gone makes the client library wait for seconds.
    const std::vector<std::string> servers = core::ListDriverServers();
    std::string why;
    if (std::find(servers.begin(), servers.end(), name) == servers.end() || !driver_.open(name, &why)) {
        if (error) *error = "JACK server nenalezen (neběží).";
        return false;
    }
    driverName_ = name;
    inputCount_ = driver_.inputCount();
    outputCount_ = driver_.outputCount();
    // The server's rate is fixed; it always reports one.
    sampleRate_ = driver_.sampleRate() > 0.0 ? driver_.sampleRate() : 48000.0;
    bufferSize_ = driver_.bufferSize();
    // Every buffer is sized from this number and the callback caps its work by it, so a bus
    // without one cannot run.
    if (bufferSize_ <= 0) {
        if (error) *error = "getBufferSize selhal.";
        close();
        return false;
    }
    return true;
}

// Claims a slot, sizes the buffers and only then starts the driver, because the callback may come
// at once and needs both. Calling it on a running bus whose server is still there changes nothing
// and returns true.
bool AsioBus::start(std::string* error) {
    // A bus whose server went away is opened anew: its old client cannot run again.
    if (driver_.isOpen() && driver_.lost()) {
        // Copied because open closes the bus first, which clears driverName_; a reference to the
        // member would be empty by the time it is looked up.
        const std::string name = driverName_;
        stop();
        if (!open(name, error)) return false;
    }
    if (!driver_.isOpen()) {
        if (error) *error = "JACK server není otevřený.";
        return false;
    }
    if (running_) return true;
    if (inputCount_ + outputCount_ <= 0) {
        if (error) *error = "JACK server nehlásí žádné kanály.";
        return false;
    }
    slot_ = -1;
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        AsioBus* expected = nullptr;
        // The exchange succeeds only on an empty slot, so two buses starting at the same time
        // cannot take the same one.
        if (gSlots[i].compare_exchange_strong(expected, this, std::memory_order_acq_rel)) slot_ = i;
    }
    if (slot_ < 0) {
        if (error) *error = "Příliš mnoho běžících JACK serverů (max 4).";
        return false;
    }
    sizeBuffers();
    std::string why;
    if (!driver_.start(&AsioBus::Process, this, &why)) {
        // The slot goes back at once, or each failed start would use up one of the four for good.
        gSlots[slot_].store(nullptr, std::memory_order_release);
        slot_ = -1;
        if (error) *error = "JACK server nespustil zpracování zvuku.";
        return false;
    }
    running_ = true;
    return true;
}

// Output planes lie one after another, bufferSize_ samples each, while sourceScratch_ holds one
// interleaved stereo block. With every type set to Float32LSB, the conversions in the callback are
// plain copies. It must not run while the driver does, since the callback holds pointers into
// these vectors.
void AsioBus::sizeBuffers() {
    inputTypes_.assign(inputCount_, Float32LSB);
    outputTypes_.assign(outputCount_, Float32LSB);
    const size_t n = static_cast<size_t>(bufferSize_);
    inputInterleaved_.assign(std::max(1, inputCount_) * n, 0.0f);
    outputPlanar_.assign(std::max(1, outputCount_) * n, 0.0f);
    sourceScratch_.assign(2 * n, 0.0f);
    convertScratch_.assign(n, 0.0f);
}

// Sets up counts and buffers as start would, but with no client, no slot and running_ false.
// Negative arguments count as 0.
void AsioBus::prepareWithoutDriver(int inputs, int outputs, int bufferFrames) {
    close();
    inputCount_ = std::max(0, inputs);
    outputCount_ = std::max(0, outputs);
    bufferSize_ = std::max(0, bufferFrames);
    sampleRate_ = 48000.0;
    sizeBuffers();
}

void AsioBus::stop() {
    // The driver is stopped before the slot is given up, so the slot stays taken for as long as
    // callbacks may come. Also works on a bus that never started.
    driver_.stop();
    running_ = false;
    if (slot_ >= 0) {
        gSlots[slot_].store(nullptr, std::memory_order_release);
        slot_ = -1;
    }
}

// Sources and taps stay registered, so a bus that start opens anew after losing its server goes on
// with the same ones.
void AsioBus::close() {
    stop();
    driver_.close();
    driverName_.clear();
    inputCount_ = outputCount_ = bufferSize_ = 0;
    sampleRate_ = 0.0;
}

// The bus keeps only the pointer: the source must live until removeSource. Adding a source again
// changes its routing instead of mixing it twice.
void AsioBus::addSource(IAudioReadable* source, int startChannel, bool mono) {
    if (source == nullptr) return;
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    for (auto& s : sources_)
        if (s.source == source) {
            s.startChannel = startChannel;
            s.mono = mono;
            return;
        }
    sources_.push_back({source, startChannel, mono});
}

void AsioBus::removeSource(IAudioReadable* source) {
    // The callback reads sources while holding this mutex, so once this returns the source is no
    // longer in use and may be destroyed.
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    sources_.erase(
        std::remove_if(sources_.begin(), sources_.end(), [source](const AsioSource& s) { return s.source == source; }),
        sources_.end());
}

int AsioBus::sourceCount() {
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    return static_cast<int>(sources_.size());
}

// The callback runs on the driver's thread with sourcesMutex_ held: it must be quick and must not
// add or remove sources or taps, as the mutex is not recursive. The returned key is what
// removeInputTap needs.
int AsioBus::addInputTap(std::function<void(const float*, int, int)> callback) {
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    const int key = nextTapKey_++;
    inputTaps_.push_back({key, std::move(callback)});
    return key;
}

void AsioBus::removeInputTap(int key) {
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    inputTaps_.erase(
        std::remove_if(inputTaps_.begin(), inputTaps_.end(), [key](const AsioInputTap& t) { return t.key == key; }),
        inputTaps_.end());
}

std::vector<AsioBus::DriverEntry> AsioBus::listDrivers() {
    std::vector<DriverEntry> list;
    for (const std::string& server : core::ListDriverServers())
        list.push_back({server, {}});
    return list;
}

// Opens a temporary bus without starting it, so no slot is needed. On failure inputs and outputs
// keep their old values.
bool AsioBus::probeChannels(const std::string& name, int& inputs, int& outputs) {
    auto bus = std::make_unique<AsioBus>();
    if (!bus->open(name)) return false;
    inputs = bus->inputCount();
    outputs = bus->outputCount();
    bus->close();
    return true;
}

void AsioBus::Process(void* self, uint32_t frames) {
    auto* bus = static_cast<AsioBus*>(self);
    // Only a bus that holds its slot is served (the slot table is the program's limit of four running buses).
    if (bus->slot_ >= 0 && gSlots[bus->slot_].load(std::memory_order_acquire) == bus) bus->onBufferSwitch(frames);
}

// Mixes one block and fills every output buffer the driver offers, with silence when there is
// nothing to mix.
void AsioBus::onBufferSwitch(uint32_t frames) {
    // The planes hold bufferSize_ frames; a longer request is mixed up to that size and the rest
    // is zeroed at the end.
    const int n = std::min(static_cast<int>(frames), bufferSize_);
    if (n < 1) return;
    std::fill(outputPlanar_.begin(), outputPlanar_.end(), 0.0f);
    // The driver's thread must not wait for a thread editing the lists. When the lock is taken,
    // this block goes out silent, and neither sources nor taps are called.
    const bool locked = sourcesMutex_.try_lock();
    if (locked) {
        for (const AsioSource& s : sources_) {
            // Read before the channel check, so a source routed to a channel that does not exist
            // is still pulled at the pace of the others.
            s.source->read(sourceScratch_.data(), static_cast<uint64_t>(n));
            if (s.startChannel < 0 || s.startChannel >= outputCount_) continue;
            const float* __restrict block = sourceScratch_.data();
            // Start of the channel's plane: channel 2 with a buffer of 256 begins at sample 512,
            // even when n is shorter.
            float* __restrict left = outputPlanar_.data() + static_cast<size_t>(s.startChannel) * bufferSize_;
            if (s.mono) {
                // Half the sum keeps the mono mix within the range of its inputs: 1.0 and 0.5 add
                // 0.75.
                for (int i = 0; i < n; ++i)
                    left[i] += (block[2 * i] + block[2 * i + 1]) * 0.5f;
            } else if (s.startChannel + 1 < outputCount_) {
                // Both channels in one pass over the block.
                float* __restrict right = left + bufferSize_;
                for (int i = 0; i < n; ++i) {
                    left[i] += block[2 * i];
                    right[i] += block[2 * i + 1];
                }
            } else {
                // A stereo source on the last channel has no place for its right side, so only the
                // left is heard.
                for (int i = 0; i < n; ++i)
                    left[i] += block[2 * i];
            }
        }
        // Interleaving the input is skipped when nobody listens or there is nothing to capture.
        if (!inputTaps_.empty() && inputCount_ > 0 && !driver_.inputMissing()) {
            for (int c = 0; c < inputCount_; ++c) {
                ConvertSamplesToFloat(inputTypes_[c], driver_.inputBuffer(c, frames), convertScratch_.data(), n);
                for (int i = 0; i < n; ++i)
                    inputInterleaved_[static_cast<size_t>(i) * inputCount_ + c] = convertScratch_[i];
            }
            for (const AsioInputTap& t : inputTaps_)
                if (t.callback) t.callback(inputInterleaved_.data(), n, inputCount_);
        }
        sourcesMutex_.unlock();
    }
    for (int c = 0; c < outputCount_; ++c) {
        float* out = driver_.outputBuffer(c, frames);
        if (out == nullptr) continue;
        // The types are Float32LSB, so the sum of several sources is passed on without clamping:
        // two at 0.8 leave as 1.6.
        ConvertFloatToSamples(outputTypes_[c], outputPlanar_.data() + static_cast<size_t>(c) * bufferSize_, out, n);
        if (static_cast<int>(frames) > n) std::fill(out + n, out + frames, 0.0f);
    }
}

// ---- AsioBusRegistry ----

AsioBus* AsioBusRegistry::acquire(const std::string& name, std::string* error) {
    // Opens and starts on the calling thread, so the caller waits for the server. Each bus
    // returned counts as one use and needs one release. A known bus that has stopped is started
    // again; if that fails, its entry and count stay as they were.
    auto it = buses_.find(name);
    if (it != buses_.end()) {
        AsioBus* bus = it->second.bus.get();
        if (bus->running() || bus->start(error)) {
            ++it->second.users;
            return bus;
        }
        return nullptr;
    }
    auto bus = std::make_unique<AsioBus>();
    if (!bus->open(name, error)) return nullptr;
    if (!bus->start(error)) {
        bus->close();
        return nullptr;
    }
    AsioBus* raw = bus.get();
    // Opening serial 0 marks a bus that no ticket opened; abandon ignores ticket 0, so it can
    // never close this one.
    buses_[name] = AsioBusUse{std::move(bus), 1, 0};
    return raw;
}

// Polled by the caller, which keeps the ticket between calls. Null with a ticket means the opening
// is under way: call again with it, or give up through abandon. Null with failed set ends the
// attempt and clears the ticket. A returned bus counts as one use and needs a release.
AsioBus* AsioBusRegistry::acquireNow(const std::string& name, uint64_t& ticket, bool* failed, std::string* error) {
    if (failed != nullptr) *failed = false;
    // Done first, so that an opening which has just ended is already found among the buses or the
    // failures below.
    settle(name);
    auto it = buses_.find(name);
    if (it != buses_.end() && it->second.bus->running()) {
        // An opening the caller still waits for (the driver was opened by acquire meanwhile) has one waiter less.
        if (auto opening = openings_.find(name); opening != openings_.end() && opening->second.serial == ticket)
            --opening->second.waiters;
        ticket = 0;
        ++it->second.users;
        return it->second.bus.get();
    }
    if (ticket != 0) {
        auto opening = openings_.find(name);
        // This caller was counted as a waiter on its first call; returning here keeps repeated
        // polling from counting it again.
        if (opening != openings_.end() && opening->second.serial == ticket) return nullptr;
        auto failure = failures_.find(name);
        // Only the latest failure per name is kept, so a newer one also answers an older ticket:
        // ticket 3 fails on a failure with serial 5, but not on one with serial 2.
        if (failure != failures_.end() && failure->second.first >= ticket) {
            if (failed != nullptr) *failed = true;
            if (error != nullptr) *error = failure->second.second;
            ticket = 0;
            return nullptr;
        }
        // Its opening succeeded, but the bus is gone again (lost, or closed for want of users): opened anew.
        ticket = 0;
    }
    auto opening = openings_.find(name);
    if (opening == openings_.end()) {
        Opening o;
        o.serial = nextOpening_++;
        o.outcome = std::make_shared<OpenOutcome>();
        try {
            // Takes the name and the outcome by value and not the registry, so the thread never
            // touches the maps; the shared outcome is its only link back.
            o.thread = std::thread([name, outcome = o.outcome] {
                auto bus = std::make_unique<AsioBus>();
                // Nobody waits for this thread: a loaded machine gets the time it needs to start the client.
                bus->setAnswerLimit(kBackgroundAnswerLimitMs);
                bus->setGiveUp(&outcome->giveUp);
                std::string why;
                if (bus->open(name, &why) && bus->start(&why)) {
                    // Later starts (after the server was lost) may run where others wait for them.
                    bus->setAnswerLimit(core::MultichannelDriver::kAnswerLimitMs);
                    // The bus outlives the outcome that holds this flag, so it must not keep the
                    // pointer.
                    bus->setGiveUp(nullptr);
                    outcome->bus = std::move(bus);
                } else {
                    bus.reset();
                    outcome->error = why.empty() ? "JACK server se nepodařilo otevřít." : why;
                }
                // Stored last: the release pairs with the acquire in settle, which may then read
                // the bus and the error without a lock.
                outcome->done.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            if (failed != nullptr) *failed = true;
            if (error != nullptr) *error = "JACK server se nepodařilo otevřít.";
            return nullptr;
        }
        opening = openings_.emplace(name, std::move(o)).first;
    }
    // Callers asking for the same name share one opening: two of them leave waiters at 2 and hold
    // the same serial.
    ++opening->second.waiters;
    ticket = opening->second.serial;
    return nullptr;
}

void AsioBusRegistry::abandon(const std::string& name, uint64_t ticket) {
    if (ticket == 0) return;
    settle(name);
    auto opening = openings_.find(name);
    if (opening != openings_.end() && opening->second.serial == ticket) {
        // The opening itself runs on; when it ends with no waiters left, settle closes the bus it
        // made.
        --opening->second.waiters;
        return;
    }
    // Opened for this caller and taken by nobody yet: closed again (another caller still waiting opens it anew).
    auto it = buses_.find(name);
    if (it != buses_.end() && it->second.opening == ticket && it->second.users == 0) {
        std::unique_ptr<AsioBus> bus = std::move(it->second.bus);
        buses_.erase(it);
        closeAside(std::move(bus));
    }
}

void AsioBusRegistry::settleOpenings() {
    for (auto it = openings_.begin(); it != openings_.end();) {
        // settle may erase this entry, so the name is copied and the iterator moved on before the
        // call.
        const std::string name = it->first;
        ++it;
        settle(name);
    }
}

// Collects an ended opening and does nothing while it still runs. A failure is noted for the
// waiters to find, a bus that nobody waits for is closed, and any other goes to adopt.
void AsioBusRegistry::settle(const std::string& name) {
    auto it = openings_.find(name);
    if (it == openings_.end() || !it->second.outcome->done.load(std::memory_order_acquire)) return;
    // The thread has handed everything over and is ending: joined at once.
    it->second.thread.join();
    const std::shared_ptr<OpenOutcome> outcome = std::move(it->second.outcome);
    const uint64_t serial = it->second.serial;
    const int waiters = it->second.waiters;
    openings_.erase(it);
    if (!outcome->bus) {
        failures_[name] = {serial, outcome->error};
        return;
    }
    if (waiters <= 0) {
        closeAside(std::move(outcome->bus));
        return;
    }
    adopt(name, std::move(outcome->bus), serial);
}

// Enters the bus with 0 users, because a waiter is counted only when its next acquireNow picks the
// bus up. The serial lets abandon recognise a bus opened for its ticket.
void AsioBusRegistry::adopt(const std::string& name, std::unique_ptr<AsioBus> bus, uint64_t serial) {
    auto it = buses_.find(name);
    if (it == buses_.end()) {
        buses_[name] = AsioBusUse{std::move(bus), 0, serial};
        return;
    }
    // Opened by acquire meanwhile: that one stays.
    if (it->second.bus->running()) {
        closeAside(std::move(bus));
        return;
    }
    // The driver's earlier bus went away; whoever still holds it keeps it until they release it.
    if (it->second.users > 0)
        retired_.push_back(std::move(it->second));
    else
        closeAside(std::move(it->second.bus));
    // The old bus has been moved out by now, so overwriting the entry closes nothing here.
    it->second = AsioBusUse{std::move(bus), 0, serial};
}

void AsioBusRegistry::closeAside(std::unique_ptr<AsioBus> bus) {
    if (!bus) return;
    // Closing stops the driver's helper and waits for it (up to seconds when it hangs): the caller, often the
    // interface, goes on at once. Closers that have ended are collected here.
    closing_.erase(std::remove_if(closing_.begin(), closing_.end(),
                                  [](Closing& c) {
                                      if (!c.done->load(std::memory_order_acquire)) return false;
                                      c.thread.join();
                                      return true;
                                  }),
                   closing_.end());
    // Shared by the thread and its entry in closing_, so a later call can see that the closer has
    // ended and join it without waiting.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([b = std::move(bus), done]() mutable {
            b.reset();
            done->store(true, std::memory_order_release);
        });
        closing_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        // No thread to be had: the closer that owned the bus has closed it here.
    }
}

AsioBusRegistry::~AsioBusRegistry() {
    closeAll();
}

void AsioBusRegistry::closeAll() {
    // All openings are told to give up before the first join, so they wind down together instead
    // of one after another.
    for (auto& [name, opening] : openings_)
        opening.outcome->giveUp.store(true, std::memory_order_release);
    for (auto& [name, opening] : openings_)
        if (opening.thread.joinable()) opening.thread.join();
    openings_.clear();
    for (Closing& c : closing_)
        if (c.thread.joinable()) c.thread.join();
    closing_.clear();
    // The remaining buses are closed on this thread whatever their user counts, so pointers handed
    // out earlier are invalid afterwards.
    buses_.clear();
    retired_.clear();
}

// Gives back one use from acquire or acquireNow; the last one closes the bus aside. Null and
// unknown pointers are ignored.
void AsioBusRegistry::release(AsioBus* bus) {
    if (bus == nullptr) return;
    for (auto it = buses_.begin(); it != buses_.end(); ++it) {
        if (it->second.bus.get() != bus) continue;
        if (--it->second.users > 0) return;
        std::unique_ptr<AsioBus> owned = std::move(it->second.bus);
        buses_.erase(it);
        closeAside(std::move(owned));
        return;
    }
    // A bus replaced by adopt while in use is no longer under its name and is found only here.
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
        if (it->bus.get() != bus) continue;
        if (--it->users > 0) return;
        std::unique_ptr<AsioBus> owned = std::move(it->bus);
        retired_.erase(it);
        closeAside(std::move(owned));
        return;
    }
}

// Does not count as a use, so the pointer holds only as long as somebody else keeps the bus.
AsioBus* AsioBusRegistry::find(const std::string& name) const {
    auto it = buses_.find(name);
    return it == buses_.end() ? nullptr : it->second.bus.get();
}

int AsioBusRegistry::users(const std::string& name) const {
    auto it = buses_.find(name);
    return it == buses_.end() ? 0 : it->second.users;
}

// An entered bus answers directly and refreshes the cache; otherwise the cached counts are used,
// and only an unknown name is probed by opening a client. A failed probe is cached as well, so the
// name is not probed again.
const AsioChannelCounts& AsioBusRegistry::channelCounts(const std::string& name) {
    if (AsioBus* bus = find(name)) {
        AsioChannelCounts& c = channelCache_[name];
        c.inputs = bus->inputCount();
        c.outputs = bus->outputCount();
        return c;
    }
    auto it = channelCache_.find(name);
    if (it != channelCache_.end()) return it->second;
    AsioChannelCounts counts;
    if (!AsioBus::probeChannels(name, counts.inputs, counts.outputs)) counts = {};
    return channelCache_[name] = counts;
}

} // namespace audio

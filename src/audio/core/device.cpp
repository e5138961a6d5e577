#include "audio/core/device.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace audio::core {

bool DeviceId::operator==(const DeviceId& other) const {
    return std::memcmp(bytes, other.bytes, DeviceIdSize) == 0;
}

std::string DeviceId::name() const {
    return std::string(bytes, strnlen(bytes, DeviceIdSize));
}

DeviceId DeviceId::FromName(const std::string& name) {
    DeviceId id;
    std::memcpy(id.bytes, name.data(), std::min(name.size(), DeviceIdSize - 1));
    return id;
}

namespace {
// SDL keeps a thread's error text in storage of its own, which it frees only for the threads it started itself. A
// thread of ours that called into it (a route check, a device opened on a worker) hands that storage back when it
// ends; otherwise every such thread leaves a little behind.
struct SdlThreadStorage {
    ~SdlThreadStorage() { SDL_TLSCleanup(); }
};

void NoteSdlThread() {
    thread_local SdlThreadStorage storage;
    (void)&storage;
}

// SDL hands out names from its device list, which a list read on another thread may rebuild: reads of the list
// take turns. Held only while names are copied, never while a device opens.
std::mutex& DeviceListMutex() {
    NoteSdlThread();
    static std::mutex mutex;
    return mutex;
}

// Devices that went away: SDL marks an open device stopped and then posts its removal, from the thread that saw it
// go (the device's own thread, or the one that follows the system's device list). The count goes up with every
// removal and with every closing device; the watchers of the open devices sleep on it, so that an idle player has
// no thread that wakes to look.
std::atomic<uint32_t> g_deviceChanges{0};

void NoteDeviceChange() {
    g_deviceChanges.fetch_add(1, std::memory_order_seq_cst);
    g_deviceChanges.notify_all();
}

int SDLCALL WatchSdlEvents(void*, SDL_Event* event) {
    if (event->type == SDL_AUDIODEVICEREMOVED) NoteDeviceChange();
    return 1;
}
} // namespace

Context::~Context() {
    uninit();
}

Result Context::init() {
    if (initialised_) return Result::Success;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Result::NoBackend;
    // SDL starts its events with the audio: the removals of devices reach the watch from now on. SDL drops its
    // watches once nothing it runs needs events any more; this one goes before the audio does.
    SDL_AddEventWatch(WatchSdlEvents, this);
    initialised_ = true;
    return Result::Success;
}

void Context::uninit() {
    if (!initialised_) return;
    SDL_DelEventWatch(WatchSdlEvents, this);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    initialised_ = false;
}

uint32_t Context::deviceChannels(DeviceType type, const DeviceId* id) const {
    if (!initialised_) return 0;
    const int iscapture = type == DeviceType::Capture ? 1 : 0;
    SDL_AudioSpec spec{};
    std::lock_guard<std::mutex> lock(DeviceListMutex());
    if (id == nullptr || id->name().empty()) {
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, iscapture) != 0) return 0;
        SDL_free(name);
        return spec.channels;
    }
    const int count = SDL_GetNumAudioDevices(iscapture);
    for (int i = 0; i < count; ++i) {
        const char* n = SDL_GetAudioDeviceName(i, iscapture);
        if (n != nullptr && id->name() == n && SDL_GetAudioDeviceSpec(i, iscapture, &spec) == 0) return spec.channels;
    }
    return 0;
}

const char* Context::backendName() const {
    if (!initialised_) return "?";
    const char* name = SDL_GetCurrentAudioDriver();
    return name != nullptr ? name : "?";
}

Result Context::getDevices(std::vector<DeviceInfo>* playback, std::vector<DeviceInfo>* capture) {
    if (playback != nullptr) playback->clear();
    if (capture != nullptr) capture->clear();
    if (!initialised_) return Result::DeviceNotInitialised;
    std::lock_guard<std::mutex> lock(DeviceListMutex());
    for (int iscapture = 0; iscapture < 2; ++iscapture) {
        std::vector<DeviceInfo>* list = iscapture ? capture : playback;
        if (list == nullptr) continue;
        std::string defaultName;
        char* name = nullptr;
        SDL_AudioSpec spec;
        if (SDL_GetDefaultAudioInfo(&name, &spec, iscapture) == 0 && name != nullptr) {
            defaultName = name;
            SDL_free(name);
        }
        const int count = SDL_GetNumAudioDevices(iscapture);
        bool defaultSeen = false;
        for (int i = 0; i < count; ++i) {
            const char* n = SDL_GetAudioDeviceName(i, iscapture);
            if (n == nullptr) continue;
            DeviceInfo info;
            info.name = n;
            info.id = DeviceId::FromName(info.name);
            // Only the first device of the default's name is marked: identical names share one identifier.
            info.isDefault = !defaultSeen && !defaultName.empty() && info.name == defaultName;
            defaultSeen = defaultSeen || info.isDefault;
            list->push_back(std::move(info));
        }
        // Without a name for the default, the first device stands for it (SDL opens it by default).
        if (!defaultSeen && !list->empty() && defaultName.empty()) list->front().isDefault = true;
    }
    return Result::Success;
}

namespace {

// Drivers that only have a default device (disk, dummy) list it under a generic name that is not a real device
// name: selecting it means "the default".
bool IsNamelessDefault(const std::string& name, bool capture) {
    std::lock_guard<std::mutex> lock(DeviceListMutex());
    char* defaultName = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&defaultName, &spec, capture ? 1 : 0) == 0) {
        SDL_free(defaultName);
        return false;
    }
    if (SDL_GetNumAudioDevices(capture ? 1 : 0) != 1) return false;
    const char* only = SDL_GetAudioDeviceName(0, capture ? 1 : 0);
    return only != nullptr && name == only;
}

} // namespace

struct DeviceState {
    Device* owner = nullptr;
    DeviceConfig config;
    SDL_AudioDeviceID id = 0;
    SDL_AudioSpec spec{};
    std::string name;
    std::atomic<bool> started{false};
    std::atomic<bool> lost{false};
    std::atomic<uint64_t> callbacks{0};

    std::thread watcher;
    std::mutex watchMutex; // the owner the watcher names changes under it
    std::atomic<bool> quit{false};

    // Sleeping through silence: wake counts the calls of Device::wake (and of stop and uninit); the callback reads it
    // before it fills a block, and sleeps on that value, so a wake that comes while the block is being filled is
    // never missed. stayAwake is set by stop and uninit, which must not wait on a sleeping callback: SDL holds the
    // device's lock while the callback runs.
    std::atomic<uint32_t> wakes{0};
    std::atomic<bool> stayAwake{false};
    std::atomic<uint64_t> sleeps{0};
    bool sleepAsked = false; // the device's thread only

    static void SDLCALL Callback(void* user, Uint8* stream, int len) {
        auto* s = static_cast<DeviceState*>(user);
        const uint32_t frames = static_cast<uint32_t>(len) / (sizeof(float) * s->spec.channels);
        s->callbacks.fetch_add(1, std::memory_order_relaxed);
        for (;;) {
            const uint32_t seen = s->wakes.load(std::memory_order_seq_cst);
            s->sleepAsked = false;
            if (s->config.type == DeviceType::Playback) {
                s->config.dataCallback(s->owner, reinterpret_cast<float*>(stream), nullptr, frames);
            } else {
                s->config.dataCallback(s->owner, nullptr, reinterpret_cast<const float*>(stream), frames);
            }
            if (!s->sleepAsked || s->stayAwake.load(std::memory_order_seq_cst)) return;
            s->sleeps.fetch_add(1, std::memory_order_relaxed);
            s->wakes.wait(seen, std::memory_order_seq_cst);
        }
    }

    void wakeCallback() {
        wakes.fetch_add(1, std::memory_order_seq_cst);
        wakes.notify_all();
    }

    // Watches for the device going away: SDL reports it as a device that stopped without being paused, and posts
    // its removal then. The watcher sleeps until a device goes or closes (any device: a look at one's own status
    // is cheap), so it costs nothing while nothing happens.
    void watch() {
        for (;;) {
            const uint32_t seen = g_deviceChanges.load(std::memory_order_seq_cst);
            if (quit.load(std::memory_order_seq_cst)) return;
            if (!lost.load() && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED) {
                lost.store(true);
                started.store(false);
                if (config.notificationCallback != nullptr) {
                    Device* reported = nullptr;
                    {
                        std::lock_guard<std::mutex> lock(watchMutex);
                        reported = owner;
                    }
                    config.notificationCallback(reported, DeviceNotification::Lost);
                }
            }
            g_deviceChanges.wait(seen, std::memory_order_seq_cst);
        }
    }
};

Device::~Device() {
    uninit();
}

Result Device::init(Context* context, const DeviceConfig& config) {
    uninit();
    if (config.dataCallback == nullptr) return Result::InvalidArgs;
    if (context == nullptr || !context->isInitialised()) return Result::DeviceNotInitialised;
    NoteSdlThread();
    auto* s = new (std::nothrow) DeviceState();
    if (s == nullptr) return Result::OutOfMemory;
    s->owner = this;
    s->config = config;
    const bool capture = config.type == DeviceType::Capture;
    SDL_AudioSpec want{};
    want.freq = config.sampleRate != 0 ? static_cast<int>(config.sampleRate) : 48000;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(config.channels != 0 ? std::min<uint32_t>(config.channels, 255) : 2);
    want.samples = static_cast<Uint16>(
        config.periodSizeInFrames != 0 ? std::min<uint32_t>(config.periodSizeInFrames, 32768) : 512);
    want.callback = &DeviceState::Callback;
    want.userdata = s;
    int allowed = 0;
    if (config.sampleRate == 0) allowed |= SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    if (config.channels == 0) allowed |= SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    if (config.periodSizeInFrames == 0) allowed |= SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    s->name = config.id != nullptr ? config.id->name() : std::string();
    const char* openName = s->name.empty() ? nullptr : s->name.c_str();
    if (openName != nullptr && IsNamelessDefault(s->name, capture)) openName = nullptr;
    s->id = SDL_OpenAudioDevice(openName, capture ? 1 : 0, &want, &s->spec, allowed);
    if (s->id == 0) {
        delete s;
        return Result::FailedToOpenDevice;
    }
    if (s->spec.channels == 0 || s->spec.format != AUDIO_F32SYS) {
        SDL_CloseAudioDevice(s->id);
        delete s;
        return Result::FailedToOpenDevice;
    }
    state_ = s;
    try {
        s->watcher = std::thread([s] { s->watch(); });
    } catch (const std::exception&) {
        SDL_CloseAudioDevice(s->id);
        delete s;
        state_ = nullptr;
        return Result::OutOfMemory;
    }
    return Result::Success;
}

void Device::takeFrom(Device& other) {
    if (&other == this) return;
    uninit();
    DeviceState* s = other.state_;
    if (s == nullptr) return;
    // The watcher names the owner when it reports a loss: it is changed under the watcher's lock.
    std::lock_guard<std::mutex> lock(s->watchMutex);
    s->owner = this;
    state_ = s;
    other.state_ = nullptr;
}

void Device::uninit() {
    DeviceState* s = state_;
    if (s == nullptr) return;
    s->quit.store(true, std::memory_order_seq_cst);
    NoteDeviceChange();
    if (s->watcher.joinable()) s->watcher.join();
    s->stayAwake.store(true);
    s->wakeCallback();
    SDL_CloseAudioDevice(s->id); // returns once the callback thread has ended
    delete s;
    state_ = nullptr;
}

Result Device::start() {
    DeviceState* s = state_;
    if (s == nullptr) return Result::DeviceNotInitialised;
    if (SDL_GetAudioDeviceStatus(s->id) == SDL_AUDIO_STOPPED) return Result::FailedToStartDevice;
    // Pausing takes SDL's device lock, which a callback sleeping through silence holds (a start on a running
    // device): it is kept from sleeping until the lock is had.
    s->stayAwake.store(true);
    s->wakeCallback();
    SDL_PauseAudioDevice(s->id, 0);
    s->stayAwake.store(false);
    s->started.store(true);
    // The watcher may have taken the device as lost since the look above: it marks it lost before it marks it
    // stopped, so a loss not seen here leaves the device stopped after the watcher's report.
    if (s->lost.load()) {
        s->started.store(false);
        return Result::FailedToStartDevice;
    }
    if (s->config.notificationCallback != nullptr) s->config.notificationCallback(this, DeviceNotification::Started);
    return Result::Success;
}

Result Device::stop() {
    DeviceState* s = state_;
    if (s == nullptr) return Result::DeviceNotInitialised;
    s->stayAwake.store(true);
    s->wakeCallback();              // a sleeping callback holds the device lock
    SDL_PauseAudioDevice(s->id, 1); // takes the device lock: no callback runs after this returns
    s->started.store(false);
    if (s->config.notificationCallback != nullptr) s->config.notificationCallback(this, DeviceNotification::Stopped);
    return Result::Success;
}

bool Device::isStarted() const {
    return state_ != nullptr && state_->started.load();
}
bool Device::isLost() const {
    return state_ != nullptr && state_->lost.load();
}
DeviceType Device::type() const {
    return state_ != nullptr ? state_->config.type : DeviceType::Playback;
}
uint32_t Device::channels() const {
    return state_ != nullptr ? state_->spec.channels : 0;
}
uint32_t Device::sampleRate() const {
    return state_ != nullptr ? static_cast<uint32_t>(state_->spec.freq) : 0;
}
uint32_t Device::periodSizeInFrames() const {
    return state_ != nullptr ? state_->spec.samples : 0;
}
uint32_t Device::periods() const {
    return state_ != nullptr ? 1 : 0;
}
uint32_t Device::bufferSizeInFrames() const {
    return periodSizeInFrames() * periods();
}

const std::string& Device::name() const {
    static const std::string kEmpty;
    return state_ != nullptr ? state_->name : kEmpty;
}

void* Device::userData() const {
    return state_ != nullptr ? state_->config.userData : nullptr;
}
uint64_t Device::callbackCount() const {
    return state_ != nullptr ? state_->callbacks.load() : 0;
}

void Device::sleepAfterThisCallback() {
    if (state_ != nullptr) state_->sleepAsked = true;
}

void Device::stayAwakeAfterThisCallback() {
    if (state_ != nullptr) state_->sleepAsked = false;
}

void Device::wake() {
    if (state_ != nullptr) state_->wakeCallback();
}

uint64_t Device::sleepCount() const {
    return state_ != nullptr ? state_->sleeps.load() : 0;
}

} // namespace audio::core

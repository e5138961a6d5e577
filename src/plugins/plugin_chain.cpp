/*
 * Passes interleaved audio through an ordered list of plug-ins and lets that list change between
 * blocks. Requests wait in queue_; startNextLoad loads one and applyLoaded puts it into slots_,
 * while flushPendingLoads does both for the whole queue. Requests outside the permitted folders
 * are parked in missing_ until retryMissing queues them again. chainMutex_ guards the slots and
 * buffers, and process only tries to take it, so work under that lock should stay short.
 */
#include "plugins/plugin_chain.h"

#include "platform/log.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_loader.h"

#include <algorithm>

namespace vst {
namespace {

// GateMutex must be held for every use of Gate. Both are function statics, so they exist from
// their first use whatever the start-up order of other globals.
std::mutex& GateMutex() {
    static std::mutex m;
    return m;
}
PluginChain::PathGate& Gate() {
    static PluginChain::PathGate gate;
    return gate;
}

bool PathAllowed(const std::string& path) {
    PluginChain::PathGate gate;
    {
        std::lock_guard<std::mutex> lock(GateMutex());
        // Copied so that the gate runs without the lock; a gate that itself called setPathGate
        // would otherwise deadlock.
        gate = Gate();
    }
    // A gate that is set decides alone; the folder checks apply only without one.
    return gate ? gate(path) : PluginCatalog::instance().coversPath(path) || InSystemPluginFolder(path);
}

} // namespace

void PluginChain::setPathGate(PathGate gate) {
    std::lock_guard<std::mutex> lock(GateMutex());
    Gate() = std::move(gate);
}

PluginChain::~PluginChain() {
    // Plug-ins unload themselves (closing open editors); nothing may process any more.
    std::lock_guard<std::mutex> lock(chainMutex_);
    slots_.clear();
    recountAudible();
    // A plug-in that was loaded but not yet applied is held here and not in a slot.
    loadedPlugin_.reset();
}

// The caller holds chainMutex_. It must run after each change to the slots or their bypass flags;
// audible_ is atomic, so it can be read without the mutex.
void PluginChain::recountAudible() {
    int n = 0;
    for (const Slot& s : slots_)
        if (!s.bypass && s.plugin) ++n;
    audible_.store(n, std::memory_order_release);
}

void PluginChain::configure(double sampleRate, int channels, int maxBlock) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    sampleRate_ = sampleRate;
    channels_ = channels < 1 ? 2 : channels;
    // Plug-ins are told a block they handle well and never get a longer one: larger blocks are split (some, a
    // reverb among them, fail quietly at 4096).
    maxBlock_ = maxBlock < 1 ? kLargestPluginBlock : std::min(maxBlock, kLargestPluginBlock);
    inBuffers_.assign(static_cast<size_t>(channels_), std::vector<float>(static_cast<size_t>(maxBlock_), 0.0f));
    outBuffers_.assign(static_cast<size_t>(channels_), std::vector<float>(static_cast<size_t>(maxBlock_), 0.0f));
    // assign may have moved the sample data, so the old pointers are dropped and taken again.
    inPtrs_.clear();
    outPtrs_.clear();
    for (int c = 0; c < channels_; ++c) {
        inPtrs_.push_back(inBuffers_[c].data());
        outPtrs_.push_back(outBuffers_[c].data());
    }
    for (Slot& s : slots_)
        if (s.plugin && s.plugin->isLoaded()) s.plugin->prepare(sampleRate_, channels_, maxBlock_);
}

// Works in place. When the chain is locked or empty, or the channel count differs from the
// configured one, the samples stay as they came in.
void PluginChain::process(float* interleaved, int channels, uint64_t frames) {
    if (interleaved == nullptr || frames == 0) return;
    std::unique_lock<std::mutex> lock(chainMutex_, std::try_to_lock);
    if (!lock.owns_lock() || slots_.empty() || inBuffers_.empty() || channels != channels_) return;
    const size_t ch = static_cast<size_t>(channels);
    uint64_t done = 0;
    while (done < frames) {
        // With maxBlock_ at 512, 1200 frames run as 512, 512 and 176.
        const int n = static_cast<int>(std::min<uint64_t>(frames - done, static_cast<uint64_t>(maxBlock_)));
        float* block = interleaved + done * ch;
        for (size_t c = 0; c < ch; ++c) {
            float* dst = inBuffers_[c].data();
            for (int f = 0; f < n; ++f)
                dst[f] = block[f * ch + c];
        }
        for (Slot& s : slots_)
            if (!s.bypass && s.plugin && s.plugin->isLoaded())
                s.plugin->process(inPtrs_.data(), outPtrs_.data(), channels, n);
        for (size_t c = 0; c < ch; ++c) {
            const float* src = inBuffers_[c].data();
            for (int f = 0; f < n; ++f)
                block[f * ch + c] = src[f];
        }
        done += static_cast<uint64_t>(n);
    }
}

void PluginChain::append(std::unique_ptr<PluginInstance> plugin, bool bypass) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    slots_.push_back(Slot{std::move(plugin), bypass});
    recountAudible();
}

// Only a path that passes PathRejectReason but lies outside the folders is parked in missing_; an
// empty or rejected one goes on to LoadPlugin.
std::unique_ptr<PluginInstance> PluginChain::loadRequest(const PluginLoadRequest& request) {
    if (!request.path.empty() && PathRejectReason(request.path) == nullptr && !PathAllowed(request.path)) {
        // A stored list may name any file on disk; only plug-ins in the user's plug-in folders or the system's are
        // loaded from it.
        platform::Log("plugin CHYBI (mimo slozky pluginu - nenahran, dokud uzivatel slozku neprida): %s",
                      request.path.c_str());
        missing_.push_back(request);
        return nullptr;
    }
    return LoadPlugin(request.path, request.vst3Class, sampleRate_, channels_, maxBlock_);
}

// Returns the new slot's index, or -1 when loading fails. Flushing first keeps the order: with two
// slots and one queued plug-in that loads, the new one gets index 3. The load itself runs before
// the lock is taken.
int PluginChain::loadNow(const std::string& path, const std::string& vst3Class) {
    flushPendingLoads();
    auto plugin = LoadPlugin(path, vst3Class, sampleRate_, channels_, maxBlock_);
    if (!plugin) return -1;
    std::lock_guard<std::mutex> lock(chainMutex_);
    slots_.push_back(Slot{std::move(plugin), false});
    recountAudible();
    return static_cast<int>(slots_.size()) - 1;
}

void PluginChain::enqueue(PluginLoadRequest request) {
    queue_.push_back(std::move(request));
}

// Loads within this call and keeps the result for applyLoaded, one request at a time. False means
// that nothing is waiting.
bool PluginChain::startNextLoad() {
    if (loadInFlight_) return true;
    if (queue_.empty()) return false;
    inFlightRequest_ = std::move(queue_.front());
    queue_.erase(queue_.begin());
    loadInFlight_ = true;
    loadDone_ = false;
    const PluginLoadRequest request = inFlightRequest_;
    loadedPlugin_ = loadRequest(request);
    loadDone_ = true;
    return true;
}

// Returns true for a failed load too, because its request has been dealt with.
bool PluginChain::applyLoaded() {
    if (!loadInFlight_ || !loadDone_) return false;
    loadInFlight_ = false;
    std::unique_ptr<PluginInstance> plugin = std::move(loadedPlugin_);
    if (plugin) {
        // The saved state goes in before the plug-in becomes audible.
        if (!inFlightRequest_.state.empty()) plugin->setState(inFlightRequest_.state);
        append(std::move(plugin), inFlightRequest_.bypass);
    }
    inFlightRequest_ = PluginLoadRequest{};
    return true;
}

void PluginChain::flushPendingLoads() {
    // The request in flight left the queue first, so it is appended before the others.
    if (loadInFlight_) {
        loadDone_ = true;
        applyLoaded();
    }
    while (!queue_.empty()) {
        PluginLoadRequest request = std::move(queue_.front());
        queue_.erase(queue_.begin());
        auto plugin = loadRequest(request);
        if (!plugin) continue;
        if (!request.state.empty()) plugin->setState(request.state);
        append(std::move(plugin), request.bypass);
    }
}

// Listed in the order in which they would be appended; parked requests are not included.
std::vector<PluginLoadRequest> PluginChain::pendingRequests() const {
    std::vector<PluginLoadRequest> list;
    if (loadInFlight_) list.push_back(inFlightRequest_);
    list.insert(list.end(), queue_.begin(), queue_.end());
    return list;
}

// Loads nothing by itself. A request that is still outside the folders returns to missing_ when
// its turn comes.
void PluginChain::retryMissing() {
    for (PluginLoadRequest& r : missing_)
        queue_.push_back(std::move(r));
    missing_.clear();
}

void PluginChain::remove(int index) {
    flushPendingLoads();
    // Declared outside the locked block, so the plug-in is destroyed after the mutex is released
    // and process is not shut out meanwhile.
    std::unique_ptr<PluginInstance> gone;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (index < 0 || index >= static_cast<int>(slots_.size())) return;
        gone = std::move(slots_[index].plugin);
        slots_.erase(slots_.begin() + index);
        recountAudible();
    }
}

void PluginChain::move(int from, int to) {
    flushPendingLoads();
    std::lock_guard<std::mutex> lock(chainMutex_);
    const int n = static_cast<int>(slots_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    Slot s = std::move(slots_[from]);
    slots_.erase(slots_.begin() + from);
    // "to" is the final index: moving 0 to 2 in A, B, C leaves B, C, and inserting at 2 gives B,
    // C, A.
    slots_.insert(slots_.begin() + to, std::move(s));
}

void PluginChain::setBypass(int index, bool bypass) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    if (index >= 0 && index < static_cast<int>(slots_.size())) slots_[index].bypass = bypass;
    recountAudible();
}

// Waiting requests are dropped without being loaded, and the removed plug-ins are destroyed after
// the lock is released.
void PluginChain::clear() {
    queue_.clear();
    missing_.clear();
    std::vector<Slot> gone;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        gone.swap(slots_);
        recountAudible();
    }
}

// Plug-ins run one after another, so delays add up over the slots that process would run: 64, a
// bypassed 256 and 128 give 192.
int PluginChain::latencySamples() const {
    int total = 0;
    for (const Slot& s : slots_)
        if (!s.bypass && s.plugin && s.plugin->isLoaded()) total += s.plugin->latencySamples();
    return total;
}

} // namespace vst

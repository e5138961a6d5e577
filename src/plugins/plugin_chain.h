#pragma once

#include "plugins/plugin_instance.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The ordered plug-ins of one audio insert point (a playlist's engine, a rack of the mix). The owner's audio
// callback calls `process` between the two phases of its built-in effects.
//
// Plug-ins arrive two ways: the user adds one (`loadNow`, loaded at once), or saved chains come back as load
// requests (`enqueue`) that the per-frame service loads one at a time (`startNextLoad`, then `applyLoaded` in a later
// frame). A queued request is loaded only when its file lies in an accepted plug-in folder or a system one (see
// `setPathGate`); otherwise it is kept aside as missing, logged, and still saved, until `retryMissing` after the
// folders changed.
//
// Threads: `process` runs on the audio thread and only try-locks the chain's mutex: when the lock is busy, or the
// block does not match the configured channel count, the block passes through unchanged. Everything else runs on the
// UI thread; every change of the slots or buffers happens under the mutex, and plug-ins are destroyed after it is
// released. The UI thread reads `slots()` without the lock (only it changes the list).
namespace vst {

class PluginChain {
public:
    struct Slot {
        std::unique_ptr<PluginInstance> plugin;
        bool bypass = false;
    };

    PluginChain() = default;
    ~PluginChain();
    PluginChain(const PluginChain&) = delete;
    PluginChain& operator=(const PluginChain&) = delete;

    // The longest block a plug-in is ever announced or handed, in frames.
    static constexpr int kLargestPluginBlock = 1024;

    // Called whenever the owner's output opens or changes, with the output's block (a device's period): channels
    // below 1 become 2; the block is capped at kLargestPluginBlock, and below 1 it is kLargestPluginBlock.
    // Prepares every loaded plug-in again.
    void configure(double sampleRate, int channels, int maxBlock);
    // Audio thread: processes the interleaved block in place, in chunks of at most maxBlock frames.
    void process(float* interleaved, int channels, uint64_t frames);

    // Loads a plug-in at once after every pending request; the index of its slot, or -1 when it failed.
    int loadNow(const std::string& path, const std::string& vst3Class);
    void enqueue(PluginLoadRequest request);
    // Starts the next queued load (runs it on this thread); true when one is in flight afterwards.
    bool startNextLoad();
    // Hands a finished load over into the chain (with its saved state and bypass); true when one was in flight
    // and done, also when it had failed and nothing was appended.
    bool applyLoaded();
    bool loadInFlight() const { return loadInFlight_; }
    // Completes every pending load at once.
    void flushPendingLoads();
    // The in-flight request first (when there is one), then the queue in order.
    std::vector<PluginLoadRequest> pendingRequests() const;
    // How many requests pendingRequests would list, without copying their states.
    size_t pendingCount() const { return queue_.size() + (loadInFlight_ ? 1 : 0); }
    // Requests refused because their file lies outside the accepted plug-in folders; kept so they are saved again.
    const std::vector<PluginLoadRequest>& missingRequests() const { return missing_; }
    // Puts the missing requests back at the end of the queue (after the plug-in folders changed).
    void retryMissing();

    void remove(int index);
    void move(int from, int to);
    void setBypass(int index, bool bypass);
    // Drops the queue, the missing requests and every plug-in; a load in flight is still handed over later.
    void clear();

    const std::vector<Slot>& slots() const { return slots_; }
    // True while a plug-in that is not bypassed is in the chain (any thread: the audio side asks it every block).
    bool hasAudible() const { return audible_.load(std::memory_order_acquire) > 0; }
    // Sum of the latencies of the active plug-ins, in frames (UI thread).
    int latencySamples() const;
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int maxBlock() const { return maxBlock_; }

    // Decides whether a queued request's file may be loaded. The default asks the plug-in catalogue whether the
    // file lies in one of its accepted folders, or in one of the system's plug-in folders. Tests and embedders may
    // replace it (null restores the default).
    using PathGate = std::function<bool(const std::string& path)>;
    static void setPathGate(PathGate gate);

private:
    std::unique_ptr<PluginInstance> loadRequest(const PluginLoadRequest& request);
    void append(std::unique_ptr<PluginInstance> plugin, bool bypass);
    void recountAudible(); // under chainMutex_, after every change of the slots

    mutable std::mutex chainMutex_;
    std::vector<Slot> slots_;
    std::atomic<int> audible_{0};
    std::vector<PluginLoadRequest> queue_;
    std::vector<PluginLoadRequest> missing_;
    bool loadDone_ = false;
    bool loadInFlight_ = false;
    PluginLoadRequest inFlightRequest_;
    std::unique_ptr<PluginInstance> loadedPlugin_;
    double sampleRate_ = 48000.0;
    int channels_ = 2;
    int maxBlock_ = kLargestPluginBlock;
    std::vector<std::vector<float>> inBuffers_, outBuffers_;
    std::vector<float*> inPtrs_, outPtrs_;
};

} // namespace vst

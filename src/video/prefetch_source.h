#pragma once

#include "video/picture/video_types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A packet source that reads the container's source ahead on a thread of its own, so that slow reads (network
// files, HLS, large chunks) never stall the engine's decoding. From construction on only the prefetch thread calls
// the inner source; the engine's requests that must reach it (seek, subtitle track, clip audio, resync) are posted
// to that thread and answered within a time limit (seek 10 s, the others 5 s; an unanswered request returns false
// and stays posted).
//
// Threads: the engine's reader thread calls every operation; waitingForData may be asked from any thread;
// interrupt from the thread that closes the engine. shutdownSource joins the prefetch thread within 1500 ms; when
// it cannot, the object is abandoned and its owner must leave it alive.
namespace video {

struct PrefetchPacket {
    std::vector<uint8_t> bytes;
    double time = -1.0;
    bool keyframe = false;
};

struct PrefetchStats {
    uint64_t packetsHandedOut = 0;
    uint64_t emptyWaits = 0; // readPacket found the queue empty before the end
    double totalWaitMs = 0.0;
    double longestWaitMs = 0.0;
    uint64_t queuedBytes = 0;
    uint64_t queuedPackets = 0;
    uint64_t peakQueuedBytes = 0;
    uint64_t seeksKeptQueue = 0;
    uint64_t bytesKeptBySeeks = 0;
};

class PrefetchPacketSource : public VideoPacketSource {
public:
    // Takes over inner; byteLimit 0 = 8 MiB; clipWaitMs > 0 holds reading back until a clip audio is attached or
    // the time passes.
    explicit PrefetchPacketSource(std::unique_ptr<VideoPacketSource> inner, uint64_t byteLimit = 0,
                                  unsigned clipWaitMs = 0);
    ~PrefetchPacketSource() override;

    bool readPacket(std::vector<uint8_t>& packet) override;
    double lastPacketTime() const override { return lastTime_; }
    bool lastPacketIsKeyframe() const override { return lastKeyframe_; }
    bool seek(double target, double* landedAt) override;
    bool seekLeftReaderIntact() override;
    double keyframeAfterSeek() override;
    bool waitingForData() override { return waitingForData_.load(); }
    void setSeekSnappedToKeyframe(bool snapped) override;
    void resyncClipAudio(double clock) override;
    void interrupt() override;
    bool isAbandoned() const override { return abandoned_.load(); }
    bool shutdownSource() override;
    std::vector<double> keyframeTimes() override { return {}; }
    double duration() override { return cachedDuration_; }
    bool selectSubtitleTrack(int track) override;
    bool takeSubtitleCues(std::vector<SubtitleCue>& out) override;
    bool attachClipAudio(audio::ClipAudio* clip, int track) override;
    std::vector<AudioTrack> audioTracks() override { return audioTrackList_; }

    PrefetchStats statistics();

private:
    void prefetchLoop();
    bool requestPending() const;
    void addTally(int64_t bytes);

    std::unique_ptr<VideoPacketSource> inner_;
    uint64_t byteLimit_;
    std::deque<PrefetchPacket> queue_;
    // The storage of packets the reader is done with, for the next reads: a film's packets then reuse a few buffers
    // instead of each taking fresh memory.
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t queuedBytes_ = 0;
    int64_t tallyBytes_ = 0; // what this source added to the process's "pakety" memory counter
    std::mutex mutex_;
    std::condition_variable workSignal_, dataSignal_, seekSignal_, subtitleSignal_, clipSignal_;
    std::thread thread_;
    bool threadRunning_ = false;
    bool stopping_ = false;
    std::atomic<bool> abandoned_{false};
    bool endOfStream_ = false;
    std::atomic<bool> waitingForData_{false};
    bool seekRequested_ = false, seekOk_ = false, seekAnswered_ = false, seekLeftIntact_ = false;
    double seekTarget_ = 0.0, seekLanded_ = 0.0, seekKeyAfter_ = -1.0;
    bool seekSnapped_ = false;
    std::vector<SubtitleCue> collectedCues_;
    int subtitleRequest_ = -2;
    bool subtitleAnswered_ = false, subtitleOk_ = false;
    audio::ClipAudio* clipRequest_ = nullptr;
    int clipTrack_ = -2;
    bool clipAnswered_ = false, clipOk_ = false;
    double resyncRequest_ = -1.0;
    bool waitingForClip_ = false, clipAttached_ = false;
    std::chrono::steady_clock::time_point clipWaitDeadline_;
    std::vector<AudioTrack> audioTrackList_;
    double cachedDuration_ = 0.0;
    double lastTime_ = -1.0;
    bool lastKeyframe_ = false;
    PrefetchStats stats_;
};

} // namespace video

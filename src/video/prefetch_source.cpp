/*
 * Reads packets ahead of the decoder on a worker thread and hands them out from a queue limited by
 * bytes. The caller's side takes packets from the queue, while seeks, subtitle choices and clip
 * audio changes are left as requests in fields that the worker picks up between reads. One mutex
 * guards the queue, the requests and their answers, and it is released around the inner source's
 * slow calls. Without a running worker, these requests go straight to the inner source on the
 * caller's thread. shutdownSource must succeed before the inner source may be destroyed.
 */
#include "video/prefetch_source.h"

#include "platform/log.h"
#include "platform/process_monitor.h"
#include "platform/threads.h"

namespace video {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSparePackets = 4;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

} // namespace

// A byteLimit of 0 selects 0x800000 bytes (8 MiB). The track list and duration are fetched before
// the thread starts, because from then on the worker is using the inner source.
PrefetchPacketSource::PrefetchPacketSource(std::unique_ptr<VideoPacketSource> inner, uint64_t byteLimit,
                                           unsigned clipWaitMs)
    : inner_(std::move(inner)), byteLimit_(byteLimit ? byteLimit : 0x800000) {
    if (clipWaitMs > 0) {
        waitingForClip_ = true;
        clipWaitDeadline_ = Clock::now() + std::chrono::milliseconds(clipWaitMs);
    }
    spare_.reserve(kSparePackets);
    if (inner_) {
        audioTrackList_ = inner_->audioTracks();
        cachedDuration_ = inner_->duration();
        threadRunning_ = true;
        thread_ = std::thread([this] { prefetchLoop(); });
    }
}

PrefetchPacketSource::~PrefetchPacketSource() {
    if (abandoned_.load()) {
        platform::Log("prefetch: CHYBA POUZITI - destruktor bezi s opustenym vlaknem (objekt se mel nechat viset pres "
                      "release, viz shutdownSource)");
        // The hung thread may still use the inner source and the fields: leave them alive.
        (void)inner_.release();
        return;
    }
    // When the join times out the worker may still be inside the inner source, so ownership is
    // given up instead of destroying it under a running thread.
    if (threadRunning_ && !shutdownSource()) {
        (void)inner_.release();
        return;
    }
    // Takes this object's whole remaining share out of the process-wide memory counter.
    addTally(-tallyBytes_);
    queue_.clear();
    inner_.reset();
}

void PrefetchPacketSource::addTally(int64_t bytes) {
    tallyBytes_ += bytes;
    platform::AddMemoryUsage(platform::MemoryCounter::VideoPackets, bytes);
}

// The value -2 means no request, because lower-than-1 track numbers such as 0 are still passed on
// as requests; for a resync, a negative clock means none.
bool PrefetchPacketSource::requestPending() const {
    return seekRequested_ || subtitleRequest_ != -2 || clipTrack_ != -2 || resyncRequest_ >= 0;
}

bool PrefetchPacketSource::readPacket(std::vector<uint8_t>& packet) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.empty() && !endOfStream_) {
        ++stats_.emptyWaits;
        const auto began = Clock::now();
        // Sleeps in slices of 20 ms so that a live source with no data yet is noticed: the call
        // then returns false instead of blocking until a packet comes. Packets already queued are
        // handed out even after stopping_ is set.
        while (queue_.empty() && !endOfStream_ && !stopping_) {
            dataSignal_.wait_for(lock, std::chrono::milliseconds(20));
            if (queue_.empty() && !endOfStream_ && waitingForData_.load()) break;
            if (!threadRunning_) break;
        }
        const double waited = MsSince(began);
        stats_.totalWaitMs += waited;
        if (waited > stats_.longestWaitMs) stats_.longestWaitMs = waited;
    }
    if (queue_.empty()) return false;
    PrefetchPacket p = std::move(queue_.front());
    queue_.pop_front();
    // The caller's previous packet (decoded by now) goes back for a later read, unless its storage is far larger than
    // what it held (a keyframe's buffer is not kept for the small packets after it, so that the queue's buffers stay
    // near the bytes it counts).
    packet.swap(p.bytes);
    // After the swap p.bytes holds the caller's old buffer. One of 3000 bytes capacity that held
    // 1000 is freed, since 3000 > 2 x 1000; one of 1800 is kept while there is room among the
    // spares.
    if (p.bytes.capacity() > 0 && p.bytes.capacity() <= 2 * p.bytes.size() && spare_.size() < kSparePackets)
        spare_.push_back(std::move(p.bytes));
    lastTime_ = p.time;
    lastKeyframe_ = p.keyframe;
    // packet now holds the bytes just taken from the queue, so its size is what leaves the count.
    queuedBytes_ -= packet.size();
    addTally(-static_cast<int64_t>(packet.size()));
    ++stats_.packetsHandedOut;
    lock.unlock();
    // The bytes taken may have brought the queue below its limit, so the worker is woken to read
    // on.
    workSignal_.notify_all();
    return true;
}

// Posts the target and waits up to 10 seconds for prefetchLoop to answer. Without an answer it
// returns false and leaves landedAt untouched; with one, landedAt is written even if the seek
// itself failed.
bool PrefetchPacketSource::seek(double target, double* landedAt) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threadRunning_) {
        seekLeftIntact_ = false;
        lock.unlock();
        if (!inner_) return false;
        const bool ok = inner_->seek(target, landedAt);
        const double keyAfter = ok ? inner_->keyframeAfterSeek() : -1.0;
        const bool intact = !ok && inner_->seekLeftReaderIntact();
        lock.lock();
        seekLeftIntact_ = intact;
        seekKeyAfter_ = keyAfter;
        return ok;
    }
    seekLeftIntact_ = false;
    seekKeyAfter_ = -1.0;
    seekTarget_ = target;
    seekRequested_ = true;
    seekAnswered_ = false;
    lock.unlock();
    workSignal_.notify_all();
    dataSignal_.notify_all();
    lock.lock();
    seekSignal_.wait_for(lock, std::chrono::seconds(10), [&] { return seekAnswered_ || stopping_; });
    if (!seekAnswered_) return false;
    if (landedAt) *landedAt = seekLanded_;
    return seekOk_;
}

double PrefetchPacketSource::keyframeAfterSeek() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seekKeyAfter_;
}

bool PrefetchPacketSource::seekLeftReaderIntact() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seekLeftIntact_;
}

void PrefetchPacketSource::setSeekSnappedToKeyframe(bool snapped) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threadRunning_) {
        lock.unlock();
        if (inner_) inner_->setSeekSnappedToKeyframe(snapped);
        return;
    }
    // Only stored here; the worker passes it to the inner source just before its next seek, so it
    // must be set before that seek is requested.
    seekSnapped_ = snapped;
}

void PrefetchPacketSource::resyncClipAudio(double clock) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threadRunning_) {
        lock.unlock();
        if (inner_) inner_->resyncClipAudio(clock);
        return;
    }
    resyncRequest_ = clock;
    lock.unlock();
    workSignal_.notify_all();
    dataSignal_.notify_all();
}

bool PrefetchPacketSource::selectSubtitleTrack(int track) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threadRunning_) {
        lock.unlock();
        return inner_ && inner_->selectSubtitleTrack(track);
    }
    subtitleRequest_ = track;
    subtitleAnswered_ = false;
    lock.unlock();
    workSignal_.notify_all();
    dataSignal_.notify_all();
    lock.lock();
    subtitleSignal_.wait_for(lock, std::chrono::seconds(5), [&] { return subtitleAnswered_ || stopping_; });
    return subtitleAnswered_ && subtitleOk_;
}

// Replaces the contents of out rather than appending; when nothing was collected, out stays as it
// was and the result is false.
bool PrefetchPacketSource::takeSubtitleCues(std::vector<SubtitleCue>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (collectedCues_.empty()) return false;
    out = std::move(collectedCues_);
    collectedCues_.clear();
    return true;
}

bool PrefetchPacketSource::attachClipAudio(audio::ClipAudio* clip, int track) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threadRunning_) {
        lock.unlock();
        return inner_ && inner_->attachClipAudio(clip, track);
    }
    clipRequest_ = clip;
    clipTrack_ = track;
    clipAnswered_ = false;
    lock.unlock();
    workSignal_.notify_all();
    dataSignal_.notify_all();
    lock.lock();
    clipSignal_.wait_for(lock, std::chrono::seconds(5), [&] { return clipAnswered_ || stopping_; });
    return clipAnswered_ && clipOk_;
}

void PrefetchPacketSource::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the change.
        stopping_ = true;
    }
    // The inner source's own waits (a network read) must end too.
    if (inner_) inner_->interrupt();
    workSignal_.notify_all();
    dataSignal_.notify_all();
    seekSignal_.notify_all();
    subtitleSignal_.notify_all();
    clipSignal_.notify_all();
}

bool PrefetchPacketSource::shutdownSource() {
    if (abandoned_.load()) return false;
    if (thread_.joinable()) {
        interrupt();
        // The worker gets 1.5 seconds to leave its loop. After a timeout abandoned_ makes every
        // later call return false at once, without a second join.
        if (!platform::JoinWithTimeout(thread_, 1500)) {
            abandoned_.store(true);
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on requests take the direct path to the inner source, which no other thread of
    // this object uses any more.
    threadRunning_ = false;
    return true;
}

PrefetchStats PrefetchPacketSource::statistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    PrefetchStats s = stats_;
    s.queuedBytes = queuedBytes_;
    s.queuedPackets = queue_.size();
    return s;
}

void PrefetchPacketSource::prefetchLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (seekRequested_) {
            const double target = seekTarget_;
            const bool snapped = seekSnapped_;
            lock.unlock();
            inner_->setSeekSnappedToKeyframe(snapped);
            double landed = 0;
            const bool ok = inner_->seek(target, &landed);
            const bool leftIntact = !ok && inner_->seekLeftReaderIntact();
            const double keyAfter = ok ? inner_->keyframeAfterSeek() : -1.0;
            lock.lock();
            seekKeyAfter_ = keyAfter;
            // A failed seek that left the reader where it was keeps the queue, so playback can go
            // on from the packets already read. In the other cases they belong to the old position
            // and are dropped with their cues, and reading may start again after an end of stream.
            if (leftIntact) {
                ++stats_.seeksKeptQueue;
                stats_.bytesKeptBySeeks += queuedBytes_;
            } else {
                queue_.clear();
                addTally(-static_cast<int64_t>(queuedBytes_));
                queuedBytes_ = 0;
                collectedCues_.clear();
                endOfStream_ = false;
            }
            seekLeftIntact_ = leftIntact;
            seekLanded_ = landed;
            seekOk_ = ok;
            seekRequested_ = false;
            seekAnswered_ = true;
            lock.unlock();
            seekSignal_.notify_all();
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (subtitleRequest_ != -2) {
            const int track = subtitleRequest_;
            lock.unlock();
            const bool ok = inner_->selectSubtitleTrack(track);
            // The cues of the track the read-ahead has already passed come at once, not with the next packet
            // (which waits while the queue is full).
            std::vector<SubtitleCue> cues;
            if (ok) inner_->takeSubtitleCues(cues);
            lock.lock();
            // Assigned, not appended, so cues collected for the earlier track do not mix with the
            // new ones.
            collectedCues_ = std::move(cues);
            subtitleRequest_ = -2;
            subtitleOk_ = ok;
            subtitleAnswered_ = true;
            subtitleSignal_.notify_all();
            continue;
        }
        if (resyncRequest_ >= 0) {
            const double clock = resyncRequest_;
            // Cleared before the mutex is released, so a newer clock posted during the call below
            // is kept and served on the next round.
            resyncRequest_ = -1;
            lock.unlock();
            inner_->resyncClipAudio(clock);
            lock.lock();
            continue;
        }
        if (clipTrack_ != -2) {
            audio::ClipAudio* clip = clipTrack_ < 1 ? nullptr : clipRequest_;
            const int track = clipTrack_;
            lock.unlock();
            const bool ok = inner_->attachClipAudio(clip, track);
            lock.lock();
            clipTrack_ = -2;
            clipRequest_ = nullptr;
            clipOk_ = ok;
            clipAnswered_ = true;
            // An attach request ends the start-up hold whatever its result, so reading can begin.
            waitingForClip_ = false;
            clipAttached_ = true;
            clipSignal_.notify_all();
            continue;
        }
        // Holds back the first reads until the clip audio is attached or the deadline passes;
        // packets read earlier would carry the reader past sound that nobody was there to receive.
        if (waitingForClip_) {
            workSignal_.wait_until(lock, clipWaitDeadline_,
                                   [&] { return stopping_ || seekRequested_ || clipTrack_ != -2 || clipAttached_; });
            if (stopping_) break;
            if (seekRequested_ || clipTrack_ != -2) continue;
            if (!clipAttached_) {
                waitingForClip_ = false;
                platform::Log("prefetch: nikdo si o zvuk klipu nerekl - predcitani se rozjizdi bez nej (zvuk by "
                              "zacal az tam, kam se docte)");
            }
            continue;
        }
        // The limit is tested before a read, so one packet may overshoot it: with 8388000 bytes
        // queued and a limit of 8388608, a packet of 50000 still goes in and makes 8438000.
        auto mayGo = [&] { return stopping_ || requestPending() || (queuedBytes_ < byteLimit_ && !endOfStream_); };
        if (!inner_->hasClipAudio()) {
            workSignal_.wait(lock, mayGo);
        } else {
            // With clip audio a full queue must not starve the sound, so the worker asks every 5
            // ms whether it wants data and, if so, reads one packet beyond the limit. The mutex is
            // released for the question because answering it can pump packets.
            while (!mayGo()) {
                lock.unlock();
                const bool wants = inner_->clipAudioWantsData();
                lock.lock();
                if (wants && !endOfStream_) break;
                if (mayGo()) break;
                workSignal_.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        if (stopping_) break;
        // Requests are served at the top of the loop, ahead of further reading. At the end of the
        // stream the worker stays alive and sleeps, since a later seek can start it again.
        if (requestPending() || endOfStream_) continue;
        PrefetchPacket packet;
        if (!spare_.empty()) {
            packet.bytes = std::move(spare_.back());
            spare_.pop_back();
            // Empties the buffer but keeps its capacity, which spares an allocation for the next
            // packet.
            packet.bytes.clear();
        }
        lock.unlock();
        const bool ok = inner_->readPacket(packet.bytes);
        if (ok) {
            packet.time = inner_->lastPacketTime();
            packet.keyframe = inner_->lastPacketIsKeyframe();
        }
        std::vector<SubtitleCue> cues;
        inner_->takeSubtitleCues(cues);
        // A failed read counts as the end only if the source is not merely waiting for live data.
        const bool waiting = !ok && inner_->waitingForData();
        waitingForData_.store(waiting);
        lock.lock();
        collectedCues_.insert(collectedCues_.end(), std::make_move_iterator(cues.begin()),
                              std::make_move_iterator(cues.end()));
        if (ok) {
            // The size is taken before the packet is moved into the queue, as its vector cannot be
            // relied on afterwards.
            const size_t size = packet.bytes.size();
            queue_.push_back(std::move(packet));
            queuedBytes_ += size;
            addTally(static_cast<int64_t>(size));
            if (queuedBytes_ > stats_.peakQueuedBytes) stats_.peakQueuedBytes = queuedBytes_;
        } else if (!waiting) {
            endOfStream_ = true;
        }
        lock.unlock();
        dataSignal_.notify_all();
        lock.lock();
        // A short pause keeps a live source without data from being polled in a tight loop; a stop
        // or a seek cuts it short.
        if (waiting)
            workSignal_.wait_for(lock, std::chrono::milliseconds(4), [&] { return stopping_ || seekRequested_; });
    }
    lock.unlock();
    // Wakes callers still waiting for a packet or a seek answer, as no more will come from this
    // thread.
    dataSignal_.notify_all();
    seekSignal_.notify_all();
}

} // namespace video

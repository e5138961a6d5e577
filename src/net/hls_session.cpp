/*
 * Downloads an HLS stream on one background thread into a byte ring that several readers share.
 * Bytes are addressed by absolute stream position; windowStart_ and writeEnd_ bound what the ring
 * still holds, and mutex_ guards them together with the reader table. The loop in downloadLoop
 * waits on spaceFreed_ when it is too far ahead of the readers, and readFor waits on dataArrived_
 * until the bytes it wants are written. On a finished playlist a seek is answered from the ring or
 * becomes a redirect that the loop picks up; on a live one the loop keeps fetching the playlist
 * again. HlsCtenar is the reader's side: it must be attached to a session first and then forwards
 * its calls there.
 */
#include "net/hls_session.h"

#include "net/hls_registry.h"
#include "net/http_connection.h"
#include "net/http_request.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// 64 MB, the limit for growth by data rate in resizeRing. Growth that keeps the start of the
// stream is bounded by headBytes instead.
constexpr uint64_t kMaxRingBytes = 67108864;
// A reader whose last read is older than this no longer holds the download back, see
// waitForRingSpace.
constexpr int64_t kFreshReaderMs = 5000;

// Guards both gTimings and gRingSizes, which any thread may read while a test replaces them.
std::mutex gTimingsMutex;
HlsTimings gTimings;
HlsRingSizes gRingSizes;

int64_t SessionMsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

long long SessionWhole(double seconds) {
    return static_cast<long long>(std::trunc(seconds));
}

// Copies n bytes into the ring from absolute position pos, wrapping at its end.
void CopyIntoRing(std::vector<uint8_t>& ring, uint64_t pos, const uint8_t* bytes, uint64_t n) {
    // The ring must not be empty, and n must not exceed its size, or the second copy would run
    // past the part already written. With size 10, pos 27 and n 5 the index is 7: three bytes go
    // to 7..9 and the other two to 0..1.
    const uint64_t size = ring.size();
    const uint64_t index = pos % size;
    const uint64_t first = std::min(n, size - index);
    std::memcpy(ring.data() + index, bytes, first);
    if (n > first) std::memcpy(ring.data(), bytes + first, n - first);
}

// Mirror of CopyIntoRing. It does not check the window, so the caller must hold the mutex and ask
// only for positions from windowStart_ up to writeEnd_.
void CopyFromRing(const std::vector<uint8_t>& ring, uint64_t pos, uint8_t* out, uint64_t n) {
    const uint64_t size = ring.size();
    const uint64_t index = pos % size;
    const uint64_t first = std::min(n, size - index);
    std::memcpy(out, ring.data() + index, first);
    if (n > first) std::memcpy(out + first, ring.data(), n - first);
}

} // namespace

HlsTimings GetHlsTimings() {
    std::lock_guard<std::mutex> lock(gTimingsMutex);
    return gTimings;
}

void SetHlsTimingsForTesting(const HlsTimings& timings) {
    std::lock_guard<std::mutex> lock(gTimingsMutex);
    gTimings = timings;
}

HlsRingSizes GetHlsRingSizes() {
    std::lock_guard<std::mutex> lock(gTimingsMutex);
    return gRingSizes;
}

// Affects only sessions created afterwards, because each session copies the sizes into sizes_ in
// its constructor.
void SetHlsRingSizesForTesting(const HlsRingSizes& sizes) {
    std::lock_guard<std::mutex> lock(gTimingsMutex);
    gRingSizes = sizes;
}

// Members are initialised in the order the class declares them, not in the order written here. So
// live and segmentCount_ must be declared before playlist_, which moves the parameter away, and
// sizes_ before the ring and the budgets computed from it.
HlsRelace::HlsRelace(std::string playlistUrl, HlsPlaylist playlist, std::string logName_, std::string openUrl_,
                     uint64_t startSegment, double startTarget_, double startSegmentTime_)
    : openUrl(std::move(openUrl_)), logName(std::move(logName_)), live(!playlist.endList), startTarget(startTarget_),
      startSegmentTime(startSegmentTime_), playlistUrl_(std::move(playlistUrl)),
      segmentCount_(playlist.segments.size()), startSegment_(startSegment), playlist_(std::move(playlist)),
      sizes_(GetHlsRingSizes()), ring_(sizes_.ringBytes, 0), aheadBudget_(sizes_.aheadBytes),
      behindBudget_(sizes_.behindBytes), scratch_(65536, 0) {
    // Started in the body, when every member is already constructed, because the loop uses them at
    // once.
    thread_ = std::thread([this] { downloadLoop(); });
}

// A live stream has no length, which is reported as -1.
double HlsRelace::titleSeconds() const {
    return live ? -1 : HlsPlaylistLength(playlist_);
}

HlsRelace::~HlsRelace() {
    // The session is taken out of the registry first, then the loop is told to stop. The join has
    // to come before the members are destroyed, since the thread still uses the mutex, the ring
    // and the condition variables.
    HlsForgetSession(openUrl, this);
    stop();
    if (thread_.joinable()) thread_.join();
}

// Success is an empty error text; the refresh in downloadLoop tests only that. Status 0 means that
// no HTTP answer came at all, while other failures keep the status the server sent.
HlsPlaylistFetch HlsRelace::fetchPlaylist(const std::string& address, std::shared_ptr<HttpCancel> cancel) {
    HlsPlaylistFetch out;
    HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.cancel = std::move(cancel);
    request.timeoutMs = 8000;
    request.maxResponseBytes = 1048576;
    HttpResponse response;
    if (!SendHttpRequest(request, response)) {
        out.error = response.error.empty() ? "dotaz selhal" : response.error;
        out.status = 0;
        return out;
    }
    out.status = response.status;
    // The parser gets the address the answer really came from, or the requested one when the
    // response names none.
    out.finalUrl = response.finalUrl.empty() ? address : response.finalUrl;
    if (response.status < 200 || response.status > 299) {
        out.error = "HTTP " + std::to_string(response.status);
        return out;
    }
    out.playlist = ParseM3u8(response.body, out.finalUrl);
    if (!out.playlist.ok) out.error = out.playlist.error;
    return out;
}

void HlsRelace::stop() {
    // The flag is set first and the mutex then taken and released once. A waiter that tested the
    // flag just before holds the mutex until it sleeps, so it either sees the flag or is asleep
    // when the notification comes. Callers must therefore not hold mutex_.
    stopped_.store(true);
    { std::lock_guard<std::mutex> lock(mutex_); }
    dataArrived_.notify_all();
    spaceFreed_.notify_all();
    // The notifications reach only threads waiting on the condition variables; a download or a
    // playlist refresh blocked in the network has to be ended separately.
    AbortActiveRequest(connection_.activeRequest);
    refreshCancel_->cancel();
}

void HlsRelace::cancel(const std::string& reason) {
    // A second cancel, or one after stop, changes nothing, so cancelledByOwner_ stays false for a
    // session that was merely stopped.
    if (stopped_.load()) return;
    platform::Log("hls: relace se RUSI (%s) - prestava se stahovat (%s)", reason.c_str(), logName.c_str());
    // Set before stop, so that a reader woken by it already gets the answer true from
    // readerTemporarilyUnavailable.
    cancelledByOwner_.store(true);
    stop();
}

std::string HlsRelace::describe() {
    std::string text = logName;
    text += live ? " [hls zivy" : " [hls vod, " + std::to_string(segmentCount_) + " segmentu";
    if (startTarget > 0)
        text += ", od segmentu " + std::to_string(startSegment_) + " (" +
                std::to_string(SessionWhole(startSegmentTime)) + " s), cil " +
                std::to_string(SessionWhole(startTarget)) + " s";
    // readerCount locks mutex_, so describe must not be called with it held.
    text += ", ctenaru " + std::to_string(readerCount()) + "]";
    return text;
}

std::string HlsRelace::errorText() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A permanent error takes precedence over the plain text for a stopped session.
    if (!error_.empty()) return error_;
    if (stopped_.load()) return "zastaveno";
    return {};
}

// Reports the positions saved when the read failed, not the present window, which may have moved
// on since.
std::string HlsRelace::readerErrorText(HlsCtenar* reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = readers_.find(reader);
    if (it == readers_.end() || !it->second.behindWindow) return {};
    return "HLS: data od " + std::to_string(it->second.behindAt) + " B uz v zasobe nejsou (zasoba zacina na " +
           std::to_string(it->second.behindWindowStart) + " B)";
}

void HlsRelace::failPermanently(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first error is kept, as later ones are often only its consequences. It is stored
        // before failed_ is set, so whoever sees the flag also finds the text.
        if (error_.empty()) error_ = text;
    }
    failed_.store(true);
    dataArrived_.notify_all();
    platform::Log("hls: trvala chyba (%s): %s", logName.c_str(), text.c_str());
}

int HlsRelace::readerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(readers_.size());
}

uint64_t HlsRelace::bytesWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeEnd_;
}

// A new reader starts from the beginning of the stream, so the session can be shared only while
// windowStart_ is 0, that is while no byte from the start has been overwritten, and while the loop
// still runs.
bool HlsRelace::reusable() {
    std::lock_guard<std::mutex> lock(mutex_);
    return windowStart_ == 0 && !stopped_.load() && !failed_.load() && !loopEnded_;
}

bool HlsRelace::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_.load() && !failed_.load() && !loopEnded_;
}

uint64_t HlsRelace::ringSizeForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ring_.size();
}

// Speed as seconds of media per second of downloading, over the last five segments and without the
// time spent waiting for ring space. Five segments of 6 s that took 2000 ms each give 30 * 1000 /
// 10000 = 3.0. The result is -1 while there is too little to measure.
double HlsRelace::transcodeSpeed() {
    // Read before mutex_ is taken, so the two locks are never nested here.
    const int64_t after = GetHlsTimings().speedMeasureAfterMs;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!speedStart_ || SessionMsSince(*speedStart_) < after || speedCount_ < 5) return -1;
    int64_t wall = 0;
    double media = 0;
    for (int i = 0; i < 5; ++i) {
        wall += speedWallMs_[static_cast<size_t>(i)];
        media += speedMediaSec_[static_cast<size_t>(i)];
    }
    // Segments that arrived in under a millisecond count as 0 ms, and the sum may not be a divisor
    // then.
    if (wall <= 0) return -1;
    return media * 1000.0 / static_cast<double>(wall);
}

// ---- readers and the ring ----

void HlsRelace::attachReader(HlsCtenar* reader) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = readers_.find(reader);
        // Attaching the same reader again only renews its time; its position and flags are kept.
        if (it != readers_.end()) {
            it->second.lastReadTime = Clock::now();
        } else {
            HlsReaderState state;
            state.lastReadTime = Clock::now();
            readers_.emplace(reader, state);
        }
        count = readers_.size();
    }
    platform::Log("hls: ctenar pripojen (%zu) %s", count, logName.c_str());
    // With no reader the downloader waits in waitForRingSpace, so the first one has to wake it.
    spaceFreed_.notify_all();
}

bool HlsRelace::detachReader(HlsCtenar* reader) {
    size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_.erase(reader);
        left = readers_.size();
    }
    platform::Log("hls: ctenar odpojen (zbyva %zu) %s", left, logName.c_str());
    // The departed reader may have been the slowest one, the one the downloader was waiting for.
    spaceFreed_.notify_all();
    // True tells the caller that nobody reads the session any more. It is also true when the
    // reader was not registered and no other is.
    return left == 0;
}

void HlsRelace::stopReader(HlsCtenar* reader) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = readers_.find(reader);
        // The entry is only marked, not erased, because a readFor waiting in another thread still
        // holds a reference to it.
        if (it != readers_.end()) it->second.stopped = true;
    }
    dataArrived_.notify_all();
    spaceFreed_.notify_all();
}

bool HlsRelace::isReaderStopped(HlsCtenar* reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = readers_.find(reader);
    // A reader that is not registered counts as stopped, which makes HlsCtenar::failed true for
    // it.
    return it == readers_.end() || it->second.stopped;
}

// A negative value means no limit. With 0 a read returns at once with whatever is there, once the
// session has written its first byte.
void HlsRelace::setReadWaitLimit(HlsCtenar* reader, int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = readers_.find(reader);
    if (it != readers_.end()) it->second.readWaitLimitMs = milliseconds;
}

// Zero both for data not yet written and for data already overwritten; readFor tells the two
// apart.
int64_t HlsRelace::availableAt(uint64_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position >= windowStart_ && position < writeEnd_) return static_cast<int64_t>(writeEnd_ - position);
    return 0;
}

// Called with the lock held, returns with it held, but releases it while waiting, so the caller
// has to check its state again. It also returns without space on stop or redirect. With no readers
// at all it keeps waiting.
void HlsRelace::waitForRingSpace(std::unique_lock<std::mutex>& lock, uint64_t n, bool& waited) {
    waited = false;
    while (!stopped_.load() && !redirectPending_.load()) {
        if (!readers_.empty()) {
            const auto now = Clock::now();
            bool anyFresh = false;
            uint64_t slowest = ~uint64_t{0}, furthest = 0;
            for (const auto& [r, state] : readers_) {
                furthest = std::max(furthest, state.position);
                if (now - state.lastReadTime <= std::chrono::milliseconds(kFreshReaderMs)) {
                    anyFresh = true;
                    slowest = std::min(slowest, state.position);
                }
            }
            // When all readers are stale, the one furthest ahead decides, so that an abandoned
            // reader near the start does not block the download.
            if (!anyFresh) slowest = furthest;
            const uint64_t lag = writeEnd_ > slowest ? writeEnd_ - slowest : 0;
            // With 10 MB written, the slowest fresh reader at 4 MB and a budget of 8 MB, a piece
            // of 2 MB may go in (6 + 2), but one of 3 MB has to wait.
            if (lag + n <= aheadBudget_) return;
        }
        waited = true;
        // A reader that stops reading must not hold the download for good:
        // look again once it counts as stale.
        spaceFreed_.wait_for(lock, std::chrono::milliseconds(kFreshReaderMs + 100));
    }
}

// A byte's place is its position modulo the ring size, so a new size moves the bytes and one plain
// copy will not do. Each step stops where either ring wraps: growing from 8 to 16 with the window
// 4..12 copies 4..7 to the same places and then 0..3 to 8..11. The caller holds mutex_.
void HlsRelace::moveRingInto(std::vector<uint8_t>& grown) {
    const uint64_t was = ring_.size(), size = grown.size();
    for (uint64_t p = windowStart_; p < writeEnd_;) {
        const uint64_t from = p % was, to = p % size;
        const uint64_t count = std::min({writeEnd_ - p, was - from, size - to});
        std::memcpy(grown.data() + to, ring_.data() + from, count);
        p += count;
    }
    ring_.swap(grown);
}

// Enlarges the ring instead of letting the next n bytes overwrite the start of the stream. True
// means that the lock was released meanwhile and the caller must check space and flags again;
// false means that the ring stays as it is.
bool HlsRelace::growToKeepHead(std::unique_lock<std::mutex>& lock, uint64_t n) {
    const uint64_t old = ring_.size();
    // Once the start is lost there is nothing left to keep, and after one failed allocation no
    // other is tried.
    if (windowStart_ != 0 || growthFailed_ || writeEnd_ + n <= old || old >= sizes_.headBytes) return false;
    // Doubling keeps the number of copies low. With a ring of 8 MB, 7 MB written and a piece of 2
    // MB the new size is 16 MB, or headBytes if that is less.
    const uint64_t size = std::min(sizes_.headBytes, std::max(writeEnd_ + n, old * 2));
    // Allocating and zeroing many megabytes takes time, so readers may go on reading meanwhile.
    lock.unlock();
    std::vector<uint8_t> grown;
    try {
        grown.assign(size, 0);
    } catch (const std::bad_alloc&) {
        lock.lock();
        growthFailed_ = true;
        platform::Log("hls: zasobu nejde zvetsit na %llu B (nedostatek pameti), pokracuje se s %llu B (%s)",
                      static_cast<unsigned long long>(size), static_cast<unsigned long long>(ring_.size()),
                      logName.c_str());
        return false;
    }
    lock.lock();
    // Checked again, because the state may have changed while the lock was free.
    if (ring_.size() < size) {
        const uint64_t was = ring_.size();
        moveRingInto(grown);
        // A later growth by the data rate never makes the ring smaller than this.
        behindBudget_ = std::max(behindBudget_, size - aheadBudget_);
        platform::Log("hls: zasoba %.1f MB -> %.1f MB, aby zacatek toku zustal ctenarum, kteri se k nemu vraceji (%s)",
                      static_cast<double>(was) / 1048576.0, static_cast<double>(size) / 1048576.0, logName.c_str());
    }
    // The old ring is freed outside the lock; the caller looks at the readers and the flags again.
    lock.unlock();
    grown = {};
    lock.lock();
    return true;
}

// Returns false when a stop or a redirect interrupts it; part of the bytes may already be in the
// ring then.
bool HlsRelace::writeToRing(const uint8_t* bytes, uint64_t n) {
    while (n > 0) {
        uint64_t piece = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A piece never larger than half the budget, so that the space it waits for can come.
            piece = std::min(n, std::max<uint64_t>(aheadBudget_ / 2, 1));
            const auto t0 = Clock::now();
            bool waited = false;
            // Each growth releases the lock, so the space and the flags are judged anew until the
            // ring needs no more growing.
            for (;;) {
                bool waitedNow = false;
                waitForRingSpace(lock, piece, waitedNow);
                waited = waited || waitedNow;
                if (stopped_.load() || redirectPending_.load() || !growToKeepHead(lock, piece)) break;
            }
            if (waited) segmentWaitMs_ += SessionMsSince(t0);
            // Tested under the same lock as the copy. A seek moves writeEnd_ and sets
            // redirectPending_ under that lock, so bytes of the old segment cannot land behind the
            // new position.
            if (stopped_.load() || redirectPending_.load()) return false;
            CopyIntoRing(ring_, writeEnd_, bytes, piece);
            writeEnd_ += piece;
            const uint64_t size = ring_.size();
            // The window start only moves forward here. A ring of 16 with 20 bytes written starts
            // at 4; if it then grows to 32, the start stays 4 until writeEnd_ passes 36, because
            // the first four bytes did not come back with the larger ring.
            if (writeEnd_ > size && writeEnd_ - size > windowStart_) windowStart_ = writeEnd_ - size;
            stalled_.store(false);
            looksDead_.store(false);
        }
        dataArrived_.notify_all();
        bytes += piece;
        n -= piece;
    }
    return true;
}

// Copies up to len bytes from absolute position pos and waits for them if needed. Zero can mean
// the end, a stop, an error, or data late or gone; the caller tells these apart through the
// reader's other methods.
uint64_t HlsRelace::readFor(HlsCtenar* reader, uint64_t pos, uint8_t* dst, uint64_t len) {
    if (!dst || len == 0) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = readers_.find(reader);
    if (it == readers_.end()) return 0;
    HlsReaderState& state = it->second;
    state.shortRead = false;
    state.lastReadTime = Clock::now();
    // The writer works in pieces of at most half the budget and so pauses only when at least half
    // the budget lies ahead of the reader. A longer read could wait for bytes that the writer will
    // not add until this very read moves on.
    len = std::min(len, aheadBudget_ / 2);
    if (pos < windowStart_) {
        // Not data that is late but data that is gone: the reader fails with the positions until it reads where data
        // is or jumps, so that no caller takes it for the end of the stream.
        state.behindWindow = true;
        state.behindAt = pos;
        state.behindWindowStart = windowStart_;
        // Logged once per session, as a reader may repeat the same failing read many times.
        if (!behindWarned_) {
            behindWarned_ = true;
            platform::Log("hls: ctenar je PRED oknem (cte %llu, kruh zacina %llu, stazeno %llu, ctenaru %zu) - data uz "
                          "byla prepsana; NENI to konec filmu",
                          static_cast<unsigned long long>(pos), static_cast<unsigned long long>(windowStart_),
                          static_cast<unsigned long long>(writeEnd_), readers_.size());
        }
        return 0;
    }
    state.behindWindow = false;
    // Published before the wait: after a jump forward the downloader would otherwise measure its
    // lead from the old position and might not continue.
    state.position = pos;
    spaceFreed_.notify_all();
    // During a stall the read ends with what there is, provided that the session has written
    // anything at all.
    auto ready = [&] {
        return state.stopped || stopped_.load() || failed_.load() || vodEnded_ || (stalled_.load() && writeEnd_ > 0) ||
               writeEnd_ >= pos + len;
    };
    // The entry stays valid while we wait: only this reader's own destructor removes it. Once data exists the
    // reader's own wait limit (when it set one) bounds the wait.
    while (!ready()) {
        if (state.readWaitLimitMs >= 0 && writeEnd_ > 0) {
            dataArrived_.wait_for(lock, std::chrono::milliseconds(state.readWaitLimitMs), ready);
            break;
        }
        dataArrived_.wait(lock);
    }
    if (state.stopped || stopped_.load()) return 0;
    // The window may have moved past pos while the lock was released in the wait, so the first
    // check does not suffice.
    if (pos < windowStart_) {
        state.behindWindow = true;
        state.behindAt = pos;
        state.behindWindowStart = windowStart_;
        return 0;
    }
    // With pos 100, len 50 and writeEnd_ 120 only 20 bytes are returned; a position at or beyond
    // the end gives 0.
    const uint64_t got = writeEnd_ > pos ? std::min(writeEnd_ - pos, len) : 0;
    if (got > 0) CopyFromRing(ring_, pos, dst, got);
    state.position = pos + got;
    // Marks a short read whose remainder may still come, as opposed to one at the end of the
    // stream or after a failure.
    state.shortRead = got < len && !vodEnded_ && !failed_.load() && !loopEnded_;
    lock.unlock();
    spaceFreed_.notify_all();
    return got;
}

bool HlsRelace::readerTemporarilyUnavailable(HlsCtenar* reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = readers_.find(reader);
    if (it == readers_.end()) return false;
    if (cancelledByOwner_.load()) return true;
    const HlsReaderState& state = it->second;
    if (state.behindWindow) return false; // gone, not late
    // The answer concerns the last read, so it holds for only about half a second after it.
    if (state.lastReadTime == Clock::time_point{} || SessionMsSince(state.lastReadTime) >= 501) return false;
    if (state.shortRead) return true;
    return stalled_.load() && state.position >= windowStart_ && state.position >= writeEnd_;
}

// The reader's time counts from startTarget, the playlist's from its own start. With startTarget
// 600, a seek to 30 looks up 630; if that segment begins at 627, the reported time is 27. Live
// streams cannot seek.
bool HlsRelace::seekReader(HlsCtenar* reader, double seconds, double* segmentTimeOut, uint64_t* bytePosOut) {
    if (live) return false;
    double t = 0;
    const int i = FindHlsSegmentForTime(playlist_, seconds + startTarget, &t);
    if (i < 0) return false;
    const double segTime = t - startTarget;
    const int64_t seq = playlist_.segments[static_cast<size_t>(i)].sequence;
    // How the seek is served: 1 from a finished segment in the ring, 2 from the one being
    // downloaded, 3 by joining an earlier redirect, 4 by a new redirect.
    int how = 4;
    uint64_t pos = 0;
    bool hadPrevious = false;
    int64_t previousSeq = 0, previousMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After the loop has ended nobody would carry out a redirect.
        if (stopped_.load() || failed_.load() || loopEnded_) return false;
        auto it = readers_.find(reader);
        if (it == readers_.end()) return false;
        bool found = false;
        // Start positions grow along the index, so going from the newest entry the search can stop
        // at the first one that has left the window.
        for (auto e = segmentIndex_.rbegin(); e != segmentIndex_.rend() && e->startPos >= windowStart_; ++e) {
            if (e->sequence == seq) {
                pos = e->startPos;
                how = 1;
                found = true;
                break;
            }
        }
        if (!found && currentSegment_.active && currentSegment_.sequence == seq &&
            currentSegment_.startPos >= windowStart_) {
            pos = currentSegment_.startPos;
            how = 2;
            found = true;
        }
        // Another reader has already redirected the download to this segment. A second redirect
        // would only abort the request and begin again.
        if (!found && lastRedirect_.valid && lastRedirect_.sequence == seq && lastRedirect_.startPos >= windowStart_) {
            pos = lastRedirect_.startPos;
            how = 3;
            found = true;
        }
        if (!found) {
            uint64_t furthest = 0;
            for (const auto& [r, state] : readers_)
                furthest = std::max(furthest, state.position);
            // New data joins on at the furthest reader. With 900 bytes written and readers at 300
            // and 500 the stream continues from 500, and bytes 500..899, which nobody has read,
            // are given up.
            pos = std::min(writeEnd_, furthest);
            writeEnd_ = pos;
            // Keeps windowStart_ from exceeding writeEnd_; the window is then empty.
            if (pos < windowStart_) windowStart_ = pos;
            // Otherwise a reader at the new end would take the missing data for the end of the
            // film instead of waiting.
            vodEnded_ = false;
            redirectIndex_ = i;
            redirectPending_.store(true);
            // The end has moved back, so positions noted earlier may soon hold bytes of other
            // segments.
            segmentIndex_.clear();
            currentSegment_.active = false;
            if (lastRedirect_.valid) {
                hadPrevious = true;
                previousSeq = lastRedirect_.sequence;
                previousMs = SessionMsSince(lastRedirect_.time);
            }
            lastRedirect_.sequence = seq;
            lastRedirect_.startPos = pos;
            lastRedirect_.time = Clock::now();
            lastRedirect_.valid = true;
            playlistSeconds_.store(segTime);
        }
        // Only the reader that asked is moved; the others keep their positions.
        it->second.position = pos;
        it->second.behindWindow = false;
    }
    // The downloader may be waiting for space or resting at the end of the playlist, and both
    // waits listen on spaceFreed_.
    spaceFreed_.notify_all();
    dataArrived_.notify_all();
    const auto p = static_cast<unsigned long long>(pos);
    switch (how) {
    case 1:
        platform::Log(
            "hls: skok na segment %d (%.3f s) ZE ZASOBY - bez dotazu na server, cteni pokracuje od %llu B (%s)", i,
            segTime, p, logName.c_str());
        break;
    case 2:
        platform::Log("hls: skok na segment %d (%.3f s) na PRAVE STAHOVANY segment - bez dotazu na server, cteni "
                      "pokracuje od %llu B (%s)",
                      i, segTime, p, logName.c_str());
        break;
    case 3:
        platform::Log("hls: skok na segment %d (%.3f s) se PRIPOJIL ke skoku jineho ctenare - bez dalsiho dotazu na "
                      "server, cteni pokracuje od %llu B (%s)",
                      i, segTime, p, logName.c_str());
        break;
    default:
        // Only a new redirect ends the running request; in the other cases that download is still
        // wanted.
        AbortActiveRequest(connection_.activeRequest);
        platform::Log("hls: skok na segment %d (%.3f s), tok pokracuje od %llu B (%s)", i, segTime, p, logName.c_str());
        // Two different targets within two seconds suggest readers pulling the single download to
        // different places, so this is logged.
        if (hadPrevious && previousSeq != seq && previousMs <= 1999)
            platform::Log("hls: POZOR - presmerovani na segment %lld jen %lld ms po presmerovani na segment %lld (jiny "
                          "ctenar chce jine misto; relace se preskladava podruhe) (%s)",
                          static_cast<long long>(seq), static_cast<long long>(previousMs),
                          static_cast<long long>(previousSeq), logName.c_str());
        break;
    }
    if (segmentTimeOut) *segmentTimeOut = segTime;
    if (bytePosOut) *bytePosOut = pos;
    return true;
}

// Sizes the ring for about 30 s ahead and 20 s behind at the measured rate in bytes per second,
// less for a shorter title. It never shrinks the ring and takes mutex_ itself.
void HlsRelace::resizeRing(double rate, double total) {
    uint64_t ahead = 0, behind = 0, size = 0, oldSize = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (growthFailed_ || !(rate > 0)) return;
        double aheadTime = 30, behindTime = 20;
        if (total > 0) {
            aheadTime = std::min(total, 30.0);
            behindTime = std::min(total, 20.0);
        }
        auto bytesFor = [&](double seconds) -> uint64_t {
            const double b = std::trunc(seconds * rate);
            // Written as a negation so that NaN also ends here.
            if (!(b > 0)) return 0;
            // Limited before the conversion, because converting a double too large for the integer
            // type is undefined.
            if (b >= static_cast<double>(kMaxRingBytes)) return kMaxRingBytes;
            return static_cast<uint64_t>(b);
        };
        ahead = std::max(bytesFor(aheadTime), sizes_.aheadBytes);
        behind = std::max(bytesFor(behindTime), sizes_.behindBytes);
        if (ahead + behind > kMaxRingBytes) {
            // Over the limit both parts shrink in proportion. At 2000000 B/s the wishes are
            // 60000000 and 40000000 bytes, so ahead becomes 40265318 and behind gets the remaining
            // 26843546, as long as neither falls below its configured minimum.
            ahead = static_cast<uint64_t>(std::trunc(static_cast<double>(kMaxRingBytes) * static_cast<double>(ahead) /
                                                     static_cast<double>(ahead + behind)));
            if (ahead < sizes_.aheadBytes) {
                ahead = sizes_.aheadBytes;
                behind = kMaxRingBytes - sizes_.aheadBytes;
            } else {
                behind = kMaxRingBytes - ahead;
                if (behind < sizes_.behindBytes) {
                    behind = sizes_.behindBytes;
                    ahead = kMaxRingBytes - sizes_.behindBytes;
                }
            }
        }
        // Budgets already granted are kept, as readers and the writer rely on them; the sum may
        // thus slightly exceed the limit.
        ahead = std::max(ahead, aheadBudget_);
        behind = std::max(behind, behindBudget_);
        size = ahead + behind;
        // A 32 MB ring grows only by 2 MB or more, a sixteenth; below 16 MB the smallest step is 1
        // MB.
        oldSize = ring_.size();
        // Small steps are not worth copying the ring, except at the largest size (and above it, by the few bytes
        // the kept budgets add when the rate drifts).
        if (!(size > oldSize &&
              (size >= oldSize + std::max<uint64_t>(oldSize / 16, 1048576) || size >= kMaxRingBytes)))
            return;
    }
    // Allocated and zeroed without the lock, so that reading does not stall.
    std::vector<uint8_t> grown;
    try {
        grown.assign(size, 0);
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(mutex_);
        growthFailed_ = true;
        platform::Log("hls: zasobu nejde zvetsit na %llu B (nedostatek pameti), pokracuje se s %llu B (%s)",
                      static_cast<unsigned long long>(size), static_cast<unsigned long long>(ring_.size()),
                      logName.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ring_.size() < size) {
            const uint64_t old = ring_.size();
            moveRingInto(grown);
            // The budgets change only together with the ring, so a failed allocation leaves both
            // as they were.
            aheadBudget_ = ahead;
            behindBudget_ = behind;
            platform::Log("hls: zasoba %.1f MB -> %.1f MB (%.0f kB/s, %.1f s dopredu + %.1f s dozadu) (%s)",
                          static_cast<double>(old) / 1048576.0, static_cast<double>(size) / 1048576.0, rate / 1024.0,
                          static_cast<double>(ahead) / rate, static_cast<double>(behind) / rate, logName.c_str());
        }
    }
    spaceFreed_.notify_all();
}

// ---- the download loop ----

void HlsRelace::downloadLoop() {
    HlsPlaylist liveCopy;
    if (live) liveCopy = playlist_;
    // A finished playlist is not modified after construction, so seekReader may search playlist_
    // without the lock. The live list does change, and therefore the loop keeps a copy of its own.
    const HlsPlaylist* current = live ? &liveCopy : &playlist_;
    double total = 0;
    if (!live)
        for (const HlsSegment& s : playlist_.segments)
            if (s.duration > 0) total += s.duration;

    // A sequence number, not an index: it still names the same segment after a live refresh has
    // dropped entries from the front.
    int64_t next = current->segments.empty() ? current->mediaSequence : current->segments.front().sequence;
    if (!live && startSegment_ > 0 && startSegment_ < current->segments.size())
        next = current->segments[startSegment_].sequence;
    auto lastRefresh = Clock::now();
    int refreshFailures = 0;
    long long delivered = 0;
    bool endLogged = false;

    while (!stopped_.load()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The flag and redirectIndex_ are taken under one lock, so they belong to the same
            // seek. Clearing the flag also lets writeToRing accept data again.
            if (redirectPending_.exchange(false)) {
                const int64_t index = redirectIndex_;
                if (index >= 0 && static_cast<size_t>(index) < current->segments.size()) {
                    next = current->segments[static_cast<size_t>(index)].sequence;
                    endLogged = false;
                    refreshFailures = 0;
                    platform::Log("hls: stahovani pokracuje segmentem %lld (%s)", static_cast<long long>(next),
                                  logName.c_str());
                }
            }
        }
        const HlsSegment* segment = nullptr;
        for (const HlsSegment& s : current->segments)
            if (s.sequence == next) {
                segment = &s;
                break;
            }
        if (segment) {
            const HlsSegment seg = *segment; // a live refresh may replace the list meanwhile
            if (seg.discontinuity)
                platform::Log("hls: #EXT-X-DISCONTINUITY pred segmentem %lld (%s)",
                              static_cast<long long>(seg.sequence), logName.c_str());
            uint64_t start = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                start = writeEnd_;
                // Noted only for finished playlists, because only there can a seek look for it.
                if (!live) {
                    currentSegment_.sequence = seg.sequence;
                    currentSegment_.startPos = start;
                    currentSegment_.active = true;
                }
            }
            // writeToRing adds its waiting time here, so the tempo can leave out the time the
            // server was not to blame for.
            segmentWaitMs_ = 0;
            const auto t0 = Clock::now();
            const int result = downloadSegment(seg, current->endList);
            const int64_t elapsed = SessionMsSince(t0);
            stalled_.store(false);
            if (result != kHlsSegmentDone) {
                std::lock_guard<std::mutex> lock(mutex_);
                // A redirect may have cleared the entry already; without this a seek could land on
                // a segment that will not be completed.
                if (currentSegment_.active && currentSegment_.sequence == seg.sequence) currentSegment_.active = false;
            }
            if (result == kHlsSessionFailed || result == kHlsSessionStopped) break;
            // next stays as it is; the top of the loop replaces it with the target of the
            // redirect.
            if (result == kHlsSegmentRedirected) continue;
            if (result == kHlsSegmentSkipped) {
                next = seg.sequence + 1;
                continue;
            }
            ++delivered;
            const double d = seg.duration;
            if (!live) {
                double rate = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (writeEnd_ > start) {
                        // Entries whose start has been overwritten are dropped, which keeps the
                        // index short.
                        while (!segmentIndex_.empty() && segmentIndex_.front().startPos < windowStart_)
                            segmentIndex_.erase(segmentIndex_.begin());
                        segmentIndex_.push_back({seg.sequence, start});
                        if (d > 0) {
                            // The rate is an average over all measured segments: 3000000 bytes in
                            // 6 s and 1000000 in 2 s give 500000 B/s. One unusually large segment
                            // thus sways it less.
                            rateBytes_ += writeEnd_ - start;
                            rateSeconds_ += d;
                            rate = static_cast<double>(rateBytes_) / rateSeconds_;
                        }
                    }
                    currentSegment_.active = false;
                }
                if (rate > 0) resizeRing(rate, total);
                if (d > 0) recordSegmentTempo(seg.sequence, d, elapsed, segmentWaitMs_);
            }
            if (d > 0) {
                const double was = playlistSeconds_.load();
                // The first segment usually begins before the wanted time. With startTarget 600
                // and startSegmentTime 597 the count begins at -3, and a segment of 6 s brings it
                // to 3.
                playlistSeconds_.store((was >= 0 ? was : startSegmentTime - startTarget) + d);
            }
            next = seg.sequence + 1;
            continue;
        }
        // The thread does not finish at the end of the playlist but sleeps until a stop or a seek,
        // since a reader may still jump back.
        if (current->endList) {
            if (!endLogged) {
                platform::Log("hls: konec VOD, %lld segmentu, %llu B (%s)", delivered,
                              static_cast<unsigned long long>(bytesWritten()), logName.c_str());
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    vodEnded_ = true;
                }
                dataArrived_.notify_all();
                endLogged = true;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            spaceFreed_.wait(lock, [&] { return stopped_.load() || redirectPending_.load(); });
            if (stopped_.load()) break;
            continue;
        }
        // Live: wait for the playlist to grow, then fetch it again.
        int64_t delay = 0;
        // Half the target duration, between 1 and 10 s, counted from the last refresh: a target of
        // 6 s and 1200 ms already gone leave 1800 ms. After a failure the pause depends on the
        // number of failures instead.
        if (refreshFailures == 0) {
            const double target = current->targetDuration;
            int64_t half = target > 0 ? static_cast<int64_t>(target * 1000.0 / 2.0) : 1000;
            half = std::clamp<int64_t>(half, 1000, 10000);
            delay = half - SessionMsSince(lastRefresh);
        } else {
            delay = ReconnectPauseMs(refreshFailures);
        }
        if (delay > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Readers notify spaceFreed_ often; the predicate makes sure that only a stop shortens
            // the pause.
            spaceFreed_.wait_for(lock, std::chrono::milliseconds(delay), [&] { return stopped_.load(); });
        }
        if (stopped_.load()) break;
        HlsPlaylistFetch fetched = fetchPlaylist(playlistUrl_, refreshCancel_);
        lastRefresh = Clock::now();
        if (stopped_.load()) break;
        if (!fetched.error.empty()) {
            ++refreshFailures;
            platform::Log("hls: obnova playlistu selhala (%s): %s", logName.c_str(), fetched.error.c_str());
            // The old list stays in liveCopy, and the next round tries again after a pause.
            continue;
        }
        if (fetched.playlist.isMaster) {
            ++refreshFailures;
            platform::Log("hls: media playlist se zmenil na master (%s)", logName.c_str());
            continue;
        }
        if (refreshFailures > 0) {
            platform::Log("hls: playlist obnoven po %d neuspesich (%s)", refreshFailures, logName.c_str());
            refreshFailures = 0;
        }
        if (!fetched.playlist.segments.empty()) {
            // Waiting for 10 when the list starts at 15 means that five segments are lost. Waiting
            // for 20 when it ends at 19 is the normal case with nothing new yet, whereas a list
            // ending at 5 means that the numbering has restarted.
            const int64_t first = fetched.playlist.segments.front().sequence;
            const int64_t last = fetched.playlist.segments.back().sequence;
            if (next < first) {
                platform::Log("hls: server posunul okno, %lld segmentu vynechano (od %lld na %lld) (%s)",
                              static_cast<long long>(first - next), static_cast<long long>(next),
                              static_cast<long long>(first), logName.c_str());
                next = first;
            } else if (last + 1 < next) {
                platform::Log("hls: server zacal cislovat znovu (cekano %lld, playlist %lld..%lld) (%s)",
                              static_cast<long long>(next), static_cast<long long>(first), static_cast<long long>(last),
                              logName.c_str());
                next = first;
            }
        }
        // current points at liveCopy, so the next round searches the new list.
        liveCopy = std::move(fetched.playlist);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that a seek either comes before it or sees it and refuses.
        loopEnded_ = true;
        stalled_.store(false);
    }
    dataArrived_.notify_all();
}

// Keeps two statistics: the last five segments for transcodeSpeed, under the lock, and the sums
// for the log, which only the download thread touches.
void HlsRelace::recordSegmentTempo(int64_t sequence, double d, int64_t elapsed, int64_t wait) {
    int readers = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!speedStart_) speedStart_ = Clock::now();
        speedWallMs_[static_cast<size_t>(speedNext_)] = elapsed - wait > 0 ? elapsed - wait : 0;
        speedMediaSec_[static_cast<size_t>(speedNext_)] = d;
        speedNext_ = (speedNext_ + 1) % 5;
        speedCount_ = std::min(speedCount_ + 1, 5);
        readers = static_cast<int>(readers_.size());
    }
    ++tempoSegments_;
    tempoTotalMs_ += elapsed;
    tempoWaitMs_ += wait;
    tempoMediaSec_ += d;
    tempoLongestMs_ = std::max(tempoLongestMs_, elapsed);
    const auto now = Clock::now();
    // Slow means longer than the segment plays, not counting waits for space. A 6 s segment that
    // took 9000 ms with 2000 ms of waiting counts 7000 ms and is slow.
    if (static_cast<int64_t>(std::trunc(d * 1000)) < elapsed - wait) {
        ++tempoSlowCount_;
        // At most one such message in ten seconds; the count still includes every slow segment.
        if (!slowLogTime_ || now - *slowLogTime_ >= std::chrono::seconds(10)) {
            slowLogTime_ = now;
            platform::Log("hls: segment %lld (%.1f s) se stahoval %lld ms bez cekani na misto (+%lld ms cekani) - "
                          "server dodava POMALEJI nez v realnem case (zasoba %.1f s, ctenaru %d) (%s)",
                          static_cast<long long>(sequence), d, static_cast<long long>(elapsed - wait),
                          static_cast<long long>(wait), playlistSeconds_.load(), readers, logName.c_str());
        }
    }
    // The first segment only starts the minute. The division by tempoSegments_ below cannot be by
    // zero, because this call has already added one.
    if (!tempoLogTime_) tempoLogTime_ = now;
    if (now - *tempoLogTime_ >= std::chrono::seconds(60)) {
        const double busy =
            static_cast<double>(tempoWaitMs_ < tempoTotalMs_ ? tempoTotalMs_ - tempoWaitMs_ : int64_t{1});
        const double speed = tempoMediaSec_ * 1000.0 / busy;
        platform::Log("hls: tempo stahovani za %lld segmentu: prumer %lld ms na segment %.1f s (%.2fx realneho casu "
                      "bez cekani na misto; cekani na misto %lld ms z %lld), nejdelsi %lld ms, pomalejsich nez realny "
                      "cas %lld, zasoba %.1f s, ctenaru %d (%s)",
                      static_cast<long long>(tempoSegments_), static_cast<long long>(tempoTotalMs_ / tempoSegments_),
                      tempoMediaSec_ / static_cast<double>(tempoSegments_), speed, static_cast<long long>(tempoWaitMs_),
                      static_cast<long long>(tempoTotalMs_), static_cast<long long>(tempoLongestMs_),
                      static_cast<long long>(tempoSlowCount_), playlistSeconds_.load(), readers, logName.c_str());
        tempoLogTime_ = now;
        // Each summary covers only the time since the previous one.
        tempoSegments_ = tempoTotalMs_ = tempoWaitMs_ = tempoLongestMs_ = tempoSlowCount_ = 0;
        tempoMediaSec_ = 0;
    }
}

// ---- the reader ----

HlsCtenar::~HlsCtenar() {
    // Releases a read that is still waiting in another thread before the reader is detached.
    if (session_) session_->stopReader(this);
    HlsDetachReader(this);
}

void HlsCtenar::attach(std::shared_ptr<HlsRelace> session) {
    session_ = std::move(session);
    // The session must not be null. From here on this reader's position can hold the download
    // back.
    session_->attachReader(this);
}

uint64_t HlsCtenar::read(uint64_t position, void* destination, uint64_t length) {
    if (!session_) return 0;
    return session_->readFor(this, position, static_cast<uint8_t*>(destination), length);
}

// No session, a failed or stopped session, a stopped reader and overwritten data all count as
// failure. The last passes once the reader reads inside the window or seeks; the plain end of the
// stream is not a failure.
bool HlsCtenar::failed() {
    if (!session_) return true;
    return session_->isFailed() || session_->isStopped() || session_->isReaderStopped(this) ||
           !session_->readerErrorText(this).empty();
}

std::string HlsCtenar::lastError() {
    if (!session_) return "bez relace";
    // The session's error goes first, as it concerns all readers; the reader's own trouble is
    // reported only without one.
    std::string text = session_->errorText();
    if (text.empty()) text = session_->readerErrorText(this);
    if (text.empty() && session_->isReaderStopped(this)) return "zastaveno";
    return text;
}

void HlsCtenar::stop() {
    if (session_) session_->stopReader(this);
}

std::string HlsCtenar::describe() {
    return session_ ? session_->describe() : "hls (bez relace)";
}

double HlsCtenar::playlistSeconds() {
    return session_ ? session_->playlistSecondsNow() : -1.0;
}

int64_t HlsCtenar::availableAt(uint64_t position) {
    return session_ ? session_->availableAt(position) : 0;
}

bool HlsCtenar::isTemporarilyUnavailable() {
    return session_ ? session_->readerTemporarilyUnavailable(this) : false;
}

// The hint becomes the wait limit of readFor. Without a session it is dropped, so it has to be set
// after attach.
void HlsCtenar::setReadHint(int64_t milliseconds) {
    if (session_) session_->setReadWaitLimit(this, milliseconds);
}

bool HlsCtenar::seekToTime(double seconds, double* segmentTime, uint64_t* bytePos) {
    // Cleared first, so that the caller finds defined values even when the seek is refused.
    if (segmentTime) *segmentTime = 0;
    if (bytePos) *bytePos = 0;
    if (!session_) return false;
    return session_->seekReader(this, seconds, segmentTime, bytePos);
}

// The requested start on the playlist's own time axis, to which the times in seekToTime are
// relative; firstSegmentTime tells where the first downloaded segment really begins.
double HlsCtenar::streamStartTime() {
    return session_ ? session_->startTarget : -1.0;
}

double HlsCtenar::firstSegmentTime() {
    return session_ ? session_->startSegmentTime : -1.0;
}

} // namespace net

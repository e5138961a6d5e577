#pragma once

#include "io/byte_source.h"
#include "net/async_http.h"
#include "net/m3u8_playlist.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// HLS playback: one download session per opened playlist address, fetching
// the MPEG-TS segments one after another on its own thread into a ring
// buffer, and any number of readers that read the concatenated segments as
// one growing byte stream. Sessions are created and shared through the
// registry (hls_registry.h).
namespace net {

class HlsCtenar;

// Where a segment transfer talks through: the settings of its requests, the
// connection kept open from the first segment on and reused for every segment
// of the same server, and the request in progress, which stop() and a
// reader's jump abort at once.
struct HlsConnection {
    HlsConnection();
    ~HlsConnection();
    HlsConnection(const HlsConnection&) = delete;
    HlsConnection& operator=(const HlsConnection&) = delete;

    // Sets up the kept connection on first use; false (with the last error) when it cannot be.
    bool connect();

    HttpSession session;
    ActiveRequestSlot activeRequest;
};

// The outcome of one segment transfer.
struct HlsSegmentResult {
    bool ok = false;
    bool permanent = false; // retrying cannot help
    bool notFound = false;  // HTTP 404: not ready yet on a transcoding server
    bool tooLarge = false;
    std::string error; // Czech text
};

// Result codes of HlsRelace::downloadSegment.
enum HlsSegmentOutcome : int {
    kHlsSegmentDone = 0,
    kHlsSegmentSkipped = 1, // live playlist, permanent error
    kHlsSessionFailed = 2,  // VOD playlist, permanent error
    kHlsSessionStopped = 3,
    kHlsSegmentRedirected = 4, // a reader's jump broke the segment off
};

// A playlist fetch: the parsed playlist, or the reason it failed.
struct HlsPlaylistFetch {
    HlsPlaylist playlist;
    std::string error; // empty on success
    std::string finalUrl;
    int32_t status = 0; // 0 when no answer came
};

// One attached reader, keyed by the reader in the session's table.
struct HlsReaderState {
    uint64_t position = 0;
    bool stopped = false;
    int64_t readWaitLimitMs = -1; // -1: a read waits until its data is there
    bool shortRead = false;
    // The last read asked for bytes the ring had already dropped: the reader fails (with the positions in its error)
    // until it reads where the data is or jumps.
    bool behindWindow = false;
    uint64_t behindAt = 0, behindWindowStart = 0;
    std::chrono::steady_clock::time_point lastReadTime{};
};

// Time limits of the session that tests shorten; the defaults are the
// program's values (milliseconds). The stall limit of a segment transfer and
// the retry pauses are those of the HTTP sources (HttpSourceTimings).
struct HlsTimings {
    int64_t firstSegmentDeadlineMs = 30000;
    int64_t deadAfter404Ms = 90000;
    int64_t deadAfter404WithoutDataMs = 10000;
    int64_t speedMeasureAfterMs = 60000; // the transcode speed is told only after the session ran this long
};
HlsTimings GetHlsTimings();
void SetHlsTimingsForTesting(const HlsTimings& timings);

// The ring a session starts with and the start of the stream it keeps (bytes); tests shrink them to make a stream
// outgrow its ring with small files, the defaults are the program's. A session takes them when it is made.
//
// Readers that open a stream (the container readers trying their turn, a probe of the format) read a few MiB and go
// back to its first byte. So until `headBytes` have been written the ring never drops the first byte: it grows
// instead (at most to `headBytes`), whatever the size of the segments.
struct HlsRingSizes {
    uint64_t ringBytes = 8388608;   // the first ring: aheadBytes + behindBytes
    uint64_t aheadBytes = 6291456;  // how far the download runs ahead of the slowest reader, at least
    uint64_t behindBytes = 2097152; // room for data behind the readers, at least
    uint64_t headBytes = 16777216;  // the stream's start kept whole until this much has been written
};
HlsRingSizes GetHlsRingSizes();
void SetHlsRingSizesForTesting(const HlsRingSizes& sizes);

// One download of one HLS media playlist. Held through shared pointers by
// its readers and, while parked, by the registry; the constructor starts the
// download thread and the destructor (run by whoever drops the last pointer,
// never while holding the registry mutex) leaves the registry, stops and
// joins it.
//
// Threads: the download thread writes the ring; reader threads read it and
// jump; UI and job threads query. `mutex` guards the ring, positions,
// budgets, reader table and segment bookkeeping; the flags are atomics. Lock
// order: registry mutex, then this mutex.
class HlsRelace : public std::enable_shared_from_this<HlsRelace> {
public:
    HlsRelace(std::string playlistUrl, HlsPlaylist playlist, std::string logName, std::string openUrl,
              uint64_t startSegment, double startTarget, double startSegmentTime);
    ~HlsRelace();
    HlsRelace(const HlsRelace&) = delete;
    HlsRelace& operator=(const HlsRelace&) = delete;

    // GET of a playlist (8 s limits, at most 1 MiB), parsed against its final address. cancel (may be null)
    // breaks the request off from another thread.
    static HlsPlaylistFetch fetchPlaylist(const std::string& address, std::shared_ptr<HttpCancel> cancel = nullptr);

    void stop();
    void cancel(const std::string& reason);
    std::string describe();
    std::string errorText();
    // The reader's own failure: its last read asked for dropped bytes; empty otherwise.
    std::string readerErrorText(HlsCtenar* reader);
    void failPermanently(const std::string& text);
    int readerCount();
    uint64_t bytesWritten();

    // Reader side (each takes the mutex).
    void attachReader(HlsCtenar* reader);
    bool detachReader(HlsCtenar* reader); // true when no reader is left
    void stopReader(HlsCtenar* reader);
    bool isReaderStopped(HlsCtenar* reader);
    uint64_t readFor(HlsCtenar* reader, uint64_t position, uint8_t* destination, uint64_t length);
    bool readerTemporarilyUnavailable(HlsCtenar* reader);
    bool seekReader(HlsCtenar* reader, double seconds, double* segmentTime, uint64_t* bytePos);
    void setReadWaitLimit(HlsCtenar* reader, int64_t milliseconds);
    int64_t availableAt(uint64_t position);

    // Ring side (download thread).
    bool writeToRing(const uint8_t* bytes, uint64_t n);
    void resizeRing(double rate, double total);

    // Registry queries read these.
    const std::string openUrl;
    const std::string logName;
    const bool live;
    const double startTarget;
    const double startSegmentTime;
    // True when a new reader could start at byte 0 (caller holds no session lock).
    bool reusable();
    // Running: not stopped, not failed, loop not ended.
    bool running();
    bool isVod() const { return !live; }
    // The length of a finished (VOD) playlist, by its segments' durations; -1 for a live one or a segment without
    // a duration.
    double titleSeconds() const;
    double playlistSecondsNow() const { return playlistSeconds_.load(); }
    bool looksDeadNow() const { return looksDead_.load(); }
    bool isStopped() const { return stopped_.load(); }
    bool isFailed() const { return failed_.load(); }
    // Media seconds per wall second over the last 5 VOD segments once the
    // measurement is 60 s old (HlsTimings); -1 before.
    double transcodeSpeed();
    uint64_t ringSizeForTesting();

private:
    friend class HlsCtenar;

    void downloadLoop();
    int downloadSegment(const HlsSegment& segment, bool vod);
    HlsSegmentResult fetchSegmentBytes(const std::string& address, uint64_t& received, int64_t& total);
    HlsSegmentResult winHttpFailure(HlsSegmentResult result, const char* name);
    void markStalled();
    bool sleepUnlessStopped(int64_t ms);
    void waitForRingSpace(std::unique_lock<std::mutex>& lock, uint64_t n, bool& waited);
    // Grows the ring so that writing n more bytes keeps the stream's first byte (see HlsRingSizes); called with the
    // lock held, which it leaves while it allocates. False when nothing was grown.
    bool growToKeepHead(std::unique_lock<std::mutex>& lock, uint64_t n);
    // Copies the window's bytes into a larger ring at their places in it and takes it; called with the lock held.
    void moveRingInto(std::vector<uint8_t>& grown);
    void recordSegmentTempo(int64_t sequence, double duration, int64_t elapsedMs, int64_t waitMs);

    const std::string playlistUrl_;
    const uint64_t segmentCount_;
    const uint64_t startSegment_;
    const HlsPlaylist playlist_;
    const HlsRingSizes sizes_;
    HlsConnection connection_;
    // Breaks off a live refresh in progress when the session stops.
    const std::shared_ptr<HttpCancel> refreshCancel_ = std::make_shared<HttpCancel>();

    std::mutex mutex_;
    std::condition_variable dataArrived_;
    std::condition_variable spaceFreed_;
    std::vector<uint8_t> ring_;
    uint64_t writeEnd_ = 0;
    uint64_t windowStart_ = 0;
    std::map<HlsCtenar*, HlsReaderState> readers_;
    bool vodEnded_ = false;
    uint64_t aheadBudget_;
    uint64_t behindBudget_;
    bool growthFailed_ = false;
    uint64_t rateBytes_ = 0;
    double rateSeconds_ = 0;
    struct IndexEntry {
        int64_t sequence;
        uint64_t startPos;
    };
    std::vector<IndexEntry> segmentIndex_;
    struct {
        int64_t sequence = 0;
        uint64_t startPos = 0;
        bool active = false;
    } currentSegment_;
    struct {
        int64_t sequence = 0;
        uint64_t startPos = 0;
        std::chrono::steady_clock::time_point time{};
        bool valid = false;
    } lastRedirect_;
    std::atomic<bool> redirectPending_{false};
    int64_t redirectIndex_ = 0;
    bool loopEnded_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stalled_{false};
    bool behindWarned_ = false;
    std::atomic<bool> looksDead_{false};
    std::atomic<bool> cancelledByOwner_{false};
    std::optional<std::chrono::steady_clock::time_point> speedStart_;
    std::array<int64_t, 5> speedWallMs_{};
    std::array<double, 5> speedMediaSec_{};
    int speedNext_ = 0;
    int speedCount_ = 0;
    std::string error_;
    std::vector<uint8_t> scratch_;
    std::atomic<double> playlistSeconds_{-1.0};

    // Download thread only.
    int64_t tempoSegments_ = 0, tempoTotalMs_ = 0, tempoWaitMs_ = 0, segmentWaitMs_ = 0;
    double tempoMediaSec_ = 0;
    int64_t tempoLongestMs_ = 0, tempoSlowCount_ = 0;
    std::optional<std::chrono::steady_clock::time_point> tempoLogTime_, slowLogTime_;

    std::thread thread_;
};

// A reader of an HLS session as a byte source: the segments' bytes as one
// stream without a length, not seekable by bytes but by time (seekToTime).
// read() blocks until the bytes are there, the VOD end, a failure or a stop
// (setReadHint bounds the wait once data exists). A failed session returns
// what is buffered, then 0 with failed() true and its error text. A read of
// bytes the ring has already dropped returns 0 with failed() true as well
// (never as a clean end), until the reader reads where data is or jumps.
class HlsCtenar : public io::ByteSource {
public:
    HlsCtenar() = default;
    ~HlsCtenar() override;

    // Binds the reader to the session and enters it in its reader table.
    void attach(std::shared_ptr<HlsRelace> session);
    const std::shared_ptr<HlsRelace>& session() const { return session_; }

    uint64_t read(uint64_t position, void* destination, uint64_t length) override;
    uint64_t size() override { return kUnknownSize; }
    bool isSeekable() override { return false; }
    bool failed() override;
    std::string lastError() override;
    void stop() override;
    std::string describe() override;
    double playlistSeconds() override;
    int64_t availableAt(uint64_t position) override;
    bool isTemporarilyUnavailable() override;
    void setReadHint(int64_t milliseconds) override;
    bool seekToTime(double seconds, double* segmentTime, uint64_t* bytePos) override;
    double streamStartTime() override;
    double firstSegmentTime() override;

private:
    friend void HlsDetachReader(HlsCtenar* reader);
    std::shared_ptr<HlsRelace> session_;
};

} // namespace net

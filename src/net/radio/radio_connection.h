#pragma once

#include "net/async_http.h"
#include "net/radio/icy_metadata.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net {

// What a station's Content-Type says about its bytes.
enum class RadioContentFormat : int32_t { Unknown = 0, Wav = 1, Flac = 2, Mp3 = 3, Vorbis = 4 };

enum class RadioSeekFrom { Start, Current };
enum class RadioSeekResult {
    Done,
    OutOfWindow, // before the bytes still kept (or before the first byte)
    NotThere,    // not received (by the read deadline, or before the stop), or too far ahead to ever arrive
};

// The network side of one internet-radio station. A network thread keeps one HTTP connection open (ICY metadata
// requested; any answer counts, whatever its status, an "ICY 200 OK" one included), strips the ICY metadata and publishes the stream titles, feeds the
// compressed bytes into a byte window (at most 2 MiB unread, 256 KiB kept behind the reader for decoder seeks) and
// reconnects after a dropout with growing pauses (1, 2, 4, 8, then 15 s), for as long as it is not stopped.
//
// Threads: start, waitForConnection and close on one owner thread, never at once; the byte window's reads, seeks,
// peeks and the read deadline on one reader thread at a time (the owner while it chooses a decoder, then the decoding
// thread), where they block until the bytes come, a stop, or the read deadline; requestStop, sleepUnlessStopped, the
// titles, the errors, bytesReceived, the content hints and the atomics from any thread. The destructor joins the
// network thread.
// Failures: the first attempt's reason is in lastError (Czech) with connectionState 2; later dropouts reconnect.
class RadioConnection {
public:
    RadioConnection() = default;
    ~RadioConnection();
    RadioConnection(const RadioConnection&) = delete;
    RadioConnection& operator=(const RadioConnection&) = delete;

    // Empties the window, the title, the error and the content hints and starts the network thread; the previous
    // one must have been closed. With heldUntilAccepted, an answer that ends before the owner accepted the station
    // (an HLS playlist's short text while a decoder is looked for) is no dropout: the thread waits for accept(), and
    // reconnects only then, or ends with a stop.
    void start(const std::string& url, bool heldUntilAccepted = false);
    // The owner plays the station: from now on an answer that ends is a dropout.
    void accept();
    // Waits up to the given time for the first answer; true once connected.
    bool waitForConnection(int seconds);
    // Any thread, joins nothing: ends waits and the running request at once.
    void requestStop();
    // Stops and joins the network thread; repeatable.
    void close();

    // True once stopped for good (a stop request, or the first connection failed).
    bool stopped() const { return stop_.load(); }
    // Sleeps up to the given time; false when stopped (a stop request ends the sleep at once).
    bool sleepUnlessStopped(int milliseconds);

    // Byte window. Without a read deadline the calls wait as long as it takes (until a stop).
    void setReadDeadline(std::chrono::steady_clock::time_point deadline);
    void clearReadDeadline();
    // Takes up to count bytes once at least one is there; 0 after a stop or at the deadline.
    uint64_t readBytes(void* destination, uint64_t count);
    RadioSeekResult seekBytes(int64_t offset, RadioSeekFrom from);
    uint64_t readPosition() const;
    // Copies up to `most` unread bytes without taking them, after waiting for `wanted` of them until the read
    // deadline or a stop (for use under a read deadline).
    std::vector<uint8_t> peekBytes(uint64_t wanted, uint64_t most);
    // Compressed bytes received since start (tests and diagnostics).
    uint64_t bytesReceived() const;

    // From the content types; every connection may set them, start clears them.
    RadioContentFormat contentFormat() const { return static_cast<RadioContentFormat>(format_.load()); }
    bool contentIsAac() const { return isAac_.load(); }

    std::string currentTitle() const;
    // The ICY titles come from here; a decoder may set titles found in the stream itself.
    void setTitle(const std::string& title);
    std::string lastError() const;
    void setError(const std::string& reason);
    void setErrorUnlessSet(const std::string& reason);

    std::atomic<int32_t> connectionState{0}; // 0 connecting, 1 connected, 2 the first attempt failed
    std::atomic<bool> reconnecting{false};
    std::atomic<int32_t> reconnectAttempt{0};

private:
    void networkLoop(std::string url);
    bool connect(const std::string& url, bool firstAttempt);
    void failConnect(bool firstAttempt, const std::string& reason);
    void appendAudio(const std::vector<uint8_t>& audio);

    // Byte window.
    mutable std::mutex byteMutex_;
    std::condition_variable dataCond_;
    std::condition_variable spaceCond_;
    std::vector<uint8_t> bytes_;
    uint64_t windowStart_ = 0;
    uint64_t readPos_ = 0;
    uint64_t writePos_ = 0;
    bool timedReads_ = false;
    std::chrono::steady_clock::time_point readDeadline_{};

    // Thread and states.
    std::thread networkThread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{true};
    std::mutex stateMutex_;
    std::condition_variable stateCond_;
    ActiveRequestSlot active_;
    mutable std::mutex errorMutex_;
    std::string lastError_;

    std::atomic<int32_t> format_{0}; // a RadioContentFormat
    std::atomic<bool> isAac_{false};

    // ICY state of the current connection (network thread only).
    IcyMetadataSplitter icy_;

    mutable std::mutex titleMutex_;
    std::string title_;
};

// Pause before reconnect attempt n (1-based): 1000 ms doubling per attempt, at most 15000 ms.
int RadioReconnectDelayMs(int attempt);

} // namespace net

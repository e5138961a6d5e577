#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace library {

// What the track table shows about one file, read in the background. Durations in seconds (0 unknown), sizes in
// bytes, lastWriteTime in nanoseconds since the epoch as FileFingerprint holds it (0 when unreadable).
struct MetaResult {
    std::string path;
    std::string title;
    std::string artist;
    double durationSeconds = 0.0;
    int32_t trackNumber = 0;
    int32_t bitrateKbps = 0;
    uint32_t sampleRate = 0;
    uint64_t fileSize = 0;
    int64_t lastWriteTime = 0;
    // The length of a stream by its playlist (requestStreamLength): only path and durationSeconds hold.
    bool streamLength = false;
};

// Average bitrate in kbit/s from a size in bytes and a duration; 0 when either is unknown or the result is not
// plausible (above 100,000 kbit/s).
int32_t AverageBitrateKbps(uint64_t fileSize, double durationSeconds);

// The process-wide metadata loader: tags, length, bitrate and fingerprint of queued files, one file at a time on a
// worker thread at below-normal priority (started by the first request). Each file is read on a thread of the
// loader's pool (platform::JobPool), so a file that does not answer (a share that went away, a FIFO) holds only its
// own reading: after kNoAnswerMs without an answer (or kFileLimitMs in all) it gets a result without a fingerprint,
// which the track table shows as unreadable, its path counts as hung (platform::IsFileHung) until the reading comes
// back, and the loader goes on with the next file. A reading that comes back late delivers its real result then. A
// path that is hung when its turn comes is not read again: it gets the unreadable result at once. While audio is
// busy (audio::AudioBusy) network files wait and the worker pauses 200 ms after each file. Web addresses get a
// result without any reading.
//
// The length of a finished HLS stream is asked for by its address (requestStreamLength): the worker fetches its
// playlist (a master playlist's first choice, as an opening does) under the playlist fetch's time limits, and a
// finished one gives a result with the sum of its segments. A live playlist gives none; a playlist that does not
// come gives none and one line in the log. A stop cancels a fetch under way.
//
// Threads: request, takeResults and retainOnly from any thread (the interface in practice); requestStop and stop
// from the owner. Once stopping has begun, requests are refused until stop has joined the worker. A worker that does
// not end within stop's limit keeps its own reference to the shared state.
class MetaLoader {
public:
    static constexpr unsigned kNoAnswerMs = 4000;
    static constexpr unsigned kFileLimitMs = 30000;

    static MetaLoader& instance();
    MetaLoader();
    ~MetaLoader();
    MetaLoader(const MetaLoader&) = delete;
    MetaLoader& operator=(const MetaLoader&) = delete;

    // Queues the path once (a path queued or being processed is not queued again). False when refused (stopping).
    bool request(const std::string& path);
    // Queues a stream address's length by its HLS playlist once (as request does). False when refused (stopping).
    bool requestStreamLength(const std::string& address);
    // Moves a queued path to the front (a row that came into view); a path not queued, or already moved, is left as
    // it is (nothing is read again).
    void requestSoon(const std::string& path);
    std::vector<MetaResult> takeResults();
    void retainOnly(const std::unordered_set<std::string>& paths);
    void requestStop();
    // requestStop, then joins the worker within limitMs; true when it ended in time or none ran.
    bool stop(unsigned limitMs = 1500);
    // Changes the limits for the files read from now on (tests).
    void setLimitsForTesting(unsigned noAnswerMs, unsigned fileLimitMs);
    // Threads the loader's pool has started so far (tests, diagnostics).
    uint64_t threadsStartedForTesting() const;

    struct State;

private:
    bool enqueue(const std::string& path, bool streamLength);

    std::shared_ptr<State> state_;
    std::thread worker_;
};

} // namespace library

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Measurements of a media file's silences and length, and the background service that runs the silence scans for
// files that must not be read on the interface thread (network files).
//
// "Silence" means every channel's sample magnitude stays below a linear threshold (the playlists pass 10^(dB/20)).
// The measurements share nothing, may run on any thread and block on I/O; any open, length, seek or decoding failure
// gives 0 (no silence, unknown length). Each reports a slow run (500 ms or more) to the log, nothing else.
namespace audio {

class AnalysisReader;

// Frames per scan block.
inline constexpr uint32_t kSilenceBlockFrames = 512;

// Seconds of silence before the first sound, searched within the first maximumSeconds (rounded up to whole blocks).
// A file silent throughout that window gives 0: only a sound found inside the window is skipped to. 0 at once
// (without opening the file) for a threshold or maximum not above 0.
double MeasureLeadingSilence(const std::string& path, float threshold, float maximumSeconds);

// Seconds of silence after the last sound, searched within the last windowSeconds; a window (or a file shorter than
// it) silent throughout reports the whole window (or the whole file). 0 at once for a threshold or window not above 0.
double MeasureTrailingSilence(const std::string& path, float threshold, float windowSeconds);

// The track's length in seconds, 0 when unknown; the rate it was measured at goes to sampleRate (when given; 0 first,
// 48000 for Opus files, whose length comes from their last granule position without decoding).
double ProbeTrackLength(const std::string& path, uint32_t* sampleRate = nullptr);

// Reads `source` (standing at frame `startFrame`, channels samples a frame) in blocks to its end and returns the
// absolute index of the last frame in which any channel reaches the threshold, or -1.
int64_t FindLastLoudFrame(AnalysisReader& source, uint64_t startFrame, uint32_t channels, float threshold);

} // namespace audio

// A silence scan queued for the background: the trailing window and the threshold it is computed for.
struct TrackAnalysisJob {
    std::string path;
    float threshold = 0.0f;     // linear
    float windowSeconds = 0.0f; // trailing-silence window
};

// A finished scan; carries its job's settings so that the caller can match it to its own.
struct TrackAnalysisResult {
    std::string path;
    float threshold = 0.0f;
    float windowSeconds = 0.0f;
    double leadingSilenceSeconds = 0.0;
    double trailingSilenceSeconds = 0.0;
};

// The process-wide background silence analysis: one worker thread (below-normal priority, started by the first
// request, kept for the life of the process) computes the leading silence (60 s window) and the trailing silence of
// each queued job in order, each job on a thread of its pool (platform::JobPool): a file that gives no answer for
// kNoAnswerMs (or takes kJobLimitMs in all) gets a result of no silence, its path counts as hung
// (platform::IsFileHung) until the scans come back (their real result follows then), and the worker goes on with
// the next job; a job whose path is hung when its turn comes gets no silence at once. An identical job (same path,
// threshold and window) queued or in progress is not queued again. request and takeResults may be called from any
// thread (the interface in practice). The destructor asks the worker to end and waits 1500 ms at most; a worker still
// stuck then (a hung network read) keeps the shared state alive on its own.
class TrackAnalyzer {
public:
    static TrackAnalyzer& instance();
    TrackAnalyzer();
    ~TrackAnalyzer();
    TrackAnalyzer(const TrackAnalyzer&) = delete;
    TrackAnalyzer& operator=(const TrackAnalyzer&) = delete;

    void request(const std::string& path, float threshold, float windowSeconds);
    std::vector<TrackAnalysisResult> takeResults();
    // Changes the limits for the jobs started from now on (tests).
    void setLimitsForTesting(unsigned noAnswerMs, unsigned jobLimitMs);

    static constexpr unsigned kNoAnswerMs = 4000;
    static constexpr unsigned kJobLimitMs = 120000;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread worker_;
};

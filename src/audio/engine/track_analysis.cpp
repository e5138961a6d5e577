/*
 * Scans decoded audio for the silence at a file's start and end, finds its length, and runs the
 * silence scans in the background. A request puts a job in a queue under the state's mutex; one
 * worker thread takes it out and has a pool thread do the reading, so that a file that hangs does
 * not hold the worker for good. Results gather in the same shared state until takeResults empties
 * it. The worker owns a reference to that state and can therefore outlive the TrackAnalyzer. The
 * measuring functions use none of this and can be called directly.
 */
#include "audio/engine/track_analysis.h"

#include "audio/decode/decoder_settings.h"
#include "audio/decode/header_length.h"
#include "audio/decode/opus_reader.h"
#include "audio/engine/analysis_reader.h"
#include "media/containers/decoder_backends.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hung_files.h"
#include "platform/log.h"
#include "platform/threads.h"

#include <chrono>
#include <cmath>

namespace audio {

namespace {

// Reports the time since construction as a slow operation when it ends, also by an exception.
class SlowReport {
public:
    SlowReport(const char* label, const std::string& path)
        : label_(label), path_(path), start_(std::chrono::steady_clock::now()) {}
    ~SlowReport() {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        platform::LogIfSlow(label_, path_, ms, 500.0);
    }

private:
    const char* label_;
    // Held by reference, like the label's pointer: the path has to outlive this object, as the
    // parameters of the measuring functions do.
    const std::string& path_;
    std::chrono::steady_clock::time_point start_;
};

// One channel is enough, and a sample exactly at the threshold counts as loud. A NaN sample
// compares false and so passes as silence.
bool AnyLoud(const float* frame, uint32_t channels, float threshold) {
    for (uint32_t c = 0; c < channels; ++c)
        if (std::fabs(frame[c]) >= threshold) return true;
    return false;
}

} // namespace

double MeasureLeadingSilence(const std::string& path, float threshold, float maximumSeconds) {
    // Written as a negated comparison so that a NaN is turned away together with zero and negative
    // values.
    if (!(threshold > 0.0f) || !(maximumSeconds > 0.0f)) return 0.0;
    SlowReport slow("ticho na zacatku", path);
    AnalysisReader reader;
    if (!reader.open(path, 0)) return 0.0;
    const uint32_t channels = reader.channels();
    const double rate = reader.sampleRate();
    // The limit is tested only after a whole block. 60 s at 44100 Hz is 2646000 frames, which
    // takes 5168 blocks or 2646016 frames, and a sound in the last 16 of them still counts.
    const uint64_t window = static_cast<uint64_t>(static_cast<double>(maximumSeconds) * rate);
    std::vector<float> block(static_cast<size_t>(kSilenceBlockFrames) * channels);
    // Frames in the blocks already passed. A sound at index 37 of the third block lies at frame
    // 1024 + 37 = 1061, about 0.022 s at 48000 Hz.
    uint64_t before = 0;
    for (;;) {
        bool ok = true;
        const uint64_t got = reader.read(block.data(), kSilenceBlockFrames, ok);
        for (uint64_t f = 0; f < got; ++f)
            if (AnyLoud(&block[f * channels], channels, threshold)) return static_cast<double>(before + f) / rate;
        before += got;
        if (got < kSilenceBlockFrames || !ok || before >= window) return 0.0;
    }
}

int64_t FindLastLoudFrame(AnalysisReader& source, uint64_t startFrame, uint32_t channels, float threshold) {
    std::vector<float> block(static_cast<size_t>(kSilenceBlockFrames) * channels);
    // Signed, so that -1 can mean no loud frame; each later loud frame overwrites the earlier one,
    // so the scan has to run to the end.
    int64_t last = -1;
    uint64_t at = startFrame;
    for (;;) {
        bool ok = true;
        const uint64_t got = source.read(block.data(), kSilenceBlockFrames, ok);
        for (uint64_t f = 0; f < got; ++f)
            if (AnyLoud(&block[f * channels], channels, threshold)) last = static_cast<int64_t>(at + f);
        at += got;
        if (got < kSilenceBlockFrames) return last;
    }
}

double MeasureTrailingSilence(const std::string& path, float threshold, float windowSeconds) {
    if (!(threshold > 0.0f) || !(windowSeconds > 0.0f)) return 0.0;
    SlowReport slow("ticho na konci", path);
    AnalysisReader reader;
    if (!reader.open(path, 0)) return 0.0;
    const uint32_t channels = reader.channels();
    const double rate = reader.sampleRate();
    uint64_t total = 0;
    if (!reader.length(total) || total == 0) return 0.0;
    // A window longer than the file (however long) is the whole file; the frame count is compared before it is one.
    const double window = static_cast<double>(windowSeconds) * rate;
    const uint64_t L = window < static_cast<double>(total) ? static_cast<uint64_t>(window) : total;
    if (!reader.seek(total - L)) return 0.0;
    const int64_t last = FindLastLoudFrame(reader, total - L, channels, threshold);
    // The index counts from 0, hence the 1 taken off: with 1000 frames and the last loud one at
    // 899, frames 900 to 999 are silent, which is 100. With no loud frame the whole scanned
    // stretch L is silent.
    const uint64_t silent = last >= 0 ? total - static_cast<uint64_t>(last) - 1 : L;
    return static_cast<double>(silent) / rate;
}

// Tries the cheapest source first: the Opus reader, then the header, and only then an opened
// decoder. A caller may get a rate together with length 0, as the rate is passed on even when the
// length is unknown.
double ProbeTrackLength(const std::string& path, uint32_t* sampleRate) {
    if (sampleRate) *sampleRate = 0;
    SlowReport slow("delka skladby", path);
    if (platform::HasExtension(path, ".opus")) {
        if (sampleRate) *sampleRate = 48000;
        return OpusFileDuration(platform::ToLongPath(path));
    }
    // A WAV, FLAC or MP3 file states its length in its header, as the decoder would report it: read from there unless
    // the external decoder is to open the file (it reports the length its own way).
    if (!FfmpegFallbackEnabled() && !IsExternalDecoderForced(path)) {
        uint64_t frames = 0;
        uint32_t rate = 0;
        if (ReadLengthFromHeader(platform::ToLongPath(path), &frames, &rate)) {
            if (sampleRate) *sampleRate = rate;
            return static_cast<double>(frames) / rate;
        }
    }
    core::Decoder decoder;
    core::DecoderConfig config = core::DecoderConfigWithRegisteredBackends(core::SampleFormat::Unknown, 0, 0);
    if (OpenDecoderForPath(decoder, platform::ToLongPath(path).c_str(), config) != core::Result::Success) return 0.0;
    uint64_t frames = 0;
    const bool known = decoder.getLength(&frames) == core::Result::Success;
    core::SampleFormat format = core::SampleFormat::Unknown;
    // The rate starts at 0, so if the decoder leaves it unset the result is an unknown length and
    // not a division by zero.
    uint32_t channels = 0, rate = 0;
    decoder.getDataFormat(&format, &channels, &rate);
    decoder.uninit();
    if (rate != 0 && sampleRate) *sampleRate = rate;
    if (!known || rate == 0) return 0.0;
    return static_cast<double>(frames) / rate;
}

} // namespace audio

// ---- the background service ----

struct TrackAnalyzer::State {
    // Runs each job's scans (declared first, so that it goes last).
    platform::JobPool pool{"ticho"};
    platform::JobLimits limits{TrackAnalyzer::kNoAnswerMs, TrackAnalyzer::kJobLimitMs};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TrackAnalysisJob> jobs;
    // Jobs waiting and the one in progress; an entry stays until its result is stored, while jobs
    // loses it as soon as the worker takes it. Duplicates are therefore looked for here.
    std::vector<TrackAnalysisJob> requested;
    std::vector<TrackAnalysisResult> results;
    // Set by request, cleared by the destructor; read under the mutex by the worker and by the
    // callback given to the pool.
    bool running = false;
};

namespace {

bool SameJob(const TrackAnalysisJob& a, const TrackAnalysisJob& b) {
    return a.path == b.path && a.threshold == b.threshold && a.windowSeconds == b.windowSeconds;
}

// A job's scans shared by the worker and the pool thread that runs them, so that scans given up and finished later
// still deliver their result.
struct Scan {
    std::mutex mutex;
    bool done = false;
    // Set by the waiting worker, as done is by the scanning thread, both under the mutex above.
    // Whichever comes first decides who delivers the result, so it is neither lost nor delivered
    // by both.
    bool givenUp = false;
    TrackAnalysisResult result;
};

// The job's result; a file that does not answer gets no silence (0 and 0) now, and its real result when its scans
// come back. A file whose path is hung is not read again.
TrackAnalysisResult ScanWithLimits(const std::shared_ptr<TrackAnalyzer::State>& s, const TrackAnalysisJob& job) {
    // The job's settings with both silences at 0: the answer for a file given up, and the starting
    // value of the scans.
    TrackAnalysisResult none;
    none.path = job.path;
    none.threshold = job.threshold;
    none.windowSeconds = job.windowSeconds;
    if (platform::IsFileHung(job.path)) {
        platform::Log("ticho: soubor neodpovida (predchozi pokus na nem visi), preskakuji - %s", job.path.c_str());
        return none;
    }
    platform::JobLimits limits;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        limits = s->limits;
    }
    auto scan = std::make_shared<Scan>();
    // Weak because the pool is a member of State: a scan holding a strong reference would keep its
    // own pool alive. When the state is gone, a late result is dropped.
    std::weak_ptr<TrackAnalyzer::State> weak = s;
    TrackAnalyzer::State& state = *s;
    // Another attempt on the file that has not answered yet is waited for until it answers or is marked hung.
    const unsigned turnMs = 2 * (limits.noAnswerMs != 0 ? limits.noAnswerMs : TrackAnalyzer::kNoAnswerMs);
    // The scans may wait turnMs for their turn on the file: twice the no-answer limit, so 8000 ms
    // for 4000, and also 8000 when that limit is 0.
    const platform::JobEnd end = s->pool.run(
        [scan, weak, none, turnMs] {
            TrackAnalysisResult r = none;
            {
                // The inner block ends the attempt before the result is handed over. When go()
                // refuses, r keeps its zeros.
                platform::FileAttempt attempt(r.path, turnMs);
                if (attempt.go()) {
                    r.leadingSilenceSeconds = audio::MeasureLeadingSilence(r.path, r.threshold, 60.0f);
                    r.trailingSilenceSeconds = audio::MeasureTrailingSilence(r.path, r.threshold, r.windowSeconds);
                }
            }
            std::lock_guard<std::mutex> lock(scan->mutex);
            scan->done = true;
            if (!scan->givenUp) {
                scan->result = std::move(r);
                return;
            }
            // The worker has already stored a result of no silence for this job, so the caller
            // receives a second one with the measured values. The state's mutex is taken inside
            // the scan's; taking them in the opposite order elsewhere could deadlock.
            if (const auto late = weak.lock()) {
                std::lock_guard<std::mutex> stateLock(late->mutex);
                late->results.push_back(std::move(r));
            }
        },
        limits,
        [&state] {
            std::lock_guard<std::mutex> lock(state.mutex);
            return state.running;
        },
        job.path);
    std::lock_guard<std::mutex> lock(scan->mutex);
    // Checked before the way the run ended: scans that finish just as the limit runs out still
    // give their real result.
    if (scan->done) return std::move(scan->result);
    scan->givenUp = true;
    if (end != platform::JobEnd::Dropped)
        platform::Log("ticho: soubor neodpovida do %u ms, preskakuji - %s",
                      end == platform::JobEnd::TooLong ? limits.totalMs : limits.noAnswerMs, job.path.c_str());
    return none;
}

// Takes the shared pointer by value, which keeps the mutex and queues alive for this thread after
// the TrackAnalyzer is destroyed.
void AnalyzerLoop(std::shared_ptr<TrackAnalyzer::State> s) {
    platform::LowerCurrentThreadPriority();
    for (;;) {
        TrackAnalysisJob job;
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            s->wake.wait(lock, [&] { return !s->running || !s->jobs.empty(); });
            if (!s->running) return;
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
        }
        TrackAnalysisResult r = ScanWithLimits(s, job);
        // The result is stored and the job leaves requested under one lock, so whoever has taken
        // the result can ask for the same scan again without being refused as a duplicate.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->results.push_back(std::move(r));
        for (auto it = s->requested.begin(); it != s->requested.end(); ++it)
            if (SameJob(*it, job)) {
                s->requested.erase(it);
                break;
            }
        if (!s->running) return;
    }
}

} // namespace

TrackAnalyzer& TrackAnalyzer::instance() {
    static TrackAnalyzer analyzer;
    return analyzer;
}

TrackAnalyzer::TrackAnalyzer() : state_(std::make_shared<State>()) {}

TrackAnalyzer::~TrackAnalyzer() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Changed under the mutex: otherwise the worker could test the condition, miss the
        // notification and go to sleep after it.
        state_->running = false;
        state_->jobs.clear();
    }
    state_->wake.notify_all();
    if (worker_.joinable()) platform::JoinWithTimeout(worker_, 1500);
}

void TrackAnalyzer::request(const std::string& path, float threshold, float windowSeconds) {
    if (path.empty()) return;
    const TrackAnalysisJob job{path, threshold, windowSeconds};
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& queued : state_->requested)
            if (SameJob(queued, job)) return;
        state_->requested.push_back(job);
        state_->jobs.push_back(job);
        if (!state_->running) {
            // Has to be set before the mutex is released, as a new worker that finds it false ends
            // at once.
            state_->running = true;
            if (!worker_.joinable()) worker_ = std::thread(AnalyzerLoop, state_);
        }
    }
    state_->wake.notify_one();
}

std::vector<TrackAnalysisResult> TrackAnalyzer::takeResults() {
    std::vector<TrackAnalysisResult> out;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The swap leaves the shared list empty, so each result is handed out once, and the lock is
    // held only briefly.
    out.swap(state_->results);
    return out;
}

void TrackAnalyzer::setLimitsForTesting(unsigned noAnswerMs, unsigned jobLimitMs) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->limits = platform::JobLimits{noAnswerMs, jobLimitMs};
}

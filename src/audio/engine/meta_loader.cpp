#include "audio/engine/meta_loader.h"

#include "audio/decode/track_tags.h"
#include "audio/engine/audio_busy.h"
#include "audio/engine/playlist_track.h"
#include "audio/engine/track_analysis.h"
#include "io/byte_source.h"
#include "net/async_http.h"
#include "net/hls_registry.h"
#include "net/url_redact.h"
#include "platform/hung_files.h"
#include "platform/log.h"
#include "platform/network_path.h"
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace library {

struct MetaLoader::State {
    // Runs each file's reading; declared first so that it goes last, after the containers its late jobs may still
    // reach through their own reference to the state.
    platform::JobPool pool{"metadata"};
    platform::JobLimits limits{MetaLoader::kNoAnswerMs, MetaLoader::kFileLimitMs};
    std::mutex mutex;
    std::condition_variable wake;
    // A queued file, or a stream address whose length is asked for.
    struct Job {
        std::string path;
        bool streamLength = false;
    };
    std::deque<Job> queue;
    std::unordered_set<std::string> pending;
    std::unordered_set<std::string> pendingStreams;
    // Paths requestSoon put at the front; their older place further back stays and is passed over once read.
    std::unordered_set<std::string> soon;
    std::vector<MetaResult> results;
    bool running = false;
    // Set from the stop request until the worker was joined: no new worker may be started on a thread object that
    // still holds the old one.
    bool stopping = false;
    // Cancels the stream fetch of the running worker; a new one for each worker.
    std::shared_ptr<net::HttpCancel> cancel;
};

int32_t AverageBitrateKbps(uint64_t fileSize, double durationSeconds) {
    if (fileSize == 0 || !(durationSeconds > 0.0)) return 0;
    const double f = static_cast<double>(fileSize) * 8.0 / durationSeconds / 1000.0;
    if (!(f > 0.0) || f > 100000.0) return 0;
    return static_cast<int32_t>(f + 0.5);
}

namespace {

// Tags, length and fingerprint of one file. Runs on a pool thread and may block in the file system for good.
// *findingLength is set while the length is being found (a reading given up then says so in the log).
MetaResult ReadOne(const std::string& path, std::atomic<bool>* findingLength) {
    MetaResult r;
    r.path = path;
    const audio::TrackTags tags = audio::ReadTrackTags(path);
    r.title = tags.title;
    r.artist = tags.artist;
    r.trackNumber = tags.track;
    if (!io::IsHttpUrl(path)) {
        findingLength->store(true);
        r.durationSeconds = audio::ProbeTrackLength(path, &r.sampleRate);
        findingLength->store(false);
    }
    const FileFingerprint fingerprint = io::IsHttpUrl(path) ? FileFingerprint{} : ReadFileFingerprint(path);
    r.fileSize = fingerprint.size;
    r.lastWriteTime = fingerprint.writeTime;
    r.bitrateKbps = AverageBitrateKbps(r.fileSize, r.durationSeconds);
    return r;
}

// A file's reading shared by the worker and the pool thread that runs it, so that a reading given up and finished
// later still delivers its result.
struct Reading {
    std::mutex mutex;
    bool done = false;
    bool givenUp = false;
    std::atomic<bool> findingLength{false};
    MetaResult result;
};

// The file's result; a file that does not answer gets one without a fingerprint (the track table marks it
// unreadable), and its real one follows when its reading comes back.
MetaResult ReadWithLimits(const std::shared_ptr<MetaLoader::State>& state, const std::string& path) {
    if (!io::IsHttpUrl(path) && platform::IsFileHung(path)) {
        platform::Log("metadata: soubor neodpovida (predchozi pokus na nem visi), zatim necteny - %s", path.c_str());
        MetaResult r;
        r.path = path;
        return r;
    }
    auto reading = std::make_shared<Reading>();
    std::weak_ptr<MetaLoader::State> weak = state;
    platform::JobLimits limits;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        limits = state->limits;
    }
    MetaLoader::State& s = *state;
    // A stop leaves a reading that keeps the worker half a second more; then it is given up.
    const auto keepWaiting = [&s] {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.running;
    };
    // Another attempt on the file that has not answered yet is waited for until it answers or is marked hung (a pool
    // does that within its no-answer limit); twice that limit at most.
    const unsigned turnMs = 2 * (limits.noAnswerMs != 0 ? limits.noAnswerMs : MetaLoader::kNoAnswerMs);
    const platform::JobEnd end = state->pool.run(
        [reading, weak, path, turnMs] {
            MetaResult r;
            {
                platform::FileAttempt attempt(path, turnMs);
                if (attempt.go()) {
                    r = ReadOne(path, &reading->findingLength);
                } else {
                    platform::Log("metadata: soubor neodpovida (jiny pokus na nem visi), zatim necteny - %s",
                                  path.c_str());
                    r.path = path;
                }
            }
            std::lock_guard<std::mutex> lock(reading->mutex);
            reading->done = true;
            if (!reading->givenUp) {
                reading->result = std::move(r);
                return;
            }
            if (const auto s = weak.lock()) {
                platform::Log("metadata: soubor znovu odpovida - %s", path.c_str());
                std::lock_guard<std::mutex> stateLock(s->mutex);
                s->results.push_back(std::move(r));
            }
        },
        limits, keepWaiting, path);
    std::lock_guard<std::mutex> lock(reading->mutex);
    if (reading->done) return std::move(reading->result);
    reading->givenUp = true;
    if (end == platform::JobEnd::TooLong && reading->findingLength.load())
        platform::Log("metadata: zjisteni delky se nevratilo do %u ms, delka zustava neznama - %s", limits.totalMs,
                      path.c_str());
    else if (end != platform::JobEnd::Dropped)
        platform::Log("metadata: soubor neodpovida do %u ms, zatim necteny - %s",
                      end == platform::JobEnd::TooLong ? limits.totalMs : limits.noAnswerMs, path.c_str());
    MetaResult r;
    r.path = path;
    return r;
}

// A stream's length by its HLS playlist, 0 for a live one or one whose playlist does not come (logged once, unless
// a stop cancelled it).
double ReadStreamLength(const std::string& address, const std::shared_ptr<net::HttpCancel>& cancel) {
    const net::HlsMediaPlaylistFetch fetch = net::FetchHlsMediaPlaylist(address, cancel);
    if (!fetch.error.empty()) {
        if (!cancel->isCancelled())
            platform::Log("metadata: delka toku nezjistena (%s) - %s", net::RedactUrlForLog(address).c_str(),
                          fetch.error.c_str());
        return 0.0;
    }
    return std::max(0.0, net::HlsPlaylistLength(fetch.playlist));
}

void WorkerLoop(std::shared_ptr<MetaLoader::State> state) {
    MetaLoader::State& s = *state;
    platform::LowerCurrentThreadPriority();
    for (;;) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.wake.wait(lock, [&] { return !s.running || !s.queue.empty(); });
        if (!s.running) return;
        auto chosen = s.queue.end();
        const bool busy = audio::AudioBusy();
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
            // The kept mount table: reading it here would be a file read per queued path under the mutex that
            // request() takes on the interface thread.
            if (!busy || it->streamLength || !platform::IsNetworkPathKnown(it->path)) {
                chosen = it;
                break;
            }
        if (chosen == s.queue.end()) {
            s.wake.wait_for(lock, std::chrono::seconds(1), [&] { return !s.running; });
            if (!s.running) return;
            continue;
        }
        const MetaLoader::State::Job job = *chosen;
        s.queue.erase(chosen);
        const std::string& path = job.path;
        if (job.streamLength) {
            const std::shared_ptr<net::HttpCancel> cancel = s.cancel;
            lock.unlock();
            MetaResult result;
            result.path = path;
            result.streamLength = true;
            result.durationSeconds = ReadStreamLength(path, cancel);
            lock.lock();
            s.pendingStreams.erase(path);
            if (result.durationSeconds > 0.0) s.results.push_back(std::move(result));
            continue;
        }
        // The place a path had before it was asked for sooner: read already.
        if (!s.pending.count(path)) continue;
        s.soon.erase(path);
        lock.unlock();

        const auto started = std::chrono::steady_clock::now();
        MetaResult result = ReadWithLimits(state, path);
        platform::LogIfSlow(
            "metadata", path,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(), 2000.0);

        lock.lock();
        s.pending.erase(path);
        s.results.push_back(std::move(result));
        if (audio::AudioBusy()) {
            s.wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return !s.running; });
            if (!s.running) return;
        }
    }
}

} // namespace

MetaLoader& MetaLoader::instance() {
    static MetaLoader loader;
    return loader;
}

MetaLoader::MetaLoader() : state_(std::make_shared<State>()) {}

MetaLoader::~MetaLoader() {
    stop();
}

bool MetaLoader::request(const std::string& path) {
    return enqueue(path, false);
}

bool MetaLoader::requestStreamLength(const std::string& address) {
    return enqueue(address, true);
}

bool MetaLoader::enqueue(const std::string& path, bool streamLength) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (s.stopping) return false;
        if (!(streamLength ? s.pendingStreams : s.pending).insert(path).second) return true;
        s.queue.push_back({path, streamLength});
        if (!s.running) {
            s.running = true;
            s.cancel = std::make_shared<net::HttpCancel>();
            worker_ = std::thread(WorkerLoop, state_);
        }
    }
    state_->wake.notify_one();
    return true;
}

void MetaLoader::requestSoon(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (!s.running || !s.pending.count(path) || !s.soon.insert(path).second) return;
        s.queue.push_front({path, false});
    }
    state_->wake.notify_one();
}

std::vector<MetaResult> MetaLoader::takeResults() {
    std::vector<MetaResult> out;
    std::lock_guard<std::mutex> lock(state_->mutex);
    out.swap(state_->results);
    return out;
}

void MetaLoader::retainOnly(const std::unordered_set<std::string>& paths) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    std::deque<State::Job> kept;
    for (State::Job& job : s.queue)
        if (paths.count(job.path)) kept.push_back(std::move(job));
    s.queue.swap(kept);
    for (std::unordered_set<std::string>* set : {&s.pending, &s.pendingStreams, &s.soon})
        std::erase_if(*set, [&](const std::string& path) { return !paths.count(path); });
}

void MetaLoader::requestStop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (!s.running) return;
        s.running = false;
        s.stopping = true;
        s.queue.clear();
        s.pending.clear();
        s.pendingStreams.clear();
        s.soon.clear();
        if (s.cancel) s.cancel->cancel();
    }
    state_->wake.notify_all();
}

bool MetaLoader::stop(unsigned limitMs) {
    requestStop();
    if (!worker_.joinable()) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = false;
        return true;
    }
    const bool joined = platform::JoinWithTimeout(worker_, limitMs);
    // A worker given up on still reads the state: keep refusing rather than start a second one beside it.
    if (joined) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = false;
    }
    return joined;
}

void MetaLoader::setLimitsForTesting(unsigned noAnswerMs, unsigned fileLimitMs) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->limits = platform::JobLimits{noAnswerMs, fileLimitMs};
}

uint64_t MetaLoader::threadsStartedForTesting() const {
    return state_->pool.threadsStarted();
}

} // namespace library

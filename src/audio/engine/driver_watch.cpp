/*
 * One mutex-guarded block of state links the calling thread with a single background thread. The
 * worker's loop puts a due scan first, otherwise probes one wanted driver per pass, and sleeps
 * when neither is due. The caller's methods copy what is already stored, or leave a request and
 * wake the worker, so none of them waits for a scan or probe except stop. A generation number,
 * raised with each changed list, tells a reader whether its copy is old.
 */
#include "audio/engine/driver_watch.h"

#include "platform/threads.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace audio {

// Shared with the worker, which keeps it alive when it is given up at stop.
struct DriverWatch::Shared {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool scanNow = false;
    Scan scan;
    Probe probe;
    Clock::duration period;
    Clock::duration retryAfter;
    uint64_t generation = 0; // 0 until the first scan is in
    std::vector<std::string> drivers;
    struct Counted {
        AsioChannelCounts counts;
        bool opened = false;
        Clock::time_point at;
    };
    std::map<std::string, Counted> counts;
    std::vector<std::string> wanted; // drivers whose counts were asked for, in asking order

    bool listed(const std::string& name) const {
        return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
    }

    // The first wanted driver that is listed; the others are dropped (their answer is "not running").
    bool nextWanted(std::string& name) {
        wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [this](const std::string& w) { return !listed(w); }),
                     wanted.end());
        if (wanted.empty()) return false;
        name = wanted.front();
        return true;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        Clock::time_point nextScan = Clock::now();
        while (!stopping) {
            if (scanNow || Clock::now() >= nextScan) {
                // Cleared before the unlock, so a rescan asked for while this scan runs sets it
                // again and gets a scan of its own.
                scanNow = false;
                // The copy lets setScan replace the function while the old one is still running
                // unlocked.
                const Scan look = scan;
                // The scan and the probe run unlocked: the interface takes lists and asks meanwhile.
                lock.unlock();
                std::vector<std::string> found = look ? look() : std::vector<std::string>{};
                lock.lock();
                // Counted from the scan's end: with a period of 1 s, a scan that takes 3 s starts
                // again after 4 s, which leaves time for probes.
                nextScan = Clock::now() + period;
                // An empty first scan equals the initial list, so the generation test is what
                // makes it count as an answer.
                if (found != drivers || generation == 0) {
                    drivers = std::move(found);
                    ++generation;
                    for (auto it = counts.begin(); it != counts.end();)
                        it = listed(it->first) ? std::next(it) : counts.erase(it);
                }
                continue;
            }
            std::string name;
            // Before the first scan nothing is listed, and nextWanted would drop every name asked
            // for so far.
            if (generation > 0 && nextWanted(name)) {
                const Probe open = probe;
                lock.unlock();
                Counted found;
                found.opened = open && open(name, found.counts.inputs, found.counts.outputs);
                // A failed probe may have written to its outputs; callers are to see zeros.
                if (!found.opened) found.counts = {};
                found.at = Clock::now();
                lock.lock();
                // The name stays wanted until the probe is over, so channels does not queue it a
                // second time meanwhile.
                wanted.erase(std::remove(wanted.begin(), wanted.end(), name), wanted.end());
                if (listed(name)) counts[name] = found;
                continue;
            }
            wake.wait_until(lock, nextScan, [this] {
                std::string name;
                return stopping || scanNow || (generation > 0 && nextWanted(name));
            });
        }
    }
};

DriverWatch::DriverWatch(Scan scan, Probe probe, std::chrono::milliseconds period, std::chrono::milliseconds retryAfter)
    : shared_(std::make_shared<Shared>()) {
    shared_->scan = std::move(scan);
    shared_->probe = std::move(probe);
    shared_->period = period;
    shared_->retryAfter = retryAfter;
}

DriverWatch::~DriverWatch() {
    stop();
}

void DriverWatch::startWorker() {
    if (worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // After stop the thread object is no longer joinable, so this flag is what keeps a later
        // call from starting a new worker.
        if (shared_->stopping) return;
    }
    worker_ = std::thread([shared = shared_] { shared->run(); });
}

bool DriverWatch::take(uint64_t& seen, std::vector<std::string>& out) {
    startWorker();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->generation == 0 || shared_->generation == seen) return false;
    out = shared_->drivers;
    seen = shared_->generation;
    return true;
}

std::vector<std::string> DriverWatch::drivers() {
    startWorker();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->drivers;
}

void DriverWatch::rescan() {
    startWorker();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->scanNow = true;
    }
    shared_->wake.notify_one();
}

bool DriverWatch::channels(const std::string& name, AsioChannelCounts& out) {
    startWorker();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->generation > 0 && !shared_->listed(name)) {
            out = {};
            return true;
        }
        auto it = shared_->counts.find(name);
        if (it != shared_->counts.end()) {
            // Counts from a successful opening do not age. A failure at 10.0 s with a retryAfter
            // of 2 s answers zeros at 11.5 s; at 12.0 s it is erased and the name queued again.
            if (it->second.opened || Shared::Clock::now() - it->second.at < shared_->retryAfter) {
                out = it->second.counts;
                return true;
            }
            shared_->counts.erase(it);
        }
        if (std::find(shared_->wanted.begin(), shared_->wanted.end(), name) != shared_->wanted.end()) return false;
        shared_->wanted.push_back(name);
    }
    shared_->wake.notify_one();
    return false;
}

void DriverWatch::setScan(Scan scan) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->scan = std::move(scan);
}

void DriverWatch::stop() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // falling asleep.
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    platform::JoinWithTimeout(worker_, kStopWaitMs);
}

} // namespace audio

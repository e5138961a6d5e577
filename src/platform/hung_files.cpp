#include "platform/hung_files.h"

#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace {

// The bookkeeping is shared with threads that were given up and may come back at any time, also while the process
// ends: it is made once and never destroyed, so that no exit-time destructor runs under such a thread.
struct Registry {
    std::mutex mutex;
    // Path -> given-up attempts still waiting on it.
    std::unordered_map<std::string, size_t> hung;
    size_t attempts = 0;
    // Attempts under way (FileAttempt), and a signal for their ends.
    std::list<const FileAttempt::Entry*> underWay;
    std::condition_variable attemptEnded;
    unsigned long long nextAttempt = 1;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

bool IsFileHung(const std::string& path) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.hung.count(path) != 0;
}

void MarkFileHung(const std::string& path) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.hung[path];
    ++r.attempts;
}

void FileHungAttemptReturned(const std::string& path) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.hung.find(path);
    if (it == r.hung.end()) return;
    --r.attempts;
    if (--it->second == 0) r.hung.erase(it);
}

std::vector<std::string> HungFiles(size_t limit) {
    Registry& r = TheRegistry();
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [path, count] : r.hung) {
        if (out.size() >= limit) break;
        out.push_back(path);
    }
    return out;
}

size_t HungFileAttempts() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.attempts;
}

FileAttempt::FileAttempt(const std::string& path, unsigned waitMs) {
    Registry& r = TheRegistry();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // An attempt answers once it has shown work at three looks in a row: one that hangs may still have done a little
    // on its way into the file.
    constexpr int kAnswering = 3;
    struct Look {
        ThreadProgress figures;
        int worked = -1; // looks in a row that showed work; -1 before the first look
    };
    std::unordered_map<unsigned long long, Look> seen;
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        if (r.hung.count(path) != 0) return;
        bool others = false;
        bool answers = false;
        for (const FileAttempt::Entry* other : r.underWay) {
            if (other->path != path) continue;
            others = true;
            // The other thread is alive while its entry is listed: it leaves the list, under this lock, first.
            const ThreadProgress now = ReadThreadProgress(other->thread, other->tid);
            Look& look = seen[other->id];
            look.worked = look.worked < 0 ? 0 : look.figures == now ? 0 : look.worked + 1;
            look.figures = now;
            if (look.worked >= kAnswering) answers = true;
        }
        // After waitMs the other attempt would have been marked hung had it stopped answering: it is slow, not hung.
        if (!others || answers || Clock::now() >= deadline) break;
        // Waiting for a turn is not hanging: a pool watching this thread must not give it up for it.
        NoteThreadAnswering();
        r.attemptEnded.wait_for(lock, std::chrono::milliseconds(50));
    }
    entry_.path = path;
    entry_.thread = pthread_self();
    entry_.tid = gettid();
    entry_.id = r.nextAttempt++;
    r.underWay.push_back(&entry_);
    go_ = true;
}

FileAttempt::~FileAttempt() {
    Registry& r = TheRegistry();
    if (!go_) return;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.underWay.remove(&entry_);
    }
    r.attemptEnded.notify_all();
}

} // namespace platform

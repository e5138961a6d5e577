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

std::mutex gMutex;
// Path -> given-up attempts still waiting on it.
std::unordered_map<std::string, size_t> gHung;
size_t gAttempts = 0;
// Attempts under way (FileAttempt), and a signal for their ends.
std::list<const FileAttempt::Entry*> gUnderWay;
std::condition_variable gAttemptEnded;
unsigned long long gNextAttempt = 1;

} // namespace

bool IsFileHung(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    return gHung.count(path) != 0;
}

void MarkFileHung(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    ++gHung[path];
    ++gAttempts;
}

void FileHungAttemptReturned(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto it = gHung.find(path);
    if (it == gHung.end()) return;
    --gAttempts;
    if (--it->second == 0) gHung.erase(it);
}

std::vector<std::string> HungFiles(size_t limit) {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto& [path, count] : gHung) {
        if (out.size() >= limit) break;
        out.push_back(path);
    }
    return out;
}

size_t HungFileAttempts() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gAttempts;
}

FileAttempt::FileAttempt(const std::string& path, unsigned waitMs) {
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
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        if (gHung.count(path) != 0) return;
        bool others = false;
        bool answers = false;
        for (const FileAttempt::Entry* other : gUnderWay) {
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
        gAttemptEnded.wait_for(lock, std::chrono::milliseconds(50));
    }
    entry_.path = path;
    entry_.thread = pthread_self();
    entry_.tid = gettid();
    entry_.id = gNextAttempt++;
    gUnderWay.push_back(&entry_);
    go_ = true;
}

FileAttempt::~FileAttempt() {
    if (!go_) return;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gUnderWay.remove(&entry_);
    }
    gAttemptEnded.notify_all();
}

} // namespace platform

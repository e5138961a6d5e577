#pragma once

#include <cstddef>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <vector>

// Files that stopped answering: paths on which an attempt (reading tags or a length, a waveform, a silence scan, an
// opening) was given up while its thread still waits in the file system (a share that went away, a FIFO nobody
// writes). Until that thread comes back the path counts as hung: the background workers and the openers treat it as
// unreadable at once instead of sending another thread after it, so a hung file holds one thread, not one per
// attempt. A path is hung while at least one given-up attempt on it has not come back. Paths are compared byte for
// byte. Every function may be called from any thread (the interface thread included): they only take a lock. The
// bookkeeping is never destroyed, so a given-up thread that comes back while the process ends still finds it whole.
namespace platform {

bool IsFileHung(const std::string& path);
// One more given-up attempt waits on the path; each is ended by one FileHungAttemptReturned.
void MarkFileHung(const std::string& path);
void FileHungAttemptReturned(const std::string& path);
// The hung paths (each once, in no set order), at most limit of them; and how many attempts wait on them in all.
std::vector<std::string> HungFiles(size_t limit = 8);
size_t HungFileAttempts();

// One attempt on a file by the calling thread, from construction to destruction, so that attempts on one file do
// not pile up in a file that does not answer. The constructor waits while another attempt on the same path is under
// way and has not answered (its thread has not shown processor time or reads at three looks 50 ms apart in a row),
// at most waitMs. The attempts are meant to be watched by JobPools, which mark one that stops answering hung within
// their no-answer limit, so waitMs should exceed that limit: an attempt still not hung then is slow, not hung. go()
// is false, without any reading, only when the path is hung: the caller treats the file as not answering now;
// otherwise true (no other attempt, one that answers, or the wait is over). While it waits, the thread counts as
// answering for a JobPool (NoteThreadAnswering). Any thread but the interface thread.
class FileAttempt {
public:
    FileAttempt(const std::string& path, unsigned waitMs);
    ~FileAttempt();
    FileAttempt(const FileAttempt&) = delete;
    FileAttempt& operator=(const FileAttempt&) = delete;

    bool go() const { return go_; }

    struct Entry {
        std::string path;
        pthread_t thread{};
        pid_t tid = 0;
        unsigned long long id = 0;
    };

private:
    Entry entry_;
    bool go_ = false;
};

} // namespace platform

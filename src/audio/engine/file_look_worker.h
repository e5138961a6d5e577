#pragma once

#include "audio/engine/playlist_track.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The fingerprints of files looked at together, by path (empty fingerprint: the file is not there).
using FileLooks = std::unordered_map<std::string, FileFingerprint>;

// Looks at files (their size and change time) on a thread of its own, so that a dead disk or a stale mount never
// holds the caller: the caller asks and takes the answers on a later frame. Each request runs on its own thread,
// which owns everything it uses and is detached deliberately: one that hangs in the file system ends on its own time
// and is simply not waited for (neither here nor at exit). Requests and answers on one thread (the interface thread).
class FileLookWorker {
public:
    using Look = std::function<FileFingerprint(const std::string& path)>;

    explicit FileLookWorker(Look look = ReadFileFingerprint);
    FileLookWorker(const FileLookWorker&) = delete;
    FileLookWorker& operator=(const FileLookWorker&) = delete;

    // Starts looking at the files; returns the request's number. A newer request replaces one not taken yet.
    uint64_t start(std::vector<std::string> paths);
    // True once the newest request's answers are there; they are moved into *looks (and its number into *job).
    bool take(FileLooks* looks, uint64_t* job = nullptr);
    // A request was made and its answers are not taken yet.
    bool waiting() const { return waiting_; }

private:
    struct Request {
        std::vector<std::string> paths;
        FileLooks looks;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<const Look> look_;
    std::shared_ptr<Request> newest_;
    uint64_t number_ = 0;
    bool waiting_ = false;
};

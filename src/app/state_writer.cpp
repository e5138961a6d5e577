#include "app/state_writer.h"

#include "platform/log.h"
#include "state/state_document.h"

#include <utility>

StateFileWriter::StateFileWriter(Locate locate, WriteStep write)
    : locate_(locate ? std::move(locate) : Locate(StateFilePath)),
      write_(write ? std::move(write) : WriteStep(WriteStateText)) {
    thread_ = std::thread([this] { run(); });
}

StateFileWriter::~StateFileWriter() {
    stop();
}

void StateFileWriter::post(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            pendingText_ = std::move(text);
            havePending_ = true;
            changed_.notify_all();
            return;
        }
    }
    if (!writeNow(locate_(), text)) LogStateNotSaved();
}

bool StateFileWriter::writeNow(const std::string& path, const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Dropped on every wake: the writer must not start it before this write, which is newer.
        havePending_ = false;
        pendingText_.clear();
        if (!writing_) break;
        changed_.wait(lock);
    }
    writing_ = true;
    lock.unlock();
    const bool ok = writeGuarded(path, text);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
    return ok;
}

void StateFileWriter::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !havePending_ && !writing_; });
}

void StateFileWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void StateFileWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return (havePending_ && !writing_) || (stopping_ && !havePending_); });
        if (!havePending_) return;
        const std::string text = std::move(pendingText_);
        pendingText_.clear();
        havePending_ = false;
        writing_ = true;
        lock.unlock();
        if (!writeLocated(text)) LogStateNotSaved();
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

bool StateFileWriter::writeGuarded(const std::string& path, const std::string& text) {
    try {
        return write_(path, text);
    } catch (...) {
        // Out of memory inside the writer: the file stays as it was, like any failed write.
        return false;
    }
}

bool StateFileWriter::writeLocated(const std::string& text) {
    std::string path;
    try {
        path = locate_();
    } catch (...) {
        return false;
    }
    return writeGuarded(path, text);
}

void LogStateNotSaved() {
    platform::Log("ulozeni stavu: SaveState() vratilo false - stav se NEULOZIL (duvod vys, WriteFileUtf8)");
}

/*
 * Passes saves from the owner thread to the state file through two shared fields: pending_, the
 * one save that waits, and writing_, a slot held by one thread at a time while it writes. Both
 * change under mutex_, but the write itself runs with the lock released, so posting does not wait
 * for the disk. Threads waiting for either field sleep on changed_.
 */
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

void StateFileWriter::post(StateSave save) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            pending_ = std::move(save);
            changed_.notify_all();
            return;
        }
    }
    // Reached once the scope above has released mutex_, which writeNow() locks again; save has not
    // been moved from on this path.
    if (!writeNow(locate_(), save)) LogStateNotSaved();
}

bool StateFileWriter::writeNow(const std::string& path, const StateSave& save) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Dropped on every wake: the writer must not start it before this write, which is newer.
        pending_.reset();
        if (!writing_) break;
        changed_.wait(lock);
    }
    writing_ = true;
    lock.unlock();
    const bool ok = writeGuarded(path, save);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
    return ok;
}

void StateFileWriter::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !writing_; });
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
        // While writeNow() holds the slot, a pending save makes both halves false and the thread
        // sleeps on. After stop() it first writes the waiting save and returns on a later round.
        changed_.wait(lock, [this] { return (pending_ && !writing_) || (stopping_ && !pending_); });
        if (!pending_) return;
        // Taken out before unlocking, so post() can fill pending_ again during this write.
        const StateSave save = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        lock.unlock();
        if (!writeLocated(save)) LogStateNotSaved();
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

bool StateFileWriter::writeGuarded(const std::string& path, const StateSave& save) {
    try {
        return write_(path, StateSaveText(save, &tracksText_));
    } catch (...) {
        // Out of memory while making the text or inside the writer: the file stays as it was, like any failed write.
        tracksText_ = TracksText();
        return false;
    }
}

bool StateFileWriter::writeLocated(const StateSave& save) {
    std::string path;
    try {
        path = locate_();
    } catch (...) {
        return false;
    }
    return writeGuarded(path, save);
}

void LogStateNotSaved() {
    platform::Log("ulozeni stavu: SaveState() vratilo false - stav se NEULOZIL (duvod vys, WriteFileUtf8)");
}

#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Writes finished state documents to the state file on a thread of its own,
// so that the autosave never holds the interface thread on the disk (creating
// and syncing a file can take hundreds of milliseconds on a busy disk).
//
// post() hands a text over and returns at once; the writer asks where the
// file is (which forms the settings folder) and writes it. A text still
// waiting is replaced by a newer one; at most one write runs at a time.
// writeNow() writes on the calling thread, for callers that use the file as
// soon as it returns: it first drops a waiting text (the writer serves one
// file, and the text given now is newer) and waits for a running write to
// end, so that the file ends as the newest state and no two writes meet on
// it. A failed posted write is logged from the writer's thread
// (LogStateNotSaved); writeNow only returns false. stop() writes a text still
// waiting, then joins the thread; the destructor calls it. The thread is
// never detached.
//
// Threads: one owner thread calls post, writeNow, waitUntilIdle and stop.
// Creating the writer throws std::system_error when its thread cannot start.
class StateFileWriter {
public:
    // Where posted texts go, asked on the writer's thread before every write; StateFilePath unless given.
    using Locate = std::function<std::string()>;
    // How a text gets into its file; true when written. WriteStateText unless given.
    using WriteStep = std::function<bool(const std::string& path, const std::string& text)>;

    explicit StateFileWriter(Locate locate = {}, WriteStep write = {});
    ~StateFileWriter();
    StateFileWriter(const StateFileWriter&) = delete;
    StateFileWriter& operator=(const StateFileWriter&) = delete;

    // Leaves text to be written; after stop() it is written here and now (and a failure logged).
    void post(std::string text);
    // Writes text to path on the calling thread (see above); true when written.
    bool writeNow(const std::string& path, const std::string& text);
    // Waits until no text waits and no write runs.
    void waitUntilIdle();
    // Writes a waiting text and joins the thread; later calls do nothing.
    void stop();

private:
    void run();
    // One write; a step that throws counts as a failed write.
    bool writeGuarded(const std::string& path, const std::string& text);
    // One write of a posted text to where locate_ says.
    bool writeLocated(const std::string& text);

    Locate locate_;
    WriteStep write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool havePending_ = false;
    std::string pendingText_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The log line of a save that did not reach the file (the safe writer logged
// the reason just before). Any thread.
void LogStateNotSaved();

#pragma once

#include "state/state_document.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Writes the state file on a thread of its own, so that the autosave holds
// the interface thread neither on the disk (creating and syncing a file can
// take hundreds of milliseconds on a busy disk) nor on the document's text
// (megabytes for a large library): the interface thread takes a StateSave,
// and the writer turns it into text and writes it.
//
// post() hands a save over and returns at once; the writer makes its text,
// asks where the file is (which forms the settings folder) and writes it. A
// save still waiting is replaced by a newer one; at most one write runs at a
// time. writeNow() makes the text and writes on the calling thread, for
// callers that use the file as soon as it returns: it first drops a waiting
// save (the writer serves one file, and the one given now is newer) and waits
// for a running write to end, so that the file ends as the newest state and no
// two writes meet on it. Both keep the text of the tracks between saves
// (TracksText), so that a save turns into text only the tracks that changed.
// A failed posted write is logged from the writer's thread
// (LogStateNotSaved); writeNow only returns false. stop() writes a save still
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

    // Leaves a save to be written; after stop() it is written here and now (and a failure logged).
    void post(StateSave save);
    // Writes the save to path on the calling thread (see above); true when written.
    bool writeNow(const std::string& path, const StateSave& save);
    // Waits until no text waits and no write runs.
    void waitUntilIdle();
    // Writes a waiting text and joins the thread; later calls do nothing.
    void stop();

private:
    void run();
    // One write, the text made first (by the one thread that holds the writing slot); a step that throws counts as a
    // failed write.
    bool writeGuarded(const std::string& path, const StateSave& save);
    // One write of a posted save to where locate_ says.
    bool writeLocated(const StateSave& save);

    Locate locate_;
    WriteStep write_;
    // Used only by the holder of the writing slot (writing_).
    TracksText tracksText_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::optional<StateSave> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The log line of a save that did not reach the file (the safe writer logged
// the reason just before). Any thread.
void LogStateNotSaved();

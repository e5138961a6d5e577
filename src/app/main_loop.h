#pragma once

// The main loop's judgement of passes: more than seven failed passes in a row
// rebuild the interface; 600 good passes after a rebuild forgive the earlier
// rebuilds; a sixth rebuild in a row, or a failed one, enters finish mode.
// Pure bookkeeping, UI thread only.
class MainLoopCounters {
public:
    enum class Action { None, Rebuild };

    static constexpr int kFailuresBeforeRebuild = 8;
    static constexpr int kMaxRebuilds = 5;
    static constexpr int kGoodPassesToForgive = 600;

    // Counts one pass; Rebuild means the caller must run the rebuild now and
    // report its result with rebuildDone.
    Action countPass(bool good);
    void rebuildDone(bool ok);

    int failedPasses() const { return failedPasses_; }
    int rebuilds() const { return rebuilds_; }
    int goodPasses() const { return goodPasses_; }
    bool finish() const { return finish_; }

private:
    int failedPasses_ = 0;
    int rebuilds_ = 0;
    int goodPasses_ = 0;
    bool finish_ = false;
};

#include <cstdint>
#include <functional>

namespace platform {
class GuiWindow;
}

// What the main loop calls; every call runs under the crash guard with its
// section name ("hlavni smycka", "obnova UI", "autosave", "finish-pump").
struct MainLoopCalls {
    std::function<void()> frame;        // one pass of the interface
    std::function<bool()> rebuild;      // rebuilds the interface; false when it failed
    std::function<void()> save;         // exit save: returns when the file is written
    std::function<void()> autosave;     // every autosaveIntervalMs: hands the state to the background writer
    std::function<bool()> anyPlaying;   // finish mode waits while this holds
    std::function<void()> finishPump;   // dispatches events in finish mode
    std::function<void()> quietWindows; // finish mode: empties the other windows' live-render callbacks
    std::function<void()> idleWait;     // after a pass: an idle player waits here for input
    std::function<bool()> stopRequested; // the system asked the program to end: finish mode stops waiting
    bool audioReady = true;             // autosave only with working audio
    uint64_t autosaveIntervalMs = 10000;
    uint64_t finishLimitMs = 900000;
    // Milliseconds of a monotonic clock for the autosave; the steady clock when empty.
    std::function<uint64_t()> nowMs;
};

enum class MainLoopEnd { Closed, Finished };

// Runs passes while the main window's close flag is clear. A pass is good
// when the frame call did not throw and passOk (set by the main window's
// frame function) holds afterwards. Finish mode empties the live-render
// callbacks of every window, so that dispatching events draws nothing, lets
// the playing tracks end (at most finishLimitMs, and not at all once stopRequested holds) and never saves the state.
MainLoopEnd RunMainLoop(platform::GuiWindow& mainWindow, const bool& passOk, const MainLoopCalls& calls,
                        MainLoopCounters* countersOut = nullptr);

// The exit save: after a normal end of the loop and with working audio, the
// save call runs once under the crash guard ("SaveState"). Finish mode never
// saves. Returns whether the save call ran.
bool RunExitSave(MainLoopEnd end, const MainLoopCalls& calls);

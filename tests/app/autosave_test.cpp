#include "app/main_loop.h"
#include "platform/gui_window.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The main loop on a window that was never opened (only its close flag is
// used), with a clock that the frame call moves forward.
struct LoopRun {
    platform::GuiWindow window;
    bool passOk = true;
    uint64_t clockMs = 1000;
    int frames = 0, saves = 0, exitSaves = 0;
    std::vector<uint64_t> saveTimes;
    MainLoopCalls calls;

    LoopRun(int passes, uint64_t stepMs, bool audioReady) {
        calls.nowMs = [this] { return clockMs; };
        calls.frame = [this, passes, stepMs] {
            clockMs += stepMs;
            if (++frames >= passes) window.closeRequested = true;
        };
        calls.autosave = [this] {
            ++saves;
            saveTimes.push_back(clockMs);
        };
        calls.save = [this] { ++exitSaves; };
        calls.rebuild = [] { return true; };
        calls.audioReady = audioReady;
    }
};

TEST(Autosave, EveryTenSecondsWhileAudioIsReady) {
    // 120 passes of 200 ms: 24 s of running.
    LoopRun run(120, 200, true);
    EXPECT_EQ(RunMainLoop(run.window, run.passOk, run.calls), MainLoopEnd::Closed);
    EXPECT_EQ(run.saveTimes, (std::vector<uint64_t>{11000, 21000}));
    // The save that waits for the disk is the exit save's alone.
    EXPECT_EQ(run.exitSaves, 0);

    LoopRun silent(120, 200, false);
    RunMainLoop(silent.window, silent.passOk, silent.calls);
    EXPECT_EQ(silent.saves, 0);
}

TEST(Autosave, TheExitSaveRunsAfterANormalEndOnly) {
    struct Case {
        MainLoopEnd end;
        bool audioReady;
        bool saved;
    } cases[] = {
        {MainLoopEnd::Closed, true, true},
        {MainLoopEnd::Closed, false, false},
        {MainLoopEnd::Finished, true, false},
    };
    for (const Case& c : cases) {
        int saves = 0;
        MainLoopCalls calls;
        calls.audioReady = c.audioReady;
        calls.save = [&] {
            ++saves;
            throw std::runtime_error("disk full"); // guarded: never leaves the exit save
        };
        EXPECT_EQ(RunExitSave(c.end, calls), c.saved);
        EXPECT_EQ(saves, c.saved ? 1 : 0);
    }
}

// Once passes keep failing the loop enters finish mode: no autosave from
// then on, and no exit save either.
TEST(Autosave, FinishModeNeverSaves) {
    LoopRun run(1000000, 1250, true);
    run.calls.frame = [&run] {
        run.clockMs += 1250;
        ++run.frames;
        throw std::runtime_error("pruchod selhal");
    };
    run.calls.rebuild = [] { return false; };
    EXPECT_EQ(RunMainLoop(run.window, run.passOk, run.calls), MainLoopEnd::Finished);
    EXPECT_EQ(run.frames, MainLoopCounters::kFailuresBeforeRebuild);
    // The eighth failed pass reaches the ten-second mark and enters finish mode: it saves nothing.
    EXPECT_EQ(run.saves, 0);
    EXPECT_FALSE(RunExitSave(MainLoopEnd::Finished, run.calls));
    EXPECT_EQ(run.exitSaves, 0);
}

} // namespace

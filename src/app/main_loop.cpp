/*
 * Runs the interface pass after pass until the main window is asked to close or the counters give
 * up. RunMainLoop guards each frame, spaces the passes out, lets an idle player wait and feeds the
 * result to countPass; a Rebuild answer is carried out at once and reported through rebuildDone.
 * The autosave comes after that, so it is skipped once finish mode is set. RunExitSave then uses
 * the returned end to decide whether the state is written.
 */
#include "app/main_loop.h"

MainLoopCounters::Action MainLoopCounters::countPass(bool good) {
    if (good) {
        failedPasses_ = 0;
        // goodPasses_ is cleared by rebuildDone, not by a failed pass, so the 600 good passes may
        // have failures between them.
        if (rebuilds_ > 0 && ++goodPasses_ >= kGoodPassesToForgive) rebuilds_ = 0;
        return Action::None;
    }
    // The eighth failure in a row gets past this line. With five unforgiven rebuilds already used,
    // it sets finish instead of asking for a sixth.
    if (++failedPasses_ < kFailuresBeforeRebuild) return Action::None;
    if (rebuilds_ >= kMaxRebuilds) {
        finish_ = true;
        return Action::None;
    }
    return Action::Rebuild;
}

void MainLoopCounters::rebuildDone(bool ok) {
    if (!ok) {
        finish_ = true;
        return;
    }
    ++rebuilds_;
    failedPasses_ = 0;
    goodPasses_ = 0;
}

#include "platform/clock.h"
#include "platform/crash_guard.h"
#include "platform/gui_window.h"
#include "platform/log.h"

#include <chrono>
#include <cstdio>
#include <thread>

MainLoopEnd RunMainLoop(platform::GuiWindow& mainWindow, const bool& passOk, const MainLoopCalls& calls,
                        MainLoopCounters* countersOut) {
    MainLoopCounters local;
    MainLoopCounters& counters = countersOut ? *countersOut : local;
    auto now = [&calls] { return calls.nowMs ? calls.nowMs() : static_cast<uint64_t>(platform::NowMs()); };
    uint64_t lastAutosave = now();
    std::chrono::steady_clock::time_point previousPass{};
    bool havePrevious = false;

    while (!mainWindow.closeRequested && !counters.finish()) {
        platform::MainLoopTick();
        bool ran = platform::RunGuarded(calls.frame, "hlavni smycka");

        // Passes at least 6 ms apart.
        auto passEnd = std::chrono::steady_clock::now();
        if (havePrevious) {
            double elapsedMs = std::chrono::duration<double, std::milli>(passEnd - previousPass).count();
            // A pass of 2.5 ms sleeps int(3.5) + 1 = 4 ms; the added 1 makes up for the fraction
            // the cast cuts off.
            if (elapsedMs < 6.0)
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(6.0 - elapsedMs) + 1));
        }
        if (calls.idleWait) calls.idleWait();
        previousPass = std::chrono::steady_clock::now();
        havePrevious = true;

        if (counters.countPass(ran && passOk) == MainLoopCounters::Action::Rebuild) {
            bool rebuilt = false;
            bool ranRebuild = platform::RunGuarded([&] { rebuilt = calls.rebuild && calls.rebuild(); }, "obnova UI");
            counters.rebuildDone(ranRebuild && rebuilt);
        }

        if (calls.audioReady && !counters.finish() && now() - lastAutosave >= calls.autosaveIntervalMs) {
            if (calls.autosave) platform::RunGuarded(calls.autosave, "autosave");
            // Taken after the save, so the next interval counts from its end.
            lastAutosave = now();
        }
    }
    // A close that came with the last failed pass still ends the program
    // normally; finish mode is only for a loop that can no longer go on.
    if (mainWindow.closeRequested || !counters.finish()) return MainLoopEnd::Closed;

    std::fputs("[CrashGuard] finish-mode: nechavam dohrat skladbu, pak konec\n", stderr);
    mainWindow.liveRender = nullptr;
    mainWindow.dragRender = nullptr;
    if (calls.quietWindows) calls.quietWindows();
    uint64_t waitedMs = 0;
    // A stop asked by the system (logout, shutdown) ends the wait: nobody is left to hear the track out.
    auto stop = [&calls] { return calls.stopRequested && calls.stopRequested(); };
    // waitedMs adds up the 30 ms sleeps alone: the default limit of 900000 is reached after 30000
    // rounds.
    while (calls.anyPlaying && calls.anyPlaying() && waitedMs < calls.finishLimitMs && !stop()) {
        if (calls.finishPump) platform::RunGuarded(calls.finishPump, "finish-pump");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        waitedMs += 30;
    }
    return MainLoopEnd::Finished;
}

bool RunExitSave(MainLoopEnd end, const MainLoopCalls& calls) {
    if (end != MainLoopEnd::Closed || !calls.audioReady || !calls.save) return false;
    platform::LogScope scope("ulozeni stavu");
    platform::RunGuarded(calls.save, "SaveState");
    return true;
}

#include "app/guarded_draw.h"
#include "app/main_loop.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdexcept>

namespace {

// The main loop driven with a real window whose content throws: each failed
// pass is recorded under the window's name, eight in a row rebuild the
// interface, and after five rebuilds the loop enters finish mode, waits for
// the playing track and returns without closing the window.
TEST(MainLoopFailures, AThrowingWindowLeadsToRebuildsThenFinishMode) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;

    platform::GuiWindow window;
    ASSERT_TRUE(window.create("Ulvo zkouska", 400, 300, true));
    bool passOk = true;
    int frames = 0, rebuilds = 0, saves = 0, pumps = 0;
    const float clear[4] = {0, 0, 0, 1};

    MainLoopCalls calls;
    calls.frame = [&] {
        ++frames;
        platform::PumpWindowEvents();
        if (!window.beginFrame()) return;
        passOk = true;
        if (!DrawGuarded("hlavni okno", [] {
                ImGui::Begin("obsah");
                throw std::runtime_error("kresleni selhalo");
            }))
            passOk = false;
        window.endFrame(clear);
    };
    calls.rebuild = [&] {
        ++rebuilds;
        return true;
    };
    calls.autosave = [&] { ++saves; };
    // A save after every pass, so that the count shows where saving stops.
    calls.autosaveIntervalMs = 0;
    calls.anyPlaying = [&] { return pumps < 3; };
    calls.finishPump = [&] { ++pumps; };
    int quieted = 0;
    calls.quietWindows = [&] {
        EXPECT_EQ(pumps, 0) << "windows are quieted before events are dispatched";
        ++quieted;
    };
    window.liveRender = [] {};

    MainLoopCounters counters;
    EXPECT_EQ(RunMainLoop(window, passOk, calls, &counters), MainLoopEnd::Finished);
    EXPECT_EQ(rebuilds, 5);
    EXPECT_EQ(frames, 6 * 8);
    // Every pass saved but the one that entered finish mode; finish mode saves nothing.
    EXPECT_EQ(saves, 6 * 8 - 1);
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(quieted, 1);
    EXPECT_FALSE(window.liveRender);
    EXPECT_TRUE(counters.finish());

    std::string crashLog = testsupport::ReadFile(folders.dataFolder() / "crash.log");
    EXPECT_NE(crashLog.find("=== hlavni okno "), std::string::npos);
    EXPECT_NE(crashLog.find("kresleni selhalo"), std::string::npos);

    // ImGui's stacks were repaired: the next frame draws normally.
    ASSERT_TRUE(window.beginFrame());
    EXPECT_TRUE(DrawGuarded("hlavni okno", [] {
        ImGui::Begin("obsah");
        ImGui::TextUnformatted("ok");
        ImGui::End();
    }));
    window.endFrame(clear);
    window.destroy();
    platform::ShutdownWindowSystem();
}

// A pass that throws outside any window is caught by the loop's guard and
// counts as failed just the same.
TEST(MainLoopFailures, AThrowingFrameCallCountsAsAFailedPass) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;
    platform::GuiWindow window;
    ASSERT_TRUE(window.create("Ulvo zkouska 2", 200, 150, false));
    bool passOk = true;
    int frames = 0;
    MainLoopCalls calls;
    calls.frame = [&] {
        if (++frames >= 20) window.closeRequested = true;
        throw std::logic_error("pruchod selhal");
    };
    calls.rebuild = [] { return true; };
    MainLoopCounters counters;
    EXPECT_EQ(RunMainLoop(window, passOk, calls, &counters), MainLoopEnd::Closed);
    EXPECT_EQ(counters.rebuilds(), 2);
    EXPECT_EQ(counters.failedPasses(), 4);
    window.destroy();
    platform::ShutdownWindowSystem();
}

// The user closes the window in the very pass whose failure would enter
// finish mode: the loop ends as closed, so the exit save runs and the
// program does not stay behind waiting for the playing track.
TEST(MainLoopFailures, ACloseInTheLastFailedPassEndsNormally) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;
    platform::GuiWindow window;
    ASSERT_TRUE(window.create("Ulvo zkouska 3", 200, 150, false));
    bool passOk = true;
    int frames = 0, pumps = 0;
    MainLoopCalls calls;
    calls.frame = [&] {
        if (++frames == MainLoopCounters::kFailuresBeforeRebuild) window.closeRequested = true;
        throw std::runtime_error("pruchod selhal");
    };
    calls.rebuild = [] { return false; };
    calls.anyPlaying = [] { return true; };
    calls.finishPump = [&] { ++pumps; };
    calls.finishLimitMs = 300;
    MainLoopCounters counters;
    EXPECT_EQ(RunMainLoop(window, passOk, calls, &counters), MainLoopEnd::Closed);
    EXPECT_TRUE(counters.finish());
    EXPECT_EQ(frames, MainLoopCounters::kFailuresBeforeRebuild);
    EXPECT_EQ(pumps, 0);
    window.destroy();
    platform::ShutdownWindowSystem();
}

// Finish mode waits for the playing track, but a stop asked by the system (logout, shutdown) ends that wait at once
// instead of after the track: the program must end within seconds.
TEST(MainLoopFailures, AStopRequestEndsTheFinishModeWait) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;
    platform::GuiWindow window;
    ASSERT_TRUE(window.create("Ulvo zkouska 4", 200, 150, false));
    bool passOk = true;
    int pumps = 0;
    MainLoopCalls calls;
    calls.frame = [] { throw std::runtime_error("pruchod selhal"); };
    calls.rebuild = [] { return false; };
    calls.anyPlaying = [] { return true; }; // a track that would play for the whole limit
    calls.finishPump = [&] { ++pumps; };
    calls.stopRequested = [&] { return pumps >= 3; };
    calls.finishLimitMs = 600000;
    MainLoopCounters counters;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunMainLoop(window, passOk, calls, &counters), MainLoopEnd::Finished);
    EXPECT_EQ(pumps, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    window.destroy();
    platform::ShutdownWindowSystem();
}

// A frame left open by a throw between beginFrame and endFrame (outside any guarded drawing)
// does not take the next frame down: it is closed with its stacks repaired.
TEST(MainLoopFailures, AFrameLeftOpenIsClosedByTheNextOne) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;
    platform::GuiWindow window;
    ASSERT_TRUE(window.create("Ulvo zkouska 3", 200, 150, false));
    const float clear[4] = {0, 0, 0, 1};
    ASSERT_TRUE(window.beginFrame());
    ImGui::Begin("nedokonceno");
    ImGui::PushID("x");
    // no End, no PopID, no endFrame: as if the pass threw here
    ASSERT_TRUE(window.beginFrame());
    ImGui::Begin("dalsi");
    ImGui::TextUnformatted("ok");
    ImGui::End();
    window.endFrame(clear);
    window.destroy();
    platform::ShutdownWindowSystem();
}

} // namespace

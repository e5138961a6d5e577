// The arithmetic of window sizing, docking, shapes, monitor names and frame
// pacing: plain functions, no window system.
#include "platform/frame_pacer.h"
#include "platform/monitors.h"
#include "platform/tray_icon.h"
#include "platform/window_rules.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(WindowRules, AspectRatioKeepsTheProportionsAndStopsAt64) {
    using E = platform::SizingEdges;
    struct Case {
        int w, h;
        float aspect;
        int wantW, wantH;
        E edges = E::Corner;
    } cases[] = {
        {1600, 900, 16.0f / 9, 1600, 900},                   // already right
        {1700, 900, 16.0f / 9, 1676, 943},                   // the nearest point on the line w = a * h
        {800, 800, 16.0f / 9, 950, 534},                     // square proposal from a corner
        {40, 30, 16.0f / 9, 114, 64},                        // the smaller side stops at 64
        {30, 400, 9.0f / 16, 186, 331},                      // tall ratio, a narrow proposal
        {30, 60, 9.0f / 16, 64, 114},                        // tall ratio: the width stops at 64
        {500, 300, 0.0f, 500, 300},                          // free
        {1700, 900, 16.0f / 9, 1700, 956, E::LeftOrRight},   // a side edge keeps the dragged width
        {1600, 1000, 16.0f / 9, 1778, 1000, E::TopOrBottom}, // the top or bottom edge keeps the dragged height
        {40, 900, 16.0f / 9, 114, 64, E::LeftOrRight},       // a side edge below 64 stops there
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        platform::FitAspectRatio(w, h, c.aspect, c.edges);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
}

TEST(WindowRules, DockingNeedsTheTopEdgeNearTheAnchorsBottomAndOverlap) {
    const platform::ScreenRect anchor{100, 100, 900, 500};
    struct Case {
        platform::ScreenRect window;
        bool docks;
    } cases[] = {
        {{100, 527, 900, 800}, true},   // 27 pixels below
        {{100, 528, 900, 800}, false},  // 28 pixels below
        {{100, 480, 900, 800}, true},   // 20 pixels above the bottom edge
        {{900, 500, 1200, 800}, false}, // touching only at the corner: no overlap
        {{899, 505, 1200, 800}, true},  // one pixel of overlap
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ShouldDock(c.window, anchor), c.docks) << c.window.left << "," << c.window.top;
}

TEST(WindowRules, ShapeFromAlphaIsOneRectanglePerRunOfEachRow) {
    // 5 x 2: row 0 alpha 255 0 255 255 7, row 1 all 8.
    const uint8_t a[] = {255, 0, 255, 255, 7, 8, 8, 8, 8, 8};
    std::vector<uint8_t> px(40, 0);
    for (int i = 0; i < 10; ++i)
        px[i * 4 + 3] = a[i];
    using R = std::array<int, 4>;
    EXPECT_EQ(platform::ShapeFromAlphaMask(px.data(), 5, 2, 8),
              (std::vector<R>{{0, 0, 1, 1}, {2, 0, 2, 1}, {0, 1, 5, 1}}));
    std::vector<uint8_t> clear(40, 0);
    EXPECT_TRUE(platform::ShapeFromAlphaMask(clear.data(), 5, 2, 8).empty());
    EXPECT_TRUE(platform::ShapeFromAlphaMask(nullptr, 5, 2, 8).empty());
    EXPECT_TRUE(platform::ShapeFromAlphaMask(px.data(), 0, 2, 8).empty());
}

TEST(Monitors, NamesCarryNumberModeRefreshScalingAndPrimaryMark) {
    struct Case {
        int width, pixelWidth, pixelHeight, refresh;
        bool primary;
        int number;
        const char* name;
        int scaling;
    } cases[] = {
        {1920, 1920, 1080, 60, true, 1, "1 — 1920x1080 @ 60 Hz *", 100},
        {1707, 2560, 1440, 144, false, 2, "2 — 2560x1440 @ 144 Hz (škálování 150 %)", 150},
        {1280, 1280, 1024, 0, false, 3, "3 — 1280x1024", 100},
        {2000, 1800, 1000, 0, false, 4, "4 — 1800x1000", 100}, // below 100 is raised to 100
    };
    for (const Case& c : cases) {
        platform::MonitorInfo m;
        m.width = c.width;
        m.pixelWidth = c.pixelWidth;
        m.pixelHeight = c.pixelHeight;
        m.refreshHz = c.refresh;
        m.primary = c.primary;
        platform::DescribeMonitor(m, c.number);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.scaling, c.scaling);
    }
}

TEST(Monitors, StoredPlacementIsKeptOnAMonitorThatExists) {
    std::vector<platform::MonitorInfo> monitors(2);
    monitors[0].width = 1920, monitors[0].height = 1080;
    monitors[1].x = 1920, monitors[1].width = 1280, monitors[1].height = 1024;
    struct Case {
        int x, y, w, h;
        int wantX, wantY, wantW, wantH;
    } cases[] = {
        {100, 100, 400, 300, 100, 100, 400, 300},    // on the first monitor
        {2000, 50, 400, 300, 2000, 50, 400, 300},    // on the second
        {3100, 200, 400, 300, 3100, 200, 400, 300},  // partly off, but its title bar is reachable
        {3180, 200, 400, 300, 2800, 200, 400, 300},  // title bar off the edge: pulled onto the second
        {5000, 5000, 400, 300, 1520, 780, 400, 300}, // overlapping none: onto the first
        {-300, 100, 2500, 1200, 0, 0, 1920, 1080},   // too large and off the left edge
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y, w = c.w, h = c.h;
        platform::KeepOnMonitors(x, y, w, h, monitors);
        EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{c.wantX, c.wantY, c.wantW, c.wantH}))
            << c.x << "," << c.y;
    }
}

TEST(TrayTooltip, CutTo127CharactersNotBytes) {
    EXPECT_EQ(platform::CutTooltip(std::string(200, 'a')), std::string(127, 'a'));
    std::string czech;
    for (int i = 0; i < 130; ++i)
        czech += "č";
    const std::string cut = platform::CutTooltip(czech);
    EXPECT_EQ(cut.size(), 127u * 2);
    EXPECT_EQ(platform::CutTooltip("Ulvo v1.0.0"), "Ulvo v1.0.0");
}

TEST(TrayClick, RestoresAHiddenWindowHidesAFrontOneRaisesAnother) {
    struct Case {
        bool hidden, visible, minimized, inFront;
        int action;
    } cases[] = {
        {true, false, false, false, 0}, {false, false, false, false, 0}, {false, true, true, false, 0},
        {false, true, false, true, 2},  {false, true, false, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::TrayClickAction(c.hidden, c.visible, c.minimized, c.inFront), c.action)
            << c.hidden << c.visible << c.minimized << c.inFront;
}

TEST(FramePacing, SleepsToTheRateOnlyWithoutVerticalSync) {
    platform::FramePacer pacer;
    pacer.setRate(0); // unknown: 60 Hz
    EXPECT_EQ(pacer.rate(), 60);
    // Frames that come every 16.7 ms: the presents wait for the screen.
    for (int i = 0; i < 100; ++i)
        pacer.noteFrameInterval(16600);
    EXPECT_TRUE(pacer.presentWaits());
    // Twenty-nine quick frames are not yet proof; the thirtieth is.
    for (int i = 0; i < 29; ++i)
        pacer.noteFrameInterval(3000);
    EXPECT_TRUE(pacer.presentWaits());
    pacer.noteFrameInterval(3000);
    EXPECT_FALSE(pacer.presentWaits());
    pacer.noteFrameInterval(16600); // the judgement holds
    EXPECT_FALSE(pacer.presentWaits());

    // The schedule: a frame every 16666 us; a late frame starts a new schedule.
    int64_t now = 1000000;
    EXPECT_EQ(pacer.delayAfterPresent(now), 0);
    EXPECT_EQ(pacer.delayAfterPresent(now + 4000), 16666 - 4000);
    EXPECT_EQ(pacer.delayAfterPresent(now + 2 * 16666 - 1000), 1000);
    EXPECT_EQ(pacer.delayAfterPresent(now + 10 * 16666), 0); // fell behind: no rush to catch up
    EXPECT_EQ(pacer.delayAfterPresent(now + 10 * 16666 + 6666), 10000);

    platform::FramePacer refused;
    refused.noteSyncRefused();
    EXPECT_FALSE(refused.presentWaits());
}

TEST(FramePacing, AnIdleLoopWaitsUntilJustAfterTheNextSecondTurnsAndSoundMovesThingsAtItsOwnRate) {
    using platform::Activity;
    const int64_t second = 1000000, now = 100 * second;
    struct Case {
        int64_t sinceInput;
        Activity activity;
        int msIntoSecond;
        int64_t sinceWake; // since the last wait ended
        int wait;
    } cases[] = {
        {500000, Activity::Idle, 300, 0, 0},         // input half a second ago: full rate
        {500000, Activity::Sound, 300, 0, 0},        // also while sound plays
        {5 * second, Activity::Pictures, 300, 0, 0}, // pictures move: full rate
        {5 * second, Activity::Sound, 300, 0, 34},   // sound alone: a frame every 1/30 s
        {5 * second, Activity::Sound, 300, 10000, 24}, {5 * second, Activity::Sound, 300, 33000, 1},
        {5 * second, Activity::Sound, 300, 40000, 0}, // fell behind: on at once, no wait of a whole frame
        {5 * second, Activity::Sound, 300, -5000, 0}, // a clock that went back does not hold the loop
        {5 * second, Activity::Idle, 300, 0, 730},     {5 * second, Activity::Idle, 999, 0, 31},
        {5 * second, Activity::Idle, 20, 0, 1010},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IdleWaitMs(now, now - c.sinceInput, c.activity, c.msIntoSecond, now - c.sinceWake), c.wait)
            << c.sinceInput << " " << static_cast<int>(c.activity) << " " << c.msIntoSecond << " " << c.sinceWake;
}

} // namespace

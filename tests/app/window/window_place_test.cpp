// The main window under a real window manager (openbox, on a display of the
// test's own): its title reads back exactly as the program wrote it, its
// place survives quitting and starting again, and "always on top" reaches the
// window manager.
#include "app/frame_body.h"
#include "app/state_io.h"
#include "app/video_windows.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>
#include <string>
#include <tuple>

namespace {

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class WindowPlace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
        ASSERT_TRUE(x11.ok());
    }
    void TearDown() override {
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    void drawMain() {
        platform::PumpWindowEvents();
        if (main.beginFrame()) main.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
    }
    bool outerIs(int x, int y, int w, int h) {
        return testsupport::WaitFor([&] {
            drawMain();
            int ox = 0, oy = 0, ow = 0, oh = 0;
            return main.outerRect(ox, oy, ow, oh) && ox == x && oy == y && ow == w && oh == h;
        });
    }
    std::string property(unsigned long window, const char* name) {
        return CommandOutput("LC_ALL=C.UTF-8 xprop -id " + std::to_string(window) + " " + name);
    }

    testsupport::PrivateDisplay display{true};
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    platform::GuiWindow main;
};

TEST_F(WindowPlace, ATitleWithCzechLettersReadsBackExactly) {
    ASSERT_TRUE(main.create("Ulvo", 800, 500, true));
    const unsigned long xwindow = x11.waitForWindow("Ulvo", 10000);
    ASSERT_NE(xwindow, 0u);
    main.setTitle("Šárka – Žluťoučký kůň");
    drawMain();
    EXPECT_TRUE(testsupport::WaitFor([&] {
        drawMain();
        return property(xwindow, "_NET_WM_NAME") == "_NET_WM_NAME(UTF8_STRING) = \"Šárka – Žluťoučký kůň\"\n";
    })) << property(xwindow, "_NET_WM_NAME");
}

// A size the window manager does not give (a limit of the desktop's keeps the window as it is) is not taken as the
// window's: frames are laid out for the size the window has, at once, and the program's own idea of the size comes
// back to it. Otherwise the picture would be drawn for the asked size, off by the difference, and every click miss.
TEST_F(WindowPlace, ASizeTheWindowManagerDoesNotGiveIsNotTakenAsTheWindows) {
    ASSERT_TRUE(main.create("Ulvo", 800, 500, true));
    const unsigned long xwindow = x11.waitForWindow("Ulvo", 10000);
    ASSERT_NE(xwindow, 0u);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        drawMain();
        return x11.viewable(xwindow) && x11.geometry(xwindow, x, y, w, h) && w == 800 && h == 500;
    }));
    ASSERT_TRUE(x11.limitSize(xwindow, 800, 500));
    drawMain();
    main.setClientSize(800, 700);
    // The frames' layout follows the server from the first one after its answer; the program's own size, once
    // the window manager had time to answer.
    float laidOut = 0;
    auto frame = [&] {
        platform::PumpWindowEvents();
        if (main.beginFrame()) {
            laidOut = ImGui::GetIO().DisplaySize.y;
            main.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
        }
    };
    EXPECT_TRUE(testsupport::WaitFor([&] {
        frame();
        int cx = 0, cy = 0, cw = 0, ch = 0;
        return main.clientRect(cx, cy, cw, ch) && ch == 500;
    })) << "the program still takes the window for the size it asked";
    for (int i = 0; i < 5; ++i) {
        frame();
        ASSERT_TRUE(x11.geometry(xwindow, x, y, w, h));
        EXPECT_EQ(h, 500);
        EXPECT_EQ(laidOut, 500.0f) << "a frame laid out for another size than the window's";
    }
    // A size the window manager gives is the window's again.
    main.setClientSize(800, 400);
    EXPECT_TRUE(testsupport::WaitFor([&] {
        frame();
        return x11.geometry(xwindow, x, y, w, h) && h == 400 && laidOut == 400.0f;
    })) << "laid out for "
        << laidOut << ", the window is " << h << " high";
}

// Start as the program does, quit (the state is saved), start again: five times the whole window, frame included,
// comes back to the same place with the same size. Rows: nothing stored (the first start puts the frame at
// (100, 100), 1100 x 700, inside the 1280 x 800 screen, and the user then moves it) and a stored rectangle.
TEST_F(WindowPlace, TheFirstStartFitsTheScreenAndThePositionDoesNotCreepOverRestarts) {
    struct Row {
        const char* name;
        WindowPlacement stored;
    };
    const Row rows[] = {{"nothing stored", {}}, {"stored at 700, 330", {700, 330, 1100, 700}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = (folders.root().path() / (std::string(row.name) + ".json")).string();
        int wantX = row.stored.x, wantY = row.stored.y, wantW = row.stored.w, wantH = row.stored.h;
        if (row.stored.w > 0) {
            Player player;
            AppUiState ui;
            ui.windowGeom.main = row.stored;
            ASSERT_TRUE(SaveAppState(player, ui, path));
        }
        for (int run = 0; run < 6; ++run) {
            Player player;
            AppUiState ui;
            // As the program starts: created hidden and placed as a first start; the window system's messages are
            // taken while the state is read (the splash's), then the stored rectangle is applied and the window
            // shown.
            ASSERT_TRUE(main.create("Ulvo", 1100, 700, false));
            PlaceMainWindow(main, WindowPlacement{});
            platform::PumpWindowEvents();
            LoadStateIntoApp(player, ui, path);
            if (ui.windowGeom.main.w > 0 && ui.windowGeom.main.h > 0) PlaceMainWindow(main, ui.windowGeom.main);
            main.showIfHidden();
            const unsigned long xwindow = x11.waitForWindow("Ulvo", 10000);
            ASSERT_NE(xwindow, 0u);
            if (run == 0 && row.stored.w == 0) {
                EXPECT_TRUE(outerIs(100, 100, 1100, 700)) << "the first start is not placed with its frame";
                x11.move(xwindow, 260, 180);
                ASSERT_TRUE(testsupport::WaitFor([&] {
                    drawMain();
                    int x = 0, y = 0, w = 0, h = 0;
                    return main.clientRect(x, y, w, h) && x >= 260 && y >= 180 && x < 300 && y < 260;
                })) << "the window manager did not move the window";
                drawMain();
                ASSERT_TRUE(main.outerRect(wantX, wantY, wantW, wantH));
            } else {
                int x = 0, y = 0, w = 0, h = 0;
                EXPECT_TRUE(outerIs(wantX, wantY, wantW, wantH))
                    << "run " << run << " did not come back to " << wantX << "," << wantY << " " << wantW << "x"
                    << wantH << " but to " << (main.outerRect(x, y, w, h), x) << "," << y << " " << w << "x" << h;
            }
            FrameContext ctx(main, player, ui);
            ASSERT_TRUE(SaveAppState(player, ui, path, &ctx));
            main.destroy();
        }
    }
}

TEST_F(WindowPlace, AlwaysOnTopReachesTheWindowManagerAtTheNextSave) {
    ASSERT_TRUE(main.create("Ulvo", 800, 500, true));
    const unsigned long xwindow = x11.waitForWindow("Ulvo", 10000);
    ASSERT_NE(xwindow, 0u);
    Player player;
    AppUiState ui;
    FrameContext ctx(main, player, ui);
    const std::string path = (folders.root().path() / "state.json").string();
    ui.windowGeom.mainAlwaysOnTop = true;
    ASSERT_TRUE(SaveAppState(player, ui, path, &ctx));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        drawMain();
        return property(xwindow, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
    })) << property(xwindow, "_NET_WM_STATE");
    ui.windowGeom.mainAlwaysOnTop = false;
    ASSERT_TRUE(SaveAppState(player, ui, path, &ctx));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        drawMain();
        return property(xwindow, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos;
    }));
}

// The windows that are maximised on a screen of their own keep their last normal rectangle while maximised: the
// autosave does not store the screen's size for them.
TEST_F(WindowPlace, AMaximisedLightingMediaServerOrPictureWindowKeepsItsNormalRectangle) {
    ASSERT_TRUE(main.create("Ulvo", 800, 500, true));
    Player player;
    AppUiState ui;
    FrameContext ctx(main, player, ui);
    const std::string path = (folders.root().path() / "state.json").string();
    struct Case {
        const char* title;
        std::unique_ptr<platform::GuiWindow> FrameContext::*slot;
        WindowPlacement WindowGeometry::*placement;
    };
    const Case cases[] = {{"Osvetlovac", &FrameContext::lightingWindow, &WindowGeometry::lighting},
                          {"Emby", &FrameContext::embyWindow, &WindowGeometry::emby},
                          {"Obraz", &FrameContext::videoWindow, &WindowGeometry::video},
                          {"Kontrola", &FrameContext::videoControlWindow, &WindowGeometry::videoControl}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<platform::GuiWindow>& window = ctx.*c.slot;
        window = platform::GuiWindow::Make();
        ASSERT_TRUE(window->create(c.title, 600, 400, true));
        ASSERT_NE(x11.waitForWindow(c.title, 10000), 0u);
        auto draw = [&] {
            platform::PumpWindowEvents();
            window->makeCurrent();
            if (window->beginFrame()) window->endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
        };
        draw();
        ASSERT_TRUE(SaveAppState(player, ui, path, &ctx));
        const WindowPlacement normal = ui.windowGeom.*c.placement;
        ASSERT_GT(normal.w, 0);
        window->maximize();
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(testsupport::WaitFor([&] {
            draw();
            return window->isMaximized() && window->outerRect(x, y, w, h) && w > normal.w && h > normal.h;
        })) << "the window manager did not maximise the window: "
            << w << "x" << h;
        ASSERT_TRUE(SaveAppState(player, ui, path, &ctx));
        const WindowPlacement stored = ui.windowGeom.*c.placement;
        EXPECT_EQ(std::tie(stored.x, stored.y, stored.w, stored.h), std::tie(normal.x, normal.y, normal.w, normal.h))
            << "the maximised rectangle was stored";
        window->destroy();
        window.reset();
    }
}

// The tearing guard: a video window that fills the screen stops one pixel
// above the bottom edge while the setting is on, at once when it changes.
TEST_F(WindowPlace, TheTearingGuardLeavesTheBottomRowOfAFullScreenVideoWindow) {
    ASSERT_TRUE(main.create("Ulvo", 800, 500, true));
    Player player;
    AppUiState ui;
    FrameContext ctx(main, player, ui);
    ctx.videoWindow = platform::GuiWindow::Make();
    ASSERT_TRUE(ctx.videoWindow->create("Ulvo video", 640, 360, true));
    platform::GuiWindow& video = *ctx.videoWindow;
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_TRUE(platform::WorkAreaAt(10, 10, left, top, right, bottom));
    auto heightIs = [&](int want) {
        return testsupport::WaitFor([&] {
            platform::PumpWindowEvents();
            int x = 0, y = 0, w = 0, h = 0;
            return video.clientRect(x, y, w, h) && y == 0 && h == want;
        });
    };
    video.toggleFullWindow();
    ASSERT_TRUE(video.fullWindow);
    EXPECT_TRUE(heightIs(800)) << "the full window does not cover the 800 rows of the screen";
    ui.videoFullscreenMpoInset = true;
    ApplyFullWindowInset(ctx);
    EXPECT_TRUE(video.keepBottomPixel);
    EXPECT_TRUE(video.fullWindow);
    EXPECT_TRUE(heightIs(799)) << "the guard did not leave the bottom row";
    ui.videoFullscreenMpoInset = false;
    ApplyFullWindowInset(ctx);
    EXPECT_TRUE(heightIs(800));
    ctx.videoWindow->destroy();
}

} // namespace

/*
 * Checks the window that a skin takes over entirely, by running real frames against an X display
 * and reading the window's size, shape and position through X11. SetUp writes a small skin to
 * disk, opens the window and wires a FrameContext to the fixture's player and state. Nothing moves
 * unless the test pumps it: input sent through X11 takes effect only in later passes, which
 * runUntil() and passes() supply. The single test is one sequence in which each step starts from
 * the window the previous one left: enter the mode, check the shape, drag, click the button to
 * leave.
 */
#include "app/frame_body.h"
#include "app/state_io.h"
#include "app/window_frames.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/skin/skin_document.h"
#include "ui/skin/skin_player.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The skinned full window on a real display: a 240 x 120 skin whose picture
// is opaque on its left 160 columns only, with a button over the picture.
class SkinFullWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        if (!x11.ok()) GTEST_SKIP() << "cannot open the display";
        const std::string skins = ui::SkinsFolder();
        // The single quotes around the alpha expression are for ffmpeg's filter parser, which
        // would otherwise split it at its commas. Column 159 gets alpha 255, column 160 gets 0.
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=240x120 -vf "
                                          "\"format=rgba,geq=r=200:g=40:b=40:a='if(lt(X,160),255,0)'\" -frames:v 1 '" +
                                          skins + "/face.png'"),
                  0);
        // The pointer positions in the test depend on this button rectangle, x 20 to 100 and y 20
        // to 60.
        testsupport::WriteFile(skins + "/full.json",
                               R"({"name": "full", "elements": [
                                   {"type": "image", "x": 0, "y": 0, "w": 240, "h": 120, "image": "face.png"},
                                   {"type": "button", "x": 20, "y": 20, "w": 80, "h": 40, "text": "X",
                                    "onClick": "window.exitFull"}]})");
        ASSERT_TRUE(window.create("Ulvo skin", 900, 600, true));
        window.makeCurrent();
        ImGui::StyleColorsDark();
        ui::ApplyDefaultPalette();
        state.largeBoldFont = ui::LoadFonts(false);
        state.inactiveOverlay = false;
        state.playlistVisible = false; // no playlist window to open beside it
        state.useSkinPlayer = true;
        state.activeSkinPath = skins + "/full.json";
        ctx = std::make_unique<FrameContext>(window, player, state);
        ctx->passOk = &passOk;
        ctx->popupPrecreated = true;
        ctx->drawMainWindowFrame = [this] { DrawMainWindowFrame(*ctx); };
        ui::InstallSkinParts(ui::GetMainWindowParts(), ui::SkinContext{&player, nullptr, nullptr, &state});
    }
    // GoogleTest also calls this after a skip in SetUp, when ctx is still null and the window was
    // never created.
    void TearDown() override {
        ctx.reset();
        window.destroy();
        platform::ShutdownWindowSystem();
        // The installed skin parts were given pointers to player and state, which die with the
        // fixture.
        ui::ResetMainWindowParts();
    }

    // Runs passes of the program until done() or the limit.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            platform::PumpWindowEvents();
            RunFrame(*ctx);
            // Tested after each pass, so the condition sees that pass's effects; the limit is
            // checked only between passes.
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) {
            platform::PumpWindowEvents();
            RunFrame(*ctx);
            std::this_thread::sleep_for(10ms);
        }
    }

    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    platform::GuiWindow window;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
    bool passOk = false;
};

TEST_F(SkinFullWindow, TakesTheSkinsShapeMovesByDragAndItsButtonsWork) {
    unsigned long xwindow = x11.waitForWindow("Ulvo skin", 10000);
    ASSERT_NE(xwindow, 0u);
    passes(3);
    state.skinFullWindow = true;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(runUntil([&] { return x11.geometry(xwindow, x, y, w, h) && w == 240 && h == 120; }))
        << "the window did not take the skin's size: " << w << " x " << h;
    EXPECT_TRUE(ui::LastMainWindowLayout().fullWindowSkin);
    // A save meanwhile (the autosave) keeps the main window's own rectangle, which leaving the mode gives back.
    ASSERT_TRUE(SaveAppState(player, state, (folders.root().path() / "state.json").string(), ctx.get()));

    // The shape: the picture's opaque part only.
    long area = 0;
    for (const auto& r : x11.shape(xwindow)) {
        EXPECT_LE(r[0] + r[2], 160) << "shape reaches into the transparent part";
        area += static_cast<long>(r[2]) * r[3];
    }
    // One 160 x 120 rectangle gives 19200; a hole in the picture would lower the sum even with the
    // right edge in place.
    EXPECT_EQ(area, 160L * 120L);

    // Dragging the picture outside the button moves the window.
    passes(3);
    ASSERT_TRUE(x11.geometry(xwindow, x, y, w, h));
    // x and y are overwritten by the wait after the drag, so the start is kept apart.
    const int startX = x, startY = y;
    // 130, 100 lies on the opaque part (130 < 160) but right of and below the button.
    x11.movePointer(x + 130, y + 100);
    passes(2);
    x11.setLeftButton(true);
    passes(2);
    for (int i = 1; i <= 6; ++i) {
        // Targets are screen positions counted from the window's old place, so its own motion does
        // not add to them; the last is 60, 30 from the first.
        x11.movePointer(x + 130 + 10 * i, y + 100 + 5 * i);
        passes(2);
    }
    x11.setLeftButton(false);
    ASSERT_TRUE(runUntil([&] { return x11.geometry(xwindow, x, y, w, h) && x != startX; }, 5s))
        << "dragging the skin did not move the window";
    passes(3);
    // The wait above ends at the first change of x, so the final position is read again after a
    // few more passes.
    ASSERT_TRUE(x11.geometry(xwindow, x, y, w, h));
    EXPECT_NEAR(x - startX, 60, 12);
    EXPECT_NEAR(y - startY, 30, 12);
    EXPECT_TRUE(state.skinFullWindow) << "the drag reached the button";

    // A click on the skin's button reaches it: it leaves the full-window mode.
    x11.movePointer(x + 50, y + 40);
    // Separate passes let the hover, the press and the release be seen in different frames.
    passes(2);
    x11.setLeftButton(true);
    passes(2);
    x11.setLeftButton(false);
    EXPECT_TRUE(runUntil([&] { return !state.skinFullWindow; }, 5s)) << "the click did not reach the skin's button";
    EXPECT_TRUE(runUntil([&] { return x11.geometry(xwindow, x, y, w, h) && w == 1100; }, 5s))
        << "the window did not get its normal size back";
    EXPECT_TRUE(passOk);
}

} // namespace

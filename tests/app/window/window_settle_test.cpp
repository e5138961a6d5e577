// Every window the program draws itself shows its frames laid out as the frame after them, which takes the clicks
// aimed at what is shown: a tool window or the detached playlist window does not show its first frame with its
// texts elsewhere (at a font scale or with tabs not laid out yet), nor a frame after its font size changed. A frame
// may stay on screen for seconds on a busy machine.

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/tool_windows.h"
#include "app/window/tool_window_kind.h"
#include "audio/engine/player.h"
#include "platform/drawn_text.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"
#include "ui/tools/settings_window.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The texts the window's last shown frame drew, each with where it was drawn.
std::vector<std::string> ShownTexts(platform::GuiWindow& window) {
    window.makeCurrent();
    std::vector<std::string> out;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return out;
    for (const platform::DrawnText& t : platform::ReadDrawnText(*data, *ImGui::GetIO().Fonts)) {
        char at[48];
        std::snprintf(at, sizeof at, " @ %.0f,%.0f", t.x0, t.y0);
        out.push_back(t.text + at);
    }
    return out;
}

class WindowSettle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
        main.makeCurrent();
        ImGui::StyleColorsDark();
        ui::ApplyDefaultPalette();
        ui::LoadFonts(false);
        player.createPlaylist("Playlist 1", true);
        state.selected = 0;
        ctx = std::make_unique<FrameContext>(main, player, state);
        ctx->liveRender = [] {};
        ui::ResetSettingsWindowState();
    }
    void TearDown() override {
        if (ctx) DestroyAllToolWindows(*ctx);
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }

    // Draws a frame of the window and the one after it: what the first shows is where the second has it.
    void shownAsTheNext(const std::function<void()>& frame, const std::function<platform::GuiWindow*()>& window) {
        platform::PumpWindowEvents();
        frame();
        ASSERT_TRUE(window());
        const std::vector<std::string> shown = ShownTexts(*window());
        platform::PumpWindowEvents();
        frame();
        ASSERT_TRUE(window());
        EXPECT_FALSE(shown.empty()) << "nothing to compare";
        EXPECT_EQ(shown, ShownTexts(*window()));
    }

    testsupport::ScopedAppFolders folders;
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
};

// Each kind of window as it is opened, and the settings window again after its font size changed. (The main window
// has a case of its own, MainWindowOnScreen.)
TEST_F(WindowSettle, EachWindowShowsItsFirstFrameLaidOutAsTheNext) {
    struct Case {
        const char* name;
        WindowSlot slot;
        std::function<void(AppUiState&)> open; // null: the detached playlist window
    };
    const Case cases[] = {
        {"settings", &FrameContext::settingsWindow, [](AppUiState& s) { s.settingsOpenRequested = true; }},
        {"help", &FrameContext::helpWindow, [](AppUiState& s) { s.openHelpRequest = true; }},
        {"lighting", &FrameContext::lightingWindow, [](AppUiState& s) { s.lightingOpen = true; }},
        {"FFmpeg install", &FrameContext::ffmpegInstallWindow, [](AppUiState& s) { s.ffmpegInstallWindowOpen = true; }},
        {"plug-in browser", &FrameContext::vstBrowserWindow, [](AppUiState& s) { s.vstBrowserOpen = true; }},
        {"Emby", &FrameContext::embyWindow, [](AppUiState& s) { s.embyWindowOpen = true; }},
        {"effect rack", &FrameContext::effectRackWindow, [](AppUiState& s) { s.fxRackPlaylist = 0; }},
        {"detached playlist", &FrameContext::playlistWindow, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& slot = (*ctx).*c.slot;
        std::function<void()> frame;
        if (c.open) {
            const ToolWindowKind& kind = ToolWindowKindOf(c.slot);
            c.open(state);
            RunToolWindowSlots(*ctx, ProgramToolWindows(), RequestGroup(kind)); // opens; drawn from the next pass on
            frame = [&, group = kind.group] { RunToolWindowSlots(*ctx, ProgramToolWindows(), group); };
        } else {
            state.playlistDetachRequested = true;
            ApplyWindowCommands(*ctx);
            frame = [&] { UpdatePlaylistWindow(*ctx); };
        }
        ASSERT_TRUE(slot);
        shownAsTheNext(frame, [&] { return slot.get(); });
        if (c.slot == &FrameContext::settingsWindow) {
            SCOPED_TRACE("the font size changed");
            state.settingsFontSize += 4;
            shownAsTheNext(frame, [&] { return slot.get(); });
        }
        slot->closeRequested = true;
        frame();
        EXPECT_FALSE(slot);
    }
}

} // namespace

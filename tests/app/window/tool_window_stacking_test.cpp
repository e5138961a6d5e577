// Tool windows under a window manager (openbox, on a display of the test's
// own): one opened without a stored place stands beside the main window, off
// its transport band; asked for again while the main window has the keyboard,
// it comes to the front and takes the keyboard.
#include "app/frame_body.h"
#include "app/tool_windows.h"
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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

void EmptyBody(FrameContext&) {}

const ToolWindowKind kSettingsLike[] = {
    {.label = "Requested",
     .slot = &FrameContext::settingsWindow,
     .group = 2,
     .openRequest = &AppUiState::settingsOpenRequested,
     .placement = &WindowGeometry::settings,
     .spec = {.fixedTitle = "Ulvo — Nastavení", .defaultWidth = 705, .defaultHeight = 659},
     .body = EmptyBody}};

// The managed windows from the bottom of the stack to the top, as the window manager reports them.
std::vector<unsigned long> Stacking() {
    std::vector<unsigned long> ids;
    if (FILE* pipe = popen("xprop -root _NET_CLIENT_LIST_STACKING", "r")) {
        char buffer[4096] = {};
        const std::string text(buffer, fread(buffer, 1, sizeof buffer - 1, pipe));
        pclose(pipe);
        const size_t hash = text.find('#');
        std::istringstream list(hash == std::string::npos ? std::string() : text.substr(hash + 1));
        std::string item;
        while (std::getline(list, item, ','))
            ids.push_back(std::stoul(item, nullptr, 16));
    }
    return ids;
}

bool Above(unsigned long upper, unsigned long lower) {
    const std::vector<unsigned long> ids = Stacking();
    size_t up = ids.size(), low = ids.size();
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == upper) up = i;
        if (ids[i] == lower) low = i;
    }
    return up < ids.size() && low < ids.size() && up > low;
}

TEST(ToolWindowStacking, OpensBesideTheMainWindowAndComesForwardWhenAskedAgain) {
    testsupport::PrivateDisplay display{true, 1920, 1080};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    // A window system left running by an earlier test would still be on that test's display.
    platform::ShutdownWindowSystem();
    // Whatever fails below, the window system ends before the display does.
    struct WindowSystemEnd {
        ~WindowSystemEnd() { platform::ShutdownWindowSystem(); }
    } windowSystemEnd;
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
    auto ctx = std::make_unique<FrameContext>(main, player, state);
    auto pass = [&] {
        platform::PumpWindowEvents();
        RunToolWindowSlots(*ctx, kSettingsLike, 2);
        for (auto* w : {&main, ctx->settingsWindow.get()})
            if (w && w->beginFrame()) w->endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
    };
    const unsigned long mainId = x11.waitForWindow("Ulvo", 5000);
    ASSERT_NE(mainId, 0u);
    main.setOuterRect(60, 80, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        pass();
        int x = 0, y = 0, w = 0, h = 0;
        return main.outerRect(x, y, w, h) && x == 60 && y == 80 && main.hasFocus();
    })) << "the main window was not placed or did not get the keyboard";
    state.playerOnlyWindowHeight = 340;

    state.settingsOpenRequested = true;
    pass();
    ASSERT_TRUE(ctx->settingsWindow);
    const unsigned long toolId = x11.waitForWindow("Ulvo — Nastavení", 5000);
    ASSERT_NE(toolId, 0u);
    int mx = 0, my = 0, mw = 0, mh = 0;
    ASSERT_TRUE(main.outerRect(mx, my, mw, mh));
    int tx = 0, ty = 0, tw = 0, th = 0;
    EXPECT_TRUE(testsupport::WaitFor([&] {
        pass();
        return ctx->settingsWindow->outerRect(tx, ty, tw, th) && tx >= mx + mw;
    })) << "the tool window is at "
        << tx << "," << ty << ", the main window ends at " << mx + mw;
    EXPECT_LE(tx + tw, 1920);
    EXPECT_EQ(ty, my) << "top-aligned with the main window";

    // The main window takes the keyboard and the front; the request brings the tool window forward again.
    main.activate();
    ASSERT_TRUE(testsupport::WaitFor([&] {
        pass();
        return main.hasFocus() && Above(mainId, toolId);
    })) << "the main window did not come to the front";
    platform::GuiWindow* made = ctx->settingsWindow.get();
    state.settingsOpenRequested = true;
    pass();
    EXPECT_EQ(ctx->settingsWindow.get(), made) << "a second request made a second window";
    EXPECT_TRUE(testsupport::WaitFor([&] {
        pass();
        return ctx->settingsWindow->hasFocus() && Above(toolId, mainId);
    })) << "the open tool window stayed behind the main window or without the keyboard";

    DestroyAllToolWindows(*ctx);
    ctx.reset();
    main.destroy();
}

} // namespace

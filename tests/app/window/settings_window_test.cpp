// The settings window on a real display (Xvfb): it opens from its request,
// every section draws through the window guard without a failure, and closing
// it stores where the user left it.

#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "app/window/tool_window_kind.h"
#include "app/window_frames.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_window.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

const ToolWindowKind& SettingsKind() {
    return ToolWindowKindOf(&FrameContext::settingsWindow);
}

TEST(SettingsWindowOnScreen, OpensDrawsEverySectionAndClosesWithItsPlacement) {
    testsupport::ScopedAppFolders folders;
    platform::GuiWindow main;
    ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
    Player player;
    AppUiState state;
    auto ctx = std::make_unique<FrameContext>(main, player, state);
    ui::ResetSettingsWindowState();
    const ToolWindowKind& kind = SettingsKind();
    ASSERT_NE(kind.body, nullptr);

    state.settingsOpenRequested = true;
    platform::PumpWindowEvents();
    RunToolWindowSlots(*ctx, ProgramToolWindows(), kind.group);
    EXPECT_FALSE(ctx->settingsWindow) << "the request is taken at the end of the pass";
    RunToolWindowSlots(*ctx, ProgramToolWindows(), RequestGroup(kind));
    ASSERT_TRUE(ctx->settingsWindow) << "the request opens the window";
    EXPECT_FALSE(state.settingsOpenRequested);

    int count = 0;
    const ui::SettingsSectionEntry* sections = ui::SettingsSections(count);
    for (int i = 0; i < count; ++i) {
        state.settingsSection = sections[i].id;
        for (int frame = 0; frame < 2; ++frame) {
            platform::PumpWindowEvents();
            EXPECT_TRUE(RunWindowFrame(ctx->settingsWindow, state, kind.label, BorderMode::Tool, nullptr, [&] {
                kind.body(*ctx);
            })) << sections[i].label;
        }
    }

    ctx->settingsWindow->setPosition(240, 160);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        platform::PumpWindowEvents();
        return ctx->settingsWindow->clientRect(x, y, w, h) && x == 240 && y == 160;
    }));
    ctx->settingsWindow->closeRequested = true;
    RunToolWindowSlots(*ctx, ProgramToolWindows(), kind.group);
    EXPECT_FALSE(ctx->settingsWindow);
    EXPECT_EQ(state.windowGeom.settings.x, 240);
    EXPECT_EQ(state.windowGeom.settings.y, 160);
    EXPECT_EQ(state.windowGeom.settings.w, w);
    EXPECT_EQ(state.windowGeom.settings.h, h);

    DestroyAllToolWindows(*ctx);
    ctx.reset();
    main.destroy();
    platform::ShutdownWindowSystem();
    ui::ResetMainWindowParts();
}

} // namespace

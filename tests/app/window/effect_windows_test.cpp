// The effect windows as OS windows on the test display: the rack window follows the rack selectors (made anew when
// the rack changes, titled with the rack), and closing it by its close box clears them; the EQ editor's window
// follows its rack and slot.
#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/effect_rack.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class EffectWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetLanguage(0);
        ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
        player.playlists.push_back(std::make_unique<Playlist>("Sál"));
        player.playlists.push_back(std::make_unique<Playlist>("Foyer"));
        ctx = std::make_unique<FrameContext>(main, player, state);
        for (const ToolWindowKind& kind : ProgramToolWindows())
            if (kind.openId) kinds.push_back(kind);
        ASSERT_EQ(kinds.size(), 3u);
    }
    void TearDown() override {
        DestroyAllToolWindows(*ctx);
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    void pass() {
        platform::PumpWindowEvents();
        RunToolWindowSlots(*ctx, kinds, 2);
    }

    testsupport::ScopedAppFolders folders;
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
    std::vector<ToolWindowKind> kinds;
};

TEST_F(EffectWindows, RackWindowFollowsTheSelectorsAndItsCloseBoxClearsThem) {
    pass();
    EXPECT_FALSE(ctx->effectRackWindow);
    state.fxRackPlaylist = 0;
    pass();
    ASSERT_TRUE(ctx->effectRackWindow);
    EXPECT_EQ(ctx->effectRackWindow->title, "Ulvo — Efekty: Sál");
    pass();
    EXPECT_EQ(state.fxRackPlaylist, 0);

    // Renaming the playlist renames the window.
    player.playlists[0]->name = "Velký sál";
    pass();
    EXPECT_EQ(ctx->effectRackWindow->title, "Ulvo — Efekty: Velký sál");

    // Another rack: the window is made anew with the new title.
    state.fxRackPlaylist = 1;
    pass();
    ASSERT_TRUE(ctx->effectRackWindow);
    EXPECT_EQ(ctx->effectRackWindow->title, "Ulvo — Efekty: Foyer");

    // The close box clears every selector.
    state.fxRackBus = -1;
    ctx->effectRackWindow->closeRequested = true;
    pass();
    EXPECT_FALSE(ctx->effectRackWindow);
    EXPECT_EQ(state.fxRackPlaylist, -1);

    // A rack that does not resolve: the window's first frame clears the selection, the next pass closes it.
    state.fxRackPlaylist = 9;
    pass();
    pass();
    pass();
    EXPECT_EQ(state.fxRackPlaylist, -1);
    EXPECT_FALSE(ctx->effectRackWindow);
}

TEST_F(EffectWindows, EqEditorWindowShowsTheEffectItsFieldsName) {
    const ui::EffectRackTarget rack = ui::ResolveEffectRack(player, nullptr, 1);
    ASSERT_EQ(ui::AddBuiltinEffectToRack(rack, state, 1, "peq6"), 0);
    pass();
    ASSERT_TRUE(ctx->eqEditorWindow);
    EXPECT_EQ(ctx->eqEditorWindow->title, "Ulvo — Ekvalizér: Foyer");
    // The effect goes: the editor closes itself and its window follows.
    rack.effects->remove(0);
    pass();
    pass();
    EXPECT_EQ(state.eqEditorRack, -1);
    EXPECT_FALSE(ctx->eqEditorWindow);
}

} // namespace

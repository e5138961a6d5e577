// The popup window closes without relying on focus events: a click in
// another of the program's windows closes it, and Escape pressed in the
// window that has the keyboard closes it. On a bare X server and under a
// real window manager (openbox), each on a display of the test's own.
#include "app/frame_body.h"
#include "app/popup_window.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"

#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>

namespace {

// Each step draws the windows through the software renderer: on a busy machine a pass takes a second or more.
constexpr int kStepMs = 30000;

class PopupFocusTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
        ASSERT_TRUE(main.create("Ulvo", 800, 600, true));
        ctx = std::make_unique<FrameContext>(main, player, state);
        ASSERT_TRUE(x11.ok());
        ASSERT_NE(x11.waitForWindow("Ulvo", kStepMs), 0u);
        drawMain();
    }
    void TearDown() override {
        if (ctx && ctx->popupWindow) ctx->popupWindow->destroy();
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    void drawMain() {
        if (main.beginFrame()) main.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
    }
    void pass() {
        platform::PumpWindowEvents();
        drawMain();
        UpdatePopupWindow(*ctx);
    }
    bool popupShown() { return ctx->popupWindow && ctx->popupWindow->isVisible() && state.popupActiveContent; }
    void openPopup(std::function<void()> content = [] { ImGui::TextUnformatted("nabidka"); }) {
        int x = 0, y = 0, w = 0, h = 0;
        main.clientRect(x, y, w, h);
        state.popupAnchorX = static_cast<float>(x + 20);
        state.popupAnchorY = state.popupAnchorBottomY = static_cast<float>(y + 20);
        state.popupRequest = std::move(content);
        state.popupRequestClosesOnDeactivate = true;
        pass();
        ASSERT_TRUE(popupShown());
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                pass();
                return ctx->popupWindow->isVisible();
            },
            kStepMs));
    }
    // A point of the main window well away from the popup.
    void mainPoint(int& px, int& py) {
        int x = 0, y = 0, w = 0, h = 0;
        main.clientRect(x, y, w, h);
        px = x + w - 40;
        py = y + h - 40;
    }

    testsupport::PrivateDisplay display{GetParam()};
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
};

TEST_P(PopupFocusTest, AClickInTheMainWindowClosesIt) {
    openPopup();
    int px = 0, py = 0;
    mainPoint(px, py);
    ASSERT_TRUE(x11.click(px, py));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return !popupShown();
        },
        kStepMs))
        << "the popup stayed open after a click in the main window";
}

TEST_P(PopupFocusTest, EscapeInTheWindowWithTheKeyboardClosesIt) {
    // The main window gets the keyboard the way a user gives it: a click.
    int px = 0, py = 0;
    mainPoint(px, py);
    ASSERT_TRUE(x11.click(px, py));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return platform::AnyOwnWindowFocused();
        },
        kStepMs));
    openPopup();
    ASSERT_TRUE(x11.pressKey("Escape"));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return !popupShown();
        },
        kStepMs))
        << "the popup stayed open after Escape";
}

// A dialog that wraps its text to the window it is in grows taller as the popup narrows to it: the popup follows
// and shows it whole, without a scroll bar.
TEST_P(PopupFocusTest, ContentThatGrowsAsTheWindowNarrowsIsShownWhole) {
    float scrollMax = -1, bottom = 0;
    openPopup([&] {
        ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.6f);
        ImGui::TextUnformatted("Odstranit skladbu \"velmi dlouhy nazev souboru.wav\" z playlistu? Tuhle otazku "
                               "program zalomi podle sirky okna, ve kterem je.");
        ImGui::PopTextWrapPos();
        ImGui::Button("Ano, odstranit", ImVec2(140, 0));
        bottom = ImGui::GetItemRectMax().y;
        scrollMax = ImGui::GetScrollMaxY();
    });
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            ctx->popupWindow->clientRect(x, y, w, h);
            return scrollMax == 0 && bottom <= h;
        },
        kStepMs))
        << "cut: the button ends at " << bottom << " in a window " << h << " high, scrolling " << scrollMax;
}

INSTANTIATE_TEST_SUITE_P(Displays, PopupFocusTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "BareXServer"; });

} // namespace

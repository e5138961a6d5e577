// Submenus of the track menu open beside the entry that opens them, never
// over the menu they belong to, and stay inside the popup's window (whose
// shape shows nothing else): on a 1920x1080 screen under openbox, with the
// menu opened in the middle of the screen and in a small main window at the
// right edge, where the menu has no room to the right. The pointer is moved
// by the X server (XTest), as a user's mouse moves.
#include "app/frame_body.h"
#include "app/popup_window.h"
#include "platform/gui_window.h"
#include "support/imgui_reach.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/main/track_menu.h"
#include "ui/player_fixture.h"
#include "ui/state/app_ui_state.h"

#include <array>
#include <chrono>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Place {
    const char* name;
    int mainX, mainY, mainW, mainH; // the main window's client rectangle on the screen
    int anchorX, anchorY;           // the right click, in the main window
};

// An ImGui window's rectangle: left, top, right, bottom (popup client pixels).
struct Box {
    float l = 0, t = 0, r = 0, b = 0;
};

class SubmenuPlacement : public ::testing::TestWithParam<Place>, public uitest::PlayerFixture {
protected:
    SubmenuPlacement() : uitest::PlayerFixture(1, 3, 8.0) {}
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
        const Place& p = GetParam();
        // As the program starts: created hidden, placed, then shown.
        ASSERT_TRUE(main.create("Ulvo", p.mainW, p.mainH, false));
        main.setPosition(p.mainX, p.mainY);
        main.showIfHidden();
        ctx = std::make_unique<FrameContext>(main, *player, ui);
        ASSERT_TRUE(x11.ok());
        ASSERT_NE(x11.waitForWindow("Ulvo", 10000), 0u);
        ASSERT_TRUE(runUntil([&] {
            int x = 0, y = 0, w = 0, h = 0;
            return main.clientRect(x, y, w, h) && std::abs(x - p.mainX) < 40 && std::abs(y - p.mainY) < 40;
        })) << "the main window is not at its place";
    }
    void TearDown() override {
        if (ctx && ctx->popupWindow) ctx->popupWindow->destroy();
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    void pass() {
        platform::PumpWindowEvents();
        if (main.beginFrame()) main.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
        UpdatePopupWindow(*ctx);
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pass();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void settle(int passes = 8) {
        for (int i = 0; i < passes; ++i) {
            pass();
            std::this_thread::sleep_for(5ms);
        }
    }
    // The rectangle of the popup context's window of this name, when it is shown.
    bool box(const char* name, Box& out) {
        ctx->popupWindow->makeCurrent();
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (!w || !w->Active || w->Hidden) return false;
        out = {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
        return true;
    }
    // Moves the pointer down the left part of the menu window until the submenu entry
    // with this label is hovered (its own submenu then opens); false when never hovered.
    bool hoverMenuEntry(const char* windowName, const std::string& label) {
        ctx->popupWindow->makeCurrent();
        const ImGuiID entry = ImHashStr("", 0, testsupport::ItemId(windowName, label));
        Box menu;
        if (!box(windowName, menu)) return false;
        for (float y = menu.t + 3; y < menu.b; y += 4) {
            int ox = 0, oy = 0, w = 0, h = 0;
            ctx->popupWindow->clientRect(ox, oy, w, h);
            x11.movePointer(ox + static_cast<int>(menu.l) + 30, oy + static_cast<int>(y));
            pass();
            pass();
            ctx->popupWindow->makeCurrent();
            if (GImGui->HoveredId == entry) return true;
        }
        return false;
    }
    // The submenu shows beside each menu it belongs to (it may reach over the
    // edge of its parent by ImGui's small overlap, no more) and inside the
    // popup's window and the screen.
    void expectBeside(const char* submenuName, const std::vector<const char*>& ancestors) {
        Box submenu;
        ASSERT_TRUE(box(submenuName, submenu)) << submenuName << " did not open";
        ctx->popupWindow->makeCurrent();
        const float overlap = ImGui::GetStyle().ItemInnerSpacing.x + 1.0f;
        for (const char* name : ancestors) {
            Box menu;
            ASSERT_TRUE(box(name, menu)) << name << " closed";
            const bool right = submenu.l >= menu.r - overlap, left = submenu.r <= menu.l + overlap;
            EXPECT_TRUE(right || left) << submenuName << " at x " << submenu.l << ".." << submenu.r << " covers "
                                       << name << " at x " << menu.l << ".." << menu.r;
        }
        int ox = 0, oy = 0, w = 0, h = 0;
        ctx->popupWindow->clientRect(ox, oy, w, h);
        EXPECT_GE(submenu.l, -0.5f) << submenuName << " starts left of the popup's window";
        EXPECT_LE(submenu.r, w + 0.5f) << submenuName << " ends right of the popup's window (" << w << " px wide)";
        EXPECT_GE(ox + submenu.l, -0.5f) << submenuName << " starts left of the screen";
        EXPECT_LE(ox + submenu.r, 1920.5f) << submenuName << " runs off the screen";
    }

    testsupport::PrivateDisplay display{true, 1920, 1080};
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    platform::GuiWindow main;
    std::unique_ptr<FrameContext> ctx;
};

TEST_P(SubmenuPlacement, TheSortSubmenusOpenBesideTheirParents) {
    ui::SetLanguage(0);
    const Place& p = GetParam();
    main.makeCurrent();
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(p.anchorX), static_cast<float>(p.anchorY));
    ui::OpenTrackMenu(*player, pl(0), ui, 0);
    ASSERT_TRUE(runUntil([&] { return ctx->popupWindow && ctx->popupWindow->isVisible() && ui.popupActiveContent; }));
    settle();

    ASSERT_TRUE(hoverMenuEntry("##popup", ui::Translate("Seřadit skladby"))) << "the sort entry was not found";
    settle();
    expectBeside("##Menu_00", {"##popup"});

    ASSERT_TRUE(hoverMenuEntry("##Menu_00", ui::Translate("Podle názvu"))) << "the first sort key was not found";
    settle();
    expectBeside("##Menu_01", {"##Menu_00", "##popup"});
    expectBeside("##Menu_00", {"##popup"}); // the first level stays beside the menu
    // The popup's window follows the menus it shows; once it has, the places hold.
    Box first, second;
    ASSERT_TRUE(box("##Menu_00", first) && box("##Menu_01", second));
    settle(20);
    Box firstLater, secondLater;
    ASSERT_TRUE(box("##Menu_00", firstLater) && box("##Menu_01", secondLater));
    EXPECT_NEAR(firstLater.l, first.l, 1.0f);
    EXPECT_NEAR(secondLater.l, second.l, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Places, SubmenuPlacement,
                         ::testing::Values(Place{"MiddleOfTheScreen", 500, 200, 800, 600, 200, 150},
                                           Place{"SmallWindowAtTheRightEdge", 1920 - 330, 300, 320, 240, 280, 60},
                                           Place{"RightEdgeLowOnTheScreen", 1920 - 330, 1080 - 260, 320, 240, 280,
                                                 200}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A real window (Xvfb): a click and the window's close that come together, before the program's next pass (a user
// choosing a menu entry and closing at once on a loaded machine, where one frame takes half a second), are a click
// and then a close: the click is acted on before the window goes. A close with nothing before it closes at once.
#include "platform/gui_window.h"
#include "support/x11_window.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class CloseAfterInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        ASSERT_TRUE(x11.ok());
        ASSERT_TRUE(window.create("close-after-input", 320, 200, true));
        xid = x11.waitForWindow("close-after-input", 10000);
        ASSERT_NE(xid, 0u);
        // Shown and laid out: the button has its place on the screen.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until && !(x11.viewable(xid) && buttonMax.x > 0)) pass();
        ASSERT_TRUE(x11.viewable(xid));
    }
    void TearDown() override { window.destroy(); }

    // One pass of a loop whose window holds one button.
    void pass() {
        platform::PumpWindowEvents();
        if (!window.beginFrame()) return;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(320, 200));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (ImGui::Button("Ulozit", ImVec2(200, 80))) ++clicks;
        buttonMin = ImGui::GetItemRectMin();
        buttonMax = ImGui::GetItemRectMax();
        ImGui::End();
        window.endFrame(kClear);
    }

    // Passes until the window is asked to close; the passes that took.
    int passesUntilClosed() {
        int passes = 0;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!window.closeRequested && Clock::now() < until) {
            pass();
            ++passes;
        }
        EXPECT_TRUE(window.closeRequested) << "the close never came through";
        return passes;
    }

    static constexpr float kClear[4] = {0.1f, 0.1f, 0.1f, 1};
    testsupport::X11Display x11;
    platform::GuiWindow window;
    unsigned long xid = 0;
    int clicks = 0;
    ImVec2 buttonMin{0, 0}, buttonMax{0, 0};
};

TEST_F(CloseAfterInput, AClickRightBeforeTheCloseIsActedOnFirst) {
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(x11.geometry(xid, x, y, width, height));
    // Press, release and close all reach the program before its next pass.
    ASSERT_TRUE(x11.click(x + static_cast<int>((buttonMin.x + buttonMax.x) / 2),
                          y + static_cast<int>((buttonMin.y + buttonMax.y) / 2)));
    ASSERT_TRUE(x11.requestClose(xid));
    ASSERT_TRUE(x11.geometry(xid, x, y, width, height)); // a round trip: the server has passed both on
    const int passes = passesUntilClosed();
    EXPECT_EQ(clicks, 1) << "the window closed before its click was taken";
    EXPECT_LE(passes, 4) << "the close waited longer than the click needed";
}

TEST_F(CloseAfterInput, ACloseWithNothingBeforeItClosesAtOnce) {
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(x11.requestClose(xid));
    ASSERT_TRUE(x11.geometry(xid, x, y, width, height));
    // The close comes with the first pass that reads it (a loaded machine may hand it over a pass later).
    EXPECT_LE(passesUntilClosed(), 2);
    EXPECT_EQ(clicks, 0);
}

} // namespace

// A real window (Xvfb): a frame that would show what the window shows already
// is neither rendered nor presented, every frame that changes something is,
// and a loop of unchanged frames still keeps the frame rate instead of spinning.
#include "platform/gui_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>

namespace {

class UnchangedFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        ASSERT_TRUE(window.create("frames", 320, 200, true));
        // The window is mapped and exposed during the first passes.
        for (int i = 0; i < 20; ++i)
            pass("0:00");
    }
    void TearDown() override { window.destroy(); }

    // One pass of a loop that shows a time text.
    void pass(const std::string& text) {
        platform::PumpWindowEvents();
        ASSERT_TRUE(window.beginFrame());
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted(text.c_str());
        ImGui::End();
        window.endFrame(kClear);
    }
    uint64_t presented() const { return window.framesPresented(); }

    static constexpr float kClear[4] = {0.1f, 0.1f, 0.1f, 1};
    platform::GuiWindow window;
};

TEST_F(UnchangedFramesTest, OnlyFramesThatChangeSomethingArePresented) {
    // Nothing changes: a second's worth of passes presents (almost) nothing, and
    // the passes still take their frame time.
    const uint64_t idleStart = presented();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i)
        pass("0:00");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(presented() - idleStart, 2u) << "a late expose may force one";
    EXPECT_GE(window.framesUnchanged(), 58u);
    EXPECT_GT(seconds, 0.5) << "unchanged passes must not spin";

    // A time display that changes every fifth pass: each change is presented in
    // the pass it happens in; the passes between present (almost) nothing.
    uint64_t extra = 0;
    for (int k = 0; k < 60; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "0:%02d", 1 + k / 5);
        const uint64_t before = presented();
        pass(text);
        if (k % 5 == 0)
            EXPECT_EQ(presented(), before + 1) << "pass " << k;
        else
            extra += presented() - before;
    }
    EXPECT_LE(extra, 2u);

    // New picture data in a texture, or a request, present an unchanged frame.
    uint64_t before = presented();
    platform::NoteTextureUpload();
    pass("0:12");
    EXPECT_EQ(presented(), before + 1);
    before = presented();
    window.invalidate();
    pass("0:12");
    EXPECT_EQ(presented(), before + 1);
    // A frame that reads the picture back after rendering is always rendered.
    before = presented();
    int readBack = 0;
    window.afterRender = [&] { ++readBack; };
    pass("0:12");
    pass("0:12");
    window.afterRender = nullptr;
    EXPECT_EQ(readBack, 2);
    EXPECT_EQ(presented(), before + 2);
}

} // namespace

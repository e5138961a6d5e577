// A real window (Xvfb): a frame that would show what the window shows already
// is neither rendered nor presented, every frame that changes something is,
// and a loop of unchanged frames still keeps the frame rate instead of spinning.
// A window that draws only the changed parts shows, frame after frame, what a
// window drawing whole frames shows.
#include "platform/gui_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

// X11 last: its macros (None, Bool) clash with the test framework's names.
#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// What the window shows on the screen, as 0xRRGGBB pixels.
std::vector<unsigned long> Shown(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    Display* dpy = info.info.x11.display;
    XSync(dpy, False);
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, info.info.x11.window, &attributes);
    XImage* image = XGetImage(dpy, info.info.x11.window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (!image) return pixels;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

// Threads of this process that the software GL driver started to rasterise on.
int DriverThreads() {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("llvmpipe", 0) == 0) ++count;
    }
    return count;
}

class UnchangedFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        unsetenv("ULVO_PARTIAL_DRAW"); // a software driver draws in parts; checked against a whole frame below
        ASSERT_TRUE(window.create("frames", 320, 200, true));
        // The window is mapped and exposed during the first passes; a window manager then places it, and frames
        // stay whole until the window has settled.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(700); ++i)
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

    // What the window shows after a run of changed and unchanged frames (drawn in
    // parts by a software driver) is what a frame drawn whole shows.
    pass("0:00");
    pass("1:23");
    pass("1:24 a delsi text");
    pass("1:25");
    pass("1:25");
    const std::vector<unsigned long> afterParts = Shown(window.window);
    if (const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); r && std::strstr(r, "llvmpipe")) {
        EXPECT_GE(window.framesPartial(), 3u) << "a software driver draws only the changed parts";
    }
    window.invalidate();
    pass("1:25");
    const std::vector<unsigned long> whole = Shown(window.window);
    ASSERT_FALSE(whole.empty());
    // The picture really is on the screen: the clear colour and the text's colour.
    EXPECT_GT(std::count(whole.begin(), whole.end(), 0x1A1A1Aul), static_cast<long>(whole.size() / 4));
    EXPECT_GT(std::count(whole.begin(), whole.end(), 0xFFFFFFul), 10);
    EXPECT_TRUE(afterParts == whole) << "the window shows an older picture";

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

// One frame of a player-like picture at step k: a time text that changes every frame, a cursor line that moves by
// less than a pixel per frame, a translucent band over text, a level bar that rises and falls, a label that appears
// and goes, a list whose rows move, a waveform of many columns that stays as it is for ten frames at a time, and a
// scrolled table with opaque backgrounds, as a skin has them, in a frame with rounded corners.
TEST_F(UnchangedFramesTest, AMovedWindowShowsWholeFramesUntilItSettles) {
    // A window manager may still rearrange the window after the frame that followed a move was shown, and the
    // server may then lose part of the picture without an expose: frames are shown whole for a moment, also when
    // nothing in them changed, and then no more.
    for (int i = 0; i < 30; ++i)
        pass("0:00");
    const uint64_t before = presented();
    // Moved from outside, as a window manager moves it (a move of the program's own is known beforehand).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window.window, &info) && info.subsystem == SDL_SYSWM_X11);
    XMoveWindow(info.info.x11.display, info.info.x11.window, 37, 41);
    XFlush(info.info.x11.display);
    uint64_t afterMove = before;
    for (int i = 0; i < 600 && afterMove < before + 3; ++i) {
        pass("0:00");
        afterMove = presented();
    }
    EXPECT_GE(afterMove, before + 3) << "the moved window was not shown again whole";
    // Well past the moment, unchanged frames are left out again.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < settled)
        pass("0:00");
    const uint64_t quiet = presented();
    for (int i = 0; i < 20; ++i)
        pass("0:00");
    EXPECT_LE(presented() - quiet, 1u);
}

void PlayerLikeFrame(int k) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 300));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Text("0:%02d.%02d", k / 10, (k * 7) % 100);
    ImGui::TextUnformatted("a line that never changes");
    if (k % 4 < 2) ImGui::TextUnformatted("sometimes");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float x = 20.0f + 0.6f * static_cast<float>(k);
    dl->AddLine(ImVec2(x, 60), ImVec2(x, 120), IM_COL32(255, 200, 40, 255), 1.5f);
    dl->AddRectFilled(ImVec2(10, 70), ImVec2(150, 90), IM_COL32(40, 120, 255, 110));
    dl->AddText(ImVec2(12, 72), IM_COL32(255, 255, 255, 255), "under the band");
    const float level = 10.0f + static_cast<float>((k * 37) % 90);
    dl->AddRectFilled(ImVec2(280, 180 - level), ImVec2(290, 180), IM_COL32(60, 220, 90, 255));
    ImGui::SetCursorPos(ImVec2(160, 100));
    ImGui::BeginChild("rows", ImVec2(110, 80));
    for (int r = 0; r < 6; ++r)
        ImGui::Text("row %d", r + k / 3);
    ImGui::EndChild();
    ImGui::SetCursorPos(ImVec2(196, 36));
    ImGui::BeginChild("wave", ImVec2(80, 50));
    ImDrawList* wave = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (int i = 0; i < 70; ++i) {
        const float h = static_cast<float>((i * 13 + (k / 10) * 29) % 40);
        wave->AddRectFilled(ImVec2(at.x + static_cast<float>(i), at.y + 42 - h),
                            ImVec2(at.x + static_cast<float>(i) + 1, at.y + 42), IM_COL32(90, 160, 230, 255));
    }
    ImGui::EndChild();
    // A track list scrolled down and back, by whole rows and by odd amounts, by a little and by more than it
    // shows, to the end and past it, with a highlighted row that stays and one that moves, and a label drawn over
    // it that does not scroll.
    ImGui::SetCursorPos(ImVec2(6, 126));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(24, 20, 30, 255));
    ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, IM_COL32(40, 40, 48, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 5);
    ImGui::BeginChild("list", ImVec2(156, 172), true, ImGuiWindowFlags_NoScrollbar);
    constexpr ImGuiTableFlags kTable = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                                       ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersOuterH |
                                       ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV;
    if (ImGui::BeginTable("tracks", 2, kTable, ImVec2(140, 160))) {
        static const float kScroll[] = {0,  17, 20, 23,  40,   40,  41, 60,  57, 50, 90,  89,  400, 1000,
                                        995, 990, 0, 300, 310, 305, 33, 34,  35, 36, 150, 149, 0};
        ImGui::SetScrollY(kScroll[k % (sizeof kScroll / sizeof kScroll[0])]);
        ImGuiListClipper clipper;
        clipper.Begin(100);
        while (clipper.Step())
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::Selectable(("track " + std::to_string(r)).c_str(), r == 7 || r == 8 + k % 5,
                                  ImGuiSelectableFlags_SpanAllColumns);
                ImGui::TableSetColumnIndex(1);
                ImGui::Text("%d:%02d", r / 3, r % 60);
            }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    if (k % 7 < 3) ImGui::GetForegroundDrawList()->AddText(ImVec2(40, 200), IM_COL32(255, 80, 80, 255), "over");
    ImGui::End();
}

TEST(PartialFramesTest, PartsDrawnShowWhatWholeFramesShow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    constexpr float kClear[4] = {0.1f, 0.1f, 0.1f, 1};
    platform::GuiWindow whole, parts;
    auto pass = [&](platform::GuiWindow& window, int k) {
        platform::PumpWindowEvents();
        ASSERT_TRUE(window.beginFrame());
        PlayerLikeFrame(k);
        window.endFrame(kClear);
    };
    // The choice is made at a window's first frame.
    setenv("ULVO_PARTIAL_DRAW", "0", 1);
    ASSERT_TRUE(whole.create("whole", 300, 300, true));
    pass(whole, 0);
    unsetenv("ULVO_PARTIAL_DRAW");
    ASSERT_TRUE(parts.create("parts", 300, 300, true));
    // Side by side: a window's covered pixels cannot be read back.
    whole.setPosition(0, 0);
    parts.setPosition(400, 0);
    // Mapped and exposed during the first passes.
    for (int i = 0; i < 10; ++i) {
        pass(whole, 0);
        pass(parts, 0);
    }
    for (int k = 1; k <= 81; ++k) {
        pass(whole, k);
        pass(parts, k);
        const std::vector<unsigned long> expected = Shown(whole.window);
        ASSERT_FALSE(expected.empty());
        const std::vector<unsigned long> shown = Shown(parts.window);
        ASSERT_EQ(shown.size(), expected.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != expected[i] && differ++ == 0) first = i;
        ASSERT_EQ(differ, 0u) << "frame " << k << ": first at x " << first % 300 << " y " << first / 300;
    }
    EXPECT_EQ(whole.framesPartial(), 0u);
    if (const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); r && std::strstr(r, "llvmpipe")) {
        EXPECT_GE(parts.framesPartial(), 30u) << "the software driver drew whole frames";
        EXPECT_GE(parts.framesMoved(), 20u) << "the scrolled table was drawn again instead of moved";
        EXPECT_GE(parts.partsCovered(), 15u) << "the table's parts were drawn over what its background hides";
        EXPECT_GE(parts.plainColourDraws(), 30u) << "the fills were drawn through the font atlas";
        // The drawing thread waits for each part to be rasterised before it shows it: the driver does that on the
        // drawing thread instead of waking a thread of its own for every part.
        EXPECT_EQ(DriverThreads(), 0) << "the driver rasterises on threads of its own";
    }
    // The window drawn as ImGui draws, the reference above.
    EXPECT_EQ(whole.plainColourDraws(), 0u);
    parts.destroy();
    whole.destroy();
}

// Where nothing is drawn over it, a part shows the clear colour: in the same shade as a whole frame cleared to it,
// for colours that are and are not a whole number of eighth-bit steps.
TEST(PartialFramesTest, PartsShowTheClearColourOfWholeFrames) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    std::vector<std::array<float, 4>> colours = {{0.1f, 0.1f, 0.1f, 1},
                                                 {0.098f, 0.122f, 0.149f, 1},
                                                 {0.965f, 0.969f, 0.976f, 1},
                                                 {1 / 3.0f, 0.5f, 2 / 3.0f, 1},
                                                 {0.5f / 255, 1.5f / 255, 2.5f / 255, 1},
                                                 {0, 1, 0.00196f, 1}};
    uint32_t seed = 12345;
    for (int i = 0; i < 40; ++i) {
        std::array<float, 4> c{0, 0, 0, 1};
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            c[k] = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        }
        colours.push_back(c);
    }
    platform::GuiWindow whole, parts;
    auto pass = [&](platform::GuiWindow& window, int k, const float* clear) {
        platform::PumpWindowEvents();
        ASSERT_TRUE(window.beginFrame());
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(120, 60));
        ImGui::Begin("bare", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetCursorPos(ImVec2(4.0f + static_cast<float>(k % 9), 4.0f + static_cast<float>(k % 5)));
        ImGui::Text("%d", k);
        ImGui::End();
        window.endFrame(clear);
    };
    setenv("ULVO_PARTIAL_DRAW", "0", 1);
    ASSERT_TRUE(whole.create("whole", 120, 60, true));
    pass(whole, 0, colours[0].data());
    unsetenv("ULVO_PARTIAL_DRAW");
    ASSERT_TRUE(parts.create("parts", 120, 60, true));
    whole.setPosition(0, 0);
    parts.setPosition(400, 0);
    // Mapped, exposed and placed by a window manager (frames stay whole until the windows have settled).
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(700)) {
        pass(whole, 0, colours[0].data());
        pass(parts, 0, colours[0].data());
    }
    const uint64_t partialBefore = parts.framesPartial();
    int k = 1;
    for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        // A new clear colour shows a whole frame; the next one is drawn in parts over it (or, while a window
        // manager still places the window, the one after it settled).
        const uint64_t partial = parts.framesPartial();
        for (int step = 0; step < 2 || (parts.framesPartial() == partial && step < 120); ++step, ++k) {
            pass(whole, k, c.data());
            pass(parts, k, c.data());
        }
        const std::vector<unsigned long> expected = Shown(whole.window);
        const std::vector<unsigned long> shown = Shown(parts.window);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(shown.size(), expected.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != expected[i] && differ++ == 0) first = i;
        ASSERT_EQ(differ, 0u) << "first at x " << first % 120 << " y " << first / 120 << ": " << std::hex
                              << shown[first] << " instead of " << expected[first];
    }
    if (const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); r && std::strstr(r, "llvmpipe")) {
        EXPECT_GE(parts.framesPartial() - partialBefore, colours.size()) << "the frames were drawn whole";
    }
    parts.destroy();
    whole.destroy();
}

} // namespace

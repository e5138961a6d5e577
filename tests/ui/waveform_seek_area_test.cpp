// The waveform seek area in a headless ImGui: grid steps and labels, the band colours, and the drags that seek and
// edit the loop region, the cue marks and the fades.

#include "support/headless_imgui.h"
#include "ui/main/waveform_seek_area.h"
#include "ui/state/app_ui_state.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(WaveformSeekArea, GridTimeLabelsAndSteps) {
    // Seconds round to the nearest whole one and negative times show as zero. 59.5 becomes 1:00,
    // and 3599.6 rounds to 3600 before it is split, so it gains the hour field instead of reading
    // 60:00.
    struct {
        float seconds;
        const char* text;
    } labels[] = {{0.0f, "0:00"},     {-3.0f, "0:00"},      {59.4f, "0:59"},      {59.5f, "1:00"},
                  {1800.0f, "30:00"}, {3599.6f, "1:00:00"}, {5400.0f, "1:30:00"}, {36005.0f, "10:00:05"}};
    for (const auto& c : labels) {
        char buffer[32];
        ui::FormatGridTime(c.seconds, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text) << c.seconds;
    }
    // The major step keeps labels readable for the given width: 300 s over 400 pixels gives 60 s
    // steps, 80 pixels apart. 21600 is still the answer for 1e7 s, where it is far narrower than a
    // pixel. The minor step is a fifth of the major one in these cases, except that 1 s splits
    // into quarters.
    struct {
        double visible;
        float width;
        double major, minor;
    } steps[] = {{10800, 600, 1800, 360}, {10, 1000, 1, 0.25},     {60, 600, 10, 2},
                 {300, 400, 60, 12},      {1e7, 100, 21600, 4320}, {120, 100, 120, 24}};
    for (const auto& c : steps) {
        EXPECT_EQ(ui::GridMajorStep(c.visible, c.width), c.major) << c.visible << "/" << c.width;
        EXPECT_EQ(ui::GridMinorStep(c.major), c.minor) << c.major;
    }
    // Screening inverts, multiplies and inverts back: 100 with 100 gives 255 - 155 * 155 / 255,
    // about 161. A channel already at 255 stays there.
    EXPECT_EQ(ui::ScreenBlend(IM_COL32(255, 0, 100, 255), IM_COL32(0, 0, 100, 255)), IM_COL32(255, 0, 161, 255));
}

// One widget in a window of its own, driven frame by frame.
class SeekAreaTest : public ::testing::Test {
protected:
    // Declared first, so the ImGui context exists before the other members and goes away after
    // them.
    testsupport::HeadlessImGui imgui{800, 300};
    WaveformStyle style;
    ui::WaveLoopEdit loop;
    ui::WaveMarkerEdit markers;
    ui::WaveFadeEdit fades;
    audio::WaveformEnvelope envelope;
    // A false flag hands the widget a null pointer for that editor, which switches its part of the
    // gestures off.
    bool withLoop = true, withMarkers = true, withFades = true;
    // The widget's rectangle from the last frame drawn. It is unset until then, so a test calls
    // draw() once before it uses at().
    ImVec2 min, max;
    // Counts the frames in which the widget reported a seek; seekAt keeps the fraction from the
    // latest one.
    int seeks = 0;
    float seekAt = -1.0f;
    ImDrawList* drawn = nullptr;
    // Copies, because ImGui clears and refills the window's draw list in the next frame.
    std::vector<ImDrawCmd> commands;
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    // What the strip is drawn as and where: its widget id, the window's place, its size and view, and how many
    // rectangles the window draws before it.
    const char* id = "wave";
    ImVec2 place{0, 0}, size{600, 100};
    float viewStart = 0.0f, viewEnd = 1.0f, latency = 0.0f;
    int filler = 0;

    // Runs whole frames with the input as it stands in ImGuiIO. A test changes the mouse or a key
    // first and then draws, so that the widget sees the change as a step between two frames.
    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            imgui.begin();
            ImGui::SetNextWindowPos(place);
            ImGui::SetNextWindowSize(ImVec2(800, 300));
            ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            for (int k = 0; k < filler; ++k)
                ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(1, 1), ImVec2(2, 2), IM_COL32(1, 2, 3, 255));
            float fraction = -1.0f;
            // An envelope with no points is passed as null, so a test that never fills it
            // exercises the strip without one.
            if (ui::WaveformSeekArea(id, envelope.pointCount ? &envelope : nullptr, 0.5f, size, &fraction, style,
                                     viewStart, viewEnd, -1.0f, -1.0f, withLoop ? &loop : nullptr,
                                     withMarkers ? &markers : nullptr, withFades ? &fades : nullptr, 100.0f, latency)) {
                ++seeks;
                seekAt = fraction;
            }
            // Must directly follow the widget, since ImGui answers for the last item submitted.
            min = ImGui::GetItemRectMin();
            max = ImGui::GetItemRectMax();
            const ImDrawList& list = *ImGui::GetWindowDrawList();
            vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
            indices.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
            commands.assign(list.CmdBuffer.begin(), list.CmdBuffer.end());
            ImGui::End();
            imgui.end();
        }
    }
    // Takes a fraction of the width but pixels for the height: at(0.3f, 50) on a 600 pixel strip
    // is 180 pixels right and 50 down from its top left corner.
    ImVec2 at(float fx, float py) const { return ImVec2(min.x + fx * (max.x - min.x), min.y + py); }
    // Looks for an exact match, alpha included, so an expected blend has to be computed with the
    // same rounding as the widget's.
    bool hasColour(ImU32 colour) const {
        for (const ImDrawVert& v : vertices)
            if (v.col == colour) return true;
        return false;
    }
};

TEST_F(SeekAreaTest, AltDragDrawsAnOrderedLoopRegion) {
    draw();
    ImGuiIO& io = ImGui::GetIO();
    // The pointer rests on the strip for one frame before the button goes down, so hovering is
    // settled when the press arrives.
    io.MousePos = at(0.4f, 50);
    io.KeyAlt = true;
    draw();
    io.MouseDown[0] = true;
    draw();
    EXPECT_EQ(ui::WaveformDragMode(), 2);
    // Dragging left of the press puts the moving end before the fixed one; the region still has to
    // come out as 0.3 to 0.4. The tolerance of 0.002 is 1.2 pixels of 600.
    io.MousePos = at(0.3f, 50);
    draw();
    io.MouseDown[0] = false;
    io.KeyAlt = false;
    draw();
    EXPECT_TRUE(loop.enabled);
    EXPECT_TRUE(loop.changed);
    EXPECT_NEAR(loop.start, 0.3f, 0.002f);
    EXPECT_NEAR(loop.end, 0.4f, 0.002f);
    // A drag that draws a region must not move the playback position as well.
    EXPECT_EQ(seeks, 0);
}

TEST_F(SeekAreaTest, LoopEdgesStopShortOfEachOtherAndOfTheEnd) {
    loop = {true, 0.2f, 0.5f, false};
    draw();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at(0.2f, 50);
    draw();
    io.MouseDown[0] = true;
    draw();
    EXPECT_EQ(ui::WaveformDragMode(), 3);
    // Far past the end edge at 0.5: the start edge halts 0.0001 before it, so the region never
    // becomes empty or reversed.
    io.MousePos = at(0.9f, 50);
    draw();
    io.MouseDown[0] = false;
    draw();
    EXPECT_FLOAT_EQ(loop.start, 0.5f - 0.0001f);
    // Starts over from the same region, because the first drag left the start edge up against the
    // end.
    loop = {true, 0.2f, 0.5f, false};
    draw();
    io.MousePos = at(0.5f, 50);
    draw();
    io.MouseDown[0] = true;
    draw();
    EXPECT_EQ(ui::WaveformDragMode(), 4);
    // 200 pixels outside the strip. The drag continues there because the press began on the edge,
    // and the value is held at 1.
    io.MousePos = ImVec2(max.x + 200, min.y + 50);
    draw();
    io.MouseDown[0] = false;
    draw();
    EXPECT_FLOAT_EQ(loop.end, 1.0f);
}

// The press is made at 0.3 of the width in every case, with the things to grab stacked there, so
// the resulting drag mode shows which one wins. A negative loop start or mark means there is none.
TEST_F(SeekAreaTest, PressPreferencesLoopEdgeThenFadeHandleThenMark) {
    struct Case {
        const char* what;
        float loopStart;
        float mark;
        float fadeIn;
        float y;
        int mode;
    } cases[] = {
        {"loop edge over a mark", 0.3f, 0.3f, 0.0f, 50, 3},
        {"fade handle over a mark in the top band", -1.0f, 0.3f, 0.0f, 5, 7},
        {"mark below the handle band", -1.0f, 0.3f, 0.0f, 50, 5},
        {"plain seek", -1.0f, -1.0f, 0.0f, 50, 1},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loop = c.loopStart >= 0 ? ui::WaveLoopEdit{true, c.loopStart, 0.8f, false} : ui::WaveLoopEdit{};
        markers = {c.mark, -1.0f, false};
        // With a fade-in of zero the handle lies exactly on the start mark, so only the height of
        // the press tells them apart: y 5 takes the handle and y 50 the mark.
        fades = {100.0f, c.fadeIn, 0.0f, 0, 0, false, 0};
        draw();
        io.MousePos = at(0.3f, c.y);
        draw();
        io.MouseDown[0] = true;
        draw();
        EXPECT_EQ(ui::WaveformDragMode(), c.mode);
        // Ends the drag before the next case changes the state under it.
        io.MouseDown[0] = false;
        draw();
    }
}

TEST_F(SeekAreaTest, FadeHandleDragSetsSecondsFromTheStartMark) {
    markers = {0.1f, -1.0f, false};
    // 2 s of a 100 s track is 0.02 of the width, which added to the mark at 0.1 puts the handle at
    // 0.12.
    fades = {100.0f, 2.0f, 0.0f, 3, 3, false, 0};
    draw();
    ImGuiIO& io = ImGui::GetIO();
    // The fade-in handle sits 2 % of the track after the start mark.
    io.MousePos = at(0.12f, 4);
    draw();
    io.MouseDown[0] = true;
    draw();
    ASSERT_EQ(ui::WaveformDragMode(), 7);
    io.MousePos = at(0.2f, 4);
    draw();
    io.MouseDown[0] = false;
    draw();
    EXPECT_TRUE(fades.changed);
    // From the mark at 0.1 to the pointer at 0.2 is a tenth of 100 s. The 0.2 s tolerance equals
    // 1.2 pixels.
    EXPECT_NEAR(fades.fadeIn, 10.0f, 0.2f);
    // A right click on the handle asks for the shape menu.
    io.MousePos = at(0.2f, 4);
    draw();
    io.MouseDown[1] = true;
    draw();
    io.MouseDown[1] = false;
    draw();
    // 1 stands for the fade-in handle; the field was set to 0 above, meaning no menu was asked
    // for.
    EXPECT_EQ(fades.shapeMenu, 1);
}

TEST_F(SeekAreaTest, SeekDragReportsOnceStillAndAtMostEvery70ms) {
    // With the editors off, nothing but a seek can answer the press.
    withLoop = withMarkers = withFades = false;
    draw();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at(0.25f, 50);
    draw();
    io.MouseDown[0] = true;
    draw();
    // The press itself reports at once, without waiting for movement or for the interval.
    EXPECT_EQ(seeks, 1);
    EXPECT_NEAR(seekAt, 0.25f, 0.002f);
    draw(10); // held still
    EXPECT_EQ(seeks, 1);
    for (int i = 0; i < 3; ++i) { // 0.05 s of moving after the press
        io.MousePos.x += 3;
        draw();
    }
    EXPECT_EQ(seeks, 2); // 10 still frames already passed 0.07 s
    // The fourth move comes three frames, about 0.05 s, after the report made by the first one,
    // which is still inside the interval.
    io.MousePos.x += 3;
    draw();
    EXPECT_EQ(seeks, 2);
    io.MouseDown[0] = false;
    draw();
}

TEST_F(SeekAreaTest, BandsDrawInTheirBlendedColoursOnlyWhenSwitchedOn) {
    // Constant bands nest in every column: up to 0.2 three overlap, from 0.2 to 0.5 mid and bass,
    // and from 0.5 to 0.8 bass alone.
    envelope.peak.assign(10, 0.8f);
    envelope.low.assign(10, 0.8f);
    envelope.mid.assign(10, 0.5f);
    envelope.high.assign(10, 0.2f);
    // Needed as well as the vectors, since draw() passes no envelope while this is zero.
    envelope.pointCount = 10;
    style.bassColor[0] = 1.0f, style.bassColor[1] = 0.0f, style.bassColor[2] = 0.0f, style.bassColor[3] = 1.0f;
    style.midColor[0] = 0.0f, style.midColor[1] = 1.0f, style.midColor[2] = 0.0f, style.midColor[3] = 0.5f;
    style.trebleColor[0] = 0.0f, style.trebleColor[1] = 0.0f, style.trebleColor[2] = 1.0f, style.trebleColor[3] = 1.0f;
    // The alpha of a band setting dims its colour and the result is opaque: green 1.0 at alpha 0.5
    // becomes 128 with alpha 255.
    const ImU32 bass = IM_COL32(255, 0, 0, 255), mid = IM_COL32(0, 128, 0, 255), treble = IM_COL32(0, 0, 255, 255);
    draw();
    // Lowest band span: all three screened; then mid with bass; then bass alone.
    EXPECT_TRUE(hasColour(ui::ScreenBlend(ui::ScreenBlend(treble, mid), bass)));
    EXPECT_TRUE(hasColour(ui::ScreenBlend(mid, bass)));
    EXPECT_TRUE(hasColour(bass));
    style.bassEnabled = style.midEnabled = style.trebleEnabled = false;
    draw();
    EXPECT_FALSE(hasColour(bass));
    EXPECT_FALSE(hasColour(ui::ScreenBlend(mid, bass)));
    EXPECT_TRUE(hasColour(IM_COL32(8, 9, 10, 255))); // background still there
}

// A strip drawn again from what it drew before hands ImGui the same vertices, indices and commands as a strip drawn
// afresh, whatever changed in between (envelope values changed in place included), and so does one whose draw list
// runs out of 16-bit indices halfway through the copy.
TEST_F(SeekAreaTest, BandsDrawnAgainAreTheBandsDrawnAfresh) {
    // Lets ImGui start a new draw command with its own vertex offset when 16-bit indices run out,
    // which the last case depends on.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // The periods 7, 5 and 3 make neighbouring points differ and let the bands change order: at
    // point 49 low is 0.5 while mid is 0.7.
    auto fill = [&](size_t points) {
        envelope.peak.assign(points, 0.9f);
        envelope.low.resize(points);
        envelope.mid.resize(points);
        envelope.high.resize(points);
        for (size_t i = 0; i < points; ++i) {
            envelope.low[i] = 0.5f + 0.4f * static_cast<float>(i % 7) / 7.0f;
            envelope.mid[i] = 0.3f + 0.5f * static_cast<float>(i % 5) / 5.0f;
            envelope.high[i] = 0.1f + 0.6f * static_cast<float>(i % 3) / 3.0f;
        }
        envelope.pointCount = points;
    };
    fill(300);
    // The changes add up from case to case: a band switched off stays off for the rest, and later
    // cases run at the moved place and the new size.
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"nothing", [] {}},
        {"a value in place", [&] { envelope.mid[17] += 0.2f; }},
        {"more points", [&] { fill(400); }},
        {"a band off", [&] { style.midEnabled = false; }},
        {"a colour", [&] { style.bassColor[0] = 0.25f; }},
        {"the place", [&] { place = ImVec2(3, 7); }},
        {"the size", [&] { size = ImVec2(500, 90); }},
        {"the view", [&] { viewStart = 0.25f; }},
        {"the latency", [&] { latency = 0.01f; }},
        {"no envelope", [&] { envelope = {}; }},
        {"an envelope again", [&] { fill(300); }},
        // 600 columns of up to six fills after 15,500 others: the 65,536th vertex falls among the bands.
        {"16-bit indices running out", [&] { filler = 15500; }},
    };
    int fresh = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Draws the state before the change under the lasting id, so there is an earlier drawing
        // that could wrongly be used again.
        id = "wave";
        draw();
        c.change();
        std::vector<ImDrawVert> drawnVertices[2];
        std::vector<ImDrawIdx> drawnIndices[2];
        std::vector<ImDrawCmd> drawnCommands[2];
        for (int k = 0; k < 2; ++k) { // once with the change, then from what that drew
            draw();
            drawnVertices[k] = vertices;
            drawnIndices[k] = indices;
            drawnCommands[k] = commands;
        }
        // An id not used before has nothing to draw again from, which makes it the reference. id
        // merely points into this string, so it goes back to "wave" before the next case draws.
        const std::string freshId = "fresh" + std::to_string(fresh++);
        id = freshId.c_str();
        draw();
        for (int k = 0; k < 2; ++k) {
            // Must stop the test on a mismatch, because the memcmp below reads vertices.size()
            // elements from both arrays.
            ASSERT_EQ(drawnVertices[k].size(), vertices.size());
            EXPECT_EQ(std::memcmp(drawnVertices[k].data(), vertices.data(), vertices.size() * sizeof(ImDrawVert)), 0);
            EXPECT_EQ(drawnIndices[k], indices);
            ASSERT_EQ(drawnCommands[k].size(), commands.size());
            for (size_t i = 0; i < commands.size(); ++i) {
                EXPECT_EQ(drawnCommands[k][i].VtxOffset, commands[i].VtxOffset) << i;
                EXPECT_EQ(drawnCommands[k][i].IdxOffset, commands[i].IdxOffset) << i;
                EXPECT_EQ(drawnCommands[k][i].ElemCount, commands[i].ElemCount) << i;
            }
        }
        // 15500 rectangles of 4 vertices take 62000 of the 65536 that 16-bit indices reach,
        // leaving room for 884 more before a second command is needed.
        if (filler > 0) {
            EXPECT_GT(commands.size(), 1u); // the indices did run out among the bands
        }
    }
}

} // namespace

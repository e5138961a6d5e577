// The lighting operators' window without a display: which playlist it follows, the waveform crop (following,
// scrolling, zoom, held inside the region), the title cut, the red remaining time, the next-track line, and whole
// frames over pulled playlists.

#include "platform/gui_window.h"
#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/player_fixture.h"
#include "ui/tools/lighting_window.h"

#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>

namespace {

using ui::LightingRegion;

// A crop check: the shown part in seconds of a track of `length`.
void ExpectCrop(const AppUiState& ui, double length, double from, double to, const std::string& what) {
    EXPECT_NEAR(ui.cropStart * length, from, 0.01) << what;
    EXPECT_NEAR(ui.cropEnd * length, to, 0.01) << what;
}

TEST(LightingCrop, FollowsThePlayPositionAndIsHeldAtTheEnds) {
    struct Case {
        double position, from, to;
    };
    const Case cases[] = {{45.0, 42.5, 52.5}, {2.0, 0.0, 10.0}, {89.0, 80.0, 90.0}};
    for (const Case& c : cases) {
        AppUiState ui;
        ui.lighting.waveSpanSeconds = 10.0f;
        ui.lighting.waveCursorPosition = 0.25f;
        ui.lighting.waveCropEnabled = true;
        // A new key (first frame) sets the following window; the next frames scroll it.
        ui::LightingUpdateCrop(ui, nullptr, LightingRegion{}, static_cast<float>(c.position / 90.0), 90.0, true);
        ExpectCrop(ui, 90.0, c.from, c.to, "first frame at " + std::to_string(c.position));
        ui::LightingUpdateCrop(ui, nullptr, LightingRegion{}, static_cast<float>(c.position / 90.0), 90.0, true);
        ExpectCrop(ui, 90.0, c.from, c.to, "scrolled at " + std::to_string(c.position));
    }
}

TEST(LightingCrop, OffShowsTheWholeRegionAndDoesNotScrollButZoomStillNarrows) {
    AppUiState ui;
    ui.lighting.waveCropEnabled = false;
    ui.lighting.waveSpanSeconds = 10.0f;
    ui::LightingUpdateCrop(ui, nullptr, LightingRegion{}, 0.5f, 90.0, true);
    EXPECT_FLOAT_EQ(ui.cropStart, 0.0f);
    EXPECT_FLOAT_EQ(ui.cropEnd, 1.0f);
    // Zoom in with the mouse in the middle: the middle stays put.
    ui::LightingZoomCrop(ui, LightingRegion{}, 0.5f, true);
    EXPECT_NEAR(ui.cropEnd - ui.cropStart, 0.82f, 1e-5);
    EXPECT_NEAR((ui.cropStart + ui.cropEnd) * 0.5f, 0.5f, 1e-5);
    const float start = ui.cropStart;
    ui::LightingUpdateCrop(ui, nullptr, LightingRegion{}, 0.9f, 90.0, true);
    EXPECT_FLOAT_EQ(ui.cropStart, start) << "no scrolling with the crop off";
    // A change of play state resets to the whole region.
    ui::LightingUpdateCrop(ui, nullptr, LightingRegion{}, 0.9f, 90.0, false);
    EXPECT_FLOAT_EQ(ui.cropStart, 0.0f);
    EXPECT_FLOAT_EQ(ui.cropEnd, 1.0f);
}

TEST(LightingCrop, HardStartAndEndBoundTheViewAndEveryZoom) {
    Playlist p("P");
    p.tracks.emplace_back();
    p.tracks[0].startOffset = 10.0;
    p.tracks[0].endOffset = 80.0;
    p.current = 0;
    AppUiState ui;
    ui.trackStartMode = 1;
    const LightingRegion region = ui::LightingRegionOf(&p, ui, 100.0);
    EXPECT_FLOAT_EQ(region.lo, 0.1f);
    EXPECT_FLOAT_EQ(region.hi, 0.8f);
    EXPECT_LT(region.startMark, 0.0f);
    ui::LightingUpdateCrop(ui, &p, region, 0.5f, 100.0, false);
    ExpectCrop(ui, 100.0, 10.0, 80.0, "whole region");
    for (int i = 0; i < 60; ++i)
        ui::LightingZoomCrop(ui, region, 0.0f, true);
    EXPECT_GE(ui.cropStart, 0.1f);
    EXPECT_NEAR(ui.cropEnd - ui.cropStart, 0.0008f, 1e-6) << "the smallest crop";
    for (int i = 0; i < 80; ++i)
        ui::LightingZoomCrop(ui, region, 1.0f, false);
    ExpectCrop(ui, 100.0, 10.0, 80.0, "zoomed out to the region, never beyond");

    // Cue-point mode: the same offsets are markers and the whole file is shown.
    ui.trackStartMode = 0;
    const LightingRegion marks = ui::LightingRegionOf(&p, ui, 100.0);
    EXPECT_FLOAT_EQ(marks.lo, 0.0f);
    EXPECT_FLOAT_EQ(marks.hi, 1.0f);
    EXPECT_FLOAT_EQ(marks.startMark, 0.1f);
    EXPECT_FLOAT_EQ(marks.endMark, 0.8f);
}

TEST(LightingText, TitleCutNeverSplitsACharacterAndRemainingTurnsRedAtOneMinute) {
    auto bytes = [](const std::string& t) { return static_cast<float>(t.size()); };
    EXPECT_EQ(ui::CutTextToWidth("Žluťoučký", 6.0f, bytes), "Žluť") << "whole characters only";
    EXPECT_EQ(ui::CutTextToWidth("Žluťoučký", 5.0f, bytes), "Žlu");
    EXPECT_EQ(ui::CutTextToWidth("abc", 10.0f, bytes), "abc");
    EXPECT_EQ(ui::CutTextToWidth("ž", 1.0f, bytes), "");

    EXPECT_TRUE(ui::LightingRemainingAlert(200.0, 60.0));
    EXPECT_FALSE(ui::LightingRemainingAlert(200.0, 60.01));
    EXPECT_FALSE(ui::LightingRemainingAlert(0.0, 0.0)) << "unknown length";
}

class LightingFrames : public ::testing::Test {
protected:
    void frame() {
        imgui.frame([&] { ui::DrawLightingWindow(*fx.player, fx.ui, window); });
    }
    std::string nameOf(int playlist, int track) {
        return ui::TrackDisplayName(fx.pl(playlist).tracks[static_cast<size_t>(track)], fx.ui);
    }
    uitest::PlayerFixture fx{3, 3, 6.0};
    platform::GuiWindow window; // never opened: the window draws into the current ImGui context
    testsupport::HeadlessImGui imgui{1280, 720};
};

TEST_F(LightingFrames, WithNothingToFollowItShowsNothingPlaying) {
    fx.pl(1).parallel = true;
    fx.ui.selected = 1;
    frame();
    const ui::LightingLayout& l = ui::LastLightingLayout();
    EXPECT_EQ(l.title, ui::Translate("(nic nehraje)"));
    EXPECT_EQ(l.elapsed, "0:00.00");
    EXPECT_EQ(l.remaining, "-0:00.00");
    EXPECT_FALSE(l.remainingRed);
    EXPECT_EQ(l.next, ui::Translate("Další: (konec playlistu)"));
}

TEST_F(LightingFrames, FollowsTheActivePlaylistOverTheSelectedOneAndNamesTheNextTrack) {
    fx.ui.selected = 0;
    fx.start(2);
    ASSERT_EQ(ui::LightingPlaylist(*fx.player, fx.ui), &fx.pl(2));
    frame();
    const ui::LightingLayout& l = ui::LastLightingLayout();
    EXPECT_EQ(l.title, nameOf(2, 0));
    EXPECT_EQ(l.next, std::string(ui::Translate("Další: ")) + nameOf(2, 1));
    EXPECT_TRUE(l.remainingRed) << "a 6 s track has less than a minute left";
    EXPECT_GT(l.waveMaxY - l.waveMinY, 59.0f);

    fx.pl(2).shuffle = true;
    frame();
    EXPECT_EQ(ui::LastLightingLayout().next, ui::Translate("Další: náhodně"));
    fx.pl(2).playTrack(2, false, false);
    fx.pump();
    frame();
    EXPECT_EQ(ui::LastLightingLayout().title, nameOf(2, 2));
    EXPECT_EQ(ui::LastLightingLayout().next, ui::Translate("Další: (konec playlistu)"))
        << "the last track, even shuffled";
}

TEST_F(LightingFrames, TheWheelZoomsTheMiddleButtonPansAndTheRightButtonOpensTheCropPopupWithoutSeeking) {
    fx.ui.lighting.waveCropEnabled = false;
    fx.ui.selected = 0;
    fx.start(0);
    frame();
    const ui::LightingLayout l = ui::LastLightingLayout();
    const ImVec2 middle((l.waveMinX + l.waveMaxX) * 0.5f, (l.waveMinY + l.waveMaxY) * 0.5f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = middle;
    frame();
    io.MouseWheel = 1.0f;
    frame();
    io.MouseWheel = 0.0f;
    EXPECT_NEAR(fx.ui.cropEnd - fx.ui.cropStart, 0.82f, 1e-4);
    EXPECT_NEAR((fx.ui.cropStart + fx.ui.cropEnd) * 0.5f, 0.5f, 0.01f) << "the point under the mouse stays";

    // Middle-button drag to the right shows an earlier part.
    const float before = fx.ui.cropStart;
    io.MouseDown[2] = true;
    frame();
    EXPECT_TRUE(fx.ui.cropDragging);
    io.MousePos.x += 40.0f;
    frame();
    EXPECT_LT(fx.ui.cropStart, before);
    io.MouseDown[2] = false;
    frame();
    EXPECT_FALSE(fx.ui.cropDragging);

    // A right click offers the crop settings and never seeks.
    const double position = fx.pl(0).position();
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    ASSERT_TRUE(static_cast<bool>(fx.ui.popupRequest));
    // Its content draws (as the popup window would) and its switch is the crop's.
    const std::function<void()> popup = fx.ui.popupRequest;
    imgui.frame([&] {
        ImGui::Begin("popup");
        popup();
        ImGui::End();
    });
    EXPECT_FALSE(fx.ui.lighting.waveCropEnabled);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_NEAR(fx.pl(0).position(), position, 0.05) << "clicking the waveform does not seek";

    // A double click asks for the maximise toggle.
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_TRUE(fx.ui.lightingToggleMaximise);
}

} // namespace

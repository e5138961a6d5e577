#include "../player_fixture.h"
#include "support/headless_imgui.h"
#include "ui/skin/binding_registry.h"
#include "ui/skin/skin_document.h"
#include "ui/skin/skin_renderer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// A headless frame loop that draws one skin at the screen origin and moves a
// synthetic mouse over it.
class SkinRenderTest : public ::testing::Test {
protected:
    SkinRenderTest() : fixture(3, 2, 8.0) {
        fixture.ui.selected = 1;
        context = ui::SkinContext{fixture.player.get(), nullptr, nullptr, &fixture.ui};
        ui::BuildDefaultBindings(bindings, context);
    }

    void frame(bool live = true, bool preview = false) {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 600));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("skinhost", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            ImGui::PopStyleVar();
            skin.render(ImVec2(0, 0), context, bindings, live, {}, preview);
            ImGui::End();
        });
    }
    void mouse(float x, float y, bool down) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        ImGui::GetIO().MouseDown[0] = down;
    }
    void click(float x, float y, bool live = true) {
        mouse(x, y, false);
        frame(live);
        mouse(x, y, true);
        frame(live);
        mouse(x, y, false);
        frame(live);
    }

    testsupport::HeadlessImGui imgui{800, 600};
    uitest::PlayerFixture fixture;
    ui::SkinContext context;
    ui::BindingRegistry bindings;
    ui::SkinDocument skin;
};

TEST(SkinBoundValues, FormattedByKindAndFormat) {
    ui::BindingRegistry r;
    double number = 0;
    r.addDouble("n", [&] { return number; });
    r.addString("t", [] { return std::string("Titul"); });
    r.addBool("f", [] { return true; });
    struct Case {
        const char* value;
        const char* format;
        double number;
        const char* shown;
    };
    const Case cases[] = {
        {"n", "mmss", 125.4, "2:05"},
        {"n", "mmss", -3, "0:00"},
        {"n", "mmss", 59.5, "1:00"},
        {"n", "int", 149, "149"},
        {"n", "", 0.66, "0.7"},
        {"t", "mmss", 0, "Titul"},
        {"f", "", 0, "1"},
        {"nobody", "", 0, ""},
        // A reading that is not there (the sound level while the measurement delivers nothing).
        {"n", "", std::nan(""), "--"},
        {"n", "int", std::nan(""), "--"},
        {"n", "mmss", std::nan(""), "0:00"},
    };
    for (const Case& c : cases) {
        number = c.number;
        ui::SkinElement e;
        e.value = c.value;
        e.format = c.format;
        EXPECT_EQ(ui::FormatBoundValue(r, e), c.shown) << c.value << " " << c.number;
    }

    ui::BindingRegistry preview;
    ui::BuildPreviewBindings(preview);
    ui::SkinElement remaining;
    remaining.value = "time.remaining";
    remaining.format = "int";
    EXPECT_EQ(ui::FormatBoundValue(preview, remaining), "149");
    remaining.format = "mmss";
    EXPECT_EQ(ui::FormatBoundValue(preview, remaining), "2:29");
}

TEST(SkinBoundValues, NameListsOfThePlayersBindings) {
    ui::BindingRegistry r;
    ui::BuildDefaultBindings(r, ui::SkinContext{});
    EXPECT_EQ(r.valueNames(), (std::vector<std::string>{"spl.value", "time.current", "time.length", "time.remaining",
                                                        "track.title", "transport.isPlaying", "volume"}));
    EXPECT_EQ(r.actionNames(),
              (std::vector<std::string>{"app.openSettings", "transport.next", "transport.prev", "transport.seek",
                                        "transport.stop", "transport.toggle", "volume.set", "window.close",
                                        "window.exitFull", "window.minimize"}));
}

// A text element shows its own text before a bound value; the binding is read
// only when the text is empty.
TEST_F(SkinRenderTest, TextsReadTheirBindings) {
    int reads = 0;
    bindings.addString("probe", [&] {
        ++reads;
        return std::string("x");
    });
    ui::SkinElement e = ui::MakeSkinElement(ui::kSkinText, 0, 0);
    e.value = "probe";
    skin.elements.push_back(e);
    frame();
    EXPECT_EQ(reads, 0);
    skin.elements[0].text.clear();
    frame(false); // design mode still shows texts
    EXPECT_EQ(reads, 1);
}

// A button invokes its action on the selected playlist; not live it does nothing.
TEST_F(SkinRenderTest, ButtonsActOnTheSelectedPlaylist) {
    ui::SkinElement button = ui::MakeSkinElement(ui::kSkinButton, 100, 100);
    button.onClick = "transport.toggle";
    skin.elements.push_back(button);
    skin.elements.push_back(ui::MakeSkinElement(ui::kSkinButton, 300, 100)); // no action

    click(150, 120, false);
    fixture.pump();
    EXPECT_FALSE(fixture.pl(1).isPlaying());
    click(350, 120);
    fixture.pump();
    EXPECT_FALSE(fixture.pl(1).isPlaying());
    click(150, 120);
    fixture.pump();
    EXPECT_TRUE(fixture.pl(1).isPlaying());
    EXPECT_FALSE(fixture.pl(0).isPlaying());
    EXPECT_FALSE(fixture.pl(2).isPlaying());
}

// The fader sets the selected playlist's gain from the mouse, linearly:
// horizontal when at least as wide as high, else vertical.
TEST_F(SkinRenderTest, FaderSetsTheSelectedPlaylistsGain) {
    skin.elements.push_back(ui::MakeSkinElement(ui::kSkinFader, 0, 0));
    skin.elements[0].w = 200;
    skin.elements[0].h = 20;
    ui::SkinElement vertical = ui::MakeSkinElement(ui::kSkinFader, 300, 0);
    vertical.w = 20;
    vertical.h = 200;
    skin.elements.push_back(vertical);
    const float other = fixture.pl(0).engine.volume();

    click(50, 10);
    EXPECT_NEAR(fixture.pl(1).engine.volume(), 0.25f, 1e-4);
    click(310, 150);
    EXPECT_NEAR(fixture.pl(1).engine.volume(), 0.25f, 1e-4);
    mouse(310, 150, true);
    frame();
    mouse(310, -50, true); // dragged past the top: full gain
    frame();
    mouse(310, -50, false);
    frame();
    EXPECT_NEAR(fixture.pl(1).engine.volume(), 1.0f, 1e-4);
    EXPECT_EQ(fixture.pl(0).engine.volume(), other);
}

// While the waveform is held the track follows the mouse, frame by frame; the
// seek lock keeps the position.
TEST_F(SkinRenderTest, WaveformSeeksWhileHeldAndHonoursTheLock) {
    fixture.start(1);
    skin.elements.push_back(ui::MakeSkinElement(ui::kSkinWaveform, 0, 0)); // 360 x 72
    Playlist& p = fixture.pl(1);
    const double length = p.length();
    ASSERT_GT(length, 7.0);

    mouse(90, 30, false);
    frame();
    for (const float x : {90.0f, 180.0f, 270.0f}) {
        mouse(x, 30, true);
        frame();
        fixture.pump();
        EXPECT_NEAR(p.position(), x / 360.0 * length, 0.2) << "held at " << x;
    }
    mouse(270, 30, false);
    frame();

    p.seekLocked = true;
    click(36, 30);
    fixture.pump();
    EXPECT_GT(p.position(), 0.7 * length);
}

// A track list row plays its track; not live the list is only drawn.
TEST_F(SkinRenderTest, TrackListPlaysTheClickedRow) {
    ui::SkinElement list = ui::MakeSkinElement(ui::kSkinTrackList, 0, 0);
    skin.elements.push_back(list);
    frame(false);
    const float row = ImGui::GetTextLineHeightWithSpacing(); // of the last frame's font
    click(40, row * 1.5f, false);
    fixture.pump();
    EXPECT_FALSE(fixture.pl(1).isPlaying());
    click(40, row * 1.5f);
    fixture.pump();
    EXPECT_TRUE(fixture.pl(1).isPlaying());
    EXPECT_EQ(fixture.pl(1).current, 1);
}

} // namespace

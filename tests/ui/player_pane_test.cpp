#include "platform/gui_window.h"
#include "player_ui_fixture.h"
#include "ui/main/main_window.h"
#include "ui/main/palette_probe.h"
#include "ui/main/player_pane.h"
#include "ui/main/top_bar.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>

namespace {

using uitest::PlayerUi;

class PlayerPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::ResetPlaylistVideoSeek();
        ui::GetPlaylistVideoSeek().setSeekSnapped = [this](const Playlist&, bool snapped) {
            ++seeks;
            lastSnapped = snapped;
        };
        a = &env.addPlaylist("A");
        b = &env.addPlaylist("B");
        env.state.selected = 0;
        ImGui::GetIO().DeltaTime = 0.02f;
    }
    void TearDown() override { ui::ResetPlaylistVideoSeek(); }

    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i)
            env.frame(body);
    }
    void click(ImVec2 at, int button = 0) { env.click(at, body, button); }
    const ui::PlayerPaneLayout& layout() { return ui::LastPlayerPaneLayout(); }
    ImVec2 button(const char* id) {
        const ui::PlayerPaneLayout::Button* found = layout().find(id);
        EXPECT_NE(found, nullptr) << id;
        return found ? PlayerUi::Centre(found->min, found->max) : ImVec2(-100, -100);
    }
    // The point at fraction f across a control, vertically centred.
    static ImVec2 At(ImVec2 min, ImVec2 max, float f) {
        return ImVec2(min.x + f * (max.x - min.x), (min.y + max.y) * 0.5f);
    }
    void clickButton(const char* id) {
        draw();
        click(button(id));
        env.pump();
    }

    PlayerUi env;
    Playlist* a = nullptr;
    Playlist* b = nullptr;
    int seeks = 0;
    bool lastSnapped = false;
    std::function<void()> body = [this] {
        Playlist* shown = env.player->playlist(env.state.selected);
        ui::DrawPlayerPane(shown, *env.player, env.state);
    };
};

// Play, pause, resume, next, previous and stop, each through its button, move
// the playlist's engine as the transport would.
TEST_F(PlayerPaneTest, TransportButtonsDriveTheEngine) {
    struct Step {
        const char* button;
        bool playing;
        int current;
    } steps[] = {
        {"playpause", true, 0}, {"playpause", false, 0}, {"playpause", true, 0},
        {"next", true, 1},      {"prev", true, 0},       {"stop", false, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        clickButton(s.button);
        EXPECT_EQ(a->isPlaying(), s.playing);
        EXPECT_EQ(a->engine.isPlaying() && !a->pausing, s.playing);
        EXPECT_EQ(a->current, s.current);
    }
    EXPECT_NEAR(a->position(), 0.0, 0.05); // stopped and rewound
    EXPECT_FALSE(b->isPlaying());
}

// The seek slider, the waveform strip and the 5-second buttons seek the
// playlist; the seek lock stops all of them; the slider covers the crop in
// hard-crop mode.
TEST_F(PlayerPaneTest, SeekingFromTheSeekRow) {
    enum Control { kSlider, kStrip, kForward, kBack };
    struct Case {
        const char* name;
        Control control;
        float fraction;
        bool locked;
        int startMode;
        double from, expected;
    } cases[] = {
        {"slider at a quarter", kSlider, 0.25f, false, 0, 0.0, 3.0},
        {"strip at three quarters", kStrip, 0.75f, false, 0, 0.0, 9.0},
        {"forward 5 s", kForward, 0, false, 0, 4.0, 9.0},
        {"forward stops at the end", kForward, 0, false, 0, 10.0, 12.0},
        {"back 5 s stops at 0", kBack, 0, false, 0, 3.0, 0.0},
        {"locked slider", kSlider, 0.25f, true, 0, 6.0, 6.0},
        {"locked strip", kStrip, 0.75f, true, 0, 6.0, 6.0},
        {"locked forward", kForward, 0, true, 0, 6.0, 6.0},
        {"hard crop: slider's left end is the start", kSlider, 0.0f, false, 1, 6.0, 2.0},
        {"hard crop: slider's middle", kSlider, 0.5f, false, 1, 6.0, 5.0},
    };
    a->tracks[0].startOffset = 2.0;
    a->tracks[0].endOffset = 8.0;
    ASSERT_TRUE(a->loadTrack(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->seekLocked = c.locked;
        env.state.trackStartMode = c.startMode;
        a->seek(c.from);
        draw();
        ImVec2 at;
        switch (c.control) {
        case kSlider:
            at = At(layout().seekMin, layout().seekMax, c.fraction);
            // The knob's centre at the very end lies half a pixel inside.
            if (c.fraction == 0.0f) at.x += 0.01f;
            break;
        case kStrip:
            at = At(layout().waveMin, layout().waveMax, c.fraction);
            break;
        case kForward:
            at = button("seekfwd");
            break;
        case kBack:
            at = button("seekback");
            break;
        }
        click(at);
        EXPECT_NEAR(a->position(), c.expected, 0.05);
    }
}

// A drag seeks once when it starts, then at most every 0.07 s while the
// target moves, and not at all while it stands still.
TEST_F(PlayerPaneTest, DragsSeekAtMostEverySeventiethOfASecond) {
    ASSERT_TRUE(a->loadTrack(0));
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "strip" : "slider");
        draw();
        const ImVec2 mn = strip ? layout().waveMin : layout().seekMin, mx = strip ? layout().waveMax : layout().seekMax;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = At(mn, mx, 0.1f);
        draw();
        seeks = 0;
        io.MouseDown[0] = true;
        draw();
        EXPECT_EQ(seeks, 1);
        for (int i = 1; i <= 3; ++i) { // 0.06 s of moving
            io.MousePos.x += 5;
            draw();
        }
        EXPECT_EQ(seeks, 1);
        io.MousePos.x += 5;
        draw(); // 0.08 s
        EXPECT_EQ(seeks, 2);
        draw(10); // held still
        EXPECT_EQ(seeks, 2);
        io.MouseDown[0] = false;
        draw(2);
        EXPECT_FALSE(lastSnapped);
    }
}

TEST(PlayerPaneSeek, KeyframeSnapping) {
    struct {
        double target, keyframe, perPixel;
        bool snapped;
    } cases[] = {
        {100, 90, 10.0 / 30, true},  // 10 s are exactly 30 px
        {100, 90, 10.0 / 31, false}, // 31 px
        {100, 84, 1.0, false},       // 16 s back: never
        {100, 85, 1.0, true},        // 15 s back, 15 px
        {100, -1, 1.0, false},       // no key frame
        {100, 100, 1.0, false},      // at the target itself
        {100, 95, 0.0, false},       // no pixel scale
    };
    for (const auto& c : cases) {
        bool snapped = !c.snapped;
        const double to = ui::SnapSeekToKeyframe(c.target, c.keyframe, c.perPixel, &snapped);
        EXPECT_EQ(snapped, c.snapped) << c.keyframe << " " << c.perPixel;
        EXPECT_EQ(to, c.snapped ? c.keyframe : c.target);
    }
}

// A click snaps only to a key frame of the clicked playlist's own video: the
// video of another playlist does not move the seek.
TEST_F(PlayerPaneTest, ClickSnapsOnlyToTheClickedPlaylistsOwnVideo) {
    ui::GetPlaylistVideoSeek().keyframeBefore = [this](const Playlist& p, double) { return &p == b ? 8.75 : -1.0; };
    for (const int shown : {0, 1}) {
        SCOPED_TRACE(shown);
        env.state.selected = shown;
        Playlist* p = env.player->playlist(shown);
        ASSERT_TRUE(p->loadTrack(0));
        draw(2);
        // 9 s: a quarter second (about 23 px) after B's key frame.
        click(At(layout().waveMin, layout().waveMax, 0.75f));
        EXPECT_NEAR(p->position(), shown == 1 ? 8.75 : 9.0, 0.01);
        EXPECT_EQ(lastSnapped, shown == 1);
    }
}

TEST(PlayerPaneSeek, StripLabelsStayOnTheStrip) {
    struct {
        float x, right, expected;
    } cases[] = {{100, 500, 107}, {443, 500, 450}, {444, 500, 387}, {590, 500, 533}, {30, 60, 11}};
    for (const auto& c : cases) // a 50 px label on a strip from x = 10
        EXPECT_EQ(ui::WaveLabelLeft(c.x, 50, 10, c.right), c.expected) << c.x;
}

TEST(PlayerPaneVolume, FaderMapping) {
    struct {
        float gain, fader;
    } cases[] = {{0.0f, 0.0f}, {-1.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {0.1f, 0.5f}, {0.01f, 0.0f}, {0.001f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(ui::GainToFader(c.gain), c.fader, 1e-6) << c.gain;
    EXPECT_EQ(ui::FaderToGain(0.0f), 0.0f);
    EXPECT_EQ(ui::FaderToGain(1.0f), 1.0f);
    EXPECT_NEAR(ui::FaderToGain(0.5f), 0.1f, 1e-6);
    EXPECT_NEAR(ui::FaderToGain(0.75f), 0.316228f, 1e-5);
}

// The fader sets the playlist's gain (all playlists' when linked); a double
// click gives 0 dB and keeps it while the press lasts; the wheel steps by
// 5 % of the travel; the percentage is the travel.
TEST_F(PlayerPaneTest, VolumeFader) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "own");
        env.state.linkAllVolumes = linked;
        a->engine.setVolume(1.0f);
        b->engine.setVolume(1.0f);
        draw(20); // a second click at the same spot within 0.3 s would be a double click
        click(At(layout().volumeMin, layout().volumeMax, 0.5f));
        EXPECT_NEAR(a->engine.volume(), 0.1f, 0.005f);
        EXPECT_NEAR(b->engine.volume(), linked ? 0.1f : 1.0f, 0.005f);
        draw();
        EXPECT_EQ(layout().percentText, "50 %");
    }
    env.state.linkAllVolumes = false;

    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = At(layout().volumeMin, layout().volumeMax, 0.5f);
    draw();
    io.MouseWheel = 1.0f;
    draw();
    io.MouseWheel = 0.0f;
    EXPECT_NEAR(ui::GainToFader(a->engine.volume()), 0.55f, 0.002f);

    draw(20); // long enough for the next press not to pair with the earlier clicks
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    io.MouseDown[0] = true; // the second press of a double click
    draw();
    EXPECT_EQ(a->engine.volume(), 1.0f);
    io.MousePos.x -= 30; // dragging on does not move the fader
    draw(3);
    EXPECT_EQ(a->engine.volume(), 1.0f);
    io.MouseDown[0] = false;
    draw();
    click(At(layout().volumeMin, layout().volumeMax, 0.0f));
    EXPECT_EQ(a->engine.volume(), 0.0f);
}

// The mode buttons step through their states and change the playlist's
// settings (or the interface state's).
TEST_F(PlayerPaneTest, ModeButtons) {
    auto loopState = [this] { return std::string(a->loop ? "loop" : "") + (a->loopOne ? "one" : ""); };
    std::vector<std::string> loops;
    for (int i = 0; i < 4; ++i) {
        clickButton("loop");
        loops.push_back(loopState());
    }
    EXPECT_EQ(loops, (std::vector<std::string>{"loop", "one", "", "loop"}));

    std::vector<int> actions;
    for (int i = 0; i < 4; ++i) {
        clickButton("endaction");
        actions.push_back(a->endOfTrackAction);
    }
    EXPECT_EQ(actions, (std::vector<int>{1, 2, 0, 1}));
    env.state.allowStayOnTrack = false;
    a->endOfTrackAction = 2; // as read from a stored state
    env.state.showEndOfTrackButton = false;
    draw();
    // Reset to "continue" while the third choice is off, also with the button hidden; switching the choice on again
    // does not bring "stay" back.
    EXPECT_EQ(a->endOfTrackAction, 0);
    env.state.allowStayOnTrack = true;
    draw();
    EXPECT_EQ(a->endOfTrackAction, 0);
    EXPECT_EQ(a->effectiveEndOfTrackAction(), 0);
    env.state.allowStayOnTrack = false;
    env.state.showEndOfTrackButton = true;
    actions.clear();
    for (int i = 0; i < 3; ++i) {
        clickButton("endaction");
        actions.push_back(a->endOfTrackAction);
    }
    EXPECT_EQ(actions, (std::vector<int>{1, 0, 1}));

    struct {
        const char* button;
        std::function<bool()> value;
    } flips[] = {
        {"shuffle", [this] { return a->shuffle; }},
        {"crossfade", [this] { return a->crossfade; }},
        {"wavelock", [this] { return a->seekLocked; }},
        {"show_sampler", [this] { return env.state.samplerVisible; }},
    };
    for (const auto& f : flips) {
        SCOPED_TRACE(f.button);
        const bool before = f.value();
        clickButton(f.button);
        EXPECT_NE(f.value(), before);
        clickButton(f.button);
        EXPECT_EQ(f.value(), before);
    }
    clickButton("show_playlist");
    EXPECT_TRUE(env.state.playlistVisibleToggleRequested);
    EXPECT_FALSE(b->shuffle || b->crossfade || b->seekLocked || b->loop || b->endOfTrackAction != 0);
}

// Hidden button groups leave their buttons out; the sampler and playlist
// buttons end at the percentage's right edge.
TEST_F(PlayerPaneTest, ButtonGroupsAndRightAlignment) {
    env.state.showSeekButtons = env.state.showLoopShuffleButtons = false;
    env.state.showEndOfTrackButton = env.state.showCrossfadeButton = env.state.samplerButtonVisible = false;
    draw();
    for (const char* id : {"seekback", "seekfwd", "loop", "shuffle", "endaction", "crossfade", "show_sampler"})
        EXPECT_EQ(layout().find(id), nullptr) << id;
    ASSERT_NE(layout().find("show_playlist"), nullptr);
    EXPECT_NEAR(layout().find("show_playlist")->max.x, layout().volumeMax.x + 6.0f + 46.0f, 0.5f);
}

// A narrow pane shrinks the seek slider to 20 px and then leaves it out.
TEST(PlayerPaneLayoutWidth, NarrowPaneShrinksTheSeekSlider) {
    struct {
        float available;
        bool shown;
        float width;
    } cases[] = {{400, true, 154}, {266, true, 20}, {265, true, 20}, {218, true, 20}, {217, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        PlayerUi env;
        Playlist& p = env.addPlaylist("A", 1);
        env.frame([&] {
            // A child without a border has no padding: its width is all available.
            ImGui::BeginChild("narrow", ImVec2(c.available, 300), false, ImGuiWindowFlags_NoScrollbar);
            ui::DrawPlayerPane(&p, *env.player, env.state);
            ImGui::EndChild();
        });
        const ui::PlayerPaneLayout& l = ui::LastPlayerPaneLayout();
        EXPECT_EQ(l.seekSliderShown, c.shown);
        if (c.shown) {
            EXPECT_NEAR(l.seekMax.x - l.seekMin.x, c.width, 0.01f);
        }
    }
}

// The zoomed view: the wheel zooms around the mouse down to 0.0008 of the
// track and out to the crop; a new current track resets it; while playing the
// play head stays at 65 % of a zoomed view.
TEST_F(PlayerPaneTest, WaveformZoom) {
    ASSERT_TRUE(a->loadTrack(0));
    draw();
    EXPECT_EQ(env.state.waveViewStart, 0.0f);
    EXPECT_EQ(env.state.waveViewEnd, 1.0f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = At(layout().waveMin, layout().waveMax, 0.5f);
    draw();
    auto wheel = [&](float step, int frames) {
        for (int i = 0; i < frames; ++i) {
            io.MouseWheel = step; // the frame clears it
            draw();
        }
    };
    wheel(1, 1);
    EXPECT_NEAR(env.state.waveViewEnd - env.state.waveViewStart, 0.82f, 1e-5);
    EXPECT_NEAR(env.state.waveViewStart, 0.09f, 1e-5);
    wheel(1, 60);
    EXPECT_NEAR(env.state.waveViewEnd - env.state.waveViewStart, 0.0008f, 1e-6);
    wheel(-1, 80);
    EXPECT_EQ(env.state.waveViewStart, 0.0f);
    EXPECT_NEAR(env.state.waveViewEnd, 1.0f, 1e-6);

    wheel(1, 3);
    const float width = env.state.waveViewEnd - env.state.waveViewStart;
    ASSERT_LT(width, 0.6f);
    a->playTrack(0, false, true);
    a->seek(6.0);
    env.pump();
    draw();
    const float progress = static_cast<float>(a->position() / a->length());
    EXPECT_NEAR(env.state.waveViewStart + 0.65f * width, progress, 1e-3);

    a->current = 1;
    draw();
    EXPECT_EQ(env.state.waveViewStart, 0.0f);
    EXPECT_EQ(env.state.waveViewEnd, 1.0f);
}

// Dragging the splitter under the strip changes its height within 24..240.
// With the palette inspector on, the mouse over each control of the pane finds the colour that paints it: the
// sliders and every switch button while it is on the accent, the other buttons (and the switches while off) the
// button colour, the waveform and the meter field a note that says where their colours are set.
TEST_F(PlayerPaneTest, ThePaletteInspectorNamesEachControlUnderTheMouse) {
    env.state.measurement.source = 1;
    env.state.samplerButtonVisible = true;
    const char* wave = "Waveforma má vlastní barvy (Nastavení -> Waveform)";
    const char* meter = "Barvy pole metru se řídí prahy (Nastavení -> Měření)";
    struct Case {
        const char* control;
        const char* keyWhileOn;  // switches on
        const char* keyWhileOff; // switches off
        const char* note;
    };
    const Case cases[] = {
        {"wave", nullptr, nullptr, wave},
        {"meter", nullptr, nullptr, meter},
        {"seek", "accent", "accent", nullptr},
        {"vol", "accent", "accent", nullptr},
        {"wavelock", "accent", "button", nullptr},
        {"loop", "accent", "button", nullptr},
        {"shuffle", "accent", "button", nullptr},
        {"crossfade", "accent", "button", nullptr},
        {"show_sampler", "accent", "button", nullptr},
        {"show_playlist", "accent", "button", nullptr},
        {"prev", "button", "button", nullptr},
        {"playpause", "button", "button", nullptr},
        {"stop", "button", "button", nullptr},
        {"next", "button", "button", nullptr},
        {"seekback", "button", "button", nullptr},
        {"seekfwd", "button", "button", nullptr},
        {"endaction", "button", "button", nullptr},
    };
    auto same = [](const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); };
    const std::function<void()> inspected = [this] {
        ui::InspectorBeginFrame(true);
        body();
    };
    for (const bool on : {true, false}) {
        a->seekLocked = on;
        a->loop = on;
        a->shuffle = on;
        a->crossfade = on;
        env.state.samplerVisible = on;
        env.state.playlistVisible = on;
        env.frame(inspected);
        const ui::PlayerPaneLayout placed = layout();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.control) + (on ? " (on)" : " (off)"));
            ImVec2 min, max;
            if (std::strcmp(c.control, "wave") == 0) {
                min = placed.waveMin, max = placed.waveMax;
            } else if (std::strcmp(c.control, "meter") == 0) {
                min = placed.measureMin, max = placed.measureMax;
            } else if (std::strcmp(c.control, "seek") == 0) {
                min = placed.seekMin, max = placed.seekMax;
            } else if (std::strcmp(c.control, "vol") == 0) {
                min = placed.volumeMin, max = placed.volumeMax;
            } else {
                const ui::PlayerPaneLayout::Button* button = placed.find(c.control);
                ASSERT_NE(button, nullptr);
                min = button->min, max = button->max;
            }
            ASSERT_LT(min.x, max.x);
            ImGui::GetIO().MousePos = PlayerUi::Centre(min, max);
            env.frame(inspected);
            const int hit = ui::InspectorHitTest(ImGui::GetIO().MousePos);
            ASSERT_GE(hit, 0) << "nothing registered under the mouse";
            const ui::InspectorRegion& region = ui::InspectorRegions()[hit];
            const char* key = on ? c.keyWhileOn : c.keyWhileOff;
            EXPECT_TRUE(same(region.key, key)) << (region.key ? region.key : "(no key)");
            EXPECT_TRUE(same(region.note, c.note)) << (region.note ? region.note : "(no note)");
            EXPECT_TRUE(region.minX <= min.x + 0.5f && region.maxX >= max.x - 0.5f) << "the whole control is named";
        }
    }
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ui::InspectorBeginFrame(false);
}

TEST_F(PlayerPaneTest, SplitterKeepsTheHeightInRange) {
    draw();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = PlayerUi::Centre(layout().splitterMin, layout().splitterMax);
    draw();
    io.MouseDown[0] = true;
    draw();
    const float start = env.state.waveH;
    io.MousePos.y += 20;
    draw();
    EXPECT_NEAR(env.state.waveH, start + 20, 0.01f);
    io.MousePos.y += 500;
    draw();
    EXPECT_EQ(env.state.waveH, 240.0f);
    io.MousePos.y -= 1000;
    draw();
    EXPECT_EQ(env.state.waveH, 24.0f);
    io.MouseDown[0] = false;
    draw();
}

} // namespace

namespace {

// The main window draws the real top bar and player pane: the pane's buttons
// lie inside the player area and play the selected playlist.
TEST(MainWindowParts, TheRealTopBarAndPlayerPaneAreDrawn) {
    ui::ResetMainWindowParts();
    ui::GetMainWindowParts().isForeground = [] { return true; };
    PlayerUi env;
    Playlist& p = env.addPlaylist("A");
    env.state.selected = 0;
    platform::GuiWindow window;
    auto draw = [&] { env.imgui.frame([&] { ui::DrawMainWindow(*env.player, env.state, window); }); };
    draw();
    draw();
    const ui::MainWindowLayout& main = ui::LastMainWindowLayout();
    const ui::TopBarLayout& bar = ui::LastTopBarLayout();
    EXPECT_GE(bar.timeMin.y, main.headerMin.y);
    EXPECT_LE(bar.timeMax.y, main.headerMax.y);
    EXPECT_EQ(bar.timeMain, "0:00");
    const auto* play = ui::LastPlayerPaneLayout().find("playpause");
    ASSERT_NE(play, nullptr);
    EXPECT_GT(play->min.y, main.playerMin.y);
    EXPECT_LT(play->max.y, main.playerMax.y);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = PlayerUi::Centre(play->min, play->max);
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    env.pump();
    EXPECT_TRUE(p.isPlaying());
    ui::ResetMainWindowParts();
}

} // namespace

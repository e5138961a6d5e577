/*
 * Checks the top bar of the main window in two ways. Its text, size, colour and estimate functions
 * are called directly with tables of inputs and expected results, while the bar itself is drawn in
 * a headless window and operated by mouse and keyboard. Drawing records a layout of texts and
 * rectangles; the tests aim their clicks with it, and then read the outcome from the flags and
 * selection left in AppUiState. A draw therefore has to come before any reading of the layout, and
 * state left by one case is cleared before the next.
 */
#include "player_ui_fixture.h"
#include "ui/main/player_pane.h"
#include "ui/main/text_format.h"
#include "ui/main/top_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

// Each format rounds at its own precision and carries upwards: 59.996 s becomes 1:00.00 in
// hundredths but stays 0:59.996 in milliseconds, and 59.5 s is already 1:00 in whole seconds.
// Negative times show as zero, and minutes run on past 59, so 3725 s is 62:05.
TEST(TopBarText, PlayingTimes) {
    struct {
        double seconds;
        const char* hundredths;
        const char* ms;
        const char* minSec;
    } cases[] = {
        {59.996, "1:00.00", "0:59.996", "1:00"},    {0.004, "0:00.00", "0:00.004", "0:00"},
        {-3.0, "0:00.00", "0:00.000", "0:00"},      {0.9996, "0:01.00", "0:01.000", "0:01"},
        {125.257, "2:05.26", "2:05.257", "2:05"},   {59.5, "0:59.50", "0:59.500", "1:00"},
        {3725.0, "62:05.00", "62:05.000", "62:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ui::FormatTimeHundredths(c.seconds, ""), c.hundredths);
        EXPECT_EQ(ui::FormatTimeMs(c.seconds), c.ms);
        EXPECT_EQ(ui::FormatTimeMinSec(c.seconds), c.minSec);
    }
    // The second argument is a prefix put before the time; a null pointer is accepted and gives
    // the same result as an empty one.
    EXPECT_EQ(ui::FormatTimeHundredths(1.5, nullptr), "0:01.50");
    EXPECT_EQ(ui::FormatTimeHundredths(1.5, "-"), "-0:01.50");
}

// The clock leaves the first row when that row's extra height plus the
// second row's font size reaches the clock's size.
TEST(TopBarMeasures, ClockRowFollowsTheFontSizes) {
    testsupport::HeadlessImGui imgui;
    imgui.frame([] {
        // The extra height includes the vertical item spacing, so the style is pinned first. 27
        // exceeds 20 by 7, and 7 + 4 = 11; 15 does not exceed it, which leaves the spacing of 4
        // alone.
        ImGui::GetStyle().ItemSpacing.y = 4.0f;
        EXPECT_FLOAT_EQ(ui::TopBarExtraHeight(27, 20), 11.0f);
        EXPECT_FLOAT_EQ(ui::TopBarExtraHeight(15, 20), 4.0f);
        struct {
            float time, title, parallel, clock;
            bool show, below;
        } cases[] = {
            {27, 27, 17, 28, true, true}, {27, 27, 17, 29, true, false}, {27, 27, 17, 28, false, false},
            {10, 10, 17, 21, true, true}, {10, 10, 17, 22, true, false}, {40, 20, 17, 41, true, true},
        };
        // The pairs sit on either side of the limit, which itself counts as reached. With 27 the
        // extra height is 11, and 11 + 17 = 28, so a clock of 28 moves down and one of 29 stays.
        // Sizes of 10 still give 4 + 17 = 21, and a time of 40 above a title of 20 gives 24 + 17 =
        // 41. A hidden clock never counts as being in the second row.
        for (const auto& c : cases) {
            AppUiState ui;
            ui.topTimeFontSize = c.time;
            ui.topTitleFontSize = c.title;
            ui.parallelNamesFontSize = c.parallel;
            ui.topClockFontSize = c.clock;
            ui.showTopClock = c.show;
            EXPECT_EQ(ui::TopClockInSecondRow(ui, 4.0f), c.below) << c.time << " " << c.clock << " " << c.show;
        }
    });
}

// Colour 0 means no colour of its own and gives the grey set. Any other colour is drawn opaque
// whatever its alpha: at rest at 85 % (200 becomes 170), hovered unchanged, and held about 45 % of
// the way to white (100 becomes 169). Held takes precedence and needs no hover.
TEST(TopBarMeasures, ButtonColours) {
    struct {
        ImU32 colour;
        bool hovered, held;
        ImU32 expected;
    } cases[] = {
        {0, false, false, IM_COL32(160, 164, 168, 255)},
        {0, true, false, IM_COL32(215, 218, 221, 255)},
        {0, true, true, IM_COL32(235, 235, 235, 255)},
        {IM_COL32(200, 100, 0, 80), false, false, IM_COL32(170, 85, 0, 255)},
        {IM_COL32(200, 100, 0, 80), true, false, IM_COL32(200, 100, 0, 255)},
        {IM_COL32(200, 100, 0, 80), false, true, IM_COL32(224, 169, 114, 255)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::TopButtonColor(c.colour, c.hovered, c.held), c.expected) << c.colour << c.hovered << c.held;
}

// A long name rests 1.5 s at its start, scrolls at 30 px/s and starts its rest
// again once a whole cycle has passed; frame steps over 0.1 s count as 0.1 s.
TEST(TopBarMarquee, RestsScrollsAndRestarts) {
    float offset = 0, hold = 0;
    const float cycle = 40.0f;
    int restingFrames = 0;
    // The bound of 100 ends the loop if the text never starts to move. The tolerance below allows
    // for one frame more or less, because repeated sums of 0.1 do not land exactly on 1.5.
    while (offset == 0 && restingFrames < 100) {
        ui::MarqueeAdvance(offset, hold, cycle, 0.5f); // clamped to 0.1
        ++restingFrames;
    }
    EXPECT_NEAR((restingFrames - 1) * 0.1, 1.5, 0.11); // 1.5 s of rest, then the first step
    EXPECT_NEAR(offset, 3.0f, 1e-4);
    ui::MarqueeAdvance(offset, hold, cycle, 0.1f);
    EXPECT_NEAR(offset, 6.0f, 1e-4);
    ui::MarqueeAdvance(offset, hold, cycle, -1.0f); // a negative step stands still
    EXPECT_NEAR(offset, 6.0f, 1e-4);
    // Eleven steps of 3 px take the offset from 6 to 39, just short of the cycle of 40. The next
    // step would reach 42, and the offset then returns to 0 instead of keeping the surplus 2.
    for (int i = 0; i < 11; ++i)
        ui::MarqueeAdvance(offset, hold, cycle, 0.1f);
    EXPECT_NEAR(offset, 39.0f, 1e-3);
    ui::MarqueeAdvance(offset, hold, cycle, 0.1f); // reaches the cycle: rest again
    EXPECT_EQ(offset, 0.0f);
    EXPECT_EQ(hold, 0.0f);
    // An offset left beyond a shorter cycle is wrapped into it first.
    offset = 50.0f;
    // A hold already past 1.5 s lets the text move at once: 50 wraps to 10, and one step of 3
    // makes 13.
    hold = 2.0f;
    ui::MarqueeAdvance(offset, hold, cycle, 0.1f);
    EXPECT_NEAR(offset, 13.0f, 1e-4);
}

// The marquee keeps its state per id in the window and starts over when its
// text changes; a text that fits never moves.
TEST(TopBarMarquee, NewTextStartsOver) {
    testsupport::HeadlessImGui imgui(400, 200);
    // At 0.1 s a frame, thirty frames last 3 s: about half of that is the rest, and the remainder
    // scrolls roughly 45 px, clear of the 30 checked below.
    ImGui::GetIO().DeltaTime = 0.1f;
    const std::string longText(60, 'W');
    float offset = 0;
    auto draw = [&](const std::string& text) {
        imgui.frame([&] {
            ImGui::Begin("m");
            ui::MarqueeText("mq", text, 100.0f, ImVec4(1, 1, 1, 1));
            // Reads the offset from where the widget stores it, under a key seeded with the
            // widget's id. Both the id and the storage belong to the current window, so this must
            // stay between Begin and End. A missing entry also reads as 0.
            offset = ImGui::GetStateStorage()->GetFloat(ImHashStr("marquee.offset", 0, ImGui::GetID("mq")), 0.0f);
            ImGui::End();
        });
    };
    for (int i = 0; i < 30; ++i)
        draw(longText);
    EXPECT_GT(offset, 30.0f);
    // One added letter is enough to count as new text, and the reset shows in the very first frame
    // drawn with it.
    draw(longText + "X");
    EXPECT_EQ(offset, 0.0f);
    for (int i = 0; i < 30; ++i)
        draw("short");
    EXPECT_EQ(offset, 0.0f);
}

TEST(TopBarRecorder, TooltipNamesTheFirstWarning) {
    // The statuses are built so that several causes overlap: the first has all three, and its copy
    // loses just the stopped input but keeps the failed write and the dropped blocks. The expected
    // order is thus input, disk write, dropped blocks, and last a general text for a warning
    // without a cause.
    ui::RecorderStatus both;
    both.warning = both.inputStopped = both.diskWriteFailed = true;
    both.droppedBlocks = 3;
    ui::RecorderStatus disk = both;
    disk.inputStopped = false;
    ui::RecorderStatus dropped;
    dropped.warning = true;
    dropped.droppedBlocks = 1;
    ui::RecorderStatus flagOnly;
    flagOnly.warning = true;
    ui::RecorderStatus running;
    running.recording = true;
    // Seconds are cut, not rounded: 65.9 s reads 01:05.
    running.recordedSeconds = 65.9;
    struct {
        ui::RecorderStatus status;
        const char* start;
    } cases[] = {
        {both, "POZOR: vstupní zařízení přestalo"}, {disk, "POZOR: zápis na disk selhal"},
        {dropped, "POZOR: disk nestíhá"},           {flagOnly, "POZOR: při poslední nahrávce"},
        {running, "Nahrávání běží (01:05)"},        {ui::RecorderStatus{}, "Nahrávání ze vstupů"},
    };
    // Finding the text at position 0 makes this a prefix check, so the rest of each tooltip may
    // change freely.
    for (const auto& c : cases)
        EXPECT_EQ(ui::RecordButtonTooltip(c.status).rfind(c.start, 0), 0u) << c.start;
}

// The start confirmation's estimate: bytes per second from the format, the
// rate (0 counts as 48000) and the armed channels; no duration and no split
// note without armed channels; no free-space lines when the space is unknown.
TEST(TopBarRecorder, StartConfirmationEstimates) {
    // Two 24-bit channels at 48000 Hz take 2 * 3 * 48000 = 288000 bytes a second, so 100 * 2^30
    // bytes last 103:33 h. One such channel fills about 4 GiB in 8:17 h, which is the split time.
    // A float channel at 96000 Hz takes 384000 bytes a second, so 2^30 bytes last 46 minutes and
    // no split is announced. With unknown space the split note is missing too.
    struct Case {
        const char* name;
        int armed, format, rate;
        bool known;
        uint64_t freeBytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"two channels, 24 bit, rate unknown",
         2,
         0,
         0,
         true,
         100ull << 30,
         {"Nahrávat 2 kanálů, 24bit PCM", "do složky: /rec", "Volné místo: 100 GB — vydrží 103:33 h",
          "Po 8:17 h se každý kanál rozdělí do dalšího souboru \"… (2).wav\"."}},
        {"one float channel, short of the split",
         1,
         1,
         96000,
         true,
         1ull << 30,
         {"Nahrávat 1 kanálů, 32bit float", "do složky: /rec", "Volné místo: 1.0 GB — vydrží 46 min"}},
        {"no channel armed",
         0,
         0,
         48000,
         true,
         5ull << 30,
         {"Nahrávat 0 kanálů, 24bit PCM", "do složky: /rec", "Není armovaný ani jeden kanál — nahraje se prázdno.",
          "Volné místo: 5.0 GB"}},
        {"free space unknown", 1, 0, 48000, false, 0, {"Nahrávat 1 kanálů, 24bit PCM", "do složky: /rec"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppUiState ui;
        ui.recording.folder = "/rec";
        ui.recording.format = c.format;
        // Four channels exist in every case, so the count in the first line has to come from the
        // armed flags and not from the size of the list.
        ui.recording.channels.resize(4);
        for (int i = 0; i < c.armed; ++i)
            ui.recording.channels[static_cast<size_t>(i)].armed = true;
        ui::RecorderStatus recorder;
        recorder.sampleRate = c.rate;
        std::vector<std::string> texts;
        for (const auto& line : ui::RecordStartLines(ui, recorder, c.known, c.freeBytes))
            texts.push_back(line.text);
        EXPECT_EQ(texts, c.lines);
    }
    AppUiState noFolder;
    // The folder is the second line in every case, hence index 1; without a folder the line says
    // so instead of ending blank.
    EXPECT_EQ(ui::RecordStartLines(noFolder, {}, true, 1ull << 30)[1].text, "do složky: (nenastavená!)");
}

// Fixture for tests that draw the bar with a player, an interface state and a recorder status. The
// layout it returns describes the latest draw, so a test that changes something must draw again
// before reading it.
class TopBarTest : public ::testing::Test {
protected:
    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i)
            env.frame(body);
    }
    void click(ImVec2 at, int button = 0) { env.click(at, body, button); }
    const ui::TopBarLayout& layout() { return ui::LastTopBarLayout(); }

    uitest::PlayerUi env;
    ui::RecorderStatus recorder;
    // Captures the fixture and not copies, so changes a test makes to the state or the recorder
    // show at the next draw.
    std::function<void()> body = [this] { ui::DrawTopBar(*env.player, env.state, recorder); };
};

// What the time shows: dashes without a playlist; elapsed time with its
// hundredths apart and the remaining time; dashes for the length of a live
// stream; and the playing playlist before the selected one.
TEST_F(TopBarTest, TimeAndName) {
    draw();
    EXPECT_EQ(layout().timeMain, "--:--");
    EXPECT_EQ(layout().timeFraction, "");
    EXPECT_EQ(layout().timeTail, " / --:--");
    EXPECT_EQ(layout().trackName, "");
    // With no playlist there is nothing to jump to, and the click must leave both the selection
    // and the scroll request alone.
    click(uitest::PlayerUi::Centre(layout().timeMin, layout().timeMax));
    EXPECT_EQ(env.state.selected, -1);
    EXPECT_FALSE(env.state.scrollToCursorRequest);

    Playlist& a = env.addPlaylist("A");
    Playlist& b = env.addPlaylist("B");
    env.state.selected = 0;
    // Track indices start at 0 while the titles count from 1, so index 1 is "A 2". The track is
    // loaded but not playing, which is enough for the selected playlist to be shown.
    ASSERT_TRUE(a.loadTrack(1));
    a.seek(2.25);
    draw();
    EXPECT_EQ(layout().timeMain, "0:02");
    EXPECT_EQ(layout().timeFraction, ".25");
    EXPECT_EQ(layout().timeTail, " / -0:10");
    EXPECT_EQ(layout().trackName, "A 2");

    // A stays selected while B plays, so the name changing to "B 1" proves that playing outranks
    // selection.
    b.playTrack(0, false, true);
    env.pump();
    ASSERT_TRUE(b.isPlaying());
    draw();
    EXPECT_EQ(layout().trackName, "B 1");

    b.tracks[0].stream = b.tracks[0].streamLive = true;
    draw();
    EXPECT_EQ(layout().timeTail, " / --:--");
}

// Clicking the time or the name of the shown track selects its playlist and
// puts the cursor on the track.
TEST_F(TopBarTest, ClickingTheTimeOrNameJumpsToTheTrack) {
    env.addPlaylist("A");
    Playlist& b = env.addPlaylist("B");
    b.playTrack(1, false, true);
    env.pump();
    for (bool onName : {false, true}) {
        SCOPED_TRACE(onName ? "name" : "time");
        // Everything the click should change is first set to something else, the cursor included,
        // since the playing track is 1. Otherwise the second pass could succeed on what the first
        // one left behind.
        env.state.selected = 0;
        env.state.focusSelectedTab = env.state.scrollToCursorRequest = false;
        b.setCursor(0);
        draw();
        click(onName ? uitest::PlayerUi::Centre(layout().nameMin, layout().nameMax)
                     : uitest::PlayerUi::Centre(layout().timeMin, layout().timeMax));
        EXPECT_EQ(env.state.selected, 1);
        EXPECT_TRUE(env.state.focusSelectedTab);
        EXPECT_TRUE(env.state.scrollToCursorRequest);
        EXPECT_EQ(b.cursor, 1);
    }
}

TEST_F(TopBarTest, ButtonsLeaveTheirRequests) {
    // Each row pairs the rectangle to click and the mouse button with the flag expected from it.
    // The record button appears twice: the left button toggles recording, the right one asks for
    // its settings.
    struct {
        const char* name;
        ImVec2 ui::TopBarLayout::*min;
        ImVec2 ui::TopBarLayout::*max;
        int button;
        bool AppUiState::*request;
    } cases[] = {
        {"record", &ui::TopBarLayout::recMin, &ui::TopBarLayout::recMax, 0, &AppUiState::recordToggleRequested},
        {"record settings", &ui::TopBarLayout::recMin, &ui::TopBarLayout::recMax, 1,
         &AppUiState::recordSettingsRequest},
        {"help", &ui::TopBarLayout::helpMin, &ui::TopBarLayout::helpMax, 0, &AppUiState::openHelpRequest},
        {"settings", &ui::TopBarLayout::gearMin, &ui::TopBarLayout::gearMax, 0, &AppUiState::settingsOpenRequested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.state = AppUiState{};
        draw();
        // Copied, because the click draws further frames and the layout reference follows the
        // latest draw.
        const ui::TopBarLayout l = layout();
        EXPECT_LT(l.nameMax.x, l.recMin.x); // the buttons sit right of the name
        click(uitest::PlayerUi::Centre(l.*c.min, l.*c.max), c.button);
        EXPECT_TRUE(env.state.*c.request);
        // Counts the flags of all rows, so a click that also triggers a neighbouring button's
        // request fails here.
        int set = 0;
        for (const auto& other : cases)
            set += env.state.*other.request ? 1 : 0;
        EXPECT_EQ(set, 1);
    }
}

// The second row names the parallel playlists' tracks, each at most ten "W"
// wide even when the row has room; a click selects that playlist.
TEST_F(TopBarTest, ParallelNames) {
    env.addPlaylist("Main");
    Playlist& p1 = env.addPlaylist("P1", 1, true);
    Playlist& p2 = env.addPlaylist("P2", 1, true);
    env.addPlaylist("P3", 1, true).current = -1; // no current track: not named
    p1.tracks[0].title = std::string(40, 'W');
    env.state.selected = 0;
    draw();
    ASSERT_EQ(layout().parallelNames.size(), 2u);
    // The number stored with a name is the playlist's index in the player, where "Main" is 0.
    // Forty letters exceed the limit of ten, so the text has to end in dots.
    const auto first = layout().parallelNames[0];
    EXPECT_EQ(first.playlist, 1);
    EXPECT_EQ(first.text.substr(first.text.size() - 3), "...");
    float cap = 0;
    // The limit is measured inside a frame and at the font size of the second row; the scale is
    // the wanted size divided by the current one. The half pixel below absorbs rounding.
    env.frame([&] {
        ImGui::SetWindowFontScale(env.state.parallelNamesFontSize / ImGui::GetFontSize());
        cap = ImGui::CalcTextSize("WWWWWWWWWW").x;
    });
    EXPECT_LE(first.max.x - first.min.x, cap + 0.5f);
    EXPECT_EQ(layout().parallelNames[1].text, "P2 1");
    click(uitest::PlayerUi::Centre(layout().parallelNames[1].min, layout().parallelNames[1].max));
    EXPECT_EQ(env.state.selected, 2);
    EXPECT_TRUE(env.state.focusSelectedTab);
    EXPECT_TRUE(env.state.scrollToCursorRequest);
    EXPECT_EQ(p2.cursor, 0);
}

// Each confirmation opens while it is asked for and its two answers leave the
// right members; an ask withdrawn elsewhere closes its dialog.
TEST_F(TopBarTest, Confirmations) {
    ImGuiIO& io = ImGui::GetIO();
    const int left = 37, enter = 13;
    io.KeyMap[ImGuiKey_LeftArrow] = left;
    io.KeyMap[ImGuiKey_Enter] = enter;
    // Holds the key for one frame and releases it in the next, so that a following press counts as
    // a new one.
    auto press = [&](int key) {
        io.KeysDown[key] = true;
        draw();
        io.KeysDown[key] = false;
        draw();
    };
    // A row tells how to ask, whether to pick the first button, and what must hold afterwards.
    // Each check wants the question withdrawn as well as the right result flag, because a cancel
    // clears the question too. For recording, 1 asks to start, 2 asks to stop and 0 asks nothing.
    struct Case {
        const char* name;
        std::function<void(AppUiState&)> ask;
        bool first;
        std::function<bool(const AppUiState&)> answered;
    } cases[] = {
        {"start recording, yes", [](AppUiState& s) { s.recordConfirm = 1; }, true,
         [](const AppUiState& s) { return s.recordConfirm == 0 && s.recordConfirmed; }},
        {"stop recording, cancel", [](AppUiState& s) { s.recordConfirm = 2; }, false,
         [](const AppUiState& s) { return s.recordConfirm == 0 && !s.recordConfirmed; }},
        {"quit while recording, finish", [](AppUiState& s) { s.askFinishRecordingOnQuit = true; }, true,
         [](const AppUiState& s) { return !s.askFinishRecordingOnQuit && s.finishRecordingAndQuit; }},
        {"quit while recording, keep recording", [](AppUiState& s) { s.askFinishRecordingOnQuit = true; }, false,
         [](const AppUiState& s) { return !s.askFinishRecordingOnQuit && !s.finishRecordingAndQuit; }},
        {"quit while playing, quit", [](AppUiState& s) { s.askQuitWhilePlaying = true; }, true,
         [](const AppUiState& s) { return !s.askQuitWhilePlaying && s.quitWhilePlayingConfirmed; }},
        {"quit while playing, keep playing", [](AppUiState& s) { s.askQuitWhilePlaying = true; }, false,
         [](const AppUiState& s) { return !s.askQuitWhilePlaying && !s.quitWhilePlayingConfirmed; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.state = AppUiState{};
        // Two frames let the dialog of the previous case go before checking that none is open;
        // after the question, two more let the new one open before keys arrive.
        draw(2);
        EXPECT_FALSE(ui::IsModalPopupOpen());
        c.ask(env.state);
        draw(2);
        EXPECT_TRUE(ui::IsModalPopupOpen());
        // The focus starts on the second, declining button, so Enter alone declines and Left has
        // to come first to accept.
        if (c.first) press(left);
        press(enter);
        EXPECT_TRUE(c.answered(env.state));
        draw();
        EXPECT_FALSE(ui::IsModalPopupOpen());
    }
    // Here the question is taken back by clearing its flag, without any answer, and the dialog has
    // to notice this by itself.
    env.state.askQuitWhilePlaying = true;
    draw(2);
    EXPECT_TRUE(ui::IsModalPopupOpen());
    env.state.askQuitWhilePlaying = false;
    draw(2);
    EXPECT_FALSE(ui::IsModalPopupOpen());
}

// In a small main window (560 x 760) the confirmations stay inside it: a long folder name wraps instead of running
// past the window's edge, and the buttons stay on the screen.
TEST(TopBarConfirmationSize, StaysInsideASmallWindow) {
    uitest::PlayerUi env(560, 760);
    ui::RecorderStatus recorder;
    // The long run of one letter has no space to break at, so wrapping at word ends alone would
    // not be enough.
    env.state.recording.folder = "/media/nahravky/" + std::string(120, 'x') + "/koncert";
    env.state.recording.channels.resize(2);
    env.state.recording.channels[0].armed = true;
    const auto body = [&] { ui::DrawTopBar(*env.player, env.state, recorder); };
    for (const auto& ask : std::vector<std::function<void(AppUiState&)>>{
             [](AppUiState& s) { s.recordConfirm = 1; }, [](AppUiState& s) { s.askFinishRecordingOnQuit = true; }}) {
        // Both dialogs share one environment, so the earlier question is cleared first; otherwise
        // its dialog would still be asked for while the second is measured.
        env.state.recordConfirm = 0;
        env.state.askFinishRecordingOnQuit = false;
        ask(env.state);
        // An automatically sized window takes its size from the contents of an earlier frame, so
        // position and size need a few frames to settle before they are measured.
        for (int i = 0; i < 4; ++i)
            env.frame(body);
        ASSERT_TRUE(ui::IsModalPopupOpen());
        const ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
        ASSERT_NE(popup, nullptr);
        SCOPED_TRACE(popup->Name);
        EXPECT_GE(popup->Pos.x, 0.0f);
        EXPECT_GE(popup->Pos.y, 0.0f);
        EXPECT_LE(popup->Pos.x + popup->Size.x, 560.0f);
        EXPECT_LE(popup->Pos.y + popup->Size.y, 760.0f);
        // Nothing drawn in it reaches past its right edge.
        EXPECT_LE(popup->ContentSize.x + 2 * ImGui::GetStyle().WindowPadding.x, popup->Size.x + 0.5f);
    }
}

} // namespace

// The global keyboard shortcuts driven through real key presses in a headless
// ImGui context, in the main window and in the detached playlist window.

#include "audio/sampler/pad_loading.h"
#include "audio/sampler/sampler.h"
#include "platform/gui_window.h"
#include "platform/key_codes.h"
#include "player_fixture.h"
#include "support/headless_imgui.h"
#include "ui/main/main_window.h"
#include "ui/main/shortcuts.h"
#include "ui/style/keyboard_owner.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <initializer_list>

namespace {

namespace k = platform::key;

struct Press {
    int key;
    bool ctrl = false, shift = false, alt = false;
};

enum class Window { Main, Detached };

class Shortcuts : public ::testing::Test, public uitest::PlayerFixture {
protected:
    void SetUp() override {
        ui::ResetMainWindowParts();
        // The tab bar and the track table would take their requests in the
        // same frame; here the requests stay visible.
        ui::GetMainWindowParts().playlistTabs = [](Player&, AppUiState& state) { return state.selected; };
        ui::GetMainWindowParts().tracksPane = [](Player&, AppUiState&, int, platform::PendingFileDrop*) {};
        ui::GetMainWindowParts().isForeground = [] { return true; };
    }
    void TearDown() override { ui::ResetMainWindowParts(); }

    // One frame of the window with the keys held (pressed in this frame), then
    // one frame with every key released, so the next press is a new one.
    void press(std::initializer_list<Press> keys, Window where = Window::Main,
               const std::function<void()>& alsoDraw = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        for (const Press& p : keys) {
            io.KeysDown[platform::key::ToSdlScancode(p.key)] = true;
            io.KeyCtrl = p.ctrl;
            io.KeyShift = p.shift;
            io.KeyAlt = p.alt;
        }
        frame(where, alsoDraw);
        for (const Press& p : keys)
            io.KeysDown[platform::key::ToSdlScancode(p.key)] = false;
        io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        frame(where, alsoDraw);
    }
    void frame(Window where, const std::function<void()>& alsoDraw = nullptr) {
        imgui.frame([&] {
            if (where == Window::Main)
                ui::DrawMainWindow(*player, ui, window);
            else
                ui::DrawPlaylistWindow(*player, ui, window);
            if (alsoDraw) alsoDraw();
        });
    }

    testsupport::HeadlessImGui imgui;
    platform::GuiWindow window;
};

// Each action handled here by its default key: it acts with exactly its
// modifiers, in both windows, and not with one modifier more.
TEST_F(Shortcuts, DefaultKeysActInBothWindowsWithExactModifiers) {
    struct Case {
        const char* action;
        Press key;
        std::function<void(Shortcuts&)> prepare;
        std::function<bool(Shortcuts&)> acted;
    };
    const Case cases[] = {
        {"playPause", {k::Space}, nullptr, [](Shortcuts& t) { return t.pl(0).active; }},
        {"stopSoloPlaylist",
         {k::Keypad0},
         [](Shortcuts& t) { t.start(1); },
         [](Shortcuts& t) {
             t.pump();
             t.pump();
             return !t.pl(1).isPlaying();
         }},
        {"volumeUp",
         {k::KeypadAdd},
         [](Shortcuts& t) { t.pl(0).engine.setVolume(0.1f); },
         [](Shortcuts& t) { return t.pl(0).engine.volume() > 0.1f; }},
        {"volumeDown",
         {k::KeypadSubtract},
         [](Shortcuts& t) { t.pl(0).engine.setVolume(0.5f); },
         [](Shortcuts& t) { return t.pl(0).engine.volume() < 0.5f; }},
        {"nextPlaylist",
         {k::RightArrow},
         nullptr,
         [](Shortcuts& t) { return t.ui.selected == 1 && t.ui.focusSelectedTab; }},
        {"prevPlaylist", {k::LeftArrow}, nullptr, [](Shortcuts& t) { return t.ui.selected == 2; }},
        {"jumpToPlaying",
         {k::KeypadDivide},
         [](Shortcuts& t) { t.start(2); },
         [](Shortcuts& t) { return t.ui.selected == 2 && t.pl(2).cursor == t.pl(2).current; }},
        {"renamePlaylist", {k::F3}, nullptr, [](Shortcuts& t) { return t.ui.renameTabRequest == 0; }},
        {"refreshFileList", {k::F4}, nullptr, [](Shortcuts& t) { return t.ui.refreshFilesRequest == 0; }},
        {"searchPlaylist",
         {k::F, true},
         nullptr,
         [](Shortcuts& t) { return t.ui.searchOpen && t.ui.searchFocusRequest; }},
        {"toggleSampler", {k::S, true, true}, nullptr, [](Shortcuts& t) { return t.ui.samplerVisible; }},
        {"lightingWindow", {k::L, true, true}, nullptr, [](Shortcuts& t) { return t.ui.lightingOpen; }},
        {"outputWindows", {k::V, true, true}, nullptr, [](Shortcuts& t) { return t.ui.outputWindowsOn; }},
        {"toggleSubtitles", {k::T, true}, nullptr, [](Shortcuts& t) { return !t.ui.subtitlesOn; }},
        {"videoWindow", {k::V}, nullptr, [](Shortcuts& t) { return t.ui.togglePictureWindow == 0; }},
        {"togglePlaylist",
         {k::P, true, true},
         nullptr,
         [](Shortcuts& t) { return t.ui.playlistVisibleToggleRequested; }},
    };
    for (const Case& c : cases) {
        for (Window where : {Window::Main, Window::Detached}) {
            for (bool extraModifier : {false, true}) {
                SCOPED_TRACE(std::string(c.action) + (where == Window::Main ? " main" : " detached") +
                             (extraModifier ? " +Alt" : ""));
                reset();
                if (c.prepare) c.prepare(*this);
                Press key = c.key;
                key.alt = extraModifier;
                press({key}, where);
                EXPECT_EQ(c.acted(*this), !extraModifier);
            }
        }
    }
}

// Two bindings of one action pressed in the same frame act once: Space and P
// both bound to play/pause start the playlist instead of starting and pausing.
TEST_F(Shortcuts, KeyBoundTwiceActsOnce) {
    ui.shortcuts.playPause.secondary = KeyShortcut{k::P, false, false, false};
    press({{k::Space}, {k::P}});
    pump();
    EXPECT_TRUE(pl(0).isPlaying());
    // Either key alone toggles.
    press({{k::P}});
    pump();
    EXPECT_FALSE(pl(0).isPlaying());
}

// Space with another, non-parallel playlist started pauses that one; a
// parallel one does not take the key.
TEST_F(Shortcuts, PlayPauseGoesToTheStartedPlaylist) {
    start(1);
    press({{k::Space}});
    pump();
    EXPECT_FALSE(pl(0).active);
    EXPECT_FALSE(pl(1).isPlaying());

    reset();
    pl(1).parallel = true;
    start(1);
    press({{k::Space}});
    pump();
    EXPECT_TRUE(pl(0).isPlaying());
}

// No shortcut acts while a text field has the keyboard or a modal is open.
TEST_F(Shortcuts, TextFieldsAndModalsKeepTheKeys) {
    char text[32] = "";
    bool focusOnce = true;
    auto field = [&] {
        ImGui::Begin("pole");
        if (focusOnce) ImGui::SetKeyboardFocusHere();
        focusOnce = false;
        ImGui::InputText("##text", text, sizeof text);
        ImGui::End();
    };
    frame(Window::Main, field);
    frame(Window::Main, field);
    press({{k::Space}}, Window::Main, field);
    EXPECT_FALSE(pl(0).active);

    bool modalOpen = true;
    auto modal = [&] {
        if (modalOpen && !ImGui::IsPopupOpen("dotaz")) ImGui::OpenPopup("dotaz");
        if (ImGui::BeginPopupModal("dotaz")) {
            if (!modalOpen) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    };
    frame(Window::Detached, modal);
    press({{k::Space}}, Window::Detached, modal);
    EXPECT_FALSE(pl(0).active);
    modalOpen = false;
    frame(Window::Detached, modal);
    press({{k::Space}}, Window::Detached, modal);
    EXPECT_TRUE(pl(0).active);
}

TEST_F(Shortcuts, LoopCyclesThroughBothModesAndBack) {
    ui.shortcuts.loop.primary = KeyShortcut{k::L, false, false, false};
    const std::pair<bool, bool> expected[] = {{true, false}, {false, true}, {false, false}};
    for (const auto& [loop, loopOne] : expected) {
        press({{k::L}});
        EXPECT_EQ(pl(0).loop, loop);
        EXPECT_EQ(pl(0).loopOne, loopOne);
    }
}

// A chord with L belongs to its shortcut alone: the player pane's own L key
// (the loop region of the playing track) reacts only to L without modifiers.
TEST_F(Shortcuts, ChordsWithLLeaveThePanesLoopKeyAlone) {
    struct Case {
        const char* name;
        Press key;
        bool lighting, playlistLoop, loopRegion;
    } cases[] = {
        {"Ctrl+Shift+L opens the lighting window", {k::L, true, true}, true, false, false},
        {"Ctrl+L bound to the playlist loop", {k::L, true}, false, true, false},
        {"Alt+L bound to nothing", {k::L, false, false, true}, false, false, false},
        {"L alone switches the loop region", {k::L}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ui.shortcuts.loop.primary = KeyShortcut{k::L, true, false, false};
        start(0);
        frame(Window::Main);
        press({c.key});
        EXPECT_EQ(ui.lightingOpen, c.lighting);
        EXPECT_EQ(pl(0).loop, c.playlistLoop);
        EXPECT_EQ(pl(0).tracks[pl(0).current].loopEnabled, c.loopRegion);
    }
}

// The 40 dB volume fader: a step from the top stays at 1, a step down from
// -40 dB reaches silence, and linked volumes follow the selected playlist.
TEST_F(Shortcuts, VolumeStepsOnTheFader) {
    struct Case {
        float from;
        Press key;
        float to;
    } cases[] = {{1.0f, {k::KeypadAdd}, 1.0f},
                 {0.01f, {k::KeypadSubtract}, 0.0f},
                 {0.1f, {k::KeypadAdd}, std::pow(10.0f, -0.9f)},  // -20 dB + 2 dB
                 {0.0f, {k::KeypadAdd}, std::pow(10.0f, -1.9f)}}; // the first step above silence
    for (const Case& c : cases) {
        pl(0).engine.setVolume(c.from);
        press({c.key});
        EXPECT_NEAR(pl(0).engine.volume(), c.to, 1e-4) << c.from;
    }
    ui.linkAllVolumes = true;
    pl(1).engine.setVolume(0.9f);
    pl(0).engine.setVolume(1.0f);
    press({{k::KeypadSubtract}});
    EXPECT_FLOAT_EQ(pl(1).engine.volume(), pl(0).engine.volume());
    EXPECT_LT(pl(0).engine.volume(), 1.0f);
}

// Up and Down move the cursor row when the setting allows; Shift extends the
// selection from the anchor; the search box and a modifier keep the rows.
TEST_F(Shortcuts, ArrowNavigation) {
    struct Case {
        const char* name;
        bool enabled;
        int cursor, anchor;
        Press key;
        int newCursor;
        std::vector<int> selection;
        bool moved;
    } cases[] = {
        {"down without cursor", true, -1, -1, {k::DownArrow}, 0, {}, true},
        {"up without cursor", true, -1, -1, {k::UpArrow}, 4, {}, true},
        {"down on the last row", true, 4, 4, {k::DownArrow}, 4, {}, true},
        {"up on the first row", true, 0, 0, {k::UpArrow}, 0, {}, true},
        {"shift down without anchor", true, 3, -1, {k::DownArrow, false, true}, 4, {3, 4}, true},
        {"shift up from the anchor", true, 2, 2, {k::UpArrow, false, true}, 1, {1, 2}, true},
        {"setting off", false, 2, 2, {k::DownArrow}, 2, {7}, false},
        {"alt held", true, 2, 2, {k::DownArrow, false, false, true}, 2, {7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.shortcuts.arrowsNavigatePlaylist = c.enabled;
        pl(0).cursor = c.cursor;
        pl(0).anchor = c.anchor;
        pl(0).selection = {7}; // cleared by every move
        ui.scrollToCursorRequest = false;
        press({c.key}, Window::Detached);
        EXPECT_EQ(pl(0).cursor, c.newCursor);
        EXPECT_EQ(pl(0).selection, c.selection);
        EXPECT_EQ(ui.scrollToCursorRequest, c.moved);
    }
    ui.shortcuts.arrowsNavigatePlaylist = true;
    ui.searchOpen = true;
    pl(0).cursor = 1;
    press({{k::DownArrow}});
    EXPECT_EQ(pl(0).cursor, 1);
}

// Ctrl+Up/Down move the selected tracks as a block; Ctrl+Left/Right seek 5 s,
// but not on a locked or live item.
TEST_F(Shortcuts, CtrlArrowsMoveTracksAndSeek) {
    const std::string second = pl(0).tracks[2].path;
    pl(0).cursor = 2;
    pl(0).selection = {2};
    press({{k::UpArrow, true}});
    EXPECT_EQ(pl(0).tracks[1].path, second);
    EXPECT_TRUE(ui.scrollToCursorRequest);

    start(0);
    const double from = pl(0).position();
    press({{k::RightArrow, true}});
    EXPECT_NEAR(pl(0).position(), from + 5.0, 0.1);
    press({{k::LeftArrow, true}});
    EXPECT_NEAR(pl(0).position(), from, 0.1);
    press({{k::LeftArrow, true}});
    EXPECT_NEAR(pl(0).position(), 0.0, 0.05); // kept within the item
    for (auto lock :
         {+[](Playlist& p) { p.seekLocked = true; }, +[](Playlist& p) { p.tracks[p.current].streamLive = true; }}) {
        reset();
        start(0);
        lock(pl(0));
        const double before = pl(0).position();
        press({{k::RightArrow, true}});
        EXPECT_NEAR(pl(0).position(), before, 0.05);
    }
}

// Switching playlists follows the tab order after repairing it.
TEST_F(Shortcuts, NextPlaylistRepairsTheTabOrder) {
    ui.playlistTabOrder = {2, 0, 2, 7};
    press({{k::RightArrow}});
    EXPECT_EQ(ui.playlistTabOrder, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(ui.selected, 1);
    press({{k::RightArrow}});
    EXPECT_EQ(ui.selected, 2); // wraps to the first entry
    press({{k::LeftArrow}});
    EXPECT_EQ(ui.selected, 1);

    reset(1);
    press({{k::RightArrow}});
    EXPECT_EQ(ui.selected, 0);
}

// Only the first playing non-parallel playlist counts for jumpToPlaying, and
// with none playing nothing moves.
TEST_F(Shortcuts, JumpToPlaying) {
    ui.selected = 1;
    press({{k::KeypadDivide}});
    EXPECT_EQ(ui.selected, 1);
    EXPECT_FALSE(ui.focusSelectedTab);

    pl(0).parallel = true;
    start(0);
    start(2);
    pl(2).current = 3;
    press({{k::KeypadDivide}});
    EXPECT_EQ(ui.selected, 2);
    EXPECT_EQ(pl(2).cursor, 3);
    EXPECT_TRUE(ui.scrollToCursorRequest);
}

// A stop of the solo playlist spares parallel playlists.
TEST_F(Shortcuts, StopSoloSparesParallelPlaylists) {
    pl(1).parallel = true;
    start(1);
    press({{k::Keypad0}});
    pump();
    EXPECT_TRUE(pl(1).isPlaying());
}

TEST_F(Shortcuts, DetachToggleFollowsTheDetachedFlag) {
    ui.shortcuts.togglePlaylistDetach.primary = KeyShortcut{k::D, true, false, false};
    press({{k::D, true}});
    EXPECT_TRUE(ui.playlistDetachRequested);
    ui.playlistDetached = true;
    press({{k::D, true}}, Window::Detached);
    EXPECT_TRUE(ui.playlistDockRequested);
}

// The sampler's keys go with the shortcuts to every window that takes them: a keypad key plays its pad in the main
// window and in the detached playlist window, with Ctrl, Shift or Alt held and under a modal dialog; the stop key
// stops every pad there. A text field that has the keyboard keeps them all.
TEST_F(Shortcuts, SamplerKeysActInEveryWindowWithAnyModifier) {
    audio::Sampler sampler;
    ASSERT_TRUE(sampler.openWithoutOutput(48000, 2));
    ASSERT_TRUE(samplertest::LoadPadAndSettle(sampler, 3, files[0]));
    ui::GetMainWindowParts().sampler = [&sampler] { return &sampler; };
    bool modalOpen = false;
    auto modal = [&] {
        if (modalOpen && !ImGui::IsPopupOpen("dotaz")) ImGui::OpenPopup("dotaz");
        if (ImGui::BeginPopupModal("dotaz")) {
            if (!modalOpen) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    };
    struct Case {
        const char* name;
        Window where;
        Press key;
        bool underModal;
    };
    const Case cases[] = {
        {"main", Window::Main, {k::Keypad4}, false},
        {"detached", Window::Detached, {k::Keypad4}, false},
        {"detached with Ctrl", Window::Detached, {k::Keypad4, true}, false},
        {"main with Shift", Window::Main, {k::Keypad4, false, true}, false},
        {"detached with Alt", Window::Detached, {k::Keypad4, false, false, true}, false},
        {"main with Ctrl+Shift+Alt", Window::Main, {k::Keypad4, true, true, true}, false},
        {"detached under a modal", Window::Detached, {k::Keypad4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modalOpen = c.underModal;
        frame(c.where, modal);
        press({c.key}, c.where, modal);
        EXPECT_TRUE(sampler.isPadPlaying(3));
        press({{k::KeypadDecimal}}, c.where, modal);
        EXPECT_FALSE(sampler.isPadPlaying(3));
        modalOpen = false;
        frame(c.where, modal);
    }

    char text[32] = "";
    bool focusOnce = true;
    auto field = [&] {
        ImGui::Begin("pole");
        if (focusOnce) ImGui::SetKeyboardFocusHere();
        focusOnce = false;
        ImGui::InputText("##text", text, sizeof text);
        ImGui::End();
    };
    frame(Window::Detached, field);
    frame(Window::Detached, field);
    press({{k::Keypad4}}, Window::Detached, field);
    EXPECT_FALSE(sampler.isPadPlaying(3));
    sampler.triggerPad(3);
    press({{k::KeypadDecimal}}, Window::Detached, field);
    EXPECT_TRUE(sampler.isPadPlaying(3));
}

// A dialog that took a frame's keys took them in its own window only: a window whose context is made later where an
// ended one was in memory (a tool window closed and opened again) counts its frames from the start again, and the
// frame the old one's dialog took must not hold back the keys of the new one's same frame.
TEST(FrameKeys, TakenKeysEndWithTheirWindow) {
    bool sameAddressMet = false;
    for (int attempt = 0; attempt < 20 && !sameAddressMet; ++attempt) {
        ImGuiContext* old = nullptr;
        {
            testsupport::HeadlessImGui window;
            window.frame([] {});
            window.frame([&] {
                old = ImGui::GetCurrentContext();
                ui::TakeFrameKeys();
                EXPECT_TRUE(ui::FrameKeysTaken());
                EXPECT_TRUE(ui::ShortcutsBlocked());
            });
        }
        testsupport::HeadlessImGui window;
        window.frame([] {});
        window.frame([&] {
            sameAddressMet = ImGui::GetCurrentContext() == old;
            EXPECT_FALSE(ui::FrameKeysTaken());
            EXPECT_FALSE(ui::ShortcutsBlocked());
        });
    }
    EXPECT_TRUE(sameAddressMet) << "no context was made where an ended one was";
}

} // namespace

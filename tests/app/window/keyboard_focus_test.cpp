// Keys go where the user types, on a real X server with and without a window
// manager (openbox), each on a display of the test's own. The user's input
// comes from xdotool, which types into whichever window has the keyboard, so
// a window that never got the keyboard fails here as it fails for a user.
#include "app/frame_body.h"
#include "app/window_frames.h"
#include "audio/sampler/sampler.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/main/sampler_strip.h"
#include "ui/main/track_bulk_settings.h"
#include "ui/main/track_confirmations.h"
#include "ui/main/widgets.h"
#include "ui/player_fixture.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

class KeyboardFocus : public ::testing::TestWithParam<bool>, public uitest::PlayerFixture {
protected:
    KeyboardFocus() : uitest::PlayerFixture(1, 3, 8.0) {}
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
        ASSERT_TRUE(main.create("Ulvo", 900, 600, true));
        main.acceptsShowExisting = true;
        main.makeCurrent();
        ImGui::StyleColorsDark();
        ui::ApplyDefaultPalette();
        ui.largeBoldFont = ui::LoadFonts(false);
        ui.inactiveOverlay = false;
        ctx = std::make_unique<FrameContext>(main, *player, ui);
        ctx->passOk = &passOk;
        ctx->popupPrecreated = true;
        ctx->drawMainWindowFrame = [this] { DrawMainWindowFrame(*ctx); };
        ASSERT_TRUE(x11.ok());
        ASSERT_NE(x11.waitForWindow("Ulvo", 10000), 0u);
        // With a manager it hands the new window the keyboard; without one the window takes it itself.
        ASSERT_TRUE(runUntil([&] { return main.hasFocus(); })) << "the main window never got the keyboard";
    }
    void TearDown() override {
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    void pass() {
        platform::PumpWindowEvents();
        RunFrame(*ctx);
        pump();
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pass();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Runs xdotool with the arguments while the program keeps drawing; true when it succeeded.
    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
        int status = 0;
        bool ended = false;
        runUntil([&] { return (ended = waitpid(pid, &status, WNOHANG) == pid); }, 30s);
        if (!ended) waitpid(pid, &status, 0);
        // A few more passes take the last keys.
        for (int i = 0; i < 10; ++i) {
            pass();
            std::this_thread::sleep_for(5ms);
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Runs xdotool while the program draws no frame: every key it sends arrives between two frames.
    bool xdotoolBetweenFrames(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Nothing of the show moved: no playlist started, the video window is neither asked for nor open.
    void expectShowUntouched() {
        for (auto& p : player->playlists) {
            EXPECT_FALSE(p->active) << p->name << " was started by a typed key";
            EXPECT_FALSE(p->isPlaying());
        }
        EXPECT_EQ(ui.togglePictureWindow, -1) << "a typed 'v' asked for the video window";
        EXPECT_FALSE(ctx->videoWindow) << "the video window opened";
    }

    testsupport::PrivateDisplay display{GetParam()};
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    platform::GuiWindow main;
    std::unique_ptr<FrameContext> ctx;
    bool passOk = false;
};

// The control for the tests below: a key typed into the main window reaches
// its shortcuts (Space plays), on a bare server as under a manager.
TEST_P(KeyboardFocus, SpaceInTheMainWindowPlays) {
    ASSERT_TRUE(xdotool({"key", "space"}));
    EXPECT_TRUE(runUntil([&] { return pl(0).active; })) << "Space did not start the playlist";
}

// Chords that a macro pad sends faster than a frame: each one acts exactly
// once, with its own modifiers. Ctrl+Shift+S twice in one gap shows and hides
// the sampler; Ctrl+Shift+L then L alone open the lighting window and switch
// the loop region of the playing track, each doing only its own part.
TEST_P(KeyboardFocus, ChordsFasterThanAFrameActOnceEach) {
    for (int i = 0; i < 5; ++i)
        pass();
    // Twice in one gap: shown, then hidden again.
    ASSERT_TRUE(xdotoolBetweenFrames({"key", "ctrl+shift+s", "ctrl+shift+s"}));
    bool shown = false;
    for (int i = 0; i < 10; ++i) {
        pass();
        shown = shown || ui.samplerVisible;
    }
    EXPECT_TRUE(shown) << "both chords were lost";
    EXPECT_FALSE(ui.samplerVisible) << "one of two chords was lost";

    // Once: shown, and it stays so.
    ASSERT_TRUE(xdotoolBetweenFrames({"key", "ctrl+shift+s"}));
    ASSERT_TRUE(runUntil([&] { return ui.samplerVisible; })) << "the chord was lost";
    for (int i = 0; i < 10; ++i)
        pass();
    EXPECT_TRUE(ui.samplerVisible) << "the chord acted twice";

    pl(0).playTrack(0, false, false);
    ASSERT_TRUE(runUntil([&] { return pl(0).isPlaying(); }));
    ASSERT_TRUE(xdotoolBetweenFrames({"key", "ctrl+shift+l", "l"}));
    for (int i = 0; i < 10; ++i)
        pass();
    EXPECT_TRUE(ui.lightingOpen);
    EXPECT_TRUE(pl(0).tracks[pl(0).current].loopEnabled) << "L alone did not switch the loop region";
    ASSERT_TRUE(xdotoolBetweenFrames({"key", "ctrl+shift+l"}));
    for (int i = 0; i < 10; ++i)
        pass();
    EXPECT_FALSE(ui.lightingOpen);
    EXPECT_TRUE(pl(0).tracks[pl(0).current].loopEnabled) << "Ctrl+Shift+L switched the loop region";

    // L let go and Ctrl+Shift+L pressed within the same millisecond, as a macro pad sends them: still two chords.
    ASSERT_TRUE(x11.pressChord({"l"}, 5));
    ASSERT_TRUE(x11.pressChord({"Control_L", "Shift_L", "l"}, 5));
    for (int i = 0; i < 10; ++i)
        pass();
    EXPECT_TRUE(ui.lightingOpen) << "the chord right after L was lost";
    EXPECT_FALSE(pl(0).tracks[pl(0).current].loopEnabled) << "L did not switch the loop region";
}

// The rename popup takes the keyboard when it opens: a name with a space, a
// "v" and digits lands in its field, Enter renames the file, and nothing of
// the show reacts to the keys. The main window has the keyboard again after.
TEST_P(KeyboardFocus, TypingIntoTheRenamePopupStaysInItsField) {
    main.makeCurrent(); // the anchor is in the main window's coordinates
    ui::OpenTrackRenameFile(*player, pl(0), ui, 1, ImVec2(40, 120), ImVec2(200, 140));
    ASSERT_TRUE(runUntil([&] { return ctx->popupWindow && ctx->popupWindow->isVisible() && ui.popupActiveContent; }));
    ASSERT_TRUE(runUntil([&] { return ctx->popupWindow->hasFocus(); })) << "the popup never got the keyboard";
    ASSERT_TRUE(xdotool({"key", "--delay", "40", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "Nove jmeno v 42.wav"}));
    EXPECT_EQ(ui::RenameFileName(), "Nove jmeno v 42.wav");
    expectShowUntouched();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(runUntil([&] { return !ui.popupActiveContent; })) << "Enter did not answer the popup";
    EXPECT_EQ(std::filesystem::path(pl(0).tracks[1].path).filename().string(), "Nove jmeno v 42.wav");
    expectShowUntouched();
    EXPECT_TRUE(runUntil([&] { return main.hasFocus(); })) << "the keyboard did not come back to the main window";
}

// Every other field that takes text, each as the user reaches it: the
// playlist tab's name in the main window (its rename request, as the F2 key
// leaves it, opens it with the keyboard in it), the start time of the bulk settings and a sampler group's name in the
// popup (Tab takes the keyboard to the first field). The typed string holds
// a space, a "v", digits and Enter: the field gets what it accepts (the time
// field only the digits), and nothing of the show reacts to any of the keys.
TEST_P(KeyboardFocus, TypingIntoEachTextFieldStaysInIt) {
    audio::Sampler sampler;
    struct Field {
        const char* name;
        std::function<void()> open; // opens the field's window or dialog
        bool popup;                 // the field is in the popup window
        std::function<std::string()> value;
        std::string expected;
    } fields[] = {
        {"playlist tab name", [&] { ui.renameTabRequest = 0; }, false, [&] { return pl(0).name; }, "Nove jmeno v 42"},
        {"bulk start minutes",
         [&] {
             main.makeCurrent(); // the anchor is the last item of the main window's context
             ui::OpenTrackBulkEdit(*player, pl(0), 1, ui);
         },
         true, [] { return std::to_string(ui::GetBulkEditState().startMin); }, "42"},
        {"sampler group name",
         [&] {
             main.makeCurrent();
             ui::OpenAnchoredPopup(
                 ui, ImVec2(40, 120), ImVec2(200, 140), [&] { ui::DrawSamplerGroupEditor(sampler, ui, 2); }, true);
         },
         true, [&] { return sampler.getGroup(2).name; }, "Nove jmeno v 42"},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        field.open();
        if (field.popup) {
            ASSERT_TRUE(
                runUntil([&] { return ctx->popupWindow && ctx->popupWindow->isVisible() && ui.popupActiveContent; }));
            ASSERT_TRUE(runUntil([&] { return ctx->popupWindow->hasFocus(); })) << "the popup never got the keyboard";
            if (std::string(field.name) == "bulk start minutes") ui::GetBulkEditState().setStart = true;
            for (int i = 0; i < 5; ++i)
                pass();
            ASSERT_TRUE(xdotool({"key", "Tab"}));
        } else {
            for (int i = 0; i < 5; ++i)
                pass();
        }
        ASSERT_TRUE(xdotool({"key", "--delay", "40", "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "40", "Nove jmeno v 42"}));
        expectShowUntouched();
        ASSERT_TRUE(xdotool({"key", "Return"}));
        EXPECT_EQ(field.value(), field.expected);
        expectShowUntouched();
        if (field.popup) {
            ui.popupCloseRequested = true;
            ASSERT_TRUE(runUntil([&] { return !ui.popupActiveContent; }));
        }
        EXPECT_TRUE(runUntil([&] { return main.hasFocus(); })) << "the keyboard did not come back to the main window";
    }
}

// Enter answers a confirmation of the top bar and does nothing else: the
// highlighted row of the track table does not start.
TEST_P(KeyboardFocus, EnterOnATopBarConfirmationOnlyAnswersIt) {
    pl(0).setCursor(0);
    ui.askQuitWhilePlaying = true;
    for (int i = 0; i < 5; ++i)
        pass();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(runUntil([&] { return !ui.askQuitWhilePlaying; })) << "Enter did not answer the confirmation";
    expectShowUntouched();
}

// A tool window takes the keyboard when it opens and the main window has it
// again once the tool window closes: Space typed then reaches the main window.
TEST_P(KeyboardFocus, AToolWindowTakesTheKeyboardAndGivesItBack) {
    ui.settingsOpenRequested = true;
    ASSERT_TRUE(runUntil([&] { return ctx->settingsWindow && ctx->settingsWindow->hasFocus(); }))
        << "the settings window never got the keyboard";
    ctx->settingsWindow->closeRequested = true;
    ASSERT_TRUE(runUntil([&] { return !ctx->settingsWindow; }));
    EXPECT_TRUE(runUntil([&] { return main.hasFocus(); })) << "the keyboard did not come back to the main window";
    ASSERT_TRUE(xdotool({"key", "space"}));
    EXPECT_TRUE(runUntil([&] { return pl(0).active; }));
}

// The title the desktop shows carries the processor and memory figures (it
// holds a dash that is not ASCII: the whole title has to arrive as UTF-8).
TEST_P(KeyboardFocus, TheTitleShowsProcessorAndMemory) {
    const unsigned long xwindow = x11.waitForWindow("Ulvo", 5000, true);
    ASSERT_NE(xwindow, 0u);
    std::string name;
    EXPECT_TRUE(runUntil([&] {
        if (FILE* pipe =
                popen(("LC_ALL=C.UTF-8 xprop -id " + std::to_string(xwindow) + " _NET_WM_NAME").c_str(), "r")) {
            char buffer[512] = {};
            name.assign(buffer, fread(buffer, 1, sizeof buffer - 1, pipe));
            pclose(pipe);
        }
        return name.find("Ulvo v") != std::string::npos && name.find("CPU: ") != std::string::npos &&
               name.find(" MB") != std::string::npos;
    })) << name;
}

INSTANTIATE_TEST_SUITE_P(Displays, KeyboardFocus, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "BareXServer"; });

} // namespace

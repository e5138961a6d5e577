// The frame body's requests: every request member is taken and reset in the
// pass that sees it, whether its action works, fails or is not available yet;
// and the programs the player starts beside itself.

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/tray_service.h"
#include "audio/engine/player.h"
#include "platform/file_dialogs.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class Requests : public ::testing::Test {
protected:
    Requests() {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        player = std::make_unique<Player>();
        player->playlists.push_back(std::make_unique<Playlist>("P0"));
        ctx = std::make_unique<FrameContext>(mainWindow, *player, ui);
        platform::SetMessageBoxHandlerForTesting(
            [this](platform::MessageBoxKind, const std::string& title, const std::string& text) {
                boxes.push_back(title + ": " + text);
            });
        // Every dialog answers the next prepared answer (cancel when none is left).
        platform::SetFileDialogBackendForTesting([this](const platform::FileDialogRequest& request) {
            dialogs.push_back(request.kind);
            std::vector<std::string> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            return answer;
        });
        platform::OpenLog("tests");
    }
    ~Requests() override {
        platform::SetFileDialogBackendForTesting(nullptr);
        platform::SetMessageBoxHandlerForTesting(nullptr);
        platform::CloseLog();
    }
    std::string log() const { return testsupport::ReadFile(platform::LogFilePath()); }

    testsupport::ScopedAppFolders folders;
    platform::GuiWindow mainWindow; // never created: no window system is needed
    std::unique_ptr<Player> player;
    AppUiState ui;
    std::unique_ptr<FrameContext> ctx;
    std::vector<std::string> boxes;
    std::vector<platform::FileDialogKind> dialogs;
    std::vector<std::vector<std::string>> answers;
};

struct Row {
    const char* name;
    std::function<void(AppUiState&)> set;
    std::function<bool(const AppUiState&)> taken;
};

template <typename T> Row Member(const char* name, T AppUiState::*member, T value, T none) {
    return {name, [=](AppUiState& ui) { ui.*member = value; },
            [=](const AppUiState& ui) { return ui.*member == none; }};
}

// Every request of the pass, set at once: one pass takes each of them, and a
// second pass finds nothing left to do.
// Dialogs are cancelled here: the requests still go.
TEST_F(Requests, EveryRequestIsTakenOnceEvenWhenNotAvailable) {
    const Row rows[] = {
        Member("addFilesToPlaylist", &AppUiState::addFilesToPlaylist, 0, -1),
        Member("openM3uRequested", &AppUiState::openM3uRequested, true, false),
        Member("exportPlaylist", &AppUiState::exportPlaylist, 0, -1),
        Member("exportPlaylistPacked", &AppUiState::exportPlaylistPacked, 0, -1),
        Member("importPlaylistRequested", &AppUiState::importPlaylistRequested, true, false),
        Member("exportBankRequested", &AppUiState::exportBankRequested, true, false),
        Member("exportBankPackedRequested", &AppUiState::exportBankPackedRequested, true, false),
        Member("importBankRequested", &AppUiState::importBankRequested, true, false),
        Member("exportSettingsRequested", &AppUiState::exportSettingsRequested, true, false),
        Member("pickFfmpegRequested", &AppUiState::pickFfmpegRequested, true, false),
        Member("runFfmpegDownloadRequested", &AppUiState::runFfmpegDownloadRequested, true, false),
        Member("importSettingsRequested", &AppUiState::importSettingsRequested, true, false),
        Member("toggleReceiver", &AppUiState::toggleReceiver, 0, -1),
        Member("tuneReceiver", &AppUiState::tuneReceiver, true, false),
        Member("loadSampleIntoPad", &AppUiState::loadSampleIntoPad, 4, -1),
        Member("switchSamplerBank", &AppUiState::switchSamplerBank, 1, -1),
        Member("applyMeasurementSettings", &AppUiState::applyMeasurementSettings, true, false),
        Member("addPluginFileRack", &AppUiState::addPluginFileRack, 2, -1),
        Member("vstAddRequest", &AppUiState::vstAddRequest, true, false),
        Member("vstAddPath", &AppUiState::vstAddPath, std::string("/x.so"), std::string()),
        Member("folderPickRequested", &AppUiState::folderPickRequested, true, false),
        Member("vstShellChosen", &AppUiState::vstShellChosen, std::string("abc"), std::string()),
        Member("pluginEditorRack", &AppUiState::pluginEditorRack, 1, -1),
        Member("pickRecordingFolder", &AppUiState::pickRecordingFolder, true, false),
        Member("recordToggleRequested", &AppUiState::recordToggleRequested, true, false),
        Member("recordToggleNow", &AppUiState::recordToggleNow, true, false),
        Member("outputWindowsOn", &AppUiState::outputWindowsOn, true, false),
        Member("clipboardCopyPaths", &AppUiState::clipboardCopyPaths, std::vector<std::string>{"/nonexistent/a.wav"},
               std::vector<std::string>{}),
    };
    for (const Row& r : rows)
        r.set(ui);
    // Asked for by a window drawn after the settings window's turn (the media-server browser's button): the tool
    // windows of the next pass open it, so the requests leave it alone.
    ui.settingsOpenRequested = true;
    ui.recording.confirmToggle = false;
    ui.dragOutPaths = {"/nonexistent/a.wav"};
    CarryOutDragOut(ui);
    EXPECT_TRUE(ui.dragOutPaths.empty());
    CarryOutRequests(*ctx);
    for (const Row& r : rows)
        EXPECT_TRUE(r.taken(ui)) << r.name;
    EXPECT_TRUE(ui.settingsOpenRequested) << "the settings request was dropped";
    const std::string firstPass = log();
    EXPECT_NE(firstPass.find("ffmpeg: get-ffmpeg.sh nenalezen"), std::string::npos);
    EXPECT_EQ(boxes.size(), 1u); // the missing download script, once

    CarryOutRequests(*ctx);
    EXPECT_EQ(log(), firstPass);
    EXPECT_EQ(boxes.size(), 1u);
    // The dialogs of the add-files, M3U, playlist export (plain and packed),
    // playlist import, bank import, settings export and import, FFmpeg,
    // plug-in file, plug-in folder and recording folder requests, once each
    // (the bank exports need an active bank, and there is none here).
    EXPECT_EQ(dialogs.size(), 12u);
}

// Requests answered through a dialog put the choice where it belongs; a
// plug-in folder already listed is not added twice.
TEST_F(Requests, DialogChoicesArriveOnce) {
    answers = {{"/media/seznam.m3u8"}, {"/usr/bin/ffmpeg"}, {"/home/zvuk/vst"}, {"/data/nahravky"}};
    ui.openM3uRequested = ui.pickFfmpegRequested = ui.folderPickRequested = ui.pickRecordingFolder = true;
    CarryOutRequests(*ctx);
    EXPECT_STREQ(ui.iptvImportSource, "/media/seznam.m3u8");
    EXPECT_EQ(ui.ffmpegPath, "/usr/bin/ffmpeg");
    EXPECT_EQ(ui.vstScanFolders, (std::vector<std::string>{"/home/zvuk/vst"}));
    EXPECT_EQ(ui.recording.folder, "/data/nahravky");
    EXPECT_NE(log().find("ffmpeg: cesta vybrana rucne - /usr/bin/ffmpeg"), std::string::npos);

    answers = {{"/home/zvuk/vst"}, {}};
    ui.folderPickRequested = ui.pickRecordingFolder = true;
    CarryOutRequests(*ctx);
    EXPECT_EQ(ui.vstScanFolders.size(), 1u);
    EXPECT_EQ(ui.recording.folder, "/data/nahravky"); // a cancelled dialog changes nothing

    // An address longer than the field is cut without splitting a character.
    std::string longPath = "/";
    while (longPath.size() < 2100)
        longPath += "č";
    answers = {{longPath}};
    ui.openM3uRequested = true;
    CarryOutRequests(*ctx);
    const std::string field = ui.iptvImportSource;
    EXPECT_LE(field.size(), sizeof ui.iptvImportSource - 1);
    EXPECT_EQ(longPath.compare(0, field.size(), field), 0);
    EXPECT_EQ(SanitizeUtf8(field), field);
}

// The REC control asks first when the settings want it, except in the skinned
// full-window mode; starting without a target folder says so.
TEST_F(Requests, RecordToggleAsksOrActs) {
    struct Case {
        bool confirm, fullWindow;
        int confirmAsked;
        bool errorShown;
    } cases[] = {{true, false, 1, false}, {true, true, 0, true}, {false, false, 0, true}};
    for (const Case& c : cases) {
        ui = AppUiState();
        ui.recording.confirmToggle = c.confirm;
        ui.skinFullWindow = c.fullWindow;
        ui.recordToggleRequested = true;
        CarryOutRequests(*ctx);
        EXPECT_EQ(ui.recordConfirm, c.confirmAsked);
        EXPECT_FALSE(ui.recordToggleNow);
        EXPECT_EQ(!ui.recordingError.empty(), c.errorShown);
    }
}

// Window commands: each is taken once and acts on the main window or the state.
TEST_F(Requests, WindowCommands) {
    ui.closeMainRequested = true;
    ui.minimizeMainRequested = true;
    ui.exitFullWindowRequested = true;
    ui.skinFullWindow = true;
    ui.applyProcessPriority = true;
    ui.trayMenuHideRequested = true;
    ui.trayMenuQuitRequested = true;
    // In the frame's order: the tray service takes the tray menu's requests, then the window commands run.
    UpdateTrayIcon(*ctx);
    ApplyWindowCommands(*ctx);
    EXPECT_TRUE(mainWindow.closeRequested);
    EXPECT_FALSE(ui.closeMainRequested || ui.minimizeMainRequested || ui.exitFullWindowRequested ||
                 ui.applyProcessPriority || ui.trayMenuHideRequested || ui.trayMenuQuitRequested);
    EXPECT_FALSE(ui.skinFullWindow);

    // Skins cannot be read yet: the full-window mode switches itself off.
    ui.skinFullWindow = true;
    ApplyWindowCommands(*ctx);
    EXPECT_FALSE(ui.skinFullWindow);

    // Hiding the docked playlist area and showing it again; showing a
    // detached area asks for its window again.
    ui.playlistVisibleToggleRequested = true;
    ApplyWindowCommands(*ctx);
    EXPECT_FALSE(ui.playlistVisible);
    EXPECT_FALSE(ui.playlistVisibleToggleRequested);
    ui.playlistVisibleToggleRequested = true;
    ApplyWindowCommands(*ctx);
    EXPECT_TRUE(ui.playlistVisible);
    EXPECT_FALSE(ui.playlistDetached);
}

TEST(PlayerPaneMinWidth, FollowsTheControlsShown) {
    const float d = 30.4f;
    EXPECT_FLOAT_EQ(PlayerPaneMinWidth(1.0f, false, true, true, true, true), 10 * d + 2 * d + 12 + 54);
    EXPECT_FLOAT_EQ(PlayerPaneMinWidth(1.0f, true, false, false, false, false),
                    10 * d + 118 + 14 - (2 * d + 12) - 2 * (d + 12) + 54);
    EXPECT_FLOAT_EQ(PlayerPaneMinWidth(2.0f, false, false, true, true, true), 20 * d + 54);
}

// Writes an executable shell script that records its folder and arguments.
std::string MakeRecorder(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = (dir / name).string();
    testsupport::WriteFile(path,
                           "#!/bin/sh\n{ pwd; echo \"$#:$*\"; } > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(SkinEditorLaunch, StartsTheEditorBesideThePlayerWithoutArguments) {
    testsupport::TempDir dir("ulvo-editor");
    EXPECT_FALSE(LaunchSkinEditor(dir.str())); // not there yet
    const std::string editor = MakeRecorder(dir, "velloq");
    ASSERT_TRUE(LaunchSkinEditor(dir.str()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(editor + ".out"); }));
    EXPECT_EQ(testsupport::ReadFile(editor + ".out"), std::filesystem::canonical(dir.path()).string() + "\n0:\n");

    AppUiState ui;
    ui.velloqLaunchRequested = true;
    HandleSkinEditorLaunch(ui); // the test program's folder has no editor: only the request goes
    EXPECT_FALSE(ui.velloqLaunchRequested);
}

} // namespace

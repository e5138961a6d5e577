// The export and import requests as the window leaves them: the file dialog,
// the document functions and what the user is told afterwards.

#include "app/document_requests.h"
#include "app/frame_body.h"
#include "audio/engine/player.h"
#include "platform/file_dialogs.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "state/state_document.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DocumentRequests : public ::testing::Test {
protected:
    DocumentRequests() {
        // Set before the Player is made, so that SDL picks its dummy driver and the tests need no
        // sound card.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        player = std::make_unique<Player>();
        player->playlists.push_back(std::make_unique<Playlist>("Sál"));
        ctx = std::make_unique<FrameContext>(mainWindow, *player, ui);
        platform::SetMessageBoxHandlerForTesting(
            [this](platform::MessageBoxKind kind, const std::string& title, const std::string& text) {
                // The kind is folded into the text, "! " for a warning and "i " for anything else,
                // so one string comparison checks kind, title and message.
                boxes.push_back((kind == platform::MessageBoxKind::Warning ? "! " : "i ") + title + ": " + text);
            });
        platform::SetFileDialogBackendForTesting([this](const platform::FileDialogRequest& request) {
            requests.push_back(request);
            std::vector<std::string> answer;
            // Each dialog uses up one answer from the front. With none left it returns an empty
            // list, which stands for a cancelled dialog.
            if (!answers.empty()) {
                answer = {answers.front()};
                answers.erase(answers.begin());
            }
            return answer;
        });
        platform::OpenLog("tests");
    }
    ~DocumentRequests() override {
        FinishDocumentExports();
        platform::SetFileDialogBackendForTesting(nullptr);
        platform::SetMessageBoxHandlerForTesting(nullptr);
        platform::CloseLog();
    }
    std::string log() const { return testsupport::ReadFile(platform::LogFilePath()); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Exports write on a thread of their own: passes go on until what they were to leave is there.
    bool passesUntil(const std::function<bool()>& done) {
        return testsupport::WaitFor(
            [&] {
                // A whole pass runs before each look at done(), because a request that has to wait
                // is only taken up again by a later pass.
                CarryOutDocumentRequests(*ctx);
                return done();
            },
            10000);
    }

    // Declared first, so the folders are in place before the constructor body makes the player and
    // opens the log, and they go last. `ctx` likewise stands after the window, player and state it
    // is built from.
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir dir{"ulvo-doc-requests"};
    platform::GuiWindow mainWindow; // never created
    std::unique_ptr<Player> player;
    AppUiState ui;
    std::unique_ptr<FrameContext> ctx;
    std::vector<std::string> answers, boxes;
    std::vector<platform::FileDialogRequest> requests;
};

// An export after a failed save would pass the older state.json off as the
// current settings: the request says so instead and writes nothing.
TEST_F(DocumentRequests, SettingsAreExportedOnlyAfterASuccessfulSave) {
    // Changed in memory only: finding 33 in the exported file shows that the request saves the
    // current state before it exports.
    ui.topClockFontSize = 33.0f;
    answers = {at("prvni.ulvosettings")};
    ui.exportSettingsRequested = true;
    CarryOutDocumentRequests(*ctx);
    EXPECT_FALSE(ui.exportSettingsRequested);
    ASSERT_TRUE(boxes.empty()) << boxes[0];
    EXPECT_EQ(requests.at(0).kind, platform::FileDialogKind::SaveFile);
    EXPECT_EQ(testsupport::ParseJson(testsupport::ReadFile(at("prvni.ulvosettings")))["settings"]["topClockFontSize"], 33.0);

    // state.json can no longer be replaced: the save fails.
    ui.topClockFontSize = 40.0f;
    const std::string state = StateFilePath();
    fs::remove(state);
    // Makes state.json a directory with something in it. A file cannot be renamed over a
    // directory, so the save fails whatever rights the tests run with.
    fs::create_directories(fs::path(state) / "blocked");
    // An answer is ready all the same, so the missing file cannot be put down to a cancelled
    // dialog.
    answers = {at("druhy.ulvosettings")};
    ui.exportSettingsRequested = true;
    CarryOutDocumentRequests(*ctx);
    EXPECT_FALSE(fs::exists(at("druhy.ulvosettings")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "! Export nastavení: Aktuální nastavení se nepodařilo uložit, export se proto neprovedl.");
    EXPECT_NE(log().find("export nastaveni selhal: Aktuální nastavení se nepodařilo uložit"), std::string::npos);
}

TEST_F(DocumentRequests, PlaylistGoesOutAndComesBackSelected) {
    // a.wav is never written: a plain export carries the track's path and does not need the
    // medium.
    player->playlist(0)->addFile(at("a.wav"));
    answers = {at("sal.ulvoplaylist")};
    ui.exportPlaylist = 0;
    CarryOutDocumentRequests(*ctx);
    // The request is cleared by the pass that takes it up, while the file itself may appear only
    // later, hence the wait below.
    EXPECT_EQ(ui.exportPlaylist, -1);
    EXPECT_EQ(requests.at(0).suggestedName, "Sál.ulvoplaylist");
    ASSERT_TRUE(passesUntil([&] { return fs::exists(at("sal.ulvoplaylist")); }));

    answers = {at("sal.ulvoplaylist")};
    // Starts from the first playlist, so that the 1 expected below can only come from the import
    // selecting what it appended.
    ui.selected = 0;
    ui.importPlaylistRequested = true;
    CarryOutDocumentRequests(*ctx);
    ASSERT_EQ(player->playlistCount(), 2);
    EXPECT_EQ(ui.selected, 1);
    EXPECT_TRUE(ui.focusSelectedTab);
    EXPECT_EQ(player->playlist(1)->tracks.at(0).path, at("a.wav"));

    // A broken document: nothing is added, the user reads why.
    testsupport::WriteFile(at("rozbity.ulvoplaylist"), "{");
    answers = {at("rozbity.ulvoplaylist")};
    ui.importPlaylistRequested = true;
    CarryOutDocumentRequests(*ctx);
    EXPECT_EQ(player->playlistCount(), 2);
    // One box in the whole test, so the export and the import that succeeded told the user
    // nothing.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "! Import playlistu: Soubor není platný JSON (je poškozený).");
    EXPECT_NE(log().find("import playlistu selhal: Soubor není platný JSON"), std::string::npos);
}

TEST_F(DocumentRequests, APackedExportNamesTheFilesItCouldNotCopy) {
    testsupport::WriteFile(at("ok.wav"), "ok");
    player->playlist(0)->addFile(at("ok.wav"));
    // chybi.wav is never written, so its copy must fail while ok.wav still goes through.
    player->playlist(0)->addFile(at("chybi.wav"));
    answers = {at("balik.ulvoplaylist")};
    ui.exportPlaylistPacked = 0;
    // Waits for the box rather than for a file. This works only because a copy fails here: a
    // packed export without failures shows no box.
    ASSERT_TRUE(passesUntil([&] { return !boxes.empty(); }));
    // The chosen name becomes a folder: balik.ulvoplaylist turns into balik/ with the document of
    // that name inside and the copies under media/.
    EXPECT_TRUE(fs::exists(at("balik/balik.ulvoplaylist")));
    EXPECT_TRUE(fs::exists(at("balik/media/ok.wav")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "! Export playlistu se soubory: Balíček je uložený, ale tyto soubory se nepodařilo "
                        "zkopírovat (v balíčku zůstala jejich původní cesta):\n" +
                            at("chybi.wav"));
}

// A packed export copies every medium: a copy that does not move on (here into a pipe nobody reads yet) holds neither
// the pass nor the window; an export asked for meanwhile waits for it, and both then finish.
TEST_F(DocumentRequests, AnExportWhoseCopyingHangsHoldsNoPassAndTheNextWaitsForIt) {
    testsupport::WriteFile(at("ok.wav"), "zvuk");
    player->playlist(0)->addFile(at("ok.wav"));
    fs::create_directories(at("balik/media"));
    // The pipe sits where the copy of ok.wav will go. Opening a pipe for writing blocks until
    // someone opens it for reading, so the copy stands still as long as the reader sleeps.
    ASSERT_EQ(mkfifo(at("balik/media/ok.wav").c_str(), 0600), 0);
    answers = {at("balik.ulvoplaylist"), at("prosty.ulvoplaylist")};
    ui.exportPlaylistPacked = 0;
    // The pipe is read three seconds on: the copy ends then, and the waiting export runs.
    std::string copied;
    // Needs a thread of its own, as the passes below must run while the pipe is still unread. The
    // loop ends when read returns 0, which means the copy has closed its end, or at once if the
    // pipe could not be opened.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int fd = open(at("balik/media/ok.wav").c_str(), O_RDONLY);
        char buffer[64];
        for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
            copied.append(buffer, static_cast<size_t>(got));
        if (fd >= 0) close(fd);
    });
    const auto before = std::chrono::steady_clock::now();
    CarryOutDocumentRequests(*ctx);
    ui.exportPlaylist = 0;
    CarryOutDocumentRequests(*ctx);
    // The limit of two seconds lies below the reader's three, so a pass that waited for the copy
    // would exceed it. Up to the join these checks are EXPECT, not ASSERT: returning early would
    // destroy a joinable thread and end the process.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the pass waited for the copy";
    // The field itself is the queue: it keeps the index 0 until a pass finds the first export
    // finished. Until then no second dialog is shown either, so `requests` stays at one.
    EXPECT_EQ(ui.exportPlaylist, 0) << "the second export did not wait for the first";
    EXPECT_EQ(requests.size(), 1u);

    EXPECT_TRUE(passesUntil([&] { return fs::exists(at("prosty.ulvoplaylist")); }));
    // `copied` belongs to the reader until it is joined, so it is compared only afterwards.
    reader.join();
    EXPECT_EQ(copied, "zvuk");
    EXPECT_TRUE(fs::exists(at("balik/balik.ulvoplaylist")));
    EXPECT_EQ(ui.exportPlaylist, -1);
    EXPECT_TRUE(boxes.empty()) << boxes[0];
}

TEST_F(DocumentRequests, AnImportedBankIsAppendedAndChosen) {
    ui.samplerSettings.banks.resize(1);
    ui.samplerSettings.banks[0].name = "Moje";
    // Pad 2 rather than the first, so the check after the import also shows that a pad keeps its
    // position. The sound file need not exist.
    ui.samplerSettings.banks[0].pads[2].path = at("gong.wav");
    answers = {at("moje.ulvobank")};
    ui.exportBankRequested = true;
    CarryOutDocumentRequests(*ctx);
    EXPECT_EQ(requests.at(0).suggestedName, "Moje.ulvobank");
    ASSERT_TRUE(passesUntil([&] { return fs::exists(at("moje.ulvobank")); }));

    answers = {at("moje.ulvobank")};
    ui.importBankRequested = true;
    CarryOutDocumentRequests(*ctx);
    ASSERT_EQ(ui.samplerSettings.banks.size(), 2u);
    EXPECT_EQ(ui.samplerSettings.banks[1].pads[2].path, at("gong.wav"));
    // The index of the appended bank: one bank was there, so the new one is number 1.
    EXPECT_EQ(ui.switchSamplerBank, 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DocumentRequests, ImportedSettingsApplyAndTheTemporaryFileGoes) {
    // Of these values only the font size may take effect. The empty playlist list must not remove
    // the player's playlist, and selected 3 would point past the only one there is.
    testsupport::WriteFile(at("n.ulvosettings"), R"({"kind": "ulvo-settings", "version": 1, "settings": {
        "playlists": [], "topClockFontSize": 44.0, "tipsEnabled": false, "selected": 3}})");
    answers = {at("n.ulvosettings")};
    ui.selected = 0;
    ui.importSettingsRequested = true;
    CarryOutDocumentRequests(*ctx);
    EXPECT_EQ(ui.topClockFontSize, 44.0f);
    EXPECT_TRUE(ui.tipsEnabled) << "the tooltip switch stays on this machine";
    EXPECT_EQ(ui.selected, 0);
    EXPECT_EQ(player->playlistCount(), 1);
    // The import goes through a temporary file, which must be gone once the settings are applied.
    EXPECT_FALSE(fs::exists(SettingsImportTempPath()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "i Import nastavení: Nastavení bylo naimportováno.");
}

} // namespace

/*
 * Follows a request to add files from ui.addFilesToPlaylist to the tracks of the playlist it
 * names. CarryOutAddFilesRequest takes the index and shows the file dialog, which the fixture
 * answers itself; ui::FinishFileDrops, called repeatedly by land(), then puts the files in. A test
 * therefore sets the answer and the index, carries the request out and lets the files land before
 * it looks at the tracks. Besides the order of the files, the tests check requests that lead to
 * nothing, the window that owns the dialog, and playlists removed along the way.
 */
#include "app/file_requests.h"
#include "app/frame_body.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/file_dialogs.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/main/track_drag_drop.h"
#include "ui/state/app_ui_state.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Two playlists, the second selected, and a file dialog that answers with
// `answer` (and can act while it is "open").
class AddFilesRequest : public ::testing::Test {
protected:
    void SetUp() override {
        player.playlists.push_back(std::make_unique<Playlist>("A"));
        player.playlists.push_back(std::make_unique<Playlist>("B"));
        ui.selected = 1;
        platform::SetFileDialogBackendForTesting([this](const platform::FileDialogRequest& request) {
            ++shown;
            owner = request.owner;
            EXPECT_EQ(request.kind, platform::FileDialogKind::OpenFiles);
            // Runs after the request was accepted and before the choice is returned, so a test can
            // change the player in between.
            if (whileOpen) whileOpen();
            return answer;
        });
    }
    void TearDown() override { platform::SetFileDialogBackendForTesting(nullptr); }

    std::string touch(const std::string& relative) {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        // The unnamed stream is closed at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(path) << "x";
        return path.string();
    }
    // The chosen folders are looked into off the interface thread; the files land on a later frame.
    bool land() {
        return testsupport::WaitFor(
            [this] {
                // Finishing comes before the question, so files that are ready are put in before
                // the wait can end. With nothing pending the first round succeeds.
                ui::FinishFileDrops(player, ui);
                return !ui::FileDropsPending();
            },
            15000);
    }
    std::vector<std::string> paths(int playlist) const {
        std::vector<std::string> out;
        for (const PlaylistTrack& t : player.playlists[static_cast<size_t>(playlist)]->tracks)
            out.push_back(t.path);
        return out;
    }

    testsupport::TempDir dir{"ulvo-add-files"};
    platform::GuiWindow mainWindow;
    Player player;
    AppUiState ui;
    // Built from the three members above it, so it has to stay below them.
    FrameContext ctx{mainWindow, player, ui};
    std::vector<std::string> answer;
    std::function<void()> whileOpen;
    int shown = 0;
    platform::GuiWindow* owner = nullptr;
};

TEST_F(AddFilesRequest, ChosenFilesAndFoldersAreAppendedInOrder) {
    player.playlists[1]->addFile("/already/there.wav");
    const std::string first = touch("x.wav"), last = touch("y.mp3");
    const std::string upper = touch("set/A.wav"), lower = touch("set/b.mp3"), deep = touch("set/sub/c.flac");
    touch("set/notes.txt");
    answer = {first, (dir / "set").string(), last};
    ui.addFilesToPlaylist = 1;

    CarryOutAddFilesRequest(ctx);
    ASSERT_TRUE(land());

    EXPECT_EQ(ui.addFilesToPlaylist, -1);
    EXPECT_EQ(owner, &mainWindow);
    // The folder is replaced, where it stood in the choice, by its media: its own files A.wav and
    // b.mp3, then sub/c.flac, all between x.wav and y.mp3. notes.txt is left out, and the track
    // already there stays first.
    EXPECT_EQ(paths(1), (std::vector<std::string>{"/already/there.wav", first, upper, lower, deep, last}));
    EXPECT_TRUE(paths(0).empty());
    EXPECT_TRUE(ui.scrollTracksToEnd) << "the selected playlist scrolls to the new files";
}

TEST_F(AddFilesRequest, NothingHappensWithoutAPlaylistAFileOrAChoice) {
    answer = {touch("x.wav")};
    // -1 means no request, 2 is the first index past the two playlists, and 99 lies far beyond.
    for (int index : {-1, 2, 99}) {
        ui.addFilesToPlaylist = index;
        CarryOutAddFilesRequest(ctx);
        EXPECT_EQ(ui.addFilesToPlaylist, -1);
    }
    EXPECT_EQ(shown, 0) << "no dialog for a playlist that does not exist";

    answer.clear(); // cancelled
    ui.addFilesToPlaylist = 1;
    CarryOutAddFilesRequest(ctx);
    EXPECT_EQ(ui.addFilesToPlaylist, -1);
    EXPECT_TRUE(paths(1).empty());

    fs::create_directories(dir / "empty"); // a folder without media
    answer = {(dir / "empty").string()};
    ui.addFilesToPlaylist = 1;
    CarryOutAddFilesRequest(ctx);
    ASSERT_TRUE(land());
    EXPECT_TRUE(paths(1).empty());
    EXPECT_FALSE(ui.scrollTracksToEnd);
}

TEST_F(AddFilesRequest, AnUnselectedOrDetachedPlaylistGetsItsFilesWithoutScrolling) {
    answer = {touch("x.wav")};
    ctx.playlistWindow = platform::GuiWindow::Make();
    ui.playlistDetached = true;
    // Playlist 0, while SetUp selected 1: the files must go to the playlist named by the request,
    // not to the selected one.
    ui.addFilesToPlaylist = 0;
    CarryOutAddFilesRequest(ctx);
    ASSERT_TRUE(land());
    EXPECT_EQ(owner, ctx.playlistWindow.get()) << "the dialog belongs to the detached playlist window";
    EXPECT_EQ(paths(0), answer);
    EXPECT_FALSE(ui.scrollTracksToEnd);
}

TEST_F(AddFilesRequest, APlaylistRemovedWhileTheDialogIsOpenGetsNothing) {
    answer = {touch("x.wav")};
    // Index 1 is valid when the dialog opens and gone when it answers. The files must not slip
    // into the playlist that remains.
    whileOpen = [this] { player.playlists.erase(player.playlists.begin() + 1); };
    ui.addFilesToPlaylist = 1;
    CarryOutAddFilesRequest(ctx);
    ASSERT_TRUE(land());
    ASSERT_EQ(player.playlistCount(), 1);
    EXPECT_TRUE(paths(0).empty());

    // Removed while its chosen folder is still being looked into: the files go nowhere.
    whileOpen = nullptr;
    player.playlists.push_back(std::make_unique<Playlist>("C"));
    // The folder holds the x.wav made above, so there is a file that could land in the wrong
    // place.
    answer = {dir.path().string()};
    ui.addFilesToPlaylist = 1;
    CarryOutAddFilesRequest(ctx);
    // Removed after the request has returned but before land() runs, so the files have not yet
    // been put in.
    player.playlists.erase(player.playlists.begin() + 1);
    ASSERT_TRUE(land());
    EXPECT_TRUE(paths(0).empty());
}

} // namespace

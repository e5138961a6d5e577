// Dropping files where they fall, dragging rows within a playlist, onto another playlist's tab and out of the window.

#include "support/temp_dir.h"
#include "support/wait.h"
#include "track_table_harness.h"
#include "ui/main/track_drag_drop.h"

#include <cstring>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

using testsupport::TrackTableHarness;

std::string Titles(const Playlist& pl) {
    std::string out;
    for (const auto& t : pl.tracks)
        out += t.title.empty() ? std::string("?") : t.title.substr(0, 1);
    return out;
}

TEST(TrackDrop, InsertionRowFromGeometry) {
    ui::TrackDropGeometry g;
    g.tableTop = 100;
    g.tableBottom = 400;
    g.rowCentres = {110, 130, 150};
    g.rowIndices = {0, 1, 2};
    struct Case {
        float y;
        bool scrolledUp, scrolledDown;
        std::vector<int> indices; // drawn rows, empty: all three
        int expected;
    } cases[] = {
        {105, false, false, {}, 0}, // upper half of row 0
        {115, false, false, {}, 1}, // lower half of row 0: after it
        {129, false, false, {}, 1},
        {131, false, false, {}, 2},
        {300, false, false, {}, 3}, // below the last row: the end
        {105, true, false, {}, 0},  // the top band of a scrolled table
        {120, true, false, {}, 0},
        {380, false, true, {}, 10}, // the bottom band: the end of the whole list
        {120, false, true, {}, 1},
        // Rows hidden by the search: before the drawn row's own index, or after the last drawn row.
        {129, false, false, {2, 5, 7}, 5},
        {131, false, false, {2, 5, 7}, 7},
        {300, false, false, {2, 5, 7}, 8},
    };
    for (const Case& c : cases) {
        g.canScrollUp = c.scrolledUp;
        g.canScrollDown = c.scrolledDown;
        g.rowIndices = c.indices.empty() ? std::vector<int>{0, 1, 2} : c.indices;
        EXPECT_EQ(ui::DropInsertionRow(g, c.y, 10), c.expected) << c.y << " " << c.scrolledUp << c.scrolledDown;
    }
    g.rowCentres.clear();
    g.rowIndices.clear();
    EXPECT_EQ(ui::DropInsertionRow(g, 250, 10), 0); // nothing drawn: row 0
}

TEST(TrackDrop, PayloadCutsThePathOnACharacterBoundary) {
    const ui::TrackDragPayload short_ = ui::MakeTrackDragPayload(7, "/m/a.mp3");
    EXPECT_EQ(short_.row, 7);
    EXPECT_STREQ(short_.path, "/m/a.mp3");
    const std::string longPath = "/" + std::string(509, 'a') + "čř.mp3"; // 511 falls inside "č"
    const ui::TrackDragPayload cut = ui::MakeTrackDragPayload(1, longPath);
    EXPECT_EQ(std::string(cut.path), "/" + std::string(509, 'a'));
    EXPECT_EQ(cut.path[511], '\0');
}

class TrackDragDropTest : public ::testing::Test, public TrackTableHarness {
protected:
    void SetUp() override {
        fill(a, {"a", "b", "c", "d", "e", "f"});
        a.current = -1;
        frame(a);
    }
    // Presses on fromRow, moves in steps to (x, toY) and releases there, drawing
    // around() every frame.
    void dragRow(Playlist& pl, int fromRow, float x, float toY, const std::function<void()>& around = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        const float fromY = rowY(fromRow);
        io.MousePos = ImVec2(rowX(), fromY);
        io.MouseDown[0] = true;
        frame(pl, around);
        for (int step = 1; step <= 6; ++step) {
            io.MousePos = ImVec2(rowX() + (x - rowX()) * step / 6.0f, fromY + (toY - fromY) * step / 6.0f);
            frame(pl, around);
        }
        io.MouseDown[0] = false;
        frame(pl, around);
        frame(pl, around);
    }
    float rowTop(int row) const {
        const ui::TrackDropGeometry& g = ui::GetTrackDropGeometry();
        for (size_t k = 0; k < g.rowIndices.size(); ++k)
            if (g.rowIndices[k] == row) return g.rowTops[k];
        return -1;
    }
    // Frames until the dropped paths have been looked at and inserted (off this thread: a folder may be slow).
    bool framesUntilDropsLand(Playlist& pl) {
        return testsupport::WaitFor(
            [&] {
                frame(pl);
                return !ui::FileDropsPending();
            },
            15000);
    }
    Playlist& a = addPlaylist("A");
};

// Files dropped on the lower half of a row land after it, on the upper half
// before it; a folder brings its media files in sorted order.
TEST_F(TrackDragDropTest, FilesLandWhereTheyAreDropped) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "album" / "cd2");
    for (const char* name : {"album/2.mp3", "album/1.flac", "album/notes.txt", "album/cd2/3.wav"})
        testsupport::WriteFile(dir / name, "x");
    struct Case {
        const char* name;
        float offset; // from the row's centre
        int row;
        std::vector<std::string> paths;
        const char* after;
    } cases[] = {
        {"lower half of row 1", 4, 1, {"/x/X.mp3", "/x/Y.mp3"}, "abXYcdef"},
        {"upper half of row 1", -4, 1, {"/x/X.mp3"}, "aXbcdef"},
        {"below the last row", 200, 5, {"/x/X.mp3"}, "abcdefX"},
        {"a folder", -4, 0, {(dir / "album").string()}, "123abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.tracks.clear();
        fill(a, {"a", "b", "c", "d", "e", "f"});
        frame(a);
        drop.paths = c.paths;
        drop.dropY = static_cast<int>(rowY(c.row) + c.offset);
        drop.pending = true;
        frame(a);
        EXPECT_FALSE(drop.pending);
        EXPECT_TRUE(drop.paths.empty());
        ASSERT_TRUE(framesUntilDropsLand(a));
        std::string names;
        for (const auto& t : a.tracks)
            names += t.title.empty() ? "?" : t.title.substr(0, 1);
        EXPECT_EQ(names, c.after);
    }
}

// With the search hiding rows, a drop lands beside the row it falls on.
TEST_F(TrackDragDropTest, FileDropOnAFilteredListLandsBesideTheDrawnRow) {
    ui.searchOpen = true;
    ui.searchText = "e";
    frame(a);
    ASSERT_EQ(drawnRows(), (std::vector<int>{4}));
    drop.paths = {"/x/X.mp3"};
    drop.dropY = static_cast<int>(rowY(4) - 4);
    drop.pending = true;
    ASSERT_TRUE(framesUntilDropsLand(a));
    EXPECT_EQ(Titles(a), "abcdXef");
}

// Row 2 dropped on the top of row 5 goes to index 4; dropped below the last row, to the end.
TEST_F(TrackDragDropTest, RowsMoveWithinThePlaylist) {
    a.current = 2;
    a.cursor = 5;
    dragRow(a, 2, rowX(), rowTop(5) + 3);
    EXPECT_EQ(Titles(a), "abdecf");
    EXPECT_EQ(a.current, 4); // the current track moved with its row
    EXPECT_EQ(a.cursor, 5);
    EXPECT_EQ(ui.dragSourcePlaylist, nullptr); // cleared once nothing is dragged

    const float below = ui::GetTrackDropGeometry().lastRowBottom + 40;
    dragRow(a, 0, rowX(), below);
    EXPECT_EQ(Titles(a), "bdecfa");
}

// A row dragged onto the tab of another playlist is copied there (the source keeps it).
TEST_F(TrackDragDropTest, RowDroppedOnAnotherTabIsCopiedThere) {
    Playlist& b = addPlaylist("B");
    fill(b, {"x"});
    ImVec2 tabCentres[2];
    ImVec2& tabCentre = tabCentres[1];
    auto tabs = [&] {
        if (!ImGui::BeginTabBar("tabs")) return;
        for (int i = 0; i < player.playlistCount(); ++i) {
            const bool open = ImGui::BeginTabItem(player.playlist(i)->name.c_str());
            tabCentres[i] = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                                   (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
            ui::AcceptTrackDropOnTab(player, ui, i);
            if (open) ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    };
    frame(a, tabs);
    frame(a, tabs);
    dragRow(a, 3, tabCentre.x, tabCentre.y, tabs);
    EXPECT_EQ(Titles(b), "xd");
    EXPECT_EQ(Titles(a), "abcdef");

    // The selection goes along when the dragged row is part of it.
    a.selection = {1, 4, 3};
    frame(a, tabs);
    dragRow(a, 4, tabCentre.x, tabCentre.y, tabs);
    EXPECT_EQ(Titles(b), "xdbde");
    EXPECT_EQ(Titles(a), "abcdef");

    // Dropped on its own playlist's tab nothing happens.
    dragRow(a, 0, tabCentres[0].x, tabCentres[0].y, tabs);
    EXPECT_EQ(Titles(a), "abcdef");
    EXPECT_EQ(Titles(b), "xdbde");
}

// A row dragged from another playlist's table onto this one is copied to where it falls.
TEST_F(TrackDragDropTest, RowFromAnotherPlaylistIsCopiedWhereItFalls) {
    Playlist& b = addPlaylist("B");
    fill(b, {"x", "y"});
    frame(b);
    ImGuiIO& io = ImGui::GetIO();
    // Start the drag in B's table, then let A's table be drawn under the mouse.
    io.MousePos = ImVec2(rowX(), rowY(1));
    io.MouseDown[0] = true;
    frame(b);
    for (int step = 1; step <= 4; ++step) {
        io.MousePos.y += 4;
        frame(b);
    }
    ASSERT_EQ(ui.dragSourcePlaylist, &b);
    frame(a);
    io.MousePos = ImVec2(rowX(), rowTop(2) + 3);
    frame(a);
    frame(a);
    io.MouseDown[0] = false;
    frame(a);
    frame(a);
    EXPECT_EQ(Titles(a), "abycdef");
    EXPECT_EQ(Titles(b), "xy");
}

// A row dragged out of the window is handed over once as a file drag, however
// long the pointer stays outside; rows without local files hand over nothing.
TEST_F(TrackDragDropTest, DragOutOfTheWindowHandsTheFilesOverOnce) {
    ImGuiIO& io = ImGui::GetIO();
    a.selection = {0, 2};
    io.MousePos = ImVec2(rowX(), rowY(2));
    io.MouseDown[0] = true;
    frame(a);
    for (int step = 1; step <= 4; ++step) {
        io.MousePos.y += 5;
        frame(a);
    }
    ASSERT_NE(ImGui::GetDragDropPayload(), nullptr);
    io.MousePos = ImVec2(-30, 50);
    frame(a);
    EXPECT_EQ(ui.dragOutPaths, (std::vector<std::string>{"/m/a.mp3", "/m/c.mp3"}));
    EXPECT_TRUE(ui.dragOutStarted);
    ui.dragOutPaths.clear(); // the frame body takes them
    for (int i = 0; i < 3; ++i) {
        io.MousePos.x -= 10;
        frame(a);
    }
    EXPECT_TRUE(ui.dragOutPaths.empty());
    io.MouseDown[0] = false;
    frame(a);
    frame(a);
    EXPECT_FALSE(ui.dragOutStarted);
    EXPECT_EQ(Titles(a), "abcdef");

    PlaylistTrack radio;
    radio.radio = true;
    radio.path = "http://r.example/";
    radio.title = "r";
    a.appendTrack(radio);
    frame(a);
    io.MousePos = ImVec2(rowX(), rowY(6));
    io.MouseDown[0] = true;
    frame(a);
    for (int step = 1; step <= 4; ++step) {
        io.MousePos.y -= 5;
        frame(a);
    }
    io.MousePos = ImVec2(2000, 50);
    frame(a);
    EXPECT_TRUE(ui.dragOutPaths.empty());
    EXPECT_FALSE(ui.dragOutStarted);
    io.MouseDown[0] = false;
    frame(a);
}

} // namespace

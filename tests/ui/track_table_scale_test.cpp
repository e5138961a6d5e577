// The track table with long generated playlists: a scroll costs what the rows
// in view cost, and selection, cursor and playing row stay across scrolls.

#include "track_table_harness.h"
#include "ui/main/track_table.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

namespace {

using testsupport::TrackTableHarness;

void Generate(Playlist& pl, int rows) {
    static const char* const kExt[] = {"mp3", "flac", "wav", "ogg", "m4a"};
    for (int i = 0; i < rows; ++i) {
        PlaylistTrack t;
        t.title = "Skladba " + std::to_string(i);
        t.path = "/m/" + std::to_string(i) + "." + kExt[i % 5];
        t.length = 60.0 + i % 400;
        t.bitrateKbps = i % 5 == 2 ? 0 : 128 + i % 3 * 64;
        t.sampleRate = i % 5 == 2 ? 44100 : 0;
        pl.appendTrack(t);
    }
}

ImGuiTable* TheTable() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiTable* latest = nullptr;
    for (int k = 0; k < g.Tables.GetMapSize(); ++k)
        if (ImGuiTable* t = g.Tables.TryGetMapData(k); t != nullptr)
            if (latest == nullptr || t->LastFrameActive > latest->LastFrameActive) latest = t;
    return latest;
}

// The fixed width the table gave the column at index c in the last frame.
float ColumnWidth(int c) {
    ImGuiTable* t = TheTable();
    return t != nullptr && c < t->ColumnsCount ? t->Columns[c].WidthGiven : -1.0f;
}

class TrackTableScaleTest : public ::testing::Test, public TrackTableHarness {
protected:
    // The work of one frame that scrolls the table down by about a page.
    ui::TrackTableFrameWork scrollFrame(Playlist& pl) {
        ImGuiTable* t = TheTable();
        if (t != nullptr && t->InnerWindow != nullptr)
            ImGui::SetScrollY(t->InnerWindow, t->InnerWindow->Scroll.y + 500.0f);
        frame(pl);
        return ui::LastTrackTableFrameWork();
    }
};

TEST_F(TrackTableScaleTest, ScrollWorkDoesNotGrowWithThePlaylist) {
    struct Result {
        int rows, texts;
    };
    std::vector<Result> results;
    for (int n : {1000, 100000}) {
        SCOPED_TRACE(n);
        Playlist& pl = addPlaylist("P" + std::to_string(n));
        Generate(pl, n);
        frames(pl, 3);
        // The first frame formats every row once for the column widths.
        scrollFrame(pl);
        ui::TrackTableFrameWork most;
        for (int s = 0; s < 20; ++s) {
            const ui::TrackTableFrameWork w = scrollFrame(pl);
            most.rowsDrawn = std::max(most.rowsDrawn, w.rowsDrawn);
            most.textsFormatted = std::max(most.textsFormatted, w.textsFormatted);
        }
        EXPECT_GT(ImGui::GetCurrentContext()->Tables.GetAliveCount(), 0);
        const std::vector<int> drawn = drawnRows();
        ASSERT_FALSE(drawn.empty());
        EXPECT_GT(drawn.back(), 60); // the view really moved
        EXPECT_LT(drawn.size(), 100u);
        results.push_back({most.rowsDrawn, most.textsFormatted});
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_GT(results[0].rows, 0);
    EXPECT_LT(results[1].rows, 2 * results[0].rows);
    EXPECT_EQ(results[0].texts, 0);
    EXPECT_EQ(results[1].texts, 0);
}

// A changed row is formatted again and its text widens its column; the others are not.
TEST_F(TrackTableScaleTest, ChangedRowUpdatesTheColumnWidths) {
    Playlist& pl = addPlaylist("P");
    Generate(pl, 100000);
    ui.showFormatColumn = true;
    frames(pl, 3);
    const float before = ColumnWidth(2);
    ASSERT_GT(before, 1.0f);
    pl.tracks[99990].path = "/m/x.aiffwidewide";
    frame(pl);
    EXPECT_EQ(ui::LastTrackTableFrameWork().textsFormatted, 2);
    frame(pl);
    EXPECT_GT(ColumnWidth(2), before + 20.0f);
    pl.tracks[99990].path = "/m/x.mp3";
    frames(pl, 2);
    EXPECT_FLOAT_EQ(ColumnWidth(2), before);
}

TEST_F(TrackTableScaleTest, SelectionCursorAndPlayingRowSurviveScrolls) {
    Playlist& pl = addPlaylist("P");
    Generate(pl, 100000);
    pl.current = 7;
    frames(pl, 3);
    click(pl, 3);
    click(pl, 5, false, true);
    EXPECT_EQ(pl.selection, (std::vector<int>{3, 5}));

    for (int s = 0; s < 30; ++s)
        scrollFrame(pl);
    const std::vector<int> drawn = drawnRows();
    ASSERT_FALSE(drawn.empty());
    // Rows 3 and 7 are out of view (ImGui keeps the last clicked row laid out).
    ASSERT_GT(drawn.size(), 10u);
    ASSERT_EQ(std::count(drawn.begin(), drawn.end(), 3), 0);
    ASSERT_EQ(std::count(drawn.begin(), drawn.end(), 7), 0);
    // A Ctrl click in view adds to the selection that is out of view.
    const int far = drawn[drawn.size() / 2];
    ASSERT_GT(far, 7);
    click(pl, far, false, true);
    EXPECT_EQ(pl.selection, (std::vector<int>{3, 5, far}));
    EXPECT_EQ(pl.current, 7);

    // A scroll request brings a cursor row that was never laid out to the middle.
    pl.cursor = 90000;
    ui.scrollToCursorRequested = true;
    frames(pl, 3);
    EXPECT_FALSE(ui.scrollToCursorRequested);
    const float y = rowY(90000);
    const ui::TrackDropGeometry& g = ui::GetTrackDropGeometry();
    ASSERT_GE(y, 0.0f);
    EXPECT_NEAR(y, (g.tableTop + g.tableBottom) * 0.5f, 60.0f);
    // A Shift click there selects every row from the anchor across the unseen rows.
    click(pl, 90001, true);
    EXPECT_EQ(pl.selection.size(), static_cast<size_t>(90001 - far + 1));
    EXPECT_EQ(pl.current, 7);

    // Scrolling to the end reaches the last row.
    ui.scrollTracksToEnd = true;
    frames(pl, 3);
    EXPECT_FALSE(ui.scrollTracksToEnd);
    EXPECT_EQ(drawnRows().back(), 99999);
    EXPECT_GE(rowY(99999), 0.0f);
}

} // namespace

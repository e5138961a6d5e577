// The track table with long generated playlists: a scroll costs what the rows
// in view cost, and selection, cursor and playing row stay across scrolls.

#include "track_table_harness.h"
#include "ui/main/track_display.h"
#include "ui/main/track_sort.h"
#include "ui/main/track_table.h"

#include <algorithm>
#include <chrono>
#include <functional>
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
        int rows, texts, checked, preferred;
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
            most.rowsChecked = std::max(most.rowsChecked, w.rowsChecked);
            most.rowsPreferred = std::max(most.rowsPreferred, w.rowsPreferred);
            // Only rows that came into view have their background work moved ahead, never more than are shown.
            EXPECT_GT(w.rowsPreferred, 0);
            EXPECT_LE(w.rowsPreferred, w.rowsDrawn);
        }
        // A frame that does not scroll moves nothing ahead.
        frame(pl);
        EXPECT_EQ(ui::LastTrackTableFrameWork().rowsPreferred, 0);
        EXPECT_GT(ImGui::GetCurrentContext()->Tables.GetAliveCount(), 0);
        const std::vector<int> drawn = drawnRows();
        ASSERT_FALSE(drawn.empty());
        EXPECT_GT(drawn.back(), 60); // the view really moved
        EXPECT_LT(drawn.size(), 100u);
        results.push_back({most.rowsDrawn, most.textsFormatted, most.rowsChecked, most.rowsPreferred});
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_GT(results[0].rows, 0);
    EXPECT_LT(results[1].rows, 2 * results[0].rows);
    EXPECT_LT(results[1].preferred, 2 * results[0].preferred);
    EXPECT_EQ(results[0].texts, 0);
    EXPECT_EQ(results[1].texts, 0);
    // No row is looked at for changes when none changed.
    EXPECT_EQ(results[0].checked, 0);
    EXPECT_EQ(results[1].checked, 0);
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
    EXPECT_EQ(ui::LastTrackTableFrameWork().rowsChecked, 1);
    // The playing row changes every frame (its played flag, its length): that row is looked at, no other.
    for (int f = 0; f < 5; ++f) {
        pl.setPlayed(500, true);
        pl.tracks[500].length = 61.0 + f;
        frame(pl);
        EXPECT_EQ(ui::LastTrackTableFrameWork().rowsChecked, 1);
        EXPECT_EQ(ui::LastTrackTableFrameWork().textsFormatted, 0);
    }
    // A longer length widens the length column; taking it back narrows it again.
    const float lengthBefore = ColumnWidth(4);
    pl.tracks[500].length = 40000.0;
    ui.lengthsWithHours = false;
    frames(pl, 2);
    EXPECT_GT(ColumnWidth(4), lengthBefore);
    pl.tracks[500].length = 60.0;
    frames(pl, 2);
    EXPECT_FLOAT_EQ(ColumnWidth(4), lengthBefore);
    frame(pl);
    EXPECT_GT(ColumnWidth(2), before + 20.0f);
    pl.tracks[99990].path = "/m/x.mp3";
    frames(pl, 2);
    EXPECT_FLOAT_EQ(ColumnWidth(2), before);
}

// A selection of half a long show: its flags and its summed length are worked out when it or a selected row changes,
// not in every frame of a scroll.
TEST_F(TrackTableScaleTest, ALargeSelectionIsNotWalkedEveryFrame) {
    Playlist& pl = addPlaylist("P");
    Generate(pl, 100000);
    for (int i = 0; i < 50000; ++i)
        pl.selection.push_back(i);
    frame(pl);
    EXPECT_GE(ui::LastTrackTableFrameWork().selectionRowsLooked, 50000);
    for (int s = 0; s < 5; ++s) {
        scrollFrame(pl);
        EXPECT_EQ(ui::LastTrackTableFrameWork().selectionRowsLooked, 0);
    }
    struct Case {
        const char* what;
        std::function<void()> change;
        bool sumsAgain;
    };
    const std::vector<Case> cases = {
        {"a row outside the selection changes", [&] { pl.tracks[99000].length = 7.0; }, false},
        {"a selected row changes", [&] { pl.tracks[10].length = 7.0; }, true},
        {"the selection grows", [&] { pl.selection.push_back(60000); }, true},
        {"nothing changes", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        frame(pl);
        if (c.sumsAgain)
            EXPECT_GE(ui::LastTrackTableFrameWork().selectionRowsLooked, 50000);
        else
            EXPECT_EQ(ui::LastTrackTableFrameWork().selectionRowsLooked, 0);
    }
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
    ui.scrollToCursorRequest = true;
    frames(pl, 3);
    EXPECT_FALSE(ui.scrollToCursorRequest);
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

// The titles of the rows, for following tracks through a new order.
std::vector<std::string> Titles(const Playlist& pl, const std::vector<int32_t>& rows) {
    std::vector<std::string> out;
    for (int32_t r : rows)
        out.push_back(pl.good(r) ? pl.tracks[static_cast<size_t>(r)].title : std::string("-"));
    return out;
}

TEST_F(TrackTableScaleTest, SearchAndSortOfALongPlaylistKeepSelectionCursorAndPlayingRow) {
    Playlist& pl = addPlaylist("P");
    Generate(pl, 100000);
    pl.current = 99991;
    pl.cursor = 99995;
    pl.selection = {99995};
    frames(pl, 2);

    // The search shows the matching rows; the frames after the keystroke look at no row.
    ui.searchOpen = true;
    ui.searchText = "SKLADBA 9999";
    frame(pl);
    EXPECT_EQ(ui::LastTrackTableFrameWork().rowsChecked, 100000);
    std::vector<int> drawn = drawnRows();
    EXPECT_EQ(drawn, (std::vector<int>{9999, 99990, 99991, 99992, 99993, 99994, 99995, 99996, 99997, 99998, 99999}));
    frame(pl);
    EXPECT_EQ(ui::LastTrackTableFrameWork().rowsChecked, 0);
    // A row that stops matching (or starts) leaves the matches by itself.
    pl.tracks[99993].title = "Jina";
    pl.tracks[12].title = "Skladba 9999 znovu";
    frame(pl);
    EXPECT_EQ(ui::LastTrackTableFrameWork().rowsChecked, 2);
    drawn = drawnRows();
    EXPECT_EQ(drawn, (std::vector<int>{12, 9999, 99990, 99991, 99992, 99994, 99995, 99996, 99997, 99998, 99999}));
    EXPECT_EQ(pl.current, 99991);
    EXPECT_EQ(pl.selection, (std::vector<int32_t>{99995}));

    // Sorting the whole playlist by title, descending, in the background.
    const std::vector<std::string> before = Titles(pl, {pl.current, pl.cursor, 99995});
    ui::RequestTrackSort(pl, ui::kSortByTitle, false);
    ASSERT_TRUE(ui::TrackSortRunning(pl));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ui::TrackSortRunning(pl) && std::chrono::steady_clock::now() < deadline)
        frame(pl);
    ASSERT_FALSE(ui::TrackSortRunning(pl)) << "the sort did not finish";
    ASSERT_EQ(pl.count(), 100000);
    for (int i = 1; i < pl.count(); ++i)
        ASSERT_GE(ui::FoldForSearch(pl.tracks[static_cast<size_t>(i - 1)].title),
                  ui::FoldForSearch(pl.tracks[static_cast<size_t>(i)].title))
            << i;
    EXPECT_EQ(Titles(pl, {pl.current, pl.cursor}), (std::vector<std::string>{before[0], before[1]}));
    ASSERT_EQ(pl.selection.size(), 1u);
    EXPECT_EQ(Titles(pl, pl.selection), std::vector<std::string>{before[2]});
    // The search shows the same tracks at their new places.
    frame(pl);
    std::vector<std::string> shown;
    for (int r : drawnRows())
        shown.push_back(pl.tracks[static_cast<size_t>(r)].title);
    EXPECT_EQ(shown.size(), 11u);
    EXPECT_EQ(shown.front(), "Skladba 99999");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Jina"), 0);

    // Rows that come while a sort runs are sorted too (the sort starts again over them).
    ui::RequestTrackSort(pl, ui::kSortByLength, true);
    PlaylistTrack late;
    late.title = "Pozdni";
    late.path = "/m/late.mp3";
    late.length = 1.0;
    pl.appendTrack(late);
    while (ui::TrackSortRunning(pl) && std::chrono::steady_clock::now() < deadline)
        frame(pl);
    ASSERT_FALSE(ui::TrackSortRunning(pl));
    EXPECT_EQ(pl.tracks[0].title, "Pozdni");
    EXPECT_EQ(Titles(pl, {pl.current, pl.cursor}), (std::vector<std::string>{before[0], before[1]}));
}

} // namespace

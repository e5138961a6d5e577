// The track table driven with synthetic mouse and keyboard input in a headless ImGui context.

#include "track_table_harness.h"
#include "ui/lang/translate.h"
#include "ui/main/palette_probe.h"
#include "ui/main/player_pane.h"
#include "ui/main/renumber_dialog.h"
#include "ui/main/track_bulk_settings.h"
#include "ui/main/track_confirmations.h"
#include "ui/main/track_display.h"
#include "ui/main/track_menu.h"
#include "ui/style/style.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

using testsupport::TrackTableHarness;
namespace key = platform::key;

class TrackTableTest : public ::testing::Test, public TrackTableHarness {
protected:
    void SetUp() override {
        fill(pl, {"Alfa", "Beta", "Gama", "Delta", "Epsilon", "Zeta"});
        pl.current = -1;
        frame(pl);
    }
    Playlist& pl = addPlaylist("A");
};

// Each case: clicks in order (row, Shift, Ctrl) from a playlist without
// cursor or selection; then the selection, cursor and anchor.
TEST_F(TrackTableTest, ClickShiftAndCtrlSelection) {
    struct Click {
        int row;
        bool shift, ctrl;
    };
    struct Case {
        const char* name;
        std::vector<Click> clicks;
        std::vector<int> selection;
        int cursor, anchor;
    } cases[] = {
        {"plain click", {{2, false, false}}, {}, 2, 2},
        {"shift with no anchor and no cursor selects only the row", {{3, true, false}}, {3}, 3, 3},
        {"shift extends from the anchor, which stays", {{1, false, false}, {4, true, false}}, {1, 2, 3, 4}, 4, 1},
        {"shift upwards", {{4, false, false}, {2, true, false}}, {2, 3, 4}, 2, 4},
        {"shift again replaces the range", {{2, false, false}, {5, true, false}, {0, true, false}}, {0, 1, 2}, 0, 2},
        {"ctrl with only a cursor selects both", {{1, false, false}, {3, false, true}}, {1, 3}, 3, 3},
        {"ctrl toggles off", {{1, false, false}, {3, false, true}, {1, false, true}}, {3}, 1, 1},
        {"ctrl on the cursor row alone", {{2, false, false}, {2, false, true}}, {2}, 2, 2},
        {"a plain click clears the selection", {{1, false, false}, {3, false, true}, {5, false, false}}, {}, 5, 5},
    };
    for (int i = 0; i < pl.count(); ++i)
        pl.tracks[i].length = 11.0 * (i + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pl.clearSelection();
        pl.cursor = pl.anchor = -1;
        frame(pl);
        for (const Click& k : c.clicks)
            click(pl, k.row, k.shift, k.ctrl);
        EXPECT_EQ(pl.selection, c.selection);
        EXPECT_EQ(pl.cursor, c.cursor);
        EXPECT_EQ(pl.anchor, c.anchor);
        // The summary line sums the selection the clicks left.
        double seconds = 0;
        for (int r : c.selection)
            seconds += pl.tracks[r].length;
        frame(pl);
        EXPECT_EQ(ui::LastTrackTableFrameWork().summarySelected, static_cast<int>(c.selection.size()));
        EXPECT_DOUBLE_EQ(ui::LastTrackTableFrameWork().summarySelectedSeconds, c.selection.empty() ? 0.0 : seconds);
    }
}

TEST_F(TrackTableTest, EnterAndDoubleClickPlayTheTrack) {
    Playlist& pictures = addPlaylist("P");
    fill(pictures, {"a", "b", "c", "d"}, "png"); // pictures play without a sound device
    pictures.current = -1;
    frame(pictures);

    click(pictures, 2);
    EXPECT_EQ(pictures.current, -1); // a single click only selects
    key(pictures, key::Enter);
    EXPECT_EQ(pictures.current, 2);
    EXPECT_TRUE(pictures.showingPicture);

    pictures.setCursor(0);
    key(pictures, key::KeypadEnter);
    EXPECT_EQ(pictures.current, 0);

    // Enter with a modifier is a chord for the shortcuts, not a play.
    pictures.setCursor(1);
    key(pictures, key::Enter, true);
    key(pictures, key::Enter, false, true);
    EXPECT_EQ(pictures.current, 0);

    // A double click on row 3: press, release, press within the double-click time.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(rowX(), rowY(3));
    for (bool down : {true, false, true, false}) {
        io.MouseDown[0] = down;
        frame(pictures);
    }
    EXPECT_EQ(pictures.current, 3);
    EXPECT_EQ(pictures.cursor, 3);

    // Enter inside a text field does not play.
    ui.searchOpen = true;
    ui.searchFocusRequest = true;
    frames(pictures, 2);
    pictures.setCursor(1);
    key(pictures, key::Enter);
    EXPECT_EQ(pictures.current, 3);
}

TEST_F(TrackTableTest, ShortcutsActOnTheCursorRow) {
    // Ctrl+A selects every row; the delete key asks about the cursor row.
    key(pl, key::A, true);
    EXPECT_EQ(pl.selection, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    pl.clearSelection();
    frame(pl);
    key(pl, key::Delete);
    EXPECT_EQ(ui.deleteTrackConfirm, -1); // no cursor and nothing hovered: no key row
    ImGui::GetIO().MousePos = ImVec2(rowX(), rowY(4));
    key(pl, key::Delete);
    EXPECT_EQ(ui.deleteTrackConfirm, 4); // the hovered row stands in for the cursor
    ui.deleteTrackConfirm = -1;          // withdrawn: the dialog closes instead of blocking the window
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    frame(pl);
    EXPECT_FALSE(ui::IsModalPopupOpen());

    pl.setCursor(1);
    ui.shortcuts.toggleSelectTrack.primary.key = key::Insert; // has no default binding
    key(pl, key::Insert);
    key(pl, key::Insert);
    EXPECT_EQ(pl.selection, (std::vector<int>{1, 2}));
    EXPECT_EQ(pl.cursor, 3); // moved on to the next row each time

    // Ctrl+C puts the target files on the clipboard request.
    pl.selection = {0, 5};
    key(pl, key::C, true);
    EXPECT_EQ(ui.clipboardCopyPaths, (std::vector<std::string>{"/m/Alfa.mp3", "/m/Zeta.mp3"}));
}

// Three selected rows, the delete key on the cursor row, and the confirmation
// accepted from the keyboard: all three go, the others stay.
TEST_F(TrackTableTest, DeleteConfirmationRemovesTheSelection) {
    pl.setCursor(0);
    pl.selection = {1, 3, 4};
    key(pl, key::Delete);
    EXPECT_EQ(ui.deleteTrackConfirm, 0);
    EXPECT_EQ(pl.count(), 6); // nothing happens before the answer
    key(pl, key::LeftArrow);  // choose "Ano, odstranit"
    key(pl, key::Enter);
    EXPECT_EQ(ui.deleteTrackConfirm, -1);
    ASSERT_EQ(pl.count(), 3);
    EXPECT_EQ(pl.tracks[0].title, "Alfa");
    EXPECT_EQ(pl.tracks[1].title, "Gama");
    EXPECT_EQ(pl.tracks[2].title, "Zeta");

    // Escape answers no.
    pl.setCursor(1);
    key(pl, key::Delete);
    key(pl, key::Escape);
    EXPECT_EQ(ui.deleteTrackConfirm, -1);
    EXPECT_EQ(pl.count(), 3);
}

TEST_F(TrackTableTest, LoadConfirmationWhileStarted) {
    Playlist& pictures = addPlaylist("P");
    fill(pictures, {"a", "b", "c"}, "png");
    pictures.loadTrack(0);
    pictures.active = true; // started
    pictures.setCursor(2);
    key(pictures, key::KeypadMultiply); // loadTrack
    EXPECT_EQ(ui.loadConfirmTrack, 2);
    EXPECT_EQ(pictures.current, 0);
    key(pictures, key::LeftArrow);
    key(pictures, key::Enter);
    EXPECT_EQ(ui.loadConfirmTrack, -1);
    EXPECT_EQ(pictures.current, 2);

    // Once the playlist has stopped, a waiting request loads without asking.
    ui.loadConfirmTrack = 1;
    pictures.active = false;
    frame(pictures);
    EXPECT_EQ(pictures.current, 1);
    EXPECT_EQ(ui.loadConfirmTrack, -1);
}

// The search filters the drawn rows as the user types (Czech letters match
// without accents), keeps the selection of rows it hides, and steps through
// matches with the arrow keys; Escape closes it and shows every row again.
TEST_F(TrackTableTest, SearchFiltersAndKeepsHiddenSelection) {
    pl.tracks[1].title = "Kůň";
    pl.tracks[4].title = "Kuře";
    pl.selection = {0, 2};
    ui.searchOpen = true;
    ui.searchFocusRequest = true;
    frames(pl, 2);
    ImGui::GetIO().AddInputCharactersUTF8("KŮŇ");
    frames(pl, 2);
    EXPECT_EQ(ui.searchText, "KŮŇ");
    EXPECT_EQ(drawnRows(), (std::vector<int>{1}));
    EXPECT_EQ(pl.selection, (std::vector<int>{0, 2})); // hidden rows stay selected

    // Shorter text matches more; the arrows move the cursor from match to match.
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[platform::key::ToSdlScancode(key::Backspace)] = true;
    frame(pl);
    io.KeysDown[platform::key::ToSdlScancode(key::Backspace)] = false;
    frame(pl);
    EXPECT_EQ(ui.searchText, "KŮ");
    EXPECT_EQ(drawnRows(), (std::vector<int>{1, 4}));
    key(pl, key::DownArrow);
    EXPECT_EQ(pl.cursor, 1);
    EXPECT_TRUE(pl.selection.empty());
    key(pl, key::DownArrow);
    EXPECT_EQ(pl.cursor, 4);
    key(pl, key::DownArrow); // no wrap-around
    EXPECT_EQ(pl.cursor, 4);
    key(pl, key::UpArrow);
    EXPECT_EQ(pl.cursor, 1);
    // A click on a row takes the keyboard from the box; while the box is shown the arrows still step through the
    // matches.
    io.MousePos = ImVec2(rowX(), rowY(4));
    for (bool down : {true, false}) {
        io.MouseDown[0] = down;
        frame(pl);
    }
    frame(pl);
    EXPECT_EQ(pl.cursor, 4);
    EXPECT_FALSE(io.WantTextInput);
    key(pl, key::UpArrow);
    EXPECT_EQ(pl.cursor, 1);

    key(pl, key::Escape);
    EXPECT_FALSE(ui.searchOpen);
    EXPECT_TRUE(ui.searchText.empty());
    EXPECT_EQ(drawnRows().size(), 6u);
}

// With the palette inspector on, the empty table area below the rows names the row background.
TEST_F(TrackTableTest, TheEmptyTableAreaIsTheRowBackgroundForTheInspector) {
    frame(pl, [] { ui::InspectorBeginFrame(true); });
    const int hit = ui::InspectorHitTest(ImVec2(rowX(), rowY(5) + 100.0f));
    const std::string key = hit >= 0 && ui::InspectorRegions()[hit].key ? ui::InspectorRegions()[hit].key : "";
    ui::InspectorBeginFrame(false);
    EXPECT_EQ(key, "tableRowBg");
}

// The context menu opens on a right click and closes itself once its
// playlist has gone from the player.
TEST_F(TrackTableTest, TrackMenuOpensAndClosesWithItsPlaylist) {
    click(pl, 2, false, false, 1);
    ASSERT_TRUE(ui.popupRequest != nullptr);
    std::function<void()> content = ui.popupRequest;
    imgui.frame([&] {
        ImGui::Begin("popup");
        content();
        ImGui::End();
    });
    EXPECT_FALSE(ui.popupCloseRequested);
    Playlist* other = &addPlaylist("B");
    player.playlists.erase(player.playlists.begin()); // "A" goes away while its menu is open
    imgui.frame([&] {
        ImGui::Begin("popup");
        content();
        ImGui::End();
    });
    EXPECT_TRUE(ui.popupCloseRequested);
    EXPECT_EQ(player.playlist(0), other);
}

// In English every text of the table, its menu and its dialogs has a translation,
// including those handed to Translate through variables.
TEST_F(TrackTableTest, EveryTextIsTranslated) {
    ui::SetLanguage(1);
    Playlist& other = addPlaylist("B");
    fill(other, {"x"});
    fill(pl, {"picture"}, "png");
    pl.tracks[1].availability = 2;
    pl.tracks[2].fadeInSec = 1;
    pl.tracks[2].startOffset = 2;
    pl.tracks[0].played = true;
    pl.selection = {0, 2};
    ui.searchOpen = true;
    auto popup = [&](const std::function<void()>& content) {
        imgui.frame([&] {
            ImGui::Begin("popup");
            content();
            ImGui::End();
        });
    };
    frame(pl);
    popup([&] { ui::DrawTrackMenu(&pl, ui, 6, player); });
    popup([&] { ui::DrawTrackMenu(&pl, ui, 0, player); });
    ui::CurrentRenumberPlan() = ui::BuildRenumberPlan({"1 a", "10 b", "x", "01 A"}, {0, 1, 2, 3});
    popup([&] { ui::DrawRenumberDialog(pl, ui); });
    ui::CurrentRenumberPlan() = ui::BuildRenumberPlan({"x"}, {0});
    popup([&] { ui::DrawRenumberDialog(pl, ui); });
    ui::GetBulkEditState().endFromEnd = true;
    ui::GetBulkEditState().endSec = 5;
    popup([&] { ui::DrawTrackBulkEdit(pl, ui, 2); });
    pl.selection.clear();
    popup([&] { ui::DrawTrackBulkEdit(pl, ui, 2); });
    ui::GetBulkEditState() = ui::BulkEditState();
    popup([&] { ui::DrawTrackBulkEdit(pl, ui, 2); });
    ui::RenameFileError() = "x";
    popup([&] { ui::DrawTrackRenameFile(pl, ui, 2); });
    popup([&] { ui::DrawTrackDeleteConfirm(pl, ui, 2); });
    ui.deleteTrackConfirm = 2;
    frames(pl, 2);
    ui.deleteTrackConfirm = -1;
    pl.loadTrack(6);
    pl.active = true;
    ui.loadConfirmTrack = 3;
    frames(pl, 2);
    EXPECT_EQ(ui::TranslationMissCount(), 0);
    ui::SetLanguage(0);
}

// Whether a fill in `colour` covers the point: triangles whose three vertices have that colour.
bool FillAt(ImU32 colour, ImVec2 at) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
        const ImDrawList& list = *data->CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            for (unsigned int k = 0; k + 2 < cmd.ElemCount; k += 3) {
                const ImDrawVert* v[3];
                for (int j = 0; j < 3; ++j)
                    v[j] = &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + k + j]];
                if (v[0]->col != colour || v[1]->col != colour || v[2]->col != colour) continue;
                const float x0 = std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
                const float x1 = std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x});
                const float y0 = std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y});
                const float y1 = std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y});
                if (at.x >= x0 && at.x <= x1 && at.y >= y0 && at.y <= y1) return true;
            }
    }
    return false;
}

// While the wheel scrolls the list under a pointer that stays put, the row under it is not highlighted (it
// would change with every step); it is once the wheel has rested a moment, or at once when the pointer moves. A
// selected row keeps its own colour meanwhile.
TEST_F(TrackTableTest, TheRowUnderAStillPointerIsHighlightedOnceTheWheelRests) {
    Playlist& many = addPlaylist("B");
    for (int i = 0; i < 300; ++i) {
        PlaylistTrack t;
        t.title = "Skladba " + std::to_string(i);
        t.path = "/m/" + t.title + ".mp3";
        many.appendTrack(t);
    }
    many.current = -1;
    // Frames drawn to the end, so that their draw data can be looked at.
    auto show = [&](int n = 1) {
        for (int i = 0; i < n; ++i) {
            frame(many);
            ImGui::Render();
        }
    };
    show(2);
    ImGuiIO& io = ImGui::GetIO();
    const ImU32 hover = ui::GetThemeColors()->rowHover;
    const ImU32 selectedColour = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Header]);
    ASSERT_NE(hover, selectedColour);
    const ImVec2 pointer(rowX(), rowY(6));
    io.MousePos = pointer;
    show(3);
    EXPECT_TRUE(FillAt(hover, pointer)) << "the row under the pointer is not highlighted";

    auto wheel = [&] {
        io.MouseWheel = -1.0f; // the frame clears it
        show();
    };
    const std::vector<int> before = drawnRows();
    wheel();
    EXPECT_NE(drawnRows(), before) << "the wheel did not scroll the list";
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(FillAt(hover, pointer)) << "highlighted " << i << " frames after the wheel turned";
        show();
    }
    show(12); // 0.3 s after the wheel
    EXPECT_TRUE(FillAt(hover, pointer)) << "the highlight did not come back once the wheel rested";

    wheel();
    EXPECT_FALSE(FillAt(hover, pointer));
    io.MousePos = ImVec2(pointer.x + 1, pointer.y);
    show();
    EXPECT_TRUE(FillAt(hover, io.MousePos)) << "the highlight did not come back when the pointer moved";

    key(many, key::A, true); // every row selected
    wheel();
    EXPECT_TRUE(FillAt(selectedColour, io.MousePos)) << "the selected row under the pointer lost its colour";
    EXPECT_FALSE(FillAt(hover, io.MousePos));
}

} // namespace

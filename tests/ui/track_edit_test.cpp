// Sorting, renumbering, bulk settings and renaming of tracks: tables of playlists before and after.

#include "audio/engine/player.h"
#include "support/headless_imgui.h"
#include "support/temp_dir.h"
#include "ui/main/renumber_dialog.h"
#include "ui/main/track_bulk_settings.h"
#include "ui/main/track_confirmations.h"
#include "ui/main/track_display.h"
#include "ui/main/track_sort.h"
#include "ui/state/app_ui_state.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A playlist whose tracks are named by the letters of names (title = path = the letter).
void Fill(Playlist& pl, const std::string& names) {
    // Walks the string byte by byte, so names must hold single-byte letters; an accented UTF-8
    // letter would break into two tracks. The letters should also differ within one playlist,
    // because the tests recognise a track after a move by its title alone.
    for (char c : names) {
        PlaylistTrack t;
        t.path = std::string("/m/") + c + ".mp3";
        t.title = std::string(1, c);
        pl.appendTrack(t);
    }
}

// Joins the titles without a separator, so with the one-letter titles from Fill the whole playlist
// order compares as one short string such as "abcde".
std::string Order(const Playlist& pl) {
    std::string out;
    for (const auto& t : pl.tracks)
        out += t.title;
    return out;
}

// Gives "-" for a row outside the playlist, so a lost current track or cursor shows up as a failed
// comparison instead of an out-of-range read.
std::string TitleAt(const Playlist& pl, int row) {
    return pl.good(row) ? pl.tracks[row].title : "-";
}

// Each case: titles before, selection, current and cursor (by title), key,
// direction; the order after, and the titles the current track and cursor point at.
TEST(TrackSort, ByTitleKeepsTheCurrentTrackAndTheCursorOnTheirItems) {
    struct Case {
        const char* before;
        std::vector<int> selection;
        // Both are row numbers before the sort. In "abhdeJgCij" current 7 is C and ends up on row
        // 2, while cursor 4 is e and ends up on row 6.
        int current, cursor;
        int key;
        bool ascending;
        const char* after;
    } cases[] = {
        // The whole playlist, ascending and descending.
        {"dbeac", {}, 0, 3, ui::kSortByTitle, true, "abcde"},
        {"dbeac", {}, 0, 3, ui::kSortByTitle, false, "edcba"},
        // Selected rows 2, 5 and 7 of 10: sorted into rows 2..4, the rest keep their order.
        {"abhdeJgCij", {2, 5, 7}, 7, 4, ui::kSortByTitle, true, "abChJdegij"},
        // A selection of one track sorts everything.
        {"cba", {1}, 2, 0, ui::kSortByTitle, true, "abc"},
        // Two tracks only.
        {"ba", {}, 0, 1, ui::kSortByTitle, true, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Playlist pl("S");
        Fill(pl, c.before);
        pl.selection = c.selection;
        pl.current = c.current;
        pl.cursor = c.cursor;
        // The titles must be taken before sorting, since afterwards the same row numbers belong to
        // other tracks.
        const std::string currentTitle = TitleAt(pl, c.current), cursorTitle = TitleAt(pl, c.cursor);
        std::vector<std::string> selectedTitles;
        for (int r : c.selection)
            selectedTitles.push_back(TitleAt(pl, r));
        // Rewrites the track order and also the selection, current and cursor rows stored in the
        // playlist; all four are compared below.
        ui::SortTracks(pl, c.key, c.ascending);
        EXPECT_EQ(Order(pl), c.after);
        EXPECT_EQ(TitleAt(pl, pl.current), currentTitle);
        EXPECT_EQ(TitleAt(pl, pl.cursor), cursorTitle);
        // Must stop the test on a mismatch, because the loop below indexes pl.selection by the old
        // count.
        ASSERT_EQ(pl.selection.size(), selectedTitles.size());
        // The selection keeps its entries in their old sequence, not in row order. For {2, 5, 7}
        // holding h, J and C, the sorted block is C, h, J on rows 2 to 4, so the selection has to
        // read {3, 4, 2}.
        for (size_t k = 0; k < selectedTitles.size(); ++k)
            EXPECT_EQ(TitleAt(pl, pl.selection[k]), selectedTitles[k]);
    }
}

// Five tracks are chosen so that each key has either a tie or an odd item: 0 and 1 share a folded
// title and a length, 3 has no file on disk, and 4 is a radio. Descending order is not the
// ascending one reversed: tied tracks 0 and 1 stay in the sequence 0, 1 in both directions.
TEST(TrackSort, KeysAreStableAndFoldTextAndNumbers) {
    testsupport::TempDir dir;
    auto track = [&](const char* title, const char* file, double length, uint32_t number, size_t bytes) {
        PlaylistTrack t;
        t.title = title;
        t.path = (dir / file).string();
        t.length = length;
        t.trackNumber = number;
        // With bytes at 0 no file is written, which leaves the track with a path to a missing file
        // for the size key. Otherwise the size on disk is exactly the given count.
        if (bytes > 0) testsupport::WriteFile(t.path, std::string(bytes, 'x'));
        return t;
    };
    PlaylistTrack radio;
    radio.radio = true;
    radio.path = "http://r.example/";
    radio.title = "rádio";
    struct Case {
        int key;
        bool ascending;
        std::vector<int> order; // original indices in the new order
    } cases[] = {
        // Titles differing only in accents and case compare equal and keep their order both ways.
        {ui::kSortByTitle, true, {4, 0, 1, 2, 3}},
        {ui::kSortByTitle, false, {3, 2, 0, 1, 4}},
        {ui::kSortByLength, false, {2, 0, 1, 3, 4}}, // longest first, the radio (length 0) last
        {ui::kSortByLength, true, {4, 3, 0, 1, 2}},
        {ui::kSortBySize, true, {3, 4, 1, 0, 2}},      // a missing file and the radio count as 0
        {ui::kSortByExtension, true, {1, 4, 0, 2, 3}}, // AIFF, RADIO... by folded format text
        {ui::kSortByTrackNumber, true, {0, 4, 3, 2, 1}},
        {ui::kSortByFileName, true, {4, 1, 0, 3, 2}}, // file names, the radio by its label
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << (c.ascending ? " up" : " down"));
        Playlist pl("K");
        pl.appendTrack(track("Žluťoučký kůň", "b.wav", 120, 0, 300));
        pl.appendTrack(track("zlutoucky KUN", "a.aiff", 120, 9, 200));
        pl.appendTrack(track("Zz", "d.wav", 300, 5, 900));
        pl.appendTrack(track("Zzz", "c.wav", 60, 3, 0));
        pl.appendTrack(radio);
        // An empty selection makes the sort cover the whole playlist; two or more selected rows
        // would limit it to those.
        pl.selection.clear();
        ui::SortTracks(pl, c.key, c.ascending);
        std::vector<int> order;
        for (const auto& t : pl.tracks) {
            // Turns the sorted titles back into the numbers used in the table. The titles list has
            // to repeat the exact spelling and sequence of the tracks appended above; a title that
            // matches none leaves the result short and fails the comparison.
            for (int i = 0; i < 5; ++i) {
                static const char* const titles[] = {"Žluťoučký kůň", "zlutoucky KUN", "Zz", "Zzz", "rádio"};
                if (t.title == titles[i]) order.push_back(i);
            }
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST(TrackSort, ShuffleOnlyPermutesTheSelectionAndShortPlaylistsStay) {
    Playlist pl("R");
    Fill(pl, "abcdefghij");
    // The rows are deliberately out of order. The block still starts at the lowest selected row,
    // 2, not at the first one listed.
    pl.selection = {8, 2, 5};
    ui::SortTracks(pl, ui::kSortShuffle, true);
    const std::string after = Order(pl);
    EXPECT_EQ(after.substr(0, 2), "ab");
    EXPECT_EQ(after.substr(5), "deghj"); // the block lands at row 2, the rest keep their order
    std::string block = after.substr(2, 3);
    // A shuffle may give any order, so only the set of letters can be compared: rows 2, 5 and 8
    // hold c, f and i, and sorting the block makes that "cfi".
    std::sort(block.begin(), block.end());
    EXPECT_EQ(block, "cfi");

    Playlist one("1");
    Fill(one, "a");
    ui::SortTracks(one, ui::kSortByTitle, false);
    EXPECT_EQ(Order(one), "a");
    Playlist two("2");
    Fill(two, "ba");
    // The playlist starts as "ba" so that an unknown key falling back to a sort by title or file
    // name would be noticed.
    ui::SortTracks(two, 7, true); // unknown key
    ui::SortTracks(two, -1, true);
    EXPECT_EQ(Order(two), "ba");
}

// Leading spaces and tabs are skipped, then the digits are read, and the rest begins right after
// the last digit, with its own space kept. Leading zeros do not change the value. Eighteen digits
// are accepted and nineteen are refused, even though 1234567890123456789 would still fit into
// int64_t.
TEST(Renumber, SplitLeadingNumber) {
    struct {
        const char* name;
        bool has;
        int64_t value;
        const char* rest;
    } cases[] = {
        {"1 a.mp3", true, 1, " a.mp3"},
        {"  \t5 x", true, 5, " x"},
        {"007x", true, 7, "x"},
        {"42", true, 42, ""},
        {"a1.mp3", false, 0, ""},
        {"   ", false, 0, ""},
        {"", false, 0, ""},
        {"123456789012345678 z", true, 123456789012345678, " z"},
        {"1234567890123456789 z", false, 0, ""},
    };
    for (const auto& c : cases) {
        // Starting values that no case expects show that a successful call writes both outputs;
        // for "42" the rest must be overwritten with an empty string. What the outputs hold after
        // a refusal is left open.
        int64_t value = -5;
        std::string rest = "?";
        EXPECT_EQ(ui::SplitLeadingNumber(c.name, value, rest), c.has) << c.name;
        if (c.has) {
            EXPECT_EQ(value, c.value) << c.name;
            EXPECT_EQ(rest, c.rest) << c.name;
        }
    }
}

TEST(Renumber, PlansProposalsConflictsAndTicks) {
    struct Entry {
        // An empty newName stands for a name without a usable number. An entry is ticked when its
        // proposal differs from the present name and does not collide, so a conflict is never
        // ticked in this table.
        const char* newName;
        bool ticked, conflict;
    };
    struct Case {
        std::vector<std::string> names;
        // The width comes from the largest value, not from the digits as written: 1, 2 and 10 give
        // 2, while "007" and "3" give 1 and so shorten the first name to "7 x.mp3". Without a
        // numbered name it is 0. A number of nineteen digits counts as none, so it does not widen
        // the others.
        int digits, numbered;
        std::vector<Entry> entries;
    } cases[] = {
        {{"1 a.mp3", "2 b.mp3", "10 c.mp3"},
         2,
         3,
         {{"01 a.mp3", true, false}, {"02 b.mp3", true, false}, {"10 c.mp3", false, false}}},
        {{"007 x.mp3", "3 y.mp3"}, 1, 2, {{"7 x.mp3", true, false}, {"3 y.mp3", false, false}}},
        {{"42", "100"}, 3, 2, {{"042", true, false}, {"100", false, false}}},
        {{"  5 song.mp3", "99 z"}, 2, 2, {{"05 song.mp3", true, false}, {"99 z", false, false}}},
        // A proposal equal to another entry's name or proposal without regard to case is a
        // conflict; a name that is already right never is.
        {{"1 a.mp3", "01 A.mp3"}, 1, 2, {{"1 a.mp3", false, false}, {"1 A.mp3", false, true}}},
        {{"1 a.mp3", "01 a.mp3", "10 x"},
         2,
         3,
         {{"01 a.mp3", false, true}, {"01 a.mp3", false, false}, {"10 x", false, false}}},
        {{"intro.mp3", "1234567890123456789 x.mp3", "3 a.mp3"},
         1,
         1,
         {{"", false, false}, {"", false, false}, {"3 a.mp3", false, false}}},
        {{"abc", "def"}, 0, 0, {{"", false, false}, {"", false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front());
        // Rows are spaced by ten so that they differ from the position in the list. An entry that
        // stored its index instead of the row it was given would fail.
        std::vector<int> rows;
        for (size_t k = 0; k < c.names.size(); ++k)
            rows.push_back(static_cast<int>(k) * 10);
        rows.push_back(999); // only as many entries as names
        const ui::RenumberPlan plan = ui::BuildRenumberPlan(c.names, rows);
        EXPECT_EQ(plan.digits, c.digits);
        EXPECT_EQ(plan.numberedCount, c.numbered);
        ASSERT_EQ(plan.entries.size(), c.entries.size());
        for (size_t k = 0; k < c.entries.size(); ++k) {
            EXPECT_EQ(plan.entries[k].row, static_cast<int>(k) * 10);
            EXPECT_EQ(plan.entries[k].currentName, c.names[k]);
            EXPECT_EQ(plan.entries[k].newName, c.entries[k].newName) << k;
            EXPECT_EQ(plan.entries[k].ticked, c.entries[k].ticked) << k;
            EXPECT_EQ(plan.entries[k].conflict, c.entries[k].conflict) << k;
        }
    }
}

// Renaming on disk: two ticked files succeed, one fails because its new
// name is taken by a file outside the plan; the message tells which, and the
// plan is rebuilt so the failed file is ticked again.
TEST(Renumber, RunRenamesOnDiskAndReportsFailures) {
    testsupport::TempDir dir;
    Player player;
    player.playlists.push_back(std::make_unique<Playlist>("R"));
    Playlist& pl = *player.playlists.back();
    AppUiState ui;
    // The length places the accented letters at the message's limit. The text before the name
    // takes 43 bytes, then come "2 " and 193 x, so the nine two-byte letters fill offsets 238 to
    // 255. A plain cut after 255 bytes would keep just the first half of the last one.
    const std::string failedName =
        std::string("2 ") + std::string(193, 'x') + "ěščřžýáíé" + std::string(20, 'y') + ".mp3";
    for (const std::string& name :
         {std::string("1 a.mp3"), failedName, std::string("10 c.mp3"), std::string("3 keep.mp3")}) {
        testsupport::WriteFile(dir / name, "x");
        pl.addFile((dir / name).string());
    }
    PlaylistTrack radio;
    radio.radio = true;
    // The last part of the address starts with a number on purpose: a radio treated like a file
    // would gain an entry in the plan.
    radio.path = "http://r.example/9 radio";
    pl.appendTrack(radio);
    // Drops the leading "2" and puts "02" in its place, which is exactly the name the plan
    // proposes, because "10 c.mp3" sets the width to 2.
    const std::string blocker = "02" + failedName.substr(1);
    testsupport::WriteFile(dir / blocker, "other"); // not in the plan: the rename onto it fails

    // Rows 0 to 3 are files, 4 is the radio and 77 does not exist. Opening builds the shared plan
    // that the run below works from.
    ui::OpenRenumberDialog(player, pl, ui, {0, 1, 2, 3, 4, 77}, ImVec2(0, 0), ImVec2(10, 10));
    // A reference to the dialog's own plan, not a copy: unticking below reaches RunRenumber
    // through it, and the rebuilt entries are read through it afterwards.
    ui::RenumberPlan& plan = ui::CurrentRenumberPlan();
    ASSERT_EQ(plan.entries.size(), 4u); // the radio item and the bad row are left out
    EXPECT_TRUE(ui.popupRequest != nullptr);
    plan.entries[3].ticked = false; // the operator unticks "3 keep.mp3"
    // Two entries are still ticked here: "1 a.mp3" succeeds and the long name is blocked. "10
    // c.mp3" already has the right width and "3 keep.mp3" was unticked, hence the counts 1 and 1
    // in the message.
    ui::RunRenumber(pl);

    EXPECT_TRUE(fs::exists(dir / "01 a.mp3"));
    EXPECT_TRUE(fs::exists(dir / failedName));
    EXPECT_TRUE(fs::exists(dir / "03 keep.mp3") == false);
    // The playlist must follow the file on disk, otherwise the track would point to a name that no
    // longer exists.
    EXPECT_EQ(pl.tracks[0].path, (dir / "01 a.mp3").string());
    EXPECT_EQ(plan.entries[0].newName, "01 a.mp3");
    EXPECT_FALSE(plan.entries[0].ticked); // now "already correct"
    EXPECT_EQ(plan.entries[1].currentName, failedName);
    EXPECT_TRUE(plan.entries[1].ticked); // failed, still needs a change
    // The operator's untick does not survive a run, so running again without unticking would
    // rename this file too.
    EXPECT_TRUE(plan.entries[3].ticked); // rebuilt from the names: ticked again

    const std::string& message = ui::RenumberMessage();
    EXPECT_LE(message.size(), 255u);
    // Cleaning up valid UTF-8 changes nothing, so a difference here means that a partial character
    // was left at the end.
    EXPECT_EQ(SanitizeUtf8(message), message) << "the cut split a character";
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // prefix.
    EXPECT_EQ(message.rfind("Přejmenováno 1 souborů, 1 se nepovedlo (2 xxx", 0), 0u) << message;
}

TEST(BulkSettings, FieldsAndLengths) {
    // 2 × 60 + 3 + 45 / 100 = 123.45. Negative fields count as zero rather than being subtracted.
    EXPECT_DOUBLE_EQ(ui::FieldsToSeconds(2, 3, 45), 123.45);
    EXPECT_DOUBLE_EQ(ui::FieldsToSeconds(-1, -2, -3), 0.0);
    int m = 0, s = 0, cs = 0;
    ui::SecondsToFields(3725.456, m, s, cs);
    // Packs the three fields into one number for a single comparison. 3725.456 s is 62 min 5 s and
    // 45.6 hundredths, rounded to 46; minutes run past 60, as there is no field for hours.
    EXPECT_EQ(m * 10000 + s * 100 + cs, 62 * 10000 + 5 * 100 + 46);
    ui::SecondsToFields(-4, m, s, cs);
    EXPECT_EQ(m + s + cs, 0);

    Playlist pl("L");
    Fill(pl, "ab");
    pl.tracks[0].length = 180;
    pl.tracks[1].radio = true;
    // The radio gets a stored length so that the 0 expected below can come only from its being a
    // radio.
    pl.tracks[1].length = 50;
    pl.current = -1;
    EXPECT_DOUBLE_EQ(ui::TrackLengthSeconds(pl, 0), 180);
    EXPECT_DOUBLE_EQ(ui::TrackLengthSeconds(pl, 1), 0); // radio
    EXPECT_DOUBLE_EQ(ui::TrackLengthSeconds(pl, 5), 0);
}

// Each case: the state of the dialog, then every target's start, end, fades after "Použít".
TEST(BulkSettings, ApplyToTargets) {
    struct After {
        // A start or end of -1 means that none is set, which differs from a start of 0 stored on
        // purpose.
        double start, end, fadeIn, fadeOut;
        int shapeIn;
        bool pictureFade;
    };
    struct Case {
        const char* name;
        ui::BulkEditState state;
        After a, b, unknownLength;
    };
    // Builds a state with the defaults and lets the case change just the fields it is about, so
    // what the case leaves alone shows that unset groups do not touch the tracks.
    auto state = [](auto change) {
        ui::BulkEditState s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"start 0 is stored as 0",
         state([](auto& s) { s.setStart = true; }),
         {0, 20, 0, 0, 3, false},
         {0, -1, 0, 0, 3, false},
         {0, -1, 0, 0, 3, false}},
        {"end from the start",
         state([](auto& s) {
             // 2 min 5 s is stored as 125 for all three targets, even for the second, which is
             // only 100 s long: an end counted from the start is not held to the length.
             s.setEnd = true;
             s.endMin = 2;
             s.endSec = 5;
         }),
         {-1, 125, 0, 0, 3, false},
         {5, 125, 0, 0, 3, false},
         {-1, 125, 0, 0, 3, false}},
        {"end from the end: 10 s before the end of 3 min",
         state([](auto& s) {
             // The end depends on each track's length: 180 - 10 = 170 and 100 - 10 = 90. With an
             // unknown length nothing can be computed, so the end stays unset.
             s.setEnd = true;
             s.endFromEnd = true;
             s.endSec = 10;
         }),
         {-1, 170, 0, 0, 3, false},
         {5, 90, 0, 0, 3, false},
         {-1, -1, 0, 0, 3, false}},
        {"end from the end longer than the track clears it",
         state([](auto& s) {
             // 1 min 40 s is 100 s. The first track gets 180 - 100 = 80; for the second 100 - 100
             // leaves 0, which is no usable end, so it becomes -1.
             s.setEnd = true;
             s.endFromEnd = true;
             s.endMin = 1;
             s.endSec = 40;
         }),
         {-1, 80, 0, 0, 3, false},
         {5, -1, 0, 0, 3, false},
         {-1, -1, 0, 0, 3, false}},
        {"end 0 clears the end in both modes",
         state([](auto& s) {
             // All end fields stay at 0, so this is the way to remove an end: the first track
             // loses its 20 in spite of its known length.
             s.setEnd = true;
             s.endFromEnd = true;
         }),
         {-1, -1, 0, 0, 3, false},
         {5, -1, 0, 0, 3, false},
         {-1, -1, 0, 0, 3, false}},
        {"fades with shapes and the picture fade",
         state([](auto& s) {
             s.setFadeIn = true;
             s.fadeInSec = 2.5f;
             s.fadeInShape = 5;
             s.setFadeOut = true;
             // A negative fade is stored as 0. The second track shows it, as its fade-out starts
             // at 4 s.
             s.fadeOutSec = -3;
             s.pictureFade = true;
         }),
         {-1, 20, 2.5, 0, 5, true},
         {5, -1, 2.5, 0, 5, true},
         {-1, -1, 2.5, 0, 5, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Playlist pl("B");
        Fill(pl, "abcd");
        pl.current = -1;
        pl.tracks[0].length = 180;
        pl.tracks[0].endOffset = 20;
        pl.tracks[1].length = 100;
        pl.tracks[1].startOffset = 5;
        pl.tracks[1].fadeOutSec = 4;
        pl.tracks[1].fadeOutShape = 1;
        pl.tracks[2].length = 0; // unknown length
        // A copy taken before the edit; row 3 is not among the targets and must come out the same.
        const PlaylistTrack untouched = pl.tracks[3];
        // Row 42 does not exist and has to be skipped without disturbing the other targets.
        ui::ApplyBulkEdit(pl, {0, 1, 2, 42}, c.state);
        const After* expected[] = {&c.a, &c.b, &c.unknownLength};
        for (int r = 0; r < 3; ++r) {
            const PlaylistTrack& t = pl.tracks[r];
            const After& e = *expected[r];
            SCOPED_TRACE(r);
            EXPECT_DOUBLE_EQ(t.startOffset, e.start);
            EXPECT_DOUBLE_EQ(t.endOffset, e.end);
            EXPECT_DOUBLE_EQ(t.fadeInSec, e.fadeIn);
            // The second track starts with a fade-out of 4 s, while the table says 0 in cases that
            // leave the fade-out alone, so the column is meaningful only when the case sets it.
            if (c.state.setFadeOut) {
                EXPECT_DOUBLE_EQ(t.fadeOutSec, e.fadeOut);
            }
            EXPECT_EQ(t.fadeInShape, e.shapeIn);
            EXPECT_EQ(t.videoFadeFollowsAudio, e.pictureFade);
        }
        EXPECT_EQ(pl.tracks[3].endOffset, untouched.endOffset);
        EXPECT_EQ(pl.tracks[3].fadeInSec, untouched.fadeInSec);
    }
}

TEST(BulkSettings, ClearButtonsKeepTheShapes) {
    Playlist pl("C");
    Fill(pl, "ab");
    for (size_t i = 0; i < pl.tracks.size(); ++i) {
        PlaylistTrack& t = pl.tracks[i];
        t.startOffset = 3;
        t.endOffset = 9;
        t.fadeInSec = 1;
        t.fadeOutSec = 2;
        t.fadeInShape = 1;
        t.fadeOutShape = 4;
        t.videoFadeFollowsAudio = true;
    }
    // Row 7 lies past the end and must be ignored. Start and end are then cleared on different
    // rows, so each track shows one cleared offset and one that was kept.
    ui::ClearBulkFades(pl, {0, 1, 7});
    ui::ClearBulkStart(pl, {1});
    ui::ClearBulkEnd(pl, {0});
    EXPECT_EQ(pl.tracks[0].fadeInSec + pl.tracks[0].fadeOutSec + pl.tracks[1].fadeOutSec, 0.0);
    EXPECT_FALSE(pl.tracks[1].videoFadeFollowsAudio);
    EXPECT_EQ(pl.tracks[1].fadeInShape, 1);
    EXPECT_EQ(pl.tracks[1].fadeOutShape, 4);
    EXPECT_EQ(pl.tracks[0].startOffset, 3);
    EXPECT_EQ(pl.tracks[1].startOffset, -1);
    EXPECT_EQ(pl.tracks[0].endOffset, -1);
    EXPECT_EQ(pl.tracks[1].endOffset, 9);
}

// Opening fills the dialog from the clicked row; the end-from-end mode stays as last chosen.
TEST(BulkSettings, OpeningReadsTheClickedRow) {
    testsupport::HeadlessImGui imgui;
    Player player;
    player.playlists.push_back(std::make_unique<Playlist>("O"));
    Playlist& pl = *player.playlists.back();
    AppUiState ui;
    Fill(pl, "ab");
    pl.current = -1;
    pl.tracks[1].length = 180;
    pl.tracks[1].startOffset = 61.5;
    pl.tracks[1].endOffset = 170;
    pl.tracks[1].fadeOutSec = 2;
    pl.tracks[1].fadeOutShape = 4;
    // The dialog has one state that is reused at each opening, so this reference sees what both
    // calls below fill in.
    ui::BulkEditState& s = ui::GetBulkEditState();
    s.endFromEnd = true;
    imgui.frame([&] {
        ImGui::Begin("menu");
        ui::OpenTrackBulkEdit(player, pl, 0, ui);
        // The first track has no start, end or fades, so no group is switched on, the times are
        // zero, and the fade-in falls back to 1 s with shape 3.
        EXPECT_FALSE(s.setStart || s.setEnd || s.setFadeIn || s.setFadeOut);
        EXPECT_EQ(s.startMin + s.startSec + s.startCs + s.endMin + s.endSec + s.endCs, 0);
        EXPECT_EQ(s.fadeInSec, 1.0f);
        EXPECT_EQ(s.fadeInShape, 3);
        ui::OpenTrackBulkEdit(player, pl, 1, ui);
        EXPECT_TRUE(s.setStart && s.setEnd && s.setFadeOut && !s.setFadeIn);
        // 61.5 s splits into 1 min, 1 s and 50 hundredths, packed into one number for the
        // comparison.
        EXPECT_EQ(s.startMin * 10000 + s.startSec * 100 + s.startCs, 1 * 10000 + 1 * 100 + 50);
        // With the mode counted from the end, the stored end of 170 in a track of 180 s appears as
        // the distance 180 - 170 = 10.
        EXPECT_EQ(s.endMin * 100 + s.endSec, 10); // 10 s before the end
        EXPECT_EQ(s.fadeOutSec, 2.0f);
        EXPECT_EQ(s.fadeOutShape, 4);
        EXPECT_TRUE(s.endFromEnd);
        ImGui::End();
    });
    EXPECT_TRUE(ui.popupRequest != nullptr);
    // The state outlives this test, so the mode is put back; other tests in the same process would
    // otherwise start with it on.
    s.endFromEnd = false;
}

// The time fields keep their ranges however the operator types.
TEST(BulkSettings, TimeFieldsClamp) {
    testsupport::HeadlessImGui imgui;
    // One value above each upper limit and one below zero. The clamp does not carry: 75 s becomes
    // 59 s, not another minute and 15 s. Drawing the fields once is enough, without typing.
    int m = 1200, s = 75, cs = -3;
    imgui.frame([&] {
        ImGui::Begin("cas");
        ui::TimeInput("t", m, s, cs);
        ImGui::End();
    });
    EXPECT_EQ(m, 999);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(cs, 0);
}

TEST(RenameFile, EmptyTakenAndGoodNames) {
    testsupport::TempDir dir;
    testsupport::HeadlessImGui imgui;
    Player player;
    player.playlists.push_back(std::make_unique<Playlist>("N"));
    Playlist& pl = *player.playlists.back();
    AppUiState ui;
    testsupport::WriteFile(dir / "a.mp3", "a");
    testsupport::WriteFile(dir / "taken.mp3", "t");
    pl.addFile((dir / "a.mp3").string());
    pl.addStream("http://tv.example/film", "film", 10, false, "IPTV", "");

    // Must come before the opening on row 0, since the popup request is still empty only now.
    ui::OpenTrackRenameFile(player, pl, ui, 1, ImVec2(), ImVec2()); // a stream is not offered
    EXPECT_TRUE(ui.popupRequest == nullptr);
    ui::OpenTrackRenameFile(player, pl, ui, 0, ImVec2(), ImVec2());
    EXPECT_TRUE(ui.popupRequest != nullptr);
    EXPECT_EQ(ui::RenameFileName(), "a.mp3");

    // The successful name has to be last: it moves the file, and the refusals before it rely on
    // "a.mp3" still being in place. A name that leads to another folder is refused with the same
    // text as a taken one.
    struct {
        std::string name;
        bool ok;
        const char* error;
    } cases[] = {
        {"", false, "Zadej název souboru."},
        {"taken.mp3", false, "Přejmenování se nepovedlo (název je obsazený,\nneplatný, nebo je soubor uzamčený)."},
        {"../up.mp3", false, "Přejmenování se nepovedlo (název je obsazený,\nneplatný, nebo je soubor uzamčený)."},
        {"nový název.mp3", true, ""},
    };
    for (const auto& c : cases) {
        // The accessor returns the dialog's own text, so assigning to it stands in for typing. The
        // error and the close request are reset as well, or a result of the previous case could
        // pass for this one.
        ui::RenameFileName() = c.name;
        ui::RenameFileError().clear();
        ui.popupCloseRequested = false;
        EXPECT_EQ(ui::ConfirmTrackRename(pl, ui, 0), c.ok) << c.name;
        EXPECT_EQ(ui::RenameFileError(), c.error) << c.name;
        // The dialog closes only after a successful rename; after an error it stays open with the
        // message.
        EXPECT_EQ(ui.popupCloseRequested, c.ok) << c.name;
    }
    EXPECT_TRUE(fs::exists(dir / "nový název.mp3"));
    EXPECT_TRUE(fs::exists(dir / "taken.mp3"));
    EXPECT_EQ(pl.tracks[0].path, (dir / "nový název.mp3").string());

    // A long name is cut to the field's 259 bytes without splitting a character.
    const std::string longName = std::string(258, 'a') + "čř.mp3";
    // Only the path is changed and no such file exists; the dialog takes the name from the path.
    pl.tracks[0].path = "/m/" + longName;
    ui::OpenTrackRenameFile(player, pl, ui, 0, ImVec2(), ImVec2());
    // 258 letters and the two bytes of the next character make 260, one more than fits, so that
    // character is dropped whole and 258 bytes remain.
    EXPECT_EQ(ui::RenameFileName(), std::string(258, 'a'));
}

} // namespace

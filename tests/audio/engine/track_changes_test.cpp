// The playlist's items count their changes: every way of editing a playlist
// either names the items it changed or marks the whole list, reading changes
// nothing, and what is kept from the counts (the duration sums) stays equal to
// a fresh sum through any mix of edits.

#include "audio/engine/playlist.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

void Fill(Playlist& pl, int n) {
    for (int i = 0; i < n; ++i) {
        PlaylistTrack t;
        t.path = "/music/" + std::to_string(i) + ".wav";
        t.title = std::to_string(i);
        t.length = 10.0 * (i + 1);
        pl.appendTrack(t);
    }
}

// The rows reported since `since`, or {-1} when the whole list changed.
std::vector<int32_t> ChangedSince(const Playlist& pl, uint64_t since) {
    std::vector<int32_t> rows;
    if (!pl.tracks.changedRowsSince(since, rows)) return {-1};
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

TEST(TrackChanges, EveryEditNamesItsRowsOrTheWholeList) {
    struct Case {
        const char* what;
        std::function<void(Playlist&)> edit;
        std::vector<int32_t> rows; // {-1}: the whole list
    };
    const std::vector<Case> cases = {
        {"played", [](Playlist& p) { p.setPlayed(2, true); }, {2}},
        {"start offset", [](Playlist& p) { p.setStartOffset(3, 1.5); }, {3}},
        {"end offset", [](Playlist& p) { p.setEndOffset(1, 5.0); }, {1}},
        {"fade-out", [](Playlist& p) { p.setFadeOutSeconds(4, 2.0); }, {4}},
        {"loop region", [](Playlist& p) { p.setLoopRegion(0, 1.0, 2.0, true); }, {0}},
        {"picture seconds", [](Playlist& p) { p.setImageSeconds(5, 7.0); }, {5}},
        {"subtitles", [](Playlist& p) { p.setSubtitleSel(1, "cs"); }, {1}},
        {"field written directly", [](Playlist& p) { p.tracks[3].title = "jiny"; }, {3}},
        {"two rows",
         [](Playlist& p) {
             p.tracks[4].played = true;
             p.tracks[1].bitrateKbps = 320;
         },
         {1, 4}},
        {"metadata of one file",
         [](Playlist& p) {
             TrackMetadata m;
             m.path = "/music/5.wav";
             m.title = "Pisen";
             m.length = 99.0;
             p.applyMetadata(m);
         },
         {5}},
        {"metadata of no item",
         [](Playlist& p) {
             TrackMetadata m;
             m.path = "/jinde.wav";
             m.title = "x";
             p.applyMetadata(m);
         },
         {}},
        {"insert", [](Playlist& p) { p.insertFile(1, "/music/new.wav"); }, {-1}},
        {"append", [](Playlist& p) { p.addFile("/music/new.wav"); }, {-1}},
        {"remove", [](Playlist& p) { p.removeTrack(2); }, {-1}},
        {"move", [](Playlist& p) { p.moveTrack(0, 4); }, {-1}},
        {"reorder", [](Playlist& p) { p.reorder({5, 4, 3, 2, 1, 0}); }, {-1}},
        {"move selection",
         [](Playlist& p) {
             p.selection = {1, 2};
             p.moveSelection(1);
         },
         {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playlist pl("P");
        Fill(pl, 6);
        const uint64_t before = pl.tracks.revision();
        c.edit(pl);
        EXPECT_EQ(ChangedSince(pl, before), c.rows);
        if (!c.rows.empty()) {
            EXPECT_GT(pl.tracks.revision(), before);
        }
        // Reading, through any of the playlist's read paths, changes nothing.
        const uint64_t after = pl.tracks.revision();
        const Playlist& view = pl;
        double sum = 0;
        for (const PlaylistTrack& t : view.tracks)
            sum += t.length;
        EXPECT_GT(sum + view.totalDuration() + view.elapsedSeconds() + view.selectedDuration(), 0.0);
        EXPECT_EQ(view.tracks[0].path.empty(), false);
        EXPECT_EQ(pl.tracks.revision(), after);
        EXPECT_EQ(ChangedSince(pl, after), std::vector<int32_t>{});
    }
}

TEST(TrackChanges, ManyChangesOfOneRowAreOneEntryAndTooManyRowsMeanEverything) {
    Playlist pl("P");
    Fill(pl, 10000);
    uint64_t seen = pl.tracks.revision();
    for (int k = 0; k < 100000; ++k)
        pl.tracks[7].played = (k % 2) != 0; // the playing row, every frame
    EXPECT_EQ(ChangedSince(pl, seen), std::vector<int32_t>{7});

    // A view that saw part of the changes gets the rest.
    pl.tracks[3].length = 1;
    seen = pl.tracks.revision();
    pl.tracks[9].length = 2;
    EXPECT_EQ(ChangedSince(pl, seen), std::vector<int32_t>{9});

    // More changed rows than are kept in the count: the views look at everything.
    seen = pl.tracks.revision();
    for (int i = 0; i < 10000; ++i)
        pl.tracks[static_cast<size_t>(i)].played = true;
    EXPECT_EQ(ChangedSince(pl, seen), std::vector<int32_t>{-1});
}

// The duration sums are kept from the counted changes; through a random mix of
// row edits and list edits they stay what a fresh sum gives.
TEST(TrackChanges, DurationSumsFollowEveryEdit) {
    Playlist pl("P");
    Fill(pl, 50);
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 3000; ++step) {
        const int n = pl.count();
        switch (pick(8)) {
        case 0:
            pl.tracks[static_cast<size_t>(pick(n))].length = pick(500);
            break;
        case 1:
            pl.setPlayed(pick(n), pick(2) == 1);
            break;
        case 2:
            pl.tracks[static_cast<size_t>(pick(n))].radio = pick(4) == 0;
            break;
        case 3:
            if (n > 5) pl.removeTrack(pick(n));
            break;
        case 4: {
            PlaylistTrack t;
            t.path = "/x/" + std::to_string(step) + ".wav";
            t.length = pick(300);
            t.played = pick(2) == 1;
            pl.insertTrack(pick(n + 1), t);
            break;
        }
        case 5:
            pl.moveTrack(pick(n), pick(n));
            break;
        case 6:
            pl.current = pick(n + 1) - 1;
            break;
        default:
            break; // a frame without edits
        }
        if (step % 7 != 0) continue; // the sums are asked for now and then, as frames do
        double total = 0, played = 0;
        for (int i = 0; i < pl.count(); ++i) {
            const PlaylistTrack& t = std::as_const(pl).tracks[static_cast<size_t>(i)];
            if (!t.isLocal()) continue;
            total += t.length;
            if (t.played && i != pl.current) played += t.length;
        }
        ASSERT_NEAR(pl.totalDuration(), total, 1e-6) << "step " << step;
        ASSERT_NEAR(pl.elapsedSeconds(), played, 1e-6) << "step " << step; // nothing plays: position 0
    }
}

} // namespace

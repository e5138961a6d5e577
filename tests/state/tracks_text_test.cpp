// The state document built from tracks taken and turned into text between saves: the same bytes as one built afresh
// after every kind of change to the playlists, while a save copies and writes again only the parts of the tracks
// that changed.

#include "audio/engine/playlist.h"
#include "state/tracks_text.h"
#include "state_test_support.h"
#include "support/parse_json.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

TEST(TracksTextTest, KeptPartsGiveTheSameDocumentAndOnlyChangedPartsAreCopiedAndWritten) {
    auto player = statetest::MakePlayer();
    statetest::FillPlaylists(*player);
    // Three parts: 256, 256 and 88 tracks.
    Playlist& big = *player->createPlaylist("Knihovna", true);
    for (int i = 0; i < 599; ++i)
        big.addFile("/hudba/Skladba " + std::to_string(i) + (i % 7 ? ".mp3" : ".jpg"));
    big.addFile(std::string("/hudba/neplatne \xff\xfe utf-8.mp3"));
    ASSERT_EQ(TrackCopies::kTracksPerPart, 256u);
    StateSnapshot snapshot;
    TrackCopies copies;
    TracksText kept;

    struct Step {
        const char* name;
        std::function<void()> change;
        long again; // tracks copied and written again; -1: any number
    };
    const Step steps[] = {
        {"first save", [] {}, -1},
        {"nothing changed", [] {}, 0},
        {"one track's marks", [&] { big.tracks[5].startOffset = 12.5; }, 256},
        {"played in two parts, and the playing track touched each frame",
         [&] {
             big.setPlayed(300, true);
             for (int f = 0; f < 30; ++f)
                 big.tracks[599].played = f % 2 == 0;
         },
         256 + 88},
        {"a track removed", [&] { big.removeTrack(0); }, -1},
        {"a track added", [&] { big.addFile("/hudba/nova.flac"); }, -1},
        {"a playlist emptied", [&] { player->playlists[0]->tracks = std::vector<PlaylistTrack>(); }, -1},
        {"a playlist removed and another made",
         [&] {
             player->removePlaylist(1);
             player->createPlaylist("Nový", true)->addFile("/hudba/a.wav");
         },
         -1},
        {"nothing changed after all that", [] {}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const uint64_t copiedBefore = copies.tracksCopied(), writtenBefore = kept.tracksWritten();
        const std::string withKept = StateSaveText(TakeStateSave(*player, snapshot, &copies), &kept);
        EXPECT_EQ(withKept, StateDocumentText(*player, snapshot));
        if (step.again >= 0) {
            EXPECT_EQ(static_cast<long>(copies.tracksCopied() - copiedBefore), step.again);
            EXPECT_EQ(static_cast<long>(kept.tracksWritten() - writtenBefore), step.again);
        }
    }
    EXPECT_TRUE(testsupport::IsJson(StateSaveText(TakeStateSave(*player, snapshot, &copies), &kept)));
}

} // namespace

// The state document built with the tracks' text kept between saves: the same bytes as one built afresh after
// every kind of change to the playlists, while only the tracks that changed are written again.

#include "audio/engine/playlist.h"
#include "state/tracks_text.h"
#include "state_test_support.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

TEST(TracksTextTest, KeptTextGivesTheSameDocumentAndWritesOnlyChangedTracks) {
    auto player = statetest::MakePlayer();
    statetest::FillPlaylists(*player);
    Playlist& big = *player->createPlaylist("Knihovna", true);
    for (int i = 0; i < 300; ++i)
        big.addFile("/hudba/Skladba " + std::to_string(i) + (i % 7 ? ".mp3" : ".jpg"));
    big.addFile(std::string("/hudba/neplatne \xff\xfe utf-8.mp3"));
    StateSnapshot snapshot;
    TracksText kept;

    struct Step {
        const char* name;
        std::function<void()> change;
        long written; // tracks written again; -1: any number
    };
    const Step steps[] = {
        {"first save", [] {}, -1},
        {"nothing changed", [] {}, 0},
        {"one track's marks", [&] { big.tracks[5].startOffset = 12.5; }, 1},
        {"played, and the playing track touched each frame",
         [&] {
             big.setPlayed(7, true);
             for (int f = 0; f < 30; ++f)
                 big.tracks[9].played = f % 2 == 0;
         },
         2},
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
        const uint64_t before = kept.tracksWritten();
        const std::string withKept = StateDocumentText(*player, snapshot, &kept);
        EXPECT_EQ(withKept, StateDocumentText(*player, snapshot));
        if (step.written >= 0) {
            EXPECT_EQ(static_cast<long>(kept.tracksWritten() - before), step.written);
        }
    }
    EXPECT_TRUE(nlohmann::json::accept(StateDocumentText(*player, snapshot, &kept)));
}

} // namespace

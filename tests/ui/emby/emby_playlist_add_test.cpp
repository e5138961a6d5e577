/*
 * Adds films and channels to playlists against the test Emby server and checks the resulting rows,
 * the stream cache, the log and the messages shown. Adding a film puts its row in the playlist at
 * once, with the direct address, while a job asks the server for more. The job's answer changes
 * nothing until PrevzitVysledky takes it over on the test's own thread. So the tests check the
 * immediate effect first, then pump with Finish or AddDone before they look at what the answer
 * did. A channel gets its row only once its answer is taken over.
 */
#include "audio/engine/player.h"
#include "emby_fixture.h"
#include "support/sound_driver.h"
#include "support/text.h"
#include "ui/emby/emby_playback.h"
#include "ui/player_fixture.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>

namespace {

using testsupport::EmbyTestServer;
using testsupport::HttpScript;

HttpScript Json(const std::string& body) {
    HttpScript s;
    s.body = body;
    s.headers.emplace_back("Content-Type", "application/json");
    return s;
}

class EmbyAdding : public embytest::SignedInBrowser {
protected:
    void SetUp() override {
        SignedInBrowser::SetUp();
        // The order fixes the indexes the tests use: pl(0) is "Kino" and pl(1) is "Bar", the
        // selected one.
        uitest::AddPulledPlaylist(player, "Kino");
        uitest::AddPulledPlaylist(player, "Bar");
        ui.selected = 1;
        ui.embyMaxBitrateKbps = 0;
        // Must succeed before at(0) below, which throws on an empty list.
        ASSERT_TRUE(net::ParseEmbyItemList(EmbyTestServer::ItemsReply(), page));
        film = page.items.at(0);
    }
    // Runs the takeover of every finished job (browser and playback) until pred holds.
    template <typename Pred> bool Finish(Pred pred) {
        return testsupport::WaitFor([&] {
            // The takeover runs before pred on every poll, so pred sees the state with finished
            // results already applied.
            ui::PrevzitVysledky(s(), player, ui);
            return pred();
        });
    }
    // Waits for the result slot to be empty, which says something only after an add has been
    // started.
    bool AddDone() {
        return Finish([&] { return !s().addResult; });
    }
    Playlist& pl(int i) { return *player.playlists.at(static_cast<size_t>(i)); }

    Player player;
    AppUiState ui;
    net::EmbyItemList page;
    net::EmbyItem film;
};

TEST_F(EmbyAdding, AFilmBecomesADirectStreamRowOfTheChosenPlaylist) {
    // The last two arguments are whether to start playing and the resume offset in seconds; here
    // the row is only added, from the beginning.
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 0.0));
    ASSERT_EQ(pl(1).tracks.size(), 1u);
    const PlaylistTrack& row = pl(1).tracks[0];
    EXPECT_EQ(row.path, server.baseUrl() + "/emby/Videos/film1/stream.mkv?static=true&MediaSourceId=ms1&api_key=" +
                            EmbyTestServer::kTokenEncoded);
    EXPECT_EQ(row.title, "Pelíšky (1999)");
    EXPECT_DOUBLE_EQ(row.length, 6900.0);
    EXPECT_TRUE(row.stream);
    EXPECT_FALSE(row.streamLive);
    EXPECT_EQ(row.streamSource, "EMBY");
    EXPECT_EQ(row.streamItemId, "film1");
    EXPECT_FALSE(pl(1).active);
    // Without a cap only the versions are refreshed (the server lists two): they land in the stream cache.
    ASSERT_TRUE(AddDone());
    EXPECT_TRUE(targets("/Items/film1/PlaybackInfo").empty());
    net::EmbyStreamCacheEntry cached;
    // The cache is looked up by the row's full address, so the lookup also shows that the address
    // is the one the versions were stored under.
    ASSERT_TRUE(net::FindCachedEmbyStreams(row.path, cached));
    EXPECT_EQ(cached.itemId, "film1");
    EXPECT_EQ(cached.versions.size(), 2u);
    EXPECT_EQ(cached.audioStreamIndex, -1);
    EXPECT_EQ(net::FilterEmbyStreams(cached.streams, "Subtitle").size(), 1u);
    // The log names the row and the playlist, never the token.
    const std::string text = log();
    EXPECT_TRUE(Contains(text, "emby: 'Pelíšky (1999)' -> playlist 'Bar' (pridat)")) << text;
    // The token is looked for in both spellings, since addresses carry it encoded and request data
    // may hold it raw.
    EXPECT_FALSE(Contains(text, EmbyTestServer::kTokenEncoded));
    EXPECT_FALSE(Contains(text, EmbyTestServer::kToken));
}

TEST_F(EmbyAdding, WithACapTheRowGetsThePlayableTranscodeAddressBeforeItStarts) {
    ui.embyMaxBitrateKbps = 8000;
    ui.selected = 7; // no such playlist: the first one is taken
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 0.0));
    ASSERT_EQ(pl(0).tracks.size(), 1u);
    ASSERT_TRUE(AddDone());
    // Read only after AddDone: until the takeover the row still has its direct address.
    const std::string path = pl(0).tracks[0].path;
    // rfind from position 0 compared with 0 is a prefix test; the session parameters after the "?"
    // are left open.
    EXPECT_EQ(path.rfind(server.baseUrl() + "/emby/videos/film1/master.m3u8?", 0), 0u) << path;
    EXPECT_TRUE(Contains(path, "SubtitleStreamIndex=-1")) << path;
    EXPECT_FALSE(Contains(path, "SubtitleMethod")) << path;
    EXPECT_TRUE(Contains(path, "MinSegments=1")) << path;
    EXPECT_TRUE(pl(0).tracks[0].isHlsMaster());
    const auto info = server.requests();
    // Stays false if PlaybackInfo was never requested, so the check below also proves that the
    // request was made. The cap is in kb/s and the request in bits: 8000 becomes 8000000.
    bool profile = false;
    for (const auto& r : info)
        if (r.path == "/emby/Items/film1/PlaybackInfo") profile = Contains(r.body, "\"MaxStreamingBitrate\":8000000");
    EXPECT_TRUE(profile);
    EXPECT_TRUE(Contains(log(), "zjistuji transkod na pozadi"));
}

TEST_F(EmbyAdding, AStopBeforeTheAnswerLeavesTheRowUnstarted) {
    ui.embyMaxBitrateKbps = 8000;
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, true, 0.0));
    EXPECT_EQ(ui.selected, 1);
    EXPECT_TRUE(ui.focusSelectedTab);
    // The stop beats the answer even if the server has already replied, because no result is
    // applied before AddDone pumps the takeover.
    pl(1).stop();
    ASSERT_TRUE(AddDone());
    EXPECT_FALSE(pl(1).active);
    EXPECT_EQ(pl(1).asyncIndex, -1);
    EXPECT_TRUE(Contains(log(), "emby: polozka film1 se nespousti - mezitim byl STOP"));
}

TEST_F(EmbyAdding, RefusalsLeaveAMessageAndNoRow) {
    // A copy, so the film used further down keeps its valid id.
    net::EmbyItem bad = film;
    bad.id = "bad id!";
    EXPECT_FALSE(ui::PridatPolozku(s(), player, ui, bad, false, 0.0));
    EXPECT_EQ(s().detailMessage, "Adresu položky se nepodařilo sestavit (neplatné Id ze serveru).");
    EXPECT_TRUE(pl(1).tracks.empty());
    Player empty;
    EXPECT_FALSE(ui::PridatPolozku(s(), empty, ui, film, false, 0.0));
    EXPECT_EQ(s().detailMessage, "Není žádný playlist, kam položku přidat.");

    // A failed PlaybackInfo keeps the direct row and says why.
    ui.embyMaxBitrateKbps = 8000;
    HttpScript refused;
    refused.status = 500;
    server.answer("/Items/film1/PlaybackInfo", refused);
    // Still true despite the coming 500: the return value tells that the row was added, not that
    // the transcode was obtained.
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 0.0));
    ASSERT_TRUE(AddDone());
    EXPECT_TRUE(Contains(pl(1).tracks[0].path, "/stream.mkv?static=true"));
    EXPECT_FALSE(s().detailMessage.empty());
}

TEST_F(EmbyAdding, AResumeStartOffsetIsGivenToTheRowAndAnEarlierOneIsWithdrawn) {
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 125.0));
    EXPECT_DOUBLE_EQ(pl(1).tracks[0].startOffset, 125.0);
    EXPECT_TRUE(s().resumePending.active);
    EXPECT_EQ(s().resumePending.rowItemId, "film1");
    // Only one resume is pending at a time. The second add takes the slot over for row 1, and row
    // 0 goes from 125.0 back to -1.0, which means no offset.
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 30.0));
    EXPECT_DOUBLE_EQ(pl(1).tracks[0].startOffset, -1.0);
    EXPECT_DOUBLE_EQ(pl(1).tracks[1].startOffset, 30.0);
    EXPECT_EQ(s().resumePending.rowIndex, 1);
}

// A pending resume ends when its row is in place, or at its deadline; a row that changed ends it at once.
TEST_F(EmbyAdding, APendingResumeEndsAtItsDeadlineOrWhenTheRowChanged) {
    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 125.0));
    ui::EmbyFrameTick(player, ui);
    EXPECT_TRUE(s().resumePending.active); // not current and not loaded: waits
    // Moves the deadline into the past on the clock it is measured with, instead of waiting for
    // it.
    s().resumePending.deadline = ui::MonotonicSeconds() - 1.0;
    ui::EmbyFrameTick(player, ui);
    EXPECT_FALSE(s().resumePending.active);
    EXPECT_DOUBLE_EQ(pl(1).tracks[0].startOffset, -1.0);

    ASSERT_TRUE(ui::PridatPolozku(s(), player, ui, film, false, 30.0));
    pl(1).tracks[1].streamItemId = "other";
    ui::EmbyFrameTick(player, ui);
    EXPECT_FALSE(s().resumePending.active);
    // Unlike at the deadline, the offset stays: the row now belongs to another item, so the ended
    // resume leaves it alone.
    EXPECT_DOUBLE_EQ(pl(1).tracks[1].startOffset, 30.0);
}

TEST_F(EmbyAdding, AChannelIsAddedAsALiveRowWithTheAddressTheCapPrefers) {
    server.answer("/Items/ch1/PlaybackInfo",
                  Json(R"({"MediaSources":[{"Id":"a","Protocol":"Http","Path":"http://127.0.0.1:9/live.ts"},
                     {"Id":"b","TranscodingUrl":"/videos/ch1/master.m3u8?PlaySessionId=tv1"}]})"));
    net::EmbyChannel ch1;
    ch1.id = "ch1";
    ch1.name = "ČT1";
    ch1.channelNumber = "1";
    struct Row {
        int cap;
        // With cap 0 the source's own Path is used unchanged; with 8000 the relative
        // TranscodingUrl wins and gets the server address and "/emby" in front.
        std::string path;
    } rows[] = {{0, "http://127.0.0.1:9/live.ts"},
                {8000, server.baseUrl() + "/emby/videos/ch1/master.m3u8?PlaySessionId=tv1"}};
    for (const Row& r : rows) {
        // The channel's cap is set in the browser state, whereas the film tests set it in ui.
        s().maxBitrateKbps = r.cap;
        ui::ZjistiAdresuKanalu(s(), ch1, false, &player, &ui);
        ASSERT_TRUE(Finish([&] { return !s().channelUrlResult; }));
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(pl(1).tracks.empty());
        const PlaylistTrack& row = pl(1).tracks.back();
        EXPECT_EQ(row.path, r.path);
        // The title is the channel number, two spaces and the name.
        EXPECT_EQ(row.title, "1  ČT1");
        EXPECT_TRUE(row.streamLive);
        EXPECT_EQ(row.streamSource, "TV");
        EXPECT_EQ(row.streamItemId, "ch1");
    }
    // Neither address: a message and nothing added.
    server.answer("/Items/ch1/PlaybackInfo", Json(R"({"MediaSources":[{"Id":"a","Protocol":"File","Path":"/x.ts"}]})"));
    ui::ZjistiAdresuKanalu(s(), ch1, true, &player, &ui);
    ASSERT_TRUE(Finish([&] { return !s().channelUrlResult; }));
    // The two rows are those the loop added, one for each cap.
    EXPECT_EQ(pl(1).tracks.size(), 2u);
    EXPECT_EQ(s().channelMessage, "Server pro tenhle kanál nenabídl žádnou použitelnou adresu toku.");
}

} // namespace

#include "audio/engine/player.h"
#include "emby_fixture.h"
#include "media/containers/decoder_backends.h"
#include "net/hls_session.h"
#include "net/http_connection.h"
#include "support/sound_driver.h"
#include "support/text.h"
#include "ui/emby/emby_playback.h"
#include "ui/lang/translate.h"
#include "ui/player_fixture.h"
#include "ui/state/app_ui_state.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using testsupport::EmbyTestServer;
using testsupport::HttpScript;

// A transcode as the server delivers it: a master playlist, a media playlist and MPEG-TS segments of a tone
// (made by ffmpeg), every address signed with the token. Served under /emby/videos/film1/<folder>/.
struct Transcode {
    bool ok = false;
    std::string playlist;
    std::vector<std::string> segments;

    explicit Transcode(const testsupport::TempDir& dir, double segmentSeconds = 2.0) {
        const std::string command =
            "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=30 -c:a aac -b:a 128k -f hls "
            "-hls_time " +
            std::to_string(segmentSeconds) + " -hls_list_size 0 -hls_segment_filename '" + (dir / "seg%d.ts").string() +
            "' '" + (dir / "index.m3u8").string() + "'";
        if (testsupport::RunCommand(command) != 0) return;
        for (int i = 0; std::filesystem::exists(dir / ("seg" + std::to_string(i) + ".ts")); ++i)
            segments.push_back(testsupport::ReadFile(dir / ("seg" + std::to_string(i) + ".ts")));
        playlist = testsupport::ReadFile(dir / "index.m3u8");
        // Segment addresses carry the token, as the server's do.
        std::string signedList;
        size_t pos = 0;
        while (pos < playlist.size()) {
            size_t end = playlist.find('\n', pos);
            if (end == std::string::npos) end = playlist.size();
            std::string line = playlist.substr(pos, end - pos);
            if (!line.empty() && line[0] != '#') line += std::string("?api_key=") + EmbyTestServer::kTokenEncoded;
            signedList += line + "\n";
            pos = end + 1;
        }
        playlist = signedList;
        ok = segments.size() >= 10;
    }
    // Segments from `deadFrom` on answer 404 (the transcoder is gone). From `pacedFrom` on, each segment takes
    // `paceMs` to send (the transcoder's tempo); before it they come at once.
    void serve(EmbyTestServer& server, const std::string& folder, int deadFrom = -1, int pacedFrom = -1,
               int paceMs = 0) const {
        HttpScript master;
        master.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nmain.m3u8?api_key=" +
                      std::string(EmbyTestServer::kTokenEncoded) + "\n";
        server.answer("/videos/film1/" + folder + "/master.m3u8", master);
        HttpScript list;
        list.body = playlist;
        server.answer("/videos/film1/" + folder + "/main.m3u8", list);
        for (size_t i = 0; i < segments.size(); ++i) {
            HttpScript seg;
            if (deadFrom >= 0 && static_cast<int>(i) >= deadFrom)
                seg.status = 404;
            else
                seg.body = segments[i];
            if (pacedFrom >= 0 && static_cast<int>(i) >= pacedFrom && paceMs > 0) {
                seg.chunkBytes = segments[i].size() / 4 + 1;
                seg.chunkDelayMs = paceMs / 4;
            }
            server.answer("/videos/film1/" + folder + "/seg" + std::to_string(i) + ".ts", seg);
        }
    }
};

class EmbyRenewal : public embytest::SignedInBrowser {
protected:
    void SetUp() override {
        SignedInBrowser::SetUp();
        if (!transcode.ok) GTEST_SKIP() << "ffmpeg could not make the transcode";
        audio::RegisterProgramDecoderBackends(); // the MPEG-TS reader behind HLS addresses
        net::HttpSourceTimings fast;
        fast.pauseDivisor = 20;
        net::SetHttpSourceTimingsForTesting(fast);
        uitest::AddPulledPlaylist(player, "Kino");
        ui.embyMaxBitrateKbps = 8000;
        transcode.serve(server, "old", 3);
        transcode.serve(server, "new");
        answerPlaybackInfo("ps-new", "new");
    }
    void TearDown() override {
        player.playlists.clear();
        net::HlsReleaseAllParkedSessions();
        net::SetHlsTimingsForTesting(net::HlsTimings{});
        net::SetHttpSourceTimingsForTesting(net::HttpSourceTimings{});
        SignedInBrowser::TearDown();
    }
    void answerPlaybackInfo(const std::string& playSession, const std::string& folder, int delayMs = 0) {
        HttpScript reply;
        reply.headerDelayMs = delayMs;
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body =
            R"({"MediaSources":[{"Id":"ms1","Container":"ts","Protocol":"Http","TranscodingUrl":"/videos/film1/)" +
            folder + "/master.m3u8?MediaSourceId=ms1&PlaySessionId=" + playSession +
            "&api_key=" + EmbyTestServer::kTokenEncoded + R"("}],"PlaySessionId":")" + playSession + R"("})";
        server.answer("/Items/film1/PlaybackInfo", reply);
    }
    std::string oldAddress() const {
        return server.baseUrl() + "/emby/videos/film1/old/master.m3u8?MediaSourceId=ms1&PlaySessionId=ps-old&api_key=" +
               EmbyTestServer::kTokenEncoded;
    }
    Playlist& pl() { return *player.playlists.at(0); }
    // Frames of the program: the engine, then the Emby tick, until pred holds.
    template <typename Pred> bool Frames(Pred pred, int ms = 15000) {
        return testsupport::WaitFor(
            [&] {
                uitest::PumpPlayer(player);
                ui::EmbyFrameTick(player, ui);
                return pred();
            },
            ms);
    }
    bool Playing() {
        return Frames([&] { return pl().asyncIndex == -1 && pl().isPlaying() && pl().position() > 0.0; });
    }

    testsupport::TempDir dir{"ulvo-emby-transcode"};
    Transcode transcode{dir};
    Player player;
    AppUiState ui;
};

TEST_F(EmbyRenewal, ARowFromAnEarlierRunGetsAFreshSessionBeforeItPlays) {
    ASSERT_EQ(pl().addStream(oldAddress(), "Pelíšky", 30.0, false, "EMBY", "film1"), 0);
    pl().tracks[0].needsFreshUrl = true; // as every Emby row restored from state.json
    ASSERT_TRUE(Frames([&] { return Contains(pl().tracks[0].path, "PlaySessionId=ps-new"); }));
    EXPECT_FALSE(pl().tracks[0].needsFreshUrl);
    EXPECT_TRUE(Contains(pl().tracks[0].path, "/videos/film1/new/master.m3u8")) << pl().tracks[0].path;
    EXPECT_TRUE(Contains(pl().tracks[0].path, "MinSegments=1")) << pl().tracks[0].path;
    // The old session is over for HLS and for the server.
    EXPECT_TRUE(net::HlsIsPlaySessionEnded("ps-old"));
    EXPECT_TRUE(Contains(log(), "emby: relace polozky byla obnovena (nove PlaySessionId) - adresa vymenena")) << log();
    ASSERT_TRUE(Frames([&] {
        for (const auto& r : server.requests())
            if (r.path == "/emby/Sessions/Playing/Stopped" && Contains(r.body, "ps-old")) return true;
        return false;
    }));
    // The fresh transcode plays.
    pl().playTrack(0, false, false);
    ASSERT_TRUE(Playing());
}

TEST_F(EmbyRenewal, ATranscodeThatStallsIsRenewedAndGoesOnFromItsPosition) {
    net::HlsTimings quick;
    quick.deadAfter404Ms = 300;
    quick.deadAfter404WithoutDataMs = 300;
    net::SetHlsTimingsForTesting(quick);
    ASSERT_EQ(pl().addStream(oldAddress(), "Pelíšky", 30.0, false, "EMBY", "film1"), 0);
    pl().playTrack(0, false, false);
    ASSERT_TRUE(Playing());
    // Segment 3 never comes: the session looks dead, the row is marked and renewed in place.
    ASSERT_TRUE(Frames([&] { return Contains(pl().tracks[0].path, "PlaySessionId=ps-new"); }, 20000));
    const std::string text = log();
    EXPECT_TRUE(Contains(text, "emby: tok polozky film1 se nehne")) << text;
    EXPECT_TRUE(Contains(text, "tok znovuotevren na teze pozici")) << text;
    EXPECT_TRUE(pl().active);
    ASSERT_TRUE(Frames([&] { return pl().isPlaying() && pl().position() > 6.5; }, 20000));
}

TEST_F(EmbyRenewal, AQualitySwitchReopensThePlayingTranscodeAtItsPosition) {
    const std::string address = server.baseUrl() +
                                "/emby/videos/film1/new/master.m3u8?MediaSourceId=ms1&PlaySessionId=ps-a&api_key=" +
                                EmbyTestServer::kTokenEncoded;
    ASSERT_EQ(pl().addStream(address, "Pelíšky", 30.0, false, "EMBY", "film1"), 0);
    pl().playTrack(0, false, false);
    ASSERT_TRUE(Frames([&] { return pl().isPlaying() && pl().position() > 3.0; }));
    // A server slow to answer holds up no frame: the frame that takes the request returns at once, and the
    // playing transcode goes on until the answer is there.
    answerPlaybackInfo("ps-new", "new", 1500);
    ui.embyQualityRequestKbps = 4000;
    ui.embyQualityRequestHeight = 720;
    const auto tickStart = std::chrono::steady_clock::now();
    ui::EmbyFrameTick(player, ui);
    EXPECT_LT(std::chrono::steady_clock::now() - tickStart, std::chrono::milliseconds(500));
    EXPECT_EQ(ui.embyQualityRequestKbps, kNoEmbyQualityRequest);
    EXPECT_EQ(ui.embyMaxBitrateKbps, 4000);
    EXPECT_EQ(ui.embyMaxHeight, 720);
    EXPECT_TRUE(Contains(pl().tracks[0].path, "PlaySessionId=ps-a"));
    double before = 0;
    ASSERT_TRUE(Frames([&] {
        if (Contains(pl().tracks[0].path, "PlaySessionId=ps-new")) return true;
        before = pl().position();
        return false;
    }));
    const std::string path = pl().tracks[0].path;
    EXPECT_TRUE(Contains(path, "StartTimeTicks=")) << path;
    EXPECT_NEAR(pl().position(), before, 1.0) << "it goes on where it was when the answer came";
    ASSERT_TRUE(Frames([&] { return pl().isPlaying() && pl().position() > before + 1.0; }));
    EXPECT_TRUE(Contains(log(), "emby: kvalita prepnuta na 4000 kbps"));
    // The session left behind is ended.
    EXPECT_TRUE(net::HlsIsPlaySessionEnded("ps-a"));
}

// The watchdog of a transcode that cannot keep up: half-second segments from a server that sends the first ones at
// once and the rest at a given tempo; the speed is told after 8 s instead of a minute. The row plays at the
// 8000 kb/s cap; the original file is an MP4 the media server sends by ranges.
class TranscodeWatchdog : public embytest::SignedInBrowser {
protected:
    void SetUp() override {
        SignedInBrowser::SetUp();
        if (!transcode.ok) GTEST_SKIP() << "ffmpeg could not make the transcode";
        const std::string original = (dir / "original.mp4").string();
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=30 "
                                          "-c:a aac -b:a 128k '" +
                                          original + "'"),
                  0);
        audio::RegisterProgramDecoderBackends();
        net::HlsTimings timings;
        timings.speedMeasureAfterMs = 8000;
        net::SetHlsTimingsForTesting(timings);
        uitest::AddPulledPlaylist(player, "Kino");
        ui.embyMaxBitrateKbps = 8000;
        s().maxBitrateKbps = 8000;
        HttpScript file;
        file.body = testsupport::ReadFile(original);
        file.honourRange = true;
        file.acceptRanges = true;
        server.answer("/Videos/film1/stream.mp4", file);
        HttpScript reply;
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body =
            std::string(R"({"MediaSources":[{"Id":"ms1","Container":"mp4","Protocol":"Http",)") +
            R"("TranscodingUrl":"/videos/film1/tx/master.m3u8?MediaSourceId=ms1&PlaySessionId=ps-tx&api_key=)" +
            EmbyTestServer::kTokenEncoded + R"("}],"PlaySessionId":"ps-tx"})";
        server.answer("/Items/film1/PlaybackInfo", reply);
    }
    void TearDown() override {
        player.playlists.clear();
        net::HlsReleaseAllParkedSessions();
        net::SetHlsTimingsForTesting(net::HlsTimings{});
        SignedInBrowser::TearDown();
    }
    Playlist& pl() { return *player.playlists.at(0); }
    // Frames of the program with the engine pulled at the pace of a sound device (48000 frames a second), so that
    // playback goes no faster than real time; a device that ran dry goes on from now.
    template <typename Pred> bool Frames(Pred pred, int ms) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        int64_t pulled = 0;
        return testsupport::WaitFor(
            [&] {
                const auto due =
                    static_cast<int64_t>(std::chrono::duration<double>(Clock::now() - start).count() * 48000.0);
                if (due - pulled > 12000) pulled = due - 1024;
                for (; pulled + 1024 <= due; pulled += 1024)
                    uitest::PumpPlayer(player);
                ui::EmbyFrameTick(player, ui);
                return pred();
            },
            ms);
    }

    testsupport::TempDir dir{"ulvo-emby-watchdog"};
    Transcode transcode{dir, 0.5};
    Player player;
    AppUiState ui;
};

TEST_F(TranscodeWatchdog, ASlowTranscodeSwitchesToTheOriginalWhenLittleIsBufferedAhead) {
    struct Case {
        const char* name;
        int pacedFrom; // segments before it come at once
        int paceMs;    // per half-second segment from it on
        bool switches;
    } cases[] = {
        // 8 s come at once; from then on the server makes 0.6 s of media a second, and what is buffered ahead
        // shrinks while more than 5 s of media have come in all.
        {"slower than real time", 16, 830, true},
        {"faster than real time", 16, 160, false},
        {"slower, but 20 s buffered ahead", 40, 830, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session of its own for each case: the switch ends the one it leaves.
        const std::string address = server.baseUrl() + "/emby/videos/film1/tx/master.m3u8?MediaSourceId=ms1&" +
                                    "PlaySessionId=ps-" + std::to_string(++round) +
                                    "&api_key=" + EmbyTestServer::kTokenEncoded;
        transcode.serve(server, "tx", -1, c.pacedFrom, c.paceMs);
        s().directSwitchedItemId.clear();
        s().detailMessage.clear();
        net::ResetEmbyPlaybackSwitchesForTesting();
        const size_t logBefore = log().size();
        ASSERT_EQ(pl().addStream(address, "Pelíšky", 30.0, false, "EMBY", "film1"), 0);
        pl().playTrack(0, false, false);
        auto switched = [&] { return Contains(pl().tracks[0].path, "/emby/Videos/film1/stream.mp4"); };
        double transcodePosition = 0;
        if (c.switches) {
            ASSERT_TRUE(Frames(
                [&] {
                    if (switched()) return true;
                    transcodePosition = pl().position();
                    return false;
                },
                40000))
                << log().substr(logBefore);
            const std::string text = log().substr(logBefore);
            EXPECT_TRUE(Contains(text, "emby: server prekodovava 0.")) << text;
            EXPECT_TRUE(Contains(text, "emby: prepnuto na prime prehravani")) << text;
            EXPECT_EQ(s().directSwitchedItemId, "film1");
            EXPECT_EQ(s().detailMessage,
                      ui::Translate("Server tenhle film překódovává pomaleji, než se hraje — přepnuto "
                                    "na původní kvalitu. Trvalé řešení je nastavit kvalitu na "
                                    "„Originál\"."));
            EXPECT_TRUE(Contains(pl().tracks[0].path, "MediaSourceId=ms1")) << pl().tracks[0].path;
            // The original plays on from where the transcode was.
            EXPECT_GT(transcodePosition, 3.0);
            ASSERT_TRUE(Frames([&] { return pl().isPlaying() && pl().position() > transcodePosition + 0.5; }, 15000));
            EXPECT_LT(pl().position(), transcodePosition + 5.0);
        } else {
            // Well after the speed is known, the transcode still plays.
            ASSERT_TRUE(Frames(
                [&] {
                    return net::HlsTranscodeSpeed(pl().tracks[0].path) >= 0 && pl().isPlaying() &&
                           pl().position() > 10.0;
                },
                40000))
                << log().substr(logBefore) << "speed " << net::HlsTranscodeSpeed(pl().tracks[0].path) << ", position "
                << pl().position();
            EXPECT_FALSE(switched()) << pl().tracks[0].path;
            EXPECT_TRUE(s().directSwitchedItemId.empty());
            EXPECT_FALSE(Contains(log().substr(logBefore), "emby: server prekodovava"));
        }
        pl().stop();
        pl().removeTrack(0);
        net::HlsReleaseAllParkedSessions();
    }
}

// The automatic quality step (-1) is a request of its own, distinct from "no request".
TEST(EmbyQualityRequest, TheAutomaticStepIsRequestableAndNoRequestChangesNothing) {
    Player player;
    AppUiState ui;
    ui.embyMaxBitrateKbps = 8000;
    ui::EmbyFrameTick(player, ui);
    EXPECT_EQ(ui.embyMaxBitrateKbps, 8000);
    ui.embyQualityRequestKbps = -1;
    ui.embyQualityRequestHeight = 0;
    ui::EmbyFrameTick(player, ui);
    EXPECT_EQ(ui.embyMaxBitrateKbps, -1);
    EXPECT_EQ(ui.embyQualityRequestKbps, kNoEmbyQualityRequest);
    EXPECT_EQ(ui::EmbyBrowserState().maxBitrateKbps, -1);
    ui::EmbyBrowserState() = ui::Stav();
}

} // namespace

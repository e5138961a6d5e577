#include "audio/engine/player.h"
#include "emby_fixture.h"
#include "net/emby/emby_urls.h"
#include "support/parse_json.h"
#include "support/sound_driver.h"
#include "support/text.h"
#include "ui/emby/emby_playback.h"
#include "ui/player_fixture.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::EmbyTestServer;
using testsupport::HttpScript;

class EmbySession : public embytest::SignedInBrowser {
protected:
    void SetUp() override {
        SignedInBrowser::SetUp();
        uitest::AddPulledPlaylist(player, "Kino");
    }
    Playlist& pl() { return *player.playlists.at(0); }
    // The reports of one kind the server received, as JSON bodies.
    std::vector<nlohmann::json> reports(const std::string& embyPath) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : server.requests())
            if (r.method == "POST" && r.path == "/emby" + embyPath) out.push_back(testsupport::ParseJson(r.body));
        return out;
    }
    // The reports on the wire in order: the last part of the path and the item, e.g. "Stopped film1" (the end of a
    // transcode is a "Stopped" without a position).
    std::vector<std::string> Wire() const {
        std::vector<std::string> order;
        for (const auto& r : server.requests())
            if (r.method == "POST" && Contains(r.path, "/Sessions/Playing"))
                order.push_back(r.path.substr(r.path.rfind('/') + 1) + " " +
                                testsupport::ParseJson(r.body)["ItemId"].get<std::string>());
        return order;
    }
    // Frames of the session update until the queue is sent.
    bool Flush() {
        return testsupport::WaitFor([&] {
            uitest::PumpPlayer(player);
            ui::HlasitPrehravani(s(), player);
            return s().session.reports.empty() && !s().session.reportJob.running();
        });
    }
    // A direct Emby row whose file the loopback server streams.
    void AddPlayableRow(const std::string& itemId) {
        const std::string wav = enginetest::MakeDc(dir, itemId + ".wav", 20.0, 0.25);
        HttpScript file;
        file.body = testsupport::ReadFile(wav);
        file.honourRange = true;
        file.acceptRanges = true;
        file.headers.emplace_back("Content-Type", "audio/wav");
        server.answer("/Videos/" + itemId + "/stream.wav", file);
        const std::string url =
            net::EmbyStreamUrl(s().client, itemId, s().client.accessToken, "wav", "ms-" + itemId, false);
        ASSERT_GE(pl().addStream(url, itemId, 20.0, false, "EMBY", itemId), 0);
    }
    void PlayRow(int row) {
        pl().playTrack(row, false, false);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                uitest::PumpPlayer(player);
                return pl().asyncIndex == -1 && pl().isPlaying();
            },
            10000));
    }

    testsupport::TempDir dir{"ulvo-emby-session"};
    Player player;
};

TEST_F(EmbySession, APlayingRowIsAnnouncedReportedAndStopped) {
    AddPlayableRow("film1");
    PlayRow(0);
    ASSERT_TRUE(Flush());
    auto playing = reports("/Sessions/Playing");
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing[0]["ItemId"], "film1");
    EXPECT_EQ(playing[0]["MediaSourceId"], "ms-film1");
    const std::string id = playing[0]["PlaySessionId"];
    EXPECT_EQ(id.rfind("ulvo-film1-", 0), 0u) << id;
    EXPECT_TRUE(s().session.active);

    // Playing on within the interval sends nothing; a pause sends one Progress with the flag.
    ASSERT_TRUE(Flush());
    EXPECT_TRUE(reports("/Sessions/Playing/Progress").empty());
    pl().togglePlayPause();
    ASSERT_TRUE(Flush());
    auto progress = reports("/Sessions/Playing/Progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["IsPaused"], true);
    EXPECT_EQ(progress[0]["PlaySessionId"], id);
    pl().togglePlayPause();
    ASSERT_TRUE(Flush());
    ASSERT_EQ(reports("/Sessions/Playing/Progress").size(), 2u);
    // Ten seconds after the last one: the next Progress.
    s().session.lastProgressTime -= ui::kProgressIntervalSeconds;
    ASSERT_TRUE(Flush());
    progress = reports("/Sessions/Playing/Progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[2]["IsPaused"], false);
    EXPECT_GT(progress[2]["PositionTicks"].get<int64_t>(), 0);

    // STOP: "Stopped" with the last position, then the end of the transcode (a second Stopped without a position);
    // a direct stream's id is not marked ended for HLS.
    pl().stop();
    ASSERT_TRUE(Flush());
    ASSERT_TRUE(testsupport::WaitFor([&] { return reports("/Sessions/Playing/Stopped").size() == 2; }));
    auto stopped = reports("/Sessions/Playing/Stopped");
    EXPECT_EQ(stopped[0]["PlaySessionId"], id);
    EXPECT_GT(stopped[0]["PositionTicks"].get<int64_t>(), 0);
    EXPECT_EQ(stopped[1]["PlaySessionId"], id);
    EXPECT_EQ(stopped[1]["PositionTicks"], 0);
    EXPECT_FALSE(s().session.active);
    EXPECT_FALSE(net::HlsIsPlaySessionEnded(id));
    EXPECT_TRUE(Contains(log(), "emby: konec prehravani polozky film1 (zastaveno) - zruseno relaci 0"));
}

TEST_F(EmbySession, SwitchingToAnotherItemStopsTheFirstBeforeAnnouncingTheSecond) {
    AddPlayableRow("film1");
    AddPlayableRow("film2");
    PlayRow(0);
    ASSERT_TRUE(Flush());
    PlayRow(1);
    ASSERT_TRUE(Flush());
    ASSERT_TRUE(testsupport::WaitFor([&] { return reports("/Sessions/Playing").size() == 2; }));
    // Order on the wire: Playing film1, Stopped film1, the end of its transcode, Playing film2.
    EXPECT_EQ(Wire(), (std::vector<std::string>{"Playing film1", "Stopped film1", "Stopped film1", "Playing film2"}));
    EXPECT_TRUE(Contains(log(), "(prepnuto na jinou polozku)"));
}

// A double click on another item while the first plays: the browser ends the first one's session, and the playlist
// fades the first out before it opens the second. In the frames of that fade the first is no longer followed: the
// server hears of it nothing after its "Stopped" and the end of its transcode.
TEST_F(EmbySession, ASwitchWaitingForTheFadeOutAnnouncesOnlyTheSecond) {
    AddPlayableRow("film1");
    AddPlayableRow("film2");
    PlayRow(0);
    ASSERT_TRUE(Flush());
    const std::string first = s().session.playSessionId;
    net::EmbyItem second;
    second.id = "film2";
    ui::UkoncitJinePolozky(s(), player, second, "prepnuto na jinou polozku");
    pl().playTrack(1, false, false);
    ASSERT_EQ(pl().pendingSwitch, 1);
    ui::HlasitPrehravani(s(), player);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            uitest::PumpPlayer(player);
            ui::HlasitPrehravani(s(), player);
            return pl().current == 1 && pl().asyncIndex == -1 && pl().isPlaying() && s().session.reports.empty() &&
                   !s().session.reportJob.running();
        },
        10000));
    ASSERT_TRUE(testsupport::WaitFor([&] { return reports("/Sessions/Playing").size() >= 2; }));
    // Then only the second one's progress (its pause state while it opens).
    const std::vector<std::string> wire = Wire();
    ASSERT_GE(wire.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 4),
              (std::vector<std::string>{"Playing film1", "Stopped film1", "Stopped film1", "Playing film2"}));
    for (size_t i = 4; i < wire.size(); ++i)
        EXPECT_EQ(wire[i], "Progress film2");
    for (const auto& stopped : reports("/Sessions/Playing/Stopped"))
        EXPECT_EQ(stopped["PlaySessionId"], first);
    EXPECT_EQ(s().session.itemId, "film2");
}

TEST_F(EmbySession, SigningOutClosesTheSessionSilently) {
    AddPlayableRow("film1");
    PlayRow(0);
    ASSERT_TRUE(Flush());
    ui::ZaraditHlaseni(s(), ui::kHlaseniProgress, "film1", "", 1.0, false);
    ui::EmbySignOut();
    const size_t before = server.requests().size();
    ui::HlasitPrehravani(s(), player);
    EXPECT_FALSE(s().session.active);
    EXPECT_TRUE(s().session.reports.empty());
    EXPECT_EQ(server.requests().size(), before);
}

// The queue holds at most 8 reports: Progress goes first, then the oldest of
// any kind; the ends of transcodes are appended without shedding any.
TEST(EmbyReportQueue, HoldsEightSheddingProgressFirstAndKeepsTheEndsOfTranscodes) {
    ui::Stav s;
    s.session.playSessionId = "p";
    for (int i = 0; i < 3; ++i)
        ui::ZaraditHlaseni(s, ui::kHlaseniPlaying, "a" + std::to_string(i), "", 0, false);
    for (int i = 0; i < 7; ++i)
        ui::ZaraditHlaseni(s, ui::kHlaseniProgress, "p" + std::to_string(i), "", -5, false);
    ASSERT_EQ(s.session.reports.size(), 8u);
    EXPECT_EQ(s.session.reports[0].report.itemId, "a0");
    EXPECT_EQ(s.session.reports[3].report.itemId, "p2");
    EXPECT_EQ(s.session.reports.back().report.positionSeconds, 0.0);

    for (int i = 0; i < 8; ++i)
        ui::ZaraditHlaseni(s, ui::kHlaseniStopped, "s" + std::to_string(i), "", 1, false);
    EXPECT_EQ(s.session.reports.size(), 8u);
    EXPECT_EQ(s.session.reports.front().report.itemId, "s0");
    for (int i = 0; i < 5; ++i)
        ui::UkoncitRelaci(s, "item" + std::to_string(i), "ps" + std::to_string(i), "", "prepnuto na jinou polozku");
    ASSERT_EQ(s.session.reports.size(), 13u);
    EXPECT_EQ(s.session.reports.front().report.itemId, "s0");
    EXPECT_EQ(s.session.reports.back().kind, ui::kHlaseniStopTranscoding);
    EXPECT_EQ(s.session.reports.back().report.playSessionId, "ps4");
    // The same item and session ended twice queues its end once.
    ui::UkoncitRelaci(s, "item4", "ps4", "", "zastaveno");
    ASSERT_EQ(s.session.reports.size(), 13u);
    EXPECT_EQ(s.session.reports.back().report.itemId, "item4");
    EXPECT_EQ(s.session.reports[11].report.itemId, "item3");
    EXPECT_EQ(s.session.playSessionId, "p");
    // The next report brings the queue back to 8, the oldest going first.
    ui::ZaraditHlaseni(s, ui::kHlaseniProgress, "film", "", 1, false);
    ASSERT_EQ(s.session.reports.size(), 8u);
    EXPECT_EQ(s.session.reports.front().report.itemId, "s6");
    EXPECT_EQ(s.session.reports.back().kind, ui::kHlaseniProgress);
}

} // namespace

namespace {

class EmbyExit : public embytest::SignedInBrowser {};

// At exit the session playing is reported stopped at once (1.5 s at most), nothing else is sent.
TEST_F(EmbyExit, TheOpenSessionIsReportedStoppedSynchronously) {
    s().session.active = true;
    s().session.itemId = "film1";
    s().session.mediaSourceId = "ms1";
    s().session.playSessionId = "ps-x";
    s().session.lastPositionSeconds = 42.0;
    ui::ZaraditHlaseni(s(), ui::kHlaseniProgress, "film1", "ms1", 41.0, false);
    ui::EmbyShutdown();
    EXPECT_FALSE(s().session.active);
    EXPECT_TRUE(s().session.reports.empty());
    std::vector<nlohmann::json> stopped;
    for (const auto& r : server.requests())
        if (r.method == "POST" && Contains(r.path, "/Sessions/Playing"))
            stopped.push_back(testsupport::ParseJson(r.body));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["PlaySessionId"], "ps-x");
    EXPECT_EQ(stopped[0]["PositionTicks"], 420000000);
}

} // namespace

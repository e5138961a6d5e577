// A radio item of a playlist: the station opens in the background, plays on the deck with its title, and a station
// that answers with an error ends the wait with the log line and without "playing".

#include "playlist_fixture.h"
#include "support/child_program.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

using enginetest::LogCapture;
using enginetest::PlaylistRig;

std::string Mp3WithIcy(const testsupport::TempDir& dir, const std::string& title) {
    const std::string out = (dir / "station.mp3").string();
    if (testsupport::RunCommand(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "\"sine=frequency=440:sample_rate=44100:duration=6\" -ac 2 -c:a libmp3lame -b:a 128k \"" +
            out + "\"") != 0)
        return {};
    const std::string mp3 = testsupport::ReadFile(out);
    std::string block = "StreamTitle='" + title + "';";
    block.resize((block.size() + 15) / 16 * 16, '\0');
    std::string body;
    for (size_t at = 0; at < mp3.size(); at += 16000) {
        body += mp3.substr(at, 16000);
        body += static_cast<char>(block.size() / 16) + block;
    }
    return body;
}

TEST(RadioPlayback, AStationOpensInTheBackgroundAndPlaysWithItsTitle) {
    LogCapture log;
    testsupport::TempDir dir{"ulvo-radio-play"};
    testsupport::HttpTestServer server;
    testsupport::HttpScript station;
    station.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", "16000"}};
    station.body = Mp3WithIcy(dir, "Band - Song");
    ASSERT_FALSE(station.body.empty());
    server.route("/live", station);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.pl.addRadio(server.url("/live"), "Loopback"), 0);
    ASSERT_EQ(rig.pl.addRadio(server.url("/gone"), "Gone"), 1);
    rig.pl.playTrack(0, false, false);
    EXPECT_TRUE(rig.pl.radioPendingIndex == 0 || rig.pl.engine.radioActive());
    // The opening runs on a worker: frames go on meanwhile.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.engine.radioActive() && rig.pl.engine.isPlaying();
        },
        15000));
    EXPECT_EQ(rig.pl.radioPendingIndex, -1);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            for (size_t i = rig.heard.size() > 1024 ? rig.heard.size() - 1024 : 0; i < rig.heard.size(); ++i)
                if (std::fabs(rig.heard[i]) > 0.05f) return true;
            return false;
        },
        10000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return rig.pl.engine.radioTitle() == "Band - Song"; }, 10000));

    // A station that answers 404: the wait ends at once with the log line, and the playlist does not stay playing.
    rig.pl.playTrack(1, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.current == 1 && rig.pl.radioPendingIndex == -1;
        },
        5000));
    EXPECT_EQ(rig.pl.engine.radioTitle(), "");
    EXPECT_FALSE(rig.pl.engine.radioActive());
    EXPECT_FALSE(rig.pl.playing);
    EXPECT_EQ(log.count("se nepodarilo otevrit (server neodpovida, nevydava zvuk, nebo je to neznamy format)"), 1);
    EXPECT_EQ(log.count("server odpovedel chybou 404"), 2); // the stream's line and the engine's line
}

// The FFmpeg programs this process runs on a station's bytes (they read their standard input).
std::vector<pid_t> FfmpegOnStationBytes() {
    return testsupport::ChildProcessesWith({"ffmpeg", "pipe:0"});
}

// An Ogg Opus station (no decoder of the program's own takes it) plays in the playlist through the external FFmpeg
// with the title of its comments; stopping the playlist lets the station go (FFmpeg ended and collected), and Play
// opens it anew.
TEST(RadioPlayback, AnOpusStationPlaysThroughFfmpegUntilThePlaylistStops) {
    LogCapture log;
    testsupport::TempDir dir{"ulvo-radio-opus"};
    const std::string file = (dir / "station.opus").string();
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "\"sine=frequency=440:sample_rate=48000:duration=30\" -ac 2 -c:a libopus -b:a 64k "
                                "-metadata artist=\"Opus Band\" -metadata title=\"Opus Tune\" \"" +
                                file + "\""),
        0);
    testsupport::HttpTestServer server;
    testsupport::HttpScript station;
    station.headers = {{"Content-Type", "audio/ogg"}};
    station.body = testsupport::ReadFile(file);
    server.route("/opus", station);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.pl.addRadio(server.url("/opus"), "Opus"), 0);
    rig.pl.playTrack(0, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.engine.radioActive() && rig.pl.engine.isPlaying();
        },
        20000));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            for (size_t i = rig.heard.size() > 1024 ? rig.heard.size() - 1024 : 0; i < rig.heard.size(); ++i)
                if (std::fabs(rig.heard[i]) > 0.05f) return true;
            return false;
        },
        10000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return rig.pl.engine.radioTitle() == "Opus Band - Opus Tune"; }, 10000))
        << rig.pl.engine.radioTitle();
    EXPECT_EQ(log.count("radio: hraje pres externi FFmpeg (48000 Hz, 2 kanalu)"), 1);
    const std::vector<pid_t> decoding = FfmpegOnStationBytes();
    EXPECT_EQ(decoding.size(), 1u);

    rig.pl.stop("test");
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            for (pid_t pid : decoding)
                if (std::filesystem::exists("/proc/" + std::to_string(pid))) return false;
            return true;
        },
        10000))
        << "FFmpeg was not ended and collected when the playlist stopped";
    EXPECT_EQ(log.count("playlist 'Test': STOP uvolnil sitovy tok (odpojeno)"), 1);

    // Play opens the station anew (live, not from a backlog).
    rig.pl.togglePlayPause();
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.engine.radioActive() && rig.pl.engine.isPlaying();
        },
        20000));
    EXPECT_EQ(FfmpegOnStationBytes().size(), 1u);
}

} // namespace

// A radio item of a playlist: the station opens in the background, plays on the deck with its title, a station the
// program's own connection cannot play is handed to the external FFmpeg by its address, and a station that answers
// with an error ends the wait with the log lines and without "playing".

#include "playlist_fixture.h"
#include "support/child_program.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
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

    // A station that answers 404: FFmpeg is asked too and fails as well; the wait ends with the log lines, and the
    // playlist does not stay playing.
    rig.pl.playTrack(1, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.current == 1 && rig.pl.radioPendingIndex == -1;
        },
        30000));
    EXPECT_EQ(log.count("radio: ani externi FFmpeg adresu neotevrel - "), 1);
    EXPECT_EQ(rig.pl.engine.radioTitle(), "");
    EXPECT_FALSE(rig.pl.engine.radioActive());
    EXPECT_FALSE(rig.pl.playing);
    EXPECT_EQ(log.count("se nepodarilo otevrit (server neodpovida, nevydava zvuk, nebo je to neznamy format)"), 1);
    // The error page is the station's answer: no decoder takes it.
    EXPECT_EQ(log.count("se nepodarilo otevrit (stanice nevysila zvuk, ktery umime dekodovat)"), 1);
}

// Frequency (from the zero crossings) and RMS level of a stretch of heard samples.
struct Tone {
    double hz = 0, rms = 0;
};
Tone ToneOf(const float* samples, size_t n, double rate) {
    Tone t;
    int crossings = 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    t.hz = n > 1 ? crossings / 2.0 * rate / static_cast<double>(n - 1) : 0;
    t.rms = n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0;
    return t;
}

// An HLS station (a playlist of AAC segments, which the station's own connection cannot play): its address is handed
// to the external FFmpeg, and the playlist hears the station's tone at its level, without titles.
TEST(RadioPlayback, AnHlsStationPlaysThroughFfmpegByItsAddress) {
    LogCapture log;
    testsupport::TempDir dir{"ulvo-radio-hls"};
    // A tone of amplitude 0.25 in both channels: an RMS of 0.25 / sqrt(2).
    ASSERT_EQ(testsupport::RunCommand(
                  "cd \"" + dir.path().string() +
                  "\" && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                  "\"aevalsrc=0.25*sin(2*PI*660*t)|0.25*sin(2*PI*660*t):s=48000:d=20\" -c:a aac -b:a 128k "
                  "-f hls -hls_time 2 -hls_list_size 0 -hls_segment_type mpegts station.m3u8"),
              0);
    testsupport::HttpTestServer server;
    int segments = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        testsupport::HttpScript file;
        file.body = testsupport::ReadFile(entry.path().string());
        const bool playlist = entry.path().extension() == ".m3u8";
        file.headers = {{"Content-Type", playlist ? "application/vnd.apple.mpegurl" : "video/mp2t"}};
        segments += playlist ? 0 : 1;
        server.route("/hls/" + name, file);
        // The same station whose segments keep FFmpeg waiting.
        if (!playlist) file.headerDelayMs = 60000;
        server.route("/slow/" + name, file);
    }
    ASSERT_GE(segments, 5);

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.pl.addRadio(server.url("/hls/station.m3u8"), "HLS"), 0);
    rig.pl.playTrack(0, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.engine.radioActive() && rig.pl.engine.isPlaying();
        },
        60000));
    EXPECT_EQ(log.count("vlastni spojeni stanici nehraje (adresa je seznam HLS, ne zvukovy tok)"), 1);
    EXPECT_EQ(log.count("radio: hraje pres externi FFmpeg (48000 Hz, 2 kanalu) - bez nazvu skladeb"), 1);
    EXPECT_EQ(log.count("se nepodarilo otevrit"), 0);
    EXPECT_EQ(log.count("vypadek spojeni"), 0) << "the playlist's text ending is no dropout";
    EXPECT_FALSE(server.requestsFor("/hls/station0.ts").empty()) << "FFmpeg read the segments by their addresses";

    // A second of sound, past the start of the AAC stream.
    size_t from = 0;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            if (from == 0) {
                for (size_t i = 0; i < rig.heard.size(); ++i)
                    if (std::fabs(rig.heard[i]) > 0.05f) {
                        from = i + 4800;
                        break;
                    }
            }
            return from > 0 && rig.heard.size() >= from + 48000;
        },
        30000));
    const Tone tone = ToneOf(rig.heard.data() + from, 48000, PlaylistRig::kRate);
    EXPECT_NEAR(tone.hz, 660.0, 5.0);
    EXPECT_NEAR(tone.rms, 0.25 / std::sqrt(2.0), 0.015);
    EXPECT_EQ(rig.pl.engine.radioTitle(), "");

    // Stopping while FFmpeg still waits for the first segment gives the opening up at once: FFmpeg ends and nothing
    // is attached later.
    auto probing = [] { return testsupport::ChildProcessesWith({"ffmpeg", "concat"}); };
    rig.pl.stop("test");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return probing().empty();
        },
        10000));
    ASSERT_EQ(rig.pl.addRadio(server.url("/slow/station.m3u8"), "Slow"), 1);
    rig.pl.playTrack(1, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return !server.requestsFor("/slow/station0.ts").empty() && !probing().empty();
        },
        30000));
    rig.pl.stop("test");
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return probing().empty();
        },
        10000))
        << "FFmpeg still probes the station";
    rig.pumpSeconds(0.5);
    EXPECT_FALSE(rig.pl.engine.radioActive());
    EXPECT_FALSE(rig.pl.engine.deckLoaded());
    EXPECT_EQ(rig.pl.radioPendingIndex, -1);
    EXPECT_EQ(log.count("radio: hraje pres externi FFmpeg"), 1);
}

// A station that FFmpeg plays by its address has no end of its own: when its server goes away, FFmpeg ends and the
// item fails with a line in the log that says so, once, before the playlist goes on.
TEST(RadioPlayback, AnFfmpegStationWhoseServerGoesAwaySaysSoBeforeThePlaylistGoesOn) {
    LogCapture log;
    testsupport::TempDir dir{"ulvo-radio-gone"};
    ASSERT_EQ(testsupport::RunCommand("cd \"" + dir.path().string() +
                                      "\" && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                      "\"sine=frequency=440:sample_rate=48000:duration=40\" -ac 2 -c:a aac -b:a 96k "
                                      "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts station.m3u8"),
              0);
    std::vector<std::string> segments;
    for (int i = 0; std::filesystem::exists(dir / ("station" + std::to_string(i) + ".ts")); ++i)
        segments.push_back(testsupport::ReadFile(dir / ("station" + std::to_string(i) + ".ts")));
    ASSERT_GE(segments.size(), 30u);
    // A live window of three one-second segments that moves on with the clock, as a broadcast does.
    auto server = std::make_unique<testsupport::HttpTestServer>();
    const auto started = std::chrono::steady_clock::now();
    server->setHandler(
        [&](const testsupport::HttpTestServer::Request& request) -> std::optional<testsupport::HttpScript> {
            testsupport::HttpScript answer;
            if (request.path == "/live/station.m3u8") {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
                const size_t first = std::min<size_t>(static_cast<size_t>(elapsed.count()), segments.size() - 3);
                answer.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
                answer.body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
                for (size_t i = first; i < first + 3; ++i)
                    answer.body += "#EXTINF:1.0,\nstation" + std::to_string(i) + ".ts\n";
                return answer;
            }
            for (size_t i = 0; i < segments.size(); ++i)
                if (request.path == "/live/station" + std::to_string(i) + ".ts") {
                    answer.headers = {{"Content-Type", "video/mp2t"}};
                    answer.body = segments[i];
                    return answer;
                }
            return std::nullopt;
        });
    const std::string url = server->url("/live/station.m3u8");

    PlaylistRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.pl.addRadio(url, "Zivy"), 0);
    rig.pl.playTrack(0, false, false);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return rig.pl.engine.radioActive() && rig.pl.engine.isPlaying();
        },
        60000));
    ASSERT_EQ(log.count("radio: hraje pres externi FFmpeg"), 1);
    const std::string failed = "prehravani: \"" + url + "\" selhalo behem prehravani: stanice prestala vysilat";
    EXPECT_EQ(log.count(failed), 0);

    server.reset();
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            rig.pump();
            return !rig.pl.engine.radioActive() || !rig.pl.playing;
        },
        60000))
        << log.text();
    EXPECT_EQ(log.count(failed), 1) << log.text();
    EXPECT_EQ(log.count("ani externi FFmpeg adresu neotevrel"), 0) << log.text();
    rig.pumpSeconds(1.0);
    EXPECT_EQ(log.count(failed), 1) << "the failure is told once";
}

// When no decoder of the station's own connection takes its bytes, the engine hands the address to the external
// FFmpeg. Only when that fails too has the station failed, and only then, once, is "ani externi FFmpeg adresu
// neotevrel" logged: an MP4 whose index stands at its end (FFmpeg needs to seek for it, which only the address allows)
// plays; a text is no station at all.
TEST(RadioPlayback, OnlyAStationThatFailsEveryWayIsLoggedAsFailedOnce) {
    testsupport::TempDir dir{"ulvo-radio-ways"};
    const std::string mp4 = (dir / "late-index.m4a").string();
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "\"sine=frequency=440:sample_rate=48000:duration=20\" -ac 2 -c:a aac -b:a 128k \"" +
                                mp4 + "\""),
        0);
    testsupport::HttpTestServer server;
    testsupport::HttpScript late;
    late.headers = {{"Content-Type", "audio/mp4"}};
    late.body = testsupport::ReadFile(mp4);
    late.honourRange = true;
    late.acceptRanges = true;
    server.route("/late.m4a", late);
    testsupport::HttpScript text;
    text.headers = {{"Content-Type", "text/plain"}};
    text.body = std::string(200000, 'x');
    server.route("/text", text);
    const struct {
        const char* path;
        bool plays;
    } rows[] = {{"/late.m4a", true}, {"/text", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        LogCapture log;
        PlaylistRig rig;
        ASSERT_TRUE(rig.open());
        ASSERT_EQ(rig.pl.addRadio(server.url(row.path), "Stanice"), 0);
        rig.pl.playTrack(0, false, false);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                rig.pump();
                return rig.pl.radioPendingIndex < 0;
            },
            90000));
        EXPECT_EQ(rig.pl.engine.radioActive(), row.plays) << log.text();
        EXPECT_EQ(log.count("radio: hraje pres externi FFmpeg"), row.plays ? 1 : 0) << log.text();
        EXPECT_EQ(log.count("radio: ani externi FFmpeg adresu neotevrel"), row.plays ? 0 : 1) << log.text();
        rig.pl.stop("test");
        rig.pumpSeconds(0.2);
    }
}

// An Ogg Opus station (no decoder of the program's own takes it) is handed by its address to the external FFmpeg and
// plays in the playlist without titles; stopping the playlist lets the station go (FFmpeg ended and collected), and
// Play opens it anew.
TEST(RadioPlayback, AnOpusStationPlaysThroughFfmpegUntilThePlaylistStops) {
    LogCapture log;
    testsupport::TempDir dir{"ulvo-radio-opus"};
    const std::string file = (dir / "station.opus").string();
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "\"sine=frequency=440:sample_rate=48000:duration=30\" -ac 2 -c:a libopus -b:a 64k \"" +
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
    EXPECT_EQ(log.count("vlastni spojeni stanici nehraje (stanice nevysila zvuk, ktery umime dekodovat)"), 1);
    EXPECT_EQ(log.count("radio: hraje pres externi FFmpeg (48000 Hz, 2 kanalu) - bez nazvu skladeb"), 1);
    // The FFmpeg programs this process runs on a station's address (given in a list file).
    const auto byAddress = [] { return testsupport::ChildProcessesWith({"ffmpeg", "concat"}); };
    const std::vector<pid_t> decoding = byAddress();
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
    EXPECT_EQ(byAddress().size(), 1u);
}

} // namespace

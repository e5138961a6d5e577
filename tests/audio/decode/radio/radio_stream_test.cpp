#include "audio/decode/radio_stream.h"
#include "hears_sound.h"
#include "platform/build_paths.h"
#include "platform/log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::HttpScript;
using testsupport::HttpTestServer;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Encodes a few seconds of a 440 Hz tone with ffmpeg; empty when that fails.
std::string MakeMedia(const testsupport::TempDir& dir, const std::string& name, const std::string& codecArgs) {
    const std::string out = (dir / name).string();
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                            "\"sine=frequency=440:sample_rate=44100:duration=4\" -ac 2 " +
                            codecArgs + " \"" + out + "\"";
    if (testsupport::RunCommand(cmd) != 0) return {};
    return ReadFile(out);
}

// Interleaves ICY metadata into audio bytes: after every `interval` bytes one block naming the title.
std::string WithIcy(const std::string& audio, size_t interval, const std::string& title) {
    std::string text = "StreamTitle='" + title + "';";
    const size_t padded = (text.size() + 15) / 16 * 16;
    text.resize(padded, '\0');
    std::string out;
    for (size_t at = 0; at < audio.size(); at += interval) {
        out += audio.substr(at, interval);
        if (at + interval <= audio.size()) out += static_cast<char>(padded / 16) + text;
    }
    return out;
}

using radiotest::HearsSound;

class RadioStreamTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"ulvo-radio"};
    HttpTestServer server;
};

// Any answer counts as connected, whatever its status: its body goes to the decoder. A station that answers 503 with
// its sound plays; only an unreachable server fails the connection.
TEST_F(RadioStreamTest, AnyAnswerIsTheStationsWhateverItsStatus) {
    const std::string mp3 = MakeMedia(dir, "tone.mp3", "-c:a libmp3lame -b:a 128k");
    ASSERT_FALSE(mp3.empty());
    HttpScript s;
    s.status = 503;
    s.headers.emplace_back("Content-Type", "audio/mpeg");
    s.body = mp3;
    server.route("/busy", s);
    RadioStream stream;
    ASSERT_TRUE(stream.open(server.url("/busy"))) << stream.lastError();
    EXPECT_EQ(stream.connectionState.load(), 1);
    EXPECT_TRUE(HearsSound(stream));
    stream.close();

    RadioStream refused;
    EXPECT_FALSE(refused.open("http://127.0.0.1:1/x"));
    EXPECT_EQ(refused.lastError(), "server neodpovedel");
    EXPECT_EQ(refused.connectionState.load(), 2);
}

TEST_F(RadioStreamTest, AStreamWithoutIcyPlaysAndReconnectsWhenItEnds) {
    const std::string mp3 = MakeMedia(dir, "tone.mp3", "-c:a libmp3lame -b:a 128k");
    ASSERT_FALSE(mp3.empty());
    HttpScript s;
    s.headers.emplace_back("Content-Type", "audio/mpeg");
    s.contentLength = false; // the body ends with the connection, like a station dropping out
    s.body = mp3;
    server.route("/plain", s);
    RadioStream stream;
    ASSERT_TRUE(stream.open(server.url("/plain"))) << stream.lastError();
    EXPECT_EQ(stream.channels(), 2u);
    EXPECT_EQ(stream.sampleRate(), 44100u);
    ASSERT_NE(stream.dataSource(), nullptr);
    EXPECT_TRUE(HearsSound(stream));
    EXPECT_EQ(stream.currentTitle(), "");
    // The body ends: the stream reconnects and the same decoder goes on with the next answer.
    EXPECT_TRUE(testsupport::WaitFor([&] { return server.requestsFor("/plain").size() >= 2; }, 15000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.bytesReceived() > mp3.size() + 20000; }, 10000));
    EXPECT_GE(stream.reconnectAttempt.load(), 1);
    stream.requestStop();
    // After a stop the buffered samples drain, then the end.
    std::vector<float> block(4096 * 2);
    EXPECT_TRUE(testsupport::WaitFor([&] {
        uint64_t got = 0;
        return stream.readPcm(block.data(), 4096, &got) == audio::core::Result::AtEnd;
    }));
}

TEST_F(RadioStreamTest, IcyTitlesAreReadAndTheMetadataNeverReachesTheDecoder) {
    const std::string mp3 = MakeMedia(dir, "tone.mp3", "-c:a libmp3lame -b:a 128k");
    ASSERT_FALSE(mp3.empty());
    HttpScript s;
    s.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", "8192"}, {"icy-name", "Loopback FM"}};
    s.body = WithIcy(mp3, 8192, "Artist - Song");
    s.chunkBytes = 3000; // blocks span the pieces
    server.route("/icy", s);
    s.protocol = "ICY"; // a SHOUTcast v1 server's "ICY 200 OK"
    server.route("/icy-v1", s);
    for (const char* path : {"/icy", "/icy-v1"}) {
        SCOPED_TRACE(path);
        RadioStream stream;
        ASSERT_TRUE(stream.open(server.url(std::string(path) + "?token=abc"))) << stream.lastError();
        EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "Artist - Song"; }));
        EXPECT_TRUE(HearsSound(stream));
        EXPECT_EQ(server.requestsFor(path)[0].header("Icy-MetaData"), "1");
        // The whole address, access token included.
        EXPECT_EQ(server.requestsFor(path)[0].target, std::string(path) + "?token=abc");
    }
}

TEST_F(RadioStreamTest, OggVorbisAndAacStationsChooseTheirDecoders) {
    const std::string ogg = MakeMedia(dir, "tone.ogg", "-c:a libvorbis");
    const std::string aac = MakeMedia(dir, "tone.aac", "-c:a aac -b:a 96k -f adts");
    // As a station sends it: written to a pipe, with the sizes of an endless file.
    const std::string wavPath = (dir / "stream.wav").string();
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "\"sine=frequency=440:sample_rate=44100:duration=4\" -ac 2 -c:a pcm_s16le -f wav - "
                                "> \"" +
                                wavPath + "\""),
        0);
    const std::string wav = ReadFile(wavPath);
    const std::string flac = MakeMedia(dir, "tone.flac", "-c:a flac");
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(aac.empty());
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(flac.empty());
    // More than the 64 KiB searched for a first frame, as a live station's first seconds are.
    std::string oggLinks;
    while (oggLinks.size() < 100000)
        oggLinks += ogg;
    struct Case {
        std::string path;
        std::string contentType;
        std::string body;
        bool opens = true;
    } cases[] = {
        {"/ogg", "application/ogg", ogg},
        // Bytes without a content type are taken as MP3: Ogg pages give no frame in the first 64 KiB, so the station
        // does not open (its opener hands the address to FFmpeg) instead of playing noise.
        {"/ogg-untyped", "", oggLinks, false},
        {"/aacp", "audio/aacp", aac},
        {"/aac-as-mpeg", "audio/mpeg", aac}, // ADTS frames recognised by their headers
        {"/wav", "audio/wav", wav},
        {"/flac", "audio/flac", flac},
    };
    for (const Case& c : cases) {
        HttpScript s;
        if (!c.contentType.empty()) s.headers.emplace_back("Content-Type", c.contentType);
        s.body = c.body;
        server.route(c.path, s);
        RadioStream stream;
        if (!c.opens) {
            EXPECT_FALSE(stream.open(server.url(c.path))) << c.path;
            EXPECT_EQ(stream.lastError(), "stanice nevysila zvuk, ktery umime dekodovat") << c.path;
            continue;
        }
        ASSERT_TRUE(stream.open(server.url(c.path))) << c.path << ": " << stream.lastError();
        EXPECT_EQ(stream.sampleRate(), 44100u) << c.path;
        EXPECT_TRUE(HearsSound(stream)) << c.path;
    }
}

TEST_F(RadioStreamTest, AStopDuringAReconnectPauseEndsTheStreamAtOnce) {
    const std::string mp3 = MakeMedia(dir, "tone.mp3", "-c:a libmp3lame -b:a 128k");
    HttpScript s;
    s.headers.emplace_back("Content-Type", "audio/mpeg");
    s.body = mp3;
    s.failRequests = {2, 3, 4, 5, 6}; // the station is gone after the first answer
    server.route("/once", s);
    RadioStream stream;
    ASSERT_TRUE(stream.open(server.url("/once"))) << stream.lastError();
    ASSERT_TRUE(testsupport::WaitFor([&] { return stream.reconnectAttempt.load() >= 2; }, 10000));
    EXPECT_TRUE(stream.reconnecting.load());
    const auto begin = std::chrono::steady_clock::now();
    stream.close();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_FALSE(stream.reconnecting.load());
}

// An HLS playlist's address is refused while a decoder is looked for (its text is no sound); its answer, which ends
// with the short text, is no dropout of a station: nothing is reconnected and "vypadek spojeni" is never logged.
TEST_F(RadioStreamTest, AnHlsPlaylistRefusedWhileOpeningIsNoDropout) {
    testsupport::ScopedAppFolders folders;
    platform::OpenLog("tests");
    HttpScript s;
    s.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
    s.body = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\nseg1.ts\n";
    server.route("/live.m3u8", s);
    // The answer's end races with the refusal: several openings give it the chance to come first.
    for (int i = 0; i < 6; ++i) {
        RadioStream stream;
        EXPECT_FALSE(stream.open(server.url("/live.m3u8")));
        EXPECT_EQ(stream.lastError(), "adresa je seznam HLS, ne zvukovy tok");
        stream.close();
    }
    platform::CloseLog();
    const std::string log = ReadFile(platform::LogFilePath());
    EXPECT_EQ(log.find("vypadek spojeni"), std::string::npos) << log;
    EXPECT_EQ(server.requestsFor("/live.m3u8").size(), 6u);
}

#ifdef ULVO_DECODE_PATH
TEST_F(RadioStreamTest, UlvoDecodeTakesAStationAddressLikeAFile) {
    const std::string mp3 = MakeMedia(dir, "tone.mp3", "-c:a libmp3lame -b:a 128k");
    ASSERT_FALSE(mp3.empty());
    HttpScript station;
    station.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", "8192"}};
    station.body = WithIcy(mp3, 8192, "Tool - Test");
    station.contentLength = false;
    server.route("/station", station);
    const std::string out = (dir / "out.wav").string();
    const std::string report = (dir / "report.txt").string();
    const int status = testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + server.url("/station") +
                                               "\" \"" + out + "\" --duration 2 > \"" + report + "\" 2>&1");
    EXPECT_EQ(status, 0) << ReadFile(report);
    EXPECT_EQ(ReadFile(report), "backend=radio format=f32 channels=2 rate=44100 frames=88200\n");

    // A station that sends an error page and nothing else fails.
    HttpScript broken;
    broken.status = 503;
    broken.headers.emplace_back("icy-name", "Broken");
    server.route("/broken", broken);
    const int failed = testsupport::RunCommand(std::string(ULVO_DECODE_PATH) + " \"" + server.url("/broken") + "\" \"" +
                                               out + "\" --duration 2 > \"" + report + "\" 2>&1");
    EXPECT_NE(failed, 0);
}
#endif

} // namespace

// A track whose header promises more than the file holds (an MP3 cut in half, its Xing header still counting the
// whole encode), played to its end in the running player: its row, the playlist's "Celkem" and the remaining time in
// the top bar give the length that was decoded, not the header's.

#include "clickthrough.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace clickthrough {
namespace {

class TrackLength : public ClickThrough {
protected:
    // Whether some text in the main window contains part (texts drawn close together are listed as one line).
    bool shows(const std::string& part, int ms = 30000) {
        return Poll(
            [&] {
                for (const Text& t : screen().texts)
                    if (t.window == "hlavni" && t.text.find(part) != std::string::npos) return true;
                return false;
            },
            ms);
    }
};

TEST_F(TrackLength, ATruncatedFileShowsItsDecodedLengthOncePlayed) {
    const std::string whole =
        ffmpeg("cely.mp3", {"-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-ac",
                            "2", "-c:a", "libmp3lame", "-q:a", "2"});
    const std::string bytes = testsupport::ReadFile(whole);
    const std::string cut = (media() / "zkraceny.mp3").string();
    testsupport::WriteFile(cut, bytes.substr(0, bytes.size() / 2));
    playlistState({{"Sal", {cut}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(steadyText("zkraceny.mp3", "hlavni"));
    ASSERT_TRUE(key("space"));
    // Played to its end: the list's summary counts the decoded four seconds, played and none left.
    EXPECT_TRUE(shows("Celkem 0:04")) << screen().describe();
    EXPECT_TRUE(shows("zbývá 0:00")) << screen().describe();
    // The row's length, on the row's line.
    const auto rowShowsLength = [&] {
        const Screen s = screen();
        for (const Text& row : s.find("zkraceny.mp3", "hlavni"))
            for (const Text& t : s.texts)
                if (t.window == "hlavni" && t.text == "0:04" && t.y0 < row.y1 && t.y1 > row.y0) return true;
        return false;
    };
    EXPECT_TRUE(Poll(rowShowsLength, 10000)) << screen().describe();
    // The top bar's remaining time of the track, back at its start after the end.
    EXPECT_TRUE(shows("/ -0:04", 10000)) << screen().describe();
    EXPECT_FALSE(shows("0:08", 500)) << "the header's length still shows:\n" << screen().describe();
    EXPECT_EQ(quit(), 0);
}

// A finished HLS stream added through "Přidat video z adresy..." (which knows no length): before it plays, its row
// and the playlist's "Celkem" give the length its playlist lists; while it plays, the top bar's remaining time counts
// down to its end; and the length is kept with the row.
TEST_F(TrackLength, AnHlsStreamAddedByItsAddressCountsDownToItsEnd) {
    ffmpeg("index.m3u8", {"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-c:a", "aac", "-b:a", "96k", "-f",
                          "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_filename",
                          (media() / "seg%d.ts").string()});
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
    list.body = testsupport::ReadFile(media() / "index.m3u8");
    server.route("/vod/index.m3u8", list);
    for (int i = 0; std::filesystem::exists(media() / ("seg" + std::to_string(i) + ".ts")); ++i) {
        testsupport::HttpScript segment;
        segment.headers.emplace_back("Content-Type", "video/mp2t");
        segment.body = testsupport::ReadFile(media() / ("seg" + std::to_string(i) + ".ts"));
        server.route("/vod/seg" + std::to_string(i) + ".ts", segment);
    }
    playlistState({{"Sal", {}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Přidat video z adresy..."));
    ASSERT_TRUE(clickText("Přidat video z adresy...", "popup"));
    const std::string label = "Adresa videa nebo toku (http:// nebo https://):";
    ASSERT_TRUE(textStays(label, "hlavni"));
    const std::string address = server.url("/vod/index.m3u8");
    ASSERT_TRUE(type(address));
    ASSERT_TRUE(waitText(address, "hlavni")) << screen().describe();
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitTextGone(label, "hlavni"));
    ASSERT_TRUE(waitTextStarting("[URL]", "hlavni")) << screen().describe();
    const auto rowShowsLength = [&] {
        const Screen s = screen();
        for (const Text& row : s.find("[URL] " + address, "hlavni"))
            for (const Text& t : s.texts)
                if (t.window == "hlavni" && t.text == "0:08" && t.y0 < row.y1 && t.y1 > row.y0) return true;
        return false;
    };
    EXPECT_TRUE(Poll(rowShowsLength, 20000)) << "no length before it plays:\n" << screen().describe();
    EXPECT_TRUE(shows("Celkem 0:08", 1000)) << screen().describe();
    ASSERT_TRUE(raiseWindow("hlavni"));
    ASSERT_TRUE(key("space"));
    // The top bar's remaining time: some seconds left while it plays, then none at its end.
    const auto remaining = [&] {
        for (const Text& t : screen().texts) {
            const size_t at = t.window == "hlavni" ? t.text.find("/ -0:0") : std::string::npos;
            if (at != std::string::npos && at + 6 < t.text.size()) return t.text[at + 6] - '0';
        }
        return -1;
    };
    EXPECT_TRUE(Poll([&] { return remaining() >= 3 && remaining() <= 6; }, 20000)) << screen().describe();
    EXPECT_TRUE(shows("Celkem 0:08", 1000)) << screen().describe();
    EXPECT_TRUE(Poll(rowShowsLength, 1000)) << screen().describe();
    EXPECT_TRUE(Poll([&] { return remaining() >= 0 && remaining() <= 2; }, 20000)) << screen().describe();
    // Played to its end, the list stops (closing the window earlier would ask first).
    EXPECT_TRUE(Poll([&] { return log().find("STOP") != std::string::npos; }, 20000)) << log();
    EXPECT_EQ(quit(), 0);
    const nlohmann::json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 1u) << tracks.dump();
    EXPECT_NEAR(tracks[0].value("length", 0.0), 8.0, 0.1) << tracks.dump();
}

} // namespace
} // namespace clickthrough

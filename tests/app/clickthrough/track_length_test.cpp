// A track whose header promises more than the file holds (an MP3 cut in half, its Xing header still counting the
// whole encode), played to its end in the running player: its row, the playlist's "Celkem" and the remaining time in
// the top bar give the length that was decoded, not the header's.

#include "clickthrough.h"
#include "support/temp_dir.h"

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

} // namespace
} // namespace clickthrough

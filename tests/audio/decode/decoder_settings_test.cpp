#include "audio/decode/decoder_settings.h"
#include "platform/log.h"
#include "platform/log_test_support.h"

#include <gtest/gtest.h>

namespace {

using audio::AudioTrackInfo;

AudioTrackInfo Track(int id, const char* language, const char* title, bool decodable = true) {
    AudioTrackInfo t;
    t.id = id;
    t.language = language;
    t.title = title;
    t.decodable = decodable;
    return t;
}

TEST(DecoderSettings, PreferredTrackByLanguageThenTitle) {
    const std::vector<AudioTrackInfo> films = {Track(0, "eng", "English"), Track(1, "cze", "", false),
                                               Track(2, "ces", "Cesky")};
    struct {
        const char* languages;
        std::vector<AudioTrackInfo> tracks;
        int expected;
    } cases[] = {
        {"cze, en", films, -1}, // cze only matches the undecodable track; en is no whole word
        {"cze,eng", films, 0},
        {" , CES\t,eng", films, 2}, // codes are trimmed and lower-cased, empty ones skipped
        {"eng,ces", {Track(0, "ces", ""), Track(1, "eng", "")}, 1}, // code order before track order
        {"cz", {Track(0, "czech", ""), Track(1, "", "CZ dabing")}, 1},
        {"cze", {Track(0, "czech", ""), Track(1, "", "CZ dabing")}, 0},
        {"en", {Track(0, "", "Director (en) comments")}, 0},
        {"", films, -1},
    };
    for (const auto& c : cases) {
        audio::SetPreferredAudioLangs(c.languages);
        EXPECT_EQ(audio::PickPreferredAudioTrack(c.tracks), c.expected) << c.languages;
    }
    audio::SetPreferredAudioLangs("eng");
    EXPECT_EQ(audio::PickPreferredAudioTrack({}), -1);
    audio::SetPreferredAudioLangs("");
}

TEST(DecoderSettings, PerFileChoices) {
    EXPECT_EQ(audio::AudioTrackChoice("/a/film.mkv"), -1);
    audio::SetAudioTrackChoice("/a/film.mkv", 2);
    EXPECT_EQ(audio::AudioTrackChoice("/a/film.mkv"), 2);
    EXPECT_EQ(audio::AudioTrackChoice("/a/FILM.mkv"), -1);
    audio::SetAudioTrackChoice("/a/film.mkv", -1);
    EXPECT_EQ(audio::AudioTrackChoice("/a/film.mkv"), -1);

    EXPECT_FALSE(audio::IsExternalDecoderForced("/a/x.dts"));
    audio::SetExternalDecoderForced("/a/x.dts", true);
    EXPECT_TRUE(audio::IsExternalDecoderForced("/a/x.dts"));
    audio::SetExternalDecoderForced("/a/x.dts", false);
    EXPECT_FALSE(audio::IsExternalDecoderForced("/a/x.dts"));
}

// A user-given FFmpeg path: the first rule that fails names the reason (a line break or a tab is a suspicious
// character before it is a control byte), and a refused path is never stored but logged, each one with its line.
TEST(DecoderSettings, FfmpegPathChecks) {
    platformtest::LogFixture log;
    platform::OpenLog("test");
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/ffmpeg", ""},
        {"", ""},
        {"ffmpeg", "relativni cesta (zavisi na aktualnim adresari)"},
        {"bin/ff", "relativni cesta (zavisi na aktualnim adresari)"},
        {"//server/share/ffmpeg", "sitova cesta (program z ciziho stroje)"},
        {"/opt/../usr/bin/ffmpeg", "cesta obsahuje .."},
        {"/opt/ff\tmpeg", "podezrele znaky v ceste"},
        {"/opt/ffmpeg\n", "podezrele znaky v ceste"},
        {"/opt/ff\"mpeg", "podezrele znaky v ceste"},
        {"/opt/ff\x01mpeg", "ridici znak v ceste"},
        {"/opt/ff|mpeg", "podezrele znaky v ceste"},
        // Started without a shell, a program may live under any other name.
        {"/opt/a&b/ff$mpeg;1*?`", ""},
        {"/opt/ff\x7Fmpeg", ""},
    };
    size_t refused = 0;
    for (const auto& [path, reason] : cases) {
        EXPECT_EQ(audio::CheckFfmpegPath(path), reason) << path;
        audio::SetFfmpegPath(path);
        EXPECT_EQ(audio::FfmpegPath(), reason.empty() ? path : std::string()) << path;
        refused += reason.empty() ? 0 : 1;
    }
    audio::SetFfmpegPath("");
    platform::CloseLog();
    const std::string text = log.logText();
    size_t lines = 0;
    for (size_t at = text.find("ffmpeg: cesta ODMITNUTA ("); at != std::string::npos;
         at = text.find("ffmpeg: cesta ODMITNUTA (", at + 1))
        ++lines;
    EXPECT_EQ(lines, refused) << text;
    EXPECT_NE(text.find("ffmpeg: cesta ODMITNUTA (relativni cesta (zavisi na aktualnim adresari)): bin/ff"),
              std::string::npos)
        << text;
}

} // namespace

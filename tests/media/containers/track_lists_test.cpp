#include "container_media.h"
#include "media/containers/track_lists.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

TEST(TrackLists, CodecNames) {
    const std::pair<const char*, const char*> cases[] = {{"A_AC3", "AC-3"},        {"A_EAC3", "E-AC-3"},
                                                         {"A_DTS", "DTS"},         {"A_AAC", "AAC"},
                                                         {"A_MPEG/L3", "MPEG/L3"}, {"V_MPEG4", "V_MPEG4"}};
    for (const auto& [id, name] : cases)
        EXPECT_EQ(audio::MatroskaAudioCodecName(id), name);
}

// A film with a FLAC and a DTS track: the DTS one is decodable only through the
// FFmpeg fallback, and the menu's cached list follows the switch without a new probe.
TEST(TrackLists, ListsFollowTheFallbackAndTheProbeAnswersFromItsCache) {
    testsupport::TempDir dir("tracklists");
    const std::string mkv = (dir / "film.mkv").string(), mp3 = (dir / "song.mp3").string();
    const std::string tone = containertest::ToneInput(2, 48000, 0.5);
    ASSERT_TRUE(containertest::Ffmpeg(tone + tone +
                                      "-map 0:a -map 1:a -c:a:0 flac -c:a:1 dca -strict -2 "
                                      "-metadata:s:a:1 language=cze \"" +
                                      mkv + "\""));
    ASSERT_TRUE(containertest::Ffmpeg(tone + "\"" + mp3 + "\""));
    audio::SetFfmpegFallbackEnabled(false);

    const std::vector<audio::AudioTrackInfo> tracks = audio::ListAudioTracks(mkv);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].codec, "FLAC");
    EXPECT_TRUE(tracks[0].decodable);
    EXPECT_EQ(tracks[1].id, 1);
    EXPECT_EQ(tracks[1].codec, "DTS");
    EXPECT_EQ(tracks[1].language, "cze");
    EXPECT_FALSE(tracks[1].decodable);
    EXPECT_TRUE(audio::ListAudioTracks(mp3).empty());

    std::vector<audio::AudioTrackInfo> menu;
    ASSERT_TRUE(testsupport::WaitFor([&] { return audio::RequestAudioTracks(mkv, menu); }, 10000));
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_FALSE(menu[1].decodable);
    audio::SetFfmpegFallbackEnabled(true);
    ASSERT_TRUE(audio::RequestAudioTracks(mkv, menu));
    EXPECT_TRUE(menu[1].decodable);
    EXPECT_EQ(audio::ListAudioTracksWithFallback(mkv).size(), 2u);
    audio::SetFfmpegFallbackEnabled(false);
    audio::SetExternalDecoderForced(mkv, true);
    ASSERT_TRUE(audio::RequestAudioTracks(mkv, menu));
    EXPECT_TRUE(menu[1].decodable);
    audio::SetExternalDecoderForced(mkv, false);
    ASSERT_TRUE(audio::RequestAudioTracks(mkv, menu));
    EXPECT_FALSE(menu[1].decodable);
}

// Films whose tracks our own readers do not decode but the system decoder does: the menu offers them as playable
// (a disabled entry would leave the user no way to pick the second language of an ordinary film), DTS and E-AC-3
// of an MP4 file too, and E-AC-3 of a Matroska or MPEG-TS file.
TEST(TrackLists, TracksTheSystemDecoderPlaysAreDecodable) {
    testsupport::TempDir dir("tracklists_system");
    const std::string tone = containertest::ToneInput(2, 48000, 0.5);
    struct Case {
        const char* name;
        const char* codecs; // the encoders of audio streams 0 and 1
        bool decodable[2];
    };
    const Case cases[] = {
        {"pcm_and_mp3.avi", "-c:a:0 pcm_s16le -c:a:1 libmp3lame", {true, true}},
        {"two_aac.mp4", "-c:a:0 aac -c:a:1 aac", {true, true}},
        {"ac3_and_aac.mp4", "-c:a:0 ac3 -c:a:1 aac", {true, true}},
        {"aac_and_ac3.mkv", "-c:a:0 aac -c:a:1 ac3", {true, true}},
        // No decoder of ours plays either track, the system decoder plays both.
        {"aac_and_dts.mp4", "-c:a:0 aac -c:a:1 dca -strict -2", {true, true}},
        {"aac_and_eac3.mp4", "-c:a:0 aac -c:a:1 eac3", {true, true}},
        // A chosen E-AC-3 track of a Matroska or MPEG-TS file plays through the system decoder.
        {"aac_and_eac3.mkv", "-c:a:0 aac -c:a:1 eac3", {true, true}},
        {"mp2_and_eac3.ts", "-c:a:0 mp2 -c:a:1 eac3", {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(containertest::Ffmpeg(tone + tone + "-map 0:a -map 1:a " + c.codecs + " \"" + path + "\""));
        const std::vector<audio::AudioTrackInfo> tracks = audio::ListAudioTracks(path);
        ASSERT_EQ(tracks.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(tracks[i].id, static_cast<int>(i));
            EXPECT_EQ(tracks[i].decodable, c.decodable[i]) << i << " " << tracks[i].codec;
        }
    }
}

} // namespace

// Films without a sound track in a playlist on SDL's disk driver: each has its picture's length and plays as silence
// for that whole length between the items around it, instead of being skipped. The containers store pictures in
// decoding order (B-pictures), so the length is not simply the last time stamp.

#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct SilentFilm {
    const char* name;
    const char* file;
    const char* codec;
};

const SilentFilm kFilms[] = {
    {"Mp4", "film.mp4", "-c:v libx264 -pix_fmt yuv420p"},
    {"Avi", "film.avi", "-c:v mpeg4 -q:v 4"},
    {"Matroska", "film.mkv", "-c:v mpeg4 -q:v 4"},
    {"FlashVideo", "film.flv", "-c:v flv1 -q:v 4"},
    {"FlashVideoH264", "film.flv", "-c:v libx264 -pix_fmt yuv420p -bf 2"},
    {"TransportStream", "film.ts", "-c:v mpeg2video -q:v 4 -bf 2"},
    {"TransportStreamH264", "film.ts", "-c:v libx264 -pix_fmt yuv420p -bf 2"},
    {"ProgramStream", "film.mpg", "-c:v mpeg1video -q:v 4 -bf 2 -f mpeg"},
    {"DvdProgramStream", "film.vob", "-c:v mpeg2video -q:v 4 -bf 2 -f vob"},
    // Several pictures share a payload here, and only the first of them has a time.
    {"ProgramStreamH264", "film.mpg", "-c:v libx264 -pix_fmt yuv420p -bf 2 -f mpeg"},
    {"AdvancedSystemsFormat", "film.wmv", "-c:v wmv2 -q:v 4"},
};

class SilentFilmPlayback : public ::testing::TestWithParam<SilentFilm> {};

TEST_P(SilentFilmPlayback, PlaysAsSilenceForTheWholeLengthOfThePicture) {
    constexpr double kFilmSeconds = 1.2;
    constexpr int kRate = 48000;
    const SilentFilm& c = GetParam();
    testsupport::TempDir dir("ulvo-silent-film");
    const std::string before = enginetest::MakeDc(dir, "before.wav", 0.3, 0.5);
    const std::string after = enginetest::MakeDc(dir, "after.wav", 0.3, 0.25);
    const std::string film = (dir / c.file).string();
    ASSERT_TRUE(enginetest::Run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1.2 " +
                                std::string(c.codec) + " -an " + enginetest::Quote(film)));
    const std::string out = (dir / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        Playlist* pl = player.createPlaylist("Playlist 1", false);
        ASSERT_NE(pl, nullptr);
        ASSERT_TRUE(pl->engine.hasDevice());
        pl->addFile(before);
        pl->addFile(film);
        pl->addFile(after);
        pl->playTrack(0, false, true);
        ASSERT_TRUE(pl->playing);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool sawFilm = false;
        while (pl->playing && std::chrono::steady_clock::now() < deadline) {
            player.tick(1000.0);
            sawFilm = sawFilm || pl->current == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(pl->playing);
        EXPECT_TRUE(sawFilm);
        EXPECT_TRUE(pl->tracks[1].played);
        EXPECT_NE(pl->tracks[1].availability, 2) << "the film was marked unavailable";
        EXPECT_NEAR(pl->tracks[1].length, kFilmSeconds, 0.05);
        EXPECT_TRUE(pl->tracks[2].played);
        player.removePlaylist(0);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    const std::string bytes = testsupport::ReadFile(out);
    std::vector<float> raw(bytes.size() / sizeof(float));
    std::memcpy(raw.data(), bytes.data(), raw.size() * sizeof(float));
    size_t lastHalf = 0, firstQuarter = raw.size();
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        if (raw[i] == 0.5f) lastHalf = i / 2;
        if (raw[i] == 0.25f) firstQuarter = std::min(firstQuarter, i / 2);
    }
    ASSERT_GT(lastHalf, 0u);
    ASSERT_LT(firstQuarter, raw.size());
    // Between the two sounds lies the film's silence: at least its length, and not much more than the switches
    // between items add.
    const double gapSeconds = static_cast<double>(firstQuarter - lastHalf) / kRate;
    EXPECT_GE(gapSeconds, kFilmSeconds - 0.05);
    EXPECT_LT(gapSeconds, kFilmSeconds + 1.0);
    for (size_t i = 2 * (lastHalf + kRate / 10); i < 2 * (firstQuarter - kRate / 10); ++i)
        ASSERT_EQ(raw[i], 0.0f) << "frame " << i / 2;
}

INSTANTIATE_TEST_SUITE_P(Containers, SilentFilmPlayback, ::testing::ValuesIn(kFilms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

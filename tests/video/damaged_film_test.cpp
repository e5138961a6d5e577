// A damaged film ends when its stream ends, not after the walker's stall guard.

#include "support/temp_dir.h"
#include "video/engine_support.h"
#include "video/film_walker.h"
#include "video/video_stream.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Moves the presentation time of the video PES packet that starts at or after `fromFraction` of the file forward by
// `seconds` (the kind of time a damaged transport stream gives: far past the film's last picture).
bool PushOnePictureTime(std::string& ts, double fromFraction, double seconds) {
    for (size_t at = static_cast<size_t>(ts.size() * fromFraction) / 188 * 188; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<unsigned char*>(&ts[at]);
        if (p[0] != 0x47 || (p[1] & 0x40) == 0) continue; // no sync or no payload start
        size_t payload = at + 4;
        if ((p[3] & 0x20) != 0) payload += 1 + p[4]; // adaptation field
        if (payload + 14 > at + 188) continue;
        auto* pes = reinterpret_cast<unsigned char*>(&ts[payload]);
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & 0xF0) != 0xE0 || (pes[7] & 0x80) == 0) continue;
        unsigned char* t = pes + 9;
        uint64_t pts = (uint64_t(t[0] >> 1) & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 |
                       uint64_t(t[3]) << 7 | uint64_t(t[4] >> 1);
        pts += static_cast<uint64_t>(seconds * 90000);
        t[0] = static_cast<unsigned char>((t[0] & 0xF1) | ((pts >> 29) & 0x0E));
        t[1] = static_cast<unsigned char>(pts >> 22);
        t[2] = static_cast<unsigned char>(((pts >> 14) & 0xFE) | 1);
        t[3] = static_cast<unsigned char>(pts >> 7);
        t[4] = static_cast<unsigned char>(((pts << 1) & 0xFE) | 1);
        return true;
    }
    return false;
}

TEST(DamagedFilm, AnMpegTsWhoseTimesJumpPastItsEndStillEnds) {
    testsupport::TempDir dir;
    const std::string path = (dir / "film.ts").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(path, "-c:v libx264 -preset ultrafast -bf 0 -g 25", 320, 240, 3.0));
    std::string bytes = testsupport::ReadFile(path);
    ASSERT_TRUE(PushOnePictureTime(bytes, 0.8, 100.0));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    video::VideoStream engine;
    ASSERT_TRUE(engine.open(path, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    auto lastPicture = std::chrono::steady_clock::now();
    const video::FilmWalk walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame&) {
        lastPicture = std::chrono::steady_clock::now();
        return true;
    });
    const double afterLast = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastPicture).count();
    EXPECT_GT(walk.pictures, 50);
    EXPECT_TRUE(walk.reachedEnd);
    EXPECT_FALSE(walk.stalled);
    // Ends about when the stream does; the margin is for a loaded machine, far below the 30 s stall guard.
    EXPECT_LT(afterLast, 5.0);
    engine.close();
}

// A damaged element id in a Matroska track's header is passed over as an unknown element, and what it cost is read
// from the stream: a VP9 WebM and an H.264 Matroska film whose PixelWidth id has one flipped bit (0xB0 read as 0xB1,
// an unknown element, or as 0x30, the start of a three-byte id that swallows PixelHeight too, and so both sizes) open
// and hand out every picture, as ffmpeg does and as the undamaged film does.
TEST(DamagedFilm, AMatroskaFilmWhosePictureSizeElementIsDamagedPlaysWhole) {
    testsupport::TempDir dir;
    const std::pair<std::string, std::string> films[] = {
        {"vp9.webm", "-pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k"},
        {"h264.mkv", "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0"},
    };
    std::vector<std::pair<std::string, std::string>> made;
    for (const auto& [name, arguments] : films)
        made.emplace_back((dir / name).string(), arguments);
    ASSERT_TRUE(videotest::MakeMovingFilms(made, 320, 240, 2.0));
    auto pictures = [](const std::string& path, uint32_t* width) {
        video::VideoStream engine;
        if (!engine.open(path, -1) || !video::WaitForOpen(engine)) return -1;
        const video::FilmWalk walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& frame) {
            *width = frame.width;
            return true;
        });
        engine.close();
        return walk.stalled ? -1 : static_cast<int>(walk.pictures);
    };
    for (const auto& [name, arguments] : films) {
        const std::string original = (dir / name).string();
        const std::string bytes = testsupport::ReadFile(original);
        // PixelWidth 320: the id 0xB0, a two-byte size, 0x01 0x40.
        const size_t at = bytes.find("\xB0\x82\x01\x40");
        ASSERT_NE(at, std::string::npos) << name;
        uint32_t width = 0;
        ASSERT_EQ(pictures(original, &width), 50) << name;
        for (int bit : {0, 7}) {
            SCOPED_TRACE(name + ", bit " + std::to_string(bit) + " of the PixelWidth id flipped");
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            const std::string path = (dir / ("damaged_" + name)).string();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
            width = 0;
            EXPECT_EQ(pictures(path, &width), 50);
            EXPECT_EQ(width, 320u);
        }
    }
}

} // namespace

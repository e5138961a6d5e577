#pragma once

// Films made by ffmpeg at test time for the engine tests, and ffmpeg's own decoding of them as the reference.

#include "audio/decode/media_gen.h"
#include "support/temp_dir.h"
#include "video/film_fixtures.h"
#include "video/picture/video_types.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace videotest {

// A 3 s moving test picture of the given size at 25 frames per second.
inline bool MakeMovingFilm(const std::string& file, const std::string& codecArguments, int width = 320,
                           int height = 240, double seconds = 3.0) {
    char input[160];
    std::snprintf(input, sizeof input, "-f lavfi -i testsrc2=size=%dx%d:rate=25:duration=%.2f ", width, height,
                  seconds);
    return testmedia::Ffmpeg(std::string(input) + codecArguments + " \"" + file + "\"");
}

// Several such films from one ffmpeg run: each output is encoded as it would be alone, for one start of ffmpeg instead
// of one per film. films: each file with its codec arguments.
inline bool MakeMovingFilms(const std::vector<std::pair<std::string, std::string>>& films, int width = 320,
                            int height = 240, double seconds = 3.0) {
    char input[160];
    std::snprintf(input, sizeof input, "-f lavfi -i testsrc2=size=%dx%d:rate=25:duration=%.2f ", width, height,
                  seconds);
    std::string command = input;
    for (const auto& [file, codecArguments] : films)
        command += codecArguments + " \"" + file + "\" ";
    return testmedia::Ffmpeg(command);
}

// The fixture of a test table whose films are made once for the suite, each in a folder of its row's name, by one
// ffmpeg run (MakeMovingFilms). A row has `name` and `file`; the suite's SetUpTestSuite calls MakeFilms with its rows
// and each row's codec arguments. Path(row) is the row's film, made_ whether ffmpeg made them.
template <typename Row> class FilmTable : public ::testing::TestWithParam<Row> {
protected:
    template <size_t N, typename Arguments>
    static void MakeFilms(const Row (&rows)[N], Arguments arguments, int width = 320, int height = 240,
                          double seconds = 3.0) {
        films_ = new testsupport::TempDir;
        std::vector<std::pair<std::string, std::string>> films;
        for (const Row& row : rows) {
            std::filesystem::create_directories(*films_ / row.name);
            films.emplace_back(Path(row), arguments(row));
        }
        made_ = MakeMovingFilms(films, width, height, seconds);
    }
    static void TearDownTestSuite() {
        delete films_;
        films_ = nullptr;
    }
    static std::string Path(const Row& row) { return (*films_ / row.name / row.file).string(); }
    inline static testsupport::TempDir* films_ = nullptr;
    inline static bool made_ = false;
};

// Every picture ffmpeg decodes from the film, in presentation order, as raw bytes of the pixel format ("nv12" or
// "rgba"), without dropping or repeating any.
inline std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& file, const char* pixelFormat, int width,
                                                        int height, const std::string& scaleFlags = "") {
    const std::string flags = scaleFlags.empty() ? "" : " -sws_flags " + scaleFlags;
    const std::string raw =
        FfmpegOutput("ffmpeg -nostdin -v error -i \"" + file + "\" -map 0:v:0 -fps_mode passthrough" + flags +
                     " -f rawvideo -pix_fmt " + pixelFormat);
    const size_t size = std::string(pixelFormat) == "rgba" ? static_cast<size_t>(width) * height * 4
                                                           : static_cast<size_t>(width) * height * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + size <= raw.size(); at += size)
        pictures.emplace_back(raw.begin() + at, raw.begin() + at + size);
    return pictures;
}

// Peak signal-to-noise ratio of two byte pictures in dB; 100 for identical ones.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 100.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

// Pictures written by ulvo-frames (raw, one after another, each the size of a reference picture) against the
// reference pictures: as many, and each at least minPsnr dB. listing is what ulvo-frames printed, shown on failure.
inline void ExpectPicturesMatch(const std::string& raw, const std::vector<std::vector<uint8_t>>& reference,
                                double minPsnr, const std::string& listing) {
    ASSERT_FALSE(reference.empty());
    const size_t size = reference[0].size();
    ASSERT_EQ(raw.size(), reference.size() * size) << listing;
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const std::vector<uint8_t> picture(raw.begin() + i * size, raw.begin() + (i + 1) * size);
        EXPECT_GE(Psnr(picture, reference[i]), minPsnr);
    }
}

// The bytes that carry a handed-out picture.
inline const std::vector<uint8_t>& PictureBytes(const video::VideoFrame& f) {
    return f.nv12.empty() ? f.rgba : f.nv12;
}

} // namespace videotest

// One table over containers and codecs: every file, made by ffmpeg, decodes
// through the program's back-ends to ffmpeg's length (to the sample), at its
// level, and a seek lands where continuous reading is.

#include "container_media.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using containertest::DecodeWithProgram;
using containertest::Pcm;
using containertest::SnrDb;

struct Row {
    const char* name; // file name: its extension picks the container ("" extension = none)
    const char* layout;
    int channels;
    int rate;
    const char* encode; // ffmpeg's output options
    double minSnr;      // against ffmpeg: 80 dB where both use the same decoder or the codec is lossless
    // Our length minus ffmpeg's. ffmpeg keeps the encoder's padding at the end of an MP4 track that the container's
    // edit list (or, in a fragmented file, the last sample's duration) cuts off: 384 frames for 3 s of AAC, 648 for
    // Opus. Everywhere else the lengths are equal.
    long lengthDelta;
};

constexpr double kSame = 80.0, kOther = 60.0;

const Row kRows[] = {
    // MPEG-TS
    {"mp2.ts", "stereo", 2, 48000, "-c:a mp2 -b:a 192k", kOther, 0},
    {"mp3.ts", "stereo", 2, 48000, "-c:a libmp3lame -b:a 192k", kOther, 0},
    {"adts.ts", "stereo", 2, 48000, "-c:a aac -b:a 192k", kSame, 0},
    {"latm.ts", "stereo", 2, 48000, "-c:a aac -b:a 192k -mpegts_flags latm", kSame, 0},
    {"ac3.ts", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k", kOther, 0},
    {"eac3.ts", "5.1(side)", 6, 48000, "-c:a eac3 -b:a 448k", kSame, 0},
    // MPEG-PS
    {"mp2.mpg", "stereo", 2, 48000, "-c:a mp2 -b:a 192k -f mpeg", kOther, 0},
    {"mp3.mpg", "stereo", 2, 48000, "-c:a libmp3lame -b:a 192k -f mpeg", kOther, 0},
    {"mp3_vbr.ts", "stereo", 2, 44100, "-c:a libmp3lame -q:a 4", kOther, 0},
    {"mp3_vbr_low.ts", "stereo", 2, 22050, "-c:a libmp3lame -q:a 9", kOther, 0},
    {"ac3.vob", "stereo", 2, 48000, "-c:a ac3 -b:a 384k -f vob", kOther, 0},
    {"ac3_51.vob", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k -f vob", kOther, 0},
    {"lpcm.vob", "stereo", 2, 48000, "-c:a pcm_dvd -f dvd", kSame, 0},
    // Matroska
    {"mp2.mkv", "stereo", 2, 48000, "-c:a mp2 -b:a 192k", kOther, 0},
    {"mp3.mkv", "stereo", 2, 44100, "-c:a libmp3lame -b:a 192k", kOther, 0},
    {"mp3_vbr.mkv", "stereo", 2, 44100, "-c:a libmp3lame -q:a 4", kOther, 0},
    {"aac.mkv", "stereo", 2, 48000, "-c:a aac -b:a 192k", kSame, 0},
    // Named as Matroska, made as MP4.
    {"aac_in_mp4.mkv", "stereo", 2, 48000, "-c:a aac -b:a 192k -f mp4", kSame, -384},
    {"ac3_in_mp4.mkv", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k -f mp4", kOther, 0},
    {"ac3.mkv", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k", kOther, 0},
    {"eac3.mkv", "5.1(side)", 6, 48000, "-c:a eac3 -b:a 448k", kSame, 0},
    {"opus.mkv", "stereo", 2, 48000, "-c:a libopus -b:a 192k", kOther, 0},
    {"opus_51.mkv", "5.1", 6, 48000, "-c:a libopus -b:a 256k", kOther, 0},
    {"vorbis.mkv", "stereo", 2, 48000, "-c:a libvorbis", kOther, 0},
    {"flac.mkv", "stereo", 2, 48000, "-c:a flac", kSame, 0},
    {"pcm.mkv", "stereo", 2, 48000, "-c:a pcm_s16le", kSame, 0},
    // MP4 (plain and fragmented)
    {"aac.mp4", "stereo", 2, 48000, "-c:a aac -b:a 192k", kSame, -384},
    {"aac.m4a", "stereo", 2, 48000, "-c:a aac -b:a 192k", kSame, -384},
    {"aac_frag.mp4", "stereo", 2, 48000, "-c:a aac -b:a 192k -movflags frag_keyframe+empty_moov", kSame, -384},
    {"mp3.mp4", "stereo", 2, 48000, "-c:a libmp3lame -b:a 192k", kOther, 0},
    {"mp3_vbr.mp4", "stereo", 2, 44100, "-c:a libmp3lame -q:a 4", kOther, 0},
    {"ac3.mp4", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k", kOther, 0},
    {"flac.mp4", "stereo", 2, 48000, "-c:a flac -strict -2", kSame, 0},
    {"opus.mp4", "stereo", 2, 48000, "-c:a libopus -b:a 192k", kOther, -648},
    // Ogg
    {"opus.ogg", "stereo", 2, 48000, "-c:a libopus -b:a 192k", kOther, 0},
    {"opus_51.opus", "5.1", 6, 48000, "-c:a libopus -b:a 256k", kOther, 0},
    {"opus_51.ogg", "5.1", 6, 48000, "-c:a libopus -b:a 256k", kOther, 0},
    {"opus_unnamed", "stereo", 2, 48000, "-c:a libopus -b:a 192k -f ogg", kOther, 0},
    {"vorbis.ogg", "stereo", 2, 48000, "-c:a libvorbis", kOther, 0},
    // Raw streams
    {"mp2.mp2", "stereo", 2, 48000, "-c:a mp2 -b:a 192k", kOther, 0},
    {"mp3.mp3", "stereo", 2, 44100, "-c:a libmp3lame -b:a 192k", kOther, 0},
    {"mp3_vbr.mp3", "stereo", 2, 44100, "-c:a libmp3lame -q:a 4", kOther, 0},
    {"mp3_vbr_low.mp3", "stereo", 2, 22050, "-c:a libmp3lame -q:a 9", kOther, 0},
    {"adts.aac", "stereo", 2, 48000, "-c:a aac -b:a 192k -f adts", kSame, 0},
    {"ac3.ac3", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k", kOther, 0},
    {"ac3_44k.ac3", "stereo", 2, 44100, "-c:a ac3 -b:a 192k", kOther, 0},
    {"eac3.eac3", "5.1(side)", 6, 48000, "-c:a eac3 -b:a 448k", kSame, 0},
    {"eac3.ec3", "stereo", 2, 48000, "-c:a eac3 -b:a 192k -f eac3", kSame, 0},
    {"flac.flac", "stereo", 2, 48000, "-c:a flac", kSame, 0},
    {"pcm.wav", "stereo", 2, 48000, "-c:a pcm_s16le", kSame, 0},
};

// Every row's file and ffmpeg's decoding of it, made once for the process.
const testmedia::TableMedia& Media() {
    static const testmedia::TableMedia media("codectable", [] {
        std::vector<testmedia::TableFile> files;
        for (const Row& row : kRows)
            files.push_back({row.name, row.layout, row.channels, row.rate, 3.0, row.encode});
        return files;
    }());
    return media;
}

class CodecTable : public ::testing::TestWithParam<Row> {};

float Peak(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// Where a seek's output matches continuous reading best, in frames from the target (within 3000 either way).
long Landing(const Pcm& whole, const Pcm& sought, uint64_t target) {
    const std::vector<float> head(sought.samples.begin(),
                                  sought.samples.begin() +
                                      std::min<std::ptrdiff_t>(sought.samples.size(), 1024 * sought.channels));
    long best = 0;
    double bestSnr = -1e9;
    for (long d = -3000; d <= 3000; ++d) {
        if (static_cast<long>(target) + d < 0) continue;
        const double snr = SnrDb(head, whole.samples, whole.channels, static_cast<long>(target) + d);
        if (snr > bestSnr) {
            bestSnr = snr;
            best = d;
        }
    }
    return best;
}

TEST_P(CodecTable, DecodesToFfmpegsLengthAndLevelAndSeeksLikeContinuousReading) {
    const Row& row = GetParam();
    ASSERT_TRUE(Media().ok()) << "ffmpeg could not make or decode the table's files";
    const std::string path = Media().path(row.name);
    const Pcm ours = DecodeWithProgram(path);
    ASSERT_TRUE(ours.ok) << "no back-end took it";
    ASSERT_EQ(ours.channels, static_cast<uint32_t>(row.channels));
    ASSERT_EQ(ours.rate, static_cast<uint32_t>(row.rate));
    const std::vector<float> reference = Media().reference(row.name);
    ASSERT_GT(reference.size(), 100000u);

    // Whole, to the sample, and in line with ffmpeg's decoding from the first frame on.
    const long referenceFrames = static_cast<long>(reference.size()) / row.channels;
    EXPECT_EQ(static_cast<long>(ours.frames()) - referenceFrames, row.lengthDelta);
    const testmedia::Comparison aligned =
        testmedia::CompareSignals(ours.samples, reference, row.channels, 0, std::labs(row.lengthDelta));
    EXPECT_EQ(aligned.lengthDifference, row.lengthDelta);
    const double snr = SnrDb(reference, ours.samples, ours.channels);
    EXPECT_GE(snr, row.minSnr);
    // Never louder than the master.
    EXPECT_LE(Peak(ours.samples), Peak(reference) * std::pow(10.0f, 0.1f / 20.0f));

    // A seek to any of 20 places, then 4096 frames: what continuous reading gives there.
    const size_t frames = ours.frames();
    ASSERT_GT(frames, 20000u);
    for (int k = 0; k < 20; ++k) {
        const uint64_t target = 97 + static_cast<uint64_t>(k) * (frames - 4096 - 200) / 20 + 13 * k;
        const Pcm sought = DecodeWithProgram(path, target, 4096);
        ASSERT_TRUE(sought.ok) << "seek to " << target;
        ASSERT_EQ(sought.frames(), 4096u) << "seek to " << target;
        const std::vector<float> expected(ours.samples.begin() + static_cast<std::ptrdiff_t>(target * row.channels),
                                          ours.samples.begin() +
                                              static_cast<std::ptrdiff_t>((target + 4096) * row.channels));
        const double seekSnr = SnrDb(expected, sought.samples, ours.channels);
        EXPECT_GE(seekSnr, 60.0) << "seek to " << target << ", landed "
                                 << (seekSnr < 60.0 ? Landing(ours, sought, target) : 0) << " frames off";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CodecTable, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

} // namespace

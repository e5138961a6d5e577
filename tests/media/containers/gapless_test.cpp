// Gapless: one continuous signal cut into three files, each encoded on its own, decodes through the program's
// back-ends to pieces that join into the whole: every piece as long as the part it was cut from (the encoder's
// delay and padding removed), in its place, and no step or gap at a join.

#include "container_media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using containertest::DecodeWithProgram;
using containertest::Pcm;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Cut points of the three parts, on no codec's frame boundary.
constexpr long kCuts[] = {0, 130001, 261118, 576000};

struct GaplessRow {
    const char* name;
    const char* ext;
    const char* encode; // ffmpeg's output options
    // Largest error at a join, relative to the signal's amplitude: what the codec's coding of a signal that starts
    // and ends abruptly costs there (AAC smears it most). A gap of silence is an error of the full amplitude; a lost
    // or doubled frame is caught by the lengths and the comparison with ffmpeg's decoding.
    double joinError;
    // An MP4 written without an edit list gets the iTunes gapless record instead (priming 1024, the part's length).
    bool itunesRecord = false;
};

const GaplessRow kGaplessRows[] = {
    {"mp3", "mp3", "-c:a libmp3lame -b:a 256k", 0.25},
    {"m4a", "m4a", "-c:a aac -b:a 256k", 0.6},
    {"m4a_itunsmpb", "m4a", "-c:a aac -b:a 256k -use_editlist 0", 0.6, true},
    {"opus", "opus", "-c:a libopus -b:a 256k", 0.25},
    {"vorbis", "ogg", "-c:a libvorbis -q:a 8", 0.03},
    {"flac", "flac", "-c:a flac", 1e-4},
};

uint32_t Be32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

std::string Box(const char* type, const std::string& payload) {
    const uint32_t size = static_cast<uint32_t>(payload.size() + 8);
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           type + payload;
}

// Adds an iTunSMPB item to moov/udta/meta/ilst of an MP4 file whose moov comes last (ffmpeg's layout without
// faststart, so no sample offset moves). False when the boxes are not there.
bool AddGaplessRecord(const std::filesystem::path& file, const std::string& record) {
    std::string b = testsupport::ReadFile(file);
    const std::string zero(4, '\0');
    const std::string item = Box("----", Box("mean", zero + "com.apple.iTunes") + Box("name", zero + "iTunSMPB") +
                                             Box("data", std::string{0, 0, 0, 1} + zero + record));
    std::vector<size_t> path;
    size_t from = 0, end = b.size();
    for (const char* type : {"moov", "udta", "meta", "ilst"}) {
        size_t at = from;
        while (at + 8 <= end && b.compare(at + 4, 4, type) != 0)
            at += std::max<uint32_t>(Be32(b, at), 8);
        if (at + 8 > end) return false;
        path.push_back(at);
        end = at + Be32(b, at);
        from = at + (std::string(type) == "meta" ? 12 : 8);
    }
    b.insert(end, item);
    for (size_t at : path) {
        const uint32_t size = Be32(b, at) + static_cast<uint32_t>(item.size());
        for (int k = 0; k < 4; ++k)
            b[at + k] = static_cast<char>(size >> (24 - 8 * k));
    }
    testsupport::WriteFile(file, b);
    return true;
}

class Gapless : public ::testing::TestWithParam<GaplessRow> {
protected:
    testsupport::TempDir dir_{"gapless"};
};

// Root-mean-square difference of `piece` against `whole` from frame `at`, the piece shifted by `lag` frames, over
// `count` frames.
double RmsError(const std::vector<float>& piece, const std::vector<float>& whole, long at, long lag, long count) {
    double sum = 0;
    long n = 0;
    const long pieceFrames = static_cast<long>(piece.size() / kChannels);
    for (long i = 0; i < count; ++i) {
        const long p = i + lag;
        if (p < 0 || p >= pieceFrames) continue;
        for (int c = 0; c < kChannels; ++c) {
            const double d = piece[p * kChannels + c] - whole[(at + i) * kChannels + c];
            sum += d * d;
        }
        ++n;
    }
    return n ? std::sqrt(sum / (n * kChannels)) : 1e9;
}

TEST_P(Gapless, PiecesJoinIntoTheWholeSignal) {
    const GaplessRow& row = GetParam();
    // A sweep in each channel: no two stretches of it look alike, so a piece out of place cannot match elsewhere.
    const std::string whole = (dir_ / "whole.wav").string();
    ASSERT_EQ(testsupport::RunCommand("sox -n -r " + std::to_string(kRate) + " -c 2 -b 32 -e floating-point \"" +
                                      whole + "\" synth 12 sine 300-1100 sine 450-1500 vol 0.5"),
              0);
    const Pcm original = DecodeWithProgram(whole);
    ASSERT_TRUE(original.ok);
    ASSERT_EQ(original.frames(), static_cast<size_t>(kCuts[3]));
    constexpr double kAmplitude = 0.5;

    // The three parts cut out, then coded by one run of ffmpeg (an encoder each, as in a run of its own) and, once
    // an MP4 part has its record, decoded for reference by one more: a run takes longer to start than a part takes
    // to code.
    auto cutPath = [&](int part) { return (dir_ / ("part" + std::to_string(part) + ".wav")).string(); };
    auto codedPath = [&](int part) { return (dir_ / ("part" + std::to_string(part) + "." + row.ext)).string(); };
    auto referencePath = [&](int part) { return (dir_ / ("part" + std::to_string(part) + ".f32")).string(); };
    std::string cuts, encodes, codedInputs, decodes;
    for (int part = 0; part < 3; ++part) {
        ASSERT_EQ(testsupport::RunCommand("sox \"" + whole + "\" \"" + cutPath(part) + "\" trim " +
                                          std::to_string(kCuts[part]) + "s " +
                                          std::to_string(kCuts[part + 1] - kCuts[part]) + "s"),
                  0);
        cuts += "-i \"" + cutPath(part) + "\" ";
        encodes += "-map " + std::to_string(part) + " " + row.encode + " \"" + codedPath(part) + "\" ";
        codedInputs += "-i \"" + codedPath(part) + "\" ";
        decodes += "-map " + std::to_string(part) + ":a:0 -f f32le -c:a pcm_f32le \"" + referencePath(part) + "\" ";
    }
    ASSERT_TRUE(containertest::Ffmpeg(cuts + encodes));
    if (row.itunesRecord) {
        for (int part = 0; part < 3; ++part) {
            const long length = kCuts[part + 1] - kCuts[part];
            char record[160];
            const long coded1024 = (length + 1024 + 1023) / 1024 * 1024;
            std::snprintf(record, sizeof record, " 00000000 00000400 %08lX %016lX 00000000 00000000",
                          coded1024 - 1024 - length, length);
            ASSERT_TRUE(AddGaplessRecord(codedPath(part), record));
        }
    }
    ASSERT_TRUE(containertest::Ffmpeg(codedInputs + decodes));

    std::vector<float> joined;
    for (int part = 0; part < 3; ++part) {
        const std::string coded = codedPath(part);
        const long length = kCuts[part + 1] - kCuts[part];
        const Pcm piece = DecodeWithProgram(coded);
        ASSERT_TRUE(piece.ok) << coded;
        ASSERT_EQ(piece.channels, static_cast<uint32_t>(kChannels));
        ASSERT_EQ(piece.rate, static_cast<uint32_t>(kRate));
        EXPECT_EQ(static_cast<long>(piece.frames()), length) << "part " << part;

        // The piece starts where its part does: of all shifts by up to 3000 frames, none matches better.
        long bestLag = 0;
        double best = 1e9;
        for (long lag = -3000; lag <= 3000; ++lag) {
            const double e = RmsError(piece.samples, original.samples, kCuts[part] + 4000, lag + 4000, 8192);
            if (e < best) {
                best = e;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, 0) << "part " << part;
        EXPECT_LT(best, 0.05 * kAmplitude) << "part " << part;
        // To the sample what ffmpeg decodes from the file (which keeps the padding of an MP4 track).
        const std::string bytes = testsupport::ReadFile(referencePath(part));
        std::vector<float> reference(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
        ASSERT_GE(reference.size(), static_cast<size_t>(length * kChannels)) << "part " << part;
        reference.resize(static_cast<size_t>(length * kChannels));
        EXPECT_GE(containertest::SnrDb(reference, piece.samples, kChannels), 60.0) << "part " << part;
        joined.insert(joined.end(), piece.samples.begin(), piece.samples.end());
    }
    ASSERT_EQ(joined.size(), original.samples.size());

    // Around each join the joined signal is the whole one within the codec's error, and it steps from one frame to
    // the next no further than the signal does.
    double signalStep = 0;
    for (size_t i = kChannels; i < original.samples.size(); ++i)
        signalStep =
            std::max(signalStep, static_cast<double>(std::fabs(original.samples[i] - original.samples[i - kChannels])));
    for (int j = 1; j < 3; ++j) {
        double error = 0, step = 0;
        for (long i = kCuts[j] - 512; i < kCuts[j] + 512; ++i) {
            for (int c = 0; c < kChannels; ++c) {
                const size_t k = static_cast<size_t>(i * kChannels + c);
                error = std::max(error, static_cast<double>(std::fabs(joined[k] - original.samples[k])));
                step = std::max(step, static_cast<double>(std::fabs(joined[k] - joined[k - kChannels])));
            }
        }
        EXPECT_LE(error, row.joinError * kAmplitude) << "join " << j;
        EXPECT_LE(step, signalStep + row.joinError * kAmplitude) << "join " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Gapless, ::testing::ValuesIn(kGaplessRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

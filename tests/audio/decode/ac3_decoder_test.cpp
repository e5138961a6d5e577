#include "audio/decode/ac3_decoder.h"
#include "support/temp_dir.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;
using testsupport::TempDir;

std::vector<float> ReadFloats(const std::filesystem::path& path) {
    std::string bytes = testsupport::ReadFile(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Decodes a raw AC-3 file frame by frame; returns the interleaved output and
// the channel count of the last frame; counts frames that failed.
std::vector<float> DecodeWithOurs(const std::string& bytes, int* channels, int* failed) {
    audio::Ac3Decoder decoder;
    std::vector<float> out;
    *failed = 0;
    size_t pos = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    while (pos + 8 <= bytes.size()) {
        int64_t sync = audio::FindAc3Sync(data + pos, bytes.size() - pos);
        if (sync < 0) break;
        pos += static_cast<size_t>(sync);
        audio::BitReader reader(data + pos, bytes.size() - pos);
        audio::Ac3FrameHeader header;
        if (!audio::ParseAc3Header(reader, header)) {
            pos += 2;
            continue;
        }
        int n = decoder.decodeFrame(data + pos, bytes.size() - pos);
        if (n == 0) {
            ++*failed;
            pos += 2;
            continue;
        }
        *channels = decoder.outputChannels();
        out.insert(out.end(), decoder.output(), decoder.output() + n * decoder.outputChannels());
        pos += static_cast<size_t>(header.frameSize);
    }
    return out;
}

struct LayoutCase {
    const char* layout;  // ffmpeg layout name
    int inputChannels;   // channels of the ffmpeg layout
    const char* bitRate; // ffmpeg -b:a
    int sampleRate;
    // For each ffmpeg output channel: our slot(s), -1 = none.
    int slots[6][2];
    float gains[6];
};

// ffmpeg orders channels FL FR FC LFE BC SL SR; ours L R C LFE Ls Rs.
const LayoutCase kLayouts[] = {
    {"mono", 1, "96k", 48000, {{0, -1}}, {1}},
    {"stereo", 2, "192k", 48000, {{0, -1}, {1, -1}}, {1, 1}},
    {"stereo", 2, "128k", 44100, {{0, -1}, {1, -1}}, {1, 1}},
    {"3.0", 3, "256k", 48000, {{0, -1}, {1, -1}, {2, -1}}, {1, 1, 1}},
    {"3.0(back)", 3, "256k", 32000, {{0, -1}, {1, -1}, {4, 5}}, {1, 1, 0.70710677f}},
    {"4.0", 4, "320k", 48000, {{0, -1}, {1, -1}, {2, -1}, {4, 5}}, {1, 1, 1, 0.70710677f}},
    {"quad(side)", 4, "320k", 48000, {{0, -1}, {1, -1}, {4, -1}, {5, -1}}, {1, 1, 1, 1}},
    {"5.0(side)", 5, "384k", 48000, {{0, -1}, {1, -1}, {2, -1}, {4, -1}, {5, -1}}, {1, 1, 1, 1, 1}},
    {"2.1", 3, "224k", 48000, {{0, -1}, {1, -1}, {3, -1}}, {1, 1, 1}},
    {"3.1", 4, "320k", 48000, {{0, -1}, {1, -1}, {2, -1}, {3, -1}}, {1, 1, 1, 1}},
    {"5.1(side)", 6, "448k", 48000, {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}}, {1, 1, 1, 1, 1, 1}},
    {"5.1(side)", 6, "640k", 44100, {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}}, {1, 1, 1, 1, 1, 1}},
};

class Ac3AgainstReference : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Ac3AgainstReference, MatchesLibavcodecPerChannel) {
    const LayoutCase& c = GetParam();
    TempDir dir("ac3");
    // A different tone in every channel shows a swapped channel; the LFE gets a
    // low one.
    static const int kFreqs[6] = {440, 660, 550, 60, 770, 880};
    std::string expr;
    for (int ch = 0; ch < c.inputChannels; ++ch) {
        if (ch) expr += "|";
        int f = kFreqs[ch];
        if (std::string(c.layout).find(".1") != std::string::npos && ch == 3) f = 50;
        if (std::string(c.layout) == "2.1" && ch == 2) f = 50;
        expr += "0.4*sin(2*PI*" + std::to_string(f) + "*t)+0.1*sin(2*PI*" + std::to_string(f * 7 + 13) + "*t)";
    }
    const auto ac3 = dir / "in.ac3";
    const auto ref = dir / "ref.f32";
    std::string gen = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='" + expr +
                      "':s=" + std::to_string(c.sampleRate) + ":d=1.5:c=" + c.layout + "\" -c:a ac3 -b:a " + c.bitRate +
                      " " + ac3.string();
    ASSERT_EQ(RunCommand(gen), 0) << gen;
    std::string dec =
        "ffmpeg -nostdin -loglevel error -y -drc_scale 0 -i " + ac3.string() + " -f f32le " + ref.string();
    ASSERT_EQ(RunCommand(dec), 0) << dec;

    int channels = 0, failed = 0;
    std::vector<float> ours = DecodeWithOurs(testsupport::ReadFile(ac3), &channels, &failed);
    std::vector<float> reference = ReadFloats(ref);
    EXPECT_EQ(failed, 0);
    const int refChannels = c.inputChannels;
    ASSERT_GT(channels, 0);
    const size_t frames = std::min(ours.size() / channels, reference.size() / refChannels);
    ASSERT_GT(frames, 20000u);

    // Expected output per our slot, built from the reference channels.
    std::vector<std::vector<double>> expected(channels, std::vector<double>(frames, 0.0));
    for (int rc = 0; rc < refChannels; ++rc)
        for (int k = 0; k < 2; ++k) {
            int slot = c.slots[rc][k];
            if (slot < 0) continue;
            ASSERT_LT(slot, channels);
            for (size_t i = 0; i < frames; ++i)
                expected[slot][i] += reference[i * refChannels + rc] * c.gains[rc];
        }
    for (int slot = 0; slot < channels; ++slot) {
        double signal = 0, noise = 0;
        for (size_t i = 0; i < frames; ++i) {
            double e = expected[slot][i];
            double d = ours[i * channels + slot] - e;
            signal += e * e;
            noise += d * d;
        }
        if (signal == 0) {
            EXPECT_LT(noise, 1e-12) << "slot " << slot << " should be silent";
            continue;
        }
        double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        EXPECT_GT(snr, 60.0) << c.layout << " " << c.bitRate << " slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ac3AgainstReference, ::testing::ValuesIn(kLayouts));

} // namespace

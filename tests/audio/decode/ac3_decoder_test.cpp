#include "audio/decode/ac3_decoder.h"
#include "media_gen.h"
#include "support/temp_dir.h"

#include <algorithm>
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
        io::BitReader reader(data + pos, bytes.size() - pos);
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

// A different tone in every channel shows a swapped channel; the LFE gets a low one.
std::string LayoutTones(const LayoutCase& c) {
    static const int kFreqs[6] = {440, 660, 550, 60, 770, 880};
    std::string expr;
    for (int ch = 0; ch < c.inputChannels; ++ch) {
        if (ch) expr += "|";
        int f = kFreqs[ch];
        if (std::string(c.layout).find(".1") != std::string::npos && ch == 3) f = 50;
        if (std::string(c.layout) == "2.1" && ch == 2) f = 50;
        expr += "0.4*sin(2*PI*" + std::to_string(f) + "*t)+0.1*sin(2*PI*" + std::to_string(f * 7 + 13) + "*t)";
    }
    return "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(c.sampleRate) + ":d=1.5:c=" + c.layout + "\" ";
}

// Every layout's AC-3 file and libavcodec's decoding of it, made once for the process: one run of ffmpeg encodes
// them all (an encoder each) and one more decodes them all, as a run takes longer to start than these take to encode
// or decode; through the test media cache the two runs are shared by the test processes.
struct LayoutFiles {
    LayoutFiles() : dir("ac3") {
        std::string sources, outputs, inputs, decodes;
        for (size_t i = 0; i < std::size(kLayouts); ++i) {
            sources += LayoutTones(kLayouts[i]);
            outputs +=
                "-map " + std::to_string(i) + " -c:a ac3 -b:a " + kLayouts[i].bitRate + " " + ac3(i).string() + " ";
            inputs += "-drc_scale 0 -i " + ac3(i).string() + " ";
            decodes += "-map " + std::to_string(i) + ":a:0 -f f32le " + reference(i).string() + " ";
        }
        generate = "ffmpeg -nostdin -loglevel error -y " + sources + outputs;
        decode = "ffmpeg -nostdin -loglevel error -y " + inputs + decodes;
        generated = RunCommand(generate) == 0;
        decoded = generated && RunCommand(decode) == 0;
    }
    std::filesystem::path ac3(size_t i) const { return dir / ("in" + std::to_string(i) + ".ac3"); }
    std::filesystem::path reference(size_t i) const { return dir / ("ref" + std::to_string(i) + ".f32"); }

    TempDir dir;
    std::string generate, decode;
    bool generated = false, decoded = false;
};

const LayoutFiles& Layouts() {
    static const LayoutFiles files;
    return files;
}

class Ac3AgainstReference : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Ac3AgainstReference, MatchesLibavcodecPerChannel) {
    const LayoutCase& c = GetParam();
    const LayoutFiles& files = Layouts();
    ASSERT_TRUE(files.generated) << files.generate;
    ASSERT_TRUE(files.decoded) << files.decode;
    const auto it = std::find_if(std::begin(kLayouts), std::end(kLayouts), [&c](const LayoutCase& l) {
        return std::string(l.layout) == c.layout && std::string(l.bitRate) == c.bitRate && l.sampleRate == c.sampleRate;
    });
    ASSERT_NE(it, std::end(kLayouts));
    const size_t row = static_cast<size_t>(it - std::begin(kLayouts));
    const auto ac3 = files.ac3(row);
    const auto ref = files.reference(row);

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

namespace {

using testmedia::Ffmpeg;
using testmedia::ToneInput;

std::string MakeAc3(const TempDir& dir, const std::string& name, const std::string& layout, int channels, int rate,
                    const std::string& bitRate, double seconds = 0.5) {
    const auto path = dir / name;
    EXPECT_TRUE(Ffmpeg(ToneInput(layout, channels, rate, seconds) + "-c:a ac3 -b:a " + bitRate + " " + path.string()));
    return testsupport::ReadFile(path);
}

// Splits a raw AC-3 stream into its syncframes by their headers.
std::vector<std::string> SplitFrames(const std::string& bytes) {
    std::vector<std::string> frames;
    size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        io::BitReader r(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos);
        audio::Ac3FrameHeader h;
        if (!audio::ParseAc3Header(r, h)) break;
        frames.push_back(bytes.substr(pos, static_cast<size_t>(h.frameSize)));
        pos += static_cast<size_t>(h.frameSize);
    }
    return frames;
}

int Decode(audio::Ac3Decoder& d, const std::string& frame) {
    return d.decodeFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
}

TEST(Ac3Decoder, CorruptAndTruncatedFramesAreSkippedAndDecodingGoesOn) {
    TempDir dir("ac3");
    std::vector<std::string> frames = SplitFrames(MakeAc3(dir, "s.ac3", "5.1(side)", 6, 48000, "384k", 1.0));
    ASSERT_GT(frames.size(), 20u);
    audio::Ac3Decoder decoder;
    uint32_t seed = 12345;
    int decoded = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string f = frames[i];
        if (i % 3 == 1) {
            // Flipped bits in the audio blocks: the CRC no longer matches.
            for (int k = 0; k < 40; ++k) {
                seed = seed * 1103515245u + 12345u;
                size_t at = 8 + (seed >> 8) % (f.size() - 8);
                f[at] = static_cast<char>(f[at] ^ (1 << ((seed >> 4) & 7)));
            }
        } else if (i % 3 == 2) {
            f.resize(f.size() / 2);
            EXPECT_EQ(Decode(decoder, f), 0) << "truncated frame " << i;
            continue;
        }
        int n = Decode(decoder, f);
        if (n) {
            EXPECT_EQ(n, 1536);
            for (int s = 0; s < n * decoder.outputChannels(); ++s)
                ASSERT_TRUE(std::isfinite(decoder.output()[s]));
        }
        if (i % 3 == 0) {
            EXPECT_EQ(n, 1536) << "intact frame " << i;
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 5);

    // Pure garbage after a sync word and short buffers.
    std::string garbage(1000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919u) >> 3);
    garbage[0] = 0x0B;
    garbage[1] = 0x77;
    Decode(decoder, garbage);
    EXPECT_EQ(decoder.decodeFrame(nullptr, 100), 0);
    EXPECT_EQ(Decode(decoder, frames[0].substr(0, 7)), 0);
}

// One flipped bit anywhere after the sync word of one frame, 300 times over
// (stereo and 5.1): the damaged frame is muted whole (its time kept as
// silence) or refused, its neighbours decode and play,
// and nothing near full scale comes out (a frame that failed part-way used to
// leave its overlap for the next good frame: bursts up to +25 dBFS).
TEST(Ac3Decoder, SingleBitFlipsCostSilenceNeverABurst) {
    TempDir dir("ac3flip");
    struct Case {
        const char* layout;
        int channels;
        const char* bitRate;
    };
    const Case cases[] = {{"stereo", 2, "192k"}, {"5.1(side)", 6, "448k"}};
    uint32_t seed = 0x5eed;
    int muted = 0;
    for (const Case& c : cases) {
        const std::vector<std::string> frames =
            SplitFrames(MakeAc3(dir, "f.ac3", c.layout, c.channels, 48000, c.bitRate));
        ASSERT_GT(frames.size(), 8u);
        for (int trial = 0; trial < 150; ++trial) {
            seed = seed * 1103515245u + 12345u;
            const size_t victim = 2 + (seed >> 8) % (frames.size() - 4);
            std::string damaged = frames[victim];
            seed = seed * 1103515245u + 12345u;
            const size_t byte = 2 + (seed >> 8) % (damaged.size() - 2);
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << (seed & 7)));
            audio::Ac3Decoder decoder;
            float peak = 0.0f;
            for (size_t i = 0; i < frames.size(); ++i) {
                const int n = Decode(decoder, i == victim ? damaged : frames[i]);
                if (i == victim) {
                    // Its time kept as silence (after a short fade from the frame before), or refused where the
                    // damage hit the header's rate, layout or bit rate.
                    if (n == 0) continue;
                    ASSERT_EQ(n, 1536) << c.layout << " frame " << i << " byte " << byte;
                    const float* out = decoder.output();
                    const size_t fade = audio::core::DamagedFrameGuard::kFadeFrames;
                    EXPECT_TRUE(std::all_of(out + fade * decoder.outputChannels(),
                                            out + static_cast<size_t>(n) * decoder.outputChannels(),
                                            [](float v) { return v == 0.0f; }))
                        << c.layout << " frame " << i << " byte " << byte;
                    ++muted;
                    continue;
                }
                ASSERT_EQ(n, 1536) << c.layout << " frame " << i;
                for (int s = 0; s < n * decoder.outputChannels(); ++s)
                    peak = std::max(peak, std::fabs(decoder.output()[s]));
                if (i == victim + 1) {
                    // The next frame goes on from the history the damaged one left and plays (after a fade-in).
                    const float* out = decoder.output();
                    const size_t fade = audio::core::DamagedFrameGuard::kFadeFrames;
                    EXPECT_TRUE(std::any_of(out + fade * decoder.outputChannels(),
                                            out + static_cast<size_t>(n) * decoder.outputChannels(),
                                            [](float v) { return v != 0.0f; }))
                        << c.layout << " frame after " << victim << " byte " << byte;
                }
            }
            EXPECT_LT(peak, 0.6f) << c.layout << " frame " << victim << " byte " << byte;
        }
    }
    // Most bits lie in the audio blocks: most damaged frames keep their time.
    EXPECT_GT(muted, 250);
}

TEST(Ac3Decoder, HeaderFieldsAndRefusals) {
    TempDir dir("ac3");
    // 44.1 kHz frames alternate between two sizes; odd frmsizecod frames are 2 bytes longer.
    std::vector<std::string> frames = SplitFrames(MakeAc3(dir, "a.ac3", "stereo", 2, 44100, "192k"));
    ASSERT_GT(frames.size(), 4u);
    int sizes[2] = {0, 0};
    for (const std::string& f : frames) {
        io::BitReader r(reinterpret_cast<const uint8_t*>(f.data()), f.size());
        audio::Ac3FrameHeader h;
        ASSERT_TRUE(audio::ParseAc3Header(r, h));
        EXPECT_EQ(h.sampleRate, 44100);
        EXPECT_EQ(h.bitRate, 192);
        EXPECT_EQ(h.acmod, 2);
        EXPECT_FALSE(h.lfeOn);
        const int frmsizecod = static_cast<uint8_t>(f[4]) & 0x3F;
        sizes[frmsizecod & 1] = h.frameSize;
    }
    EXPECT_EQ(sizes[0], 834);
    EXPECT_EQ(sizes[1], 836);

    // bsid 9 and 10 are refused, as is any E-AC-3 bsid.
    for (int bsid : {9, 10, 16}) {
        std::string f = frames[0];
        f[5] = static_cast<char>((bsid << 3) | (f[5] & 7));
        audio::Ac3Decoder d;
        EXPECT_EQ(Decode(d, f), 0) << bsid;
    }
    // Reserved fscod, frmsizecod above 37.
    std::string f = frames[0];
    f[4] = static_cast<char>(0xC0 | (f[4] & 0x3F));
    audio::Ac3Decoder d;
    EXPECT_EQ(Decode(d, f), 0);
    f = frames[0];
    f[4] = static_cast<char>((f[4] & 0xC0) | 38);
    EXPECT_EQ(Decode(d, f), 0);
    // A valid header with fewer bytes than its frame size.
    EXPECT_EQ(d.decodeFrame(reinterpret_cast<const uint8_t*>(frames[1].data()), frames[1].size() - 1), 0);
    EXPECT_EQ(Decode(d, frames[1]), 1536);
}

TEST(Ac3Decoder, LayoutChangesAndMono) {
    TempDir dir("ac3");
    std::vector<std::string> stereo = SplitFrames(MakeAc3(dir, "s.ac3", "stereo", 2, 48000, "192k"));
    std::vector<std::string> surround = SplitFrames(MakeAc3(dir, "f.ac3", "5.1(side)", 6, 48000, "448k"));
    std::vector<std::string> mono = SplitFrames(MakeAc3(dir, "m.ac3", "mono", 1, 48000, "96k"));
    audio::Ac3Decoder d;
    ASSERT_EQ(Decode(d, stereo[3]), 1536);
    EXPECT_EQ(d.outputChannels(), 2);
    ASSERT_EQ(Decode(d, surround[3]), 1536);
    EXPECT_EQ(d.outputChannels(), 6);
    // The new layout starts without the old overlap: same output as a fresh decoder.
    audio::Ac3Decoder fresh;
    ASSERT_EQ(Decode(fresh, surround[3]), 1536);
    EXPECT_EQ(0, std::memcmp(d.output(), fresh.output(), sizeof(float) * 1536 * 6));
    ASSERT_EQ(Decode(d, mono[3]), 1536);
    EXPECT_EQ(d.outputChannels(), 1);
}

TEST(Ac3Decoder, ResetRestartsHistoryAndDither) {
    TempDir dir("ac3");
    std::vector<std::string> frames = SplitFrames(MakeAc3(dir, "s.ac3", "stereo", 2, 48000, "96k"));
    audio::Ac3Decoder a, b;
    for (int i = 0; i < 5; ++i)
        Decode(a, frames[static_cast<size_t>(i)]);
    a.reset();
    for (int i = 5; i < 9; ++i) {
        ASSERT_EQ(Decode(a, frames[static_cast<size_t>(i)]), 1536);
        ASSERT_EQ(Decode(b, frames[static_cast<size_t>(i)]), 1536);
        ASSERT_EQ(0, std::memcmp(a.output(), b.output(), sizeof(float) * 1536 * 2)) << i;
    }
}

TEST(Ac3Decoder, SyncSearchAndBitReader) {
    const uint8_t pair[2] = {0x0B, 0x77};
    EXPECT_EQ(audio::FindAc3Sync(pair, 2), 0);
    const uint8_t lone[4] = {0x00, 0x0B, 0x77, 0x0B};
    EXPECT_EQ(audio::FindAc3Sync(lone, 4), 1);
    EXPECT_EQ(audio::FindAc3Sync(lone + 2, 2), -1);
    EXPECT_EQ(audio::FindAc3Sync(nullptr, 10), -1);
    EXPECT_EQ(audio::FindAc3Sync(pair, 1), -1);

    const uint8_t bytes[3] = {0xA5, 0x0F, 0xF0};
    io::BitReader r(bytes, 3);
    EXPECT_EQ(r.readBits(0), 0u);
    EXPECT_EQ(r.readBits(33), 0u);
    EXPECT_EQ(r.readBits(4), 0xAu);
    EXPECT_EQ(r.readSigned(4), 5);
    EXPECT_EQ(r.readSigned(8), 0x0F);
    EXPECT_EQ(r.readSigned(4), -1);
    EXPECT_FALSE(r.overrun);
    // 4 bits left: reading 6 gives them followed by two zero bits.
    EXPECT_EQ(r.readBits(6), 0u);
    EXPECT_TRUE(r.overrun);
    io::BitReader s(bytes, 3);
    s.skipBits(20);
    EXPECT_EQ(s.readBits(8), 0u);
    EXPECT_TRUE(s.overrun);
    EXPECT_EQ(s.position, 24u);
    io::BitReader t(bytes, 3);
    t.skipBits(16);
    EXPECT_EQ(t.readBits(8), 0xF0u);
    t.skipBits(-5);
    EXPECT_FALSE(t.overrun);
    t.skipBits(1);
    EXPECT_TRUE(t.overrun);
}

} // namespace

namespace {

// Broadband content reaches every corner of the bit allocation; a single
// wrong table entry there desynchronises a frame now and then, which short
// tone tests do not show. With noise many bins carry no bits and both decoders
// fill them with their own dither, so the sample comparison is only a coarse
// check of level and channel order here.
TEST(Ac3Decoder, NoiseStreamsDecodeEveryFrameLikeTheReference) {
    struct Case {
        const char* input;
        int channels;
        const char* bitRate;
    } cases[] = {
        {"anoisesrc=d=8:c=pink:a=0.5:r=44100,aformat=channel_layouts=stereo", 2, "96k"},
        {"aevalsrc='0.3*sin(2*PI*440*t)+0.2*random(0)|0.2*random(1)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*50*t)|"
         "0.2*random(2)|0.2*random(3)':s=48000:d=8:c=5.1(side)",
         6, "448k"},
        {"anoisesrc=d=8:c=white:a=0.3:r=32000", 1, "64k"},
    };
    TempDir dir("ac3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto ac3 = dir / "n.ac3";
        const auto ref = dir / "n.f32";
        ASSERT_TRUE(
            Ffmpeg(std::string("-f lavfi -i \"") + c.input + "\" -c:a ac3 -b:a " + c.bitRate + " " + ac3.string()));
        ASSERT_TRUE(Ffmpeg("-drc_scale 0 -i " + ac3.string() + " -f f32le " + ref.string()));
        int channels = 0, failed = 0;
        const std::vector<float> ours = DecodeWithOurs(testsupport::ReadFile(ac3), &channels, &failed);
        const std::vector<float> reference = ReadFloats(ref);
        EXPECT_EQ(failed, 0);
        ASSERT_EQ(channels, c.channels);
        ASSERT_EQ(ours.size(), reference.size());
        // Both decoders lay 5.1 out as L R C LFE Ls Rs.
        for (int ch = 0; ch < channels; ++ch) {
            double signal = 0, noise = 0;
            for (size_t i = static_cast<size_t>(ch); i < ours.size(); i += static_cast<size_t>(channels)) {
                signal += double(reference[i]) * reference[i];
                noise += (double(ours[i]) - reference[i]) * (double(ours[i]) - reference[i]);
            }
            EXPECT_GT(10 * std::log10(signal / std::max(noise, 1e-30)), 15.0) << "channel " << ch;
        }
    }
}

} // namespace

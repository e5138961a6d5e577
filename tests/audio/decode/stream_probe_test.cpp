#include "audio/decode/stream_probe.h"
#include "media_gen.h"
#include "platform/media/audio_decoder_transform.h"
#include "support/text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testmedia::Ffmpeg;
using testmedia::ToneInput;
using testsupport::TempDir;

struct ProbeCase {
    const char* name;
    const char* layout;
    int inputChannels;
    int rate;
    const char* encode; // ffmpeg output options
    const char* codec;
    int channels;
    bool own;
};

TEST(ElementaryStreamProbe, GeneratedStreamsGiveCodecChannelsAndRate) {
    const bool aac = audio::IsSystemAacDecoderAvailable();
    const ProbeCase cases[] = {
        {"a.adts", "stereo", 2, 44100, "-c:a aac -b:a 128k -f adts", "AAC", 2, aac},
        {"b.adts", "5.1", 6, 48000, "-c:a aac -b:a 256k -f adts", "AAC", 6, aac},
        {"d.mp3", "mono", 1, 22050, "-c:a libmp3lame -b:a 64k -id3v2_version 0 -f mp3", "MPEG audio", 1, true},
        {"e.mp2", "stereo", 2, 48000, "-c:a mp2 -b:a 192k -f mp2", "MPEG audio", 2, true},
        {"f.ac3", "5.1(side)", 6, 48000, "-c:a ac3 -b:a 448k -f ac3", "AC-3", 6, true},
        {"g.ac3", "stereo", 2, 32000, "-c:a ac3 -b:a 128k -f ac3", "AC-3", 2, true},
        {"h.eac3", "5.1(side)", 6, 48000, "-c:a eac3 -b:a 384k -f eac3", "E-AC-3", 6, false},
        {"i.dts", "5.1(side)", 6, 48000, "-strict -2 -c:a dca -f dts", "DTS", 6, false},
    };
    TempDir dir("probe");
    // Every stream made by one ffmpeg run, each from a tone input of its own.
    std::string inputs, outputs;
    for (const ProbeCase& c : cases) {
        inputs += ToneInput(c.layout, c.inputChannels, c.rate, 1.0);
        outputs += "-map " + std::to_string(&c - cases) + " " + c.encode + " " + (dir / c.name).string() + " ";
    }
    ASSERT_TRUE(Ffmpeg(inputs + outputs));
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        std::string bytes = testsupport::ReadFile(path);
        ASSERT_GT(bytes.size(), 4096u);
        audio::CodecProbeInfo info;
        // AC-3 is also found when the data starts in the middle of a frame (the
        // other codecs' payloads may hold chance MPEG syncs before the next frame).
        const bool ac3Family = std::string(c.codec).find("AC-3") != std::string::npos;
        for (size_t skip : {size_t{0}, size_t{ac3Family ? 37u : 0u}}) {
            ASSERT_TRUE(audio::ProbeElementaryStream(Bytes(bytes) + skip, bytes.size() - skip, &info)) << skip;
            EXPECT_EQ(info.codec, c.codec);
            EXPECT_EQ(info.channels, c.channels);
            EXPECT_EQ(info.sampleRate, c.rate);
            EXPECT_EQ(info.ownDecoder, c.own);
        }
    }
}

// LOAS/LATM frames chain from one sync to the next through the whole stream.
TEST(ElementaryStreamProbe, LatmFramesChain) {
    TempDir dir("probe");
    const auto path = dir / "s.latm";
    ASSERT_TRUE(Ffmpeg(ToneInput("stereo", 2, 48000, 0.5) + "-c:a aac -b:a 128k -f latm " + path.string()));
    const std::string bytes = testsupport::ReadFile(path);
    size_t pos = 0;
    int frames = 0;
    while (pos < bytes.size()) {
        int32_t size = 0;
        ASSERT_TRUE(audio::ParseLatmSync(Bytes(bytes) + pos, bytes.size() - pos, &size)) << pos;
        pos += static_cast<size_t>(size);
        ++frames;
    }
    EXPECT_EQ(pos, bytes.size());
    EXPECT_GT(frames, 20);
}

TEST(ElementaryStreamProbe, ConfirmationAndLimits) {
    TempDir dir("probe");
    const auto path = dir / "s.ac3";
    ASSERT_TRUE(Ffmpeg(ToneInput("stereo", 2, 48000, 0.2) + "-c:a ac3 -b:a 192k " + path.string()));
    const std::string ac3 = testsupport::ReadFile(path);
    const size_t frame = 768; // 192 kbit/s at 48 kHz
    audio::CodecProbeInfo info;

    EXPECT_FALSE(audio::ProbeElementaryStream(Bytes(ac3), 7, &info));
    // An AC-3 frame followed by garbage is not confirmed ...
    std::string lone = ac3.substr(0, frame) + std::string(100, '\x11');
    EXPECT_FALSE(audio::ProbeElementaryStream(Bytes(lone), lone.size(), &info));
    // ... unless fewer than 4 bytes follow it.
    std::string tail = ac3.substr(0, frame) + "ab";
    EXPECT_TRUE(audio::ProbeElementaryStream(Bytes(tail), tail.size(), &info));
    bool eac3 = true;
    int32_t size = 0;
    EXPECT_TRUE(audio::ProbeAc3Frame(Bytes(ac3), ac3.size(), &eac3, &info, &size));
    EXPECT_FALSE(eac3);
    EXPECT_EQ(size, 768);
    // A hit beyond offset 4095 is not found.
    std::string late = std::string(4096, '\x00') + ac3;
    EXPECT_FALSE(audio::ProbeElementaryStream(Bytes(late), late.size(), &info));
    std::string early = std::string(4095, '\x00') + ac3;
    EXPECT_TRUE(audio::ProbeElementaryStream(Bytes(early), early.size(), &info));

    // Free-format MPEG audio is taken at once.
    const uint8_t freeFormat[12] = {0xFF, 0xFB, 0x00, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(audio::ProbeElementaryStream(freeFormat, sizeof(freeFormat), &info));
    EXPECT_EQ(info.codec, "MPEG audio");
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 44100);
}

TEST(ElementaryStreamProbe, HeaderHelpers) {
    // ADTS: configuration 7 reports 8 channels, 0 reports 0; frame length must exceed the header.
    uint8_t adts[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x00, 0xFC};
    auto setConfig = [&](int config, int length) {
        adts[2] = static_cast<uint8_t>((adts[2] & 0xFE) | (config >> 2));
        adts[3] = static_cast<uint8_t>(((config & 3) << 6) | ((length >> 11) & 3));
        adts[4] = static_cast<uint8_t>(length >> 3);
        adts[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    };
    audio::AdtsHeader h;
    setConfig(2, 100);
    ASSERT_TRUE(audio::ParseAdtsHeader(adts, 7, &h));
    EXPECT_EQ(h.frameLength, 100);
    EXPECT_EQ(h.headerLength, 7);
    EXPECT_EQ(h.profile, 1);
    EXPECT_EQ(h.samplingIndex, 4);
    EXPECT_EQ(h.sampleRate, 44100);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(audio::MakeAudioSpecificConfig(h), (std::vector<uint8_t>{0x12, 0x10}));
    setConfig(7, 100);
    ASSERT_TRUE(audio::ParseAdtsHeader(adts, 7, &h));
    EXPECT_EQ(h.channels, 8);
    setConfig(0, 100);
    ASSERT_TRUE(audio::ParseAdtsHeader(adts, 7, &h));
    EXPECT_EQ(h.channels, 0);
    setConfig(2, 7);
    EXPECT_FALSE(audio::ParseAdtsHeader(adts, 7, &h));
    EXPECT_FALSE(audio::ParseAdtsHeader(adts, 6, &h));
    adts[1] = 0xF0; // CRC present: 9-byte header
    setConfig(2, 9);
    EXPECT_FALSE(audio::ParseAdtsHeader(adts, 7, &h));

    int32_t size = 0;
    const uint8_t latm[3] = {0x56, 0xE1, 0x00};
    EXPECT_TRUE(audio::ParseLatmSync(latm, 3, &size));
    EXPECT_EQ(size, 256 + 3);
    const uint8_t latmZero[3] = {0x56, 0xE0, 0x00};
    EXPECT_FALSE(audio::ParseLatmSync(latmZero, 3, &size));

    struct {
        uint8_t header[4];
        uint32_t length;
    } mpeg[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 417}, // MPEG-1 Layer III 128 kbit/s 44.1 kHz
        {{0xFF, 0xFB, 0x92, 0x00}, 418}, // padded
        {{0xFF, 0xFD, 0xC4, 0x00}, 768}, // MPEG-1 Layer II 192 kbit/s 48 kHz
        {{0xFF, 0xFF, 0x94, 0x00}, 288}, // MPEG-1 Layer I 288 kbit/s 48 kHz
        {{0xFF, 0xF3, 0x80, 0x00}, 208}, // MPEG-2 Layer III 64 kbit/s 22.05 kHz
        {{0xFF, 0xE3, 0x80, 0x00}, 417}, // MPEG-2.5 Layer III 64 kbit/s 11.025 kHz
        {{0xFF, 0xFB, 0x00, 0x00}, 0},   // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, 0},   // bit-rate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, 0},   // reserved rate
        {{0xFF, 0xEB, 0x90, 0x00}, 0},   // reserved version
        {{0xFF, 0xF9, 0x90, 0x00}, 0},   // reserved layer
    };
    for (const auto& m : mpeg)
        EXPECT_EQ(audio::core::MpegAudioFrameLength(m.header), m.length)
            << std::hex << int(m.header[1]) << " " << int(m.header[2]);
}

} // namespace

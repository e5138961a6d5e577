#include "audio/decode/eac3_dts.h"
#include "media_gen.h"
#include "support/text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testmedia::Ffmpeg;
using testmedia::ToneInput;
using testsupport::TempDir;

struct Eac3Case {
    const char* layout;
    int inputChannels;
    int rate;
    const char* bitRate;
    int acmod;
    int channels;
    bool lfe;
};

TEST(Eac3Header, FieldsOfGeneratedFrames) {
    const Eac3Case cases[] = {
        {"mono", 1, 48000, "96k", 1, 1, false},        {"stereo", 2, 44100, "128k", 2, 2, false},
        {"5.1(side)", 6, 48000, "448k", 7, 5, true},   {"5.0(side)", 5, 32000, "256k", 7, 5, false},
        {"quad(side)", 4, 48000, "256k", 6, 4, false}, {"3.0", 3, 48000, "192k", 3, 3, false},
    };
    TempDir dir("eac3");
    for (const Eac3Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto path = dir / "t.eac3";
        ASSERT_TRUE(Ffmpeg(ToneInput(c.layout, c.inputChannels, c.rate, 0.3) + "-c:a eac3 -b:a " + c.bitRate + " " +
                           path.string()));
        const std::string bytes = testsupport::ReadFile(path);
        io::BitReader r(Bytes(bytes), bytes.size());
        audio::Eac3FrameHeader h;
        ASSERT_TRUE(audio::ParseEac3Header(r, h));
        EXPECT_EQ(h.strmtyp, 0);
        EXPECT_EQ(h.substreamid, 0);
        EXPECT_EQ(h.bsid, 16);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_FALSE(h.reducedRate);
        EXPECT_EQ(h.blocks, 6);
        EXPECT_EQ(h.numblkscod, 3);
        EXPECT_EQ(h.acmod, c.acmod);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.lfeOn, c.lfe);
        EXPECT_GT(h.headerBits, 40);
        // The next frame starts exactly frameSize bytes on.
        ASSERT_LT(static_cast<size_t>(h.frameSize) + 2, bytes.size());
        EXPECT_EQ(static_cast<uint8_t>(bytes[static_cast<size_t>(h.frameSize)]), 0x0B);
        EXPECT_EQ(static_cast<uint8_t>(bytes[static_cast<size_t>(h.frameSize) + 1]), 0x77);
        audio::Eac3DecoderState state;
        EXPECT_EQ(state.decodeFrame(Bytes(bytes), bytes.size()), 0);
    }
}

TEST(Eac3Header, RefusedAndReducedRateFields) {
    // Hand-built headers: sync, strmtyp/substreamid/frmsiz, fscod/numblkscod/acmod/lfe, bsid.
    auto header = [](int strmtyp, int fscod, int fscod2OrBlocks, int bsid) {
        std::vector<uint8_t> b(32, 0);
        b[0] = 0x0B;
        b[1] = 0x77;
        uint32_t bits = 0;
        int n = 0;
        std::vector<uint8_t> out;
        auto put = [&](uint32_t v, int count) {
            for (int i = count - 1; i >= 0; --i) {
                bits = (bits << 1) | ((v >> i) & 1);
                if (++n == 8) {
                    out.push_back(static_cast<uint8_t>(bits));
                    bits = 0;
                    n = 0;
                }
            }
        };
        put(strmtyp, 2);
        put(0, 3);
        put(99, 11);
        put(fscod, 2);
        put(fscod2OrBlocks, 2);
        put(2, 3); // acmod 2/0
        put(0, 1);
        put(bsid, 5);
        while (out.size() < 30)
            put(0, 8);
        for (size_t i = 0; i < out.size(); ++i)
            b[2 + i] = out[i];
        return b;
    };
    audio::Eac3FrameHeader h;
    auto parse = [&](const std::vector<uint8_t>& b) {
        io::BitReader r(b.data(), b.size());
        return audio::ParseEac3Header(r, h);
    };
    ASSERT_TRUE(parse(header(0, 0, 3, 16)));
    EXPECT_EQ(h.frameSize, 200);
    EXPECT_FALSE(parse(header(3, 0, 3, 16)));
    EXPECT_FALSE(parse(header(0, 3, 3, 16)));
    EXPECT_FALSE(parse(header(0, 0, 3, 10)));
    EXPECT_FALSE(parse(header(0, 0, 3, 17)));
    ASSERT_TRUE(parse(header(0, 3, 1, 16)));
    EXPECT_EQ(h.sampleRate, 22050);
    EXPECT_EQ(h.blocks, 6);
    EXPECT_TRUE(h.reducedRate);
    ASSERT_TRUE(parse(header(0, 1, 0, 11)));
    EXPECT_EQ(h.blocks, 1);
    EXPECT_EQ(h.sampleRate, 44100);
}

struct DtsCase {
    const char* layout;
    int inputChannels;
    int rate;
    int arrangementChannels;
    bool lfe;
};

TEST(DtsHeader, FieldsOfGeneratedFrames) {
    const DtsCase cases[] = {
        {"stereo", 2, 48000, 2, false},
        {"5.1(side)", 6, 48000, 5, true},
        {"5.0(side)", 5, 44100, 5, false},
        {"mono", 1, 32000, 1, false},
    };
    TempDir dir("dts");
    for (const DtsCase& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto path = dir / "t.dts";
        ASSERT_TRUE(Ffmpeg(ToneInput(c.layout, c.inputChannels, c.rate, 0.3) + "-strict -2 -c:a dca " + path.string()));
        const std::string bytes = testsupport::ReadFile(path);
        int form = 0;
        ASSERT_EQ(audio::FindDtsSync(Bytes(bytes), bytes.size(), &form), 0);
        EXPECT_EQ(form, audio::kDtsSync16BitBigEndian);
        std::vector<uint8_t> words;
        ASSERT_TRUE(audio::DtsTo16BitBigEndian(Bytes(bytes), 64, form, words));
        io::BitReader r(words.data() + 4, words.size() - 4);
        audio::DtsCoreHeader h;
        ASSERT_TRUE(audio::ParseDtsCoreHeader(r, h));
        EXPECT_FALSE(h.terminationFrame);
        EXPECT_EQ(h.blocks, 16);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.channels, c.arrangementChannels);
        EXPECT_EQ(h.lfe != 0, c.lfe);
        EXPECT_GT(h.bitRate, 0);
        ASSERT_LT(static_cast<size_t>(h.frameSize) + 4, bytes.size());
        EXPECT_EQ(audio::FindDtsSync(Bytes(bytes) + h.frameSize, 4, &form), 0) << "frame size " << h.frameSize;

        // The same frame byte-swapped is found as little-endian and repacks to the original.
        std::string swapped = bytes.substr(0, 64);
        for (size_t i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        std::string padded = "xxxxx" + swapped;
        EXPECT_EQ(audio::FindDtsSync(Bytes(padded), padded.size(), &form), 5);
        EXPECT_EQ(form, audio::kDtsSync16BitLittleEndian);
        std::vector<uint8_t> back;
        ASSERT_TRUE(audio::DtsTo16BitBigEndian(Bytes(swapped), swapped.size(), form, back));
        EXPECT_EQ(std::string(back.begin(), back.end()), bytes.substr(0, 64));
        audio::DtsDecoderState state;
        EXPECT_EQ(state.decodeFrame(Bytes(bytes), bytes.size()), 0);
    }
}

TEST(DtsHeader, LimitsAndFourteenBitForms) {
    // Core header fields after the sync word, written bit by bit.
    auto build = [](int ftype, int nblks, int fsize, int amode, int sfreq, int lff) {
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int n = 0;
        auto put = [&](uint32_t v, int count) {
            for (int i = count - 1; i >= 0; --i) {
                acc = (acc << 1) | ((v >> i) & 1);
                if (++n == 8) {
                    out.push_back(static_cast<uint8_t>(acc));
                    acc = 0;
                    n = 0;
                }
            }
        };
        put(ftype, 1);
        put(31, 5);
        put(0, 1);
        put(nblks, 7);
        put(fsize, 14);
        put(amode, 6);
        put(sfreq, 4);
        put(15, 5);
        put(0, 10);
        put(lff, 2);
        put(0, 32);
        return out;
    };
    auto parse = [](const std::vector<uint8_t>& b) {
        io::BitReader r(b.data(), b.size());
        audio::DtsCoreHeader h;
        return audio::ParseDtsCoreHeader(r, h);
    };
    EXPECT_TRUE(parse(build(1, 15, 1000, 2, 13, 0)));
    EXPECT_FALSE(parse(build(1, 15, 30, 2, 13, 0)));  // 31 bytes
    EXPECT_TRUE(parse(build(1, 15, 31, 2, 13, 0)));   // 32 bytes
    EXPECT_FALSE(parse(build(1, 3, 1000, 2, 13, 0))); // 4 blocks in a normal frame
    EXPECT_TRUE(parse(build(0, 0, 1000, 2, 13, 0)));  // termination frame with one block
    EXPECT_FALSE(parse(build(1, 15, 1000, 16, 13, 0)));
    EXPECT_FALSE(parse(build(1, 15, 1000, 2, 4, 0)));
    EXPECT_FALSE(parse(build(1, 15, 1000, 2, 13, 3)));

    const uint8_t fourteen[8] = {0x00, 0x1F, 0xFF, 0xE8, 0x00, 0x07, 0xF0, 0x00};
    int form = 0;
    EXPECT_EQ(audio::FindDtsSync(fourteen, 8, &form), 1);
    EXPECT_EQ(form, audio::kDtsSync14BitBigEndian);
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(audio::DtsTo16BitBigEndian(fourteen + 1, 7, form, out));
    EXPECT_TRUE(out.empty());
    const uint8_t fourteenLe[4] = {0xFF, 0x1F, 0x00, 0xE8};
    EXPECT_EQ(audio::FindDtsSync(fourteenLe, 4, &form), 0);
    EXPECT_EQ(form, audio::kDtsSync14BitLittleEndian);
    EXPECT_EQ(audio::FindDtsSync(fourteenLe, 3, &form), -1);
}

} // namespace

// Damaged VC-1 input: every truncation and random bit flips of valid headers and pictures go through the parsers
// and the graphics-card parameter path without a crash or a read outside the buffers (the fuzz target covers the
// same code with sanitizers), and a decoder fed garbage takes the next good key frame.
#include "video/decoders/vc1_dxva.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/decoders/vc1_stream_writer.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using namespace video;
using vc1test::BitWriter;

// Shared input for all tests here: valid headers plus one frame unit per picture type. The tests
// pick frames by index, so the order of the type loop below matters.
struct Streams {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> frames; // I, P with bitplanes, B
    Streams() {
        s.PROFILE = 3;
        s.COLORDIFF_FORMAT = 1;
        // 96 x 64 pixels are 6 x 4 macroblocks, and the bit counts written for the bitplanes below
        // depend on that. The entry point repeats the same size.
        s.maxCodedWidth = 96;
        s.maxCodedHeight = 64;
        s.HRD_PARAM_FLAG = true;
        // The rate and buffer lists below need one entry per bucket, so all three lines change
        // together.
        s.HRD_NUM_LEAKY_BUCKETS = 3;
        s.HRD_RATE = {1, 2, 3};
        s.HRD_BUFFER = {4, 5, 6};
        e.FASTUVMC = true;
        e.DQUANT = 1;
        e.VSTRANSFORM = true;
        e.OVERLAP = true;
        e.codedWidth = 96;
        e.codedHeight = 64;
        codecPrivate = vc1test::AdvancedCodecPrivate(s, e, true);
        for (int type : {0, 1, 2}) {
            BitWriter w;
            // Picture type codes: 110 for I, 0 for P and 10 for B. For P and B the loop value
            // happens to equal the code length, 1 and 2 bits, so it serves as the width.
            w.put(type == 0 ? 0b110 : type == 1 ? 0b0 : 0b10, type == 0 ? 3 : type);
            w.put(0, 1);
            if (type == 2) vc1test::PutBFraction(w, 9);
            vc1test::PutQuantizer(w, s, e, 4);
            if (type == 0) {
                w.put(0b0010, 4); // ACPRED: row-skip, then ones
                for (int i = 0; i < 12; ++i)
                    w.put(0b11, 2);
                w.put(0b11, 2);   // bits of the planes and CONDOVER
                w.put(0b0010, 4); // a row-skip plane
                for (int i = 0; i < 4; ++i)
                    w.put(0, 1);
            } else {
                w.put(0b1, 1);    // MVMODE 1-MV (P) / MVMODE (B)
                w.put(0b0011, 4); // bitplane: column-skip
                for (int i = 0; i < 6; ++i)
                    w.put(i & 1, 1);
                if (type == 2) {
                    w.put(0b0010, 4); // second plane: row-skip, empty rows
                    w.put(0, 24);
                }
                w.put(0, 4);
                w.put(0, 1);
                w.put(0, 1);
            }
            w.put(0, 2);
            w.put(0, 1);
            // Filler after the header fields gives the parsers bits to read and lets cuts and
            // flips land behind the header too. The repeated 0x3C cannot form a 00 00 01 start
            // code.
            for (int i = 0; i < 30; ++i)
                w.put(0x3C, 8);
            std::vector<uint8_t> unit;
            // The unit begins with a four-byte start code, which is why the tests pass data() + 4
            // and size() - 4 to the picture parsers.
            vc1test::AppendUnit(unit, kVc1FrameStartCode, w.bytes());
            frames.push_back(unit);
        }
    }
};

// A device that accepts every call, so a refused picture in the card path comes from the decoder
// and not from the device.
class CountingDevice : public Vc1DxvaDevice {
public:
    // Holds a reference to the caller's counter, which must therefore outlive the decoder that
    // owns this device.
    explicit CountingDevice(int& shown) : shown_(shown) {}
    Vc1DxvaConfig config() const override { return {}; }
    bool beginFrame(int) override { return true; }
    bool submit(const Vc1DxvaPictureParameters&, const uint8_t*, size_t, const Vc1DxvaSliceInfo&) override {
        return true;
    }
    void endFrame() override {}
    // The frame carries only its time, with no pixels, which is enough to tell which picture came
    // out.
    bool show(int, double pts, std::vector<VideoFrame>& out) override {
        ++shown_;
        VideoFrame f;
        f.pts = pts;
        out.push_back(f);
        return true;
    }

private:
    int& shown_;
};

// Runs the same bytes through every parser, whatever they originally were, and ignores the
// results: the check is that each call returns. The entry point and picture parsers get the
// undamaged headers of st, so damage in the bytes is met deep in the parse instead of being
// stopped by a bad sequence header.
void ParseEverything(const Streams& st, const std::vector<uint8_t>& bytes) {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ParseVc1SequenceHeader(bytes.data(), bytes.size(), s);
    ParseVc1EntryPoint(bytes.data(), bytes.size(), st.s, e);
    ParseWmv3SequenceHeader(bytes.data(), bytes.size(), s, e);
    const uint8_t* payload = bytes.size() > 4 ? bytes.data() + 4 : bytes.data();
    // Inputs of four bytes or fewer have no payload, and the size becomes 0 instead of wrapping
    // around below zero.
    const size_t payloadSize = bytes.size() > 4 ? bytes.size() - 4 : 0;
    Vc1PictureHeader h;
    Vc1PictureLayer layer;
    // The layer parser relies on a filled picture header, so it runs only after the header parse
    // succeeds, once for each value of its last flag.
    if (ParseVc1PictureHeader(payload, payloadSize, st.s, st.e, h)) {
        ParseVc1PictureLayer(payload, payloadSize, st.s, st.e, h, layer, false);
        ParseVc1PictureLayer(payload, payloadSize, st.s, st.e, h, layer, true);
    }
}

TEST(Vc1DamagedStreams, TruncationsAndBitFlipsAreRefusedOrParsed) {
    const Streams st;
    // The undamaged pieces parse.
    for (const std::vector<uint8_t>& f : st.frames) {
        Vc1PictureHeader h;
        Vc1PictureLayer layer;
        ASSERT_TRUE(ParseVc1PictureHeader(f.data() + 4, f.size() - 4, st.s, st.e, h));
        ASSERT_TRUE(ParseVc1PictureLayer(f.data() + 4, f.size() - 4, st.s, st.e, h, layer, true));
    }
    std::vector<std::vector<uint8_t>> inputs = st.frames;
    inputs.push_back(st.codecPrivate);
    for (const std::vector<uint8_t>& input : inputs)
        for (size_t cut = 0; cut <= input.size(); ++cut)
            ParseEverything(st, std::vector<uint8_t>(input.begin(), input.begin() + static_cast<long>(cut)));

    // The fixed seed makes a failing trial repeatable, since the standard defines the output of
    // mt19937 exactly.
    std::mt19937 random(9);
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> bytes = inputs[static_cast<size_t>(trial) % inputs.size()];
        // One to five flips. With four inputs and five flip counts, every combination comes up
        // once in 20 trials, or 150 times in 3000. Two flips may hit the same bit and cancel out.
        const int flips = 1 + trial % 5;
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % bytes.size();
            bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        ParseEverything(st, bytes);
    }
}

TEST(Vc1DamagedStreams, AbsurdHeaderValuesStaySmall) {
    // Largest coded size the fields can carry: planes of at most 4096 x 4096 macroblocks are never asked for.
    Streams st;
    // Only the headers grow to 8192 / 16 = 512 macroblocks per side. The frames were already built
    // by the constructor for 96 x 64, so they are far too short for this size.
    st.e.codedWidth = 8192;
    st.e.codedHeight = 8192;
    const std::vector<uint8_t> cp = vc1test::AdvancedCodecPrivate(st.s, st.e, true);
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ASSERT_TRUE(ParseVc1SequenceHeader(cp.data(), cp.size(), s));
    ASSERT_TRUE(ParseVc1EntryPoint(cp.data(), cp.size(), s, e));
    EXPECT_EQ(e.codedWidth, 8192u);
    Vc1PictureHeader h;
    Vc1PictureLayer layer;
    const std::vector<uint8_t>& i = st.frames[0];
    ASSERT_TRUE(ParseVc1PictureHeader(i.data() + 4, i.size() - 4, s, e, h));
    // The Norm-2 plane of a 512 x 512 macroblock picture runs out of bits and fails; nothing larger is sized.
    EXPECT_FALSE(ParseVc1PictureLayer(i.data() + 4, i.size() - 4, s, e, h, layer, false));
    // The limit is 262144 entries, one per macroblock.
    EXPECT_LE(layer.ACPRED.plane.size(), size_t{512} * 512);
}

TEST(Vc1DamagedStreams, CardPathRecoversAtTheNextKeyFrame) {
    const Streams st;
    int shown = 0;
    auto decoder = CreateVc1DxvaDecoderWith(
        96, 64, st.codecPrivate, [&](const Vc1DxvaStream&) { return std::make_unique<CountingDevice>(shown); });
    ASSERT_TRUE(decoder);
    std::vector<VideoFrame> out;
    std::mt19937 random(5);
    for (int trial = 0; trial < 500; ++trial) {
        std::vector<uint8_t> bytes = st.frames[static_cast<size_t>(trial) % 3];
        // The remainder plus one keeps between 1 byte and the whole unit, so the index taken on
        // the next line never divides by zero.
        bytes.resize(random() % bytes.size() + 1);
        if (!bytes.empty()) bytes[random() % bytes.size()] ^= 0x40;
        // The result is ignored because a lightly damaged unit may still decode.
        decoder->decode(bytes.data(), bytes.size(), trial, false, out);
    }
    // Drops references and waiting pictures left by the garbage, and clearing out removes frames
    // already shown. Otherwise the count below could include them.
    decoder->flush();
    out.clear();
    ASSERT_TRUE(decoder->decode(st.frames[0].data(), st.frames[0].size(), 1000.0, true, out));
    // Anchors come out one late: the P picture releases the key frame at 1000.0 and then waits
    // itself, so exactly one frame is expected.
    ASSERT_TRUE(decoder->decode(st.frames[1].data(), st.frames[1].size(), 1001.0, false, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 1000.0);
}

} // namespace

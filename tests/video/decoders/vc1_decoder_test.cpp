// The VC-1 decoder object over stand-in picture decoders: packets to picture types, references and display order,
// rounding control of Simple/Main, intensity state, times of B pictures, and the factories' refusals.
#include "video/decoders/own_decoders.h"
#include "video/decoders/vc1_decoder.h"
#include "video/decoders/vc1_stream_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace video;
using vc1test::BitWriter;

Vc1Picture Flat(uint8_t luma) {
    Vc1Picture p;
    p.width = p.height = 16;
    p.mbCols = p.mbRows = 1;
    p.y.assign(256, luma);
    p.u.assign(64, 128);
    p.v.assign(64, 128);
    p.mvX.assign(1, 0);
    p.mvY.assign(1, 0);
    return p;
}

// Stand-ins: an intra picture's luma is its PQINDEX; a P picture adds 1 to its reference; a B picture averages.
struct Log {
    std::vector<int> pReferences;
    std::vector<std::pair<int, int>> bReferences;
    std::vector<bool> rounding;
    std::vector<bool> intensityActive;
};

Vc1PictureDecoders StandIns(Log& log) {
    Vc1PictureDecoders d;
    d.intra = [&log](const uint8_t*, size_t, const Vc1SequenceHeader&, const Vc1EntryPoint&, const Vc1PictureHeader& h,
                     Vc1Picture& out) {
        log.rounding.push_back(h.RNDCTRL);
        out = Flat(static_cast<uint8_t>(h.PQINDEX));
        return true;
    };
    d.predicted = [&log](const uint8_t*, size_t, const Vc1SequenceHeader&, const Vc1EntryPoint&,
                         const Vc1PictureHeader& h, const Vc1Picture& ref, Vc1IntensityState& intensity,
                         Vc1Picture& out) {
        log.pReferences.push_back(ref.y[0]);
        log.rounding.push_back(h.RNDCTRL);
        log.intensityActive.push_back(intensity.active);
        SetVc1Intensity(intensity, 40, 3);
        out = Flat(static_cast<uint8_t>(ref.y[0] + 1));
        return true;
    };
    d.bidirectional = [&log](const uint8_t*, size_t, const Vc1SequenceHeader&, const Vc1EntryPoint&,
                             const Vc1PictureHeader& h, const Vc1Picture& past, const Vc1Picture& future,
                             Vc1IntensityState&, Vc1Picture& out) {
        log.bReferences.emplace_back(past.y[0], future.y[0]);
        log.rounding.push_back(h.RNDCTRL);
        out = Flat(static_cast<uint8_t>((past.y[0] + future.y[0]) / 2));
        return true;
    };
    return d;
}

struct Advanced {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    Advanced() {
        s.PROFILE = 3;
        s.COLORDIFF_FORMAT = 1;
        s.maxCodedWidth = 16;
        s.maxCodedHeight = 16;
        e.FASTUVMC = true;
        e.QUANTIZER = 3;
        e.codedWidth = 16;
        e.codedHeight = 16;
    }
    std::vector<uint8_t> codecPrivate() const { return vc1test::AdvancedCodecPrivate(s, e, false); }
    // type: 'I', 'P', 'B' (fraction index), 'b' (BI), 'S' (skipped). pqindex doubles as the stand-in's luma.
    std::vector<uint8_t> packet(char type, int pqindex, int fraction = 0) const {
        BitWriter w;
        switch (type) {
        case 'I':
            w.put(0b110, 3);
            break;
        case 'P':
            w.put(0, 1);
            break;
        case 'B':
            w.put(0b10, 2);
            break;
        case 'b':
            w.put(0b1110, 4);
            break;
        default:
            w.put(0b1111, 4);
            break;
        }
        if (type != 'S') {
            w.put(0, 1);
            if (type == 'B') vc1test::PutBFraction(w, fraction);
            vc1test::PutQuantizer(w, s, e, pqindex);
        }
        w.put(0xFF, 8);
        std::vector<uint8_t> unit;
        vc1test::AppendUnit(unit, kVc1FrameStartCode, w.bytes());
        return unit;
    }
};

TEST(Vc1Decoder, AdvancedDecodeOrderToDisplayOrder) {
    const Advanced a;
    Log log;
    auto decoder = CreateVc1DecoderWith(16, 16, a.codecPrivate(), StandIns(log));
    ASSERT_TRUE(decoder);
    std::vector<VideoFrame> out;
    auto feed = [&](char type, int pq, double pts, int fraction = 0) {
        const std::vector<uint8_t> p = a.packet(type, pq, fraction);
        return decoder->decode(p.data(), p.size(), pts, false, out);
    };
    EXPECT_FALSE(feed('P', 5, 0.0)) << "no reference yet";
    EXPECT_FALSE(feed('B', 5, 0.0)) << "no references yet";
    EXPECT_TRUE(feed('I', 10, 0.0));
    EXPECT_TRUE(out.empty());
    // Times as a container in decoding order stamps them: the B pictures carry the future anchor's time.
    EXPECT_TRUE(feed('P', 5, 3.0));
    EXPECT_TRUE(feed('B', 5, 3.0, 1)); // 1/3
    EXPECT_TRUE(feed('B', 5, 3.0, 2)); // 2/3
    EXPECT_TRUE(feed('b', 20, 3.0));   // BI: no reference needed, output at once
    EXPECT_TRUE(feed('P', 5, 6.0));
    decoder->drain(out);
    ASSERT_EQ(out.size(), 6u);
    std::vector<double> times;
    for (const VideoFrame& f : out)
        times.push_back(f.pts);
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_DOUBLE_EQ(times[1], 1.0);
    EXPECT_DOUBLE_EQ(times[2], 2.0);
    EXPECT_GT(times[3], 2.0);
    EXPECT_LT(times[3], 3.0) << "the BI picture stays before its future anchor";
    EXPECT_DOUBLE_EQ(times[4], 3.0);
    EXPECT_DOUBLE_EQ(times[5], 6.0);
    EXPECT_EQ(log.pReferences, (std::vector<int>{10, 11})) << "the P after the BI picture predicts from the anchor";
    EXPECT_EQ(log.bReferences, (std::vector<std::pair<int, int>>{{10, 11}, {10, 11}}));
    // Intensity compensation lasts to the next anchor: reset before every I and P picture.
    EXPECT_EQ(log.intensityActive, (std::vector<bool>{false, false}));

    // A skipped picture is a P picture for the P decoder; after drain there is no reference until an I picture.
    out.clear();
    EXPECT_FALSE(feed('S', 0, 7.0));
    EXPECT_TRUE(feed('I', 9, 8.0));
    EXPECT_TRUE(feed('S', 0, 9.0));
    decoder->drain(out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(log.pReferences.back(), 9);

    // Discarded times are decoded but not shown.
    out.clear();
    decoder->flush();
    decoder->setDiscardBefore(100.0);
    EXPECT_TRUE(feed('I', 9, 10.0));
    EXPECT_TRUE(feed('P', 9, 11.0));
    EXPECT_TRUE(out.empty());
}

TEST(Vc1Decoder, SimpleMainRoundingControlAndFactories) {
    vc1test::StructC c;
    c.maxBFrames = 1;
    const std::vector<uint8_t> structC = vc1test::StructCBytes(c);
    Log log;
    auto decoder = CreateWmv3DecoderWith(16, 16, structC, StandIns(log));
    ASSERT_TRUE(decoder);
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ASSERT_TRUE(ParseWmv3SequenceHeader(structC.data(), structC.size(), s, e));
    auto packet = [&](char type) {
        BitWriter w;
        w.put(0, 2);
        if (type == 'P') {
            w.put(1, 1);
        } else if (type == 'I') {
            w.put(0b01, 2);
            w.put(0, 7);
        } else {
            w.put(0b00, 2);
            vc1test::PutBFraction(w, 0);
        }
        vc1test::PutQuantizer(w, s, e, 4);
        w.put(0xFF, 8);
        return w.bytes();
    };
    std::vector<VideoFrame> out;
    for (char type : {'I', 'P', 'P', 'B', 'I'}) {
        const std::vector<uint8_t> p = packet(type);
        EXPECT_TRUE(decoder->decode(p.data(), p.size(), 0, false, out)) << type;
    }
    EXPECT_EQ(log.rounding, (std::vector<bool>{true, false, true, true, true}));

    // Refusals: sizes, empty bytes, headers.
    EXPECT_FALSE(CreateWmv3DecoderWith(0, 16, structC, {}));
    EXPECT_FALSE(CreateWmv3DecoderWith(16, 16, {}, {}));
    vc1test::StructC complex;
    complex.profile = 2;
    EXPECT_FALSE(CreateWmv3DecoderWith(16, 16, vc1test::StructCBytes(complex), {}));
    // Range reduction is left to libavcodec.
    vc1test::StructC rangeReduced;
    rangeReduced.rangeRed = true;
    EXPECT_FALSE(CreateWmv3Decoder(16, 16, vc1test::StructCBytes(rangeReduced)));
    Advanced interlaced;
    interlaced.s.INTERLACE = true;
    EXPECT_FALSE(CreateVc1DecoderWith(16, 16, interlaced.codecPrivate(), {}));
    EXPECT_FALSE(CreateVc1DecoderWith(16, 16, structC, {})) << "no sequence header unit";
    // A coded size beyond the given size (to whole macroblocks) is refused: it would be cut off when shown.
    Advanced wide;
    wide.s.maxCodedWidth = wide.e.codedWidth = 48;
    EXPECT_FALSE(CreateVc1DecoderWith(32, 16, wide.codecPrivate(), {}));
    EXPECT_TRUE(CreateVc1DecoderWith(33, 16, wide.codecPrivate(), {}));
    Advanced tall;
    tall.s.maxCodedHeight = tall.e.codedHeight = 6914;
    EXPECT_FALSE(CreateVc1DecoderWith(16, 16, tall.codecPrivate(), {}));

    // Pan-scan in the entry point: a decoder whose pictures all fail.
    Advanced panScan;
    panScan.e.PANSCAN_FLAG = true;
    Log panLog;
    auto panDecoder = CreateVc1DecoderWith(16, 16, panScan.codecPrivate(), StandIns(panLog));
    ASSERT_TRUE(panDecoder);
    const std::vector<uint8_t> i = panScan.packet('I', 5);
    EXPECT_FALSE(panDecoder->decode(i.data(), i.size(), 0, false, out));
    // Without picture decoders (not part of the program yet) every picture fails; nothing crashes.
    auto bare = CreateVc1DecoderWith(16, 16, Advanced().codecPrivate(), {});
    ASSERT_TRUE(bare);
    const std::vector<uint8_t> good = Advanced().packet('I', 5);
    EXPECT_FALSE(bare->decode(good.data(), good.size(), 0, false, out));
    const uint8_t tiny[] = {0, 0, 1};
    EXPECT_FALSE(bare->decode(tiny, 3, 0, false, out));
}

} // namespace

// The test encoder's picture layers against libavcodec's VC-1 decoder (the reference): an intra picture, then P
// pictures whose every macroblock is skipped, with the skip plane coded in each bitplane mode and the picture layer
// carrying each option. libavcodec must show every P picture as an exact copy of the intra picture (a layer it read
// differently would send it into the macroblock layer), and our own parser must read the same plane and the same
// header length from the same bytes.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/decoders/vc1_stream_writer.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace video;
using vc1test::BitWriter;

constexpr uint32_t kWidth = 64, kHeight = 48; // 4 x 3 macroblocks
constexpr int kMacroblocks = 12;

struct PlaneCoding {
    const char* name;
    std::string bits;    // the bitplane as written (INVERT, IMODE, payload)
    std::string mbLayer; // bits the macroblock layer then carries (raw planes)
};

// Every coding of an all-ones 4 x 3 plane.
const PlaneCoding kAllSkipped[] = {
    {"row-skip, INVERT", "1 010 0 0 0", ""},
    {"row-skip", "0 010 1 1111 1 1111 1 1111", ""},
    {"column-skip, INVERT", "1 011 0 0 0 0", ""},
    {"column-skip", "0 011 1 111 1 111 1 111 1 111", ""},
    {"Norm-2, INVERT", "1 10 0 0 0 0 0 0", ""},
    {"Norm-2", "0 10 11 11 11 11 11 11", ""},
    {"Diff-2, INVERT", "1 001 0 0 0 0 0 0", ""},
    {"Diff-2", "0 001 100 0 0 0 0 0", ""},
    {"raw", "0 0000", "111111111111"},
};

void PutBits(BitWriter& w, const std::string& text) {
    for (char c : text)
        if (c == '0' || c == '1') w.bit(c == '1');
}

struct Options {
    const char* name;
    bool advanced = true;
    int pqindex = 6;
    uint32_t quantizer = 0;
    uint32_t dquant = 0;
    bool vstransform = false;
    bool extendedMv = false;
    int mvmodeCode = 0; // position in the unary MVMODE code (0 = "1", 1 = "01", ...)
    uint32_t maxBFrames = 0;
    bool pulldown = false;
    bool simpleProfile = false;
    bool sequenceExtras = false; // display extension, aspect ratio, frame rate, colour, leaky buckets
};

struct ReferenceFilm {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets; // I, then P pictures
    std::vector<uint64_t> pHeaderBits;         // our expectation of each P picture's layer length
};

// The MVMODE positions that lead to a mixed-MV or intensity picture need more syntax: which positions those are
// for the quantizer in use.
int MvModeAt(int position, int pquant) {
    static constexpr int low[5] = {kVc1Mv1, kVc1MvMixed, kVc1MvHalf, kVc1MvIntensity, kVc1MvHalfBilinear};
    static constexpr int high[5] = {kVc1MvHalfBilinear, kVc1Mv1, kVc1MvHalf, kVc1MvIntensity, kVc1MvMixed};
    return (pquant <= 12 ? low : high)[position];
}

ReferenceFilm MakeFilm(const Options& o) {
    ReferenceFilm f;
    if (o.advanced) {
        f.s.PROFILE = 3;
        f.s.LEVEL = 1;
        f.s.COLORDIFF_FORMAT = 1;
        f.s.maxCodedWidth = kWidth;
        f.s.maxCodedHeight = kHeight;
        f.s.PULLDOWN = o.pulldown;
        if (o.sequenceExtras) {
            f.s.DISPLAY_EXT = true;
            f.s.displayWidth = kWidth - 4;
            f.s.displayHeight = kHeight - 2;
            f.s.ASPECT_RATIO_FLAG = true;
            f.s.ASPECT_RATIO = 15;
            f.s.aspectWidth = 4;
            f.s.aspectHeight = 3;
            f.s.FRAMERATE_FLAG = true;
            f.s.FRAMERATEIND = true;
            f.s.frameRateExp = 800;
            f.s.COLOR_FORMAT_FLAG = true;
            f.s.COLOR_PRIM = 1;
            f.s.TRANSFER_CHAR = 1;
            f.s.MATRIX_COEF = 1;
            f.s.HRD_PARAM_FLAG = true;
            f.s.HRD_NUM_LEAKY_BUCKETS = 3;
            f.s.BIT_RATE_EXPONENT = 2;
            f.s.BUFFER_SIZE_EXPONENT = 3;
            f.s.HRD_RATE = {100, 200, 300};
            f.s.HRD_BUFFER = {10, 20, 30};
            f.e.HRD_FULL = {5, 6, 7};
        }
        f.e.CLOSED_ENTRY = true;
        f.e.FASTUVMC = true;
        f.e.EXTENDED_MV = o.extendedMv;
        f.e.DQUANT = o.dquant;
        f.e.VSTRANSFORM = o.vstransform;
        f.e.QUANTIZER = o.quantizer;
        f.e.codedWidth = kWidth;
        f.e.codedHeight = kHeight;
        // With the extras the entry point leaves the coded size to the sequence header.
        f.codecPrivate = vc1test::AdvancedCodecPrivate(f.s, f.e, !o.sequenceExtras);
    } else {
        vc1test::StructC c;
        c.profile = o.simpleProfile ? 0 : 1;
        c.extendedMv = o.extendedMv;
        c.dquant = o.dquant;
        c.vstransform = o.vstransform;
        c.quantizer = o.quantizer;
        c.maxBFrames = o.maxBFrames;
        f.codecPrivate = vc1test::StructCBytes(c);
        EXPECT_TRUE(ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), f.s, f.e));
        f.e.codedWidth = kWidth;
        f.e.codedHeight = kHeight;
    }
    const int pquant = f.e.QUANTIZER == 0 && o.pqindex > 8 ? o.pqindex - 3 : o.pqindex;

    auto frame = [&](BitWriter& w) {
        std::vector<uint8_t> bytes = w.bytes();
        if (!o.advanced) return bytes;
        std::vector<uint8_t> unit;
        vc1test::AppendUnit(unit, kVc1FrameStartCode, bytes);
        return unit;
    };
    // Intra picture with a stand-in macroblock layer.
    {
        BitWriter w;
        if (o.advanced) {
            w.put(0b110, 3);
            if (o.pulldown) w.put(0, 2);
            w.put(0, 1);
        } else {
            w.put(0, 2);
            w.put(o.maxBFrames ? 0b01 : 0b0, o.maxBFrames ? 2 : 1);
            w.put(0, 7);
        }
        vc1test::PutQuantizer(w, f.s, f.e, o.pqindex);
        if (o.advanced) {
            PutBits(w, "0 10 0 0 0 0 0 0"); // ACPRED: Norm-2, all zero
        } else if (o.extendedMv) {
            w.put(0, 1); // MVRANGE
        }
        w.put(0, 1); // TRANSACFRM
        w.put(0, 1); // TRANSACFRM2
        w.put(0, 1); // TRANSDCTAB
        if (o.advanced && o.dquant) w.put(0, o.dquant == 2 ? 3 : 1);
        for (int i = 0; i < 200; ++i)
            w.put(0x96, 8);
        f.packets.push_back(frame(w));
    }
    for (const PlaneCoding& plane : kAllSkipped) {
        BitWriter w;
        if (o.advanced) {
            w.put(0, 1);
            if (o.pulldown) w.put(0, 2);
            w.put(0, 1); // RNDCTRL
        } else {
            w.put(0, 2);
            w.put(1, 1);
        }
        vc1test::PutQuantizer(w, f.s, f.e, o.pqindex);
        const size_t start = w.bitCount();
        if (o.extendedMv) w.put(0, 1);
        for (int i = 0; i < o.mvmodeCode; ++i)
            w.bit(0);
        if (o.mvmodeCode < 4) w.bit(1);
        const int mode = MvModeAt(o.mvmodeCode, pquant);
        if (mode == kVc1MvIntensity) {
            w.put(0b1, 1); // MVMODE2 1-MV (PQUANT <= 12) or half-sample bilinear
            w.put(32, 6);  // LUMSCALE 32, LUMSHIFT 0: the identity mapping
            w.put(0, 6);
        }
        if (mode == kVc1MvMixed) PutBits(w, "1 010 0 0 0"); // MVTYPEMB: row-skip, INVERT: every macroblock 4MV
        PutBits(w, plane.bits);
        w.put(0, 2); // MVTAB
        w.put(0, 2); // CBPTAB
        if (o.dquant == 1) w.put(0, 1);
        if (o.dquant == 2) w.put(0, 3);
        if (o.vstransform) w.put(0b111, 3); // TTMBF 1, TTFRM 4x4
        w.put(0, 1);                        // TRANSACFRM
        w.put(0, 1);                        // TRANSDCTAB
        f.pHeaderBits.push_back(w.bitCount() - start);
        PutBits(w, plane.mbLayer);
        w.put(0, 8);
        f.packets.push_back(frame(w));
    }
    return f;
}

// libavcodec's pictures of the film, in output order.
std::vector<std::vector<uint8_t>> ReferenceDecode(const Options& o, const ReferenceFilm& f) {
    platform::SystemVideoDecoder codec;
    std::string error;
    EXPECT_TRUE(codec.open(o.advanced ? platform::SystemVideoCodec::Vc1 : platform::SystemVideoCodec::Wmv3, kWidth,
                           kHeight, f.codecPrivate, 1, &error))
        << error;
    std::vector<std::vector<uint8_t>> pictures;
    platform::Nv12Picture picture;
    double t = 0;
    for (const std::vector<uint8_t>& p : f.packets) {
        codec.send(p.data(), p.size(), t, t == 0);
        t += 0.04;
        while (codec.receive(picture))
            pictures.push_back(picture.bytes);
    }
    codec.sendEnd();
    while (codec.receive(picture))
        pictures.push_back(picture.bytes);
    return pictures;
}

TEST(Vc1AgainstLibavcodec, SkippedPPicturesInEveryBitplaneModeCopyTheIntraPicture) {
    Options cases[] = {
        {.name = "advanced, 1-MV"},
        {.name = "advanced, half-sample bilinear, PQUANT above 12", .pqindex = 20, .quantizer = 1, .mvmodeCode = 0},
        {.name = "advanced, half-sample", .mvmodeCode = 2},
        {.name = "advanced, mixed-MV (skipped 4MV macroblocks)", .mvmodeCode = 1},
        {.name = "advanced, intensity compensation with the identity mapping", .mvmodeCode = 3},
        {.name = "advanced, explicit quantizer, DQUANT, VSTRANSFORM, extended MV, pulldown",
         .pqindex = 9,
         .quantizer = 2,
         .dquant = 1,
         .vstransform = true,
         .extendedMv = true,
         .pulldown = true},
        {.name = "advanced, sequence header with every extension, leaky buckets, no coded size in the entry point",
         .sequenceExtras = true},
        {.name = "main", .advanced = false},
        {.name = "simple", .advanced = false, .pqindex = 3, .simpleProfile = true},
        {.name = "main, half-sample, DQUANT 2, VSTRANSFORM, B frames",
         .advanced = false,
         .pqindex = 4,
         .dquant = 2,
         .vstransform = true,
         .mvmodeCode = 2,
         .maxBFrames = 1},
        {.name = "main, extended MV, non-uniform quantizer",
         .advanced = false,
         .pqindex = 12,
         .quantizer = 2,
         .extendedMv = true},
    };
    for (const Options& o : cases) {
        const ReferenceFilm f = MakeFilm(o);
        const std::vector<std::vector<uint8_t>> pictures = ReferenceDecode(o, f);
        ASSERT_EQ(pictures.size(), f.packets.size()) << o.name;
        for (size_t i = 1; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i] == pictures[0]) << o.name << ": " << kAllSkipped[i - 1].name;

        // Our own parser on the same bytes.
        bool rounding = false;
        for (size_t i = 1; i < f.packets.size(); ++i) {
            const std::vector<uint8_t>& p = f.packets[i];
            const uint8_t* bytes = o.advanced ? p.data() + 4 : p.data();
            const size_t size = o.advanced ? p.size() - 4 : p.size();
            Vc1PictureHeader h;
            Vc1PictureLayer layer;
            const bool headerOk = o.advanced ? ParseVc1PictureHeader(bytes, size, f.s, f.e, h)
                                             : ParseWmv3PictureHeader(bytes, size, f.s, f.e, rounding, h);
            ASSERT_TRUE(headerOk) << o.name << ": " << kAllSkipped[i - 1].name;
            EXPECT_EQ(h.type, kVc1PictureP);
            const bool layerOk = o.advanced ? ParseVc1PictureLayer(bytes, size, f.s, f.e, h, layer, true)
                                            : ParseWmv3PictureLayer(bytes, size, f.s, f.e, h, layer);
            ASSERT_TRUE(layerOk) << o.name << ": " << kAllSkipped[i - 1].name;
            EXPECT_EQ(layer.headerEnd - h.headerEnd, f.pHeaderBits[i - 1]) << o.name << ": " << kAllSkipped[i - 1].name;
            if (layer.SKIPMB.raw)
                EXPECT_EQ(layer.SKIPMB.plane, std::vector<uint8_t>(kMacroblocks, 0));
            else
                EXPECT_EQ(layer.SKIPMB.plane, std::vector<uint8_t>(kMacroblocks, 1))
                    << o.name << ": " << kAllSkipped[i - 1].name;
        }
    }
}

} // namespace

namespace {

// B pictures whose macroblocks are all skipped and direct between two equal anchors: libavcodec shows copies in
// display order, and our parser reads the B layer of the same bytes with its fraction.
TEST(Vc1AgainstLibavcodec, SkippedDirectBPicturesBetweenEqualAnchors) {
    for (bool advanced : {true, false}) {
        Options o;
        o.name = advanced ? "advanced" : "main";
        o.advanced = advanced;
        o.maxBFrames = 2;
        o.vstransform = true;
        ReferenceFilm f = MakeFilm(o);
        // Keep the intra picture and the first skipped P picture, then two B pictures and another P picture.
        f.packets.resize(2);
        auto bPicture = [&](int fractionIndex, const char* directPlane) {
            BitWriter w;
            if (advanced) {
                w.put(0b10, 2);
                w.put(0, 1); // RNDCTRL
                vc1test::PutBFraction(w, fractionIndex);
            } else {
                w.put(0, 2);
                w.put(0b00, 2);
                vc1test::PutBFraction(w, fractionIndex);
            }
            vc1test::PutQuantizer(w, f.s, f.e, o.pqindex);
            w.put(1, 1); // MVMODE: quarter sample
            PutBits(w, directPlane);
            PutBits(w, "1 011 0 0 0 0"); // SKIPMB: column-skip, INVERT: all skipped
            w.put(0, 2);                 // MVTAB
            w.put(0, 2);                 // CBPTAB
            w.put(0b100, 3);             // TTMBF 1, TTFRM 8x8
            w.put(0, 1);                 // TRANSACFRM
            w.put(0, 1);                 // TRANSDCTAB
            w.put(0, 8);
            std::vector<uint8_t> bytes = w.bytes();
            if (!advanced) return bytes;
            std::vector<uint8_t> unit;
            vc1test::AppendUnit(unit, kVc1FrameStartCode, bytes);
            return unit;
        };
        const std::vector<uint8_t> p = f.packets[1];
        f.packets.push_back(bPicture(1, "1 010 0 0 0"));      // 1/3, DIRECTMB row-skip INVERT: all direct
        f.packets.push_back(bPicture(9, "1 10 0 0 0 0 0 0")); // 1/6, DIRECTMB Norm-2 INVERT: all direct
        f.packets.push_back(p);
        const std::vector<std::vector<uint8_t>> pictures = ReferenceDecode(o, f);
        ASSERT_EQ(pictures.size(), f.packets.size()) << o.name;
        for (size_t i = 1; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i] == pictures[0]) << o.name << " picture " << i;

        for (size_t i : {size_t{2}, size_t{3}}) {
            const std::vector<uint8_t>& b = f.packets[i];
            const uint8_t* bytes = advanced ? b.data() + 4 : b.data();
            const size_t size = advanced ? b.size() - 4 : b.size();
            Vc1PictureHeader h;
            Vc1PictureLayer layer;
            ASSERT_TRUE(advanced ? ParseVc1PictureHeader(bytes, size, f.s, f.e, h)
                                 : ParseWmv3PictureHeader(bytes, size, f.s, f.e, false, h))
                << o.name;
            EXPECT_EQ(h.type, kVc1PictureB);
            EXPECT_EQ(h.bfractionIndex, i == 2 ? 1 : 9);
            ASSERT_TRUE(advanced ? ParseVc1PictureLayer(bytes, size, f.s, f.e, h, layer, false)
                                 : ParseWmv3PictureLayer(bytes, size, f.s, f.e, h, layer))
                << o.name;
            EXPECT_EQ(layer.DIRECTMB.plane, std::vector<uint8_t>(kMacroblocks, 1));
            EXPECT_EQ(layer.SKIPMB.plane, std::vector<uint8_t>(kMacroblocks, 1));
            EXPECT_EQ(layer.TTFRM, 0);
        }
    }
}

} // namespace

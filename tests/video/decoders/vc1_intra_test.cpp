// Intra pictures of the test encoder decoded by our VC-1 decoder and by libavcodec (the reference): every picture
// must be bit-exact. The table of streams covers Simple and Main profile, each AC coding set for luma and chroma,
// both DC tables, DC escapes at the quantizers that code the DC differently, every coefficient escape mode, AC
// prediction, the uniform and non-uniform quantizers, HALFQP, overlap smoothing, the loop filter and odd sizes.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/vc1_intra.h"
#include "video/decoders/vc1_macroblock_writer.h"
#include "video/decoders/vc1_picture_header.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace video;
using vc1test::BitWriter;

struct IntraCase {
    const char* name;
    uint32_t width = 64, height = 48;
    bool simple = false;
    uint32_t quantizer = 0; // 0 implicit, 1 explicit with PQUANTIZER, 2 non-uniform, 3 uniform
    bool overlap = false, loopFilter = false;
    int pqindex = 6;
    bool halfqp = false;
    bool uniformBit = true; // PQUANTIZER when the quantizer is explicit
    int transacfrm = 0, transacfrm2 = 0, transdctab = 0;
    uint32_t maxBFrames = 0;
    bool extendedMv = false;
    vc1test::CoefficientMix mix{};
    int maxDc = 6;
    int dcEscape = 5;
};

int PquantOf(const IntraCase& c) {
    static constexpr int kImplicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};
    return c.quantizer == 0 ? kImplicit[c.pqindex] : c.pqindex;
}

struct Wmv3Film {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets;
};

Wmv3Film MakeWmv3IntraFilm(const IntraCase& c, int pictures) {
    Wmv3Film f;
    vc1test::StructC sc;
    sc.profile = c.simple ? 0 : 1;
    sc.overlap = c.overlap;
    sc.loopFilter = c.loopFilter;
    sc.quantizer = c.quantizer;
    sc.maxBFrames = c.maxBFrames;
    sc.extendedMv = c.extendedMv;
    f.codecPrivate = vc1test::StructCBytes(sc);
    EXPECT_TRUE(ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), f.s, f.e)) << c.name;
    f.e.codedWidth = c.width;
    f.e.codedHeight = c.height;
    const int mbCols = static_cast<int>((c.width + 15) / 16), mbRows = static_cast<int>((c.height + 15) / 16);
    vc1test::Random rng;
    rng.state = 12345;
    for (int i = 0; i < pictures; ++i) {
        BitWriter w;
        w.put(0, 2); // FRMCNT
        w.bit(0);    // PTYPE: I
        if (c.maxBFrames) w.bit(1);
        w.put(0, 7); // BF
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex, c.halfqp, c.uniformBit);
        if (c.extendedMv) w.bit(0);
        vc1test::IntraOptions o;
        o.pqindex = c.pqindex;
        o.pquant = PquantOf(c);
        o.halfqp = c.halfqp;
        o.transacfrm = c.transacfrm;
        o.transacfrm2 = c.transacfrm2;
        o.transdctab = c.transdctab;
        o.mix = c.mix;
        o.maxDcDifferential = c.maxDc;
        o.dcEscapePercent = c.dcEscape;
        vc1test::PutTransAcFrm(w, c.transacfrm);
        vc1test::PutTransAcFrm(w, c.transacfrm2);
        w.bit(c.transdctab);
        vc1test::PutIntraMacroblocks(w, rng, o, mbCols, mbRows);
        w.put(0, 8);
        f.packets.push_back(w.bytes());
    }
    return f;
}

// libavcodec's pictures in output order, cropped to width x height (luma, then Cb, then Cr).
std::vector<std::vector<uint8_t>> Reference(platform::SystemVideoCodec codec, uint32_t width, uint32_t height,
                                            const std::vector<uint8_t>& codecPrivate,
                                            const std::vector<std::vector<uint8_t>>& packets) {
    platform::SystemVideoDecoder decoder;
    std::string error;
    EXPECT_TRUE(decoder.open(codec, width, height, codecPrivate, 1, &error)) << error;
    std::vector<std::vector<uint8_t>> pictures;
    platform::Nv12Picture picture;
    auto take = [&] {
        while (decoder.receive(picture)) {
            std::vector<uint8_t> planar;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    planar.push_back(picture.bytes[size_t{y} * picture.stride + x]);
            const size_t chroma = size_t{picture.stride} * picture.allocHeight;
            for (int plane = 0; plane < 2; ++plane)
                for (uint32_t y = 0; y < height / 2; ++y)
                    for (uint32_t x = 0; x < width / 2; ++x)
                        planar.push_back(picture.bytes[chroma + size_t{y} * picture.stride + 2 * x + plane]);
            pictures.push_back(std::move(planar));
        }
    };
    double t = 0;
    for (const std::vector<uint8_t>& p : packets) {
        decoder.send(p.data(), p.size(), t, false);
        t += 0.04;
        take();
    }
    decoder.sendEnd();
    take();
    return pictures;
}

std::vector<uint8_t> Cropped(const Vc1Picture& p, uint32_t width, uint32_t height) {
    std::vector<uint8_t> planar;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            planar.push_back(p.y[size_t{y} * p.width + x]);
    for (const std::vector<uint8_t>* plane : {&p.u, &p.v})
        for (uint32_t y = 0; y < height / 2; ++y)
            for (uint32_t x = 0; x < width / 2; ++x)
                planar.push_back((*plane)[size_t{y} * (p.width / 2) + x]);
    return planar;
}

// Where two cropped pictures first differ, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                            uint32_t height) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    size_t count = 0, first = a.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ++count;
            if (first == a.size()) first = i;
        }
    if (count == 0) return "equal";
    const size_t luma = size_t{width} * height;
    std::string where;
    if (first < luma)
        where = "luma x " + std::to_string(first % width) + " y " + std::to_string(first / width);
    else
        where = "chroma sample " + std::to_string(first - luma);
    return std::to_string(count) + " samples differ, first at " + where + ": ours " + std::to_string(a[first]) +
           ", reference " + std::to_string(b[first]);
}

TEST(Vc1IntraPictures, Wmv3IntraPicturesEqualLibavcodec) {
    vc1test::CoefficientMix plain;
    plain.escape1 = plain.escape2 = plain.escape3 = 0;
    vc1test::CoefficientMix escapes;
    escapes.escape1 = escapes.escape2 = escapes.escape3 = 25;
    const IntraCase cases[] = {
        {.name = "main, plain codes", .mix = plain, .dcEscape = 0},
        {.name = "main, escapes", .mix = escapes},
        {.name = "simple, 176x120, high-motion sets, high-motion DC", .width = 176, .height = 120, .simple = true,
         .transacfrm = 1, .transacfrm2 = 1, .transdctab = 1},
        {.name = "main, mid-rate sets", .transacfrm = 2, .transacfrm2 = 2},
        {.name = "main, PQINDEX 12: low-motion sets, non-uniform", .pqindex = 12},
        {.name = "main, quantizer 1 (DC coded in quarters)", .quantizer = 3, .pqindex = 1, .maxDc = 40},
        {.name = "main, quantizer 2 (DC coded in halves), HALFQP", .quantizer = 3, .pqindex = 2, .halfqp = true,
         .maxDc = 30},
        {.name = "main, explicit non-uniform quantizer 5", .quantizer = 1, .pqindex = 5, .uniformBit = false},
        {.name = "main, non-uniform quantizer 20, escapes", .quantizer = 2, .pqindex = 20, .mix = escapes},
        {.name = "main, loop filter", .loopFilter = true, .pqindex = 10},
        {.name = "main, overlap at PQUANT 9", .quantizer = 3, .overlap = true, .pqindex = 9},
        {.name = "main, overlap below PQUANT 9 (off)", .quantizer = 3, .overlap = true, .pqindex = 8},
        {.name = "main, overlap and loop filter, 360x240, B frames, extended MV", .width = 360, .height = 240,
         .quantizer = 3, .overlap = true, .loopFilter = true, .pqindex = 14, .maxBFrames = 1, .extendedMv = true},
    };
    for (const IntraCase& c : cases) {
        const Wmv3Film f = MakeWmv3IntraFilm(c, 3);
        const auto reference = Reference(platform::SystemVideoCodec::Wmv3, c.width, c.height, f.codecPrivate, f.packets);
        ASSERT_EQ(reference.size(), f.packets.size()) << c.name;
        for (size_t i = 0; i < f.packets.size(); ++i) {
            const std::vector<uint8_t>& p = f.packets[i];
            Vc1PictureHeader h;
            ASSERT_TRUE(ParseWmv3PictureHeader(p.data(), p.size(), f.s, f.e, false, h)) << c.name;
            Vc1Picture picture;
            ASSERT_TRUE(DecodeWmv3IntraPicture(p.data(), p.size(), f.s, f.e, h, picture)) << c.name << " picture " << i;
            const std::vector<uint8_t> ours = Cropped(picture, c.width, c.height);
            EXPECT_TRUE(ours == reference[i])
                << c.name << " picture " << i << ": " << FirstDifference(ours, reference[i], c.width, c.height);
        }
    }
}

} // namespace

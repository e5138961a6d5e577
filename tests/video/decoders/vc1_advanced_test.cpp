// Advanced-profile (WVC1) streams of the test encoder through the VC-1 decoder object against libavcodec (the
// reference): intra, P, skipped P, B and BI pictures with frame start codes and emulation prevention, intensity
// compensation carried from a P anchor to the following B picture, every picture bit-exact in display order with the
// times of display order.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/vc1_decoder.h"
#include "video/decoders/vc1_inter.h"
#include "video/decoders/vc1_inter_writer.h"
#include "video/decoders/vc1_intra.h"
#include "video/picture/nv12_convert.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace video;
using vc1test::BitWriter;

// The defaults describe a plain 64 x 48 film, so a case names just what differs. Designated
// initialisers must follow the order of declaration, so moving a field here can stop the case
// table from compiling.
struct AdvancedCase {
    const char* name;
    uint32_t width = 64, height = 48;
    bool loopFilter = false, vstransform = false, overlap = false, extendedMv = false;
    int pqindex = 6;
    int pMvMode = kVc1Mv1;
    int fourMvPercent = 0;
    bool intensity = false; // the second P picture of each group remaps its reference
    bool biBeforeB = false; // and a BI picture comes before the B picture that follows it
    bool skippedP = false;  // a skipped P picture after each B picture
    bool bi = false;
    bool ttmbf = true;
    int groups = 3;
    bool withoutStartCodes = false; // pictures stored without their frame start code
};

// packets and times run in parallel and in decoding order. The picture headers are written from
// the same s and e that codecPrivate is made from, so the two descriptions of the stream agree.
struct AdvancedFilm {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<double> times;
};

// Read by Unit, which does not get the case. Check sets it just while the film is made.
bool gWithoutStartCodes = false;

std::vector<uint8_t> Unit(BitWriter& w) {
    std::vector<uint8_t> unit;
    vc1test::AppendUnit(unit, kVc1FrameStartCode, w.bytes());
    // The four bytes are the start code: the prefix 00 00 01 and the unit type.
    if (gWithoutStartCodes) unit.erase(unit.begin(), unit.begin() + 4);
    return unit;
}

AdvancedFilm MakeFilm(const AdvancedCase& c) {
    AdvancedFilm f;
    f.s.PROFILE = 3;
    f.s.LEVEL = 1;
    f.s.COLORDIFF_FORMAT = 1;
    f.s.maxCodedWidth = c.width;
    f.s.maxCodedHeight = c.height;
    f.e.CLOSED_ENTRY = true;
    f.e.FASTUVMC = true;
    f.e.LOOPFILTER = c.loopFilter;
    f.e.OVERLAP = c.overlap;
    f.e.VSTRANSFORM = c.vstransform;
    f.e.EXTENDED_MV = c.extendedMv;
    f.e.QUANTIZER = 3;
    f.e.codedWidth = c.width;
    f.e.codedHeight = c.height;
    f.codecPrivate = vc1test::AdvancedCodecPrivate(f.s, f.e, true);
    // Rounded up, so 176 x 120 gives 11 x 8 macroblocks and the last row reaches 8 lines below the
    // picture.
    const int mbCols = static_cast<int>((c.width + 15) / 16), mbRows = static_cast<int>((c.height + 15) / 16);
    // With QUANTIZER 3 PQUANT equals PQINDEX, so one number serves both. The implicit mode would
    // map higher indices to other values.
    const int pquant = c.pqindex;
    vc1test::Random rng;
    // One generator with a fixed state feeds all the pictures through the lambdas below, so adding
    // or moving a picture changes the content of those after it.
    rng.state = 2024;
    vc1test::IntraOptions io;
    io.pqindex = io.pquant = pquant;
    auto intraPicture = [&](bool bi) {
        BitWriter w;
        w.put(bi ? 0b1110 : 0b110, bi ? 4 : 3);
        w.bit(0); // RNDCTRL
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex);
        w.put(0, 5); // ACPRED raw
        // CONDOVER is in the stream only up to PQUANT 8: the case with pqindex 8 sends it, the one
        // with pqindex 11 must not, or the later fields would be read two bits off.
        if (c.overlap && pquant <= 8) w.put(0b10, 2); // CONDOVER: every macroblock
        vc1test::PutTransAcFrm(w, 0);
        vc1test::PutTransAcFrm(w, 0);
        w.bit(0);
        // Raw ACPRED in the picture header means that the flag itself stands in each macroblock;
        // this callback writes it and returns the macroblock's quantiser.
        vc1test::PutIntraMacroblocks(w, rng, io, mbCols, mbRows, [pquant](BitWriter& bw, vc1test::Random& r, int, int) {
            bw.bit(r.chance(50)); // ACPRED
            return pquant;
        });
        w.put(0, 8);
        return Unit(w);
    };
    vc1test::POptions o;
    o.pqindex = o.pquant = pquant;
    // Must match what tail sends: without VSTRANSFORM there is no TTMBF bit in the header and the
    // writer works as if it were set.
    o.ttmbf = !c.vstransform || c.ttmbf;
    o.mix.mix.maxCoefficients = 4;
    o.mix.fourMvPercent = c.fourMvPercent;
    // The closing header fields that P and B pictures share. TTMBF and TTFRM are present only with
    // VSTRANSFORM, and TTFRM only when TTMBF is 1.
    auto tail = [&](BitWriter& w) {
        if (c.vstransform) {
            w.bit(c.ttmbf);
            if (c.ttmbf) w.put(0, 2);
        }
        w.bit(0); // TRANSACFRM
        w.bit(0); // TRANSDCTAB
    };
    auto pPicture = [&](bool intensity, int rnd) {
        BitWriter w;
        w.bit(0); // PTYPE: P
        w.bit(static_cast<uint32_t>(rnd));
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex);
        // MVRANGE, present only with EXTENDED_MV; the single 0 bit is the default range.
        if (c.extendedMv) w.bit(0);
        // The MVMODE codes below, 1 for one vector and 01 for mixed, hold for PQUANT up to 12.
        // Above that the standard gives the same bits other meanings, so a case with a higher
        // pqindex would need other codes.
        const bool mixed = c.pMvMode == kVc1MvMixed;
        if (intensity) {
            w.put(0b0001, 4);               // MVMODE: intensity compensation
            w.put(mixed ? 0b01 : 0b1, mixed ? 2 : 1); // MVMODE2
            // The scale is (36 + 32) / 64, and a LUMSHIFT above 31 counts as the value minus 64,
            // so 60 shifts by -4.
            w.put(36, 6);                   // LUMSCALE
            w.put(60, 6);                   // LUMSHIFT (negative)
        } else {
            w.put(mixed ? 0b01 : 0b1, mixed ? 2 : 1);
        }
        // MVTYPEMB raw, a field that only mixed-MV pictures have.
        if (mixed) w.put(0, 5);
        w.put(0, 5); // SKIPMB raw
        w.put(0, 2);
        w.put(0, 2);
        tail(w);
        vc1test::POptions po = o;
        po.mvMode = c.pMvMode;
        vc1test::PWriter writer(po, mbCols, mbRows, false);
        writer.write(w, rng);
        w.put(0, 8);
        return Unit(w);
    };
    // fraction is an index into the BFRACTION codes, not a fraction: 0 is 1/2, 1 is 1/3, 4 is 3/4.
    auto bPicture = [&](int fraction) {
        BitWriter w;
        w.put(0b10, 2); // PTYPE: B
        w.bit(0);       // RNDCTRL
        vc1test::PutBFraction(w, fraction);
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex);
        if (c.extendedMv) w.bit(0);
        w.bit(1);    // MVMODE: quarter sample
        w.put(0, 5); // DIRECTMB raw
        w.put(0, 5); // SKIPMB raw
        w.put(0, 2);
        w.put(0, 2);
        tail(w);
        vc1test::POptions bo = o;
        // Has to agree with the quarter-sample MVMODE bit written above, since the writer codes
        // its vectors by this option.
        bo.mvMode = kVc1Mv1;
        vc1test::BWriter writer(bo, vc1test::BMix{}, mbCols, mbRows);
        writer.write(w, rng);
        w.put(0, 8);
        return Unit(w);
    };
    // Display time of the newest anchor. An anchor is sent before the B picture shown ahead of it,
    // so the first group sends 0.08 and then 0.04, and t moves on to 0.08.
    double t = 0;
    f.packets.push_back(intraPicture(false));
    f.times.push_back(t);
    for (int g = 0; g < c.groups; ++g) {
        f.packets.push_back(pPicture(false, g & 1));
        f.times.push_back(t + 0.08);
        f.packets.push_back(c.bi && (g & 1) ? intraPicture(true) : bPicture(g & 1 ? 1 : 0));
        f.times.push_back(t + 0.04);
        t += 0.08;
        if (c.intensity) {
            // An intensity-compensated P picture and a B picture after it.
            const double step = c.biBeforeB ? 0.12 : 0.08;
            f.packets.push_back(pPicture(true, 1));
            f.times.push_back(t + step);
            if (c.biBeforeB) {
                f.packets.push_back(intraPicture(true));
                f.times.push_back(t + 0.04);
            }
            f.packets.push_back(bPicture(c.biBeforeB ? 2 : 4));
            f.times.push_back(t + step - 0.04);
            t += step;
        }
        // A skipped P picture is nothing but its four-bit type. No B picture precedes it in
        // display order, so it comes 0.04 after the last anchor.
        if (c.skippedP) {
            BitWriter w;
            w.put(0b1111, 4);
            f.packets.push_back(Unit(w));
            f.times.push_back(t + 0.04);
            t += 0.04;
        }
    }
    return f;
}

// Brings both decoders' pictures to one layout without padding: luma, then Cb, then Cr. stride and
// rows are those of the buffer and may exceed the picture, and the chroma starts after rows lines,
// not after height lines. A 64 x 48 picture gives 3072 + 768 + 768 bytes.
std::vector<uint8_t> Planar(const uint8_t* nv12, uint32_t stride, uint32_t rows, uint32_t width, uint32_t height) {
    std::vector<uint8_t> planar;
    for (uint32_t y = 0; y < height; ++y)
        planar.insert(planar.end(), nv12 + size_t{y} * stride, nv12 + size_t{y} * stride + width);
    const uint8_t* chroma = nv12 + size_t{stride} * rows;
    for (int plane = 0; plane < 2; ++plane)
        for (uint32_t y = 0; y < height / 2; ++y)
            for (uint32_t x = 0; x < width / 2; ++x)
                planar.push_back(chroma[size_t{y} * stride + 2 * x + plane]);
    return planar;
}

Vc1PictureDecoders AdvancedDecoders() {
    Vc1PictureDecoders d;
    d.intra = DecodeVc1IntraPicture;
    d.predicted = DecodeVc1PPicture;
    d.bidirectional = [](const uint8_t* b, size_t n, const Vc1SequenceHeader& s, const Vc1EntryPoint& e,
                         const Vc1PictureHeader& h, const Vc1Picture& past, const Vc1Picture& future,
                         Vc1IntensityState& intensity, Vc1Picture& out) {
        return DecodeVc1BPicture(b, n, s, e, h, past, future, intensity, out);
    };
    return d;
}

void Check(const AdvancedCase& c) {
    gWithoutStartCodes = c.withoutStartCodes;
    const AdvancedFilm f = MakeFilm(c);
    // Cleared before the first ASSERT, which may leave the function, so the setting cannot reach
    // the next case.
    gWithoutStartCodes = false;
    platform::SystemVideoDecoder codec;
    std::string error;
    ASSERT_TRUE(codec.open(platform::SystemVideoCodec::Vc1, c.width, c.height, f.codecPrivate, 1, &error, true))
        << error;
    std::vector<std::vector<uint8_t>> reference;
    platform::Nv12Picture picture;
    for (const std::vector<uint8_t>& p : f.packets) {
        codec.send(p.data(), p.size(), -1, false);
        while (codec.receive(picture))
            reference.push_back(Planar(picture.bytes.data(), picture.stride, picture.allocHeight, c.width, c.height));
    }
    // The reference decoder holds an anchor back until the B pictures before it are out; the end
    // signal releases the last one.
    codec.sendEnd();
    while (codec.receive(picture))
        reference.push_back(Planar(picture.bytes.data(), picture.stride, picture.allocHeight, c.width, c.height));
    ASSERT_EQ(reference.size(), f.packets.size()) << c.name;

    // The comparison reads the frames' nv12 bytes, so the setting must be on before the first
    // decode; it goes back to off after the drain.
    SetGpuConvertsNv12(true);
    auto decoder = CreateVc1DecoderWith(c.width, c.height, f.codecPrivate, AdvancedDecoders());
    ASSERT_NE(decoder, nullptr);
    std::vector<VideoFrame> frames;
    for (size_t i = 0; i < f.packets.size(); ++i)
        EXPECT_TRUE(decoder->decode(f.packets[i].data(), f.packets[i].size(), f.times[i], false, frames))
            << c.name << " packet " << i;
    decoder->drain(frames);
    SetGpuConvertsNv12(false);
    ASSERT_EQ(frames.size(), reference.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The times are sums of 0.04 and 0.08, so they are compared with a small tolerance. Frame
        // i belongs at 0.04 * i because the film leaves no gap.
        EXPECT_NEAR(frames[i].pts, 0.04 * static_cast<double>(i), 1e-9) << c.name << " picture " << i;
        // Our rows have no padding, so stride and rows are the picture's own width and height.
        const std::vector<uint8_t> ours = Planar(frames[i].nv12.data(), c.width, c.height, c.width, c.height);
        // first equal to ours.size() means that no difference has been found yet.
        size_t differing = 0, first = ours.size();
        for (size_t j = 0; j < ours.size() && j < reference[i].size(); ++j)
            if (ours[j] != reference[i][j]) {
                ++differing;
                if (first == ours.size()) first = j;
            }
        EXPECT_EQ(differing, 0u) << c.name << " picture " << i << " (display order), first at " << first;
    }
}

TEST(Vc1AdvancedProfile, PicturesEqualLibavcodecInDisplayOrder) {
    const AdvancedCase cases[] = {
        {.name = "intra, P and B pictures"},
        {.name = "mixed-MV P pictures, variable transforms, loop filter", .loopFilter = true, .vstransform = true,
         .pqindex = 9, .pMvMode = kVc1MvMixed, .fourMvPercent = 40, .ttmbf = false},
        {.name = "intensity compensation reaching the B picture", .intensity = true},
        // A BI picture between the anchors leaves the mapping to the B picture after it.
        {.name = "intensity compensation reaching a B picture after a BI picture", .intensity = true,
         .biBeforeB = true},
        {.name = "skipped P pictures, BI pictures", .skippedP = true, .bi = true},
        {.name = "overlap, extended MV, 176x120", .width = 176, .height = 120, .overlap = true, .extendedMv = true,
         .pqindex = 11},
        // The coded height is not a whole number of macroblocks: vectors reach below it into replicated samples.
        {.name = "176x120", .width = 176, .height = 120, .pMvMode = kVc1MvMixed, .fourMvPercent = 30},
        {.name = "conditional overlap of intra pictures below PQUANT 9", .overlap = true, .pqindex = 8},
        {.name = "pictures without frame start codes", .skippedP = true, .withoutStartCodes = true},
    };
    for (const AdvancedCase& c : cases)
        Check(c);
}

} // namespace

// B and BI pictures of the test encoder through the VC-1 decoder object against libavcodec (the reference): every
// picture bit-exact, in display order, with the times of display order.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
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

// Settings of one WMV3 film. The film consists of an intra picture and then groups pairs of an
// anchor and a B picture, so 4 groups give 9 packets.
struct BCase {
    const char* name;
    uint32_t width = 64, height = 48;
    bool loopFilter = false, vstransform = false, overlap = false;
    int pqindex = 6;
    int pMvMode = kVc1Mv1;
    bool quarterB = true;
    bool ttmbf = true;
    int ttfrm = 0;
    int fourMvPercent = 0;
    vc1test::BMix mix{};
    bool bi = false; // every other B picture is a BI picture
    int groups = 4;  // P B pairs after the intra picture
    // The P anchors compensate the intensity of their reference with LUMSCALE, LUMSHIFT when set.
    bool intensity = false;
    // For a nonzero LUMSCALE a luma sample is scaled by (lumscale + 32) / 64 and then shifted: the
    // defaults turn 64 into 72 + 5 = 77. LUMSCALE 0 is a special case of the standard that inverts
    // the samples.
    int lumscale = 40, lumshift = 5;
};

// packets[i] and times[i] belong together. The headers are kept because the pictures have been
// coded to fit them.
struct BFilm {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets; // decoding order
    std::vector<double> times;                 // display times, in decoding order
};

BFilm MakeFilm(const BCase& c) {
    BFilm f;
    vc1test::StructC sc;
    sc.profile = 1;
    sc.loopFilter = c.loopFilter;
    sc.vstransform = c.vstransform;
    sc.overlap = c.overlap;
    sc.quantizer = 3;
    sc.maxBFrames = 1;
    f.codecPrivate = vc1test::StructCBytes(sc);
    // s and e are parsed back from the bytes that both decoders get, so the picture headers
    // written below follow the very same settings.
    EXPECT_TRUE(ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), f.s, f.e));
    // The sequence header bytes carry no picture size, so it is set from the case.
    f.e.codedWidth = c.width;
    f.e.codedHeight = c.height;
    const int mbCols = static_cast<int>((c.width + 15) / 16), mbRows = static_cast<int>((c.height + 15) / 16);
    const int pquant = c.pqindex;
    vc1test::Random rng;
    // The fixed state makes the film of a case the same on each run; the damage test relies on it
    // for the failures to repeat.
    rng.state = 31337;
    vc1test::IntraOptions io;
    io.pqindex = io.pquant = pquant;
    auto intraLayer = [&](BitWriter& w) {
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex);
        vc1test::PutTransAcFrm(w, 0);
        vc1test::PutTransAcFrm(w, 0);
        w.bit(0);
        vc1test::PutIntraMacroblocks(w, rng, io, mbCols, mbRows);
    };
    {
        BitWriter w;
        // The two-bit frame counter that starts a WMV3 picture here; it stays 0 throughout the
        // film.
        w.put(0, 2);
        w.put(0b01, 2); // PTYPE: I
        w.put(0, 7);
        intraLayer(w);
        w.put(0, 8);
        f.packets.push_back(w.bytes());
        f.times.push_back(0);
    }
    vc1test::POptions o;
    o.pqindex = o.pquant = pquant;
    o.ttmbf = !c.vstransform || c.ttmbf;
    // The writer may use a picture-level transform type only if the header sends one, so without
    // VSTRANSFORM it falls back to 0.
    o.ttfrm = c.vstransform ? c.ttfrm : 0;
    o.mix.mix.maxCoefficients = 4;
    o.mix.fourMvPercent = c.fourMvPercent;
    auto transform = [&](BitWriter& w) {
        if (c.vstransform) {
            w.bit(c.ttmbf);
            // Turns the writer's type number into the two-bit TTFRM code: 0, 3 and 6 become 0, 1
            // and 2, and anything else becomes 3, so ttfrm 6 goes out as 0b10.
            if (c.ttmbf) w.put(static_cast<uint32_t>(c.ttfrm == 0 ? 0 : c.ttfrm == 3 ? 1 : c.ttfrm == 6 ? 2 : 3), 2);
        }
        w.bit(0); // TRANSACFRM
        w.bit(0); // TRANSDCTAB
    };
    for (int g = 0; g < c.groups; ++g) {
        {
            BitWriter w;
            w.put(0, 2);
            w.bit(1); // PTYPE: P
            vc1test::PutQuantizer(w, f.s, f.e, c.pqindex);
            if (c.intensity) w.put(0b0001, 4); // MVMODE: intensity compensation, then MVMODE2
            // This is the MVMODE table for PQUANT up to 12, and the highest pqindex among the
            // cases is 12. With intensity compensation the same codes serve as MVMODE2, and the
            // scale and shift must come after them.
            w.put(c.pMvMode == kVc1MvMixed ? 0b01 : 0b1, c.pMvMode == kVc1MvMixed ? 2 : 1);
            if (c.intensity) {
                w.put(static_cast<uint32_t>(c.lumscale), 6);
                w.put(static_cast<uint32_t>(c.lumshift), 6);
            }
            if (c.pMvMode == kVc1MvMixed) w.put(0, 5);
            w.put(0, 5); // SKIPMB raw
            w.put(0, 2);
            w.put(0, 2);
            transform(w);
            // A copy, so the anchor's vector mode does not leak into the B picture's options,
            // which start from o again.
            vc1test::POptions po = o;
            po.mvMode = c.pMvMode;
            vc1test::PWriter writer(po, mbCols, mbRows, true);
            writer.write(w, rng);
            w.put(0, 8);
            f.packets.push_back(w.bytes());
            // The anchor is stored first but shown last in its pair: for g 0 it is due at 0.08 and
            // the B picture after it at 0.04.
            f.times.push_back(0.08 * (g + 1));
        }
        {
            // B fractions 1/2, 1/3, 3/4 and 2/5 in turn (indices 0, 1, 4, 6); films of more groups go on with
            // 5/6 and the sevenths, whose scale factors are not the rounded fractions.
            static constexpr int kFractions[10] = {0, 1, 4, 6, 10, 12, 13, 14, 15, 16};
            BitWriter w;
            w.put(0, 2);
            w.put(0b00, 2); // PTYPE: B
            // Odd groups get the BI picture, so a film of 4 groups has two of them and two
            // ordinary B pictures.
            const bool bi = c.bi && (g & 1);
            // Main profile has no picture type of its own for BI: a special BFRACTION code, index
            // 22, takes the place of the fraction and turns the B picture into a BI picture.
            vc1test::PutBFraction(w, bi ? 22 : kFractions[g % 10]);
            if (bi) {
                w.put(0, 7); // BF
                intraLayer(w);
            } else {
                vc1test::PutQuantizer(w, f.s, f.e, c.pqindex);
                w.bit(c.quarterB); // MVMODE
                w.put(0, 5);       // DIRECTMB raw
                w.put(0, 5);       // SKIPMB raw
                w.put(0, 2);
                w.put(0, 2);
                transform(w);
                vc1test::POptions bo = o;
                // Keeps the writer in step with the MVMODE bit: 1 is quarter sample, 0 is half
                // sample with bilinear filtering.
                bo.mvMode = c.quarterB ? kVc1Mv1 : kVc1MvHalfBilinear;
                vc1test::BWriter writer(bo, c.mix, mbCols, mbRows);
                writer.write(w, rng);
            }
            w.put(0, 8);
            f.packets.push_back(w.bytes());
            f.times.push_back(0.08 * (g + 1) - 0.04);
        }
    }
    return f;
}

// BPlanar (luma, Cb, Cr) pictures of a width x height film from NV12 rows of the given stride.
std::vector<uint8_t> BPlanar(const uint8_t* nv12, uint32_t stride, uint32_t rows, uint32_t width, uint32_t height) {
    std::vector<uint8_t> planar;
    for (uint32_t y = 0; y < height; ++y)
        planar.insert(planar.end(), nv12 + size_t{y} * stride, nv12 + size_t{y} * stride + width);
    // NV12 keeps Cb and Cr interleaved after all rows of the luma buffer, including those below
    // the visible picture. Even bytes are Cb and odd ones Cr, which is what adding plane picks
    // out.
    const uint8_t* chroma = nv12 + size_t{stride} * rows;
    for (int plane = 0; plane < 2; ++plane)
        for (uint32_t y = 0; y < height / 2; ++y)
            for (uint32_t x = 0; x < width / 2; ++x)
                planar.push_back(chroma[size_t{y} * stride + 2 * x + plane]);
    return planar;
}

// Decodes the same packets twice, first by the reference and then by our decoder with the WMV3
// picture functions plugged in, and compares the pictures in output order. An ASSERT leaves just
// this function, so the remaining cases still run.
void Check(const BCase& c) {
    const BFilm f = MakeFilm(c);
    platform::SystemVideoDecoder codec;
    std::string error;
    ASSERT_TRUE(codec.open(platform::SystemVideoCodec::Wmv3, c.width, c.height, f.codecPrivate, 1, &error, true))
        << error;
    std::vector<std::vector<uint8_t>> reference;
    platform::Nv12Picture picture;
    for (const std::vector<uint8_t>& p : f.packets) {
        codec.send(p.data(), p.size(), -1, false);
        // A send may release no picture or several, because of the reordering, so the output is
        // emptied after each packet.
        while (codec.receive(picture))
            reference.push_back(BPlanar(picture.bytes.data(), picture.stride, picture.allocHeight, c.width, c.height));
    }
    codec.sendEnd();
    while (codec.receive(picture))
        reference.push_back(BPlanar(picture.bytes.data(), picture.stride, picture.allocHeight, c.width, c.height));
    // Each packet must have given one picture, otherwise the index i would pair different pictures
    // below.
    ASSERT_EQ(reference.size(), f.packets.size()) << c.name;

    Vc1PictureDecoders d;
    d.intra = DecodeWmv3IntraPicture;
    d.predicted = [](const uint8_t* b, size_t n, const Vc1SequenceHeader& s, const Vc1EntryPoint& e,
                     const Vc1PictureHeader& h, const Vc1Picture& ref, Vc1IntensityState& intensity,
                     Vc1Picture& out) { return DecodeWmv3PPicture(b, n, s, e, h, ref, intensity, out); };
    d.bidirectional = [](const uint8_t* b, size_t n, const Vc1SequenceHeader& s, const Vc1EntryPoint& e,
                         const Vc1PictureHeader& h, const Vc1Picture& past, const Vc1Picture& future,
                         Vc1IntensityState& intensity, Vc1Picture& out) {
        return DecodeWmv3BPicture(b, n, s, e, h, past, future, intensity, out);
    };
    SetGpuConvertsNv12(true);
    auto decoder = CreateWmv3DecoderWith(c.width, c.height, f.codecPrivate, d);
    ASSERT_NE(decoder, nullptr);
    std::vector<VideoFrame> frames;
    for (size_t i = 0; i < f.packets.size(); ++i)
        EXPECT_TRUE(decoder->decode(f.packets[i].data(), f.packets[i].size(), f.times[i], false, frames))
            << c.name << " packet " << i;
    // The newest anchor is still waiting for a possible successor; without the drain the last
    // picture would be missing.
    decoder->drain(frames);
    SetGpuConvertsNv12(false);
    ASSERT_EQ(frames.size(), reference.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].pts, 0.04 * static_cast<double>(i), 1e-9) << c.name << " picture " << i;
        const std::vector<uint8_t> ours = BPlanar(frames[i].nv12.data(), c.width, c.height, c.width, c.height);
        size_t differing = 0, first = ours.size();
        for (size_t j = 0; j < ours.size() && j < reference[i].size(); ++j)
            if (ours[j] != reference[i][j]) {
                ++differing;
                if (first == ours.size()) first = j;
            }
        // The message is built only when the check fails, and then first is a real index, so
        // ours[first] stays in range. The x and y are meaningful for a luma byte: at width 64,
        // first 130 is x 2, y 2.
        EXPECT_EQ(differing, 0u) << c.name << " picture " << i << " (display order), first at " << first << " ours " << int(ours[first]) << " ref " << int(reference[i][first])
                                 << " (luma x " << first % c.width << " y " << first / c.width << ")";
    }
}

TEST(Vc1BPictures, Wmv3BPicturesEqualLibavcodecInDisplayOrder) {
    // Without intra macroblocks and residuals a difference points to motion vectors or prediction,
    // not to the transform.
    vc1test::BMix motionOnly;
    motionOnly.intraPercent = 0;
    motionOnly.coefPercent = 0;
    // Direct macroblocks take their vectors from the anchor, scaled by the B fraction, so this mix
    // concentrates on that scaling.
    vc1test::BMix directOnly;
    directOnly.directPercent = 100;
    directOnly.skipPercent = 50;
    const BCase cases[] = {
        {.name = "direct macroblocks only, 1-MV anchors", .mix = directOnly},
        {.name = "direct macroblocks, B fractions up to sevenths", .mix = directOnly, .groups = 10},
        {.name = "direct, forward, backward and interpolated without residuals", .mix = motionOnly},
        {.name = "every macroblock kind with residuals"},
        {.name = "half-sample bilinear B pictures", .quarterB = false},
        {.name = "mixed-MV anchors", .pMvMode = kVc1MvMixed, .fourMvPercent = 50},
        {.name = "variable transforms, loop filter", .loopFilter = true, .vstransform = true, .pqindex = 10,
         .ttmbf = false},
        {.name = "BI pictures", .bi = true},
        {.name = "176x120, overlap", .width = 176, .height = 120, .overlap = true, .pqindex = 12},
        // The forward reference of a B picture goes through the intensity mapping of its newer anchor.
        {.name = "intensity-compensated anchors", .intensity = true},
        {.name = "intensity-compensated anchors, LUMSCALE 0, motion only", .mix = motionOnly, .intensity = true,
         .lumscale = 0, .lumshift = 50},
        {.name = "intensity-compensated 4-MV anchors, BI pictures", .pMvMode = kVc1MvMixed, .fourMvPercent = 50,
         .bi = true, .intensity = true},
    };
    for (const BCase& c : cases)
        Check(c);
}

// Damaged packets (cut short or with bits flipped) in the first half of a film whose second half starts with an
// intra picture: no crash, and from that intra picture on the pictures equal those of the undamaged film.
TEST(Vc1BPictures, DamagedPacketsRecoverAtTheNextIntraPicture) {
    BCase c{.name = "damaged", .loopFilter = true, .vstransform = true, .pqindex = 10, .pMvMode = kVc1MvMixed,
            .ttmbf = false, .fourMvPercent = 40, .bi = true};
    const BFilm half = MakeFilm(c);
    std::vector<std::vector<uint8_t>> packets = half.packets;
    std::vector<double> times = half.times;
    // Puts the second half after the first in display time: with 4 groups the first ends at 0.32
    // and the second starts at 0.40.
    const double length = 0.08 * (c.groups + 1);
    for (size_t i = 0; i < half.packets.size(); ++i) {
        packets.push_back(half.packets[i]);
        times.push_back(half.times[i] + length);
    }
    // Starts a new decoder on each call, so no state passes from one seed to the next. The result
    // of decode is ignored, since a damaged packet may be refused.
    auto decodeAll = [&](const std::vector<std::vector<uint8_t>>& input) {
        SetGpuConvertsNv12(true);
        auto decoder = CreateWmv3Decoder(c.width, c.height, half.codecPrivate);
        std::vector<VideoFrame> frames;
        for (size_t i = 0; i < input.size(); ++i)
            decoder->decode(input[i].data(), input[i].size(), times[i], false, frames);
        decoder->drain(frames);
        SetGpuConvertsNv12(false);
        return frames;
    };
    const std::vector<VideoFrame> clean = decodeAll(packets);
    ASSERT_EQ(clean.size(), packets.size());
    // Number of pictures in the undamaged second half, 9 here.
    const size_t tail = half.packets.size();
    for (uint32_t seed = 1; seed <= 90; ++seed) {
        std::vector<std::vector<uint8_t>> bad = packets;
        // The remainder keeps the damage within the first half, and 0 picks its intra picture.
        const size_t victim = seed % half.packets.size();
        bad[victim] = videotest::Damaged(bad[victim], seed);
        // Every fourth seed spoils two packets. The index wraps round, so with victim 8 the other
        // one is packet 0 and the second half stays untouched.
        if (seed % 4 == 0) bad[(victim + 1) % half.packets.size()] = videotest::Damaged(bad[victim], seed + 1000);
        const std::vector<VideoFrame> frames = decodeAll(bad);
        // A damaged packet may give no picture, so the total can fall short of the undamaged run.
        // This check also keeps the unsigned subtraction below from wrapping.
        ASSERT_GE(frames.size(), tail) << "seed " << seed;
        for (size_t i = 0; i < tail; ++i) {
            // Both lists are counted from their end, where the second half lies whatever was lost
            // before it: with 16 frames against 18, picture 0 is compared at indices 7 and 9.
            const VideoFrame& a = frames[frames.size() - tail + i];
            const VideoFrame& b = clean[clean.size() - tail + i];
            EXPECT_EQ(a.nv12, b.nv12) << "seed " << seed << " picture " << i << " of the second half";
            EXPECT_DOUBLE_EQ(a.pts, b.pts) << "seed " << seed;
        }
    }
}

} // namespace

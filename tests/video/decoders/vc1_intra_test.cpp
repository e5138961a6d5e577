// Intra pictures of the test encoder decoded by our VC-1 decoder and by libavcodec (the reference): every picture
// must be bit-exact. The table of streams covers Simple and Main profile, each AC coding set for luma and chroma,
// both DC tables, DC escapes at the quantizers that code the DC differently, every coefficient escape mode, AC
// prediction, the uniform and non-uniform quantizers, HALFQP, overlap smoothing, the loop filter and odd sizes.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/vc1_intra.h"
#include "video/decoders/vc1_macroblock_writer.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/decoders/vc1_reference_pictures.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using vc1test::Cropped;
using vc1test::FirstDifference;
using vc1test::Reference;

using namespace video;
using vc1test::BitWriter;

// Checks intra decoding by building a synthetic film for each table row and giving the same bytes
// to our decoder and to Reference. A Make function turns a row into sequence and entry headers,
// codec private bytes and one packet per picture; the macroblock content comes from a fixed-seed
// generator. The film keeps the headers because our decoder takes them parsed, while Reference
// reads them from the private bytes, so the two forms must agree. Simple and Main rows go through
// the WMV3 parser and decoder, Advanced rows through the VC-1 ones, and both tests compare the
// cropped pictures by index.
struct IntraCase {
    const char* name;
    uint32_t width = 64, height = 48;
    bool simple = false;
    uint32_t quantizer = 0; // 0 implicit, 1 explicit with PQUANTIZER, 2 non-uniform, 3 uniform
    bool overlap = false, loopFilter = false;
    // Indexes a 32-entry table when the quantizer is implicit, so it must stay within 0..31.
    int pqindex = 6;
    bool halfqp = false;
    bool uniformBit = true; // PQUANTIZER when the quantizer is explicit
    int transacfrm = 0, transacfrm2 = 0, transdctab = 0;
    uint32_t maxBFrames = 0;
    bool extendedMv = false;
    vc1test::CoefficientMix mix{};
    // Each DC differential is drawn from -maxDc..maxDc. The rows at quantizers 1 and 2 raise it,
    // since there the code symbol is only about a quarter or half of the value: at quantizer 1 a
    // difference of 40 is symbol 10 plus two extra bits.
    int maxDc = 6;
    // Percentage of nonzero DC differentials written with the escape code even though a normal
    // symbol would fit.
    int dcEscape = 5;
};

int PquantOf(const IntraCase& c) {
    // Implicit mode maps PQINDEX to PQUANT and falls back after 8: index 8 gives 8, index 9 gives
    // 6, index 12 gives 9. In the other modes the index is the quantizer itself.
    static constexpr int kImplicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};
    return c.quantizer == 0 ? kImplicit[c.pqindex] : c.pqindex;
}

// The headers are parsed back from codecPrivate, so our decoder works from the same sequence
// settings as the reference.
struct Wmv3Film {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets;
};

// Writes the picture header fields in bitstream order and then the macroblock layer. An optional
// field must appear exactly when the sequence header enables it, or each later bit is read out of
// place.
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
    // EXPECT is used because a fatal ASSERT needs a function returning void, and this one returns
    // the film.
    EXPECT_TRUE(ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), f.s, f.e)) << c.name;
    // The size is filled in after the parse, from the row; Reference is given the same width and
    // height as arguments.
    f.e.codedWidth = c.width;
    f.e.codedHeight = c.height;
    // Partly filled macroblocks count as whole ones: 360 pixels need 23 columns and 120 lines need
    // 8 rows.
    const int mbCols = static_cast<int>((c.width + 15) / 16), mbRows = static_cast<int>((c.height + 15) / 16);
    vc1test::Random rng;
    // A fixed seed makes a failure repeatable. The generator lives outside the loop, so the three
    // pictures of a film get different content.
    rng.state = 12345;
    for (int i = 0; i < pictures; ++i) {
        BitWriter w;
        w.put(0, 2); // FRMCNT
        w.bit(0);    // PTYPE: I
        // With B frames enabled the picture type takes a second bit: 01 is I, while a single 1 is
        // P and 00 is B.
        if (c.maxBFrames) w.bit(1);
        w.put(0, 7); // BF
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex, c.halfqp, c.uniformBit);
        // MVRANGE is present whenever extended motion vectors are enabled, even in an intra
        // picture; 0 is its one-bit code for the default range.
        if (c.extendedMv) w.bit(0);
        vc1test::IntraOptions o;
        o.pqindex = c.pqindex;
        // The writer needs both numbers: pqindex picks the default AC sets, pquant the form of the
        // DC differentials and of the escape level size. With implicit PQINDEX 12 the sets are the
        // low-motion ones (12 is above 8), and PQUANT is 9.
        o.pquant = PquantOf(c);
        o.halfqp = c.halfqp;
        o.transacfrm = c.transacfrm;
        o.transacfrm2 = c.transacfrm2;
        o.transdctab = c.transdctab;
        o.mix = c.mix;
        o.maxDcDifferential = c.maxDc;
        o.dcEscapePercent = c.dcEscape;
        // Chroma comes first: transacfrm selects the chroma AC set and transacfrm2 the luma set.
        vc1test::PutTransAcFrm(w, c.transacfrm);
        vc1test::PutTransAcFrm(w, c.transacfrm2);
        w.bit(c.transdctab);
        // Without a callback the writer puts one ACPRED bit after each CBPCY and keeps the picture
        // quantizer for the whole picture.
        vc1test::PutIntraMacroblocks(w, rng, o, mbCols, mbRows);
        w.put(0, 8);
        f.packets.push_back(w.bytes());
    }
    return f;
}

TEST(Vc1IntraPictures, Wmv3IntraPicturesEqualLibavcodec) {
    vc1test::CoefficientMix plain;
    // With zero percentages no draw falls in an escape range, so each coefficient uses a plain
    // code.
    plain.escape1 = plain.escape2 = plain.escape3 = 0;
    vc1test::CoefficientMix escapes;
    // A draw of 0..99 picks the kind: 0..24 is mode 3, 25..49 mode 2, 50..74 mode 1 and the rest
    // plain.
    escapes.escape1 = escapes.escape2 = escapes.escape3 = 25;
    // Designated initializers must follow the field order of IntraCase. Rows that set no mix still
    // get 10 percent of each escape mode.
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
        // Must hold before reference[i] is used below. A failed ASSERT also ends the test, so
        // later rows do not run.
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

// The default quantizer is uniform, so PQUANT equals pqindex, 6 unless set. An overlap row
// therefore writes CONDOVER unless it raises pqindex above 8.
struct AdvancedIntraCase {
    const char* name;
    uint32_t width = 64, height = 48;
    uint32_t quantizer = 3;
    bool overlap = false, loopFilter = false;
    int pqindex = 6;
    bool halfqp = false;
    int condover = 0; // written when OVERLAP is on and PQUANT is at most 8: 0 none, 1 all, 2 by OVERFLAGS
    bool rawPlanes = true; // ACPRED (and OVERFLAGS) raw in the macroblock layer, else all-zero Norm-2 planes
    // 0 keeps one quantizer per picture, 1 writes the choice in each picture header, 2 goes
    // straight to PQDIFF.
    uint32_t dquant = 0;
    // dqprofile 0 is all four edges, 1 two adjacent edges, 2 one edge, 3 every macroblock. edge is
    // written only for profiles 1 and 2.
    int dqprofile = 0, edge = 0;
    // Matters only with dqprofile 3: true gives each macroblock one bit to choose between two
    // quantizers, false gives it a quantizer of its own.
    bool dqbilevel = false;
    int pqdiff = 2; // ALTPQUANT = PQUANT + pqdiff + 1, or ABSPQ when 7
    int abspq = 3;
    int transacfrm = 0, transacfrm2 = 0, transdctab = 0;
    vc1test::CoefficientMix mix{};
};

// Here the headers are filled in by hand and codecPrivate is made from them, the reverse of
// Wmv3Film.
struct AdvancedFilm {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets;
};

void PutPlaneAllZero(BitWriter& w, int mbCols, int mbRows) {
    // Norm-2 without INVERT: one 0 per pair, and a raw bit for an odd last element.
    w.bit(0);
    w.put(0b10, 2);
    // The plane has one element per macroblock: 176x120 gives 11 x 8 = 88, so 44 zero bits and no
    // odd one.
    const int n = mbCols * mbRows;
    for (int i = 0; i + 1 < n; i += 2)
        w.bit(0);
    if (n & 1) w.bit(0);
}

AdvancedFilm MakeAdvancedIntraFilm(const AdvancedIntraCase& c, int pictures) {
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
    f.e.DQUANT = c.dquant;
    f.e.QUANTIZER = c.quantizer;
    f.e.codedWidth = c.width;
    f.e.codedHeight = c.height;
    // Must come after the header fields are set; a later change would reach our decoder but not
    // the reference.
    f.codecPrivate = vc1test::AdvancedCodecPrivate(f.s, f.e, true);
    const int mbCols = static_cast<int>((c.width + 15) / 16), mbRows = static_cast<int>((c.height + 15) / 16);
    // Only the two fields that PquantOf reads are filled in.
    IntraCase plain;
    plain.quantizer = c.quantizer;
    plain.pqindex = c.pqindex;
    const int pquant = PquantOf(plain);
    // With PQUANT 6 and pqdiff 2 the alternative quantizer is 9; pqdiff 7 takes abspq instead,
    // whatever PQUANT is.
    const int altpquant = c.pqdiff == 7 ? c.abspq : pquant + c.pqdiff + 1;
    // Makes the writer code the escape level size in its 3-bit form even when PQUANT is above 7.
    // Decoders choose the form by the same rule, so this must match the DQUANT fields written
    // below.
    const bool dquantFrame = c.dquant == 2 || c.dquant == 1;
    vc1test::Random rng;
    rng.state = 777;
    for (int i = 0; i < pictures; ++i) {
        BitWriter w;
        w.put(0b110, 3); // PTYPE: I
        w.bit(0);        // RNDCTRL
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex, c.halfqp, true);
        // A raw plane has only its mode here; its bits follow CBPCY in each macroblock, written by
        // the callback below.
        if (c.rawPlanes)
            w.put(0, 5); // ACPRED: INVERT 0, raw
        else
            PutPlaneAllZero(w, mbCols, mbRows);
        // CONDOVER exists only in this range. At PQUANT 9 and above overlap needs no further
        // signal, so writing the field would shift the rest of the header.
        if (c.overlap && pquant <= 8) {
            if (c.condover == 0)
                w.bit(0);
            else
                w.put(c.condover == 1 ? 0b10 : 0b11, 2);
            if (c.condover == 2) {
                if (c.rawPlanes)
                    w.put(0, 5);
                else
                    PutPlaneAllZero(w, mbCols, mbRows);
            }
        }
        vc1test::PutTransAcFrm(w, c.transacfrm);
        vc1test::PutTransAcFrm(w, c.transacfrm2);
        w.bit(c.transdctab);
        if (c.dquant == 1) {
            w.bit(1); // DQUANTFRM
            w.put(static_cast<uint32_t>(c.dqprofile), 2);
            if (c.dqprofile == 1 || c.dqprofile == 2) w.put(static_cast<uint32_t>(c.edge), 2);
            if (c.dqprofile == 3) w.bit(c.dqbilevel);
        }
        // PQDIFF is left out when each macroblock codes its own quantizer, as no picture-wide
        // alternative is then used.
        if (c.dquant == 2 || (c.dquant == 1 && (c.dqprofile != 3 || c.dqbilevel))) {
            w.put(static_cast<uint32_t>(c.pqdiff), 3);
            if (c.pqdiff == 7) w.put(static_cast<uint32_t>(c.abspq), 5);
        }
        vc1test::IntraOptions o;
        o.pqindex = c.pqindex;
        o.pquant = pquant;
        o.halfqp = c.halfqp;
        o.transacfrm = c.transacfrm;
        o.transacfrm2 = c.transacfrm2;
        o.transdctab = c.transdctab;
        o.mix = c.mix;
        const bool overflagsRaw = c.rawPlanes && c.overlap && pquant <= 8 && c.condover == 2;
        // Runs after CBPCY in each macroblock. The bits must go out in the order ACPRED,
        // OVERFLAGS, quantizer; the returned value decides how the macroblock's DC differentials
        // are coded, so it must equal the quantizer a decoder derives.
        auto after = [&](BitWriter& bw, vc1test::Random& r, int mbX, int mbY) {
            if (c.rawPlanes) bw.bit(r.chance(50));
            if (overflagsRaw) bw.bit(r.chance(50));
            // DQUANT 2 names an edge quantizer that libavcodec does not apply.
            if (!dquantFrame || c.dquant == 2) return pquant;
            if (c.dquant == 1 && c.dqprofile == 3) {
                if (c.dqbilevel) {
                    const bool alt = r.chance(50);
                    bw.bit(alt);
                    return alt ? altpquant : pquant;
                }
                // 0..6 is added to PQUANT, and 7 announces a five-bit absolute quantizer, drawn
                // from 1..31.
                const int mqdiff = r.range(0, 7);
                bw.put(static_cast<uint32_t>(mqdiff), 3);
                if (mqdiff == 7) {
                    const int absmq = r.range(1, 31);
                    bw.put(static_cast<uint32_t>(absmq), 5);
                    return absmq;
                }
                // A sum above 31 becomes 1. That takes a PQUANT of at least 26; the rows using
                // this path have 5 or 6.
                return pquant + mqdiff > 31 ? 1 : pquant + mqdiff;
            }
            // Bit 0 is the left edge, bit 1 the top, bit 2 the right, bit 3 the bottom.
            int mask = 15;
            // Two neighbouring bits, wrapping round: edge 0 gives 3 (left and top), edge 2 gives
            // 12 (right and bottom), and edge 3 gives 8 | 1 = 9 (bottom and left).
            if (c.dquant == 1 && c.dqprofile == 1) mask = (3 << c.edge | 3 >> (4 - c.edge)) & 15;
            if (c.dquant == 1 && c.dqprofile == 2) mask = 1 << c.edge;
            // One matching edge is enough, so a corner is treated like the rest of its edge. At
            // 64x48, 4 x 3 macroblocks, the full mask leaves just the two middle ones at PQUANT.
            const bool onEdge = ((mask & 1) && mbX == 0) || ((mask & 2) && mbY == 0) ||
                                ((mask & 4) && mbX == mbCols - 1) || ((mask & 8) && mbY == mbRows - 1);
            return onEdge ? altpquant : pquant;
        };
        vc1test::PutIntraMacroblocks(w, rng, o, mbCols, mbRows, after, dquantFrame);
        w.put(0, 8);
        std::vector<uint8_t> unit;
        vc1test::AppendUnit(unit, kVc1FrameStartCode, w.bytes());
        f.packets.push_back(unit);
    }
    return f;
}

TEST(Vc1IntraPictures, AdvancedIntraPicturesEqualLibavcodec) {
    vc1test::CoefficientMix escapes;
    escapes.escape1 = escapes.escape2 = escapes.escape3 = 25;
    // Every row writes ACPRED; rawPlanes only decides whether its bits sit in the macroblocks or
    // in the picture header.
    const AdvancedIntraCase cases[] = {
        {.name = "raw ACPRED plane"},
        {.name = "Norm-2 ACPRED plane, 176x120", .width = 176, .height = 120, .rawPlanes = false},
        {.name = "overlap at PQUANT 9 and loop filter", .overlap = true, .loopFilter = true, .pqindex = 9},
        {.name = "overlap, CONDOVER all", .overlap = true, .condover = 1},
        {.name = "overlap, CONDOVER by raw OVERFLAGS, 360x240", .width = 360, .height = 240, .overlap = true,
         .condover = 2},
        {.name = "overlap, CONDOVER none", .overlap = true, .condover = 0},
        {.name = "DQUANT: every macroblock its own quantizer, escapes", .dquant = 1, .dqprofile = 3, .mix = escapes},
        {.name = "DQUANT: every macroblock, HALFQP", .pqindex = 5, .halfqp = true, .dquant = 1, .dqprofile = 3},
        {.name = "DQUANT: bi-level", .dquant = 1, .dqprofile = 3, .dqbilevel = true, .pqdiff = 7, .abspq = 20},
        {.name = "DQUANT: all four edges", .dquant = 1, .dqprofile = 0, .pqdiff = 4},
        {.name = "DQUANT: double edges 2", .dquant = 1, .dqprofile = 1, .edge = 2},
        {.name = "DQUANT: single edge 3, HALFQP", .pqindex = 4, .halfqp = true, .dquant = 1, .dqprofile = 2,
         .edge = 3},
        {.name = "DQUANT 2: edges at ABSPQ", .dquant = 2, .pqdiff = 7, .abspq = 2},
        {.name = "DQUANT 1: all four edges at ABSPQ 1", .dquant = 1, .pqdiff = 7, .abspq = 1},
        {.name = "non-uniform quantizer 11, mid-rate and high-motion sets", .quantizer = 2, .pqindex = 11,
         .transacfrm = 2, .transacfrm2 = 1, .transdctab = 1},
    };
    for (const AdvancedIntraCase& c : cases) {
        const AdvancedFilm f = MakeAdvancedIntraFilm(c, 3);
        const auto reference = Reference(platform::SystemVideoCodec::Vc1, c.width, c.height, f.codecPrivate, f.packets);
        ASSERT_EQ(reference.size(), f.packets.size()) << c.name;
        for (size_t i = 0; i < f.packets.size(); ++i) {
            // Skips the four-byte start code: our parser and decoder take the bare picture, while
            // the reference gets the whole unit.
            const uint8_t* payload = f.packets[i].data() + 4;
            const size_t size = f.packets[i].size() - 4;
            Vc1PictureHeader h;
            ASSERT_TRUE(ParseVc1PictureHeader(payload, size, f.s, f.e, h)) << c.name;
            Vc1Picture picture;
            ASSERT_TRUE(DecodeVc1IntraPicture(payload, size, f.s, f.e, h, picture)) << c.name << " picture " << i;
            const std::vector<uint8_t> ours = Cropped(picture, c.width, c.height);
            // A mismatch does not stop the test, so one run reports each differing picture.
            EXPECT_TRUE(ours == reference[i])
                << c.name << " picture " << i << ": " << FirstDifference(ours, reference[i], c.width, c.height);
        }
    }
}

} // namespace

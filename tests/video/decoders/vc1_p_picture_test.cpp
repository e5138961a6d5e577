// P pictures of the test encoder decoded by our VC-1 decoder and by libavcodec (the reference), every picture
// bit-exact. Each stream is an intra picture followed by P pictures whose macroblock kinds, vectors, transform types
// and options the table of cases chooses.
#include "platform/media/system_video_decoder.h"
#include "video/decoders/vc1_inter.h"
#include "video/decoders/vc1_inter_writer.h"
#include "video/decoders/vc1_intra.h"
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

// One row of a case table: each case names only the fields that differ from these defaults, which
// give a plain 64x48 film of 4x3 macroblocks. Designated initializers must follow declaration
// order, so moving a field breaks the tables below, and a new field belongs where the cases can
// name it in sequence.
struct PCase {
    const char* name;
    uint32_t width = 64, height = 48;
    bool simple = false;
    bool loopFilter = false, vstransform = false, extendedMv = false, overlap = false;
    uint32_t quantizer = 3;
    int pqindex = 6;
    bool halfqp = false;
    int mvMode = kVc1Mv1;
    bool intensity = false;
    int lumscale = 32, lumshift = 0;
    int mvrange = 0;
    int mvtab = 0, cbptab = 0;
    // Both are written only with vstransform. True gives the whole picture the transform type of
    // ttfrm; false leaves the choice to each macroblock.
    bool ttmbf = true;
    int ttfrm = 0;
    int transacfrm = 0, transdctab = 0;
    uint32_t dquant = 0; // 1: the P pictures carry macroblock quantizers as below
    int dqprofile = 3, edge = 0;
    bool dqbilevel = false;
    int altpquant = 0;
    vc1test::PMix mix{};
    int pictures = 4;
    bool skipPlaneNorm6 = false; // SKIPMB coded as a Norm-6 bitplane (else raw)
};

// Unary position of an MVMODE value in the code list for the quantizer.
int MvModePosition(int mode, int pquant, bool second) {
    // The index in a list is the number of zero bits in the code. Mixed-MV is entry 1 for a
    // quantizer up to 12, so it is written 01, but entry 4 above 12, written 0000.
    static constexpr int low[5] = {kVc1Mv1, kVc1MvMixed, kVc1MvHalf, kVc1MvIntensity, kVc1MvHalfBilinear};
    static constexpr int high[5] = {kVc1MvHalfBilinear, kVc1Mv1, kVc1MvHalf, kVc1MvIntensity, kVc1MvMixed};
    // The second code follows one that already announced intensity compensation, so these lists
    // drop that entry and need one bit less.
    static constexpr int low2[4] = {kVc1Mv1, kVc1MvMixed, kVc1MvHalf, kVc1MvHalfBilinear};
    static constexpr int high2[4] = {kVc1MvHalfBilinear, kVc1Mv1, kVc1MvHalf, kVc1MvMixed};
    const int* list = second ? (pquant <= 12 ? low2 : high2) : (pquant <= 12 ? low : high);
    for (int i = 0; i < (second ? 4 : 5); ++i)
        if (list[i] == mode) return i;
    // A mode missing from the chosen list gets position 0, the code of the first entry, so callers
    // must pass a mode the list holds.
    return 0;
}

// Writes position zeros and a closing 1, which is left out once maxBits zeros already identify the
// last code. With maxBits 4, position 3 gives 0001 and position 4 gives 0000.
void PutUnary(BitWriter& w, int position, int maxBits) {
    for (int i = 0; i < position; ++i)
        w.bit(0);
    if (position < maxBits) w.bit(1);
}

// An encoded stream in both forms the check needs: s and e for our decoder, codecPrivate for the
// reference. There is one packet per picture, the intra picture first.
struct Film {
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    std::vector<uint8_t> codecPrivate;
    std::vector<std::vector<uint8_t>> packets;
};

// Writes the headers bit by bit, so the order of the writes is the bitstream syntax and must stay
// as it is. Each option is used twice: once in the header and once in the options of the
// macroblock writer, and the two must agree or the macroblock data no longer matches its header.
Film MakeWmv3PFilm(const PCase& c) {
    Film f;
    vc1test::StructC sc;
    sc.profile = c.simple ? 0 : 1;
    sc.loopFilter = c.loopFilter;
    sc.vstransform = c.vstransform;
    sc.extendedMv = c.extendedMv;
    sc.overlap = c.overlap;
    sc.quantizer = c.quantizer;
    sc.dquant = c.dquant;
    f.codecPrivate = vc1test::StructCBytes(sc);
    // Parsing the bytes the reference also receives keeps both decoders on the same sequence
    // options. The check is non-fatal because gtest's ASSERT macros need a function returning
    // void.
    EXPECT_TRUE(ParseWmv3SequenceHeader(f.codecPrivate.data(), f.codecPrivate.size(), f.s, f.e)) << c.name;
    // The sequence options above hold no dimensions, so the size is filled in by hand; it must
    // equal the one CheckWmv3 gives the reference.
    f.e.codedWidth = c.width;
    f.e.codedHeight = c.height;
    // Partial macroblocks count as whole ones: a height of 120 gives (120 + 15) / 16 = 8 rows, a
    // width of 360 gives 23 columns.
    const int mbCols = static_cast<int>((c.width + 15) / 16), mbRows = static_cast<int>((c.height + 15) / 16);
    const int pquant = c.pqindex; // explicit quantizers only
    // The fixed seed makes every run produce the same film. The one generator serves all pictures
    // in turn, so an extra draw in an early picture changes the content of the later ones.
    vc1test::Random rng;
    rng.state = 4242;
    {
        BitWriter w;
        w.put(0, 2);
        w.bit(0);
        w.put(0, 7);
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex, c.halfqp, true);
        // The intra header carries MVRANGE too when extended vectors are on; a single 0 picks
        // range 0.
        if (c.extendedMv) w.bit(0);
        vc1test::IntraOptions o;
        o.pqindex = c.pqindex;
        o.pquant = pquant;
        // The intra header has two AC coding set choices, where the P header below writes one.
        vc1test::PutTransAcFrm(w, 0);
        vc1test::PutTransAcFrm(w, 0);
        w.bit(0);
        vc1test::PutIntraMacroblocks(w, rng, o, mbCols, mbRows);
        w.put(0, 8);
        f.packets.push_back(w.bytes());
    }
    for (int i = 0; i < c.pictures; ++i) {
        BitWriter w;
        w.put(0, 2);
        w.bit(1); // PTYPE: P
        vc1test::PutQuantizer(w, f.s, f.e, c.pqindex, c.halfqp, true);
        if (c.extendedMv) { // MVRANGE: 0, 10, 110, 111
            for (int b = 0; b < c.mvrange; ++b)
                w.bit(1);
            if (c.mvrange < 3) w.bit(0);
        }
        // Intensity compensation takes two mode codes: the first only announces it, the second
        // gives the real vector mode. At quantizer 6 with 1-MV that is 0001, then 1. The six-bit
        // LUMSHIFT is signed by wrapping, so 50 means 50 - 64 = -14.
        if (c.intensity) {
            PutUnary(w, MvModePosition(kVc1MvIntensity, pquant, false), 4);
            PutUnary(w, MvModePosition(c.mvMode, pquant, true), 3);
            w.put(static_cast<uint32_t>(c.lumscale), 6);
            w.put(static_cast<uint32_t>(c.lumshift), 6);
        } else {
            PutUnary(w, MvModePosition(c.mvMode, pquant, false), 4);
        }
        // Five zeros are a clear invert flag and the raw mode, which moves the plane's bits into
        // the macroblock layer. This plane comes before SKIPMB.
        if (c.mvMode == kVc1MvMixed) w.put(0, 5); // MVTYPEMB raw
        // Declared outside the branch because the options keep a pointer to it until the
        // macroblocks are written.
        std::vector<uint8_t> skipPlane;
        if (c.skipPlaneNorm6) {
            skipPlane.resize(static_cast<size_t>(mbCols) * mbRows);
            // The plane precedes all macroblocks, so the skip decisions are drawn here and handed
            // to the macroblock writer, which has to follow the same ones.
            for (uint8_t& skipped : skipPlane)
                skipped = rng.chance(c.mix.skipPercent) ? 1 : 0;
            vc1test::PutNorm6Plane(w, skipPlane, static_cast<uint32_t>(mbCols), static_cast<uint32_t>(mbRows));
        } else {
            w.put(0, 5); // SKIPMB raw
        }
        w.put(static_cast<uint32_t>(c.mvtab), 2);
        w.put(static_cast<uint32_t>(c.cbptab), 2);
        vc1test::POptions o;
        // The quantizer options are filled in before the rest because PutVopDquant writes its part
        // in the middle of the header.
        o.dquantFrame = c.dquant != 0;
        o.dqprofile = c.dqprofile;
        o.edge = c.edge;
        o.dqbilevel = c.dqbilevel;
        o.altpquant = c.altpquant;
        o.pquant = pquant;
        if (c.dquant) vc1test::PutVopDquant(w, o);
        if (c.vstransform) {
            w.bit(c.ttmbf);
            // Maps the transform type to its two-bit code: 0 (8x8) to 0, 3 (8x4) to 1, 6 (4x8) to
            // 2 and 7 (4x4) to 3.
            if (c.ttmbf) w.put(static_cast<uint32_t>(c.ttfrm == 0 ? 0 : c.ttfrm == 3 ? 1 : c.ttfrm == 6 ? 2 : 3), 2);
        }
        vc1test::PutTransAcFrm(w, c.transacfrm);
        w.bit(c.transdctab);
        o.pqindex = c.pqindex;
        o.pquant = pquant;
        o.halfqp = c.halfqp;
        o.mvMode = c.mvMode;
        o.mvrange = c.mvrange;
        o.mvtab = c.mvtab;
        o.cbptab = c.cbptab;
        // Without variable transforms the header has no transform fields, so the writer is told of
        // a picture-wide type 0, whatever the case says.
        o.ttmbf = !c.vstransform || c.ttmbf;
        o.ttfrm = c.vstransform ? c.ttfrm : 0;
        o.transacfrm = c.transacfrm;
        o.transdctab = c.transdctab;
        o.mix = c.mix;
        if (c.skipPlaneNorm6) o.skipPlane = &skipPlane;
        vc1test::PWriter writer(o, mbCols, mbRows, true);
        writer.write(w, rng);
        w.put(0, 8);
        f.packets.push_back(w.bytes());
    }
    return f;
}

// The reference decodes the whole film at once, ours picture by picture, each P picture predicting
// from our own previous output. One wrong picture can therefore spoil those after it, and the
// first reported difference is the one to look into.
void CheckWmv3(const PCase& c) {
    const Film f = MakeWmv3PFilm(c);
    const auto reference = Reference(platform::SystemVideoCodec::Wmv3, c.width, c.height, f.codecPrivate, f.packets);
    // Fatal, since the loop indexes the reference pictures by packet number.
    ASSERT_EQ(reference.size(), f.packets.size()) << c.name;
    // These profiles send no rounding bit; the parser derives RNDCTRL from the previous picture's
    // value, so it has to be carried from header to header.
    bool rounding = false;
    Vc1Picture previous;
    for (size_t i = 0; i < f.packets.size(); ++i) {
        const std::vector<uint8_t>& p = f.packets[i];
        Vc1PictureHeader h;
        ASSERT_TRUE(ParseWmv3PictureHeader(p.data(), p.size(), f.s, f.e, rounding, h)) << c.name;
        rounding = h.RNDCTRL;
        Vc1Picture picture;
        Vc1IntensityState intensity; // films without B pictures: each P picture starts without a mapping
        ResetVc1Intensity(intensity);
        const bool ok = h.type == kVc1PictureI
                            ? DecodeWmv3IntraPicture(p.data(), p.size(), f.s, f.e, h, picture)
                            : DecodeWmv3PPicture(p.data(), p.size(), f.s, f.e, h, previous, intensity, picture);
        // Fatal, because a picture that failed to decode cannot serve as reference for the next.
        ASSERT_TRUE(ok) << c.name << " picture " << i;
        // Decoded planes cover whole macroblocks, 176x128 for a 176x120 film, so the padding is
        // cut off before comparing.
        const std::vector<uint8_t> ours = Cropped(picture, c.width, c.height);
        EXPECT_TRUE(ours == reference[i])
            << c.name << " picture " << i << ": " << FirstDifference(ours, reference[i], c.width, c.height);
        // Comes after the comparison, as the move gives up the picture's planes.
        previous = std::move(picture);
    }
}

// Percentages for the random macroblock choices. A case with a fourMv share above 0 also sets
// kVc1MvMixed, the mode that permits four vectors in a macroblock.
vc1test::PMix Mix(int skip, int fourMv, int intra, int coef) {
    vc1test::PMix m;
    m.skipPercent = skip;
    m.fourMvPercent = fourMv;
    m.intraPercent = intra;
    m.coefPercent = coef;
    m.mix.maxCoefficients = 4;
    return m;
}

// Intra and coefficient shares are 0 in every case, so a difference here points to vectors,
// skipping or motion compensation rather than to residuals.
TEST(Vc1PPictures, Wmv3MotionOnly) {
    const PCase cases[] = {
        {.name = "1-MV quarter-sample, vectors only", .mix = Mix(20, 0, 0, 0)},
        {.name = "1-MV half-sample bicubic", .mvMode = kVc1MvHalf, .mix = Mix(20, 0, 0, 0)},
        {.name = "1-MV half-sample bilinear", .mvMode = kVc1MvHalfBilinear, .mix = Mix(20, 0, 0, 0)},
        {.name = "mixed-MV", .mvMode = kVc1MvMixed, .mix = Mix(20, 50, 0, 0)},
        // Skipped macroblocks in a Norm-6 plane: 2x3 tiles (4x3 macroblocks), 3x2 tiles with a column-skipped
        // column (5x2), and 3x2 tiles with row 0 row-skipped (3x3).
        {.name = "SKIPMB Norm-6, 2x3 tiles", .mix = Mix(40, 0, 0, 0), .skipPlaneNorm6 = true},
        {.name = "SKIPMB Norm-6, 3x2 tiles and a skipped column", .width = 80, .height = 32, .mix = Mix(40, 0, 0, 0),
         .skipPlaneNorm6 = true},
        {.name = "SKIPMB Norm-6, 3x2 tiles and a skipped row", .width = 48, .height = 48, .mix = Mix(40, 0, 0, 0),
         .skipPlaneNorm6 = true},
    };
    for (const PCase& c : cases)
        CheckWmv3(c);
}

// Cases with a ttfrm keep ttmbf true and so use one transform type throughout; those with ttmbf
// false vary it by macroblock.
TEST(Vc1PPictures, Wmv3Residuals) {
    const PCase cases[] = {
        {.name = "8x8 residuals", .mix = Mix(10, 0, 0, 70)},
        {.name = "intra macroblocks", .mix = Mix(10, 0, 30, 50)},
        {.name = "per-macroblock transform types", .vstransform = true, .ttmbf = false, .mix = Mix(10, 0, 0, 70)},
        {.name = "picture transform 8x4", .vstransform = true, .ttfrm = 3, .mix = Mix(10, 0, 0, 70)},
        {.name = "picture transform 4x8", .vstransform = true, .ttfrm = 6, .mix = Mix(10, 0, 0, 70)},
        {.name = "picture transform 4x4", .vstransform = true, .ttfrm = 7, .mix = Mix(10, 0, 0, 70)},
        {.name = "mixed-MV with intra blocks and residuals", .vstransform = true, .mvMode = kVc1MvMixed,
         .ttmbf = false, .mix = Mix(10, 50, 20, 60)},
    };
    for (const PCase& c : cases)
        CheckWmv3(c);
}

TEST(Vc1PPictures, Wmv3PictureOptions) {
    vc1test::PMix escapes = Mix(10, 30, 10, 60);
    escapes.mvEscapePercent = 30;
    escapes.maxDiff = 60;
    escapes.mix.escape1 = escapes.mix.escape2 = escapes.mix.escape3 = 20;
    // Quantizers 14 and 20 also reach the mode list for values above 12: mixed-MV is then written
    // 0000 and 1-MV 01.
    const PCase cases[] = {
        {.name = "loop filter, 1-MV", .loopFilter = true, .pqindex = 10, .mix = Mix(20, 0, 10, 60)},
        {.name = "loop filter, mixed-MV, every transform type", .loopFilter = true, .vstransform = true,
         .pqindex = 14, .mvMode = kVc1MvMixed, .ttmbf = false, .mix = Mix(15, 40, 10, 60)},
        {.name = "intensity compensation", .intensity = true, .lumscale = 40, .lumshift = 5,
         .mix = Mix(20, 0, 5, 50)},
        {.name = "intensity compensation, LUMSCALE 0, negative shift, half-sample", .mvMode = kVc1MvHalf,
         .intensity = true, .lumscale = 0, .lumshift = 50, .mix = Mix(20, 0, 5, 50)},
        {.name = "extended MV range 3, MV escapes, long vectors, coefficient escapes", .extendedMv = true,
         .mvMode = kVc1MvMixed, .mvrange = 3, .mvtab = 2, .cbptab = 1, .mix = escapes},
        {.name = "MV range 1, tables 1 and 3, half-sample bilinear", .extendedMv = true,
         .mvMode = kVc1MvHalfBilinear, .mvrange = 1, .mvtab = 1, .cbptab = 3, .mix = Mix(10, 0, 10, 60)},
        {.name = "MV table 3, CBP table 2, non-uniform quantizer, HALFQP", .quantizer = 2, .pqindex = 7,
         .halfqp = true, .mvtab = 3, .cbptab = 2, .mix = Mix(10, 0, 10, 60)},
        {.name = "high quantizer: high-motion sets, high-motion DC", .pqindex = 20, .transacfrm = 1,
         .transdctab = 1, .mix = Mix(10, 0, 10, 60)},
        {.name = "mid-rate sets, low quantizer", .pqindex = 3, .transacfrm = 2, .mix = Mix(10, 0, 10, 60)},
        {.name = "simple profile, 176x120", .width = 176, .height = 120, .simple = true, .mix = Mix(15, 0, 5, 50)},
        {.name = "360x240, loop filter, variable transforms, mixed-MV", .width = 360, .height = 240,
         .loopFilter = true, .vstransform = true, .pqindex = 8, .mvMode = kVc1MvMixed, .ttmbf = false,
         .mix = Mix(15, 30, 5, 50), .pictures = 3},
    };
    for (const PCase& c : cases)
        CheckWmv3(c);
}

TEST(Vc1PPictures, Wmv3MacroblockQuantizers) {
    // The dqprofile values are 0 for all four edges, 1 for two adjacent edges, 2 for a single edge
    // and 3 for every macroblock. Here edge is set only with profiles 1 and 2, and dqbilevel only
    // with 3.
    const PCase cases[] = {
        {.name = "every macroblock its own quantizer", .dquant = 1, .dqprofile = 3, .mix = Mix(10, 0, 20, 60)},
        {.name = "every macroblock, mixed-MV, HALFQP, variable transforms", .vstransform = true, .pqindex = 5,
         .halfqp = true, .mvMode = kVc1MvMixed, .ttmbf = false, .dquant = 1, .dqprofile = 3,
         .mix = Mix(10, 40, 20, 60)},
        {.name = "bi-level", .dquant = 1, .dqprofile = 3, .dqbilevel = true, .altpquant = 2,
         .mix = Mix(10, 0, 20, 60)},
        {.name = "all four edges", .dquant = 1, .dqprofile = 0, .altpquant = 20, .mix = Mix(10, 0, 20, 60)},
        {.name = "double edges 3, non-uniform", .quantizer = 2, .dquant = 1, .dqprofile = 1, .edge = 3,
         .altpquant = 1, .mix = Mix(10, 0, 20, 60)},
        {.name = "single edge 1, loop filter", .loopFilter = true, .pqindex = 9, .dquant = 1, .dqprofile = 2,
         .edge = 1, .altpquant = 3, .mix = Mix(10, 0, 20, 60)},
    };
    for (const PCase& c : cases)
        CheckWmv3(c);
}

// In P pictures smoothing works across edges between intra blocks, hence the intra share of 40 to
// make such neighbours common. The last case sets the overlap flag with quantizer 8, where these
// profiles leave smoothing off, so both sides of the limit of 9 are covered.
TEST(Vc1PPictures, Wmv3OverlapOfIntraBlocks) {
    const PCase cases[] = {
        {.name = "overlap, 1-MV intra macroblocks", .overlap = true, .pqindex = 10, .mix = Mix(10, 0, 40, 50)},
        {.name = "overlap, 4-MV intra blocks, loop filter", .loopFilter = true, .overlap = true, .pqindex = 12,
         .mvMode = kVc1MvMixed, .mix = Mix(10, 50, 40, 50)},
        {.name = "overlap below PQUANT 9", .overlap = true, .pqindex = 8, .mix = Mix(10, 0, 40, 50)},
    };
    for (const PCase& c : cases)
        CheckWmv3(c);
}

} // namespace

// VC-1 bit reader, unescaping, sequence-level headers and picture headers, written by the test encoder's writer
// and read back, plus the refusals that keep unsupported streams away from the picture decoders.
#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/decoders/vc1_stream_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace video;
using vc1test::BitWriter;

// Baseline sequence that the tests adjust field by field. Its 176x144 maximum differs on purpose
// from the 64x48 of AdvancedEntry, so a test can tell which of the two sizes a parser took.
Vc1SequenceHeader AdvancedSequence() {
    Vc1SequenceHeader s;
    s.PROFILE = 3;
    s.LEVEL = 2;
    s.COLORDIFF_FORMAT = 1;
    s.maxCodedWidth = 176;
    s.maxCodedHeight = 144;
    return s;
}

// Coded size 64x48 makes 4 columns by 3 rows of macroblocks, which is where the 12-entry bitplanes
// expected by the picture layer tests come from. QUANTIZER 0 leaves the choice of uniform or
// non-uniform quantization to PQINDEX, so changing it would alter the PQUANT values expected
// below.
Vc1EntryPoint AdvancedEntry() {
    Vc1EntryPoint e;
    e.CLOSED_ENTRY = true;
    e.LOOPFILTER = true;
    e.FASTUVMC = true;
    e.QUANTIZER = 0;
    e.codedWidth = 64;
    e.codedHeight = 48;
    return e;
}

// The two bytes are 1010 0101 0000 1111. Reading 13 bits takes 0xA5 and the five bits 00001, which
// leaves 111 for the edge checks.
TEST(Vc1BitReader, ReadsPeeksAndCountsAtTheEdges) {
    const uint8_t bytes[] = {0xA5, 0x0F};
    Vc1BitReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.readBits(0), 0u);
    EXPECT_EQ(r.bitPosition, 0u);
    EXPECT_EQ(r.peekBits(4), 0xAu);
    EXPECT_EQ(r.readBits(13), 0xA5u << 5 | 0x01u);
    EXPECT_FALSE(r.overrun);
    // The remaining 111 is padded on the right to 1110 0000. Peeking past the end leaves overrun
    // clear; only consuming bits that are not there sets it.
    EXPECT_EQ(r.peekBits(8), 0xE0u) << "bits past the end peek as zero";
    EXPECT_FALSE(r.overrun);
    // Unlike the peek, a read that runs out returns just the bits that remain, 111 = 7, without
    // padding them to the requested width.
    EXPECT_EQ(r.readBits(8), 0x7u) << "three bits left come back unshifted";
    EXPECT_TRUE(r.overrun);

    const uint8_t unary[] = {0b00010000};
    Vc1BitReader u(unary, 1);
    // Three zeros precede the one. The matching bit is consumed as well, otherwise the next call
    // would stop at once and return 0 instead of 3.
    EXPECT_EQ(u.countBitsUntil(1, 4), 3);
    EXPECT_EQ(u.countBitsUntil(1, 3), 3) << "no match within max";
    // One real zero bit is left at this point, so the count of 8 comes mostly from the zeros
    // supplied past the end, and overrun is set.
    EXPECT_EQ(u.countBitsUntil(1, 8), 8) << "runs out: bits past the end are zero";
    EXPECT_TRUE(u.overrun);
}

// A 3 is dropped only after two zeros, and the zero count starts again after the drop. That is why
// {0, 0, 3, 3} keeps its second 3 and why {0, 3, 0} passes through unchanged. A 3 that ends the
// unit is dropped too.
TEST(Vc1Unescape, DropsEmulationPreventionBytes) {
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {{5, 0, 0, 3}, {5, 0, 0}},
        {{0, 3, 0}, {0, 3, 0}},
        {{0, 0, 3, 3}, {0, 0, 3}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // The output starts with stale content, so the comparison also shows that the function
        // replaces what the vector held instead of appending to it. The empty input must leave it
        // empty.
        std::vector<uint8_t> out{9, 9};
        Vc1UnescapeBdu(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
}

// Switches on the optional groups of the sequence header together, so a group written or read with
// the wrong width would shift the fields after it and show up in the later checks.
TEST(Vc1SequenceHeaders, AdvancedHeaderAndEntryPointRoundTrip) {
    Vc1SequenceHeader s = AdvancedSequence();
    s.DISPLAY_EXT = true;
    s.displayWidth = 170;
    s.displayHeight = 140;
    s.ASPECT_RATIO_FLAG = true;
    // 15 is the value that makes an explicit aspect width and height follow in the stream; other
    // values would leave 16 and 9 unwritten.
    s.ASPECT_RATIO = 15;
    s.aspectWidth = 16;
    s.aspectHeight = 9;
    s.FRAMERATE_FLAG = true;
    s.FRAMERATENR = 2;
    s.FRAMERATEDR = 1;
    s.COLOR_FORMAT_FLAG = true;
    s.COLOR_PRIM = 1;
    s.TRANSFER_CHAR = 1;
    s.MATRIX_COEF = 6;
    s.HRD_PARAM_FLAG = true;
    s.HRD_NUM_LEAKY_BUCKETS = 2;
    s.HRD_RATE = {100, 200};
    s.HRD_BUFFER = {300, 400};
    Vc1EntryPoint e = AdvancedEntry();
    e.EXTENDED_MV = true;
    e.EXTENDED_DMV = true;
    // One fullness value per leaky bucket. The entry point carries no count of its own, so the
    // length here must equal HRD_NUM_LEAKY_BUCKETS, which is 2.
    e.HRD_FULL = {7, 8};
    e.RANGE_MAPUV_FLAG = true;
    e.RANGE_MAPUV = 5;

    // Entry point first: each parser searches for its own start code.
    std::vector<uint8_t> bytes;
    // The payload writer needs the sequence header for the bucket count; the true argument writes
    // the coded size into the entry point.
    vc1test::AppendUnit(bytes, kVc1EntryPointStartCode, vc1test::EntryPointPayload(e, true, s));
    vc1test::AppendUnit(bytes, kVc1SequenceStartCode, vc1test::SequenceHeaderPayload(s));

    Vc1SequenceHeader gotS;
    ASSERT_TRUE(ParseVc1SequenceHeader(bytes.data(), bytes.size(), gotS));
    EXPECT_EQ(gotS.maxCodedWidth, 176u);
    EXPECT_EQ(gotS.displayHeight, 140u);
    EXPECT_EQ(gotS.aspectWidth, 16u);
    EXPECT_EQ(gotS.FRAMERATEDR, 1u);
    EXPECT_EQ(gotS.MATRIX_COEF, 6u);
    EXPECT_EQ(gotS.HRD_BUFFER, (std::vector<uint32_t>{300, 400}));
    Vc1EntryPoint gotE;
    // The parsed sequence header is passed on, not the one that was written, so a bucket count
    // lost in the first parse would misplace the fields of this one.
    ASSERT_TRUE(ParseVc1EntryPoint(bytes.data(), bytes.size(), gotS, gotE));
    EXPECT_EQ(gotE.HRD_FULL, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(gotE.codedWidth, 64u);
    EXPECT_TRUE(gotE.EXTENDED_DMV);
    EXPECT_TRUE(gotE.LOOPFILTER);
    EXPECT_EQ(gotE.RANGE_MAPUV, 5u);

    // Without CODED_SIZE_FLAG the sequence's maximum coded size holds.
    const std::vector<uint8_t> noSize = vc1test::AdvancedCodecPrivate(AdvancedSequence(), AdvancedEntry(), false);
    // gotE still holds 64x48 from the parse above, so finding 176x144 proves that the size is
    // written even when the stream carries none.
    ASSERT_TRUE(ParseVc1EntryPoint(noSize.data(), noSize.size(), AdvancedSequence(), gotE));
    EXPECT_EQ(gotE.codedWidth, 176u);
    EXPECT_EQ(gotE.codedHeight, 144u);
}

// Each case changes one field of a sequence that otherwise parses, so the refusal can be put down
// to that field alone.
TEST(Vc1SequenceHeaders, AdvancedRefusals) {
    struct Case {
        const char* what;
        void (*change)(Vc1SequenceHeader&);
    } cases[] = {
        {"main profile", [](Vc1SequenceHeader& s) { s.PROFILE = 1; }},
        {"4:2:2 chroma", [](Vc1SequenceHeader& s) { s.COLORDIFF_FORMAT = 2; }},
        {"PSF", [](Vc1SequenceHeader& s) { s.PSF = true; }},
    };
    for (const Case& c : cases) {
        Vc1SequenceHeader s = AdvancedSequence();
        c.change(s);
        std::vector<uint8_t> bytes;
        vc1test::AppendUnit(bytes, kVc1SequenceStartCode, vc1test::SequenceHeaderPayload(s));
        Vc1SequenceHeader got;
        EXPECT_FALSE(ParseVc1SequenceHeader(bytes.data(), bytes.size(), got)) << c.what;
    }
    // Truncated inside the header, and no start code at all.
    std::vector<uint8_t> bytes;
    vc1test::AppendUnit(bytes, kVc1SequenceStartCode, vc1test::SequenceHeaderPayload(AdvancedSequence()));
    Vc1SequenceHeader got;
    // Seven bytes are the four of the start code and three of the payload, so the start code is
    // found but the header runs out.
    EXPECT_FALSE(ParseVc1SequenceHeader(bytes.data(), 7, got));
    // Dropping the first byte leaves a single zero before the 1, which no longer forms a start
    // code prefix.
    EXPECT_FALSE(ParseVc1SequenceHeader(bytes.data() + 1, bytes.size() - 1, got));
    Vc1EntryPoint e;
    EXPECT_FALSE(ParseVc1EntryPoint(bytes.data(), bytes.size(), got, e)) << "no entry point unit";
}

// Simple and main profile have no entry point unit, so one parse fills both structures: MAXBFRAMES
// and COLORDIFF_FORMAT land in the sequence header, QUANTIZER and LOOPFILTER in the entry point.
TEST(Vc1SequenceHeaders, StructCAcceptsAndRefuses) {
    struct Case {
        const char* what;
        void (*change)(vc1test::StructC&);
        bool ok;
    } cases[] = {
        {"main profile defaults", [](vc1test::StructC&) {}, true},
        {"simple profile", [](vc1test::StructC& c) { c.profile = 0; }, true},
        {"complex profile", [](vc1test::StructC& c) { c.profile = 2; }, false},
        {"low profile bits", [](vc1test::StructC& c) { c.profileLowBits = 1; }, false},
        {"range reduction", [](vc1test::StructC& c) { c.rangeRed = true; }, false},
        {"simple without FASTUVMC", [](vc1test::StructC& c) { c.profile = 0, c.fastUvmc = false; }, false},
        {"simple with EXTENDED_MV", [](vc1test::StructC& c) { c.profile = 0, c.extendedMv = true; }, false},
        {"main with EXTENDED_MV", [](vc1test::StructC& c) { c.extendedMv = true; }, true},
        {"reserved bit after VSTRANSFORM", [](vc1test::StructC& c) { c.reservedAfterVst = true; }, false},
        {"slow transform bit without the extra bytes", [](vc1test::StructC& c) { c.fastTransform = false; }, false},
    };
    for (const Case& c : cases) {
        vc1test::StructC structC;
        // Set before the case's own change, so the accepted cases have definite values to find in
        // both output structures.
        structC.maxBFrames = 2;
        structC.quantizer = 1;
        structC.loopFilter = true;
        c.change(structC);
        const std::vector<uint8_t> bytes = vc1test::StructCBytes(structC);
        Vc1SequenceHeader s;
        Vc1EntryPoint e;
        EXPECT_EQ(ParseWmv3SequenceHeader(bytes.data(), bytes.size(), s, e), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(s.MAXBFRAMES, 2u) << c.what;
            EXPECT_EQ(e.QUANTIZER, 1u) << c.what;
            EXPECT_TRUE(e.LOOPFILTER) << c.what;
            EXPECT_EQ(s.COLORDIFF_FORMAT, 1u) << c.what;
        }
    }
    vc1test::StructC slow;
    slow.fastTransform = false;
    std::vector<uint8_t> bytes = vc1test::StructCBytes(slow);
    // The plain structure is four bytes long. The same cleared fastTransform was refused in the
    // table above at that length and is accepted once two more bytes follow.
    bytes.insert(bytes.end(), {0, 0});
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    EXPECT_TRUE(ParseWmv3SequenceHeader(bytes.data(), bytes.size(), s, e)) << "6 bytes with the slow transform bit";
}

// ---- picture headers ----

struct AdvancedPicture {
    Vc1SequenceHeader s = AdvancedSequence();
    Vc1EntryPoint e = AdvancedEntry();
};

// With QUANTIZER 0, PQINDEX up to 8 is used as PQUANT directly with the uniform quantizer, and a
// HALFQP bit follows. Larger indexes go through a table to the non-uniform one: 9 gives 6 and 30
// gives 29, and those rows write no HALFQP.
TEST(Vc1PictureHeaders, AdvancedFirstStage) {
    AdvancedPicture p;
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, int>> bits; // (value, width) pieces
        bool ok;
        int type;
        bool skipped;
        int pquant;
        bool uniform;
        // Zero means the row has no fraction to check, which suits the types that do not code one.
        int bfractionIndex;
    } cases[] = {
        // type, RNDCTRL, [BFRACTION], PQINDEX, [HALFQP]
        {"P", {{0b0, 1}, {1, 1}, {5, 5}, {0, 1}}, true, kVc1PictureP, false, 5, true, 0},
        {"I", {{0b110, 3}, {0, 1}, {9, 5}}, true, kVc1PictureI, false, 6, false, 0},
        {"BI", {{0b1110, 4}, {0, 1}, {30, 5}}, true, kVc1PictureBI, false, 29, false, 0},
        {"skipped", {{0b1111, 4}}, true, kVc1PictureP, true, 0, false, 0},
        {"B 1/3", {{0b10, 2}, {0, 1}, {1, 3}, {4, 5}, {1, 1}}, true, kVc1PictureB, false, 4, true, 1},
        {"B 7/8", {{0b10, 2}, {0, 1}, {0b1111101, 7}, {4, 5}, {0, 1}}, true, kVc1PictureB, false, 4, true, 20},
        {"B invalid fraction", {{0b10, 2}, {0, 1}, {0b1111110, 7}, {4, 5}, {0, 1}}, false, 0, false, 0, false, 21},
        {"B with the BI fraction",
         {{0b10, 2}, {0, 1}, {0b1111111, 7}, {4, 5}, {0, 1}},
         true,
         kVc1PictureBI,
         false,
         4,
         true,
         22},
        {"PQINDEX 0", {{0b110, 3}, {0, 1}, {0, 5}, {0, 8}}, false, kVc1PictureI, false, 0, false, 0},
        {"truncated", {{0b110, 3}, {0, 1}}, false, kVc1PictureI, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        BitWriter w;
        for (auto [value, width] : c.bits)
            w.put(value, width);
        // The header can end inside a byte, so the bit count is kept for the headerEnd check; the
        // size of the byte vector could not tell where it ended.
        const size_t bitsWritten = w.bitCount();
        const std::vector<uint8_t> bytes = w.bytes();
        Vc1PictureHeader h;
        ASSERT_EQ(ParseVc1PictureHeader(bytes.data(), bytes.size(), p.s, p.e, h), c.ok) << c.what;
        // Checked before refused cases are left out, because the invalid fraction must still be
        // recognised as index 21 although the header is rejected.
        if (c.bfractionIndex) {
            EXPECT_EQ(h.bfractionIndex, c.bfractionIndex) << c.what;
        }
        // The type and quantizer columns of refused rows are placeholders and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(h.type, c.type) << c.what;
        EXPECT_EQ(h.skipped, c.skipped) << c.what;
        EXPECT_EQ(h.PQUANT, c.pquant) << c.what;
        EXPECT_EQ(h.uniformQuantizer, c.uniform) << c.what;
        EXPECT_EQ(h.headerEnd, bitsWritten) << c.what;
    }
}

TEST(Vc1PictureHeaders, AdvancedPanScanAndInterlaceFail) {
    AdvancedPicture p;
    // Reads as 110 for I, 0 for RNDCTRL, then 01010 = PQINDEX 10, which maps to PQUANT 7.
    // Accepting these bytes first shows that the two refusals below come from the flags.
    const uint8_t iPicture[] = {0b11000101, 0b00000000};
    Vc1PictureHeader h;
    ASSERT_TRUE(ParseVc1PictureHeader(iPicture, 2, p.s, p.e, h));
    EXPECT_EQ(h.PQINDEX, 10);
    EXPECT_EQ(h.PQUANT, 7);
    p.e.PANSCAN_FLAG = true;
    EXPECT_FALSE(ParseVc1PictureHeader(iPicture, 2, p.s, p.e, h));
    // Cleared again so that INTERLACE is the only reason left for the next refusal.
    p.e.PANSCAN_FLAG = false;
    p.s.INTERLACE = true;
    EXPECT_FALSE(ParseVc1PictureHeader(iPicture, 2, p.s, p.e, h));
}

TEST(Vc1PictureHeaders, SimpleMainTypesAndRoundingControl) {
    vc1test::StructC c;
    c.maxBFrames = 1;
    const std::vector<uint8_t> structC = vc1test::StructCBytes(c);
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ASSERT_TRUE(ParseWmv3SequenceHeader(structC.data(), structC.size(), s, e));
    // The four sequence bytes carry no picture size, so the test supplies it: 32x32, or 2x2
    // macroblocks.
    e.codedWidth = 32;
    e.codedHeight = 32;

    auto picture = [&](int type) {
        BitWriter w;
        w.put(0, 2); // FRMCNT
        if (type == kVc1PictureP) {
            w.put(1, 1);
        } else if (type == kVc1PictureI) {
            w.put(0b01, 2);
            w.put(0, 7); // BF
        } else {
            w.put(0b00, 2);
            vc1test::PutBFraction(w, type == kVc1PictureBI ? 22 : 3);
            if (type == kVc1PictureBI) w.put(0, 7);
        }
        vc1test::PutQuantizer(w, s, e, 4);
        return w.bytes();
    };
    bool rounding = false;
    const int sequence[] = {kVc1PictureP, kVc1PictureP, kVc1PictureB, kVc1PictureI, kVc1PictureBI, kVc1PictureP};
    const bool expected[] = {true, false, false, true, true, false};
    for (size_t i = 0; i < std::size(sequence); ++i) {
        const std::vector<uint8_t> bytes = picture(sequence[i]);
        Vc1PictureHeader h;
        ASSERT_TRUE(ParseWmv3PictureHeader(bytes.data(), bytes.size(), s, e, rounding, h)) << i;
        EXPECT_EQ(h.type, sequence[i]) << i;
        EXPECT_EQ(h.RNDCTRL, expected[i]) << i;
        // The parser keeps no state between pictures, so the caller has to hand the result on to
        // the next call.
        rounding = h.RNDCTRL;
    }

    // Without B pictures a first type bit 0 is an I picture and no second bit is read.
    c.maxBFrames = 0;
    const std::vector<uint8_t> noB = vc1test::StructCBytes(c);
    ASSERT_TRUE(ParseWmv3SequenceHeader(noB.data(), noB.size(), s, e));
    BitWriter w;
    w.put(0, 2);
    w.put(0, 1);
    w.put(0, 7);
    vc1test::PutQuantizer(w, s, e, 9);
    const std::vector<uint8_t> bytes = w.bytes();
    Vc1PictureHeader h;
    ASSERT_TRUE(ParseWmv3PictureHeader(bytes.data(), bytes.size(), s, e, false, h));
    EXPECT_EQ(h.type, kVc1PictureI);
    // PQINDEX 9 is above 8, so it maps to PQUANT 6 with the non-uniform quantizer, as in the
    // advanced table.
    EXPECT_EQ(h.PQUANT, 6);
    EXPECT_FALSE(h.uniformQuantizer);
}

// A P picture layer with a raw-coded SKIPMB plane: the software decoder refuses it, the graphics-card path accepts.
TEST(Vc1PictureHeaders, PictureLayerOfAdvancedPPicture) {
    AdvancedPicture p;
    // Brings TTMBF and TTFRM into the picture layer; DQUANT 1 brings in the block from DQUANTFRM
    // to ABSPQ. Without these flags the parser would not look for the bits written below.
    p.e.VSTRANSFORM = true;
    p.e.DQUANT = 1;
    BitWriter w;
    w.put(0, 1); // P
    w.put(1, 1); // RNDCTRL
    vc1test::PutQuantizer(w, p.s, p.e, 10);
    const uint64_t firstStage = w.bitCount();
    w.put(0b0001, 4); // MVMODE intensity compensation (PQUANT 10)
    w.put(0b01, 2);   // MVMODE2 mixed-MV
    w.put(40, 6);     // LUMSCALE
    w.put(3, 6);      // LUMSHIFT
    w.put(0, 1);      // MVTYPEMB: INVERT 0
    w.put(0b011, 3);  // column-skip
    for (int x = 0; x < 4; ++x)
        w.put(0, 1);  // 4 columns, all zero
    w.put(1, 1);      // SKIPMB: INVERT 1
    // Raw mode puts no plane data here, as the bits travel in the macroblock layer. The parsed
    // plane therefore stays at twelve zeros, even though INVERT is 1.
    w.put(0b0000, 4); // raw
    w.put(2, 2);      // MVTAB
    w.put(1, 2);      // CBPTAB
    w.put(1, 1);      // DQUANTFRM
    w.put(3, 2);      // DQPROFILE all macroblocks
    w.put(1, 1);      // DQBILEVEL
    // PQDIFF 7 means that a 5-bit ABSPQ follows and gives the quantizer itself, so ALTPQUANT is 17
    // and not a sum with PQUANT.
    w.put(7, 3);      // PQDIFF escape
    w.put(17, 5);     // ABSPQ
    w.put(1, 1);      // TTMBF
    w.put(2, 2);      // TTFRM 4x8
    w.put(0b11, 2);   // TRANSACFRM 2
    w.put(1, 1);      // TRANSDCTAB
    const uint64_t layerEnd = w.bitCount();
    // Bits beyond the layer make the headerEnd check meaningful: the parser must stop at layerEnd
    // with data still ahead of it.
    w.put(0x5A, 8); // macroblock layer
    const std::vector<uint8_t> bytes = w.bytes();

    Vc1PictureHeader h;
    ASSERT_TRUE(ParseVc1PictureHeader(bytes.data(), bytes.size(), p.s, p.e, h));
    EXPECT_EQ(h.headerEnd, firstStage);
    Vc1PictureLayer layer;
    // The last argument says whether raw planes are acceptable. Both calls get the same bytes and
    // header, so it alone decides the outcome.
    EXPECT_FALSE(ParseVc1PictureLayer(bytes.data(), bytes.size(), p.s, p.e, h, layer, false));
    ASSERT_TRUE(ParseVc1PictureLayer(bytes.data(), bytes.size(), p.s, p.e, h, layer, true));
    EXPECT_EQ(layer.MVMODE, kVc1MvIntensity);
    EXPECT_EQ(layer.MVMODE2, kVc1MvMixed);
    EXPECT_EQ(layer.LUMSCALE, 40);
    EXPECT_EQ(layer.LUMSHIFT2, 3);
    EXPECT_EQ(layer.MVTYPEMB.mode, kVc1BitplaneColumnSkip);
    EXPECT_TRUE(layer.SKIPMB.raw);
    EXPECT_EQ(layer.SKIPMB.plane, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(layer.MVTAB, 2);
    EXPECT_EQ(layer.CBPTAB, 1);
    EXPECT_TRUE(layer.DQUANTFRM);
    EXPECT_TRUE(layer.DQBILEVEL);
    EXPECT_EQ(layer.ALTPQUANT, 17);
    EXPECT_TRUE(layer.TTMBF);
    // The 2-bit code 2 is stored as transform type 6, in the numbering where 3 is 8x4, 6 is 4x8
    // and 7 is 4x4.
    EXPECT_EQ(layer.TTFRM, 6);
    EXPECT_EQ(layer.TRANSACFRM, 2);
    EXPECT_EQ(layer.TRANSDCTAB, 1);
    EXPECT_EQ(layer.headerEnd, layerEnd);

    // A skipped picture has no picture layer, so the parser refuses it although the bytes have not
    // changed.
    Vc1PictureHeader skipped = h;
    skipped.skipped = true;
    EXPECT_FALSE(ParseVc1PictureLayer(bytes.data(), bytes.size(), p.s, p.e, skipped, layer, true));
}

TEST(Vc1PictureHeaders, PictureLayerOfAdvancedIPictureWithOverlap) {
    AdvancedPicture p;
    p.e.OVERLAP = true;
    p.e.DQUANT = 2;
    BitWriter w;
    w.put(0b110, 3); // I
    w.put(0, 1);     // RNDCTRL
    // PQINDEX 3 gives PQUANT 3 and allows the HALFQP bit, set by the last argument. A PQUANT this
    // low is also what makes CONDOVER present once OVERLAP is on.
    vc1test::PutQuantizer(w, p.s, p.e, 3, true);
    w.put(0, 1);      // ACPRED: INVERT 0
    w.put(0b010, 3);  // row-skip
    w.put(0, 1);      // row 0 empty
    w.put(1, 1);      // row 1 coded
    w.put(0b1001, 4); //   its four macroblocks
    w.put(0, 1);      // row 2 empty
    // Two ones give CONDOVER 2, the value after which an OVERFLAGS plane follows.
    w.put(1, 1);      // CONDOVER: 1x
    w.put(1, 1);      //   per macroblock
    w.put(1, 1);      // OVERFLAGS: INVERT 1
    // Norm-2 codes macroblocks in pairs. Twelve is even, so no single leading bit is needed and
    // six pairs fill the plane.
    w.put(0b10, 2);   // Norm-2
    for (int i = 0; i < 6; ++i)
        w.put(0, 1); // six zero pairs: all ones after INVERT
    w.put(0b10, 2);  // TRANSACFRM 1
    w.put(0, 1);     // TRANSACFRM2 0
    w.put(0, 1);     // TRANSDCTAB
    w.put(2, 3);     // PQDIFF 2 (DQUANT 2: no DQUANTFRM bit)
    const std::vector<uint8_t> bytes = w.bytes();

    Vc1PictureHeader h;
    ASSERT_TRUE(ParseVc1PictureHeader(bytes.data(), bytes.size(), p.s, p.e, h));
    EXPECT_TRUE(h.HALFQP);
    Vc1PictureLayer layer;
    ASSERT_TRUE(ParseVc1PictureLayer(bytes.data(), bytes.size(), p.s, p.e, h, layer, false));
    EXPECT_EQ(layer.ACPRED.plane, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(layer.CONDOVER, 2);
    EXPECT_EQ(layer.OVERFLAGS.plane, std::vector<uint8_t>(12, 1));
    EXPECT_EQ(layer.TRANSACFRM, 1);
    // True without a bit having been read, because DQUANT 2 implies it. ALTPQUANT is then PQUANT +
    // PQDIFF + 1 = 3 + 2 + 1 = 6.
    EXPECT_TRUE(layer.DQUANTFRM);
    EXPECT_EQ(layer.ALTPQUANT, 3 + 2 + 1);
}

TEST(Vc1PictureHeaders, SimpleMainIntraX8AndHugeSizesFail) {
    vc1test::StructC c;
    c.intraX8 = true;
    const std::vector<uint8_t> structC = vc1test::StructCBytes(c);
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ASSERT_TRUE(ParseWmv3SequenceHeader(structC.data(), structC.size(), s, e));
    e.codedWidth = 32;
    e.codedHeight = 32;
    BitWriter w;
    w.put(0, 2);
    w.put(0, 1); // I
    w.put(0, 7);
    vc1test::PutQuantizer(w, s, e, 4);
    w.put(1, 1); // X8 coded
    w.put(0, 8);
    const std::vector<uint8_t> bytes = w.bytes();
    Vc1PictureHeader h;
    // The first stage ends before the X8 bit, so it succeeds; the refusal belongs to the picture
    // layer.
    ASSERT_TRUE(ParseWmv3PictureHeader(bytes.data(), bytes.size(), s, e, false, h));
    Vc1PictureLayer layer;
    EXPECT_FALSE(ParseWmv3PictureLayer(bytes.data(), bytes.size(), s, e, h, layer));
    // The same bits then parse as ordinary layer fields, which shows that the flag and the set bit
    // caused the refusal.
    s.intraX8 = false;
    EXPECT_TRUE(ParseWmv3PictureLayer(bytes.data(), bytes.size(), s, e, h, layer));
    e.codedWidth = 1u << 20; // from a container, not the stream: refused before any plane is sized
    EXPECT_FALSE(ParseWmv3PictureLayer(bytes.data(), bytes.size(), s, e, h, layer));
}

} // namespace

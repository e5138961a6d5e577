// Sorenson H.263 (FLV1): films made by ffmpeg's encoder against libavcodec's decoding of the same packets, the
// code tables as prefix codes, the picture header, and damaged packets.

#include "support/temp_dir.h"
#include "video/decoders/flv1_picture.h"
#include "video/decoders/h263_dsp.h"
#include "video/decoders/h263_family_decoder.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
#include "video/picture/nv12_convert.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

// Drives the decoder at two levels: packet by packet through CreateFlv1Decoder, and directly
// through ParseFlv1PictureHeader followed by DecodeFlv1Picture on planes the test owns. The film
// cases share one folder and one encoding run made in suite set-up, while the other decoder tests
// make a short film or build a packet bit by bit with Header or EscapePicture. A decoder keeps its
// reference picture between calls, so the order of packets matters in every test that feeds it
// more than one. NV12 output is a setting outside the decoder object: a test that turns it on must
// turn it off again, because others here compare RGBA.
struct FilmCase {
    const char* name;
    int width, height;
    const char* arguments;
};

// The name serves as folder name and as test name suffix, so it must be unique and made of letters
// and digits. Sizes must be even for the NV12 byte count to hold. A width such as 100 ends inside
// a macroblock: seven of them cover 112 samples.
const FilmCase kFlv1Films[] = {
    {"Qvga", 320, 240, "-g 12"},
    {"NotSixteenLowRate", 100, 76, "-g 25 -b:v 60k"},
    {"FinestQuantiser", 176, 144, "-g 50 -qmin 1 -qmax 2"},
    {"FourVectors", 208, 120, "-g 30 -flags +mv4 -b:v 300k"},
    {"WiderThan4096", 4112, 64, "-g 25"},
};

class Flv1Films : public ::testing::TestWithParam<FilmCase> {
protected:
    // Every film of the table, each in a folder of its case's name, made by one ffmpeg run.
    static void SetUpTestSuite() {
        // Must come before the loop, since Path dereferences films_.
        films_ = new TempDir("ulvo-flv1");
        std::vector<videotest::SizedFilm> films;
        for (const FilmCase& c : kFlv1Films) {
            // ffmpeg does not create missing folders, so each must exist before the run.
            std::filesystem::create_directories(*films_ / c.name);
            films.push_back({Path(c), c.width, c.height, std::string("-c:v flv1 ") + c.arguments});
        }
        // Kept rather than asserted here, so that each case checks it and fails by itself. The
        // length of 2 goes with the 50 packets each case expects.
        made_ = videotest::MakeSizedFilms(films, 2);
    }
    static void TearDownTestSuite() {
        // Path must not be called from here on, as it dereferences films_.
        delete films_;
        films_ = nullptr;
    }
    static std::string Path(const FilmCase& c) { return (*films_ / c.name / "film.flv").string(); }
    static TempDir* films_;
    static bool made_;

    // Runs after each case, also when an ASSERT has left the body early, so the NV12 setting does
    // not leak into later tests.
    void TearDown() override { video::SetGpuConvertsNv12(false); }
};
TempDir* Flv1Films::films_ = nullptr;
bool Flv1Films::made_ = false;

TEST_P(Flv1Films, EveryPictureMatchesLibavcodec) {
    const FilmCase c = GetParam();
    ASSERT_TRUE(made_);
    const std::string file = Path(c);
    video::VideoTrackInfo info;
    const auto packets = videotest::ReadFilmPackets(file, &info);
    ASSERT_EQ(info.codecKind, video::CodecKind::Flv1);
    ASSERT_EQ(packets.size(), 50u);
    // Full-size luma plus two chroma planes of a quarter each: 100 x 76 gives 7600 * 3 / 2 = 11400
    // bytes.
    const size_t frameBytes = size_t(c.width) * c.height * 3 / 2;
    const auto reference = videotest::ReferencePictures(file, "nv12", frameBytes);
    // Packet i is compared with reference picture i below, so equal counts also keep that index in
    // range.
    ASSERT_EQ(reference.size(), packets.size());

    // Needed before the first decode, because the comparison reads the frame's nv12 bytes.
    video::SetGpuConvertsNv12(true);
    auto decoder = video::CreateFlv1Decoder(0, 0);
    ASSERT_TRUE(decoder);
    double lowest = 999;
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<video::VideoFrame> out;
        ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), packets[i].time,
                                    packets[i].keyframe, out))
            << "picture " << i;
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].width, uint32_t(c.width));
        ASSERT_EQ(out[0].height, uint32_t(c.height));
        ASSERT_EQ(out[0].nv12.size(), frameBytes);
        const double psnr = videotest::Psnr(out[0].nv12.data(), reference[i].data(), frameBytes);
        lowest = std::min(lowest, psnr);
        // With a peak of 255, 50 dB is a mean squared error of about 0.65, which leaves room for
        // small rounding differences but not for drift that builds up over inter pictures.
        ASSERT_GT(psnr, 50.0) << "picture " << i;
    }
    // Reached only when every picture passed, since a failed ASSERT returns first.
    RecordProperty("lowest_psnr", std::to_string(lowest));
}

INSTANTIATE_TEST_SUITE_P(Films, Flv1Films, ::testing::ValuesIn(kFlv1Films),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Flv1Tables, EveryTableIsAPrefixCode) {
    for (int table = 0; table < 5; ++table) {
        int count = 0;
        const video::H263Code* codes = video::H263CodeList(table, &count);
        for (int i = 0; i < count; ++i) {
            // A length of 0 marks an entry without a code; it takes no part on either side of the
            // comparison.
            if (codes[i].length == 0) continue;
            // A value with bits above its length could never equal a shifted code below and would
            // hide a clash.
            ASSERT_LT(codes[i].code, 1u << codes[i].length) << "table " << table << " code " << i;
            for (int j = 0; j < count; ++j) {
                // Shorter codes are skipped here because the pair is tested the other way round
                // when j takes the place of i. Equal lengths stay in, so duplicates are caught
                // with a shift of 0.
                if (i == j || codes[j].length == 0 || codes[j].length < codes[i].length) continue;
                // Cuts the longer code down to the shorter one's length: 011 shifted right by 1 is
                // 01, so 01 and 011 in one table would fail.
                EXPECT_NE(codes[j].code >> (codes[j].length - codes[i].length), codes[i].code)
                    << "table " << table << ": code " << i << " is a prefix of code " << j;
            }
        }
    }
}

// A picture header in bits.
std::vector<uint8_t> Header(int sizeCode, int width, int height, int type, int extraBytes) {
    // One element per bit, in stream order; put appends the low n bits of v, highest first.
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
    };
    // The start of a picture: sixteen zero bits and a one, followed by five bits of version.
    put(1, 17);
    put(1, 5);
    put(9, 8);
    put(sizeCode, 3);
    // Size code 0 carries the sizes in 8 bits and code 1 in 16 bits; for other codes no size is
    // written here.
    if (sizeCode == 0) put(width, 8), put(height, 8);
    if (sizeCode == 1) put(width, 16), put(height, 16);
    put(type, 2);
    put(1, 1);
    put(17, 5);
    // Each extra byte follows a 1 bit, hence nine bits with 0x100 on top, and the single 0 after
    // the loop ends the list.
    for (int i = 0; i < extraBytes; ++i)
        put(0x100 | 0xA5, 9);
    put(0, 1);
    // Rounded up to whole bytes plus two zero bytes: 92 header bits take 12 bytes, so 14 are
    // returned.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8 + 2, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        bytes[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
    return bytes;
}

TEST(Flv1Header, FieldsAndExtraInformation) {
    video::Flv1PictureHeader h;
    auto bytes = Header(1, 300, 260, 3, 2);
    ASSERT_TRUE(video::ParseFlv1PictureHeader(bytes.data(), bytes.size(), h));
    EXPECT_EQ(h.width, 300);
    EXPECT_EQ(h.height, 260);
    EXPECT_EQ(h.pictureType, 3);
    EXPECT_TRUE(h.disposable);
    EXPECT_TRUE(h.deblocking);
    EXPECT_EQ(h.quantiser, 17);
    EXPECT_EQ(h.temporalReference, 9);
    // The fields in stream order, 92 bits in all: 32 is the two 16-bit sizes and 18 the two extra
    // bytes with their leading bits.
    EXPECT_EQ(h.headerBits, 17u + 5 + 8 + 3 + 32 + 2 + 1 + 5 + 18 + 1);
    bytes = Header(0, 0, 120, 0, 0);
    EXPECT_FALSE(video::ParseFlv1PictureHeader(bytes.data(), bytes.size(), h)) << "zero width";
    bytes = Header(1, 300, 260, 0, 3);
    EXPECT_FALSE(video::ParseFlv1PictureHeader(bytes.data(), 9, h)) << "cut inside the extra bytes";
}

TEST(H263Dsp, TransformsAndPrediction) {
    int16_t row[8] = {5, 0, 0, 0, 0, 0, 0, 0};
    // A row with nothing but its first coefficient becomes that value times 8 throughout, here 5 *
    // 8.
    video::SimpleIdctRow(row);
    for (int16_t v : row)
        EXPECT_EQ(v, 40);
    // A DC-only block through both transforms gives a flat block of DC / 8.
    int16_t block[64] = {800};
    int16_t copy[64] = {800};
    uint8_t samples[64] = {};
    video::SimpleIdctPut(block, samples, 8);
    video::FloatIdct8x8(copy);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(samples[i], 100);
        EXPECT_EQ(copy[i], 100);
    }
    // Prediction outside a 64 x 64 plane repeats the edge; half samples round up unless told not to.
    std::vector<uint8_t> plane(64 * 64);
    // The largest value is 63 + 63 = 126, so nothing wraps and each sample tells its position.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            plane[y * 64 + x] = static_cast<uint8_t>(x + y);
    std::vector<uint8_t> out(64 * 64, 0);
    // Row 100 clamps to 63 and columns start at -3: out[0] comes from column 0, and column 4 of
    // the block from column 1.
    video::MotionCompensate8x8(out.data(), 64, 0, 0, plane.data(), 64, 64, -3, 100, 0, false);
    EXPECT_EQ(out[0], plane[63 * 64 + 0]);
    EXPECT_EQ(out[7 * 64 + 4], plane[63 * 64 + 1]);
    plane[0] = 10, plane[1] = 11;
    // Flag 1 averages horizontal neighbours: (10 + 11) >> 1 is 10 without rounding, and (10 + 11 +
    // 1) >> 1 is 11 with it.
    video::MotionCompensate8x8(out.data(), 64, 0, 0, plane.data(), 64, 64, 0, 0, 1, true);
    EXPECT_EQ(out[0], 10);
    video::MotionCompensate8x8(out.data(), 64, 0, 0, plane.data(), 64, 64, 0, 0, 1, false);
    EXPECT_EQ(out[0], 11);
}

TEST(Flv1Decoder, InterWithoutReferenceFailsUntilTheNextIntraPicture) {
    TempDir dir("ulvo-flv1");
    const std::string file = (dir / "film.flv").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg("-f lavfi -i testsrc2=size=100x76:rate=25:duration=1 -c:v flv1 -g 10 \"" + file + "\""));
    const auto packets = videotest::ReadFilmPackets(file);
    ASSERT_EQ(packets.size(), 25u);
    auto decoder = video::CreateFlv1Decoder(0, 0);
    std::vector<video::VideoFrame> out;
    // With -g 10 the second packet is an inter picture, and a new decoder has nothing to predict
    // from.
    EXPECT_FALSE(decoder->decode(packets[1].bytes.data(), packets[1].bytes.size(), 0.04, false, out));
    ASSERT_TRUE(decoder->decode(packets[0].bytes.data(), packets[0].bytes.size(), 0.0, true, out));
    EXPECT_EQ(decoder->width(), 100);
    // Flushing drops the reference, so the same inter packet fails again although an intra picture
    // was decoded before.
    decoder->flush();
    EXPECT_FALSE(decoder->decode(packets[1].bytes.data(), packets[1].bytes.size(), 0.04, false, out));
    // The discard threshold: decoded and kept as the reference, not handed out.
    decoder->setDiscardBefore(0.5);
    ASSERT_TRUE(decoder->decode(packets[0].bytes.data(), packets[0].bytes.size(), 0.0, true, out));
    ASSERT_TRUE(decoder->decode(packets[1].bytes.data(), packets[1].bytes.size(), 0.04, false, out));
    // The list is not cleared in this test: the one frame is from the first intra picture, and the
    // two decoded at 0.0 and 0.04 lie before the threshold of 0.5.
    EXPECT_EQ(out.size(), 1u);
    // A time of -1 is not held to the threshold, so this picture is handed out. It also predicts
    // from the pictures held back before it.
    ASSERT_TRUE(decoder->decode(packets[2].bytes.data(), packets[2].bytes.size(), -1.0, false, out));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_FALSE(decoder->decode(nullptr, 0, 0.0, true, out));
}

TEST(Flv1Decoder, DamagedPacketsNeverReadOutsideAndKeyFramesRecover) {
    TempDir dir("ulvo-flv1");
    const std::string file = (dir / "film.flv").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -c:v flv1 -g 5 \"" + file + "\""));
    const auto packets = videotest::ReadFilmPackets(file);
    ASSERT_EQ(packets.size(), 25u);
    auto decoder = video::CreateFlv1Decoder(0, 0);
    std::vector<video::VideoFrame> out;
    // 600 seeds over 25 packets damage each packet 24 times, with a different seed each time.
    for (uint32_t seed = 0; seed < 600; ++seed) {
        const auto& p = packets[seed % packets.size()];
        const auto bad = videotest::Damaged(p.bytes, seed);
        // The result is ignored because a damaged packet may decode or fail; either is accepted as
        // long as the call returns normally.
        decoder->decode(bad.data(), bad.size(), p.time, p.keyframe, out);
        // Emptied after each packet so that the sizes compared at the end count just the pictures
        // of the recovery run.
        out.clear();
    }
    // After the damage, the next intra picture and the inter pictures after it decode like the undamaged film.
    auto clean = video::CreateFlv1Decoder(0, 0);
    std::vector<video::VideoFrame> expected;
    // Ten packets at -g 5 cover two intra pictures and the inter pictures after each. The keyframe
    // argument is false even for the intra ones, so decoding must not depend on it.
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(clean->decode(packets[i].bytes.data(), packets[i].bytes.size(), 0, false, expected));
        ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), 0, false, out));
    }
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(out.back().rgba, expected.back().rgba);
}

// Macroblocks an inter picture leaves as they were are not copied again where the decoder's picture already holds
// them: across pictures cut short (a failed decode leaves part of a picture behind), every picture still equals a
// decode that copies every such macroblock. One intra picture, then inter pictures of a mostly still scene.
TEST(Flv1Decoder, MacroblocksLeftAsTheyWereMatchACopyOfEachAcrossFailedPictures) {
    TempDir dir("ulvo-flv1");
    const std::string file = (dir / "film.flv").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v flv1 -g 50 \"" + file + "\""));
    const auto packets = videotest::ReadFilmPackets(file);
    ASSERT_EQ(packets.size(), 50u);

    // The comparison decode works on two planes that the test swaps itself, beside a decoder that
    // manages its own pictures.
    video::PlanarPicture reference, current;
    reference.allocate(96, 64, 0);
    current.allocate(96, 64, 0);
    // The decoder hands out NV12 for as long as the case runs, also when an assertion ends it early.
    struct Nv12Pictures {
        Nv12Pictures() { video::SetGpuConvertsNv12(true); }
        ~Nv12Pictures() { video::SetGpuConvertsNv12(false); }
    } nv12;
    auto decoder = video::CreateFlv1Decoder(0, 0);
    int failed = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        std::vector<uint8_t> bytes = packets[i].bytes;
        // Cut short: one picture alone, then two in a row, then one a picture after a good one.
        if (i == 9 || i == 20 || i == 21 || i == 23) bytes.resize(bytes.size() * 2 / 3);
        // The cut keeps the first two thirds of the packet, so the header still parses and the
        // failure comes from the picture data.
        video::Flv1PictureHeader header;
        ASSERT_TRUE(video::ParseFlv1PictureHeader(bytes.data(), bytes.size(), header));
        // Any type but 0 is predicted, so it gets the last good picture; an intra picture gets
        // none.
        const bool decoded = video::DecodeFlv1Picture(bytes.data(), bytes.size(), header,
                                                      header.pictureType != 0 ? &reference : nullptr, current);
        std::vector<video::VideoFrame> out;
        // Both decodes must agree on failure too, otherwise their references would differ from
        // here on.
        ASSERT_EQ(decoder->decode(bytes.data(), bytes.size(), packets[i].time, packets[i].keyframe, out), decoded);
        if (!decoded) {
            ++failed;
            // Skipping the swap keeps the last good picture as the reference and leaves the partly
            // written one to be decoded over.
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        // Rebuilds NV12 from the planes: all luma first, then U and V samples in turn.
        std::vector<uint8_t> expected = current.y;
        for (size_t j = 0; j < current.u.size(); ++j) {
            expected.push_back(current.u[j]);
            expected.push_back(current.v[j]);
        }
        ASSERT_EQ(out[0].nv12, expected);
        // Makes this picture the next reference and reuses the old reference's memory for the next
        // decode.
        std::swap(reference, current);
    }
    EXPECT_EQ(failed, 4) << "the cut pictures are to fail";
}

} // namespace

namespace {

// One 16 x 16 intra picture whose first luma block carries one escaped coefficient (run 0, last) of the given level,
// in the escape form of the version.
std::vector<uint8_t> EscapePicture(int version, int level) {
    // Both versions share every field up to the escape code, so any difference in the decoded
    // picture comes from the escape form.
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
    };
    put(1, 17);
    put(version, 5);
    put(0, 8);
    put(0, 3);
    put(16, 8);
    put(16, 8);
    put(0, 2); // intra
    put(0, 1);
    put(4, 5); // quantiser
    put(0, 1);
    put(1, 1);   // MCBPC: intra, no chroma coded
    put(2, 5);   // CBPY 8: only block 0 coded
    put(100, 8); // DC of block 0
    put(3, 7);   // escape
    if (version == 1) {
        // Version 1 spends a flag bit on the level's width: 20 and -37 fit the signed 7-bit form,
        // 300 and -500 need 11 bits.
        const bool longLevel = level < -64 || level > 63;
        put(longLevel, 1);
        put(1, 1); // last
        put(0, 6);
        // The mask keeps the two's complement bits of a negative level: -37 becomes 91 in 7 bits.
        put(static_cast<uint32_t>(level) & (longLevel ? 0x7FF : 0x7F), longLevel ? 11 : 7);
    } else {
        put(1, 1);
        put(0, 6);
        // -128 is left out because its byte, 0x80, announces the longer form below.
        if (level >= -127 && level <= 127) {
            put(static_cast<uint32_t>(level) & 0xFF, 8);
        } else {
            put(0x80, 8);
            // The 11-bit level goes low five bits first, then the high six: 300 = 9 * 32 + 12 is
            // written as 12, then 9.
            put(static_cast<uint32_t>(level) & 31, 5);
            put((static_cast<uint32_t>(level) >> 5) & 63, 6);
        }
    }
    // The other three luma and two chroma blocks carry just a DC, 91 to 95, since no coefficients
    // are marked as coded for them.
    for (int n = 1; n < 6; ++n)
        put(90 + n, 8);
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        bytes[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
    return bytes;
}

TEST(Flv1Decoder, VersionZeroEscapesDecodeInTheH263Form) {
    for (int level : {20, -37, 300, -500}) {
        video::PlanarPicture pictures[2];
        for (int version = 0; version < 2; ++version) {
            const auto bytes = EscapePicture(version, level);
            video::Flv1PictureHeader header;
            ASSERT_TRUE(video::ParseFlv1PictureHeader(bytes.data(), bytes.size(), header));
            EXPECT_EQ(header.version, version);
            pictures[version].allocate(16, 16, 0);
            // No reference is passed, which is enough because the picture is intra.
            ASSERT_TRUE(video::DecodeFlv1Picture(bytes.data(), bytes.size(), header, nullptr, pictures[version]))
                << "version " << version << " level " << level;
        }
        // The same level written in either form must give the same luma samples.
        EXPECT_EQ(pictures[0].y, pictures[1].y) << "level " << level;
        EXPECT_NE(pictures[0].y[1], pictures[0].y[200]) << "the coefficient shaped the block";
    }
}

} // namespace

namespace {

TEST(Flv1Decoder, RefusesHugeClaimedSizesAndKeepsItsPicture) {
    TempDir dir("ulvo-flv1");
    const std::string file = (dir / "film.flv").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v flv1 -g 5 \"" + file + "\""));
    const auto packets = videotest::ReadFilmPackets(file);
    ASSERT_GE(packets.size(), 2u);
    auto decoder = video::CreateFlv1Decoder(0, 0);
    std::vector<video::VideoFrame> out;
    ASSERT_TRUE(decoder->decode(packets[0].bytes.data(), packets[0].bytes.size(), 0.0, true, out));
    // Size code 1 with 16-bit sizes of 65535 x 65535 (a damaged header), an intra picture.
    std::vector<uint8_t> huge = Header(1, 65535, 65535, 0, 0);
    // Gives the packet data after its header, so it does not simply end there.
    huge.resize(huge.size() + 64, 0x55);
    EXPECT_FALSE(decoder->decode(huge.data(), huge.size(), 0.04, false, out));
    EXPECT_EQ(decoder->width(), 64);
    // An inter picture, so its success shows that the refused packet left the reference of the
    // first picture in place.
    ASSERT_TRUE(decoder->decode(packets[1].bytes.data(), packets[1].bytes.size(), 0.08, false, out));
    // The first picture and this one; the refused packet added none.
    EXPECT_EQ(out.size(), 2u);
}

} // namespace

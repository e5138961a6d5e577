// H.264 parameter sets of films made by x264, and the bit reader under them.

#include "film_fixtures.h"
#include "video/container_sources.h"
#include "video/decoders/video_bit_reader.h"
#include "video/h264_parameter_sets.h"

#include <gtest/gtest.h>

namespace {

TEST(H264ParameterSets, ReadsTheSetsOfEncodedFilms) {
    testsupport::TempDir dir("ulvo-video-h264");
    const struct {
        const char* name;
        const char* arguments;
        uint32_t profile, chroma, heightInMapUnits;
        bool cabac, transform8x8;
        const char* reason; // empty: the own decoding could take it
    } cases[] = {
        {"Baseline", "-pix_fmt yuv420p -profile:v baseline", 66, 1, 8, false, false, ""},
        {"High", "-pix_fmt yuv420p -profile:v high", 100, 1, 8, true, true, ""},
        {"High444", "-pix_fmt yuv444p -profile:v high444", 244, 3, 8, true, true, "jiný barevný formát než 4:2:0"},
        {"Interlaced", "-pix_fmt yuv420p -x264-params interlaced=1", 100, 1, 4, true, true,
         "prokládaný obraz (pole místo snímků)"},
    };
    for (const auto& c : cases) {
        const std::string film = (dir / (std::string(c.name) + ".mkv")).string();
        ASSERT_TRUE(videotest::MakeFilm(film, std::string("-c:v libx264 -preset medium ") + c.arguments)) << c.name;
        video::VideoTrackInfo info;
        video::VideoOpenStatus status;
        ASSERT_TRUE(video::OpenVideoPacketSource(film, info, status)) << c.name;
        video::H264Sps sps;
        video::H264Pps pps;
        int nalLength = 0;
        ASSERT_TRUE(video::ParseAvcC(info.codecPrivate.data(), info.codecPrivate.size(), sps, pps, nalLength))
            << c.name;
        EXPECT_EQ(nalLength, 4) << c.name;
        EXPECT_EQ(sps.profileIdc, c.profile) << c.name;
        EXPECT_EQ(sps.chromaFormatIdc, c.chroma) << c.name;
        EXPECT_EQ(sps.widthInMbs, 10u) << c.name;
        EXPECT_EQ(sps.heightInMapUnits, c.heightInMapUnits) << c.name;
        EXPECT_EQ(sps.numUnitsInTick * 2 * 25, sps.timeScale) << c.name;
        EXPECT_EQ(pps.entropyCodingMode, c.cabac) << c.name;
        EXPECT_EQ(pps.transform8x8Mode, c.transform8x8) << c.name;
        std::string reason;
        const bool supported = sps.supportedByOwnDecoder(&reason) && pps.supportedByOwnDecoder(&reason);
        EXPECT_EQ(supported, *c.reason == 0) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;

        // Cut records fail; the NAL length size is known by then.
        std::vector<uint8_t> cut(info.codecPrivate.begin(), info.codecPrivate.begin() + 12);
        EXPECT_FALSE(video::ParseAvcC(cut.data(), cut.size(), sps, pps, nalLength)) << c.name;
        EXPECT_EQ(nalLength, 4) << c.name;
    }
    const uint8_t empty[] = {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0};
    video::H264Sps sps;
    video::H264Pps pps;
    int nalLength = 0;
    EXPECT_FALSE(video::ParseAvcC(empty, sizeof empty, sps, pps, nalLength));

    // Two slice groups: valid, but beyond the own decoding.
    const uint8_t fmo[] = {0x68, 0xC5}; // pps 0, sps 0, CAVLC, no field order, groups-1 = 1, stop bit
    ASSERT_TRUE(video::ParseH264Pps(fmo, sizeof fmo, sps, pps));
    std::string reason;
    EXPECT_FALSE(pps.supportedByOwnDecoder(&reason));
    EXPECT_EQ(reason, "skupiny řezů (FMO)");
    // Cut off inside groups-1 (0001 and no bits after it): more than one group all the same, so the set is valid.
    const uint8_t fmoCut[] = {0x68, 0xC1};
    ASSERT_TRUE(video::ParseH264Pps(fmoCut, sizeof fmoCut, sps, pps));
    EXPECT_FALSE(pps.supportedByOwnDecoder(&reason));
    EXPECT_EQ(reason, "skupiny řezů (FMO)");
}

TEST(H264ParameterSets, BitReaderAndUnescaping) {
    const uint8_t three[] = {0xA0}; // 101 then 5 bits of 0
    video::BitReader r(three, 1);
    r.readBits(5);
    EXPECT_EQ(r.readBits(5), 0u);
    EXPECT_TRUE(r.overrun);
    EXPECT_FALSE(r.readBit());
    video::BitReader tail(three, 1);
    tail.readBits(5);
    tail.overrun = false;
    EXPECT_EQ(tail.readBits(5), 0u) << "the three bits left (000) as they are";
    const uint8_t last3[] = {0x05}; // 00000 101
    video::BitReader t3(last3, 1);
    t3.readBits(5);
    EXPECT_EQ(t3.readBits(5), 5u);
    EXPECT_TRUE(t3.overrun);

    // ue: 1 -> 0, 010 -> 1, 011 -> 2, 00111 -> 6; se: 010 -> 1, 011 -> -1.
    const uint8_t codes[] = {0xA6, 0x74, 0xC0}; // 1 010 011 00111 010 011 0...
    video::BitReader g(codes, sizeof codes);
    EXPECT_EQ(g.readUe(), 0u);
    EXPECT_EQ(g.readUe(), 1u);
    EXPECT_EQ(g.readUe(), 2u);
    EXPECT_EQ(g.readUe(), 6u);
    EXPECT_EQ(g.readSe(), 1);
    EXPECT_EQ(g.readSe(), -1);
    EXPECT_FALSE(g.overrun);
    const uint8_t zeros[] = {0, 0, 0, 0, 0xFF};
    video::BitReader z(zeros, sizeof zeros);
    EXPECT_EQ(z.readUe(), 0u);
    EXPECT_TRUE(z.overrun);

    const struct {
        std::vector<uint8_t> in, out;
    } escapes[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 0, 3, 3}, {0, 0, 3}},
        {{0, 0, 0, 3}, {0, 0, 0, 3}},
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
    };
    for (const auto& e : escapes) {
        std::vector<uint8_t> out;
        video::UnescapeH264Rbsp(e.in.data(), e.in.size(), out);
        EXPECT_EQ(out, e.out);
    }
}

} // namespace

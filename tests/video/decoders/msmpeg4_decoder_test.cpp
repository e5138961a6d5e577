// WMV1 and MS-MPEG4 v3: films made by ffmpeg's encoders against libavcodec's decoding of the same packets, picture
// for picture and byte for byte; picture headers; damaged packets.

#include "support/temp_dir.h"
#include "video/decoder_selection.h"
#include "video/decoders/msmpeg4_picture.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
#include "video/own_first_decoder.h"
#include "video/picture/frame_buffers.h"
#include "video/picture/nv12_convert.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

struct Msmpeg4FilmCase {
    const char* name;
    const char* encoder; // msmpeg4 (MS-MPEG4 v3 in AVI) or wmv1 (in ASF)
    int width, height;
    const char* arguments;
};

const Msmpeg4FilmCase kMsmpeg4Films[] = {
    {"V3Qvga", "msmpeg4", 320, 240, "-g 12"},
    {"V3QcifIntraOnlyHighRate", "msmpeg4", 176, 144, "-g 1 -b:v 3M"},
    {"V3NotSixteenLowRate", "msmpeg4", 100, 76, "-g 250 -b:v 40k"},
    {"V3QvgaHighRate", "msmpeg4", 320, 240, "-g 250 -b:v 4M"},
    {"V3FinestQuantiser", "msmpeg4", 176, 144, "-g 12 -qmin 1 -qmax 2"},
    {"V3CoarsestQuantiser", "msmpeg4", 320, 240, "-g 250 -qmin 31 -qmax 31"},
    {"Wmv1Qvga", "wmv1", 320, 240, "-g 12"},
    {"Wmv1QcifIntraOnlyHighRate", "wmv1", 176, 144, "-g 1 -b:v 3M"},
    {"Wmv1QvgaHighRate", "wmv1", 320, 240, "-g 250 -b:v 4M"},
    {"Wmv1FinestQuantiser", "wmv1", 176, 144, "-g 12 -qmin 1 -qmax 2"},
    {"Wmv1CoarsestQuantiser", "wmv1", 320, 240, "-g 250 -qmin 31 -qmax 31"},
};

class MsMpeg4Films : public ::testing::TestWithParam<Msmpeg4FilmCase> {
protected:
    // Every film of the table, each in a folder of its case's name, made by one ffmpeg run.
    static void SetUpTestSuite() {
        films_ = new TempDir("ulvo-msmpeg4");
        std::vector<videotest::SizedFilm> films;
        for (const Msmpeg4FilmCase& c : kMsmpeg4Films) {
            std::filesystem::create_directories(*films_ / c.name);
            films.push_back({Path(c), c.width, c.height, std::string("-c:v ") + c.encoder + " " + c.arguments});
        }
        made_ = videotest::MakeSizedFilms(films, 2);
    }
    static void TearDownTestSuite() {
        delete films_;
        films_ = nullptr;
    }
    static std::string Path(const Msmpeg4FilmCase& c) {
        return (*films_ / c.name / (std::string(c.encoder) == "wmv1" ? "film.wmv" : "film.avi")).string();
    }
    static TempDir* films_;
    static bool made_;

    void TearDown() override { video::SetGpuConvertsNv12(false); }
};
TempDir* MsMpeg4Films::films_ = nullptr;
bool MsMpeg4Films::made_ = false;

// The first differing macroblock of two NV12 pictures, for the failure message.
std::string FirstDifference(const uint8_t* a, const uint8_t* b, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (a[y * width + x] != b[y * width + x])
                return "luma at " + std::to_string(x) + "," + std::to_string(y) + " (macroblock " +
                       std::to_string(x / 16) + "," + std::to_string(y / 16) +
                       "): " + std::to_string(a[y * width + x]) + " instead of " + std::to_string(b[y * width + x]);
    const size_t luma = size_t(width) * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x)
            if (a[luma + y * width + x] != b[luma + y * width + x]) {
                std::string d;
                for (int j = y / 8 * 8; j < y / 8 * 8 + 8; ++j) {
                    for (int i = x / 16 * 16 + (x & 1); i < x / 16 * 16 + 16; i += 2)
                        d += std::to_string(int(a[luma + j * width + i]) - b[luma + j * width + i]) + " ";
                    d += "\n";
                }
                return "chroma at " + std::to_string(x / 2) + "," + std::to_string(y) + " (macroblock " +
                       std::to_string(x / 16) + "," + std::to_string(y / 8) + ")\n" + d;
            }
    return "none";
}

TEST_P(MsMpeg4Films, EveryPictureEqualsLibavcodec) {
    const Msmpeg4FilmCase c = GetParam();
    const bool wmv1 = std::string(c.encoder) == "wmv1";
    ASSERT_TRUE(made_);
    const std::string file = Path(c);
    video::VideoTrackInfo info;
    const auto packets = videotest::ReadFilmPackets(file, &info);
    ASSERT_EQ(info.codecKind, wmv1 ? video::CodecKind::Wmv1 : video::CodecKind::Msmpeg4v3);
    ASSERT_EQ(packets.size(), 50u);
    const size_t frameBytes = size_t(c.width) * c.height * 3 / 2;
    // libavcodec's exact mode: by default it interpolates half samples with rounding down (the rounding control
    // of inter pictures) by an approximation that is off by one now and then; its exact mode computes the
    // arithmetic the format defines, as this decoder does.
    const auto reference = videotest::ReferencePictures(file, "nv12", frameBytes, "-flags +bitexact");
    ASSERT_EQ(reference.size(), packets.size());

    video::SetGpuConvertsNv12(true);
    auto decoder = wmv1 ? video::CreateWmv1Decoder(uint32_t(info.width), uint32_t(info.height))
                        : video::CreateMsmpeg4v3Decoder(uint32_t(info.width), uint32_t(info.height));
    ASSERT_TRUE(decoder);
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<video::VideoFrame> out;
        ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), packets[i].time,
                                    packets[i].keyframe, out))
            << "picture " << i;
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].width, uint32_t(c.width));
        ASSERT_EQ(out[0].height, uint32_t(c.height));
        ASSERT_EQ(out[0].nv12.size(), frameBytes);
        ASSERT_TRUE(std::memcmp(out[0].nv12.data(), reference[i].data(), frameBytes) == 0)
            << "picture " << i << (packets[i].keyframe ? " (key)" : " (inter)") << ": first difference "
            << FirstDifference(out[0].nv12.data(), reference[i].data(), c.width, c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Films, MsMpeg4Films, ::testing::ValuesIn(kMsmpeg4Films),
                         [](const auto& info) { return std::string(info.param.name); });

// The RGBA pictures of the FLV1, MS-MPEG4 v3 and WMV1 decoders go into the buffers handed back by earlier pictures:
// once the shown pictures come back, a playing film takes no new picture memory (and has none zeroed).
TEST(H263FamilyPictures, RgbaPicturesGoIntoTheBuffersHandedBack) {
    struct Case {
        const char* encoder;
        const char* file;
        std::unique_ptr<video::VideoDecoder> (*create)(uint32_t, uint32_t);
    } cases[] = {{"flv1", "film.flv", video::CreateFlv1Decoder},
                 {"msmpeg4", "film.avi", video::CreateMsmpeg4v3Decoder},
                 {"wmv1", "film.wmv", video::CreateWmv1Decoder}};
    video::SetGpuConvertsNv12(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        TempDir dir("ulvo-h263-buffers");
        const std::string file = (dir / c.file).string();
        ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 -c:v " +
                                      std::string(c.encoder) + " -g 4 -q:v 4 \"" + file + "\""));
        video::VideoTrackInfo info;
        const auto packets = videotest::ReadFilmPackets(file, &info);
        ASSERT_GE(packets.size(), 8u);
        auto decoder = c.create(uint32_t(info.width), uint32_t(info.height));
        ASSERT_TRUE(decoder);
        const size_t bytes = size_t(320) * 240 * 4;
        // Take out whatever buffers of this size wait, so the first picture is the one that needs a new buffer.
        for (const uint64_t made = video::FrameBufferAllocations(); video::FrameBufferAllocations() == made;)
            video::TakeFrameBuffer(bytes);
        const uint64_t made = video::FrameBufferAllocations();
        const uint8_t* handedBack = nullptr;
        for (size_t i = 0; i < packets.size(); ++i) {
            std::vector<video::VideoFrame> out;
            ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), packets[i].time,
                                        packets[i].keyframe, out));
            ASSERT_EQ(out.size(), 1u);
            ASSERT_EQ(out[0].rgba.size(), bytes);
            if (handedBack) {
                EXPECT_EQ(out[0].rgba.data(), handedBack) << "picture " << i;
            }
            handedBack = out[0].rgba.data();
            video::RecycleFrameBuffers(out[0]);
        }
        EXPECT_EQ(video::FrameBufferAllocations(), made + 1);
    }
}

// A film made at test time, its packets and libavcodec's pictures (decoderOptions for the reference decoding).
struct Film {
    std::vector<videotest::FilmPacket> packets;
    std::vector<std::vector<uint8_t>> reference;
    video::VideoTrackInfo info;
};

Film MakeFilm(const TempDir& dir, const std::string& encoder, int width, int height, const std::string& arguments,
              const std::string& decoderOptions, double seconds = 2) {
    const std::string file = (dir / (encoder == "wmv1" ? "film.wmv" : "film.avi")).string();
    Film f;
    if (!testmedia::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                           ":rate=25:duration=" + std::to_string(seconds) + " -c:v " + encoder + " " + arguments +
                           " \"" + file + "\""))
        return f;
    f.packets = videotest::ReadFilmPackets(file, &f.info);
    f.reference = videotest::ReferencePictures(file, "nv12", size_t(width) * height * 3 / 2, decoderOptions);
    return f;
}

TEST(MsMpeg4Selection, SmallLowRateWmv1IsTakenOverByLibavcodecAtTheFirstPictureOursRefuses) {
    // Below 76800 luma samples and 128 kbit/s, WMV1 intra macroblocks of inter pictures code a prediction
    // direction that this decoder does not decode: the selection's libavcodec decoder takes over at the first such
    // picture, after replaying the pictures since the key frame, and no picture is lost or different.
    TempDir dir("ulvo-wmv1-fallback");
    const Film f = MakeFilm(dir, "wmv1", 100, 76, "-g 250 -b:v 40k", "");
    ASSERT_EQ(f.packets.size(), 50u);
    ASSERT_EQ(f.reference.size(), 50u);
    video::SetGpuConvertsNv12(true);
    auto decoder = video::CreateVideoDecoder(video::CodecKind::Wmv1, uint32_t(f.info.width), uint32_t(f.info.height),
                                             f.info.codecPrivate);
    auto* ownFirst = dynamic_cast<video::OwnFirstDecoder*>(decoder.get());
    ASSERT_NE(ownFirst, nullptr);
    std::vector<video::VideoFrame> frames;
    for (const auto& p : f.packets)
        ASSERT_TRUE(decoder->decode(p.bytes.data(), p.bytes.size(), p.time, p.keyframe, frames));
    decoder->drain(frames);
    EXPECT_TRUE(ownFirst->switched());
    ASSERT_EQ(frames.size(), f.reference.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].nv12.size(), f.reference[i].size());
        EXPECT_TRUE(frames[i].nv12 == f.reference[i]) << "picture " << i;
    }
    video::SetGpuConvertsNv12(false);
}

TEST(MsMpeg4Selection, WellFormedFilmsStayWithTheOwnDecoder) {
    TempDir dir("ulvo-msmpeg4-own");
    const Film f = MakeFilm(dir, "msmpeg4", 176, 144, "-g 12", "-flags +bitexact", 1);
    ASSERT_FALSE(f.packets.empty());
    auto decoder = video::CreateVideoDecoder(video::CodecKind::Msmpeg4v3, 176, 144, {});
    auto* ownFirst = dynamic_cast<video::OwnFirstDecoder*>(decoder.get());
    ASSERT_NE(ownFirst, nullptr);
    std::vector<video::VideoFrame> frames;
    for (const auto& p : f.packets)
        ASSERT_TRUE(decoder->decode(p.bytes.data(), p.bytes.size(), p.time, p.keyframe, frames));
    EXPECT_FALSE(ownFirst->switched());
    EXPECT_EQ(frames.size(), f.packets.size());
}

// Macroblocks an inter picture leaves as they were are not copied again where the output already holds them: across
// pictures cut short (a failed decode leaves part of a picture behind), the output after every picture, decoded or
// failed, equals that of a decode that copies every such macroblock. One intra picture, then inter pictures of a
// mostly still scene.
TEST(MsMpeg4Pictures, MacroblocksLeftAsTheyWereMatchACopyOfEachAcrossFailedPictures) {
    for (const std::string encoder : {"msmpeg4", "wmv1"}) {
        SCOPED_TRACE(encoder);
        const bool wmv1 = encoder == "wmv1";
        const video::MsMpeg4Codec codec = wmv1 ? video::MsMpeg4Codec::Wmv1 : video::MsMpeg4Codec::Msmpeg4v3;
        TempDir dir("ulvo-msmpeg4-same");
        const Film f = MakeFilm(dir, encoder, 176, 144, "-g 250", "");
        ASSERT_EQ(f.packets.size(), 50u);
        video::PlanarPicture referenceA, currentA, referenceB, currentB;
        std::vector<uint8_t> same(11 * 9, 0);
        video::Wmv1CarriedState carried;
        int sliceHeight = 1, decoded = 0, failed = 0;
        for (size_t i = 0; i < f.packets.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            std::vector<uint8_t> bytes = f.packets[i].bytes;
            // Cut short: one picture alone, then two in a row, then one a picture after a good one.
            if (i == 9 || i == 20 || i == 21 || i == 23) bytes.resize(bytes.size() * 2 / 3);
            video::MsMpeg4PictureHeader header;
            if (wmv1) {
                ASSERT_TRUE(video::ParseWmv1PictureHeader(bytes.data(), bytes.size(), 176, 144, carried, header));
                carried = {header.bitRate, header.flipFlopRounding, header.noRounding, header.sliceHeight};
            } else {
                ASSERT_TRUE(video::ParseMsmpeg4v3PictureHeader(bytes.data(), bytes.size(), 144, sliceHeight, header));
                sliceHeight = header.sliceHeight;
            }
            const bool a = video::DecodeMsMpeg4Picture(codec, bytes.data(), bytes.size(), header, 176, 144,
                                                       header.isInter ? &referenceA : nullptr, currentA, nullptr,
                                                       nullptr, same.data());
            const bool b = video::DecodeMsMpeg4Picture(codec, bytes.data(), bytes.size(), header, 176, 144,
                                                       header.isInter ? &referenceB : nullptr, currentB, nullptr);
            ASSERT_EQ(a, b);
            ASSERT_TRUE(currentA.y == currentB.y && currentA.u == currentB.u && currentA.v == currentB.v);
            if (!a) {
                ++failed;
                continue;
            }
            ++decoded;
            std::swap(referenceA, currentA);
            std::swap(referenceB, currentB);
        }
        EXPECT_EQ(failed, 4) << "the cut pictures are to fail";
        EXPECT_EQ(decoded, 46);
    }
}

class MsMpeg4Damage : public ::testing::TestWithParam<const char*> {};

TEST_P(MsMpeg4Damage, DamagedPacketsNeverCrashAndTheNextKeyFrameRecovers) {
    // Truncated packets, flipped bits and absurd sizes (run under the sanitizers for reads outside buffers): a
    // damaged picture may fail or decode wrongly, but from the next key frame on every picture is exact again.
    const std::string encoder = GetParam();
    TempDir dir("ulvo-msmpeg4-damage");
    const Film f = MakeFilm(dir, encoder, 176, 144, "-g 10 -b:v 300k", "-flags +bitexact");
    ASSERT_EQ(f.packets.size(), 50u);
    ASSERT_EQ(f.reference.size(), 50u);
    video::SetGpuConvertsNv12(true);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        auto decoder = encoder == "wmv1" ? video::CreateWmv1Decoder(176, 144) : video::CreateMsmpeg4v3Decoder(176, 144);
        bool damagedSinceKey = false;
        for (size_t i = 0; i < f.packets.size(); ++i) {
            const auto& p = f.packets[i];
            if (p.keyframe) damagedSinceKey = false;
            std::vector<video::VideoFrame> out;
            if (i % 10 == 3 || i % 10 == 0 ? (i / 10 + seed) % 3 == 0 : false) {
                damagedSinceKey = true;
                std::vector<uint8_t> bad = videotest::Damaged(p.bytes, seed * 100 + uint32_t(i));
                decoder->decode(bad.data(), bad.size(), p.time, p.keyframe, out);
                continue;
            }
            const bool ok = decoder->decode(p.bytes.data(), p.bytes.size(), p.time, p.keyframe, out);
            if (damagedSinceKey) continue;
            ASSERT_TRUE(ok) << "seed " << seed << " picture " << i;
            ASSERT_EQ(out.size(), 1u);
            ASSERT_TRUE(out[0].nv12 == f.reference[i]) << "seed " << seed << " picture " << i;
        }
        // Absurd packets: empty, one byte, a megabyte of ones and of zeros.
        std::vector<video::VideoFrame> out;
        EXPECT_FALSE(decoder->decode(nullptr, 0, 0, true, out));
        const uint8_t one = 0x40;
        decoder->decode(&one, 1, 0, false, out);
        const std::vector<uint8_t> ones(1 << 20, 0xFF), zeros(1 << 20, 0);
        decoder->decode(ones.data(), ones.size(), 0, true, out);
        decoder->decode(zeros.data(), zeros.size(), 0, false, out);
    }
    video::SetGpuConvertsNv12(false);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MsMpeg4Damage, ::testing::Values("msmpeg4", "wmv1"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace

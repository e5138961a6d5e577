// libavcodec's pictures reduced to the program's layout: 10-bit samples narrowed to 8 bits as the rounding the
// layout names, and 10-bit 4:2:0 chroma interpolated to a row per picture row with ffmpeg's default bicubic filter
// (B = 0, C = 0.6), for every sample of every row (rows whose width is not a multiple of the eight taken at a time).
// 8-bit 4:2:0 pictures handed out in the decoder's own planes.

#include "platform/media/system_video_decoder.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// The chroma a picture row gets from the four chroma rows around it, in 8 bits: the bicubic weights (in 1/4096) of
// a picture row a quarter of a chroma row above or below the middle one, edges repeated, rounded once.
uint8_t ExpectedChroma(const uint8_t* plane, uint32_t cw, uint32_t ch, uint32_t y, uint32_t x) {
    static constexpr int kAbove[4] = {-115, 985, 3572, -346}, kBelow[4] = {-346, 3572, 985, -115};
    const int k = static_cast<int>(y / 2), first = (y & 1) ? k - 1 : k - 2;
    const int* weights = (y & 1) ? kBelow : kAbove;
    int sum = 0;
    for (int j = 0; j < 4; ++j) {
        const int row = std::clamp(first + j, 0, static_cast<int>(ch) - 1);
        uint16_t v;
        std::memcpy(&v, plane + (size_t(row) * cw + x) * 2, 2);
        sum += weights[j] * v;
    }
    return static_cast<uint8_t>(std::clamp((sum + (1 << 13)) >> 14, 0, 255));
}

TEST(SystemVideoDecoder, TenBitPicturesAreReducedToEightBitsSampleForSample) {
    TempDir dir("ulvo-system-video");
    const std::string film = (dir / "film.ivf").string(), raw = (dir / "film.yuv").string();
    const uint32_t w = 102, h = 62; // 12 steps of eight and 6 left over per row
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                                      std::to_string(w) + "x" + std::to_string(h) +
                                      ":rate=25:duration=0.2 -c:v libvpx-vp9 -profile:v 2 -pix_fmt yuv420p10le "
                                      "-deadline realtime -cpu-used 8 -b:v 2M \"" +
                                      film + "\""),
              0);
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -i \"" + film +
                                      "\" -f rawvideo -pix_fmt yuv420p10le \"" + raw + "\""),
              0);
    const std::vector<uint8_t> ivf = ReadAll(film), reference = ReadAll(raw);
    const size_t frameBytes = size_t(w) * h * 2 + 2 * size_t(w / 2) * (h / 2) * 2;
    ASSERT_GE(ivf.size(), 32u);
    ASSERT_EQ(reference.size(), 5 * frameBytes);

    platform::SystemVideoDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open(platform::SystemVideoCodec::Vp9, w, h, {}, 1, &error)) << error;
    std::vector<platform::Nv12Picture> pictures;
    platform::Nv12Picture picture;
    size_t at = ivf[6] | (ivf[7] << 8); // header length
    for (int i = 0; at + 12 <= ivf.size(); ++i) {
        const uint32_t size = Le32(&ivf[at]);
        ASSERT_LE(at + 12 + size, ivf.size());
        ASSERT_TRUE(decoder.send(&ivf[at + 12], size, 0.04 * i, i == 0));
        at += 12 + size;
        while (decoder.receive(picture))
            pictures.push_back(picture);
    }
    decoder.sendEnd();
    while (decoder.receive(picture))
        pictures.push_back(picture);
    ASSERT_EQ(pictures.size(), 5u);

    for (size_t n = 0; n < pictures.size(); ++n) {
        const platform::Nv12Picture& p = pictures[n];
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        ASSERT_TRUE(p.chromaPerRow);
        const uint8_t* ref = reference.data() + n * frameBytes;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint16_t v;
                std::memcpy(&v, ref + (size_t(y) * w + x) * 2, 2);
                ASSERT_EQ(p.bytes[size_t(y) * p.stride + x], std::min(255, (v + 2) >> 2))
                    << "picture " << n << " at " << x << "," << y << " from " << v;
            }
        const uint32_t cw = w / 2, ch = h / 2;
        const uint8_t* planeU = ref + size_t(w) * h * 2;
        const uint8_t* planeV = planeU + size_t(cw) * ch * 2;
        const uint8_t* chroma = p.bytes.data() + size_t(p.stride) * p.allocHeight;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                const uint8_t* pair = chroma + size_t(y) * p.stride + 2 * x;
                ASSERT_EQ(pair[0], ExpectedChroma(planeU, cw, ch, y, x)) << "picture " << n << " U at " << x << "," << y;
                ASSERT_EQ(pair[1], ExpectedChroma(planeV, cw, ch, y, x)) << "picture " << n << " V at " << x << "," << y;
            }
    }
}

} // namespace

// Asked for planes, 8-bit 4:2:0 pictures come in the decoder's own planes (rows padded to its own pitch), sample for
// sample what ffmpeg decodes; layouts that must be reduced (10-bit) still come as a copy.
TEST(SystemVideoDecoder, EightBitPicturesComeInTheDecodersPlanesWhenAskedFor) {
    TempDir dir("ulvo-system-video");
    const uint32_t w = 102, h = 62, cw = w / 2, ch = h / 2;
    const char* const formats[] = {"yuv420p", "yuv420p10le"};
    // Both films from one ffmpeg run, and ffmpeg's decoding of both from one more: each output is what a run of its
    // own would make.
    std::string encode = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                         std::to_string(h) + ":rate=25:duration=0.2";
    std::string decodeInputs = "ffmpeg -nostdin -loglevel error -y", decodeOutputs;
    for (size_t i = 0; i < std::size(formats); ++i) {
        const std::string film = (dir / (std::string(formats[i]) + ".ivf")).string();
        encode += " -c:v libvpx-vp9 -pix_fmt " + std::string(formats[i]) +
                  " -deadline realtime -cpu-used 8 -b:v 2M \"" + film + "\"";
        decodeInputs += " -i \"" + film + "\"";
        decodeOutputs += " -map " + std::to_string(i) + ":v -f rawvideo -pix_fmt yuv420p \"" +
                         (dir / (std::string(formats[i]) + ".yuv")).string() + "\"";
    }
    ASSERT_EQ(testsupport::RunCommand(encode), 0);
    ASSERT_EQ(testsupport::RunCommand(decodeInputs + decodeOutputs), 0);
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const bool eightBit = std::string(format) == "yuv420p";
        const std::string film = (dir / (std::string(format) + ".ivf")).string();
        const std::string raw = (dir / (std::string(format) + ".yuv")).string();
        const std::vector<uint8_t> ivf = ReadAll(film), reference = ReadAll(raw);
        const size_t frameBytes = size_t(w) * h + 2 * size_t(cw) * ch;
        ASSERT_EQ(reference.size(), 5 * frameBytes);

        platform::SystemVideoDecoder decoder;
        ASSERT_TRUE(decoder.open(platform::SystemVideoCodec::Vp9, w, h, {}, 1));
        platform::Nv12Picture picture;
        int n = 0;
        auto check = [&] {
            while (decoder.receive(picture, true)) {
                SCOPED_TRACE("picture " + std::to_string(n));
                ASSERT_LT(n, 5);
                ASSERT_EQ(picture.width, w);
                ASSERT_EQ(picture.height, h);
                if (!eightBit) {
                    EXPECT_EQ(picture.planeY, nullptr);
                    EXPECT_TRUE(picture.chromaPerRow);
                    ++n;
                    continue;
                }
                ASSERT_NE(picture.planeY, nullptr);
                const uint8_t* ref = reference.data() + n * frameBytes;
                for (uint32_t y = 0; y < h; ++y)
                    ASSERT_EQ(std::memcmp(picture.planeY + y * picture.pitchY, ref + size_t(y) * w, w), 0) << y;
                for (uint32_t y = 0; y < ch; ++y) {
                    ASSERT_EQ(std::memcmp(picture.planeU + y * picture.pitchUV, ref + size_t(w) * h + size_t(y) * cw,
                                          cw),
                              0)
                        << y;
                    ASSERT_EQ(std::memcmp(picture.planeV + y * picture.pitchUV,
                                          ref + size_t(w) * h + size_t(cw) * ch + size_t(y) * cw, cw),
                              0)
                        << y;
                }
                ++n;
            }
        };
        size_t at = ivf[6] | (ivf[7] << 8);
        for (int i = 0; at + 12 <= ivf.size(); ++i) {
            const uint32_t size = Le32(&ivf[at]);
            ASSERT_LE(at + 12 + size, ivf.size());
            ASSERT_TRUE(decoder.send(&ivf[at + 12], size, 0.04 * i, i == 0));
            at += 12 + size;
            check();
        }
        decoder.sendEnd();
        check();
        EXPECT_EQ(n, 5);
    }
}

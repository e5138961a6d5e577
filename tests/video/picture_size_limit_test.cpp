// Films whose headers claim picture sizes no decoder should size buffers for (huge, zero, or so large that their
// product overflows 32 bits): the engine refuses them with a log line instead of ending the program, for each
// container. Films are made by ffmpeg at test time and their size fields rewritten in place.

#include "audio/decode/decoder_settings.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "video/decoder_selection.h"
#include "video/engine_support.h"
#include "video/film_walker.h"
#include "video/video_stream.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

size_t Find(const Bytes& b, const std::string& tag, size_t from = 0) {
    for (size_t i = from; i + tag.size() <= b.size(); ++i)
        if (std::memcmp(b.data() + i, tag.data(), tag.size()) == 0) return i;
    return std::string::npos;
}

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    PutBe16(b, at, v >> 16);
    PutBe16(b, at + 2, v & 0xFFFF);
}
void PutBits(Bytes& b, size_t bitAt, int count, uint32_t v) {
    for (int i = 0; i < count; ++i) {
        const size_t bit = bitAt + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((v >> (count - 1 - i)) & 1)
            b[bit / 8] |= mask;
        else
            b[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

// AVI: the main header's and the video format's width and height (little-endian 32-bit).
bool PatchAvi(Bytes& b, uint32_t w, uint32_t h) {
    const size_t avih = Find(b, "avih"), strf = Find(b, "strf", Find(b, "vids"));
    if (avih == std::string::npos || strf == std::string::npos) return false;
    PutLe32(b, avih + 8 + 32, w);
    PutLe32(b, avih + 8 + 36, h);
    PutLe32(b, strf + 12, w);
    PutLe32(b, strf + 16, h);
    return true;
}

// MP4: the track header's 16.16 width and height and the sample entry's 16-bit ones.
bool PatchMp4(Bytes& b, uint32_t w, uint32_t h) {
    const size_t tkhd = Find(b, "tkhd"), avc1 = Find(b, "avc1", Find(b, "stsd"));
    if (tkhd == std::string::npos || avc1 == std::string::npos) return false;
    const size_t tkhdSize = (size_t{b[tkhd - 4]} << 24) | (size_t{b[tkhd - 3]} << 16) | (b[tkhd - 2] << 8) | b[tkhd - 1];
    const size_t tkhdEnd = tkhd - 4 + tkhdSize;
    PutBe32(b, tkhdEnd - 8, w << 16);
    PutBe32(b, tkhdEnd - 4, h << 16);
    PutBe16(b, avc1 + 4 + 24, w);
    PutBe16(b, avc1 + 4 + 26, h);
    return true;
}

// Matroska: the two-byte PixelWidth (0xB0) and PixelHeight (0xBA) of a 320x256 film.
bool PatchMatroska(Bytes& b, uint32_t w, uint32_t h) {
    const size_t pw = Find(b, std::string("\xB0\x82\x01\x40", 4)), ph = Find(b, std::string("\xBA\x82\x01\x00", 4));
    if (pw == std::string::npos || ph == std::string::npos) return false;
    PutBe16(b, pw + 2, w);
    PutBe16(b, ph + 2, h);
    return true;
}

// FLV: the first video tag's FLV1 picture header, written with 16-bit width and height (format 1).
bool PatchFlv(Bytes& b, uint32_t w, uint32_t h) {
    size_t at = 9 + 4;
    while (at + 11 < b.size()) {
        const size_t size = (size_t{b[at + 1]} << 16) | (b[at + 2] << 8) | b[at + 3];
        if (b[at] == 9) {
            const size_t picture = at + 11 + 1;
            if (picture + 9 > b.size()) return false;
            PutBits(b, picture * 8 + 30, 3, 1);
            PutBits(b, picture * 8 + 33, 16, w);
            PutBits(b, picture * 8 + 49, 16, h);
            return true;
        }
        at += 11 + size + 4;
    }
    return false;
}

struct Container {
    const char* name;
    const char* file;
    const char* arguments;
    bool (*patch)(Bytes&, uint32_t, uint32_t);
};

const Container kContainers[] = {
    {"Avi", "film.avi", "-c:v msvideo1", &PatchAvi},
    {"Mp4", "film.mp4", "-c:v libx264 -pix_fmt yuv420p", &PatchMp4},
    {"Matroska", "film.mkv", "-c:v libx264 -pix_fmt yuv420p", &PatchMatroska},
    {"Flv", "film.flv", "-c:v flv1", &PatchFlv},
};

struct Claim {
    uint32_t width, height;
    bool logged; // a zero size may already be dropped by the container as "no video" without the limit's line
};

// 60000 x 60000 per side; 65535 x 65535 and 65536 x 65536 past 32 bits of bytes (and of pixels for the latter);
// 16384 x 16384 is within each side but over the pixel budget; zero sizes.
const Claim kClaims[] = {{60000, 60000, true}, {65535, 65535, true}, {65536, 65536, true},
                         {16384, 16384, true}, {0, 0, false},        {320, 0, false}};

class PictureSizeLimit : public ::testing::TestWithParam<Container> {
protected:
    static void SetUpTestSuite() {
        folders_ = new testsupport::ScopedAppFolders();
        platform::OpenLog("picture size limit test");
        // Every film of the table, each in a folder of its case's name, made by one ffmpeg run.
        films_ = new testsupport::TempDir;
        std::vector<std::pair<std::string, std::string>> films;
        for (const Container& c : kContainers) {
            std::filesystem::create_directories(*films_ / c.name);
            films.emplace_back(Made(c), std::string(c.arguments) + " -an");
        }
        made_ = videotest::MakeMovingFilms(films, 320, 256, 0.4);
    }
    static void TearDownTestSuite() {
        platform::CloseLog();
        delete folders_;
        folders_ = nullptr;
        delete films_;
        films_ = nullptr;
    }
    static std::string Made(const Container& c) { return (*films_ / c.name / c.file).string(); }
    static std::string LogText() {
        std::ifstream in(folders_->dataFolder() / "ulvo.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static testsupport::ScopedAppFolders* folders_;
    static testsupport::TempDir* films_;
    static bool made_;
    testsupport::TempDir dir_;
};

testsupport::ScopedAppFolders* PictureSizeLimit::folders_ = nullptr;
testsupport::TempDir* PictureSizeLimit::films_ = nullptr;
bool PictureSizeLimit::made_ = false;

TEST_P(PictureSizeLimit, ClaimedSizesOutsideTheLimitAreRefusedWithALogLine) {
    const Container& c = GetParam();
    ASSERT_TRUE(made_);
    const std::string made = Made(c);
    const Bytes original = ReadAll(made);

    // The unpatched film plays, so a refusal below is the size's doing.
    {
        video::VideoStream engine;
        ASSERT_TRUE(engine.open(made, -1));
        EXPECT_TRUE(video::WaitForOpen(engine)) << "the film as made does not open";
        engine.close();
    }
    for (const Claim& claim : kClaims) {
        SCOPED_TRACE(std::to_string(claim.width) + "x" + std::to_string(claim.height));
        Bytes crafted = original;
        const std::string craftedPath = (dir_ / ("crafted-" + std::string(c.file))).string();
        // Matroska and the FLV1 header carry 16-bit sizes here: 65536 does not fit them.
        if (claim.width > 0xFFFF && c.patch != &PatchAvi && c.patch != &PatchMp4) continue;
        ASSERT_TRUE(c.patch(crafted, claim.width, claim.height));
        WriteAll(craftedPath, crafted);
        const size_t logBefore = LogText().size();
        video::VideoStream engine;
        ASSERT_TRUE(engine.open(craftedPath, -1));
        if (c.patch == &PatchMatroska && (claim.width == 0 || claim.height == 0)) {
            // A Matroska track without a size (its element lost or zeroed by damage) takes the one its stream states.
            EXPECT_TRUE(video::WaitForOpen(engine));
            EXPECT_EQ(engine.width(), 320);
            engine.close();
            continue;
        }
        EXPECT_FALSE(video::WaitForOpen(engine));
        EXPECT_NE(engine.openStatus(), video::VideoOpenStatus::Opening);
        engine.close();
        if (claim.logged) {
            EXPECT_NE(LogText().find("mimo mez", logBefore), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, PictureSizeLimit, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureSizeLimitDecoders, OwnDecodersRefuseSizesOutsideTheLimit) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{60000, 60000}, {65536, 65536}, {16384, 16384}, {0, 64}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(video::CreateVideoDecoder(video::CodecKind::MsVideo1, w, h, {}), nullptr);
        if (w != 0) {
            EXPECT_EQ(video::CreateVideoDecoder(video::CodecKind::Flv1, w, h, {}), nullptr);
        }
    }
    EXPECT_NE(video::CreateVideoDecoder(video::CodecKind::MsVideo1, 64, 48, {}), nullptr);
    EXPECT_TRUE(video::PictureSizeAllowed(16384, 4096));
    EXPECT_FALSE(video::PictureSizeAllowed(16385, 16));
}

} // namespace

// Picture sizes and frame rates read from sequence headers, the keyframe test
// of packet bytes, and the codec tables.

#include "video/codec_tables.h"
#include "video/decoders/flv1_header.h"
#include "video/header_probe.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using video::CodecKind;

// Writes bits most significant first, with H.264 emulation prevention when asked.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Counts the bits taken in the last byte. Starting at 8 makes the first put open a byte, so
    // bytes.back() is not reached on an empty vector.
    int used = 8;
    // Takes only the low n bits of value and ignores higher ones. n = 0 writes nothing, which
    // ue(0) relies on for its empty prefix.
    void put(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used));
            ++used;
        }
    }
    // Unsigned Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its
    // leading 1. For v = 4, x is 5 (101) and bits is 2, so 00 101 is written. The 64-bit x keeps v
    // + 1 from wrapping to 0 at the largest v.
    void ue(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int bits = 0;
        while ((x >> bits) > 1)
            ++bits;
        put(0, bits);
        put(x, bits + 1);
    }
    // 00 00 01 and the NAL unit with 00 00 03 inserted where the payload needs it.
    std::vector<uint8_t> nal() const {
        std::vector<uint8_t> out = {0, 0, 1};
        // Zeros are counted in the payload only; the start code placed in out before the loop must
        // stay unescaped.
        int zeros = 0;
        for (uint8_t b : bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                // The inserted 3 ends the run, and b itself is then counted afresh below. Payload
                // 00 00 00 00 01 thus becomes 00 00 03 00 00 03 01.
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        // This byte is above 3, so it needs no escape even after two zero bytes. It is a byte of
        // its own, so unused low bits of the last payload byte stay zero in front of it.
        out.push_back(0x80); // rbsp stop bit, and room for the 16-byte minimum
        while (out.size() < 16)
            out.push_back(0);
        return out;
    }
};

// One parameter set to write and the result expected from reading it. When ok is false, the
// expected size and duration are not compared.
struct SpsCase {
    const char* name;
    uint32_t profile, level;
    // Width counts macroblocks of 16 pixels. A height unit is 16 rows when frameMbsOnly is set and
    // 32 rows otherwise, because a unit then covers both fields.
    uint32_t widthMbs, heightUnits;
    bool frameMbsOnly;
    // Counted in crop units, not rows: 2 rows each for a 4:2:0 frame-only picture, 4 rows each
    // when fields are allowed. 0 leaves the cropping fields out.
    uint32_t cropBottom;
    uint32_t unitsInTick, timeScale; // 0 = no timing information
    bool ok;
    uint32_t width, height;
    // In seconds. A tick lasts one field, so a frame takes 2 * unitsInTick / timeScale; 0 is
    // expected when the set has no timing.
    double frameDuration;
};

// Writes the fields in the order the standard reads them. Nothing marks where a field begins, so
// one bit too many or too few shifts all that follow. Both sizes must be at least 1, since they
// are stored minus one.
std::vector<uint8_t> MakeSps(const SpsCase& c) {
    BitWriter w;
    // NAL header byte: the low five bits are 7, the type of a sequence parameter set.
    w.put(0x67, 8);
    w.put(c.profile, 8);
    w.put(0, 8);
    w.put(c.level, 8);
    w.ue(0);
    // Only the High profile rows carry this block. The row with profile 99 gets the short layout
    // and has to be refused for its profile number.
    if (c.profile == 100) {
        w.ue(1); // chroma_format_idc
        w.ue(0); // bit depths
        w.ue(0);
        w.put(0, 1); // qpprime
        w.put(1, 1); // scaling matrix present
        // Eight list flags, of which only the first is set. Its deltas must be walked through one
        // by one, or the size fields behind them are read from the wrong bits. A first delta of
        // one step keeps the running scale, which starts at 8, away from 0; reaching 0 would end
        // the list before 16 deltas.
        for (int i = 0; i < 8; ++i) {
            w.put(i == 0 ? 1 : 0, 1);
            if (i == 0) {
                for (int k = 0; k < 16; ++k)
                    w.ue(k == 0 ? 2 : 0); // se(+1), then zeros
            }
        }
    }
    w.ue(0);     // log2_max_frame_num_minus4
    w.ue(0);     // pic_order_cnt_type
    w.ue(0);     // log2_max_pic_order_cnt_lsb_minus4
    w.ue(1);     // max_num_ref_frames
    w.put(0, 1); // gaps
    w.ue(c.widthMbs - 1);
    w.ue(c.heightUnits - 1);
    w.put(c.frameMbsOnly ? 1 : 0, 1);
    // The macroblock-adaptive flag exists in the stream only when field coding is allowed.
    if (!c.frameMbsOnly) w.put(0, 1);
    w.put(1, 1); // direct_8x8_inference
    w.put(c.cropBottom ? 1 : 0, 1);
    if (c.cropBottom) {
        // Left, right and top offsets are zero, so only the height is cropped.
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(c.cropBottom);
    }
    w.put(c.unitsInTick ? 1 : 0, 1); // vui
    if (c.unitsInTick) {
        w.put(1, 1); // aspect_ratio_info_present
        // The value 255 announces an explicit sample aspect ratio, so two 16-bit numbers follow,
        // here 1 and 1 packed into one 32-bit write. A reader has to skip them to reach the timing
        // fields.
        w.put(255, 8);
        w.put(0x00010001, 32);
        w.put(0, 1); // overscan
        w.put(0, 1); // video signal
        w.put(0, 1); // chroma location
        w.put(1, 1); // timing
        w.put(c.unitsInTick, 32);
        w.put(c.timeScale, 32);
    }
    return w.nal();
}

TEST(HeaderProbe, ReadsH264SequenceParameterSets) {
    // Cropped1080 gives 68 * 16 = 1088 rows less 4 * 2, so 1080; Interlaced gives 18 * 32 = 576
    // less 2 * 4, so 568. TooSmall is 3 * 16 = 48 pixels each way. CropSwallowsPicture removes 64
    // * 2 = 128 rows from a picture of 8 * 16 = 128, leaving none.
    const SpsCase cases[] = {
        {"Cropped1080", 66, 40, 120, 68, true, 4, 1001, 60000, true, 1920, 1080, 2002.0 / 60000},
        {"HighWithScalingList", 100, 31, 80, 45, true, 0, 0, 0, true, 1280, 720, 0},
        {"Interlaced", 77, 30, 45, 18, false, 2, 0, 0, true, 720, 568, 0},
        {"LevelTooHigh", 66, 63, 120, 68, true, 0, 0, 0, false, 0, 0, 0},
        {"LevelTooLow", 66, 8, 120, 68, true, 0, 0, 0, false, 0, 0, 0},
        {"UnknownProfile", 99, 30, 120, 68, true, 0, 0, 0, false, 0, 0, 0},
        {"TooSmall", 66, 30, 3, 3, true, 0, 0, 0, false, 0, 0, 0},
        {"CropSwallowsPicture", 66, 30, 8, 8, true, 64, 0, 0, false, 0, 0, 0},
    };
    for (const SpsCase& c : cases) {
        const std::vector<uint8_t> sps = MakeSps(c);
        uint32_t w = 0, h = 0;
        double d = 0;
        EXPECT_EQ(video::ProbeVideoHeaderSize(static_cast<int>(CodecKind::H264), sps.data(), sps.size(), w, h, d), c.ok)
            << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        EXPECT_NEAR(d, c.frameDuration, 1e-12) << c.name;

        // The same set inside an avcC record.
        std::vector<uint8_t> avcc = {1, static_cast<uint8_t>(c.profile), 0, static_cast<uint8_t>(c.level), 0xFF, 0xE1};
        // The record stores the set by length instead of by start code, so the three start-code
        // bytes are dropped while the emulation prevention bytes stay in.
        const size_t length = sps.size() - 3;
        avcc.push_back(static_cast<uint8_t>(length >> 8));
        avcc.push_back(static_cast<uint8_t>(length));
        avcc.insert(avcc.end(), sps.begin() + 3, sps.end());
        uint32_t aw = 0, ah = 0;
        EXPECT_TRUE(video::ReadAvcConfigSize(avcc.data(), avcc.size(), aw, ah)) << c.name;
        EXPECT_EQ(aw, c.width) << c.name;
        // Index 7 is the low byte of the 16-bit length, after six fixed bytes and the high byte.
        // The sets made here are far shorter than 255 bytes, so adding one does not carry.
        avcc[7] = static_cast<uint8_t>(length + 1); // the set runs past the record
        EXPECT_FALSE(video::ReadAvcConfigSize(avcc.data(), avcc.size(), aw, ah)) << c.name;
    }
}

std::vector<uint8_t> MpegSequence(uint32_t width, uint32_t height, uint32_t aspect, uint32_t rate, bool extension,
                                  uint32_t widthExtension) {
    BitWriter w;
    w.put(0x000001B3, 32);
    // The header holds only the low 12 bits of each size. 4160 is stored as 64, and the missing
    // 4096 comes from an extension value of 1.
    w.put(width & 0xFFF, 12);
    w.put(height & 0xFFF, 12);
    w.put(aspect, 4);
    w.put(rate, 4);
    // Ones fill the bit rate, buffer size and flag fields; they contain no zero bytes that could
    // pass for a start code.
    w.put(0xFFFFFFFF, 32);
    if (extension) {
        w.put(0x000001B5, 32);
        w.put(1, 4);
        w.put(0x48, 8);
        w.put(1, 1);
        w.put(1, 2);
        // The upper width bits are passed in separately, while those of the height are derived
        // from the height itself.
        w.put(widthExtension, 2);
        w.put(height >> 12, 2);
        w.put(0xFFFF, 16);
        w.put(0xFFFF, 16);
    }
    w.put(0, 32);
    return w.bytes;
}

TEST(HeaderProbe, ReadsMpegSequenceHeaders) {
    // Rate code 3 is 25 frames per second (0.04 s), 1 is 24000/1001, and the reserved code 9 must
    // give a duration of 0 without refusing the size. Aspect code 3 is 16:9 and 2 is 4:3; code 1,
    // square samples, is reported as 0 and 0.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        uint32_t width, height;
        double frameDuration;
        bool mpeg2;
        int32_t aspectX, aspectY;
    } cases[] = {
        {"Mpeg2Pal", MpegSequence(720, 576, 3, 3, true, 0), true, 720, 576, 0.04, true, 16, 9},
        {"Mpeg1", MpegSequence(352, 288, 2, 1, false, 0), true, 352, 288, 1001.0 / 24000, false, 4, 3},
        // The limit of 64 holds for the 12-bit value: 4096 wide (value 0, width in the extension bits) is refused.
        {"Mpeg2Width4096", MpegSequence(4096, 2160, 1, 8, true, 1), false, 0, 0, 0, true, 0, 0},
        {"Mpeg2Width4160", MpegSequence(4160, 2160, 1, 9, true, 1), true, 4160, 2160, 0, true, 0, 0},
        {"Mpeg1Width4096HasNoExtension", MpegSequence(4096, 2160, 1, 3, false, 0), false, 0, 0, 0, false, 0, 0},
        {"TooSmall", MpegSequence(32, 32, 1, 3, true, 0), false, 0, 0, 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        // The start values differ from the zeros some rows expect, so an output the parser leaves
        // unwritten shows up as a failure.
        double d = -1;
        bool mpeg2 = false;
        int32_t ax = -1, ay = -1;
        EXPECT_EQ(video::ParseMpegSequenceHeader(c.bytes.data(), c.bytes.size(), w, h, d, mpeg2, ax, ay), c.ok)
            << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        EXPECT_NEAR(d, c.frameDuration, 1e-12) << c.name;
        EXPECT_EQ(mpeg2, c.mpeg2) << c.name;
        EXPECT_EQ(ax, c.aspectX) << c.name;
        EXPECT_EQ(ay, c.aspectY) << c.name;
    }
    // A header cut short is refused; other kinds give no size.
    const std::vector<uint8_t> pal = MpegSequence(720, 576, 3, 3, true, 0);
    uint32_t w, h;
    double d;
    bool mpeg2;
    int32_t ax, ay;
    // Ten bytes hold the start code, sizes and aspect and rate codes, but only two of the four
    // bytes that follow them.
    EXPECT_FALSE(video::ParseMpegSequenceHeader(pal.data(), 10, w, h, d, mpeg2, ax, ay));
    EXPECT_FALSE(
        video::ProbeVideoHeaderSize(static_cast<int>(CodecKind::Mpeg4Visual), pal.data(), pal.size(), w, h, d));
}

// Width and height must be even and at least 2, because each is stored as half its value minus
// one: 1920 becomes 959 and 1080 becomes 539.
std::vector<uint8_t> Vc1Sequence(uint32_t profile, uint32_t width, uint32_t height) {
    BitWriter w;
    w.put(0x0000010F, 32);
    w.put(profile, 2);
    // These 14 bits and the 2 profile bits make two whole bytes, so the size starts on a byte
    // boundary.
    w.put(0, 3 + 2 + 3 + 5 + 1);
    w.put(width / 2 - 1, 12);
    w.put(height / 2 - 1, 12);
    w.put(0xFFFF, 16);
    return w.bytes;
}

TEST(HeaderProbe, ReadsVc1SequenceHeadersAndGuessesCodecs) {
    // Three extra zero bytes come before the start code, so the search has to find 00 00 01 behind
    // a longer run of zeros.
    std::vector<uint8_t> stream = {0, 0, 0};
    const std::vector<uint8_t> sequence = Vc1Sequence(3, 1920, 1080);
    stream.insert(stream.end(), sequence.begin(), sequence.end());
    const std::vector<uint8_t> entry = {0, 0, 1, 0x0E, 0x48, 0x10};
    stream.insert(stream.end(), entry.begin(), entry.end());
    const std::vector<uint8_t> frame = {0, 0, 1, 0x0D, 0x12, 0x34, 0x56, 0x78};
    stream.insert(stream.end(), frame.begin(), frame.end());

    uint32_t w = 0, h = 0;
    double d = 0;
    EXPECT_TRUE(video::ProbeVideoHeaderSize(static_cast<int>(CodecKind::Vc1), stream.data(), stream.size(), w, h, d));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    // Only the profile differs from the sequence accepted above: 3 is the advanced profile, whose
    // header carries the size in this place.
    const std::vector<uint8_t> main = Vc1Sequence(1, 1920, 1080);
    EXPECT_FALSE(video::ParseVc1SequenceHeaderSize(main.data(), main.size(), w, h));

    // The sequence header with its entry point, up to the frame.
    std::vector<uint8_t> header;
    video::ExtractVc1SequenceHeader(stream.data(), stream.size(), header);
    // The 11 sequence bytes and 6 entry-point bytes make 17. The leading zeros and everything from
    // the frame's start code on must be left out.
    EXPECT_EQ(header.size(), sequence.size() + entry.size());
    EXPECT_TRUE(std::equal(sequence.begin(), sequence.end(), header.begin()));

    int kind = -1;
    EXPECT_TRUE(video::DetectVideoCodecKind(stream.data(), stream.size(), kind));
    EXPECT_EQ(kind, static_cast<int>(CodecKind::Vc1));
    // Without a sequence extension the same start code has to be reported as MPEG-1.
    const std::vector<uint8_t> mpeg1 = MpegSequence(352, 288, 2, 1, false, 0);
    EXPECT_TRUE(video::DetectVideoCodecKind(mpeg1.data(), mpeg1.size(), kind));
    EXPECT_EQ(kind, static_cast<int>(CodecKind::Mpeg1));
    const std::vector<uint8_t> sps = MakeSps({"Sps", 66, 40, 120, 68, true, 4, 0, 0, true, 1920, 1080, 0});
    EXPECT_TRUE(video::DetectVideoCodecKind(sps.data(), sps.size(), kind));
    EXPECT_EQ(kind, static_cast<int>(CodecKind::H264));
    // Holds no 00 00 01 anywhere, so no codec can be recognised.
    const std::vector<uint8_t> noise(64, 0x47);
    EXPECT_FALSE(video::DetectVideoCodecKind(noise.data(), noise.size(), kind));
}

// After a start code the H.264 type is the low five bits: 0x65 gives 5 (IDR), 0x41 gives 1. HEVC
// has it one bit higher: 0x26 gives 19 (IDR), 0x2A gives 21. In MPEG-4, the top two bits after B6
// are 0 for an intra picture and 1 for a predicted one.
TEST(HeaderProbe, TellsKeyframesFromPacketBytes) {
    // In VP9 byte 0x82 the frame-type bit is 0 (key) and in 0x86 it is 1; 0x8A sets the bit that
    // repeats an existing frame. Profile 3 has one reserved bit more, which moves the frame type
    // down a place: 0xB1 is a key frame, 0xB2 is not. VP8 uses the lowest bit of the first byte, 0
    // for a key frame.
    const struct {
        CodecKind kind;
        std::vector<uint8_t> bytes;
        bool keyframe;
    } cases[] = {
        {CodecKind::H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88}, true},
        {CodecKind::H264, {0, 0, 0, 1, 0x41, 0x9A, 0, 0}, false},
        {CodecKind::H264, {0, 0, 1, 0x65, 0x88}, false}, // 5 bytes: too short to judge
        {CodecKind::Hevc, {0, 0, 1, 0x26, 0x01, 0xAF, 0x00}, true},
        {CodecKind::Hevc, {0, 0, 1, 0x2A, 0x01, 0xAF, 0x00}, true}, // CRA
        {CodecKind::Hevc, {0, 0, 1, 0x02, 0x01, 0xD0, 0x00}, false},
        {CodecKind::Mpeg4Visual, {0, 0, 1, 0xB6, 0x10, 0, 0}, true},
        {CodecKind::Mpeg4Visual, {0, 0, 1, 0xB6, 0x50, 0, 0}, false},
        {CodecKind::Mpeg2, {0, 0, 1, 0xB3, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF}, true},
        {CodecKind::Mpeg2, {0, 0, 1, 0x00, 0x00, 0x17, 0xFF, 0}, false},
        {CodecKind::Vc1, {0, 0, 1, 0x0F, 0xCA, 0, 0}, true},
        {CodecKind::Vc1, {0, 0, 1, 0x0D, 0xCA, 0, 0}, false},
        {CodecKind::Vp9, {0x82, 0x49, 0x83, 0x42, 0, 0}, true},
        {CodecKind::Vp9, {0x86, 0, 0, 0, 0, 0}, false},
        {CodecKind::Vp9, {0x8A, 0, 0, 0, 0, 0}, false},
        {CodecKind::Vp9, {0xB1, 0, 0, 0, 0, 0}, true},  // profile 3, key frame
        {CodecKind::Vp9, {0xB2, 0, 0, 0, 0, 0}, false}, // profile 3, inter frame
        {CodecKind::Vp8, {0x10, 0x02, 0, 0x9D, 0x01, 0x2A}, true},
        {CodecKind::Vp8, {0x11, 0x02, 0, 0, 0, 0}, false},
        {CodecKind::Av1, {0x12, 0, 0x0A, 0x0B, 0, 0}, false},
        {CodecKind::Flv1, {0, 0, 0x84, 0, 0, 0}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(video::IsKeyframePacket(cases[i].kind, cases[i].bytes.data(), cases[i].bytes.size()),
                  cases[i].keyframe)
            << "case " << i;
}

TEST(HeaderProbe, CodecTables) {
    const struct {
        const char* fourcc;
        bool known;
        CodecKind kind;
    } fourccs[] = {{"xvid", true, CodecKind::Mpeg4Visual}, {"DIV3", true, CodecKind::Msmpeg4v3},
                   {"avc1", true, CodecKind::H264},        {"WMV3", true, CodecKind::Wmv3},
                   {"wmv2", true, CodecKind::Wmv2},        {"MP4", false, CodecKind::H264},
                   {"FFV1", false, CodecKind::H264}};
    for (const auto& f : fourccs) {
        video::VideoTrackInfo info;
        // Preset so that the unknown codes can show they leave the kind untouched; their rows
        // expect this same value.
        info.codecKind = CodecKind::H264;
        EXPECT_EQ(video::CodecKindFromFourCc(f.fourcc, info), f.known) << f.fourcc;
        EXPECT_EQ(info.codecKind, f.kind) << f.fourcc;
    }
    video::VideoTrackInfo info;
    EXPECT_TRUE(video::CodecKindFromMatroskaId("V_MPEG4/ISO/AP", info));
    EXPECT_EQ(info.codecKind, CodecKind::Mpeg4Visual);
    // Matroska ids are matched with their case, so the lowercase spelling has to be refused.
    EXPECT_FALSE(video::CodecKindFromMatroskaId("v_mpeg4/iso/avc", info));
    EXPECT_STREQ(video::CodecDisplayName(CodecKind::Ffmpeg), "externí ffmpeg");
    EXPECT_STREQ(video::CodecDisplayName(CodecKind::Wmv2), "Windows Media Video 8");
    // One past Wmv2 must already be outside the name table. A codec added after Wmv2 means
    // changing this line.
    EXPECT_STREQ(video::CodecDisplayName(static_cast<CodecKind>(static_cast<int32_t>(CodecKind::Wmv2) + 1)), "?");
    EXPECT_STREQ(video::CodecDisplayName(static_cast<CodecKind>(-1)), "?");
}

// The size code decides how the size is stored: 0 uses two 8-bit numbers, 1 two 16-bit numbers,
// and other codes write none. With code 0 both sizes must be below 256, or the width is cut and
// the height spills into it.
std::vector<uint8_t> Flv1Header(uint32_t startCode, uint32_t sizeCode, uint32_t width, uint32_t height) {
    BitWriter w;
    w.put(startCode, 17);
    w.put(0, 5); // version
    w.put(7, 8); // temporal reference
    w.put(sizeCode, 3);
    if (sizeCode == 0) w.put((uint64_t{width} << 8) | height, 16);
    if (sizeCode == 1) w.put((uint64_t{width} << 16) | height, 32);
    w.put(1, 2); // inter picture
    w.put(0, 16);
    return w.bytes;
}

TEST(HeaderProbe, ReadsFlv1PictureSizes) {
    std::vector<uint8_t> cut = Flv1Header(1, 1, 1280, 720);
    // The fields before the size take 33 bits, so 40 bits leave just 7 of the 16 width bits.
    cut.resize(5);
    // Size code 5 stands for a fixed 320x240, so the zeros passed with it are not written. The row
    // with start code 3 differs from the first row in nothing else and must be refused for that.
    const struct {
        std::vector<uint8_t> bytes;
        bool ok;
        int32_t width, height;
    } cases[] = {
        {Flv1Header(1, 0, 160, 120), true, 160, 120}, {Flv1Header(1, 1, 1280, 720), true, 1280, 720},
        {Flv1Header(1, 5, 0, 0), true, 320, 240},     {Flv1Header(1, 7, 0, 0), false, 0, 0}, // reserved size code
        {Flv1Header(3, 0, 160, 120), false, 0, 0},    {cut, false, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        video::Flv1PictureHeader header;
        EXPECT_EQ(video::ParseFlv1PictureHeader(cases[i].bytes.data(), cases[i].bytes.size(), header), cases[i].ok)
            << "case " << i;
        if (cases[i].ok) {
            EXPECT_EQ(header.width, cases[i].width) << "case " << i;
            EXPECT_EQ(header.height, cases[i].height) << "case " << i;
            EXPECT_EQ(header.pictureType, 1) << "case " << i;
        }
    }
}

} // namespace

#include "audio/core/coded_frame_length.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Parser = int (*)(const uint8_t*, size_t);

// Each header is cut at every length: a prefix that could still become a
// frame asks for more bytes (0), a complete header gives the frame length, and
// bytes that cannot start such a frame are refused (-1).
TEST(CodedFrameLength, HeadersPrefixesAndForeignBytes) {
    struct {
        const char* what;
        Parser parse;
        std::vector<uint8_t> header;
        int complete; // bytes from which the length is known
        int length;
    } cases[] = {
        // ADTS, 13-bit frame length 0x171 = 369 bytes.
        {"adts", audio::core::AdtsFrameLengthAt, {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x3F, 0xFC}, 6, 369},
        // LATM: 13-bit payload length 0x123 plus the 3-byte sync header.
        {"latm", audio::core::LatmFrameLengthAt, {0x56, 0xE1, 0x23}, 3, 0x123 + 3},
        // AC-3 48 kHz 384 kbit/s: 1536 bytes; 44.1 kHz 192 kbit/s with the padding word: 2 * 418.
        {"ac3 48k", audio::core::Ac3FrameLengthAt, {0x0B, 0x77, 0, 0, 0x1C, 0x40}, 6, 1536},
        {"ac3 44k1", audio::core::Ac3FrameLengthAt, {0x0B, 0x77, 0, 0, 0x55, 0x40}, 6, 2 * 418},
        // E-AC-3 (bsid 16): frmsiz 0x17F words + 1.
        {"eac3", audio::core::Ac3FrameLengthAt, {0x0B, 0x77, 0x01, 0x7F, 0x3F, 0x80}, 6, 768},
        // MPEG-1 Layer III 128 kbit/s 44.1 kHz: 417 bytes.
        {"mpeg", audio::core::MpegAudioFrameLengthAt, {0xFF, 0xFB, 0x90, 0x44}, 3, 417},
    };
    for (const auto& c : cases) {
        for (size_t n = 0; n <= c.header.size(); ++n) {
            const int want = static_cast<int>(n) >= c.complete ? c.length : 0;
            EXPECT_EQ(c.parse(c.header.data(), n), want) << c.what << " cut at " << n;
        }
        const uint8_t foreign[8] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
        EXPECT_EQ(c.parse(foreign, 1), -1) << c.what;
        EXPECT_EQ(c.parse(foreign, sizeof foreign), -1) << c.what;
    }
    // Reserved AC-3 sample rate code and out-of-range rate code; an ADTS
    // length shorter than its own header; an MPEG free-format frame.
    const uint8_t badAc3Rate[6] = {0x0B, 0x77, 0, 0, 0xC0, 0x40};
    const uint8_t badAc3Code[6] = {0x0B, 0x77, 0, 0, 38, 0x40};
    const uint8_t shortAdts[6] = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF};
    const uint8_t freeFormat[4] = {0xFF, 0xFB, 0x00, 0x44};
    EXPECT_EQ(audio::core::Ac3FrameLengthAt(badAc3Rate, 6), -1);
    EXPECT_EQ(audio::core::Ac3FrameLengthAt(badAc3Code, 6), -1);
    EXPECT_EQ(audio::core::AdtsFrameLengthAt(shortAdts, 6), -1);
    EXPECT_EQ(audio::core::MpegAudioFrameLengthAt(freeFormat, 4), -1);
}

} // namespace

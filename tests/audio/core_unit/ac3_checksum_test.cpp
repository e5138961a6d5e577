/*
 * Checks the AC-3 checksum code in two ways: the CRC routine against a plain bit-by-bit reference
 * on random bytes, and the packet check against frames that ffmpeg encodes. The encoded file is
 * first cut into frames by the frame length parser, so the second test relies on that parser as
 * well. Each frame is then tried intact, joined to its successor, padded, shortened and damaged.
 */
#include "audio/core/ac3_checksum.h"
#include "audio/core/coded_frame_length.h"
#include "audio/core/media_fixture.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using audiotest::Quote;
using audiotest::RunQuiet;

// The CRC as its definition gives it, one bit at a time.
uint16_t BitwiseCrc(const uint8_t* bytes, size_t count) {
    // The register starts at zero and takes bytes high bit first, with no final inversion, so zero
    // bytes give 0. The single byte 0x01 enters as 0x0100, reaches 0x8000 after seven shifts, and
    // the eighth shifts that bit out and leaves 0x8005.
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

TEST(Ac3Checksum, AgreesWithTheBitwiseDefinitionAtEveryLengthAndOffset) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(300);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    // Lengths run one by one from 0 to 40, then in steps of 37 (77, 114, up to 299), bounded so
    // that offset plus count stays within the buffer.
    for (size_t offset = 0; offset < 9; ++offset)
        for (size_t count = 0; count + offset <= bytes.size(); count += (count < 40 ? 1 : 37))
            ASSERT_EQ(audio::core::Ac3Crc(bytes.data() + offset, count), BitwiseCrc(bytes.data() + offset, count))
                << "offset " << offset << ", " << count << " bytes";
}

// Encoded AC-3 and E-AC-3 frames: each intact frame holds (alone, two in one packet, with padding after it, cut short
// so that the decoder is left to refuse it); a bit flipped anywhere after the sync word fails the packet it is in.
TEST(Ac3Checksum, EncodedFramesHoldAndAFlippedBitFailsItsPacket) {
    testsupport::TempDir dir("ulvo-ac3-checksum");
    for (const char* codec : {"ac3", "eac3"}) {
        const std::string path = (dir.path() / (std::string("noise.") + codec)).string();
        ASSERT_TRUE(RunQuiet("ffmpeg -y -v error -f lavfi -i anoisesrc=color=pink:duration=0.3 -ac 6 -c:a " +
                             std::string(codec) + " -b:a 448k -f " + codec + " " + Quote(path)));
        const std::string file = testsupport::ReadFile(path);
        const auto* data = reinterpret_cast<const uint8_t*>(file.data());
        std::vector<std::pair<size_t, size_t>> frames; // offset, length
        for (size_t at = 0; at < file.size();) {
            const int length = audio::core::Ac3FrameLengthAt(data + at, file.size() - at);
            // A length of 0 would keep the walk in place forever; more than 6 also keeps the
            // damaged byte indices 2 and 5 inside the frame.
            ASSERT_GT(length, 6) << codec << " at " << at;
            frames.emplace_back(at, static_cast<size_t>(length));
            at += static_cast<size_t>(length);
        }
        ASSERT_GE(frames.size(), 4u) << codec;
        // Stops before the last frame, because each round also needs the following one for the
        // pair.
        for (size_t f = 0; f + 1 < frames.size(); ++f) {
            const auto [at, length] = frames[f];
            std::vector<uint8_t> frame(data + at, data + at + length);
            EXPECT_TRUE(audio::core::Ac3PacketChecksumsHold(frame.data(), frame.size())) << codec << " frame " << f;
            // Two frames in one packet (an E-AC-3 frame with its dependent frame comes so).
            std::vector<uint8_t> pair(data + at, data + at + length + frames[f + 1].second);
            EXPECT_TRUE(audio::core::Ac3PacketChecksumsHold(pair.data(), pair.size())) << codec << " frame " << f;
            std::vector<uint8_t> padded = frame;
            padded.resize(frame.size() + 10, 0);
            EXPECT_TRUE(audio::core::Ac3PacketChecksumsHold(padded.data(), padded.size())) << codec << " frame " << f;
            EXPECT_TRUE(audio::core::Ac3PacketChecksumsHold(frame.data(), frame.size() - 1)) << codec << " frame " << f;
            for (const size_t byte : {size_t{2}, size_t{5}, length / 2, length - 1}) {
                std::vector<uint8_t> damaged = frame;
                damaged[byte] ^= 0x10;
                EXPECT_FALSE(audio::core::Ac3PacketChecksumsHold(damaged.data(), damaged.size()))
                    << codec << " frame " << f << " byte " << byte;
                std::vector<uint8_t> damagedPair = pair;
                // Skips the intact first frame; the remainder keeps the index inside the second
                // one even if that is shorter. With two 1536-byte frames, byte 1535 becomes 3071,
                // the pair's last.
                damagedPair[length + byte % frames[f + 1].second] ^= 0x10;
                EXPECT_FALSE(audio::core::Ac3PacketChecksumsHold(damagedPair.data(), damagedPair.size()))
                    << codec << " second frame of " << f << " byte " << byte;
            }
        }
    }
}

} // namespace

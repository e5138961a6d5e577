/*
 * Checks the search for an MPEG audio header in raw bytes, and a file's byte stream at its edges:
 * missing file, short read, seeks out of range and no file at all.
 */
#include "audio/decode/open_byte_source.h"
#include "media/containers/reader_frame.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ReaderFrame, MpegAudioSync) {
    // A header needs four bytes and no reserved field: 0xE0 has layer 0, 0xF0 bitrate index 15,
    // 0x0C sample rate index 3. In the seventh row offset 1 also looks like a sync, but its third
    // byte 0xFB gives bitrate index 15, so the answer is 2.
    struct {
        std::vector<uint8_t> bytes;
        int expected;
    } cases[] = {
        {{0xFF, 0xE2, 0x10}, -1},
        {{0xFF, 0xE2, 0x10, 0x00}, 0},
        {{0xFF, 0xE0, 0x10, 0x00}, -1},
        {{0xFF, 0xE8, 0x10, 0x00}, -1},
        {{0xFF, 0xE2, 0xF0, 0x00}, -1},
        {{0xFF, 0xE2, 0x0C, 0x00}, -1},
        {{0x00, 0xFF, 0xFF, 0xFB, 0x90, 0x00}, 2},
        {{0x00, 0x00, 0xFF, 0xFB, 0x90}, -1}, // header starting at length - 3
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio::FindMpegAudioSync(c.bytes.data(), c.bytes.size()), c.expected);
    EXPECT_EQ(audio::FindMpegAudioSync(nullptr, 10), -1);
}

TEST(ReaderFrame, ByteStream) {
    testsupport::TempDir dir("stream");
    std::string error;
    EXPECT_EQ(io::OpenByteStream((dir / "missing").string(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    testsupport::WriteFile(dir / "f", "0123456789");
    auto stream = io::OpenByteStream((dir / "f").string(), nullptr);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), 10);
    char buffer[8];
    EXPECT_EQ(stream->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(stream->position, 4);
    EXPECT_FALSE(stream->seek(-1));
    EXPECT_TRUE(stream->seek(8));
    EXPECT_EQ(stream->read(buffer, 8), 2u);
    EXPECT_EQ(stream->position, 10);
    // Seeking past the end is accepted; only the read shows it, by returning 0.
    EXPECT_TRUE(stream->seek(50));
    EXPECT_EQ(stream->read(buffer, 8), 0u);
    io::ByteStream empty;
    EXPECT_EQ(empty.read(buffer, 8), 0u);
    EXPECT_FALSE(empty.seek(0));
    EXPECT_EQ(empty.size(), -1);
}

} // namespace

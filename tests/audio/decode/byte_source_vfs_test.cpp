/*
 * Drives the callback table that puts byte sources behind the sound library's file interface,
 * first by direct calls and then through a real decoder. The direct calls share one open handle,
 * so each read or seek starts from the cursor the previous call left, and their order matters. A
 * stub source of unknown size covers streams that have no end to measure from. The last test
 * generates a WAV file with ffmpeg and counts the frames decoded through the same table.
 */
#include "audio/core/decoder.h"
#include "audio/decode/byte_source_vfs.h"
#include "io/byte_stream.h"
#include "support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using audio::core::FileInfo;
using audio::core::Result;
using audio::core::SeekOrigin;
using audio::core::VfsFile;

// A live stream: no known size.
class EndlessSource : public io::ByteSource {
public:
    // Ignores the offset and fills the whole request, so a read from this source never comes up
    // short or reaches an end.
    uint64_t read(uint64_t, void* destination, uint64_t length) override {
        std::memset(destination, 'z', length);
        return length;
    }
    uint64_t size() override { return kUnknownSize; }
    bool isSeekable() override { return false; }
    bool failed() override { return false; }
    std::string lastError() override { return {}; }
    void stop() override {}
    std::string describe() override { return "endless"; }
};

TEST(ByteSourceVfs, ReadsSeeksAndReportsAFile) {
    const audio::core::VfsCallbacks* vfs = io::GetByteSourceVfs();
    ASSERT_EQ(vfs, io::GetByteSourceVfs());
    testsupport::TempDir dir("vfs");
    testsupport::WriteFile(dir / "f.bin", "0123456789");
    const std::string path = (dir / "f.bin").string();

    VfsFile file = nullptr;
    EXPECT_EQ(vfs->onOpen(nullptr, audio::core::OpenModeRead, &file), Result::InvalidArgs);
    EXPECT_EQ(vfs->onOpen(path.c_str(), audio::core::OpenModeRead, nullptr), Result::InvalidArgs);
    EXPECT_EQ(vfs->onOpen(path.c_str(), audio::core::OpenModeWrite, &file), Result::InvalidOperation);
    EXPECT_EQ(vfs->onOpen((dir / "missing").string().c_str(), audio::core::OpenModeRead, &file), Result::DoesNotExist);
    ASSERT_EQ(vfs->onOpen(path.c_str(), audio::core::OpenModeRead, &file), Result::Success);

    char buffer[8] = {};
    // Starts at a wrong value so that the check below passes only if onRead stores the count.
    size_t got = 99;
    EXPECT_EQ(vfs->onRead(file, buffer, 4, &got), Result::Success);
    EXPECT_EQ(std::string(buffer, got), "0123");
    int64_t cursor = -1;
    EXPECT_EQ(vfs->onTell(file, &cursor), Result::Success);
    EXPECT_EQ(cursor, 4);
    // Counted back from the end: 10 - 3 = 7, so the 8-byte request gets only the last three bytes
    // and still succeeds. Only the next read, which finds nothing, reports AtEnd.
    EXPECT_EQ(vfs->onSeek(file, -3, SeekOrigin::End), Result::Success);
    EXPECT_EQ(vfs->onRead(file, buffer, 8, &got), Result::Success);
    EXPECT_EQ(std::string(buffer, got), "789");
    EXPECT_EQ(vfs->onRead(file, buffer, 8, &got), Result::AtEnd);
    EXPECT_EQ(got, 0u);
    // A zero-length read succeeds even with the cursor at the end, unlike the read before it.
    EXPECT_EQ(vfs->onRead(file, buffer, 0, &got), Result::Success);
    EXPECT_EQ(vfs->onSeek(file, -2, SeekOrigin::Current), Result::Success);
    // The cursor is at 10 - 2 = 8, and 8 - 9 would be negative. The refused seek must leave it at
    // 8.
    EXPECT_EQ(vfs->onSeek(file, -9, SeekOrigin::Current), Result::InvalidArgs);
    EXPECT_EQ(vfs->onTell(file, &cursor), Result::Success);
    EXPECT_EQ(cursor, 8);
    // Seeking past the last byte is accepted; the read that follows reports the end, and may be
    // given no place for its count.
    EXPECT_EQ(vfs->onSeek(file, 100, SeekOrigin::Start), Result::Success);
    EXPECT_EQ(vfs->onRead(file, buffer, 8, nullptr), Result::AtEnd);
    EXPECT_EQ(vfs->onSeek(file, 0, static_cast<SeekOrigin>(7)), Result::InvalidArgs);
    FileInfo info;
    EXPECT_EQ(vfs->onInfo(file, &info), Result::Success);
    EXPECT_EQ(info.sizeInBytes, 10u);
    size_t written = 5;
    EXPECT_EQ(vfs->onWrite(file, buffer, 1, &written), Result::InvalidOperation);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(vfs->onClose(file), Result::Success);
    EXPECT_EQ(vfs->onClose(nullptr), Result::Success);
    EXPECT_EQ(vfs->onRead(nullptr, buffer, 1, &got), Result::InvalidArgs);
}

TEST(ByteSourceVfs, UnknownSize) {
    const audio::core::VfsCallbacks* vfs = io::GetByteSourceVfs();
    auto* stream = new io::ByteStream;
    stream->source = std::make_unique<EndlessSource>();
    // The handle is the ByteStream pointer itself, which lets the test supply its own source
    // without going through onOpen.
    VfsFile file = stream;
    EXPECT_EQ(vfs->onSeek(file, 0, SeekOrigin::End), Result::InvalidOperation);
    FileInfo info;
    // Preset to nonzero because an unknown size must be reported as 0, not left untouched.
    info.sizeInBytes = 7;
    EXPECT_EQ(vfs->onInfo(file, &info), Result::Success);
    EXPECT_EQ(info.sizeInBytes, 0u);
    char buffer[3];
    size_t got = 0;
    EXPECT_EQ(vfs->onRead(file, buffer, 3, &got), Result::Success);
    EXPECT_EQ(got, 3u);
    vfs->onClose(file);
}

} // namespace

namespace {

// The sound library's decoder opens files through the adapter as it would an address.
TEST(ByteSourceVfs, SoundLibraryDecodesThroughIt) {
    testsupport::TempDir dir("vfs");
    const std::string path = (dir / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=0.5:r=44100 -ac 2 "
                                      "-c:a pcm_s16le " +
                                      path),
              0);
    // Zero channels and rate request no particular format, so the values checked below are the
    // file's own.
    audio::core::DecoderConfig config = audio::core::DecoderConfigInit(audio::core::SampleFormat::F32, 0, 0);
    audio::core::Decoder decoder;
    ASSERT_EQ(decoder.initVfs(io::GetByteSourceVfs(), path.c_str(), &config), Result::Success);
    audio::core::SampleFormat format;
    uint32_t channels = 0, rate = 0;
    decoder.getDataFormat(&format, &channels, &rate);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 44100u);
    std::vector<float> buffer(4096 * 2);
    uint64_t total = 0, got = 0;
    while (decoder.readFrames(buffer.data(), 4096, &got) == Result::Success)
        total += got;
    // The call that ends the loop may still have delivered frames, so its count is added too. The
    // expected total is 0.5 s * 44100 = 22050 frames, which is not a multiple of 4096.
    total += got;
    EXPECT_EQ(total, 22050u);
    audio::core::Decoder missing;
    EXPECT_NE(missing.initVfs(io::GetByteSourceVfs(), (dir / "none.wav").string().c_str(), &config), Result::Success);
}

} // namespace
